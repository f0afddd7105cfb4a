// In-process cost of the module's flows, through the built libxrsm.so as a
// host loads it: a request event that passes (rated, allowed and logged by
// the URL filter) and a refused request that is answered with a filled
// notification page. Each is set beside the host kit building and walking
// the same request piece chain alone, measured in the same run, and
// printed in ns per event and as a ratio against it.
//
// The host here is as thin as a host can be (malloc for its blocks, fixed
// answers from its components), so the times are the module's own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/loader.h"
#include "hostkit/message.h"
#include "hostkit/settings.h"
#include "ratio/ratio_reporter.h"
#include "xrsm/components.h"
#include "xrsm/url_filter.h"

namespace {

namespace hk = xrsm::hostkit;

constexpr std::string_view kRequest =
    "GET /catalogue/item.html?id=4711 HTTP/1.1\r\n"
    "Host: shop.example.test\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) bench\r\n"
    "Accept: text/html,application/xhtml+xml\r\n"
    "Accept-Language: en-GB,en;q=0.8\r\n"
    "Cookie: session=0123456789abcdef\r\n"
    "\r\n";
constexpr const char* kAllowedUrl = "http://shop.example.test/catalogue/item.html?id=4711";
constexpr const char* kRefusedUrl = "http://refused.example.test/catalogue/item.html?id=4711";

template <size_t N>
void Put(char (&a_field)[N], std::string_view a_text) {
  std::memcpy(a_field, a_text.data(), std::min(a_text.size(), N - 1));
}

UrlRating Answer(int32_t a_status) {
  UrlRating rating{};
  rating.status = a_status;
  rating.logNumber = 12;
  Put(rating.groupCode, "SH");
  Put(rating.groupName, "Shopping");
  Put(rating.categoryCode, "S1");
  Put(rating.categoryName, "Online shops");
  rating.credibilityLevel = 4;
  Put(rating.credibilityText, "good");
  rating.score = 70;
  Put(rating.urlIp, "192.0.2.10");
  Put(rating.logCodeA, "BA");
  Put(rating.logCodeB, "01");
  return rating;
}

const UrlRating kAllowed = Answer(0);
const UrlRating kRefused = Answer(XRSM_RATING_REFUSE);

// --- the bench's host --------------------------------------------------------

struct BenchHost {
  std::vector<hk::SettingsBlock> blocks;
  HostInterface table{};
};
BenchHost* g_host = nullptr;

int32_t Serve(hk::ConfigSlot a_slot, int32_t a_kind, int32_t a_component, int32_t a_block, void* a_buffer,
              uint64_t* a_size) {
  for (const auto& block : g_host->blocks) {
    const auto& address = block.address;
    if (address.slot != a_slot || address.kind != a_kind || address.component != a_component ||
        address.block != a_block) {
      continue;
    }
    const uint64_t size = std::min<uint64_t>(*a_size, block.bytes.size());
    std::memcpy(a_buffer, block.bytes.data(), size);
    *a_size = size;
    return 0;
  }
  return -1;
}

void ReportError(int32_t, int32_t, int32_t a_code) { std::fprintf(stderr, "flow_bench: module reported %d\n", a_code); }
const char* GetDataFolder(char*, uint32_t) { return nullptr; }
int32_t QueryConfig(int32_t a_kind, int32_t a_component, int32_t a_block, void* a_buffer, uint64_t* a_size) {
  return Serve(hk::ConfigSlot::kQueryConfig, a_kind, a_component, a_block, a_buffer, a_size);
}
int32_t QueryConfigEx(int32_t a_kind, int32_t a_component, int32_t a_key, int32_t, void* a_buffer, uint64_t* a_size) {
  return Serve(hk::ConfigSlot::kQueryConfigEx, a_kind, a_component, a_key, a_buffer, a_size);
}
void* Allocate(uint64_t a_size) { return std::malloc(a_size); }
void Free(void* a_block) { std::free(a_block); }
int32_t PostRecord(int32_t, int32_t, const void*, uint32_t) { return 0; }
int32_t PostKindRecord(int32_t, int32_t, int32_t, const void*, uint32_t) { return 0; }
int32_t PostNotice(int32_t, int32_t, int32_t, const void*) { return 0; }
int32_t PostLogLine(int32_t, int32_t, const char16_t*, uint32_t) { return 0; }
XrsmHandle OpenComponent(int32_t, int32_t a_component) { return 0x1000 + static_cast<XrsmHandle>(a_component); }
void CloseComponent(XrsmHandle) {}
int32_t CallComponent(XrsmHandle, const ComponentRequest* a_request, ComponentOutput* a_output) {
  const auto* request = static_cast<const UrlRatingRequest*>(a_request->record);
  const bool refused = std::strncmp(request->url, kRefusedUrl, 16) == 0;
  *a_output = ComponentOutput{sizeof(UrlRating), const_cast<UrlRating*>(refused ? &kRefused : &kAllowed)};
  return 0;
}
void FreeOutput(XrsmHandle, ComponentOutput* a_output) { *a_output = ComponentOutput{0, nullptr}; }
uint8_t IsConfigChanged(int32_t, int32_t) { return 0; }
int32_t WantsMonitoring(int32_t, const void*) { return 0; }

// --- one loaded module with one context ------------------------------------

struct Module {
  std::unique_ptr<hk::ModuleLibrary> library;
  XrsmContext context = 0;
  hk::HostMemory memory{&Allocate, &Free};
  std::vector<hk::PieceContent> pieces = hk::SplitMessageText(kRequest, true);
};
Module* g_module = nullptr;

bool StartModule() {
  static BenchHost host;
  hk::ModuleSettings settings;
  settings.urlFilterOn = true;
  settings.main.primary.groupPages = "xrsm-refused.html";
  settings.main.primary.reasonPages = "xrsm-refused.html";
  host.blocks = settings.Blocks();
  HostInterface& table = host.table;
  table.ReportError = &ReportError;
  table.GetDataFolder = &GetDataFolder;
  table.QueryConfig = &QueryConfig;
  table.QueryConfigEx = &QueryConfigEx;
  table.Allocate = &Allocate;
  table.Free = &Free;
  table.PostRecord = &PostRecord;
  table.PostKindRecord = &PostKindRecord;
  table.PostNotice = &PostNotice;
  table.PostLogLine = &PostLogLine;
  table.OpenComponent = &OpenComponent;
  table.CloseComponent = &CloseComponent;
  table.CallComponent = &CallComponent;
  table.FreeOutput = &FreeOutput;
  table.IsConfigChanged = &IsConfigChanged;
  table.WantsMonitoring = &WantsMonitoring;
  g_host = &host;

  static Module module;
  std::string error;
  module.library = hk::ModuleLibrary::TryLoad(XRSM_MODULE_PATH, &error);
  if (module.library == nullptr) {
    std::fprintf(stderr, "flow_bench: %s\n", error.c_str());
    return false;
  }
  const auto& exports = module.library->exports();
  if (const int32_t result = exports.XrsmInit(&host.table); result != 0) {
    std::fprintf(stderr, "flow_bench: XrsmInit -> %d\n", result);
    return false;
  }
  const XrsmContextRecord creation{XRSM_KIND_CONTEXT, XRSM_CONTEXT_URL_FILTER, 0};
  module.context = exports.XrsmCreateContext(&creation);
  if (module.context == 0) {
    std::fprintf(stderr, "flow_bench: no context\n");
    return false;
  }
  g_module = &module;
  return true;
}

void StopModule() {
  if (g_module == nullptr) return;
  const auto& exports = g_module->library->exports();
  exports.XrsmFreeContext(g_module->context);
  exports.XrsmExit(0);
}

XrsmTransactionRecord* NewRecord(const char* a_url, MessagePiece* a_chain) {
  hk::RecordFields fields;
  fields.direction = XRSM_DIRECTION_REQUEST;
  fields.flags = XRSM_TXN_HEADER_PHASE;
  fields.url = a_url;
  fields.processId = 4242;
  fields.threadId = 17;
  return hk::BuildRecord(g_module->memory, fields, a_chain);
}

// --- the benchmarks -------------------------------------------------------------

// The host's own work for one request: its piece chain built, walked once
// and freed.
void BM_HostChainBaseline(benchmark::State& a_state) {
  if (g_module == nullptr) return a_state.SkipWithError("the module did not start");
  for (auto _ : a_state) {
    MessagePiece* chain = hk::BuildChain(g_module->memory, g_module->pieces);
    uint64_t bytes = 0;
    for (const MessagePiece* piece = chain; piece != nullptr; piece = piece->next) bytes += piece->length;
    benchmark::DoNotOptimize(bytes);
    hk::FreeChain(g_module->memory, chain);
  }
}

// One header-phase event of a request the URL filter allows: rated, the
// verdict written and the log record posted, the request passing unchanged.
// The same record serves every event: only its phase flag is set again.
void BM_PassThroughRequestEvent(benchmark::State& a_state) {
  if (g_module == nullptr) return a_state.SkipWithError("the module did not start");
  XrsmTransactionRecord* record = NewRecord(kAllowedUrl, hk::BuildChain(g_module->memory, g_module->pieces));
  const auto& exports = g_module->library->exports();
  for (auto _ : a_state) {
    record->flags = XRSM_TXN_HEADER_PHASE;
    XrsmScanEvent event = hk::MakeScanEvent(record);
    if (exports.XrsmScan(g_module->context, &event) != XRSM_FLOW_PASS) a_state.SkipWithError("the request did not pass");
  }
  hk::FreeRecord(g_module->memory, record);
}

// One header-phase event of a refused request: rated, logged, and answered
// with the filled page, which replaces the request's pieces. Each event
// starts from a freshly built request chain, as the host's would.
void BM_RefusedRequestPageEvent(benchmark::State& a_state) {
  if (g_module == nullptr) return a_state.SkipWithError("the module did not start");
  XrsmTransactionRecord* record = NewRecord(kRefusedUrl, nullptr);
  const auto& exports = g_module->library->exports();
  for (auto _ : a_state) {
    record->pieces = hk::BuildChain(g_module->memory, g_module->pieces);
    record->flags = XRSM_TXN_HEADER_PHASE;
    XrsmScanEvent event = hk::MakeScanEvent(record);
    if (exports.XrsmScan(g_module->context, &event) != XRSM_FLOW_PAGE) a_state.SkipWithError("no page");
    hk::FreeChain(g_module->memory, record->pieces);
    record->pieces = nullptr;
  }
  hk::FreeRecord(g_module->memory, record);
}

BENCHMARK(BM_HostChainBaseline);
BENCHMARK(BM_PassThroughRequestEvent);
BENCHMARK(BM_RefusedRequestPageEvent);

}  // namespace

int main(int argc, char** argv) {
  Vantle::Bench::RatioReporter reporter(Vantle::Bench::Clock::kCpu);
  bool started = false;
  const bool ran = Vantle::Bench::RunBenchmarks(argc, argv, reporter, [&] { started = StartModule(); });
  if (!ran || !started) return 1;
  for (const char* name : {"BM_HostChainBaseline", "BM_PassThroughRequestEvent", "BM_RefusedRequestPageEvent"}) {
    if (const std::optional<double> seconds = reporter.Seconds(name)) {
      std::printf("%s: %.0f ns per event\n", name, *seconds * 1e9);
    }
  }
  reporter.PrintRatio("pass-through request event / host chain alone", "BM_PassThroughRequestEvent",
                      "BM_HostChainBaseline");
  reporter.PrintRatio("refused request with its page / host chain alone", "BM_RefusedRequestPageEvent",
                      "BM_HostChainBaseline");
  StopModule();
  return 0;
}
