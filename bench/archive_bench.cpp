// Cost of the archive layer over libarchive itself, each operation side by
// side with a bare libarchive loop over the same file in the same run, and
// the ratio of their times. The layer adds detection, wildcard matching,
// path checks and its own careful file creation; the ratios show what that
// costs.
//
// Subjects (the benchmark argument):
//   0  a ZIP of one 64 MiB executable-like file
//   1  a ZIP of 1000 small files in 10 folders, in turn
//   2  a ZIP of real programs of this machine (/bin/ls and its neighbours,
//      read when the program starts)
//   3  a ZIP of 400 files alternating between two folders 1900 levels deep,
//      where a walk that starts from the top for every file costs the
//      depth per file
//   4  the same 400 files in two folders at the top, for the ratio of the
//      deep walk to the flat one
//
// The extraction baseline is libarchive's own disk writer as bsdtar runs
// it: from inside the destination, with the relative names the archive
// stores and its secure flags.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_wildcard_list.h"
#include "platform/codepage.h"
#include "inputs/archive_inputs.h"
#include "ratio/ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using namespace Vantle;
using xrsm::bench::ExecutableLikeData;
using xrsm::bench::WriteZip;
using xrsm::bench::ArchiveWriteFree;

constexpr size_t kBigSize = 64u << 20;
constexpr int kSmallCount = 1000;
constexpr int kDeepFiles = 400;
constexpr int kDeepLevels = 1900;
constexpr size_t kBlockSize = 1 << 16;

using xrsm::bench::FileList;

enum Subject : int64_t { kBig, kSmall, kReal, kDeep, kFlat, kSubjectCount };
constexpr const char* kSubjectNames[kSubjectCount] = {"big.zip", "small.zip", "real.zip", "deep.zip", "flat.zip"};

struct Fixtures {
  fs::path folder;
  std::string paths[kSubjectCount];
};

// Programs every Linux machine of this kind carries; those missing here are
// passed over.
FileList RealPrograms() {
  FileList files;
  for (const char* path : {"/bin/ls", "/bin/cp", "/bin/mv", "/bin/cat", "/bin/sh", "/bin/bash", "/usr/bin/env",
                           "/usr/bin/find", "/usr/bin/gzip", "/usr/bin/tar"}) {
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    files.emplace_back("bin/" + fs::path(path).filename().string() + ".exe", std::move(data));
  }
  if (files.empty()) throw std::runtime_error("no programs to read on this machine");
  return files;
}

// Files alternating between two folders a_levels deep ("a/a/.../x" and
// "b/b/.../y").
FileList Alternating(int a_levels) {
  std::string left;
  std::string right;
  for (int level = 0; level < a_levels; ++level) {
    left += "a/";
    right += "b/";
  }
  FileList files;
  for (int i = 0; i < kDeepFiles; ++i) {
    files.emplace_back((i % 2 == 0 ? left : right) + "f" + std::to_string(i) + ".exe",
                       ExecutableLikeData(256 + (i * 37) % 1024, 1000 + i));
  }
  return files;
}

const Fixtures& GetFixtures() {
  static const Fixtures fixtures = [] {
    Fixtures made;
    std::string pattern = (fs::temp_directory_path() / "xrsm-archive-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    made.folder = pattern;
    for (int subject = 0; subject < kSubjectCount; ++subject) {
      made.paths[subject] = (made.folder / kSubjectNames[subject]).string();
    }
    WriteZip(made.paths[kBig], {{"setup.exe", ExecutableLikeData(kBigSize, 1)}});
    FileList small;
    for (int i = 0; i < kSmallCount; ++i) {
      small.emplace_back("folder" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".exe",
                         ExecutableLikeData(512 + (i * 37) % 4096, 100 + i));
    }
    WriteZip(made.paths[kSmall], small);
    WriteZip(made.paths[kReal], RealPrograms());
    WriteZip(made.paths[kDeep], Alternating(kDeepLevels));
    WriteZip(made.paths[kFlat], Alternating(1));
    return made;
  }();
  return fixtures;
}

struct ReadFree {
  void operator()(struct archive* a_archive) const { archive_read_free(a_archive); }
};

std::unique_ptr<struct archive, ReadFree> OpenBare(const std::string& a_path) {
  std::unique_ptr<struct archive, ReadFree> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), a_path.c_str(), kBlockSize) != ARCHIVE_OK) {
    throw std::runtime_error("bare open");
  }
  return reader;
}

// Baseline listing: every header, data skipped.
size_t BareList(const std::string& a_path) {
  auto reader = OpenBare(a_path);
  struct archive_entry* entry = nullptr;
  size_t count = 0;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    benchmark::DoNotOptimize(archive_entry_pathname(entry));
    benchmark::DoNotOptimize(archive_entry_size(entry));
    ++count;
  }
  return count;
}

// Baseline extraction, reading only: every entry's data decoded, nothing
// written.
uint64_t BareRead(const std::string& a_path) {
  auto reader = OpenBare(a_path);
  struct archive_entry* entry = nullptr;
  uint64_t total = 0;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (archive_read_data_block(reader.get(), &block, &size, &offset) == ARCHIVE_OK) total += size;
  }
  return total;
}

