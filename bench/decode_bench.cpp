// DecodeAndDigest against a bare zlib gzread loop feeding libcrypto's SHA-1,
// both reading 512 decoded bytes at a time, over the same gzip file in one
// run; prints the ratio of their times.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "http/compression.h"

namespace {

constexpr size_t kPayloadSize = 32u << 20;

std::string g_path;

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

void BM_DecodeAndDigest(benchmark::State& a_state) {
  uint8_t digest[20];
  uint64_t length = 0;
  for (auto _ : a_state) {
    Vantle::CCompression compression("");
    compression.SetSourcePath(g_path);
    if (compression.DecodeAndDigest(1, digest, &length) != 0) a_state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(digest);
  }
  a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * static_cast<int64_t>(kPayloadSize));
}

void BM_BareGzreadSha1(benchmark::State& a_state) {
  unsigned char buffer[512];
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (auto _ : a_state) {
    gzFile file = gzopen(g_path.c_str(), "rb");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    int count;
    while ((count = gzread(file, buffer, sizeof buffer)) > 0) EVP_DigestUpdate(context, buffer, count);
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    gzclose(file);
    benchmark::DoNotOptimize(digest);
  }
  a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * static_cast<int64_t>(kPayloadSize));
}

BENCHMARK(BM_DecodeAndDigest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareGzreadSha1)->Unit(benchmark::kMillisecond);

// Text-like payload: compresses about as a typical download does.
void WriteFile() {
  g_path = (std::filesystem::temp_directory_path() / ("xrsm-decode-bench-" + std::to_string(::getpid()) + ".gz"))
               .string();
  gzFile file = gzopen(g_path.c_str(), "wb6");
  std::string block(1 << 16, '\0');
  uint32_t state = 7;
  for (size_t written = 0; written < kPayloadSize; written += block.size()) {
    for (char& byte : block) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>('a' + (state >> 24) % 16);
    }
    gzwrite(file, block.data(), static_cast<unsigned>(block.size()));
  }
  gzclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  WriteFile();
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove(g_path);
  const auto ours = reporter.times.find("BM_DecodeAndDigest");
  const auto base = reporter.times.find("BM_BareGzreadSha1");
  if (ours != reporter.times.end() && base != reporter.times.end() && base->second > 0) {
    std::printf("ratio DecodeAndDigest/baseline = %.2f\n", ours->second / base->second);
  }
  return 0;
}
