// Decoders whose memory an archive's headers choose stay within the layer's
// bound: archives and items asking for more are refused before anything is
// decoded, and the process's peak resident memory shows it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "archive/archive_file.h"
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

}  // namespace
