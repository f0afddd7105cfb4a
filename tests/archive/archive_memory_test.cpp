// Decoders whose memory an archive's headers choose stay within the layer's
// bound: archives and items asking for more are refused before anything is
// decoded, and the process's peak resident memory shows it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "archive/archive_file.h"
#include "archive/archive_limits.h"
#include "archive/archive_source.h"
#include "archive/sevenzip_check.h"
#include "archive_fixtures.h"

namespace {

using namespace ArchiveTest;
using Vantle::Archive::ArchiveFile;

using Names = std::vector<std::string>;

constexpr uint64_t kThreeGiB = 3ull << 30;
constexpr uint64_t kSixtyFourMiB = 64ull << 20;

std::string Le32Bytes(uint32_t a_value) {
  std::string out;
  for (int index = 0; index < 4; ++index) out.push_back(static_cast<char>((a_value >> (8 * index)) & 0xFF));
  return out;
}

// LZMA properties: the lc/lp/pb byte of the usual 3/0/2, then the
// dictionary size.
std::string LzmaProperties(uint32_t a_dictionary) { return std::string(1, '\x5D') + Le32Bytes(a_dictionary); }
// PPMd properties: the model order, then the model size.
std::string PpmdProperties(uint32_t a_model) { return std::string(1, '\x06') + Le32Bytes(a_model); }
std::string Lzma2Properties(uint64_t a_dictionary) { return std::string(1, Lzma2DictionaryByte(a_dictionary)); }

std::string Gzipped(const std::string& a_bytes) { return CraftGzip(a_bytes, std::nullopt); }

// The pieces of a 7z header, written as they stand in the file.
std::string Raw(std::initializer_list<int> a_bytes) {
  std::string out;
  for (const int byte : a_bytes) out.push_back(static_cast<char>(byte));
  return out;
}

std::string N(uint64_t a_value) { return SevenZipNumber(a_value); }

constexpr uint64_t kSevenZipBcj2 = 0x0303011B;
constexpr uint64_t kSevenZipBzip2 = 0x040202;
constexpr uint64_t kMiB = 1ull << 20;

// One coder record; the stream counts are written only when they are not
// one in and one out.
std::string CoderRecord(uint64_t a_id, const std::string& a_properties, uint64_t a_in = 1, uint64_t a_out = 1) {
  int idSize = 0;
  for (uint64_t id = a_id; id != 0; id >>= 8) ++idSize;
  if (idSize == 0) idSize = 1;
  const bool complex = a_in != 1 || a_out != 1;
  std::string out(1, static_cast<char>(idSize | (complex ? 0x10 : 0) | (a_properties.empty() ? 0 : 0x20)));
  for (int index = idSize - 1; index >= 0; --index) out += static_cast<char>((a_id >> (8 * index)) & 0xFF);
  if (complex) out += N(a_in) + N(a_out);
  if (!a_properties.empty()) out += N(a_properties.size()) + a_properties;
  return out;
}

// A folder record: its coders, then its bonds and packed stream indices as
// given.
std::string FolderRecord(const std::vector<std::string>& a_coders, const std::string& a_bondsAndPacked = "") {
  std::string out = N(a_coders.size());
  for (const std::string& coder : a_coders) out += coder;
  return out + a_bondsAndPacked;
}

// Pack info at position 0: the sizes, then a digest list as given (from its
// CRC property on) when there is one.
std::string PackInfo(const std::vector<uint64_t>& a_sizes, const std::string& a_digests = "") {
  std::string out = Raw({0x06}) + N(0) + N(a_sizes.size()) + Raw({0x09});
  for (const uint64_t size : a_sizes) out += N(size);
  return out + a_digests + Raw({0x00});
}

// Unpack info: the folders, then the size of every out stream of each.
std::string UnpackInfo(const std::vector<std::string>& a_folders, const std::vector<uint64_t>& a_unpackSizes) {
  std::string out = Raw({0x07, 0x0B}) + N(a_folders.size()) + Raw({0x00});
  for (const std::string& folder : a_folders) out += folder;
  out += Raw({0x0C});
  for (const uint64_t size : a_unpackSizes) out += N(size);
  return out + Raw({0x00});
}

// A plain header of one streams record and no files.
std::string MainHeader(const std::string& a_streams) { return Raw({0x01, 0x04}) + a_streams + Raw({0x00, 0x00}); }

// An encoded header whose one folder of one coder unpacks a_unpacked bytes
// from the packed stream at the start of the file.
std::string EncodedHeader(uint64_t a_packed, const std::string& a_coder, uint64_t a_unpacked) {
  return Raw({0x17}) + PackInfo({a_packed}) + UnpackInfo({FolderRecord({a_coder})}, {a_unpacked}) + Raw({0x00});
}

// A BCJ2 folder as it is usually laid out: the BCJ2 coder's four in streams
// fed by three LZMA coders of a_dictionary each (main, call and jump
// streams) and by the fourth packed stream.
std::string Bcj2Folder(uint32_t a_dictionary, const std::string& a_packedIndices = "") {
  const std::string lzma = CoderRecord(kSevenZipLzma, LzmaProperties(a_dictionary));
  return FolderRecord({CoderRecord(kSevenZipBcj2, "", 4, 1), lzma, lzma, lzma},
                      N(0) + N(1) + N(1) + N(2) + N(2) + N(3) +
                          (a_packedIndices.empty() ? N(3) + N(4) + N(5) + N(6) : a_packedIndices));
}
// The streams record of one BCJ2 folder; a_sizes are its out streams'
// sizes, the final one first.
std::string Bcj2Streams(uint32_t a_dictionary, const std::vector<uint64_t>& a_sizes, const std::string& a_digests = "") {
  return PackInfo({100, 10, 10, 10}, a_digests) + UnpackInfo({Bcj2Folder(a_dictionary)}, a_sizes);
}

std::string Lzma2Streams(uint64_t a_dictionary) {
  return PackInfo({100}) + UnpackInfo({FolderRecord({CoderRecord(kSevenZipLzma2, Lzma2Properties(a_dictionary))})},
                                      {4 * kMiB});
}

struct Listed {
  bool opened = false;
  Names items;
};

Listed ListAll(const std::string& a_path) {
  Listed listed;
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(a_path));
  if (!archive) return listed;
  listed.opened = true;
  for (const auto& item : archive->ListItemsByWildcard({{u"*"}, true, 0})) {
    listed.items.push_back(U8(item.path) + ":" + std::to_string(item.size));
  }
  return listed;
}

