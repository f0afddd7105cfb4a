// Extraction of exactly the items a listing answered, and the cap on the
// bytes one extraction writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive_fixtures.h"

namespace {

using namespace ArchiveTest;
using Vantle::Archive::ArchiveExtractRequest;
using Vantle::Archive::ArchiveFile;
using Vantle::Archive::ArchiveItemInfo;
using Vantle::Archive::ArchiveListRequest;

using Names = std::vector<std::string>;

// Checks that extraction driven by a listing writes exactly the listed items handed back to it,
// and that a cap on total bytes decides which of them reach the disk. Each test writes a small
// archive into a temporary folder, opens it, lists it with a wildcard, passes some or all of the
// resulting items to the extraction, then compares the returned names or the files on disk with
// what it expects. Items must come from a listing of the same archive, because they carry the
// entry's index as well as its path.
std::unique_ptr<ArchiveFile> OpenOrThrow(const std::string& a_path) {
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(a_path));
  // An ASSERT macro of GoogleTest returns without a value and so cannot stand in a function that
  // returns a pointer; the exception fails the test before a null archive is used.
  if (!archive) throw std::runtime_error("cannot open " + a_path);
  return archive;
}

// A limit of 0 lists without a bound, which the duplicate-name test relies on to reach its second
// entry.
std::vector<ArchiveItemInfo> List(ArchiveFile& a_archive, const char16_t* a_pattern, uint32_t a_limit = 0) {
  return a_archive.ListItemsByWildcard(ArchiveListRequest{{a_pattern}, true, a_limit});
}

// The request carries items and no patterns, so the items alone choose what is extracted. Leaving
// out the last argument means no cap, which differs from a cap of 0. The names come back in the
// order the extraction answered them.
Names ExtractListed(ArchiveFile& a_archive, const std::string& a_destination,
                    const std::vector<ArchiveItemInfo>& a_items, std::optional<uint64_t> a_maxTotalSize = {}) {
  ArchiveExtractRequest request;
  request.destination = U16(a_destination);
  request.items = a_items;
  request.maxTotalSize = a_maxTotalSize;
  Names names;
  for (const std::u16string& name : a_archive.ExtractItems(request)) names.push_back(U8(name));
  return names;
}

// Keeps the listed items whose path is one of a_paths, in listing order.
std::vector<ArchiveItemInfo> Keep(const std::vector<ArchiveItemInfo>& a_items, const Names& a_paths) {
  std::vector<ArchiveItemInfo> kept;
  for (const ArchiveItemInfo& item : a_items) {
    for (const std::string& path : a_paths) {
      // The whole path is compared exactly, so "a.exe" keeps neither "x/a.exe" nor "A.EXE". The
      // item is copied with its index, which extraction needs.
      if (U8(item.path) == path) kept.push_back(item);
    }
  }
  return kept;
}

TEST(ArchiveListedExtract, ListedPathsSelectOnlyThemselves) {
  // Names that a pattern reading would widen: a bare name that also sits
  // in a folder, and names holding the wildcard characters themselves.
  const std::vector<Entry> entries = {
      {"a.exe", "MZ-top", EntryType::File, ""},   {"x/a.exe", "MZ-nested", EntryType::File, ""},
      {"b*.exe", "MZ-star", EntryType::File, ""}, {"b1.exe", "MZ-b1", EntryType::File, ""},
      {"c?.exe", "MZ-mark", EntryType::File, ""}, {"cd.exe", "MZ-cd", EntryType::File, ""},
      {"A.EXE", "MZ-upper", EntryType::File, ""},
  };
  const struct {
    const char* name;
    Format format;
    Filter filter;
  } formats[] = {{"zip", Format::Zip, Filter::None}, {"tar.gz", Format::Tar, Filter::Gzip}};
  const struct {
    const char* name;
    Names kept;
  } rows[] = {
      {"bare name", {"a.exe"}},
      {"star in name", {"b*.exe"}},
      {"question mark in name", {"c?.exe"}},
      {"nested only", {"x/a.exe"}},
      {"upper case", {"A.EXE"}},
  };
  for (const auto& format : formats) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(format.name) + ": " + row.name);
      // A new folder for each row keeps one row's output from being counted in the next.
      TempFolder folder;
      const std::string path = folder.Path("listed.archive");
      WriteArchive(path, format.format, format.filter, entries);
      std::unique_ptr<ArchiveFile> archive = OpenOrThrow(path);
      const std::vector<ArchiveItemInfo> listed = List(*archive, u"*.exe");
      // All seven entries have to be listed, "A.EXE" and the nested one included; otherwise a row
      // could pass merely because the competing name was never a candidate.
      ASSERT_EQ(listed.size(), entries.size());
      const std::string out = folder.Path("out");
      EXPECT_EQ(ExtractListed(*archive, out, Keep(listed, row.kept)), row.kept);
      Names files;
      for (const std::string& entry : ListTree(out)) {
        // The nested row also creates the folder "x", which the tree lists but the extraction does
        // not name.
        if (entry != "x") files.push_back(entry);
      }
      EXPECT_EQ(files, row.kept);
    }
  }
}

