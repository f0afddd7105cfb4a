// GetFileSHA1 against a bare libcrypto digest of the same file, read the
// same way, in one run; prints the ratio of their times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ratio/ratio_reporter.h"
#include "scan/file_sha1.h"

namespace {

// Hashes one 64 MiB temporary file in two ways and compares the fastest times. WriteFile must run
// first, as it sets the g_path that both benchmarks open; main removes the file once the runs are
// over.
constexpr size_t kFileSize = 64u << 20;
// At 256 KiB a read, the bare loop takes 256 full reads for the file, then one that returns 0 and
// ends it.
constexpr size_t kReadSize = 256u << 10;

std::string g_path;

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
    // Opening the file and creating the context stay inside the timed loop, because GetFileSHA1 is
    // handed only a path on each call.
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
  // Writes 64 blocks of 1 MiB; state carries over between them, so the blocks differ.
  for (size_t written = 0; written < kFileSize; written += block.size()) {
    for (char& byte : block) {
      state = state * 1664525u + 1013904223u;
      // Takes the top byte because the low bits of such a generator repeat after short periods:
      // the first state, 1015568748, gives 60.
      byte = static_cast<char>(state >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Vantle::Bench::RatioReporter reporter;
  // False means WriteFile never ran, so there is no file to remove.
  if (!Vantle::Bench::RunBenchmarks(argc, argv, reporter, WriteFile)) return 1;
  std::filesystem::remove(g_path);
  reporter.PrintRatio("GetFileSHA1/baseline", "BM_GetFileSHA1", "BM_BareLibcrypto");
  return 0;
}
