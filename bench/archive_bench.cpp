// Cost of the archive layer over libarchive itself: listing and extracting
// a ZIP holding one 64 MiB executable and a ZIP of 1000 small files, each
// side by side with a bare libarchive loop over the same file in the same
// run, and the ratio of their times. The layer adds detection, wildcard
// matching, path checks and its own careful file creation; the ratios show
// what that costs.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_wildcard_list.h"
#include "platform/codepage.h"
#include "ratio/ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using namespace Vantle;

constexpr size_t kBigSize = 64u << 20;
constexpr int kSmallCount = 1000;
constexpr size_t kBlockSize = 1 << 16;

struct Fixtures {
  fs::path folder;
  std::string big;
  std::string small;
};

// Bytes that deflate about as well as program code does: runs of words
// drawn from a small vocabulary, mixed with noise.
std::string ExecutableLikeData(size_t a_size, uint32_t a_seed) {
  std::mt19937 random(a_seed);
  std::vector<uint32_t> vocabulary(256);
  for (uint32_t& word : vocabulary) word = random();
  std::string data;
  data.reserve(a_size);
  data += "MZ";
  while (data.size() < a_size) {
    const uint32_t pick = random();
    const uint32_t word = (pick & 3) == 0 ? random() : vocabulary[(pick >> 8) & 255];
    data.append(reinterpret_cast<const char*>(&word), std::min<size_t>(4, a_size - data.size()));
  }
  return data;
}

struct WriteFree {
  void operator()(struct archive* a_archive) const { archive_write_free(a_archive); }
};

void WriteZip(const std::string& a_path, const std::vector<std::pair<std::string, std::string>>& a_files) {
  std::unique_ptr<struct archive, WriteFree> writer(archive_write_new());
  archive_write_set_format_zip(writer.get());
  archive_write_zip_set_compression_deflate(writer.get());
  if (archive_write_open_filename(writer.get(), a_path.c_str()) != ARCHIVE_OK) throw std::runtime_error("zip open");
  for (const auto& [name, data] : a_files) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_write_header(writer.get(), entry);
    archive_write_data(writer.get(), data.data(), data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer.get());
}

const Fixtures& GetFixtures() {
  static const Fixtures fixtures = [] {
    Fixtures made;
    std::string pattern = (fs::temp_directory_path() / "xrsm-archive-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    made.folder = pattern;
    made.big = (made.folder / "big.zip").string();
    made.small = (made.folder / "small.zip").string();
    WriteZip(made.big, {{"setup.exe", ExecutableLikeData(kBigSize, 1)}});
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kSmallCount; ++i) {
      files.emplace_back("folder" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".exe",
                         ExecutableLikeData(512 + (i * 37) % 4096, 100 + i));
    }
    WriteZip(made.small, files);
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

struct WriteDiskFree {
  void operator()(struct archive* a_archive) const { archive_write_free(a_archive); }
};

// Baseline extraction, writing: libarchive's own disk writer with its
// secure flags, into a_destination.
void BareExtract(const std::string& a_path, const fs::path& a_destination) {
  auto reader = OpenBare(a_path);
  std::unique_ptr<struct archive, WriteDiskFree> disk(archive_write_disk_new());
  // The entries are re-rooted below a_destination, so the absolute-path
  // check (which would refuse the re-rooted names) stays off.
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    const std::string target = (a_destination / archive_entry_pathname(entry)).string();
    archive_entry_set_pathname(entry, target.c_str());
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

const std::string& Subject(int64_t a_which) { return a_which == 0 ? GetFixtures().big : GetFixtures().small; }

void BM_ListBare(benchmark::State& a_state) {
  const std::string& path = Subject(a_state.range(0));
  for (auto _ : a_state) benchmark::DoNotOptimize(BareList(path));
}

void BM_ListLayer(benchmark::State& a_state) {
  const std::string& path = Subject(a_state.range(0));
  for (auto _ : a_state) benchmark::DoNotOptimize(LayerList(path));
}

void BM_ReadBare(benchmark::State& a_state) {
  const std::string& path = Subject(a_state.range(0));
  for (auto _ : a_state) benchmark::DoNotOptimize(BareRead(path));
}

template <typename Extractor>
void RunExtraction(benchmark::State& a_state, Extractor a_extract) {
  const std::string& path = Subject(a_state.range(0));
  const fs::path destination = GetFixtures().folder / "out";
  for (auto _ : a_state) {
    a_extract(path, destination);
    a_state.PauseTiming();
    fs::remove_all(destination);
    a_state.ResumeTiming();
  }
}

void BM_ExtractBare(benchmark::State& a_state) {
  RunExtraction(a_state, [](const std::string& a_path, const fs::path& a_out) {
    fs::create_directories(a_out);
    BareExtract(a_path, a_out);
  });
}

void BM_ExtractLayer(benchmark::State& a_state) {
  RunExtraction(a_state, [](const std::string& a_path, const fs::path& a_out) {
    benchmark::DoNotOptimize(LayerExtract(a_path, a_out));
  });
}

// Argument 0: the ZIP of one 64 MiB executable; 1: the ZIP of 1000 files.
// Repeated, and the fastest repetition of each compared, so that a busy
// machine's noise does not pass for the layer's cost.
constexpr int kRepetitions = 5;
BENCHMARK(BM_ListBare)->Arg(0)->Arg(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLayer)->Arg(0)->Arg(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBare)->Arg(0)->Arg(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractBare)->Arg(0)->Arg(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractLayer)->Arg(0)->Arg(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

}  // namespace

// Compared on real time: extraction waits on the file system, so CPU time
// alone would flatter it.
int main(int argc, char** argv) {
  Bench::RatioReporter reporter(Bench::Clock::kReal);
  if (!Bench::RunBenchmarks(argc, argv, reporter, [] { GetFixtures(); })) return 1;
  for (const char* arg : {"0", "1"}) {
    const std::string suffix = std::string("/") + arg;
    const auto print = [&](const std::string& a_ours, const std::string& a_baseline) {
      reporter.PrintRatio(a_ours + suffix + " / " + a_baseline + suffix, a_ours + suffix, a_baseline + suffix);
    };
    print("BM_ListLayer", "BM_ListBare");
    print("BM_ExtractLayer", "BM_ExtractBare");
    print("BM_ExtractLayer", "BM_ReadBare");
  }
  std::error_code ignored;
  fs::remove_all(GetFixtures().folder, ignored);
  return 0;
}