TEST(ArchiveListedExtract, DuplicateNamesTakeTheListedEntryOnly) {
  // Two entries of one name: the listing's limit, or a filter after it,
  // decides which one was seen, and extraction takes that one alone.
  const std::string bytes = CraftTar({{"dup.exe", "MZ-first-entry"}, {"dup.exe", "MZ-second"}});
  const struct {
    const char* name;
    uint32_t limit;
    size_t kept;  // index into the listing
    const char* content;
  } rows[] = {
      {"first listed", 1, 0, "MZ-first-entry"},
      {"second kept after a filter", 0, 1, "MZ-second"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const std::string path = folder.Path("dup.tar");
    WriteFile(path, bytes);
    std::unique_ptr<ArchiveFile> archive = OpenOrThrow(path);
    const std::vector<ArchiveItemInfo> listed = List(*archive, u"*.exe", row.limit);
    // Guards the indexing below: the second row needs at least two listed items to read index 1.
    ASSERT_GT(listed.size(), row.kept);
    const std::string out = folder.Path("out");
    EXPECT_EQ(ExtractListed(*archive, out, {listed[row.kept]}), Names({"dup.exe"}));
    // Both entries would be written to the same path, so only the content tells which one was
    // taken.
    EXPECT_EQ(ReadFile(out + "/dup.exe"), row.content);
  }
}

TEST(ArchiveListedExtract, AnItemWhoseEntryMovedIsNotTaken) {
  TempFolder folder;
  const std::string path = folder.Path("a.zip");
  WriteArchive(path, Format::Zip, Filter::None, kExeFixture);
  std::unique_ptr<ArchiveFile> archive = OpenOrThrow(path);
  std::vector<ArchiveItemInfo> listed = List(*archive, u"*.exe");
  ASSERT_EQ(listed.size(), 2u);
  // The entry at the first item's index is no longer what it names.
  listed[0].index = listed[1].index;
  // The item now pairs the first path with the second entry's index. Neither half may be followed
  // alone, so both files must be absent.
  EXPECT_EQ(ExtractListed(*archive, folder.Path("out"), {listed[0]}), Names());
  EXPECT_FALSE(Exists(folder.Path("out/a.exe")));
  EXPECT_FALSE(Exists(folder.Path("out/sub/c.exe")));
}

// Each full entry holds 102 bytes. With a cap of 250 the first two make 204 and the third would
// make 306, so it is skipped, yet the empty entry after it still fits. A cap of 306 is met exactly
// and admits all three.
TEST(ArchiveListedExtract, TotalCapPassesOverWhatWouldGoPastIt) {
  const std::string hundred(100, 'x');
  const std::vector<Entry> entries = {
      {"one.exe", "MZ" + hundred, EntryType::File, ""},
      {"two.exe", "MZ" + hundred, EntryType::File, ""},
      {"three.exe", "MZ" + hundred, EntryType::File, ""},
      {"empty.exe", "", EntryType::File, ""},
  };
  const struct {
    const char* name;
    std::optional<uint64_t> cap;
    Names extracted;
  } rows[] = {
      {"no cap", std::nullopt, {"one.exe", "two.exe", "three.exe", "empty.exe"}},
      {"room for two", 250, {"one.exe", "two.exe", "empty.exe"}},
      {"exactly three", 306, {"one.exe", "two.exe", "three.exe", "empty.exe"}},
      {"zero", 0, {"empty.exe"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const std::string path = folder.Path("cap.zip");
    WriteArchive(path, Format::Zip, Filter::None, entries);
    std::unique_ptr<ArchiveFile> archive = OpenOrThrow(path);
    const std::string out = folder.Path("out");
    const Names extracted = ExtractListed(*archive, out, List(*archive, u"*.exe"), row.cap);
    EXPECT_EQ(extracted, row.extracted);
    // Extraction answers in archive order while the tree is compared in sorted order, so a sorted
    // copy is needed.
    Names sorted = row.extracted;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ListTree(out), sorted);
  }
}

TEST(ArchiveListedExtract, TotalCapStopsAStreamWithoutDeclaredSize) {
  // A compressed stream declares no size: its data is cut at the cap and
  // the partial file removed.
  TempFolder folder;
  const std::string path = folder.Path("setup.exe.gz");
  WriteArchive(path, Format::Raw, Filter::Gzip, {{"setup.exe", "MZ" + std::string(4096, 'z'), EntryType::File, ""}});
  std::unique_ptr<ArchiveFile> archive = OpenOrThrow(path);
  const std::vector<ArchiveItemInfo> listed = List(*archive, u"*.exe");
  ASSERT_EQ(listed.size(), 1u);
  const std::string out = folder.Path("out");
  EXPECT_EQ(ExtractListed(*archive, out, listed, 1024), Names());
  EXPECT_EQ(ListTree(out), Names());
  // The same archive and listing serve again after the cut, so the stream has to be read from its
  // start. The content is 2 + 4096 = 4098 bytes, exactly the cap.
  EXPECT_EQ(ExtractListed(*archive, out, listed, 4098), Names({"setup.exe"}));
}

}  // namespace
