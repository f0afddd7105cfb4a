// In-process cost of one client transaction through the eCAP adapter, on
// the stand-in for Squid's side of eCAP (tests/ecap/fakesquid), with the
// built libxrsm.so and the host services over a copy of the example policy:
// a 1 KiB page that passes (request, then its response) and a refused
// request answered with its notification page. Each is set beside the
// module's own work for the same transaction, measured in the same run:
// the same scan events on one context and record, with the pieces built
// once, so that the ratio is what the adapter adds (cutting Squid's
// messages into pieces, records and contexts, holding and sending bodies,
// answering Squid).
//
// Argument 0 of each benchmark: the example policy's content check on (1)
// or off (0). With it on, every page is held and scanned by libclamav twice
// (body and completed body), which dominates both sides.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "adapter_options.h"
#include "fakesquid/fake_squid.h"
#include "hostkit/temp_folder.h"
#include "ratio/ratio_reporter.h"
#include "scan_runtime.h"
#include "scan_xaction.h"

namespace {

namespace ecap = xrsm::ecap;
namespace fs = xrsm::ecap::fakesquid;
namespace hk = xrsm::hostkit;

const std::string kRequest =
    "GET http://www.xrsm.test/catalogue/item.html?id=4711 HTTP/1.1\r\n"
    "Host: www.xrsm.test\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) bench\r\n"
    "Accept: text/html,application/xhtml+xml\r\n"
    "Accept-Language: en-GB,en;q=0.8\r\n"
    "Cookie: session=0123456789abcdef\r\n"
    "Via: 1.1 xrsm-proxy (squid/5.7)\r\n"
    "X-Forwarded-For: 127.0.0.1\r\n"
    "Cache-Control: max-age=259200\r\n"
    "\r\n";
const std::string kRefused =
    "GET http://malware.test/catalogue/item.html?id=4711 HTTP/1.1\r\n"
    "Host: malware.test\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) bench\r\n"
    "Accept: text/html,application/xhtml+xml\r\n"
    "\r\n";
const std::string kPage = "<!DOCTYPE html><html><body><p>" + std::string(1024 - 47, 'x') + "</p></body></html>";
const std::string kResponse =
    "HTTP/1.1 200 OK\r\nServer: bench\r\nDate: Fri, 25 Dec 2026 02:43:40 GMT\r\nContent-Type: text/html\r\n"
    "Content-Length: " + std::to_string(kPage.size()) + "\r\n\r\n";

// The runtime of the policy the running benchmark asks for; one at a time,
// as the host services allow.
class Lab {
 public:
  static Lab& For(bool a_contentCheck) {
    if (!s_current || s_current->m_contentCheck != a_contentCheck) {
      s_current.reset();
      s_current.reset(new Lab(a_contentCheck));
    }
    return *s_current;
  }
  // Ends the runtime before the process exits, while the module stands.
  static void Release() { s_current.reset(); }

  const std::shared_ptr<ecap::ScanRuntime>& runtime() const { return m_runtime; }

 private:
  explicit Lab(bool a_contentCheck) : m_contentCheck(a_contentCheck) {
    fs::InstallHost();
    const std::string policy = m_folder.Path("policy");
    std::filesystem::copy(XRSM_SOURCE_DIR "/examples/policy", policy, std::filesystem::copy_options::recursive);
    std::ifstream in(policy + "/module.conf");
    std::stringstream text;
    text << in.rdbuf();
    const std::string conf = std::regex_replace(text.str(), std::regex("\ncontent_check = on"),
                                                a_contentCheck ? "\ncontent_check = on" : "\ncontent_check = off");
    std::ofstream(policy + "/module.conf") << conf;
    m_folder.Write("hosts", "127.0.0.1 www.xrsm.test malware.test\n");
    ecap::AdapterOptions options;
    options.modulePath = XRSM_BINARY_DIR "/libxrsm.so";
    options.policyFolder = policy;
    options.runtimeFolder = m_folder.Path("runtime");
    options.hostsFile = m_folder.Path("hosts");
    m_runtime = std::make_shared<ecap::ScanRuntime>(options);
  }

