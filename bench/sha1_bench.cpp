// GetFileSHA1 against a bare libcrypto digest of the same file, read the
// same way, in one run; prints the ratio of their times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scan/file_sha1.h"

namespace {

constexpr size_t kFileSize = 64u << 20;
constexpr size_t kReadSize = 256u << 10;

std::string g_path;

// Keeps each run's mean real time by benchmark name.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& a_runs) override {
    for (const Run& run : a_runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(a_runs);
  }
  std::map<std::string, double> times;
};

void BM_GetFileSHA1(benchmark::State& a_state) {
  uint8_t digest[20];
  for (auto _ : a_state) {
    Vantle::GetFileSHA1(g_path, digest);
    benchmark::DoNotOptimize(digest);
  }
  a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * static_cast<int64_t>(kFileSize));
}

void BM_BareLibcrypto(benchmark::State& a_state) {
  std::vector<unsigned char> buffer(kReadSize);
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (auto _ : a_state) {
    const int fd = ::open(g_path.c_str(), O_RDONLY);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    ssize_t count;
    while ((count = ::read(fd, buffer.data(), buffer.size())) > 0) EVP_DigestUpdate(context, buffer.data(), count);
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    ::close(fd);
    benchmark::DoNotOptimize(digest);
  }
  a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * static_cast<int64_t>(kFileSize));
}

BENCHMARK(BM_GetFileSHA1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibcrypto)->Unit(benchmark::kMillisecond);

void WriteFile() {
  g_path = (std::filesystem::temp_directory_path() / ("xrsm-sha1-bench-" + std::to_string(::getpid()))).string();
  std::ofstream out(g_path, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint32_t state = 1;
  for (size_t written = 0; written < kFileSize; written += block.size()) {
    for (char& byte : block) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  WriteFile();
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove(g_path);
  const auto ours = reporter.times.find("BM_GetFileSHA1");
  const auto base = reporter.times.find("BM_BareLibcrypto");
  if (ours != reporter.times.end() && base != reporter.times.end() && base->second > 0) {
    std::printf("ratio GetFileSHA1/baseline = %.2f\n", ours->second / base->second);
  }
  return 0;
}
