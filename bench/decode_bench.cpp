// DecodeAndDigest against a bare zlib gzread loop feeding libcrypto's SHA-1,
// both reading 512 decoded bytes at a time, over the same gzip file in one
// run; prints the ratio of their times.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "http/compression.h"
#include "ratio/ratio_reporter.h"

namespace {

// 32u << 20 is 33,554,432 bytes, exactly 512 of WriteFile's 65,536-byte blocks. Keep it a multiple
// of the block size, or the file will hold more than the byte rates count.
constexpr size_t kPayloadSize = 32u << 20;

// Set by WriteFile, which has to run before either benchmark body opens the path.
std::string g_path;

void BM_DecodeAndDigest(benchmark::State& a_state) {
  uint8_t digest[20];
  uint64_t length = 0;
  for (auto _ : a_state) {
    Vantle::CCompression compression("");
    compression.SetSourcePath(g_path);
    if (compression.DecodeAndDigest(1, digest, &length) != 0) a_state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(digest);
  }
  // Counts decoded bytes, not the smaller gzip size, so both rates share one scale.
  a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * static_cast<int64_t>(kPayloadSize));
}

void BM_BareGzreadSha1(benchmark::State& a_state) {
  unsigned char buffer[512];
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (auto _ : a_state) {
    gzFile file = gzopen(g_path.c_str(), "rb");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    // Signed because gzread gives -1 on an error and 0 at the end; either stops the loop.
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
  // The process id keeps runs at the same time from sharing a file.
  g_path =
      (std::filesystem::temp_directory_path() / ("xrsm-decode-bench-" + std::to_string(::getpid()) + ".gz")).string();
  gzFile file = gzopen(g_path.c_str(), "wb6");
  std::string block(1 << 16, '\0');
  // A fixed seed gives every run the same payload.
  uint32_t state = 7;
  for (size_t written = 0; written < kPayloadSize; written += block.size()) {
    for (char& byte : block) {
      state = state * 1664525u + 1013904223u;
      // The top byte picks one of 16 letters, 'a' to 'p': seed 7 steps to 1025555898, whose top
      // byte 61 leaves 13, so the first letter is 'n'.
      byte = static_cast<char>('a' + (state >> 24) % 16);
    }
    gzwrite(file, block.data(), static_cast<unsigned>(block.size()));
  }
  // Writes out what zlib still buffers and the gzip trailer, without which the file would be cut
  // short.
  gzclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  Vantle::Bench::RatioReporter reporter;
  if (!Vantle::Bench::RunBenchmarks(argc, argv, reporter, WriteFile)) return 1;
  std::filesystem::remove(g_path);
  reporter.PrintRatio("DecodeAndDigest/baseline", "BM_DecodeAndDigest", "BM_BareGzreadSha1");
  return 0;
}