struct ChildRun {
  bool answer = false;      // what a_work answered
  uint64_t peakGrowth = 0;  // bytes
};

// Runs a_work in a child process of its own and answers what it answered
// and by how much the child's peak resident memory rose above what it held
// when it started, so that what the tests before it used does not count.
ChildRun RunInChild(const std::function<bool()>& a_work) {
  int pipe[2];
  if (::pipe(pipe) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      long total = 0;
      if (std::fscanf(statm, "%ld %ld", &total, &resident) != 2) resident = 0;
      std::fclose(statm);
    }
    const uint64_t start = static_cast<uint64_t>(resident) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    ChildRun run;
    run.answer = a_work();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const uint64_t peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    run.peakGrowth = peak > start ? peak - start : 0;
    const ssize_t written = ::write(pipe[1], &run, sizeof(run));
    ::_exit(written == static_cast<ssize_t>(sizeof(run)) ? 0 : 1);
  }
  ::close(pipe[1]);
  ChildRun run;
  const ssize_t got = ::read(pipe[0], &run, sizeof(run));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof(run)) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the child did not report");
  }
  return run;
}

// A stream of a few hundred KiB whose header asks for a 3 GiB dictionary,
// and which decodes to 3 GiB of zeros: a decoder that took what it asks
// for would fill all of it. It is refused, and listing it leaves the peak
// resident memory where it was.
TEST(ArchiveMemory, ListingAThreeGiBDictionaryStreamKeepsMemoryFlat) {
  TempFolder folder;
  const std::string path = folder.Path("zeros.bin.xz");
  WriteFile(path, CraftXzZeros(kThreeGiB, kThreeGiB));
  ASSERT_LT(ReadFile(path).size(), 1u << 20);
  const ChildRun run = RunInChild([&] { return ListAll(path).opened; });
  EXPECT_FALSE(run.answer) << "opened";
  EXPECT_LT(run.peakGrowth, 64ull << 20) << "peak resident memory rose by " << (run.peakGrowth >> 20) << " MiB";
}

