// Console reporting for the benchmark programs, which each measure an
// operation beside its baseline in the same run: the reporter keeps every
// benchmark's fastest time per iteration by name, so that the program can
// print how the pairs compare once the runs are over.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Vantle::Bench {

// Which time a comparison uses: real time where the work waits on the file
// system (CPU time alone would flatter it), CPU time for tight loops where a
// busy machine's scheduling would only add noise.
enum class Clock { kReal, kCpu };

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a log or a pipe gets plain text.
  explicit RatioReporter(Clock a_clock = Clock::kReal)
      : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_None), m_clock(a_clock) {}

  void ReportRuns(const std::vector<Run>& a_runs) override {
    for (const Run& run : a_runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name = NameOf(run);
      if (run.error_occurred || run.iterations == 0) {
        m_failed.insert(name);
        continue;
      }
      Record(name, SecondsPerIteration(run));
    }
    ConsoleReporter::ReportRuns(a_runs);
  }

  // The fastest time per iteration, in seconds, of the benchmark named as
  // the console lists it without its options ("BM_List/1", not
  // "BM_List/1/repeats:5"); none when it did not run or failed.
  std::optional<double> Seconds(const std::string& a_name) const {
    const auto found = m_times.find(a_name);
    if (found == m_times.end()) return std::nullopt;
    return found->second.fastest;
  }

  // One line "ratio <label> = <ours / baseline>"; where either side has no
  // time the line says which and why instead of leaving the ratio out.
  void PrintRatio(const std::string& a_label, const std::string& a_ours, const std::string& a_baseline) const {
    std::ostream& out = GetOutputStream();
    const auto ours = m_times.find(a_ours);
    const auto baseline = m_times.find(a_baseline);
    if (ours == m_times.end() || baseline == m_times.end()) {
      out << "ratio " << a_label << ": no time for";
      const char* separator = " ";
      for (const auto& [name, found] : {std::pair{&a_ours, ours}, std::pair{&a_baseline, baseline}}) {
        if (found != m_times.end()) continue;
        out << separator << *name << (m_failed.count(*name) != 0 ? " (failed)" : " (not run)");
        separator = " and ";
      }
      out << "\n" << std::flush;
      return;
    }
    if (baseline->second.fastest <= 0) {
      out << "ratio " << a_label << ": the baseline " << a_baseline << " took no measurable time\n" << std::flush;
      return;
    }
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.3f", ours->second.fastest / baseline->second.fastest);
    out << "ratio " << a_label << " = " << ratio;
    const int runs = std::min(ours->second.runs, baseline->second.runs);
    if (runs > 1) out << " (fastest of " << runs << ")";
    out << "\n" << std::flush;
  }

 private:
  struct Measure {
    double fastest;
    int runs;
  };

  static std::string NameOf(const Run& a_run) {
    const benchmark::BenchmarkName& name = a_run.run_name;
    return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
  }

  // Unit-free, so that benchmarks reported in different units still compare.
  double SecondsPerIteration(const Run& a_run) const {
    const double adjusted = m_clock == Clock::kReal ? a_run.GetAdjustedRealTime() : a_run.GetAdjustedCPUTime();
    return adjusted / benchmark::GetTimeUnitMultiplier(a_run.time_unit);
  }

  // Repetitions keep the fastest, so that a busy machine's noise does not
  // pass for the cost being measured.
  void Record(const std::string& a_name, double a_seconds) {
    auto [entry, added] = m_times.try_emplace(a_name, Measure{a_seconds, 1});
    if (added) return;
    entry->second.fastest = std::min(entry->second.fastest, a_seconds);
    ++entry->second.runs;
  }

  Clock m_clock;
  std::map<std::string, Measure> m_times;
  std::set<std::string> m_failed;
};

// Parses the command line, runs the benchmarks it selects through
// a_reporter and shuts the library down. a_prepare builds the program's
// fixtures, only once the command line is accepted so that a mistyped flag
// fails at once. False, with nothing run, when the library does not know an
// argument.
inline bool RunBenchmarks(int a_argc, char** a_argv, RatioReporter& a_reporter,
                          const std::function<void()>& a_prepare = {}) {
  benchmark::Initialize(&a_argc, a_argv);
  if (benchmark::ReportUnrecognizedArguments(a_argc, a_argv)) {
    benchmark::Shutdown();
    return false;
  }
  if (a_prepare) a_prepare();
  benchmark::RunSpecifiedBenchmarks(&a_reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace Vantle::Bench