// Runs in the current folder while it lives, then goes back.
class InsideFolder {
 public:
  explicit InsideFolder(const fs::path& a_folder) : m_saved(fs::current_path()) { fs::current_path(a_folder); }
  ~InsideFolder() { fs::current_path(m_saved); }
  InsideFolder(const InsideFolder&) = delete;
  InsideFolder& operator=(const InsideFolder&) = delete;

 private:
  fs::path m_saved;
};

// Baseline extraction, writing: libarchive's own disk writer as bsdtar runs
// it, from inside a_destination with the stored relative names and the
// secure flags.
void BareExtract(const std::string& a_path, const fs::path& a_destination) {
  auto reader = OpenBare(a_path);
  std::unique_ptr<struct archive, ArchiveWriteFree> disk(archive_write_disk_new());
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  const InsideFolder inside(a_destination);
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) continue;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (archive_read_data_block(reader.get(), &block, &size, &offset) == ARCHIVE_OK) {
      archive_write_data_block(disk.get(), block, size, offset);
    }
    archive_write_finish_entry(disk.get());
  }
  archive_write_close(disk.get());
}

std::u16string Wide(const std::string& a_text) {
  std::u16string wide;
  Platform::Utf8ToUtf16(a_text, wide);
  return wide;
}

size_t LayerList(const std::string& a_path) {
  return Archive::GetArchiveContainsFileListByWildcard(a_path, "*.exe", 0).size();
}

size_t LayerExtract(const std::string& a_path, const fs::path& a_destination) {
  std::unique_ptr<Archive::ArchiveFile> archive = Archive::ArchiveFile::Open(Wide(a_path));
  if (!archive) throw std::runtime_error("layer open");
  return archive->ExtractItems({Wide(a_destination.string()), {u"*.exe"}, true}).size();
}

const std::string& PathOf(int64_t a_subject) { return GetFixtures().paths[a_subject]; }

void BM_ListBare(benchmark::State& a_state) {
  const std::string& path = PathOf(a_state.range(0));
  for (auto _ : a_state) benchmark::DoNotOptimize(BareList(path));
}

void BM_ListLayer(benchmark::State& a_state) {
  const std::string& path = PathOf(a_state.range(0));
  for (auto _ : a_state) benchmark::DoNotOptimize(LayerList(path));
}

void BM_ReadBare(benchmark::State& a_state) {
  const std::string& path = PathOf(a_state.range(0));
  for (auto _ : a_state) benchmark::DoNotOptimize(BareRead(path));
}

template <typename Extractor>
void RunExtraction(benchmark::State& a_state, Extractor a_extract) {
  const std::string& path = PathOf(a_state.range(0));
  const fs::path destination = GetFixtures().folder / "out";
  for (auto _ : a_state) {
    a_state.PauseTiming();
    fs::create_directories(destination);
    a_state.ResumeTiming();
    a_extract(path, destination);
    a_state.PauseTiming();
    fs::remove_all(destination);
    a_state.ResumeTiming();
  }
}

void BM_ExtractBare(benchmark::State& a_state) { RunExtraction(a_state, BareExtract); }

void BM_ExtractLayer(benchmark::State& a_state) {
  RunExtraction(a_state, [](const std::string& a_path, const fs::path& a_out) {
    benchmark::DoNotOptimize(LayerExtract(a_path, a_out));
  });
}

// Repeated, and the fastest repetition of each compared, so that a busy
// machine's noise does not pass for the layer's cost.
constexpr int kRepetitions = 5;

void EverySubject(benchmark::internal::Benchmark* a_benchmark) {
  for (int64_t subject = 0; subject < kSubjectCount; ++subject) a_benchmark->Arg(subject);
  a_benchmark->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ListBare)->Apply(EverySubject);
BENCHMARK(BM_ListLayer)->Apply(EverySubject);
BENCHMARK(BM_ReadBare)->Apply(EverySubject);
BENCHMARK(BM_ExtractBare)->Apply(EverySubject);
BENCHMARK(BM_ExtractLayer)->Apply(EverySubject);

}  // namespace

// Compared on real time: extraction waits on the file system, so CPU time
// alone would flatter it.
int main(int argc, char** argv) {
  Bench::RatioReporter reporter(Bench::Clock::kReal);
  if (!Bench::RunBenchmarks(argc, argv, reporter, [] { GetFixtures(); })) return 1;
  for (int64_t subject = 0; subject < kSubjectCount; ++subject) {
    const std::string suffix = "/" + std::to_string(subject);
    const auto print = [&](const std::string& a_ours, const std::string& a_baseline) {
      reporter.PrintRatio(a_ours + suffix + " / " + a_baseline + suffix + " (" + kSubjectNames[subject] + ")",
                          a_ours + suffix, a_baseline + suffix);
    };
    print("BM_ListLayer", "BM_ListBare");
    print("BM_ExtractLayer", "BM_ExtractBare");
    print("BM_ExtractLayer", "BM_ReadBare");
  }
  // How much the depth of the folders costs the layer: near 1 when a file's
  // walk starts from the folders already open.
  reporter.PrintRatio("BM_ExtractLayer deep / flat", "BM_ExtractLayer/" + std::to_string(kDeep),
                      "BM_ExtractLayer/" + std::to_string(kFlat));
  std::error_code ignored;
  fs::remove_all(GetFixtures().folder, ignored);
  return 0;
}
