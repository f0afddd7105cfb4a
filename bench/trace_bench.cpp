// Cost of a disabled trace point, in two kinds of loop, each run side by
// side with its plain form:
//   - a latency-bound hashing loop, where a disabled point should cost no
//     more than a well-predicted branch (ratio close to 1);
//   - a throughput-bound byte-counting loop, whose iterations do not wait
//     for each other: there a disabled point inside the loop adds its gate
//     loads and branch to every byte and shows plainly, while the same
//     point once per block, after the loop, costs nothing. This is why no
//     trace point sits in a per-byte loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "ratio/ratio_reporter.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("bench/trace_bench");

namespace {

using namespace Vantle;

const std::vector<uint32_t>& Input() {
  static const std::vector<uint32_t> input = [] {
    std::vector<uint32_t> values(4096);
    std::iota(values.begin(), values.end(), 1u);
    return values;
  }();
  return input;
}

// FNV-1a over 32-bit words: each step depends on the last, so the loop
// cannot be vectorised and the plain form is a fair baseline.
uint32_t Plain(const std::vector<uint32_t>& a_values) {
  uint32_t hash = 2166136261u;
  for (uint32_t value : a_values) hash = (hash ^ value) * 16777619u;
  return hash;
}

uint32_t Traced(const std::vector<uint32_t>& a_values) {
  uint32_t hash = 2166136261u;
  for (uint32_t value : a_values) {
    hash = (hash ^ value) * 16777619u;
    XRSM_TRACE(Trace::kManager, Trace::kVerbose, 1, hash, value);
  }
  return hash;
}

void BM_LoopPlain(benchmark::State& a_state) {
  const auto& input = Input();
  for (auto _ : a_state) benchmark::DoNotOptimize(Plain(input));
  a_state.SetItemsProcessed(a_state.iterations() * static_cast<int64_t>(input.size()));
}

// Loaded, no trace session.
void BM_LoopDisabledTrace(benchmark::State& a_state) {
  Trace::ControlCallback(Trace::kControlDisable, 0, 0, 0);
  const auto& input = Input();
  for (auto _ : a_state) benchmark::DoNotOptimize(Traced(input));
  a_state.SetItemsProcessed(a_state.iterations() * static_cast<int64_t>(input.size()));
}

// A session is on, but for another category.
void BM_LoopOtherCategoryTrace(benchmark::State& a_state) {
  Trace::ControlCallback(Trace::kControlEnable, 1, Trace::kVerbose, Trace::kUtilities);
  const auto& input = Input();
  for (auto _ : a_state) benchmark::DoNotOptimize(Traced(input));
  Trace::ControlCallback(Trace::kControlDisable, 0, 0, 0);
  a_state.SetItemsProcessed(a_state.iterations() * static_cast<int64_t>(input.size()));
}

const std::vector<uint8_t>& Bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> values(64 * 1024);
    uint32_t state = 2463534242u;  // xorshift: every byte value, no pattern to predict
    for (uint8_t& value : values) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      value = static_cast<uint8_t>(state);
    }
    return values;
  }();
  return bytes;
}

// Control bytes in a block: the kind of pass the sniffing and decoding
// code makes over a body.
uint64_t CountControls(const std::vector<uint8_t>& a_bytes) {
  uint64_t count = 0;
  for (uint8_t byte : a_bytes) count += byte < 0x20 ? 1 : 0;
  return count;
}

uint64_t CountControlsTracedPerByte(const std::vector<uint8_t>& a_bytes) {
  uint64_t count = 0;
  for (uint8_t byte : a_bytes) {
    count += byte < 0x20 ? 1 : 0;
    XRSM_TRACE(Trace::kUtilities, Trace::kVerbose, 2, static_cast<uint32_t>(byte));
  }
  return count;
}

uint64_t CountControlsTracedPerBlock(const std::vector<uint8_t>& a_bytes) {
  const uint64_t count = CountControls(a_bytes);
  XRSM_TRACE(Trace::kUtilities, Trace::kVerbose, 3, count);
  return count;
}

template <uint64_t (*Count)(const std::vector<uint8_t>&)>
void CountBytes(benchmark::State& a_state) {
  Trace::ControlCallback(Trace::kControlDisable, 0, 0, 0);
  const auto& bytes = Bytes();
  for (auto _ : a_state) benchmark::DoNotOptimize(Count(bytes));
  a_state.SetBytesProcessed(a_state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_BytesPlain(benchmark::State& a_state) { CountBytes<CountControls>(a_state); }
void BM_BytesDisabledTracePerByte(benchmark::State& a_state) { CountBytes<CountControlsTracedPerByte>(a_state); }
void BM_BytesDisabledTracePerBlock(benchmark::State& a_state) { CountBytes<CountControlsTracedPerBlock>(a_state); }

// Repeated, and the fastest repetition of each compared, so that a busy
// machine's noise does not pass for trace cost.
constexpr int kRepetitions = 5;
BENCHMARK(BM_LoopPlain)->Repetitions(kRepetitions);
BENCHMARK(BM_LoopDisabledTrace)->Repetitions(kRepetitions);
BENCHMARK(BM_LoopOtherCategoryTrace)->Repetitions(kRepetitions);
BENCHMARK(BM_BytesPlain)->Repetitions(kRepetitions);
BENCHMARK(BM_BytesDisabledTracePerByte)->Repetitions(kRepetitions);
BENCHMARK(BM_BytesDisabledTracePerBlock)->Repetitions(kRepetitions);

}  // namespace

// Compared on CPU time: the loops never wait, so real time would only add
// the machine's scheduling noise.
int main(int argc, char** argv) {
  Trace::RegisterProvider();  // as the library does when it loads
  Bench::RatioReporter reporter(Bench::Clock::kCpu);
  const bool ran = Bench::RunBenchmarks(argc, argv, reporter);
  Trace::UnregisterProvider();
  if (!ran) return 1;
  reporter.PrintRatio("BM_LoopDisabledTrace / BM_LoopPlain", "BM_LoopDisabledTrace", "BM_LoopPlain");
  reporter.PrintRatio("BM_LoopOtherCategoryTrace / BM_LoopPlain", "BM_LoopOtherCategoryTrace", "BM_LoopPlain");
  reporter.PrintRatio("BM_BytesDisabledTracePerBlock / BM_BytesPlain", "BM_BytesDisabledTracePerBlock",
                      "BM_BytesPlain");
  reporter.PrintRatio("BM_BytesDisabledTracePerByte / BM_BytesPlain (why no point sits in a per-byte loop)",
                      "BM_BytesDisabledTracePerByte", "BM_BytesPlain");
  return 0;
}