// The same streams within the bound decode; beyond it, they are refused
// wherever they sit: alone, behind other compression, as a 7z coder or the
// coder of a 7z's own header, as an lzma86 stream.
TEST(ArchiveMemory, ArchivesAskingForMoreDecoderMemoryDoNotOpen) {
  constexpr uint64_t kZeros = 4ull << 20;
  const std::string zerosLzma2 = CraftLzma2Zeros(kZeros);
  const std::string lzma86 = CraftLzma86("MZ" + std::string(20000, 'x'), false);
  std::string lzma86Huge = lzma86;
  lzma86Huge.replace(2, 4, Le32Bytes(3u << 29));  // 1.5 GiB
  const struct {
    const char* name;
    const char* fileName;
    std::string bytes;
    bool opens;
    Names items;
  } cases[] = {
      {"xz, 64 MiB dictionary", "zeros.xz", CraftXzZeros(kSixtyFourMiB, kZeros), true, {"zeros:4194304"}},
      {"xz, 3 GiB dictionary", "zeros.xz", CraftXzZeros(kThreeGiB, kZeros), false, {}},
      {"xz inside gzip, 64 MiB dictionary", "zeros.xz.gz", Gzipped(CraftXzZeros(kSixtyFourMiB, kZeros)), true,
       {"zeros:4194304"}},
      {"xz inside gzip, 3 GiB dictionary", "zeros.xz.gz", Gzipped(CraftXzZeros(kThreeGiB, kZeros)), false, {}},
      {"7z LZMA2, 64 MiB dictionary", "a.7z",
       CraftSevenZip({kSevenZipLzma2, Lzma2Properties(kSixtyFourMiB)}, zerosLzma2, kZeros, "zeros.exe"), true,
       {"zeros.exe:4194304"}},
      {"7z LZMA2, 3 GiB dictionary", "a.7z",
       CraftSevenZip({kSevenZipLzma2, Lzma2Properties(kThreeGiB)}, zerosLzma2, kZeros, "zeros.exe"), false, {}},
      {"7z LZMA, 3 GiB dictionary", "a.7z",
       CraftSevenZip({kSevenZipLzma, LzmaProperties(3u << 30)}, zerosLzma2, kZeros, "zeros.exe"), false, {}},
      {"7z PPMd, 3 GiB model", "a.7z",
       CraftSevenZip({kSevenZipPpmd, PpmdProperties(3u << 30)}, zerosLzma2, kZeros, "zeros.exe"), false, {}},
      {"7z, compressed header, 64 MiB dictionary", "a.7z",
       CraftSevenZip({kSevenZipLzma2, Lzma2Properties(kSixtyFourMiB)}, zerosLzma2, kZeros, "zeros.exe",
                     SevenZipCoder{kSevenZipLzma2, Lzma2Properties(1 << 16)}),
       true, {"zeros.exe:4194304"}},
      {"7z, compressed header naming a 3 GiB dictionary", "a.7z",
       CraftSevenZip({kSevenZipLzma2, Lzma2Properties(kThreeGiB)}, zerosLzma2, kZeros, "zeros.exe",
                     SevenZipCoder{kSevenZipLzma2, Lzma2Properties(1 << 16)}),
       false, {}},
      {"7z, header stored as it is", "a.7z",
       CraftSevenZip({kSevenZipLzma2, Lzma2Properties(kSixtyFourMiB)}, zerosLzma2, kZeros, "zeros.exe",
                     SevenZipCoder{kSevenZipCopy, ""}),
       true, {"zeros.exe:4194304"}},
      {"7z, stored header naming a 3 GiB dictionary", "a.7z",
       CraftSevenZip({kSevenZipLzma2, Lzma2Properties(kThreeGiB)}, zerosLzma2, kZeros, "zeros.exe",
                     SevenZipCoder{kSevenZipCopy, ""}),
       false, {}},
      {"7z, header compressed with a 3 GiB dictionary", "a.7z",
       CraftSevenZip({kSevenZipCopy, ""}, "MZ", 2, "tiny.exe",
                     SevenZipCoder{kSevenZipLzma2, Lzma2Properties(kThreeGiB)}),
       false, {}},
      {"lzma86, 1.5 GiB dictionary", "tool.exe.lzma86", lzma86Huge, false, {}},
  };
  for (const auto& row : cases) {
    TempFolder folder;
    const std::string path = folder.Path(row.fileName);
    WriteFile(path, row.bytes);
    const Listed listed = ListAll(path);
    EXPECT_EQ(listed.opened, row.opens) << row.name;
    EXPECT_EQ(listed.items, row.items) << row.name;
    if (!row.opens) continue;
    std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
    ASSERT_NE(archive, nullptr) << row.name;
    const std::vector<std::u16string> extracted = archive->ExtractItems({U16(folder.Path("out")), {u"*"}, true});
    ASSERT_EQ(extracted.size(), 1u) << row.name;
    EXPECT_EQ(ReadFile(folder.Path("out/") + U8(extracted.front())), std::string(kZeros, '\0')) << row.name;
  }
}

