/*
 * Tests how archives are opened and listed, through ArchiveFile and through
 * GetArchiveContainsFileListByWildcard. A typical test makes a file in a TempFolder with the
 * fixtures, opens it, lists it with patterns and compares the result with expected Item values,
 * order included. Many tests run over a table whose row name is added to the failure message. Some
 * also extract, to show that the listing and the extraction agree on names and content. The other
 * checks cover files that must not open, damaged tars, FIFOs and the header parsers used for
 * detection.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

#include "archive/archive_file.h"
#include "archive/archive_wildcard_list.h"
#include "archive/lzma86_stream.h"
#include "archive/tar_header.h"
#include "archive_fixtures.h"

namespace {

using namespace ArchiveTest;
using Vantle::Archive::ArchiveFile;
using Vantle::Archive::ArchiveItemInfo;
using Vantle::Archive::ArchiveListRequest;
using Vantle::Archive::GetArchiveContainsFileListByWildcard;
using Vantle::Archive::kUndeclaredSizeLimit;

// One listed item in a comparable, printable form.
struct Item {
  // UTF-8, converted from the listing's UTF-16 so that it can be written as a plain literal and
  // printed.
  std::string path;
  uint64_t size;
  bool isFolder;
  // Compares the three fields exactly. On vectors it also makes order and duplicates count.
  bool operator==(const Item&) const = default;
};

// GoogleTest finds this by argument lookup because it shares a namespace with Item; a failed
// comparison then shows paths and sizes instead of raw bytes.
std::ostream& operator<<(std::ostream& a_out, const Item& a_item) {
  return a_out << "{" << a_item.path << ", " << a_item.size << (a_item.isFolder ? ", folder}" : "}");
}

// Keeps the order and the number of the items, since several tests are about exactly that.
std::vector<Item> Items(const std::vector<ArchiveItemInfo>& a_infos) {
  std::vector<Item> items;
  for (const ArchiveItemInfo& info : a_infos) items.push_back(Item{U8(info.path), info.size, info.isFolder});
  return items;
}

// Opens the file anew on each call and lists recursively. A limit of 0 means no limit. A file that
// does not open throws, which fails the calling test with the path instead of dereferencing null.
std::vector<Item> List(const std::string& a_path, const std::vector<std::string>& a_patterns, uint32_t a_limit = 0) {
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(a_path));
  if (!archive) throw std::runtime_error("cannot open " + a_path);
  ArchiveListRequest request;
  for (const std::string& pattern : a_patterns) request.patterns.push_back(U16(pattern));
  request.recursive = true;
  request.limit = a_limit;
  return Items(archive->ListItemsByWildcard(request));
}

// What "*.exe" selects of kExeFixture.
const std::vector<Item> kExeMatches = {{"a.exe", 4, false}, {"sub/c.exe", 11, false}};

struct FormatCase {
  const char* name;
  const char* fileName;
  Format format;
  Filter filter;
};

// Every archive format the writer can make, listed with "*.exe": compressed
// tars list through the tar inside.
TEST(ArchiveList, WrittenFormatsListTheirExecutables) {
  // Format and filter vary independently, so one table covers plain archives, compressed tars and
  // a ZIP inside gzip.
  const FormatCase cases[] = {
      {"zip deflate", "a.zip", Format::Zip, Filter::None},  {"zip stored", "a.zip", Format::ZipStored, Filter::None},
      {"tar", "a.tar", Format::Tar, Filter::None},          {"tar.gz", "a.tar.gz", Format::Tar, Filter::Gzip},
      {"tar.bz2", "a.tar.bz2", Format::Tar, Filter::Bzip2}, {"tar.xz", "a.tar.xz", Format::Tar, Filter::Xz},
      {"tlz", "a.tlz", Format::Tar, Filter::Lzma},          {"tar.Z", "a.tar.Z", Format::Tar, Filter::Compress},
      {"7z", "a.7z", Format::SevenZip, Filter::None},       {"zip inside gzip", "a.zip.gz", Format::Zip, Filter::Gzip},
  };
  for (const FormatCase& row : cases) {
    // A new folder per row keeps them apart; two rows use the same file name.
    TempFolder folder;
    const std::string path = folder.Path(row.fileName);
    WriteArchive(path, row.format, row.filter, kExeFixture);
    EXPECT_EQ(List(path, {"*.exe"}), kExeMatches) << row.name;
  }
}

struct CorpusCase {
  const char* file;
  // In the order the archive stores them, which may put a folder after the files inside it.
  std::vector<Item> expected;
};

TEST(ArchiveList, CorpusArchivesListEveryItem) {
  // Formats that WriteArchive has no value for, such as RAR and CAB, can be covered just by
  // ready-made files. The .txt.Z row is a bare compressed stream: it gives one item without the .Z
  // and with its decoded size.
  const CorpusCase cases[] = {
      {"test_read_format_rar.rar",
       {{"test.txt", 20, false},
        {"testlink", 0, false},
        {"testdir/test.txt", 20, false},
        {"testdir", 0, true},
        {"testemptydir", 0, true}}},
      {"test_read_format_rar5_multiple_files.rar",
       {{"test1.bin", 4096, false},
        {"test2.bin", 4096, false},
        {"test3.bin", 4096, false},
        {"test4.bin", 4096, false}}},
      {"test_read_format_rar5_stored.rar", {{"helloworld.txt", 29, false}}},
      {"test_read_format_cab_1.cab", {{"empty", 0, false}, {"dir1/file1", 60, false}, {"dir2/file2", 78, false}}},
      {"test_read_format_cab_3.cab",
       {{"empty", 0, false}, {"zero", 33000, false}, {"dir1/file1", 60, false}, {"dir2/file2", 78, false}}},
      {"test_read_format_7zip_lzma2.7z", {{"file1", 2844, false}}},
      {"test_read_format_7zip_bzip2.7z", {{"file1", 2844, false}}},
      {"test_compat_lzma_1.tlz",
       {{"f1", 3, false},
        {"f2", 3, false},
        {"f3", 3, false},
        {"d1/f1", 3, false},
        {"d1/f2", 3, false},
        {"d1/f3", 3, false}}},
      {"test_archive_string_conversion.txt.Z", {{"test_archive_string_conversion.txt", 363470, false}}},
      {"test_read_format_zip_encryption_data.zip", {{"bar.txt", 20, false}, {"foo.txt", 20, false}}},
  };
  for (const CorpusCase& row : cases) {
    // "*" selects files and folders at any depth, so the expected lists are complete.
    EXPECT_EQ(List(CorpusFile(row.file), {"*"}), row.expected) << row.file;
  }
}

TEST(ArchiveList, MatchesInIndexOrderWithLimit) {
  TempFolder folder;
  const std::string path = folder.Path("a.zip");
  WriteArchive(path, Format::Zip, Filter::None, kExeFixture);
  // The limit counts matches and keeps the first ones in archive order.
  EXPECT_EQ(List(path, {"*.exe"}, 1), std::vector<Item>({{"a.exe", 4, false}}));
  // A limit equal to the number of matches loses nothing.
  EXPECT_EQ(List(path, {"*.exe"}, 2), kExeMatches);
  EXPECT_EQ(List(path, {"*.EXE"}), kExeMatches) << "patterns compare without case";
  // No match is an empty list and not an error.
  EXPECT_EQ(List(path, {"*.zip"}), std::vector<Item>());
  // The patterns are given in the opposite order to the entries, yet a.exe still comes first: the
  // archive decides the order, and an item is listed when one pattern matches.
  EXPECT_EQ(List(path, {"*.txt", "*.exe"}),
            std::vector<Item>({{"a.exe", 4, false}, {"b.txt", 9, false}, {"sub/c.exe", 11, false}}));
  // The folder has its own entry in the archive and is listed with size 0.
  EXPECT_EQ(List(path, {"*"}),
            std::vector<Item>({{"a.exe", 4, false}, {"b.txt", 9, false}, {"sub", 0, true}, {"sub/c.exe", 11, false}}));
}

TEST(ArchiveList, UpperCaseNamesMatchLowerCasePattern) {
  TempFolder folder;
  const std::string path = folder.Path("a.zip");
  // The reverse of the "*.EXE" check above: here the stored name is in upper case and the pattern
  // in lower case.
  WriteArchive(path, Format::Zip, Filter::None, {{"SETUP.EXE", "MZ", EntryType::File, ""}});
  EXPECT_EQ(List(path, {"*.exe"}), std::vector<Item>({{"SETUP.EXE", 2, false}}));
}

TEST(ArchiveList, FolderNamedLikeAnExecutableMatches) {
  TempFolder folder;
  const std::string path = folder.Path("a.zip");
  // The pattern is held against an item's own name. readme.txt stays out although its parent
  // folder matches.
  WriteArchive(path, Format::Zip, Filter::None,
               {{"x.exe", "", EntryType::Folder, ""}, {"x.exe/readme.txt", "r", EntryType::File, ""}});
  EXPECT_EQ(List(path, {"*.exe"}), std::vector<Item>({{"x.exe", 0, true}}));
}

TEST(ArchiveList, ArchiveContainsFileListByWildcard) {
  TempFolder folder;
  const std::string path = folder.Path("a.tar.gz");
  WriteArchive(path, Format::Tar, Filter::Gzip, kExeFixture);
  // This function takes UTF-8 strings and opens the file itself. The limit of 50 lies above the
  // two matches, so both are returned from the compressed tar.
  EXPECT_EQ(Items(GetArchiveContainsFileListByWildcard(path, "*.exe", 50)), kExeMatches);
  EXPECT_EQ(Items(GetArchiveContainsFileListByWildcard(path, "*.exe", 1)), std::vector<Item>({{"a.exe", 4, false}}));
}

TEST(ArchiveList, UnknownFilesDoNotOpen) {
  TempFolder folder;
  struct Case {
    const char* name;
    // A std::string rather than a C string, as the signature rows pass their length explicitly.
    std::string bytes;
  };
  // The two signature rows hold the first bytes of a real format and nothing more, so recognising
  // the signature must not be enough to open the file.
  const Case cases[] = {
      {"text", "just some text, no archive at all\n"},
      {"empty", ""},
      {"almost zip", std::string("PK\x03\x04", 4)},
      {"almost gzip", std::string("\x1f\x8b", 2)},
  };
  for (const Case& row : cases) {
    const std::string path = folder.Path(row.name);
    WriteFile(path, row.bytes);
    // ArchiveFile reports such a file with a null pointer, while the wildcard function below turns
    // the same case into an exception.
    EXPECT_EQ(ArchiveFile::Open(U16(path)), nullptr) << row.name;
    try {
      GetArchiveContainsFileListByWildcard(path, "*.exe", 50);
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining rows still run.
      ADD_FAILURE() << row.name << ": no exception";
    } catch (const std::logic_error& error) {
      // The text is compared exactly, so changing the message in the library breaks this test.
      EXPECT_STREQ(error.what(), "GetArchiveContainsFileListByWildcard, open archive failed") << row.name;
    }
  }
  // Zero blocks are what an empty tar is made of: it opens, holding nothing.
  const std::string zeros = folder.Path("zeros");
  // 4096 bytes are eight tar blocks of zeros.
  WriteFile(zeros, std::string(4096, '\0'));
  EXPECT_EQ(List(zeros, {"*"}), std::vector<Item>());
  // An empty path, a missing file and a folder all give null rather than an exception.
  EXPECT_EQ(ArchiveFile::Open(u""), nullptr);
  EXPECT_EQ(ArchiveFile::Open(U16(folder.Path("missing.zip"))), nullptr);
  EXPECT_EQ(ArchiveFile::Open(U16(folder.path())), nullptr) << "a folder is no archive";
}

// A damaged header does not hide the entries after it: the listing reads
// on past it and counts it. A listing that had to stop before the end is
// marked cut short; one that reached the end or the limit is not.
TEST(ArchiveList, DamagedHeadersAreSkippedAndCutShortListingsMarked) {
  // A "file" whose name ends in "/" is taken for a folder, whose data the
  // reader then meets where it expects headers.
  CraftedEntry slashFile{"dir/", std::string(1500, 'X')};
  // The 1500 bytes of the middle entry take three blocks with their padding. A reader that expects
  // no data after a folder meets those three blocks as headers before it gets to payload.exe.
  const std::string withSlashFile = CraftTar({{"a.exe", "MZ-a"}, slashFile, {"payload.exe", "MZ-payload"}});
  std::string garbageBetween = CraftTar({{"a.exe", "MZ-a"}, {"payload.exe", "MZ-payload"}});
  // The first header and the padded "MZ-a" take 512 bytes each, so the second header starts at
  // 1024. Inserting one full block there keeps the rest aligned to 512.
  garbageBetween.insert(1024, std::string(512, '\x5A'));
  const std::string whole = CraftTar({{"a.exe", "MZ-a"}, {"b.exe", "MZ-b"}});
  // Keeps the first entry whole and 200 of the 512 bytes of the second header, so the listing has
  // one item and no proper end.
  const std::string cutInsideHeader = whole.substr(0, 1024 + 200);
  const struct {
    const char* name;
    std::string bytes;
    uint32_t limit;
    std::vector<Item> expected;
    // True when reading had to stop early. Reaching the limit does not count, as the "limit
    // reached" row shows.
    bool cutShort;
    // Compared as yes or no; the number of skipped headers is left open.
    bool skipped;
  } cases[] = {
      {"file named like a folder, with data", withSlashFile, 0,
       {{"a.exe", 4, false}, {"dir", 0, true}, {"payload.exe", 10, false}}, false, true},
      {"garbage block between entries", garbageBetween, 0, {{"a.exe", 4, false}, {"payload.exe", 10, false}}, false,
       true},
      {"complete", whole, 0, {{"a.exe", 4, false}, {"b.exe", 4, false}}, false, false},
      {"limit reached", whole, 1, {{"a.exe", 4, false}}, false, false},
      {"cut inside the second header", cutInsideHeader, 0, {{"a.exe", 4, false}}, true, false},
  };
  for (const auto& row : cases) {
    TempFolder folder;
    const std::string path = folder.Path("a.tar");
    WriteFile(path, row.bytes);
    std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
    ASSERT_NE(archive, nullptr) << row.name;
    // The braces fill the request in member order: patterns, recursive, limit.
    const Vantle::Archive::ArchiveListing listing = archive->ListItems({{u"*"}, true, row.limit});
    EXPECT_EQ(Items(listing.items), row.expected) << row.name;
    EXPECT_EQ(listing.cutShort, row.cutShort) << row.name;
    EXPECT_EQ(listing.skippedHeaders != 0, row.skipped) << row.name;
  }
  // What the listing shows, the extraction writes.
  TempFolder folder;
  const std::string path = folder.Path("a.tar");
  WriteFile(path, withSlashFile);
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
  ASSERT_NE(archive, nullptr);
  // The result names the files written, in archive order; the folder "dir" does not match the
  // pattern.
  EXPECT_EQ(archive->ExtractItems({U16(folder.Path("out")), {u"*.exe"}, true}),
            std::vector<std::u16string>({u"a.exe", u"payload.exe"}));
  // The content shows that reading was back in step after the damaged blocks, which the name alone
  // would not prove.
  EXPECT_EQ(ReadFile(folder.Path("out/payload.exe")), "MZ-payload");
}

// Opening a FIFO would wait for a writer that never comes. Neither the
// archive path nor a split-volume sibling may be one: the archive does not
// open, and a set stops joining at such a volume.
TEST(ArchiveList, OpeningNeverWaitsOnAFifo) {
  TempFolder folder;
  const std::string fifo = folder.Path("pipe.zip");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The first volume is a complete ZIP by itself, so its entries can be listed even when joining
  // stops at the second.
  WriteArchive(folder.Path("set.zip.001"), Format::Zip, Filter::None, kExeFixture);
  ASSERT_EQ(::mkfifo(folder.Path("set.zip.002").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    std::string fifo;  // what a stuck open waits on
    bool opens;
  } cases[] = {
      {"archive path", fifo, fifo, false},
      {"second volume", folder.Path("set.zip.001"), folder.Path("set.zip.002"), true},
  };
  for (const auto& row : cases) {
    // Opening runs on another thread so that this one can give up waiting. The lambda borrows row
    // by reference, which holds because get() below is reached before the row goes out of scope.
    auto opening = std::async(std::launch::async, [&] {
      std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(row.path));
      // A null archive becomes an empty list, which is what a row with opens set to false expects.
      return archive ? Items(archive->ListItemsByWildcard({{u"*.exe"}, true, 0})) : std::vector<Item>();
    });
    // The wait is a bound for a stuck open, not a measure of speed; a result that arrives sooner
    // ends it at once.
    if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // A writer lets the stuck open return, so that the test ends.
      ::close(::open(row.fifo.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << row.name << ": opening waited on the FIFO";
    }
    // Has to run after a timeout as well, to collect the thread; the failure above therefore does
    // not leave the test.
    EXPECT_EQ(opening.get(), row.opens ? kExeMatches : std::vector<Item>()) << row.name;
  }
}

TEST(ArchiveList, EmptyPatternListIsALogicError) {
  TempFolder folder;
  const std::string path = folder.Path("a.zip");
  WriteArchive(path, Format::Zip, Filter::None, kExeFixture);
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
  ASSERT_NE(archive, nullptr);
  // A default request has no patterns. The archive itself opened, so the exception comes from the
  // listing call.
  EXPECT_THROW(archive->ListItemsByWildcard(ArchiveListRequest{}), std::logic_error);
}

TEST(ArchiveList, ListsRepeatedlyFromOneOpen) {
  TempFolder folder;
  const std::string path = folder.Path("a.tar.bz2");
  WriteArchive(path, Format::Tar, Filter::Bzip2, kExeFixture);
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
  ASSERT_NE(archive, nullptr);
  // The same request is used twice on one object. A compressed tar is read from front to back, so
  // the second call gives the same items just when it starts over from the beginning.
  ArchiveListRequest request{{u"*.exe"}, true, 0};
  EXPECT_EQ(Items(archive->ListItemsByWildcard(request)), kExeMatches);
  EXPECT_EQ(Items(archive->ListItemsByWildcard(request)), kExeMatches);
}

struct SingleStreamCase {
  const char* name;
  std::string fileName;
  // Writes a file at a_path that decodes to a_data, in whatever wrapping the row is about.
  std::function<void(const std::string& a_path, const std::string& a_data)> write;
  // What the listing must call the one item, whether it comes from the file name or from a stored
  // name.
  std::string expectedName;
};

// The raw format writes the data alone, so the entry name "data" does not reach the file and
// cannot turn up in a listing.
void WriteRaw(Filter a_filter, const std::string& a_path, const std::string& a_data) {
  WriteArchive(a_path, Format::Raw, a_filter, {{"data", a_data, EntryType::File, ""}});
}

// A gzip member with an extra field (FEXTRA) of these bytes before the
// rest of its header.
std::string WithExtraField(std::string a_member, const std::string& a_extra) {
  // Byte 3 of a gzip member holds the flags. Setting 0x04 leaves the file name bit as it was.
  a_member[3] = static_cast<char>(a_member[3] | 0x04);
  // The length is two bytes, lowest first: 40 gives 28 00 and 5000 gives 88 13.
  const std::string length = {static_cast<char>(a_extra.size() & 0xFF), static_cast<char>(a_extra.size() >> 8)};
  // The fixed header is 10 bytes long, and the extra field has to stand between it and the file
  // name.
  a_member.insert(10, length + a_extra);
  return a_member;
}

// A compressed stream with no archive inside is one item, named after the
// file without its compression extension, or (gzip) after its stored name.
TEST(ArchiveList, SingleStreamFilesAreOneNamedItem) {
  using namespace std::placeholders;
  // std::bind fixes the filter and leaves path and data open, so these rows and the lambdas have
  // the same signature. Known compression extensions are removed without regard to case, a name
  // without one stays as it is, and .tgz turns into .tar even though no tar is inside.
  const SingleStreamCase cases[] = {
      {"bzip2 download", "0f8fad5b-d9cb-469f-a165-70867728950e.exe.bz2", std::bind(WriteRaw, Filter::Bzip2, _1, _2),
       "0f8fad5b-d9cb-469f-a165-70867728950e.exe"},
      {"bzip2 upper case", "TOOL.EXE.BZ2", std::bind(WriteRaw, Filter::Bzip2, _1, _2), "TOOL.EXE"},
      {"bzip2 without extension", "download", std::bind(WriteRaw, Filter::Bzip2, _1, _2), "download"},
      {"xz", "tool.exe.xz", std::bind(WriteRaw, Filter::Xz, _1, _2), "tool.exe"},
      {"lzma", "tool.exe.lzma", std::bind(WriteRaw, Filter::Lzma, _1, _2), "tool.exe"},
      {"compress", "tool.exe.Z", std::bind(WriteRaw, Filter::Compress, _1, _2), "tool.exe"},
      {"gzip without name", "tool.exe.gz", std::bind(WriteRaw, Filter::Gzip, _1, _2), "tool.exe"},
      {"tgz of no tar", "bundle.tgz", std::bind(WriteRaw, Filter::Gzip, _1, _2), "bundle.tar"},
      {"gzip with stored name", "0f8fad5b",
       [](const std::string& a_path, const std::string& a_data) { WriteFile(a_path, CraftGzip(a_data, "setup.exe")); },
       "setup.exe"},
      {"gzip stored name with folders", "x.gz",
       [](const std::string& a_path, const std::string& a_data) {
         // Just the last part of a stored path is kept, so the name cannot lead out of a target
         // folder.
         WriteFile(a_path, CraftGzip(a_data, "../../etc/evil.exe"));
       },
       "evil.exe"},
      {"gzip stored name in Latin-1", "x.gz",
       [](const std::string& a_path, const std::string& a_data) {
         // The byte E9 is an e with an acute accent in Latin-1, the character set of gzip names,
         // and becomes C3 A9 in UTF-8.
         WriteFile(a_path, CraftGzip(a_data, "caf\xe9.exe"));
       },
       "caf\xc3\xa9.exe"},
      {"gzip stored name after an extra field", "x.gz",
       [](const std::string& a_path, const std::string& a_data) {
         // Here the name starts at offset 10 + 2 + 40 = 52, so the reader has to step over the
         // extra field to find it.
         WriteFile(a_path, WithExtraField(CraftGzip(a_data, "setup.exe"), std::string(40, 'e')));
       },
       "setup.exe"},
      {"gzip stored name past the bytes the name is looked for in", "tool.exe.gz",
       [](const std::string& a_path, const std::string& a_data) {
         // The name now starts at offset 5012, beyond what is searched. The item falls back to the
         // file name instead of failing.
         WriteFile(a_path, WithExtraField(CraftGzip(a_data, "setup.exe"), std::string(5000, 'e')));
       },
       "tool.exe"},
      {"gzip crafted without name", "y.exe.gz",
       [](const std::string& a_path, const std::string& a_data) { WriteFile(a_path, CraftGzip(a_data, std::nullopt)); },
       "y.exe"},
      {"gzip inside bzip2", "x.gz.bz2",
       [](const std::string& a_path, const std::string& a_data) {
         // The stored name is in the inner layer, and it wins over the name of the outer file.
         WriteRaw(Filter::Bzip2, a_path, CraftGzip(a_data, "inner.exe"));
       },
       "inner.exe"},
      {"unnamed gzip inside bzip2", "tool.exe.gz.bz2",
       [](const std::string& a_path, const std::string& a_data) {
         // With no stored name, one extension is taken off per layer: .bz2 first, then .gz.
         WriteRaw(Filter::Bzip2, a_path, CraftGzip(a_data, std::nullopt));
       },
       "tool.exe"},
      {"lzma86", "tool.exe.lzma86",
       [](const std::string& a_path, const std::string& a_data) { WriteFile(a_path, CraftLzma86(a_data, false)); },
       "tool.exe"},
      {"lzma86 with x86 filter", "tool.exe.lzma",
       [](const std::string& a_path, const std::string& a_data) { WriteFile(a_path, CraftLzma86(a_data, true)); },
       "tool.exe"},
  };
  // The data comes to 20002 bytes. It starts with "MZ" but is no archive of any kind, so the
  // listing has to stop at a single item.
  std::string data = "MZ";
  for (int i = 0; i < 20000; ++i) data += static_cast<char>("\xe8\x01\x02\x03xyz"[i % 7]);
  for (const SingleStreamCase& row : cases) {
    TempFolder folder;
    const std::string path = folder.Path(row.fileName);
    row.write(path, data);
    // The size must be that of the decoded data, whatever the wrapper says or leaves out about it.
    EXPECT_EQ(List(path, {"*"}), std::vector<Item>({{row.expectedName, data.size(), false}})) << row.name;
  }
}

// xz is decoded by the layer itself, so where it sits inside other
// compression (or inside xz again) the steps alternate; what is inside is
// seen all the same.
TEST(ArchiveList, CompressionAroundXzIsSeenThrough) {
  TempFolder folder;
  const std::string data = "MZ" + std::string(50000, 'q');
  // Makes a file and returns its bytes. The path is used again on each call, which works because
  // the content is read back before the next call replaces it.
  const auto fileOf = [&](Format a_format, Filter a_filter, const std::vector<Entry>& a_entries) {
    const std::string path = folder.Path("made");
    WriteArchive(path, a_format, a_filter, a_entries);
    return ReadFile(path);
  };
  const std::string rawXz = fileOf(Format::Raw, Filter::Xz, {{"data", data, EntryType::File, ""}});
  const std::string tarXz = fileOf(Format::Tar, Filter::Xz, kExeFixture);
  // Wraps the finished xz file as plain data, which gives two layers of compression without a tar.
  const std::string bzippedXz = fileOf(Format::Raw, Filter::Bzip2, {{"data", rawXz, EntryType::File, ""}});
  const struct {
    const char* name;
    const char* fileName;
    std::string bytes;
    std::vector<Item> expected;
  } cases[] = {
      {"xz", "tool.exe.xz", rawXz, {{"tool.exe", data.size(), false}}},
      {"xz inside gzip", "tool.exe.xz.gz", CraftGzip(rawXz, std::nullopt), {{"tool.exe", data.size(), false}}},
      {"xz inside bzip2", "tool.exe.xz.bz2", bzippedXz, {{"tool.exe", data.size(), false}}},
      {"xz inside xz", "tool.exe.xz.xz", fileOf(Format::Raw, Filter::Xz, {{"data", rawXz, EntryType::File, ""}}),
       {{"tool.exe", data.size(), false}}},
      {"tar.xz inside gzip", "a.txz.gz", CraftGzip(tarXz, std::nullopt), kExeMatches},
  };
  for (const auto& row : cases) {
    // All rows share one folder, so the file names in the table have to differ.
    const std::string path = folder.Path(row.fileName);
    WriteFile(path, row.bytes);
    EXPECT_EQ(List(path, {"*.exe"}), row.expected) << row.name;
    std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
    ASSERT_NE(archive, nullptr) << row.name;
    // An output folder per row, so that tool.exe from an earlier row cannot pass for this one's
    // result.
    const std::string out = folder.Path(std::string("out-") + row.fileName);
    EXPECT_EQ(archive->ExtractItems({U16(out), {u"*.exe"}, true}).size(), row.expected.size()) << row.name;
    // Looks at the size of the first item alone, which means a row needs at least one expected
    // item.
    EXPECT_EQ(ReadFile(out + "/" + row.expected.front().path).size(), row.expected.front().size) << row.name;
  }
}

// Zero blocks make an empty tar only when they are the file itself: behind
// compression, a stream that starts with them (a ZIP behind a zero block, a
// disk image) is one item whose content is seen.
// A stream that declares no size is decoded for its size only as far as the
// caller's limit: a small download claiming nothing is not unpacked to its
// end on the thread that lists it.
TEST(ArchiveList, UndeclaredSizesAreCountedOnlyToTheCallersLimit) {
  TempFolder folder;
  const std::string path = folder.Path("setup.exe.gz");
  // 3 MiB of one byte compresses to very little, like the small download this is about.
  const std::string content(3 << 20, 'M');
  WriteRaw(Filter::Gzip, path, content);
  // With a limit of 1 MiB the size is given as 1048577, one byte over, which tells the caller that
  // the content goes past the limit. A limit equal to the content gives the exact size, and so
  // does the default limit.
  const struct {
    uint64_t limit;
    uint64_t size;
  } rows[] = {{1 << 20, (1 << 20) + 1}, {content.size(), content.size()}, {kUndeclaredSizeLimit, content.size()}};
  for (const auto& row : rows) {
    const std::vector<ArchiveItemInfo> items = GetArchiveContainsFileListByWildcard(path, "*.exe", 50, row.limit);
    // Stops the test when the count is wrong, because the next line reads the first item.
    ASSERT_EQ(items.size(), 1u) << row.limit;
    EXPECT_EQ(items[0].size, row.size) << row.limit;
  }
}

TEST(ArchiveList, CompressedStreamStartingWithZerosIsOneItem) {
  // A valid ZIP by itself; what keeps it from being listed as one is the zero block put in front
  // of it.
  const std::string zip = CraftZip({{"payload.exe", "MZ-payload"}});
  // 512 bytes are exactly one tar block, the smallest start that could pass for the end of an
  // empty tar.
  const std::string zeroBlockThenZip = std::string(512, '\0') + zip;
  const std::string image = std::string(32768, '\0') + "MZ-boot";
  // In each row the item is the file name without its compression extension, and its size is that
  // of the whole content, zeros included. The last row is the counterpart of the uncompressed
  // zeros file in UnknownFilesDoNotOpen, which lists nothing.
  const struct {
    const char* name;
    const char* fileName;
    Filter filter;
    std::string content;
    const char* item;
  } cases[] = {
      {"zip behind a zero block, gzip", "bundle.gz", Filter::Gzip, zeroBlockThenZip, "bundle"},
      {"zip behind a zero block, xz", "bundle.xz", Filter::Xz, zeroBlockThenZip, "bundle"},
      {"image with 32 KiB of zeros, bzip2", "disk.img.bz2", Filter::Bzip2, image, "disk.img"},
      {"only zeros, gzip", "empty.tar.gz", Filter::Gzip, std::string(10240, '\0'), "empty.tar"},
  };
  for (const auto& row : cases) {
    TempFolder folder;
    const std::string path = folder.Path(row.fileName);
    WriteRaw(row.filter, path, row.content);
    EXPECT_EQ(List(path, {"*"}), std::vector<Item>({{row.item, row.content.size(), false}})) << row.name;
    std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
    ASSERT_NE(archive, nullptr) << row.name;
    // Asserted rather than expected, since the file read next exists only when the extraction
    // wrote it under this name.
    ASSERT_EQ(archive->ExtractItems({U16(folder.Path("out")), {u"*"}, true}),
              std::vector<std::u16string>({U16(row.item)}))
        << row.name;
    // Compares the whole content, so zeros lost at the front would show.
    EXPECT_EQ(ReadFile(folder.Path("out/") + row.item), row.content) << row.name;
  }
}

TEST(ArchiveList, Lzma86HeaderChecks) {
  using Vantle::Archive::Lzma86Header;
  const std::string good = CraftLzma86("hello hello hello", true);
  // The untouched header has to parse first; otherwise the rejections below would say nothing
  // about the changed byte.
  ASSERT_TRUE(Lzma86Header::Parse(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
  struct Case {
    const char* name;
    // Offset 0 is the filter byte, 1 the packed lc, lp and pb values, and 2 to 5 the dictionary
    // size, lowest byte first.
    size_t offset;
    char value;
  };
  // Each row changes a single byte of a good header. The filter byte may be 0 or 1, so 2 is the
  // first bad value. The largest properties byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first
  // one out of range.
  const Case cases[] = {
      {"filter byte 2", 0, 2},
      {"properties byte 225", 1, static_cast<char>(225)},
      {"dictionary 5 KiB", 3, 0x14},
  };
  for (const Case& row : cases) {
    std::string bad = good;
    bad[row.offset] = row.value;
    EXPECT_FALSE(Lzma86Header::Parse(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())) << row.name;
  }
  // The header takes 1 + 5 + 8 = 14 bytes, so 13 is one too few, although the bytes themselves are
  // good.
  EXPECT_FALSE(Lzma86Header::Parse(reinterpret_cast<const uint8_t*>(good.data()), 13)) << "short header";
}

TEST(ArchiveList, WrittenTarStartsWithTarHeader) {
  TempFolder folder;
  const std::string path = folder.Path("a.tar");
  WriteArchive(path, Format::Tar, Filter::None, kExeFixture);
  const std::string bytes = ReadFile(path);
  // Runs the check on libarchive's output, so it is held against a header made by another program.
  EXPECT_TRUE(Vantle::Archive::IsTarHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // The same for CraftTar, whose fields and checksum are made by hand. If this fails, the tests
  // built on crafted tars cannot be relied on either.
  const std::string crafted = CraftTar({{"a.exe", "MZ"}});
  EXPECT_TRUE(Vantle::Archive::IsTarHeader(reinterpret_cast<const uint8_t*>(crafted.data()), crafted.size()));
}

}  // namespace