  static inline std::unique_ptr<Lab> s_current;
  bool m_contentCheck;
  hk::TempFolder m_folder{"xrsm-adapter-bench-"};
  std::shared_ptr<ecap::ScanRuntime> m_runtime;
};

// One transaction through the adapter as Squid runs it; false when the
// answer was not the one expected.
[[gnu::noinline]] bool ThroughAdapter(ecap::ScanRuntime& a_runtime, const std::shared_ptr<ecap::ScanRuntime>& a_shared, bool a_refused) {
  auto request = fs::FakeMessage::Parse(a_refused ? kRefused : kRequest, false);
  std::string shared;
  {
    fs::FakeXaction host(request, nullptr);
    host.SetOption("client_ip", "127.0.0.1");
    ecap::ScanXaction adapter(&host, ecap::Direction::kRequest, a_shared);
    const fs::Outcome outcome = host.Run(adapter);
    if (a_refused) return outcome.answer == fs::Outcome::Answer::kAdapted && outcome.body.size() > 1000;
    const libecap::Area id = adapter.option(libecap::Name(ecap::AdapterOptions::kSharedName));
    shared.assign(id.start, id.size);
  }
  auto response = fs::FakeMessage::Parse(kResponse, true);
  fs::FakeXaction host(response, request, {kPage, kPage.size(), kPage.size(), false});
  host.SetOption(ecap::AdapterOptions::kSharedName, shared);
  ecap::ScanXaction adapter(&host, ecap::Direction::kResponse, a_shared);
  const fs::Outcome outcome = host.Run(adapter);
  (void)a_runtime;
  return outcome.bodyAtEnd && outcome.body.size() == kPage.size();
}

// The module's own work for the same transaction: its scan events on one
// context and record, with pieces built once.
[[gnu::noinline]] bool ThroughModule(ecap::ScanRuntime& a_runtime, bool a_refused, const std::vector<hk::PieceContent>& a_request,
                   const std::vector<hk::PieceContent>& a_response, const std::vector<hk::PieceContent>& a_held) {
  const std::shared_ptr<ecap::ClientTransaction> transaction = a_runtime.Begin();
  if (!transaction) return false;
  XrsmTransactionRecord* record = transaction->record();
  std::snprintf(record->url, sizeof record->url, "%s",
                a_refused ? "http://malware.test/catalogue/item.html?id=4711"
                          : "http://www.xrsm.test/catalogue/item.html?id=4711");
  record->direction = XRSM_DIRECTION_REQUEST;
  record->flags = XRSM_TXN_HEADER_PHASE;
  const ecap::ClientTransaction::Outcome request = transaction->Scan(a_request, false);
  if (a_refused) return request.result == XRSM_FLOW_PAGE;
  record = transaction->record();
  record->direction = XRSM_DIRECTION_RESPONSE;
  record->flags = XRSM_TXN_HEADER_PHASE | XRSM_TXN_BINARY_CHECK;
  record->typeBits = ecap::kTypePage;
  transaction->Scan(a_response, false);
  if ((record->flags & XRSM_TXN_COMPLETED_BODY) == 0) return true;
  record->flags = (record->flags & ~XRSM_TXN_HEADER_PHASE) | XRSM_TXN_BODY_PHASE;
  transaction->Scan(a_held, true);
  record->flags = (record->flags & ~XRSM_TXN_BODY_PHASE) | XRSM_TXN_COMPLETED_BODY;
  return transaction->Scan(a_held, true).result == XRSM_FLOW_PASS;
}

void BM_AdapterTransaction(benchmark::State& a_state) {
  const std::shared_ptr<ecap::ScanRuntime>& runtime = Lab::For(a_state.range(0) != 0).runtime();
  const bool refused = a_state.range(1) != 0;
  // The first transaction sets up what the module and libclamav keep.
  ThroughAdapter(*runtime, runtime, refused);
  for (auto _ : a_state) {
    if (!ThroughAdapter(*runtime, runtime, refused)) {
      a_state.SkipWithError("the adapter gave another answer");
      break;
    }
  }
}

void BM_ModuleTransaction(benchmark::State& a_state) {
  const std::shared_ptr<ecap::ScanRuntime>& runtime = Lab::For(a_state.range(0) != 0).runtime();
  const bool refused = a_state.range(1) != 0;
  const std::vector<hk::PieceContent> request = hk::SplitMessageText(refused ? kRefused : kRequest, true);
  const std::vector<hk::PieceContent> response = hk::SplitMessageText(kResponse, false);
  std::vector<hk::PieceContent> held = response;
  held.push_back(hk::MemoryBody(kPage));
  ThroughModule(*runtime, refused, request, response, held);
  for (auto _ : a_state) {
    if (!ThroughModule(*runtime, refused, request, response, held)) {
      a_state.SkipWithError("the module gave another answer");
      break;
    }
  }
}

// {content check, refused}
BENCHMARK(BM_ModuleTransaction)->Args({0, 0})->Args({0, 1})->Args({1, 0});
BENCHMARK(BM_AdapterTransaction)->Args({0, 0})->Args({0, 1})->Args({1, 0});

}  // namespace

int main(int argc, char** argv) {
  Vantle::Bench::RatioReporter reporter(Vantle::Bench::Clock::kCpu);
  if (!Vantle::Bench::RunBenchmarks(argc, argv, reporter)) return 1;
  Lab::Release();
  reporter.PrintRatio("passed page through the adapter / the module's events alone", "BM_AdapterTransaction/0/0",
                      "BM_ModuleTransaction/0/0");
  reporter.PrintRatio("refused request through the adapter / the module's event alone", "BM_AdapterTransaction/0/1",
                      "BM_ModuleTransaction/0/1");
  reporter.PrintRatio("held page (content check on) through the adapter / the module's events alone",
                      "BM_AdapterTransaction/1/0", "BM_ModuleTransaction/1/0");
  return 0;
}
