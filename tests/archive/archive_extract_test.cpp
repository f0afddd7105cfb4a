/*
 * Checks archive extraction through ArchiveFile against real files: a test builds or takes an
 * archive, opens it, extracts into a temporary folder and compares the returned names with what is
 * on disk. Many go through Extract, which throws when an archive does not open; tests that allow a
 * failed open or need other request fields call Open themselves. Names are expected in archive
 * order, while trees are expected sorted and include folders, so the two lists of one case can
 * differ. The scoped limit classes change limits of the whole process, so their blocks end before
 * results are read back.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "archive/archive_file.h"
#include "archive_fixtures.h"

namespace {

using namespace ArchiveTest;
using Vantle::Archive::ArchiveExtractRequest;
using Vantle::Archive::ArchiveFile;
using Vantle::Archive::ArchiveItemInfo;
using Vantle::Archive::ArchiveListRequest;

using Names = std::vector<std::string>;

// Opens a_archive and extracts with recursive on, returning the names as UTF-8 in the order
// ExtractItems gives them. A failed open throws, so that an unreadable fixture fails the test and
// is not taken for an archive without matches. Exceptions from the extraction pass through too,
// which PrepareFolderFailureIsReported relies on.
Names Extract(const std::string& a_archive, const std::string& a_destination, const Names& a_patterns) {
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(a_archive));
  if (!archive) throw std::runtime_error("cannot open " + a_archive);
  ArchiveExtractRequest request;
  request.destination = U16(a_destination);
  for (const std::string& pattern : a_patterns) request.patterns.push_back(U16(pattern));
  request.recursive = true;
  Names names;
  for (const std::u16string& name : archive->ExtractItems(request)) names.push_back(U8(name));
  return names;
}

// One fixture goes through four containers, so the same names and bytes must come out whatever the
// format. Only the two .exe files are asked for; b.txt must not appear in the tree.
TEST(ArchiveExtract, SelectedItemsLandWithTheirContent) {
  const struct {
    const char* name;
    const char* file;
    Format format;
    Filter filter;
  } cases[] = {
      {"zip", "a.zip", Format::Zip, Filter::None},
      {"tar.gz", "a.tar.gz", Format::Tar, Filter::Gzip},
      {"tar.xz", "a.tar.xz", Format::Tar, Filter::Xz},
      {"7z", "a.7z", Format::SevenZip, Filter::None},
  };
  for (const auto& row : cases) {
    // A new folder per row, so that the output of one format cannot stand in for another's.
    TempFolder folder;
    const std::string path = folder.Path(row.file);
    WriteArchive(path, row.format, row.filter, kExeFixture);
    const std::string out = folder.Path("out");
    EXPECT_EQ(Extract(path, out, {"*.exe"}), Names({"a.exe", "sub/c.exe"})) << row.name;
    // The folder "sub" is on disk because sub/c.exe needs it, but it did not match "*.exe", so it
    // is in the tree and not among the extracted names.
    EXPECT_EQ(ListTree(out), Names({"a.exe", "sub", "sub/c.exe"})) << row.name;
    EXPECT_EQ(ReadFile(out + "/a.exe"), "MZ-a") << row.name;
    EXPECT_EQ(ReadFile(out + "/sub/c.exe"), "MZ-c-longer") << row.name;
  }
}

TEST(ArchiveExtract, ListedPathsAsPatternsExtractThoseItems) {
  // The pipeline lists with "*.exe" and extracts with the listed paths.
  TempFolder folder;
  const std::string path = folder.Path("a.zip");
  WriteArchive(path, Format::Zip, Filter::None, kExeFixture);
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
  ASSERT_NE(archive, nullptr);
  ArchiveExtractRequest request;
  // Three folder levels that do not exist yet, with a trailing slash: the extraction has to create
  // them all.
  request.destination = U16(folder.Path("out/deeper/still/"));
  for (const auto& item : archive->ListItemsByWildcard(ArchiveListRequest{{u"*.exe"}, true, 0})) {
    // The listed path is used unchanged as a pattern, which needs listing and extraction to spell
    // paths alike.
    request.patterns.push_back(item.path);
  }
  std::vector<std::u16string> extracted = archive->ExtractItems(request);
  EXPECT_EQ(extracted, std::vector<std::u16string>({u"a.exe", u"sub/c.exe"}));
  EXPECT_EQ(ReadFile(folder.Path("out/deeper/still/sub/c.exe")), "MZ-c-longer");
}

// Listed paths given as exact paths select those items only: a name may
// hold wildcard characters, and a path may repeat in another folder.
TEST(ArchiveExtract, ExactPathsSelectOnlyTheirItems) {
  TempFolder folder;
  const std::string path = folder.Path("a.tar");
  WriteArchive(path, Format::Tar, Filter::None,
               {{"a*.exe", "star", EntryType::File, ""},
                {"abc.exe", "abc", EntryType::File, ""},
                {"ABC.EXE", "upper", EntryType::File, ""},
                {"sub/c.exe", "c", EntryType::File, ""},
                {"x/sub/c.exe", "deeper c", EntryType::File, ""}});
  // As a pattern, "a*.exe" matches three names, "ABC.EXE" among them, so wildcards ignore case; as
  // an exact path it names only the file spelled with the star. "sub/c.exe" as a pattern also
  // matches below "x/", while the exact form does not, and exact "c.exe" matches nothing because
  // each such file lies in a folder. The row asking for "sub/c.exe" before "ABC.EXE" gets them in
  // archive order, not in the order asked.
  const struct {
    Names patterns;
    bool exact;
    Names expected;
  } cases[] = {
      {{"a*.exe"}, false, {"a*.exe", "abc.exe", "ABC.EXE"}},
      {{"a*.exe"}, true, {"a*.exe"}},
      {{"abc.exe"}, true, {"abc.exe"}},
      {{"sub/c.exe"}, false, {"sub/c.exe", "x/sub/c.exe"}},
      {{"sub/c.exe", "ABC.EXE"}, true, {"ABC.EXE", "sub/c.exe"}},
      {{"c.exe"}, true, {}},
  };
  for (const auto& row : cases) {
    std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
    ASSERT_NE(archive, nullptr);
    ArchiveExtractRequest request;
    request.destination = U16(folder.Path("out"));
    for (const std::string& pattern : row.patterns) request.patterns.push_back(U16(pattern));
    request.exactPaths = row.exact;
    Names names;
    for (const std::u16string& name : archive->ExtractItems(request)) names.push_back(U8(name));
    EXPECT_EQ(names, row.expected) << row.patterns.front() << (row.exact ? " exact" : "");
    // Rows share one output folder, so it is removed before the next one starts.
    std::filesystem::remove_all(folder.Path("out"));
  }
}

// An item's path is listed as extraction writes it: "." parts and repeated
// "/" dropped, so that a listing for "*.exe" names an executable stored as
// "evil.exe/.", and the names extracted, by pattern, by exact path or by
// listed item, are the files on disk.
TEST(ArchiveExtract, ListedPathsAreThePathsWritten) {
  // The fourth name, "./.", has nothing left once its dots are dropped; it is in no expected list.
  const std::vector<CraftedEntry> entries = {
      {"evil.exe/.", "MZ-evil"}, {"./dir/./b.exe", "MZ-b"}, {"dir//c.exe", "MZ-c"}, {"./.", "dot"}};
  const Names written = {"evil.exe", "dir/b.exe", "dir/c.exe"};
  const struct {
    const char* name;
    std::string bytes;
  } archives[] = {{"zip", CraftZip(entries)}, {"tar", CraftTar(entries)}};
  for (const auto& archive : archives) {
    SCOPED_TRACE(archive.name);
    TempFolder folder;
    const std::string path = folder.Path("a.bin");
    WriteFile(path, archive.bytes);
    // One opened archive serves the listing and all three extractions, so each pass has to start
    // again from the first item.
    std::unique_ptr<ArchiveFile> opened = ArchiveFile::Open(U16(path));
    ASSERT_NE(opened, nullptr);
    const std::vector<ArchiveItemInfo> listed = opened->ListItemsByWildcard(ArchiveListRequest{{u"*.exe"}, true, 0});
    Names listedNames;
    for (const ArchiveItemInfo& item : listed) listedNames.push_back(U8(item.path));
    EXPECT_EQ(listedNames, written);

    // The positional fields are destination, patterns, recursive, largest item size, exact paths
    // and listed items. Each way has its own destination, so a file written by one cannot hide
    // that another wrote none. The third way leaves the patterns empty and selects by the items
    // alone.
    const struct {
      const char* how;
      ArchiveExtractRequest request;
    } ways[] = {
        {"by pattern", {U16(folder.Path("pattern")), {u"*.exe"}}},
        {"by exact path", {U16(folder.Path("exact")), {u"evil.exe", u"dir/b.exe", u"dir/c.exe"}, true, 0, true}},
        {"by listed item", {U16(folder.Path("item")), {}, true, 0, false, listed}},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(way.how);
      Names names;
      for (const std::u16string& name : opened->ExtractItems(way.request)) names.push_back(U8(name));
      EXPECT_EQ(names, written);
      for (const std::string& name : names) {
        // Each returned name is opened below the destination as it stands; a name that differed
        // from the path written would not lead to the "MZ" content.
        EXPECT_EQ(ReadFile(U8(way.request.destination) + "/" + name).substr(0, 2), "MZ") << name;
      }
      EXPECT_EQ(ListTree(U8(way.request.destination)), Names({"dir", "dir/b.exe", "dir/c.exe", "evil.exe"}));
    }
  }
}

// Here the folder item "sub" itself matches and is reported, where "*.exe" reports only the file
// in it.
TEST(ArchiveExtract, StarSelectsEverything) {
  TempFolder folder;
  const std::string path = folder.Path("a.tar");
  WriteArchive(path, Format::Tar, Filter::None, kExeFixture);
  EXPECT_EQ(Extract(path, folder.Path("out"), {"*"}), Names({"a.exe", "b.txt", "sub", "sub/c.exe"}));
  EXPECT_EQ(ListTree(folder.Path("out")), Names({"a.exe", "b.txt", "sub", "sub/c.exe"}));
}

// Patterns look at an item's name and not at its type: the folder "x.exe" matches "*.exe", is
// reported, and is created as a folder, not as an empty file.
TEST(ArchiveExtract, FolderNamedLikeAnExecutableIsExtracted) {
  TempFolder folder;
  const std::string path = folder.Path("a.zip");
  WriteArchive(path, Format::Zip, Filter::None,
               {{"x.exe", "", EntryType::Folder, ""}, {"y.exe", "MZ", EntryType::File, ""}});
  EXPECT_EQ(Extract(path, folder.Path("out"), {"*.exe"}), Names({"x.exe", "y.exe"}));
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path("out/x.exe")));
}

TEST(ArchiveExtract, NothingMatchingCreatesNothing) {
  TempFolder folder;
  const std::string path = folder.Path("a.zip");
  WriteArchive(path, Format::Zip, Filter::None, kExeFixture);
  EXPECT_EQ(Extract(path, folder.Path("out"), {"*.dll", "nothing/*"}), Names());
  EXPECT_FALSE(Exists(folder.Path("out")));
}

// A compressed stream with no archive inside has a single item, and its name has two sources.
// Bzip2 stores none, so the file name without ".bz2" is used, and the entry name "data" given to
// the writer leaves no trace. Gzip can store one, and the second half shows it taken from there:
// the file is called "blob", the item "setup.exe".
TEST(ArchiveExtract, SingleStreamItemIsWrittenUnderItsName) {
  TempFolder folder;
  const std::string data = "MZ" + std::string(100000, 'x');
  const std::string path = folder.Path("0f8fad5b.exe.bz2");
  WriteArchive(path, Format::Raw, Filter::Bzip2, {{"data", data, EntryType::File, ""}});
  EXPECT_EQ(Extract(path, folder.Path("out"), {"0f8fad5b.exe"}), Names({"0f8fad5b.exe"}));
  EXPECT_EQ(ReadFile(folder.Path("out/0f8fad5b.exe")), data);

  const std::string named = folder.Path("blob");
  WriteFile(named, CraftGzip(data, "setup.exe"));
  EXPECT_EQ(Extract(named, folder.Path("out2"), {"*.exe"}), Names({"setup.exe"}));
  EXPECT_EQ(ReadFile(folder.Path("out2/setup.exe")), data);
}

// libarchive inflates a gzip file without checking its trailers: a damaged
// one still decodes. Its single item extracts only when every member's check
// value and length hold.
TEST(ArchiveExtract, SingleStreamGzipMustMatchItsCheckValues) {
  const std::string data = "MZ" + std::string(70000, 'x');
  const std::string member = CraftGzip(data, "setup.exe");
  // Flips the lowest bit of the byte a_fromEnd from the end. A gzip member ends with four bytes of
  // CRC-32 and four of length, low byte first, so 8 reaches the check value and 4 the length.
  const auto damaged = [](std::string a_bytes, size_t a_fromEnd) {
    a_bytes[a_bytes.size() - a_fromEnd] ^= 0x01;
    return a_bytes;
  };
  std::string flippedData = member;
  // Turns one "x" into "X": the length still holds, and only the check value gives the change
  // away.
  flippedData[member.size() / 2] ^= 0x20;  // inside a stored block: still inflates
  // Members are joined into one item, so the fifth row expects the data of both. One damaged
  // member is enough to lose the whole item, even when the first is intact. Bytes after the last
  // member that do not start another one are ignored.
  const struct {
    const char* name;
    std::string bytes;
    std::string content;  // empty: not extracted
  } cases[] = {
      {"intact", member, data},
      {"check value off", damaged(member, 8), ""},
      {"length off", damaged(member, 4), ""},
      {"data changed", flippedData, ""},
      {"two members", member + CraftGzip("tail", std::nullopt), data + "tail"},
      {"second member damaged", member + damaged(CraftGzip("tail", std::nullopt), 8), ""},
      {"trailing bytes after the member", member + std::string(16, 'z'), data},
  };
  for (const auto& row : cases) {
    TempFolder folder;
    const std::string path = folder.Path("blob");
    WriteFile(path, row.bytes);
    const Names expected = row.content.empty() ? Names() : Names({"setup.exe"});
    EXPECT_EQ(Extract(path, folder.Path("out"), {"*"}), expected) << row.name;
    // A rejected item must leave no file under its name, not even a partial one.
    if (row.content.empty()) {
      EXPECT_FALSE(Exists(folder.Path("out/setup.exe"))) << row.name;
    } else {
      EXPECT_EQ(ReadFile(folder.Path("out/setup.exe")), row.content) << row.name;
    }
  }
}

// The item is named after the file without ".lzma86", and its 70002 bytes must come back unchanged
// whether or not CraftLzma86 is asked for the x86 form. The filler repeats a seven-byte run that
// starts with 0xE8, the x86 call opcode.
TEST(ArchiveExtract, Lzma86StreamIsDecoded) {
  std::string data = "MZ";
  for (int i = 0; i < 70000; ++i) data += static_cast<char>("\xe8\x10\x20\x30\x40\x90\x90"[i % 7]);
  for (bool x86 : {false, true}) {
    TempFolder folder;
    const std::string path = folder.Path("tool.exe.lzma86");
    WriteFile(path, CraftLzma86(data, x86));
    EXPECT_EQ(Extract(path, folder.Path("out"), {"*.exe"}), Names({"tool.exe"})) << "x86 " << x86;
    EXPECT_EQ(ReadFile(folder.Path("out/tool.exe")), data) << "x86 " << x86;
  }
}

// The last eight bytes of the stream are cut off. Either refusal will do: Open may return null, or
// the extraction returns nothing and leaves no file.
TEST(ArchiveExtract, Lzma86ThatRunsShortIsNotExtracted) {
  TempFolder folder;
  const std::string path = folder.Path("tool.exe.lzma86");
  std::string bytes = CraftLzma86(std::string(50000, 'q') + "MZ tail of the data", false);
  bytes.resize(bytes.size() - 8);
  WriteFile(path, bytes);
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
  if (archive) {
    EXPECT_TRUE(archive->ExtractItems({U16(folder.Path("out")), {u"*"}, true}).empty());
    EXPECT_EQ(ListTree(folder.Path("out")), Names());
  }
}

// Encrypted items never extract and never wait for a password; the plain
// items beside them still do.
TEST(ArchiveExtract, EncryptedItemsAreLeftOut) {
  // A row with an empty list still needs its archive to open, since Extract throws otherwise: the
  // encrypted items are passed over, the archive is not refused.
  const struct {
    const char* file;
    Names expected;
  } cases[] = {
      {"test_read_format_zip_encryption_data.zip", {}},
      {"test_read_format_7zip_encryption.7z", {}},
      {"test_read_format_rar4_encrypted.rar", {"a.txt", "c.txt"}},
      {"test_read_format_rar5_encrypted.rar", {"a.txt"}},
  };
  for (const auto& row : cases) {
    TempFolder folder;
    const Names extracted = Extract(CorpusFile(row.file), folder.Path("out"), {"*"});
    EXPECT_EQ(extracted, row.expected) << row.file;
    // These names are looked for on disk in each row, so a file left behind for an encrypted item
    // fails the test even when it was not reported.
    for (const char* encrypted : {"b.txt", "d.txt", "bar.txt", "foo.txt"}) {
      EXPECT_FALSE(Exists(folder.Path("out/") + encrypted)) << row.file << " " << encrypted;
    }
  }
}

// Expected names follow the order in which extraction meets the items. The ".Z" file is a single
// stream, so its item takes the file name without that suffix.
TEST(ArchiveExtract, CorpusFormatsExtract) {
  const struct {
    const char* file;
    Names expected;
  } cases[] = {
      {"test_read_format_cab_2.cab", {"empty", "zero", "dir1/file1", "dir2/file2"}},
      {"test_read_format_rar5_compressed.rar", {"test.bin"}},
      {"test_read_format_7zip_deflate.7z", {"file1"}},
      {"test_compat_lzma_1.tlz", {"f1", "f2", "f3", "d1/f1", "d1/f2", "d1/f3"}},
      {"test_archive_string_conversion.txt.Z", {"test_archive_string_conversion.txt"}},
  };
  for (const auto& row : cases) {
    TempFolder folder;
    EXPECT_EQ(Extract(CorpusFile(row.file), folder.Path("out"), {"*"}), row.expected) << row.file;
  }
  TempFolder folder;
  Extract(CorpusFile("test_read_format_cab_2.cab"), folder.Path("out"), {"zero"});
  // 33000 bytes exceed the 32768 that one CAB data block can hold, so the content spans blocks.
  // The expected string is built with a count, because a literal would end at its first NUL.
  EXPECT_EQ(ReadFile(folder.Path("out/zero")), std::string(33000, '\0'));
}

// Links are never created: the link entries are left out and the files
// beside them extract.
TEST(ArchiveExtract, CorpusLinksAreNotCreated) {
  // Each row has two lists because their order differs: names as extraction returns them, and the
  // tree sorted. The link entries appear in neither. In the third row "testdir" comes after the
  // file in it, so that folder already exists when its own item is reached.
  const struct {
    const char* file;
    Names expected;
    Names tree;
  } cases[] = {
      {"test_read_format_zip_symlink.zip", {"file"}, {"file"}},
      {"test_read_format_rar5_symlink.rar", {"file.txt", "dir"}, {"dir", "file.txt"}},
      {"test_read_format_rar.rar",
       {"test.txt", "testdir/test.txt", "testdir", "testemptydir"},
       {"test.txt", "testdir", "testdir/test.txt", "testemptydir"}},
  };
  for (const auto& row : cases) {
    TempFolder folder;
    EXPECT_EQ(Extract(CorpusFile(row.file), folder.Path("out"), {"*"}), row.expected) << row.file;
    EXPECT_EQ(ListTree(folder.Path("out")), row.tree) << row.file;
  }
}

// Crafted archives that try to write outside the destination or to lie
// about their sizes.
struct HostileCase {
  const char* name;
  // Called once per row, because the path of the outside folder is known only when that row's
  // temporary folder exists.
  std::function<std::string(const std::string& a_outside)> bytes;
  Names expected;  // extracted names
  Names tree;      // what lies in the destination afterwards
};

TEST(ArchiveExtract, HostileArchivesStayInsideAndLiesDoNotExtract) {
  // Three outcomes recur: a path that climbs out or is absolute is dropped whole, a link is
  // dropped while files below its name land in a real folder, and an item that lies about its size
  // is neither reported nor left on disk. Where a plain item stands beside the bad one, it must
  // still be extracted.
  const HostileCase cases[] = {
      {"zip climbing out",
       [](const std::string&) {
         // "../evil.exe" would land beside the destination, which is where the loop below looks
         // for it.
         return CraftZip({{"../evil.exe", "MZ"}, {"ok.exe", "MZ"}});
       },
       {"ok.exe"},
       {"ok.exe"}},
      {"zip from Windows climbing out with backslashes",
       [](const std::string&) {
         // A backslash counts as a separator here. Taken as an ordinary character, "..\evil.exe"
         // would be an odd but legal file name, and "sub\ok.exe" would not become a file in "sub".
         return CraftZip({{"..\\evil.exe", "MZ"}, {"sub\\ok.exe", "MZ"}});
       },
       {"sub/ok.exe"},
       {"sub", "sub/ok.exe"}},
      {"zip climbing out midway",
       [](const std::string&) {
         // Enters "sub" and then climbs two levels, so it ends one level above the destination.
         // Not even "sub" is created.
         return CraftZip({{"sub/../../evil.exe", "MZ"}});
       },
       {},
       {}},
      {"zip absolute path",
       [](const std::string& a_outside) {
         // Left out altogether, not turned into a path below the destination: the tree stays
         // empty.
         return CraftZip({{a_outside + "/evil.exe", "MZ"}});
       },
       {},
       {}},
      {"tar climbing out",
       [](const std::string&) {
         return CraftTar({{"../evil.exe", "MZ"}, {"ok.exe", "MZ"}});
       },
       {"ok.exe"},
       {"ok.exe"}},
      {"tar absolute path",
       [](const std::string& a_outside) {
         return CraftTar({{a_outside + "/evil.exe", "MZ"}});
       },
       {},
       {}},
      {"zip symlink then a file through it",
       [](const std::string& a_outside) {
         CraftedEntry link{"link", a_outside};
         // 0120000 is the symbolic link type in a Unix mode; a zip link stores its target as its
         // data.
         link.zipUnixMode = 0120777;
         // With the link not created, "link" is made as an ordinary folder for the file, so the
         // write stays below the destination.
         return CraftZip({link, {"link/evil.exe", "MZ"}});
       },
       {"link/evil.exe"},
       {"link", "link/evil.exe"}},
      {"tar symlink then a file through it",
       [](const std::string& a_outside) {
         CraftedEntry link{"link", ""};
         // '2' marks a symbolic link in a tar header; the target has a field of its own.
         link.tarType = '2';
         link.linkTarget = a_outside;
         return CraftTar({link, {"link/evil.exe", "MZ"}});
       },
       {"link/evil.exe"},
       {"link", "link/evil.exe"}},
      {"tar relative symlink out",
       [](const std::string&) {
         CraftedEntry link{"up", ""};
         link.tarType = '2';
         // Seen from the destination, this leads to the sibling folder the test watches.
         link.linkTarget = "../outside";
         return CraftTar({link, {"up/evil.exe", "MZ"}});
       },
       {"up/evil.exe"},
       {"up", "up/evil.exe"}},
      {"tar hard link to a file outside",
       [](const std::string& a_outside) {
         CraftedEntry hard{"hard.exe", ""};
         // '1' marks a hard link. Were it made, hard.exe would share its content with the watched
         // file.
         hard.tarType = '1';
         hard.linkTarget = a_outside + "/target";
         return CraftTar({hard, {"ok.exe", "MZ"}});
       },
       {"ok.exe"},
       {"ok.exe"}},
      {"tar size smaller than its data",
       [](const std::string&) {
         CraftedEntry lie{"lie.exe", std::string(1024, 'A')};
         // The header declares 4 of the 1024 bytes that follow. The item is not passed off as a
         // four-byte file, and reading still finds the next item behind the surplus.
         lie.declaredSize = 4;
         return CraftTar({lie, {"after.exe", "MZ"}});
       },
       {"after.exe"},
       {"after.exe"}},
      {"zip stored data longer than its uncompressed size",
       [](const std::string&) {
         CraftedEntry lie{"lie.exe", std::string(1024, 'A')};
         lie.zipUncompressedSize = 4;
         return CraftZip({lie, {"ok.exe", "MZ"}});
       },
       {"ok.exe"},
       {"ok.exe"}},
      {"zip stored sizes both short of the data",
       [](const std::string&) {
         CraftedEntry lie{"lie.exe", std::string(1024, 'A')};
         lie.declaredSize = 4;
         // The false item comes last this time, so ok.exe is read before the sizes go wrong.
         return CraftZip({{"ok.exe", "MZ"}, lie});
       },
       {"ok.exe"},
       {"ok.exe"}},
  };
  for (const HostileCase& row : cases) {
    TempFolder folder;
    const std::string outside = folder.Path("outside");
    std::filesystem::create_directory(outside);
    // A file with known content outside the destination: the checks below would show a new file
    // beside it as well as a change to it through a link.
    WriteFile(outside + "/target", "precious");
    const std::string path = folder.Path("hostile");
    WriteFile(path, row.bytes(outside));
    const std::string out = folder.Path("out");
    std::filesystem::create_directory(out);
    EXPECT_EQ(Extract(path, out, {"*"}), row.expected) << row.name;
    EXPECT_EQ(ListTree(out), row.tree) << row.name;
    EXPECT_EQ(ListTree(outside), Names({"target"})) << row.name;
    EXPECT_EQ(ReadFile(outside + "/target"), "precious") << row.name;
    EXPECT_FALSE(Exists(folder.Path("evil.exe"))) << row.name;
    for (const std::string& entry : ListTree(out)) {
      // is_symlink does not follow the entry, so it sees a link whatever the link points to.
      EXPECT_FALSE(std::filesystem::is_symlink(out + "/" + entry)) << row.name << " " << entry;
    }
  }
}

TEST(ArchiveExtract, LinkPlantedInTheDestinationIsNotFollowed) {
  TempFolder folder;
  const std::string outside = folder.Path("outside");
  std::filesystem::create_directory(outside);
  const std::string out = folder.Path("out");
  std::filesystem::create_directory(out);
  // Both paths the archive would write through are already links out of the destination.
  // victim.exe does not exist, so writing through the second link would create it and show up in
  // the tree of the outside folder.
  std::filesystem::create_directory_symlink(outside, out + "/sub");
  std::filesystem::create_symlink(outside + "/victim.exe", out + "/a.exe");
  const std::string path = folder.Path("a.zip");
  WriteArchive(path, Format::Zip, Filter::None, kExeFixture);
  // Neither link is followed, and neither is replaced: only a plain file
  // gives way to a later item of its name.
  EXPECT_EQ(Extract(path, out, {"*.exe"}), Names());
  EXPECT_EQ(ListTree(outside), Names());
  EXPECT_TRUE(std::filesystem::is_symlink(out + "/a.exe"));
  EXPECT_TRUE(std::filesystem::is_symlink(out + "/sub"));
}

// A tar may hold one path twice. Both items are extracted in turn, so the name is returned twice
// while one file remains, with the later content.
TEST(ArchiveExtract, LaterItemOfTheSamePathReplacesTheEarlier) {
  TempFolder folder;
  const std::string path = folder.Path("a.tar");
  WriteFile(path, CraftTar({{"a.exe", "first"}, {"a.exe", "second"}}));
  EXPECT_EQ(Extract(path, folder.Path("out"), {"*"}), Names({"a.exe", "a.exe"}));
  EXPECT_EQ(ReadFile(folder.Path("out/a.exe")), "second");
}

// A later item of the same path that fails has already taken the earlier
// file's place: neither is on disk, so neither is answered.
TEST(ArchiveExtract, FailedLaterItemOfTheSamePathTakesTheEarlierWithIt) {
  // The second and third rows spell one path in two ways, so the earlier file has to be recognised
  // by the path written and not by the stored text. The folder "sub" stays, as only the file gave
  // way.
  const struct {
    const char* first;
    const char* second;
    Names tree;
  } cases[] = {
      {"a.exe", "a.exe", {}},
      {"sub/a.exe", "sub/./a.exe", {"sub"}},
      {"sub/a.exe", "sub//a.exe", {"sub"}},
  };
  for (const auto& row : cases) {
    TempFolder folder;
    const std::string path = folder.Path("a.tar");
    // A tar header takes 512 bytes and data is filled up to a multiple of 512: header, "first" and
    // header make 3 * 512, and the 256 bytes after them are all that is kept of the 2000.
    const std::string whole = CraftTar({{row.first, "first"}, {row.second, std::string(2000, 'B')}});
    // The second item's data is cut short: its header, then half a block.
    WriteFile(path, whole.substr(0, 3 * 512 + 256));
    EXPECT_EQ(Extract(path, folder.Path("out"), {"*"}), Names()) << row.second;
    EXPECT_EQ(ListTree(folder.Path("out")), row.tree) << row.second;
  }
  // A failed item that replaced nothing leaves the earlier items alone.
  TempFolder folder;
  const std::string path = folder.Path("a.tar");
  // The same cut, but the broken item has a name of its own, so a.exe keeps its file and its place
  // in the answer.
  const std::string whole = CraftTar({{"a.exe", "first"}, {"b.exe", std::string(2000, 'B')}});
  WriteFile(path, whole.substr(0, 3 * 512 + 256));
  EXPECT_EQ(Extract(path, folder.Path("out"), {"*"}), Names({"a.exe"}));
  EXPECT_EQ(ListTree(folder.Path("out")), Names({"a.exe"}));
}

// Limits the descriptors this process may open while it lives.
class ScopedDescriptorLimit {
 public:
  // Lowers only the soft limit and keeps the saved hard one, so the destructor may raise the soft
  // limit again without privileges. Active() tells whether the limit took hold; without it a test
  // would pass and prove nothing.
  explicit ScopedDescriptorLimit(rlim_t a_count) {
    getrlimit(RLIMIT_NOFILE, &m_saved);
    struct rlimit limit = m_saved;
    limit.rlim_cur = a_count;
    m_active = setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ~ScopedDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
  bool Active() const { return m_active; }

 private:
  struct rlimit m_saved {};
  bool m_active = false;
};

// Items that move between folders, deep ones and more of them than the
// walk keeps open, all land where they belong, with few descriptors open.
TEST(ArchiveExtract, ItemsMovingBetweenManyAndDeepFoldersLandInPlace) {
  // Two chains of 1000 folders and 50 shallow folders take turns, so each item lies in another
  // folder than the one before it.
  TempFolder folder;
  std::string deepLeft;
  std::string deepRight;
  for (int level = 0; level < 1000; ++level) {
    deepLeft += "l/";
    deepRight += "r/";
  }
  std::vector<Entry> entries;
  Names expected;
  for (int i = 0; i < 200; ++i) {
    std::string path;
    switch (i % 4) {
      case 0:
        path = deepLeft + "f" + std::to_string(i);
        break;
      case 1:
        path = deepRight + "f" + std::to_string(i);
        break;
      default:  // 50 folders in turn, two levels each
        // Only half of all i come here, so each of the 50 folders gets two files, 100 items apart:
        // it is left for many others and has to be found again.
        path = "w" + std::to_string(i % 50) + "/x/f" + std::to_string(i);
        break;
    }
    entries.push_back({path, "data " + path, EntryType::File, ""});
    expected.push_back(path);
  }
  const std::string path = folder.Path("moving.tar");
  WriteArchive(path, Format::Tar, Filter::None, entries);
  const std::string out = folder.Path("out");
  Names extracted;
  {
    // 64 descriptors are fewer than the 1000 levels of one chain, so the walk cannot hold each
    // folder open. The limit ends with the block, before the files are read back.
    ScopedDescriptorLimit limit(64);
    ASSERT_TRUE(limit.Active());
    extracted = Extract(path, out, {"*"});
  }
  EXPECT_EQ(extracted, expected);
  for (const Entry& entry : entries) EXPECT_EQ(ReadFile(out + "/" + entry.path), entry.data) << entry.path;
}

// An item whose full path would be longer than a path may be is never
// written: nothing could open it by name afterwards, nor remove its folders.
TEST(ArchiveExtract, ItemsTooLongToNameAreLeftOut) {
  TempFolder folder;
  const std::string out = folder.Path("out");
  // Folders of long names up to a full path of a_length bytes, the last
  // one's name cut to fit, then "/x.exe".
  const auto deep = [&](size_t a_length) {
    // Each folder name stays under the usual 255 bytes for one name, so that only the length of
    // the whole path decides.
    const std::string name(200, 'd');
    std::string path;
    while (out.size() + 1 + path.size() + name.size() + 1 + std::strlen("x.exe") <= a_length) path += name + "/";
    path += std::string(a_length - (out.size() + 1 + path.size() + 1 + std::strlen("x.exe")), 'e') + "/";
    return path + "x.exe";
  };
  // PATH_MAX counts the closing NUL, so PATH_MAX - 1 bytes is the longest path that can be opened.
  const std::string fits = deep(PATH_MAX - 1);
  const std::string tooLong = deep(PATH_MAX + 200);
  const std::string path = folder.Path("deep.tar");
  // The folder of the long item is also stored by itself: without the six characters of "/x.exe"
  // it still has PATH_MAX + 194 bytes, too many. The item that fits comes last, after both that
  // are left out.
  WriteArchive(path, Format::Tar, Filter::None,
               {{"ok.exe", "MZ", EntryType::File, ""},
                {tooLong, "MZ", EntryType::File, ""},
                {tooLong.substr(0, tooLong.size() - 6), "", EntryType::Folder, ""},
                {fits, "MZ", EntryType::File, ""}});
  EXPECT_EQ(Extract(path, out, {"*"}), Names({"ok.exe", fits}));
  EXPECT_EQ(out.size() + 1 + fits.size(), static_cast<size_t>(PATH_MAX - 1));
  EXPECT_EQ(ReadFile(out + "/" + fits), "MZ");
  // Counts ok.exe, one folder for each slash in the long path, and x.exe. A folder left over from
  // the refused items would raise the number.
  EXPECT_EQ(ListTree(out).size(), 1 + std::count(fits.begin(), fits.end(), '/') + 1);
}

TEST(ArchiveExtract, SizeLimitOfUndeclaredItemsHolds) {
  // A raw stream declares no size: its data is bounded by the layer's limit
  // (far above this fixture), so it extracts.
  TempFolder folder;
  const std::string path = folder.Path("big.exe.gz");
  WriteArchive(path, Format::Raw, Filter::Gzip, {{"data", std::string(1 << 20, 'z'), EntryType::File, ""}});
  EXPECT_EQ(Extract(path, folder.Path("out"), {"*"}), Names({"big.exe"}));
  // 1 << 20 is 1048576 bytes, the whole of the data.
  EXPECT_EQ(std::filesystem::file_size(folder.Path("out/big.exe")), 1u << 20);
}

TEST(ArchiveExtract, EmptyDestinationMeansTheCurrentFolder) {
  TempFolder folder;
  const std::string path = folder.Path("a.zip");
  WriteArchive(path, Format::Zip, Filter::None, kExeFixture);
  // The current folder belongs to the whole process, so it is put back before the comparisons.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::create_directory(folder.Path("here"));
  std::filesystem::current_path(folder.Path("here"));
  Names extracted;
  // EXPECT_NO_THROW catches an exception here, so the current folder is restored in any case. The
  // archive is opened after the change of folder, so its path has to be absolute.
  EXPECT_NO_THROW(extracted = Extract(path, "", {"*.exe"}));
  std::filesystem::current_path(saved);
  EXPECT_EQ(extracted, Names({"a.exe", "sub/c.exe"}));
  EXPECT_EQ(ListTree(folder.Path("here")), Names({"a.exe", "sub", "sub/c.exe"}));
}

// Each call works on its own archive and folder; several run at once.
TEST(ArchiveExtract, ParallelExtractionsOfDifferentArchives) {
  TempFolder folder;
  constexpr int kThreads = 4;
  for (int i = 0; i < kThreads; ++i) {
    WriteArchive(folder.Path("a" + std::to_string(i) + ".tar.gz"), Format::Tar, Filter::Gzip, kExeFixture);
  }
  // Sized before the threads start: each writes only its own element, so no lock is needed, and
  // the results are read after all are joined.
  std::vector<Names> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value; by reference, a thread would read the loop counter while it changes.
    threads.emplace_back([&, i] {
      const std::string name = std::to_string(i);
      results[i] = Extract(folder.Path("a" + name + ".tar.gz"), folder.Path("out" + name), {"*.exe"});
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], Names({"a.exe", "sub/c.exe"})) << "thread " << i;
}

TEST(ArchiveExtract, PrepareFolderFailureIsReported) {
  TempFolder folder;
  const std::string path = folder.Path("a.zip");
  WriteArchive(path, Format::Zip, Filter::None, kExeFixture);
  // A plain file stands where a folder is needed, so creating "file/out" fails with ENOTDIR, which
  // is the 20 at the end of the expected message.
  WriteFile(folder.Path("file"), "not a folder");
  try {
    Extract(path, folder.Path("file/out"), {"*.exe"});
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "PrepareFolder, CreateComplexDir failed, error: 20");
  }
}

// Limits the size of files this process may write, standing in for a full
// disk: a write past it fails with EFBIG instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered, and the destructor raises the limit before
  // it restores the old action, so no write meets the low limit while SIGXFSZ could still end the
  // process. Only the soft limit moves, which lets it be raised again.
  explicit ScopedFileSizeLimit(rlim_t a_bytes) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &m_savedAction);
    struct rlimit limit = m_saved;
    limit.rlim_cur = a_bytes;
    m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_saved);
    sigaction(SIGXFSZ, &m_savedAction, nullptr);
  }
  bool Active() const { return m_active; }

 private:
  struct rlimit m_saved {};
  struct sigaction m_savedAction {};
  bool m_active = false;
};

// One pax record, "<length> <key>=<value>\n", its length counting itself.
std::string PaxRecord(const std::string& a_key, const std::string& a_value) {
  const std::string body = " " + a_key + "=" + a_value + "\n";
  // The length includes its own digits, so it is found by counting up from the one-digit case. For
  // the key "GNU.sparse.map" and the value "0,2" the body has 20 bytes: 21 fails because its two
  // digits make 22, and 22 holds, giving "22 GNU.sparse.map=0,2".
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// A sparse tar item of a_declared bytes whose only data is a_data at offset 0.
std::vector<CraftedEntry> SparseItem(const std::string& a_name, uint64_t a_declared, const std::string& a_data) {
  // The extended header, type 'x', describes the entry right after it, so the two must stay
  // together and in this order. A map of "0,2" says that two bytes at offset 0 are stored; the
  // rest up to the declared size is a hole, which lets a tiny archive declare a huge file.
  CraftedEntry extended{"PaxHeader/" + a_name,
                        PaxRecord("GNU.sparse.size", std::to_string(a_declared)) +
                            PaxRecord("GNU.sparse.map", "0," + std::to_string(a_data.size()))};
  extended.tarType = 'x';
  return {extended, CraftedEntry{a_name, a_data}};
}

// An item that cannot be written, for a reason of its own or one beyond it
// (a file too large, no space), costs that item only: the items before and
// after it are extracted and reported. An item declaring more than the
// caller allows is never created.
TEST(ArchiveExtract, AnItemThatCannotBeWrittenCostsOnlyItself) {
  constexpr uint64_t kPebibyte = 1ull << 50;
  // Puts the sparse item between two plain ones, so that both sides of a failure can be checked.
  const auto withSparse = [](uint64_t a_declared) {
    std::vector<CraftedEntry> entries = {{"before.exe", "MZ-before"}};
    for (CraftedEntry& entry : SparseItem("sparse.exe", a_declared, "MZ")) entries.push_back(entry);
    entries.push_back({"after.exe", "MZ-after"});
    return CraftTar(entries);
  };
  // Each row but the fourth fails its middle item in another way; the fourth shows a sparse item
  // of 4096 bytes passing under the 1 MiB allowed. A maxItemSize of 0 sets no bound. In the second
  // row the 1 PiB size meets the 1 MiB file limit; in the third there is no file limit, and the
  // caller's bound alone stops the item. The last row needs a folder name of 300 bytes, more than
  // the usual 255.
  const struct {
    const char* name;
    std::string bytes;
    rlim_t fileSizeLimit;  // 0: none
    uint64_t maxItemSize;
    Names expected;
  } cases[] = {
      {"file larger than the file size limit",
       CraftTar({{"before.exe", "MZ-before"}, {"big.exe", std::string(64 * 1024, 'b')}, {"after.exe", "MZ-after"}}),
       4096, 0, {"before.exe", "after.exe"}},
      {"sparse item of 1 PiB", withSparse(kPebibyte), 1 << 20, 0, {"before.exe", "after.exe"}},
      {"sparse item of 1 PiB, more than the caller allows", withSparse(kPebibyte), 0, 1 << 20,
       {"before.exe", "after.exe"}},
      {"sparse item within what the caller allows", withSparse(4096), 0, 1 << 20,
       {"before.exe", "sparse.exe", "after.exe"}},
      {"folder name longer than a name may be",
       CraftZip({{"before.exe", "MZ-before"}, {std::string(300, 'n') + "/x.exe", "MZ"}, {"after.exe", "MZ-after"}}), 0,
       0, {"before.exe", "after.exe"}},
  };
  for (const auto& row : cases) {
    TempFolder folder;
    const std::string path = folder.Path("archive");
    // Written before the limit is set, as the first row's archive is itself larger than 4096
    // bytes.
    WriteFile(path, row.bytes);
    std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
    ASSERT_NE(archive, nullptr) << row.name;
    ArchiveExtractRequest request{U16(folder.Path("out")), {u"*"}, true, row.maxItemSize};
    std::vector<std::u16string> extracted;
    {
      // Holds a limit only for rows that ask for one. The block ends it before results are
      // compared, since it binds every other file write of the process as well.
      std::optional<ScopedFileSizeLimit> limit;
      if (row.fileSizeLimit != 0) {
        limit.emplace(row.fileSizeLimit);
        ASSERT_TRUE(limit->Active()) << row.name;
      }
      EXPECT_NO_THROW(extracted = archive->ExtractItems(request)) << row.name;
    }
    Names names;
    for (const std::u16string& name : extracted) names.push_back(U8(name));
    EXPECT_EQ(names, row.expected) << row.name;
    // The tree is sorted, the names are in archive order. As the tree has to equal the names
    // exactly, a failed item may leave neither a file nor a folder.
    Names tree = row.expected;
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(ListTree(folder.Path("out")), tree) << row.name;
    // The item after the failure must be whole, so the reader has to go on from the right place in
    // the archive.
    EXPECT_EQ(ReadFile(folder.Path("out/after.exe")), "MZ-after") << row.name;
  }
}

// An item whose data runs past its declared size is not written beyond
// that size: a megabyte behind a header declaring 4 bytes never reaches a
// file limit of 64 KiB, and the item is simply left out.
TEST(ArchiveExtract, DeclaredSizeBoundsWhatIsWritten) {
  TempFolder folder;
  const std::string path = folder.Path("lie.zip");
  CraftedEntry lie{"lie.exe", std::string(1 << 20, 'A')};
  lie.zipUncompressedSize = 4;
  // The archive of over a megabyte is written before the 64 KiB limit applies.
  WriteFile(path, CraftZip({lie, {"ok.exe", "MZ"}}));
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
  ASSERT_NE(archive, nullptr);
  std::vector<std::u16string> extracted;
  {
    ScopedFileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.Active());
    EXPECT_NO_THROW(extracted = archive->ExtractItems({U16(folder.Path("out")), {u"*"}, true}));
  }
  EXPECT_EQ(extracted, std::vector<std::u16string>({u"ok.exe"}));
  EXPECT_EQ(ListTree(folder.Path("out")), Names({"ok.exe"}));
}

// The stream holds 50007 bytes while its header is changed to declare 16. The result must be
// nothing at all, not the first 16 bytes.
TEST(ArchiveExtract, Lzma86LongerThanItsHeaderSaysIsNotExtracted) {
  TempFolder folder;
  const std::string path = folder.Path("tool.exe.lzma86");
  std::string bytes = CraftLzma86(std::string(50000, 'q') + "MZ tail", false);
  bytes[6] = 0x10;  // declared size 16 (little-endian low byte), the rest zero
  for (int i = 7; i < 14; ++i) bytes[i] = 0;
  WriteFile(path, bytes);
  // The stream is no lzma86 at all, or one whose item does not extract.
  if (std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path))) {
    EXPECT_TRUE(archive->ExtractItems({U16(folder.Path("out")), {u"*"}, true}).empty());
  }
  EXPECT_EQ(ListTree(folder.Path("out")), Names());
}

// Split sets: the volumes beside a ".001" are joined; a first volume alone
// lists what it holds and extracts only the items it holds whole.
TEST(ArchiveExtract, SplitVolumes) {
  TempFolder folder;
  const std::string whole = folder.Path("whole.zip");
  std::string noise;
  // The product reaches about 2.4 billion, past what a 32-bit signed int holds, hence the unsigned
  // arithmetic.
  for (int i = 0; i < 300000; ++i) noise += static_cast<char>((static_cast<uint32_t>(i) * 7919u) % 251u);
  WriteArchive(whole, Format::Zip, Filter::None,
               {{"a.exe", "MZ-a", EntryType::File, ""}, {"big.exe", noise, EntryType::File, ""}});
  const std::string bytes = ReadFile(whole);
  // a.exe is small and comes first, so the middle of the archive falls inside big.exe and the
  // first volume holds a.exe whole.
  const size_t cut = bytes.size() / 2;
  WriteFile(folder.Path("set.zip.001"), bytes.substr(0, cut));
  WriteFile(folder.Path("set.zip.002"), bytes.substr(cut));
  // Only the ".001" file is named; the ".002" beside it has to be found from that name.
  EXPECT_EQ(Extract(folder.Path("set.zip.001"), folder.Path("joined"), {"*.exe"}), Names({"a.exe", "big.exe"}));
  EXPECT_EQ(ReadFile(folder.Path("joined/big.exe")), noise);

  // Only the first volume, under the name the pipeline stores it by.
  WriteFile(folder.Path("first"), bytes.substr(0, cut));
  // A zip keeps its central directory at the end, which is in the other half, so both items have
  // to be found by the headers in front of their data. That is how big.exe can be listed although
  // its data is cut.
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(folder.Path("first")));
  ASSERT_NE(archive, nullptr);
  auto listed = archive->ListItemsByWildcard({{u"*.exe"}, true, 0});
  // ASSERT, because the next lines index the list.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].path, u"a.exe");
  EXPECT_EQ(listed[1].path, u"big.exe");
  // big.exe is not reported, and the tree below shows that its first part was not left on disk.
  EXPECT_EQ(archive->ExtractItems({U16(folder.Path("partial")), {u"*"}, true}), std::vector<std::u16string>({u"a.exe"}));
  EXPECT_EQ(ListTree(folder.Path("partial")), Names({"a.exe"}));

  // A 7z keeps its directory at the end, so its first volume lists nothing.
  const std::string seven = folder.Path("whole.7z");
  WriteArchive(seven, Format::SevenZip, Filter::None, {{"big.exe", noise, EntryType::File, ""}});
  const std::string sevenBytes = ReadFile(seven);
  WriteFile(folder.Path("first7"), sevenBytes.substr(0, sevenBytes.size() / 2));
  EXPECT_EQ(ArchiveFile::Open(U16(folder.Path("first7"))), nullptr);
}

// Data that ends before the size its header declares is a cut item, not one
// to be made up to that size with zeros: a RAR 5 archive cut inside its last
// bytes ends its item's data early without an error.
TEST(ArchiveExtract, DataShortOfItsDeclaredSizeIsNotExtracted) {
  const std::string bytes = ReadFile(CorpusFile("test_read_format_rar5_compressed.rar"));
  // Whether the archive still opens after either cut does not matter; when it does, the item must
  // be neither reported nor on disk.
  for (size_t cut : {bytes.size() - 8, bytes.size() - 6}) {
    TempFolder folder;
    const std::string path = folder.Path("cut.rar");
    WriteFile(path, bytes.substr(0, cut));
    std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
    if (!archive) continue;
    EXPECT_TRUE(archive->ExtractItems({U16(folder.Path("out")), {u"*"}, true}).empty()) << "cut at " << cut;
    EXPECT_EQ(ListTree(folder.Path("out")), Names()) << "cut at " << cut;
  }
}

// A sparse item that ends in a hole is made up to its declared size.
TEST(ArchiveExtract, SparseItemEndingInAHoleKeepsItsSize) {
  TempFolder folder;
  const std::string path = folder.Path("sparse.tar");
  // Two short stretches of data, at 0 and at 50000; from 50003 to the end there are only zeros,
  // 49997 of them.
  std::string content(100000, '\0');
  content.replace(0, 2, "MZ");
  content.replace(50000, 3, "abc");
  {
    // libarchive is called directly so that the stretches can be declared. The unique_ptrs free
    // entry and writer at the end of the block, so the writer is gone before the file is
    // extracted.
    std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    ASSERT_EQ(archive_write_set_format_pax(writer.get()), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer.get(), path.c_str()), ARCHIVE_OK);
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                               &archive_entry_free);
    archive_entry_set_pathname(entry.get(), "hole.exe");
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    // Declares the stretches that hold data, as offset and length; what lies between and after
    // them becomes a hole. This has to come before the header is written, as the header carries
    // the map.
    archive_entry_sparse_add_entry(entry.get(), 0, 2);
    archive_entry_sparse_add_entry(entry.get(), 50000, 3);
    ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(writer.get(), content.data(), content.size()),
              static_cast<la_ssize_t>(content.size()));
    // Closed explicitly so that an error in the last writes is seen; the deleter ignores the
    // result of the free.
    ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
  }
  EXPECT_EQ(Extract(path, folder.Path("out"), {"*.exe"}), Names({"hole.exe"}));
  // Compares all 100000 bytes: an extraction that stopped after the last stored stretch would give
  // 50003.
  EXPECT_EQ(ReadFile(folder.Path("out/hole.exe")), content);
}

// Truncated and damaged copies of real archives: each opens or not, lists
// and extracts what it can, throws only the layer's own errors, and ends.
TEST(ArchiveExtract, TruncatedAndDamagedArchivesEnd) {
  TempFolder folder;
  std::string noise;
  for (int i = 0; i < 40000; ++i) noise += static_cast<char>((i * 131) % 253);
  const std::vector<Entry> entries = {{"a.exe", noise, EntryType::File, ""},
                                      {"sub", "", EntryType::Folder, ""},
                                      {"sub/b.exe", noise.substr(100, 5000), EntryType::File, ""}};
  const struct {
    const char* file;
    Format format;
    Filter filter;
  } sources[] = {
      {"a.zip", Format::Zip, Filter::None},     {"a.tar.gz", Format::Tar, Filter::Gzip},
      {"a.7z", Format::SevenZip, Filter::None}, {"a.tar.bz2", Format::Tar, Filter::Bzip2},
      {"a.exe.xz", Format::Raw, Filter::Xz},
  };
  for (const auto& source : sources) {
    const std::string path = folder.Path(source.file);
    // A raw stream holds a single item, so it gets the first entry alone.
    WriteArchive(path, source.format, source.filter,
                 source.format == Format::Raw ? std::vector<Entry>{entries[0]} : entries);
    const std::string bytes = ReadFile(path);
    std::vector<std::string> variants;
    // Five cuts, from one byte kept to one byte lost, reach the header, the data and the very end.
    // size_t{1} and size_t{10} give the list a single element type.
    for (size_t cut : {size_t{1}, size_t{10}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
      variants.push_back(bytes.substr(0, cut));
    }
    for (size_t position : {bytes.size() / 4, bytes.size() / 2, bytes.size() - 30}) {
      std::string damaged = bytes;
      // XOR with a value other than zero changes each byte it touches. The places are a quarter
      // in, the middle, and 30 bytes before the end, where zip and 7z keep their directory data.
      for (size_t i = position; i < position + 16 && i < damaged.size(); ++i) damaged[i] ^= 0x5A;
      variants.push_back(damaged);
    }
    for (size_t index = 0; index < variants.size(); ++index) {
      const std::string variant = folder.Path("variant");
      WriteFile(variant, variants[index]);
      std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(variant));
      // Refusing to open is a valid end for a damaged file.
      if (!archive) continue;
      const std::string out = folder.Path("out-" + std::to_string(index));
      try {
        archive->ListItemsByWildcard({{u"*"}, true, 0});
        for (const std::u16string& name : archive->ExtractItems({U16(out), {u"*"}, true})) {
          // What is reported must be on disk; how much is reported is left open.
          EXPECT_TRUE(Exists(out + "/" + U8(name))) << source.file << " variant " << index;
        }
      } catch (const std::exception& error) {
        // An exception from listing or extraction fails the test, but the other variants still
        // run.
        ADD_FAILURE() << source.file << " variant " << index << ": " << error.what();
      }
    }
  }
}

}  // namespace
