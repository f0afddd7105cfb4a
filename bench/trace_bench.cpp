// Cost of a disabled trace point: the same hashing loop with and without a
// trace point in its body, run side by side, and the ratio of their times.
// A disabled point should cost no more than a well-predicted branch, so the
// ratio should stay close to 1.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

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

// Reports as the console does and keeps each benchmark's fastest CPU time
// per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_None) {}

  void ReportRuns(const std::vector<Run>& a_runs) override {
    for (const Run& run : a_runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const double time = run.GetAdjustedCPUTime();
      auto [entry, added] = m_times.emplace(run.run_name.function_name, time);
      if (!added && time < entry->second) entry->second = time;
    }
    ConsoleReporter::ReportRuns(a_runs);
  }

  void PrintRatio(const std::string& a_name, const std::string& a_baseline) const {
    const auto measured = m_times.find(a_name);
    const auto baseline = m_times.find(a_baseline);
    if (measured == m_times.end() || baseline == m_times.end() || baseline->second <= 0) return;
    std::printf("ratio %s / %s (fastest of %d): %.3f\n", a_name.c_str(), a_baseline.c_str(), kRepetitions,
                measured->second / baseline->second);
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  Trace::RegisterProvider();  // as the library does when it loads
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_LoopDisabledTrace", "BM_LoopPlain");
  reporter.PrintRatio("BM_LoopOtherCategoryTrace", "BM_LoopPlain");
  benchmark::Shutdown();
  Trace::UnregisterProvider();
  return 0;
}