// A ZIP's LZMA entry names its dictionary in its data: one beyond the bound
// is listed and never decoded, and the entries beside it extract. Where the
// entry cannot be checked in the file (the ZIP lies behind compression), and
// for xz entries, whose blocks cannot be checked, the entry is refused too.
TEST(ArchiveMemory, ZipEntriesAskingForMoreDecoderMemoryAreNotExtracted) {
  const std::string plain = "MZ" + std::string(30000, 'p');
  const auto lzmaEntry = [&](const std::string& a_name, std::optional<uint32_t> a_dictionary) {
    CraftedEntry entry{a_name, CraftZipLzmaData(plain, a_dictionary)};
    entry.zipMethod = 14;
    entry.zipPlain = plain;
    return entry;
  };
  CraftedEntry xzEntry{"xz.exe", CraftXzZeros(1 << 16, 2u << 20)};
  xzEntry.zipMethod = 95;
  xzEntry.zipPlain = std::string(2u << 20, '\0');
  const CraftedEntry stored{"stored.exe", "MZ-stored"};
  const std::string withinBound = CraftZip({lzmaEntry("lzma.exe", std::nullopt), stored});
  const struct {
    const char* name;
    std::string bytes;
    Names extracted;
  } cases[] = {
      {"LZMA entry, its own dictionary", withinBound, {"lzma.exe", "stored.exe"}},
      {"LZMA entry, 3 GiB dictionary", CraftZip({lzmaEntry("lzma.exe", 3u << 30), stored}), {"stored.exe"}},
      {"LZMA entry behind gzip", Gzipped(withinBound), {"stored.exe"}},
      {"xz entry", CraftZip({xzEntry, stored}), {"stored.exe"}},
  };
  for (const auto& row : cases) {
    TempFolder folder;
    const std::string path = folder.Path("a.zip");
    WriteFile(path, row.bytes);
    std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(U16(path));
    ASSERT_NE(archive, nullptr) << row.name;
    EXPECT_EQ(archive->ListItemsByWildcard({{u"*"}, true, 0}).size(), 2u) << row.name;
    Names extracted;
    for (const std::u16string& name : archive->ExtractItems({U16(folder.Path("out")), {u"*"}, true})) {
      extracted.push_back(U8(name));
    }
    EXPECT_EQ(extracted, row.extracted) << row.name;
    EXPECT_EQ(ListTree(folder.Path("out")), row.extracted) << row.name;
    if (extracted.size() == 2) {
      EXPECT_EQ(ReadFile(folder.Path("out/lzma.exe")), plain) << row.name;
    }
  }
}

enum class Verdict { Accepted, TooMuchMemory, Malformed };

const char* VerdictName(Verdict a_verdict) {
  switch (a_verdict) {
    case Verdict::Accepted: return "accepted";
    case Verdict::TooMuchMemory: return "refused for memory";
    case Verdict::Malformed: return "refused as malformed";
  }
  return "?";
}

// What the check answers for a 7z file: accepted within the bound, refused
// within it but accepted without one (memory alone), or refused either way.
Verdict CheckSevenZip(const std::string& a_path) {
  std::unique_ptr<Vantle::Archive::ArchiveSource> source = Vantle::Archive::ArchiveSource::Open(a_path);
  if (!source) throw std::runtime_error("cannot open " + a_path);
  if (Vantle::Archive::SevenZipDecodersWithin(*source, Vantle::Archive::kMaxDecoderMemory)) return Verdict::Accepted;
  return Vantle::Archive::SevenZipDecodersWithin(*source, std::numeric_limits<uint64_t>::max())
             ? Verdict::TooMuchMemory
             : Verdict::Malformed;
}

