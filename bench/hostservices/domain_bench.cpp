// The URL filter's domain store against a std::unordered_set<std::string>
// of the same names, measured in one run: loading a list of a million
// domains from its file, the heap each holds a domain, and looking up
// hosts (half of them under a listed domain) by every domain above them.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/domain_table.h"
#include "host/url_filter.h"
#include "ratio/ratio_reporter.h"

namespace {

constexpr size_t kDomains = 1000000;
constexpr size_t kLookups = 1 << 16;

struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view a_text) const noexcept { return std::hash<std::string_view>{}(a_text); }
};
using NameSet = std::unordered_set<std::string, Hash, std::equal_to<>>;

std::string g_listPath;
std::vector<std::string> g_names;
std::vector<std::string> g_hosts;
std::unique_ptr<xrsm::services::DomainTable> g_table;
std::unique_ptr<NameSet> g_set;

// Names shaped like those of public lists: one to three labels of 3 to 12
// letters and digits under a common top-level domain.
void MakeNames() {
  static const char* const kTops[] = {"com", "net", "org", "de", "ru", "info", "co.uk", "io"};
  std::mt19937_64 random(20240501);
  const auto label = [&](size_t a_min, size_t a_max) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(a_min + random() % (a_max - a_min + 1), 'a');
    for (char& c : text) c = kLetters[random() % 36];
    return text;
  };
  NameSet unique;
  while (g_names.size() < kDomains) {
    std::string name = label(4, 12);
    if (random() % 3 == 0) name = label(3, 8) + "." + name;
    name += ".";
    name += kTops[random() % 8];
    if (unique.insert(name).second) g_names.push_back(std::move(name));
  }
  g_listPath = (std::filesystem::temp_directory_path() / ("xrsm-domains-bench-" + std::to_string(::getpid()))).string();
  std::ofstream out(g_listPath);
  for (const std::string& name : g_names) out << name << '\n';
  // Half the hosts lie under a listed domain, half are listed nowhere.
  for (size_t i = 0; i < kLookups; ++i) {
    if (i % 2 == 0) {
      g_hosts.push_back("www." + g_names[random() % g_names.size()]);
    } else {
      g_hosts.push_back("cdn." + label(5, 10) + ".example.com");
    }
  }
}

// Small blocks and the large ones malloc maps on their own.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::unique_ptr<xrsm::services::DomainTable> LoadTable() {
  auto table = std::make_unique<xrsm::services::DomainTable>();
  xrsm::services::UrlFilterPolicy::LoadDomainList(g_listPath, "domains", 0, *table);
  table->Compact();
  return table;
}

// The plain way: read the lines, keep each name as a string.
std::unique_ptr<NameSet> LoadSet() {
  auto set = std::make_unique<NameSet>();
  std::ifstream in(g_listPath);
  for (std::string line; std::getline(in, line);) set->insert(line);
  return set;
}

// Every domain above the host, whole host first, as the table tests them.
bool SetHolds(const NameSet& a_set, std::string_view a_host) {
  for (size_t start = 0;;) {
    if (a_set.find(a_host.substr(start)) != a_set.end()) return true;
    const size_t dot = a_host.find('.', start);
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

void BM_LoadDomainTable(benchmark::State& a_state) {
  for (auto _ : a_state) {
    auto table = LoadTable();
    benchmark::DoNotOptimize(table->size());
  }
  a_state.SetItemsProcessed(static_cast<int64_t>(a_state.iterations() * kDomains));
}

void BM_LoadUnorderedSet(benchmark::State& a_state) {
  for (auto _ : a_state) {
    auto set = LoadSet();
    benchmark::DoNotOptimize(set->size());
  }
  a_state.SetItemsProcessed(static_cast<int64_t>(a_state.iterations() * kDomains));
}

void BM_FindDomainTable(benchmark::State& a_state) {
  size_t found = 0;
  for (auto _ : a_state) {
    for (const std::string& host : g_hosts) found += g_table->Find(host) != xrsm::services::DomainTable::kNoCategory;
  }
  benchmark::DoNotOptimize(found);
  a_state.SetItemsProcessed(static_cast<int64_t>(a_state.iterations() * kLookups));
  a_state.counters["ns_per_lookup"] = benchmark::Counter(static_cast<double>(a_state.iterations() * kLookups),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FindUnorderedSet(benchmark::State& a_state) {
  size_t found = 0;
  for (auto _ : a_state) {
    for (const std::string& host : g_hosts) found += SetHolds(*g_set, host);
  }
  benchmark::DoNotOptimize(found);
  a_state.SetItemsProcessed(static_cast<int64_t>(a_state.iterations() * kLookups));
  a_state.counters["ns_per_lookup"] = benchmark::Counter(static_cast<double>(a_state.iterations() * kLookups),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_LoadDomainTable)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_LoadUnorderedSet)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_FindDomainTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindUnorderedSet)->Unit(benchmark::kMillisecond);

// Heap held once loaded, measured the same way for both.
void PrintMemory(std::FILE* a_out) {
  g_table.reset();
  g_set.reset();
  malloc_trim(0);
  size_t before = HeapInUse();
  g_table = LoadTable();
  const size_t tableBytes = HeapInUse() - before;
  before = HeapInUse();
  g_set = LoadSet();
  const size_t setBytes = HeapInUse() - before;
  const double ours = static_cast<double>(tableBytes) / kDomains;
  const double baseline = static_cast<double>(setBytes) / kDomains;
  std::fprintf(a_out, "memory DomainTable = %.1f bytes a domain (own buffers %.1f), unordered_set = %.1f bytes a domain\n",
               ours, static_cast<double>(g_table->MemoryBytes()) / kDomains, baseline);
  std::fprintf(a_out, "ratio memory DomainTable / unordered_set = %.3f\n", ours / baseline);
}

}  // namespace

int main(int a_argc, char** a_argv) {
  Vantle::Bench::RatioReporter reporter(Vantle::Bench::Clock::kCpu);
  const bool ran = Vantle::Bench::RunBenchmarks(a_argc, a_argv, reporter, [] {
    MakeNames();
    PrintMemory(stdout);
  });
  if (ran) {
    reporter.PrintRatio("load DomainTable / unordered_set", "BM_LoadDomainTable", "BM_LoadUnorderedSet");
    reporter.PrintRatio("lookup DomainTable / unordered_set", "BM_FindDomainTable", "BM_FindUnorderedSet");
  }
  std::error_code error;
  if (!g_listPath.empty()) std::filesystem::remove(g_listPath, error);
  return ran ? 0 : 1;
}
