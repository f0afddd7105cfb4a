// Cost of a disabled trace point: the same hashing loop with and without a
// trace point in its body, run side by side, and the ratio of their times.
// A disabled point should cost no more than a well-predicted branch, so the
// ratio should stay close to 1.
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

// Repeated, and the fastest repetition of each compared, so that a busy
// machine's noise does not pass for trace cost.
constexpr int kRepetitions = 5;
BENCHMARK(BM_LoopPlain)->Repetitions(kRepetitions);
BENCHMARK(BM_LoopDisabledTrace)->Repetitions(kRepetitions);
BENCHMARK(BM_LoopOtherCategoryTrace)->Repetitions(kRepetitions);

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
  return 0;
}