// The headers of a 7z are read before anything of it is decoded: the
// memory of every coder of a folder adds up, a BCJ2 folder's side streams
// count as held whole while its final stream does not, digest lists and
// folders of several packed streams are read through, and a header that is
// cut short or does not hold together is refused.
TEST(ArchiveMemory, SevenZipHeadersAreCheckedBeforeDecoding) {
  const std::string lzma2Small = CoderRecord(kSevenZipLzma2, Lzma2Properties(1 << 16));
  const std::string within = MainHeader(Lzma2Streams(kSixtyFourMiB));
  const std::string withinFile = CraftSevenZipFile("", within);
  const std::string bcj2Beyond = MainHeader(Bcj2Streams(1 * kMiB, {300 * kMiB, 100 * kMiB, 100 * kMiB, 100 * kMiB}));
  std::string badStartCrc = withinFile;
  badStartCrc[8] ^= 0x01;
  std::string notSevenZip = withinFile;
  notSevenZip[0] = '8';
  const std::string zerosLzma2 = CraftLzma2Zeros(1 * kMiB);
  const struct {
    const char* name;
    std::string file;
    Verdict verdict;
  } cases[] = {
      {"no header at all", CraftSevenZipFile("", ""), Verdict::Accepted},
      {"files only, no streams", CraftSevenZipFile("", Raw({0x01, 0x05, 0x00})), Verdict::Accepted},
      {"one LZMA2 coder, 64 MiB", withinFile, Verdict::Accepted},
      {"one LZMA2 coder, 4 GiB", CraftSevenZipFile("", MainHeader(PackInfo({100}) +
                                                                  UnpackInfo({FolderRecord({CoderRecord(
                                                                                 kSevenZipLzma2, Raw({40}))})},
                                                                             {kMiB}))),
       Verdict::TooMuchMemory},
      {"LZMA2 then LZMA, 192 MiB each",
       CraftSevenZipFile("", MainHeader(PackInfo({100}) +
                                        UnpackInfo({FolderRecord({CoderRecord(kSevenZipLzma2, Lzma2Properties(192 * kMiB)),
                                                                  CoderRecord(kSevenZipLzma, LzmaProperties(192 * kMiB))},
                                                                 N(0) + N(1))},
                                                   {kMiB, kMiB}))),
       Verdict::TooMuchMemory},
      {"archive properties passed over",
       CraftSevenZipFile("", Raw({0x01, 0x02, 0x19}) + N(3) + "abc" + Raw({0x00}) + within.substr(1)),
       Verdict::Accepted},
      {"archive property longer than the header",
       CraftSevenZipFile("", Raw({0x01, 0x02, 0x19}) + N(200) + "abc"), Verdict::Malformed},
      {"BCJ2, side streams and dictionaries within",
       CraftSevenZipFile("", MainHeader(Bcj2Streams(64 * kMiB, {12 * kMiB, 10 * kMiB, kMiB, kMiB}))),
       Verdict::Accepted},
      {"BCJ2, final stream of 10 GiB, side streams small",
       CraftSevenZipFile("", MainHeader(Bcj2Streams(kMiB, {10ull << 30, kMiB, kMiB, kMiB}))), Verdict::Accepted},
      {"BCJ2, side streams of 100 MiB each", CraftSevenZipFile("", bcj2Beyond), Verdict::TooMuchMemory},
      {"BCJ2, dictionaries of 96 MiB each",
       CraftSevenZipFile("", MainHeader(Bcj2Streams(96 * kMiB, {3 * kMiB, kMiB, kMiB, kMiB}))),
       Verdict::TooMuchMemory},
      {"BCJ2, side stream of 4 TiB",
       CraftSevenZipFile("", MainHeader(Bcj2Streams(kMiB, {kMiB, 4ull << 40, kMiB, kMiB}))), Verdict::TooMuchMemory},
      {"BCJ2, packed stream list cut short",
       CraftSevenZipFile("", Raw({0x01, 0x04}) + PackInfo({100, 10, 10, 10}) + Raw({0x07, 0x0B}) + N(1) +
                                 Raw({0x00}) + Bcj2Folder(kMiB, N(3) + N(4))),
       Verdict::Malformed},
      {"pack digests, all defined",
       CraftSevenZipFile("", MainHeader(Bcj2Streams(kMiB, {4 * kMiB, kMiB, kMiB, kMiB},
                                                    Raw({0x0A, 0x01}) + std::string(16, 'c')))),
       Verdict::Accepted},
      {"pack digests, two of four defined",
       CraftSevenZipFile("", MainHeader(Bcj2Streams(kMiB, {4 * kMiB, kMiB, kMiB, kMiB},
                                                    Raw({0x0A, 0x00, 0xA0}) + std::string(8, 'c')))),
       Verdict::Accepted},
      {"pack digests, two of four defined, side streams beyond",
       CraftSevenZipFile("", MainHeader(Bcj2Streams(kMiB, {300 * kMiB, 100 * kMiB, 100 * kMiB, 100 * kMiB},
                                                    Raw({0x0A, 0x00, 0xA0}) + std::string(8, 'c')))),
       Verdict::TooMuchMemory},
      {"pack digests, defined bits naming more than follow",
       CraftSevenZipFile("", Raw({0x01, 0x04, 0x06}) + N(0) + N(2) + Raw({0x09}) + N(1) + N(1) +
                                 Raw({0x0A, 0x00, 0xC0}) + std::string(4, 'c')),
       Verdict::Malformed},
      {"pack digests, defined bits cut short",
       CraftSevenZipFile("", Raw({0x01, 0x04, 0x06}) + N(0) + N(9) + Raw({0x09}) + std::string(9, '\x01') +
                                 Raw({0x0A, 0x00, 0xFF})),
       Verdict::Malformed},
      {"pack digests, all-defined list cut short",
       CraftSevenZipFile("", Raw({0x01, 0x04, 0x06}) + N(0) + N(2) + Raw({0x09}) + N(1) + N(1) + Raw({0x0A, 0x01}) +
                                 std::string(4, 'c')),
       Verdict::Malformed},
      {"pack info without sizes", CraftSevenZipFile("", Raw({0x01, 0x04, 0x06, 0x00, 0x01, 0x0A, 0x01, 0, 0, 0, 0})),
       Verdict::Malformed},
      {"pack info of no streams", CraftSevenZipFile("", Raw({0x01, 0x04, 0x06, 0x00, 0x00, 0x09, 0x00})),
       Verdict::Malformed},
      {"pack position beyond 63 bits",
       CraftSevenZipFile("", Raw({0x01, 0x04, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})),
       Verdict::Malformed},
      {"five coders in a folder",
       CraftSevenZipFile("", MainHeader(PackInfo({100}) + UnpackInfo({FolderRecord({lzma2Small, lzma2Small, lzma2Small,
                                                                                   lzma2Small, lzma2Small},
                                                                                  N(0) + N(1) + N(1) + N(2) + N(2) +
                                                                                      N(3) + N(3) + N(4))},
                                                                     {kMiB, kMiB, kMiB, kMiB, kMiB}))),
       Verdict::Malformed},
      {"coder with alternative methods",
       CraftSevenZipFile("", MainHeader(PackInfo({100}) + UnpackInfo({Raw({0x81, 0x21})}, {kMiB}))),
       Verdict::Malformed},
      {"coder id of nine bytes",
       CraftSevenZipFile("", MainHeader(PackInfo({100}) + UnpackInfo({Raw({0x01, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
                                                                     {kMiB}))),
       Verdict::Malformed},
      {"coder of no out stream",
       CraftSevenZipFile("", MainHeader(PackInfo({100}) + UnpackInfo({FolderRecord({CoderRecord(kSevenZipCopy, "", 1, 0)})},
                                                                     {}))),
       Verdict::Malformed},
      {"more out streams than bonds can join",
       CraftSevenZipFile("", MainHeader(PackInfo({100}) + UnpackInfo({FolderRecord({CoderRecord(kSevenZipCopy, "", 1, 3)},
                                                                                  N(0) + N(1) + N(0) + N(2))},
                                                                     {kMiB, kMiB, kMiB}))),
       Verdict::Malformed},
      {"coder properties cut short",
       CraftSevenZipFile("", Raw({0x01, 0x04}) + PackInfo({100}) + Raw({0x07, 0x0B, 0x01, 0x00, 0x01, 0x23, 0x03, 0x01,
                                                                         0x01, 0x05, 0x5D})),
       Verdict::Malformed},
      {"folders kept elsewhere", CraftSevenZipFile("", Raw({0x01, 0x04}) + PackInfo({100}) +
                                                          Raw({0x07, 0x0B, 0x01, 0x01, 0x00})),
       Verdict::Malformed},
      {"more folders than the header holds",
       CraftSevenZipFile("", Raw({0x01, 0x04}) + PackInfo({100}) + Raw({0x07, 0x0B}) + N(1000) + Raw({0x00})),
       Verdict::Malformed},
      {"unpack sizes missing", CraftSevenZipFile("", Raw({0x01, 0x04}) + PackInfo({100}) + Raw({0x07, 0x0B, 0x01, 0x00}) +
                                                         FolderRecord({lzma2Small}) + Raw({0x00})),
       Verdict::Malformed},
      {"unpack sizes cut short",
       CraftSevenZipFile("", Raw({0x01, 0x04}) + PackInfo({100, 10, 10, 10}) + Raw({0x07, 0x0B, 0x01, 0x00}) +
                                 Bcj2Folder(kMiB) + Raw({0x0C}) + N(kMiB) + N(kMiB)),
       Verdict::Malformed},
      {"header neither plain nor encoded", CraftSevenZipFile("", Raw({0x02, 0x00})), Verdict::Malformed},
      {"file cut short within its header", withinFile.substr(0, withinFile.size() - 1), Verdict::Malformed},
      {"start header CRC wrong", badStartCrc, Verdict::Malformed},
      {"no 7z signature", notSevenZip, Verdict::Malformed},
      {"encoded header, stored, within",
       CraftSevenZipFile(within, EncodedHeader(within.size(), CoderRecord(kSevenZipCopy, ""), within.size())),
       Verdict::Accepted},
      {"encoded header, stored, naming BCJ2 side streams beyond",
       CraftSevenZipFile(bcj2Beyond, EncodedHeader(bcj2Beyond.size(), CoderRecord(kSevenZipCopy, ""), bcj2Beyond.size())),
       Verdict::TooMuchMemory},
      {"encoded header of no packed stream",
       CraftSevenZipFile(within, Raw({0x17}) + UnpackInfo({FolderRecord({CoderRecord(kSevenZipCopy, "")})},
                                                          {within.size()}) +
                                     Raw({0x00})),
       Verdict::Malformed},
      {"encoded header of two coders",
       CraftSevenZipFile(within, Raw({0x17}) + PackInfo({within.size()}) +
                                     UnpackInfo({FolderRecord({CoderRecord(kSevenZipCopy, ""), CoderRecord(kSevenZipCopy, "")},
                                                              N(0) + N(1))},
                                                {within.size(), within.size()}) +
                                     Raw({0x00})),
       Verdict::Malformed},
      {"encoded header packed beyond the file",
       CraftSevenZipFile(within, EncodedHeader(within.size() + 1000, CoderRecord(kSevenZipCopy, ""), within.size())),
       Verdict::Malformed},
      {"encoded header of 1 GiB",
       CraftSevenZipFile(within, EncodedHeader(within.size(), CoderRecord(kSevenZipCopy, ""), 1ull << 30)),
       Verdict::Malformed},
      {"encoded header, BZip2",
       CraftSevenZipFile(within, EncodedHeader(within.size(), CoderRecord(kSevenZipBzip2, ""), within.size())),
       Verdict::Malformed},
      {"encoded header, LZMA2 of no valid dictionary",
       CraftSevenZipFile(within, EncodedHeader(within.size(), CoderRecord(kSevenZipLzma2, Raw({41})), within.size())),
       Verdict::Malformed},
      {"encoded header, LZMA of three property bytes",
       CraftSevenZipFile(within, EncodedHeader(within.size(), CoderRecord(kSevenZipLzma, "\x5D\x00\x00"), within.size())),
       Verdict::Malformed},
      {"encoded header, LZMA2 data ending before its size",
       CraftSevenZipFile(zerosLzma2, EncodedHeader(zerosLzma2.size(), CoderRecord(kSevenZipLzma2, Lzma2Properties(8 * kMiB)),
                                                   2 * kMiB)),
       Verdict::Malformed},
      {"encoded header, LZMA2 decoding to no header",
       CraftSevenZipFile(zerosLzma2, EncodedHeader(zerosLzma2.size(), CoderRecord(kSevenZipLzma2, Lzma2Properties(8 * kMiB)),
                                                   kMiB)),
       Verdict::Malformed},
  };
  TempFolder folder;
  const std::string path = folder.Path("a.7z");
  for (const auto& row : cases) {
    WriteFile(path, row.file);
    const Verdict verdict = CheckSevenZip(path);
    EXPECT_EQ(verdict, row.verdict) << row.name << ": " << VerdictName(verdict);
  }
}

}  // namespace
