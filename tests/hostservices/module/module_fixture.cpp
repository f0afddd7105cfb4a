/*
 * Drives the real module the way a proxy would, with the host services behind it. A
 * ScannedTransaction owns one host record, which keeps its state while its message is replaced and
 * scanned again phase by phase. ModuleServicesTest loads the library, starts the services and
 * creates the contexts that scans need; Init must come before any context, and contexts are freed
 * before the module exits. The remaining functions edit the policy, build request text and pick
 * pages apart.
 */
#include "module_fixture.h"

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace xrsm::servicestest {

namespace {

// The bits Scan replaces on each call, so that a record scanned in the header phase does not still
// carry that bit in its body phase.
constexpr uint32_t kPhaseFlags =
    XRSM_TXN_HEADER_PHASE | XRSM_TXN_BODY_PHASE | XRSM_TXN_COMPLETED_BODY | XRSM_TXN_CONNECTION_PHASE;

}  // namespace

ScannedTransaction::ScannedTransaction(const hostkit::HostMemory& a_memory, const std::string& a_url,
                                       std::string_view a_request, const char* a_address)
    : m_memory(a_memory) {
  hostkit::RecordFields fields;
  fields.direction = XRSM_DIRECTION_REQUEST;
  fields.url = a_url;
  fields.processId = 4242;
  fields.threadId = 17;
  if (a_address != nullptr) {
    fields.secondAddress.family = XRSM_AF_INET;
    // inet_pton returns 1 just for valid dotted IPv4 text. With a null address the field keeps its
    // default.
    EXPECT_EQ(::inet_pton(AF_INET, a_address, fields.secondAddress.address), 1) << a_address;
  }
  m_record = hostkit::BuildRecord(m_memory, fields, hostkit::BuildChain(m_memory, hostkit::SplitMessageText(a_request, true)));
}

ScannedTransaction::~ScannedTransaction() {
  if (m_record != nullptr) hostkit::FreeRecord(m_memory, m_record);
}

int32_t ScannedTransaction::Scan(const hostkit::ModuleExports& a_module, XrsmContext a_context, uint32_t a_phase,
                                 uint32_t a_extraFlags) {
  // Extra flags outside kPhaseFlags are not cleared here, so they stay on the record for later
  // scans of the same transaction.
  m_record->flags = (m_record->flags & ~kPhaseFlags) | a_phase | a_extraFlags;
  XrsmScanEvent event = hostkit::MakeScanEvent(m_record);
  const int32_t result = a_module.XrsmScan(a_context, &event);
  // The destructor frees m_record, so the module must not have put another record in its place.
  EXPECT_EQ(event.record, m_record) << "the module gives the host's record back";
  return result;
}

// Only the pieces and the direction change; flags, type bits and digest stay. The old chain is
// freed before a_text is read, so a_text must not point into it.
void ScannedTransaction::SetMessage(std::string_view a_text, int32_t a_direction) {
  hostkit::FreeChain(m_memory, m_record->pieces);
  m_record->pieces = hostkit::BuildChain(m_memory, hostkit::SplitMessageText(a_text, a_direction == XRSM_DIRECTION_REQUEST));
  m_record->direction = a_direction;
}

std::vector<std::string> ScannedTransaction::Lines() const {
  std::vector<std::string> lines = hostkit::ReadLines(m_record->pieces);
  for (std::string& line : lines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  }
  return lines;
}

void ModuleServicesTest::SetUp() {
  ServicesTest::SetUp();
  std::string error;
  m_library = hostkit::ModuleLibrary::TryLoad(XRSM_MODULE_PATH, &error);
  ASSERT_NE(m_library, nullptr) << error;
  Start(ExamplePolicy());
}

// Contexts go first, then the module exits, then the library is released, and the services the
// module calls are taken down last.
void ModuleServicesTest::TearDown() {
  if (m_initialised) {
    for (const XrsmContext context : m_contexts) module().XrsmFreeContext(context);
    module().XrsmFreeContext(XRSM_DRAIN_CONTEXTS);
    EXPECT_EQ(module().XrsmExit(0), XRSM_OK);
  }
  m_library.reset();
  ServicesTest::TearDown();
}

int32_t ModuleServicesTest::Init() {
  // Set before the call, so TearDown runs XrsmExit even when XrsmInit reports a failure.
  m_initialised = true;
  return module().XrsmInit(services().Table());
}

// Ends the module before the test does, for tests that need its background work finished. Clearing
// the flag and the list keeps TearDown from freeing or exiting twice; the library stays loaded, so
// Init can follow.
void ModuleServicesTest::Exit() {
  for (const XrsmContext context : m_contexts) module().XrsmFreeContext(context);
  m_contexts.clear();
  module().XrsmFreeContext(XRSM_DRAIN_CONTEXTS);
  m_initialised = false;
  EXPECT_EQ(module().XrsmExit(0), XRSM_OK);
}

// The module is down while the services restart, and Init then hands it their current table.
// Contexts from before are no longer valid.
void ModuleServicesTest::RestartAll() {
  Exit();
  Restart();
  ASSERT_EQ(Init(), XRSM_OK);
}

XrsmContext ModuleServicesTest::Context() {
  const XrsmContextRecord record = services().PrepareContext();
  const XrsmContext context = module().XrsmCreateContext(&record);
  EXPECT_NE(context, 0u);
  if (context != 0) m_contexts.push_back(context);
  return context;
}

// Uses a context of its own that is not kept in m_contexts. The inner block ends the transaction
// before that context is freed, and the text is copied out while the record still exists.
ModuleServicesTest::Scanned ModuleServicesTest::ScanRequest(const std::string& a_url, const std::string& a_host,
                                                            const char* a_address, uint32_t a_flags) {
  Scanned scanned;
  const XrsmContextRecord record = services().PrepareContext();
  const XrsmContext context = module().XrsmCreateContext(&record);
  EXPECT_NE(context, 0u);
  if (context == 0) return scanned;
  {
    ScannedTransaction transaction(Memory(), a_url,
                                   "GET " + a_url + " HTTP/1.1\r\nHost: " + a_host + "\r\nUser-Agent: test\r\n\r\n",
                                   a_address);
    scanned.result = transaction.Scan(module(), context, XRSM_TXN_HEADER_PHASE, a_flags);
    scanned.message = transaction.Text();
  }
  module().XrsmFreeContext(context);
  return scanned;
}

// A file that cannot be opened reads as an empty string.
std::string ModuleServicesTest::PolicyFile(const std::string& a_name) const {
  std::ifstream in(policy() / a_name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the first occurrence only, and the services must accept the edited policy at once.
void ModuleServicesTest::EditPolicy(const std::string& a_name, const std::string& a_from, const std::string& a_to) {
  std::string text = PolicyFile(a_name);
  const size_t at = text.find(a_from);
  ASSERT_NE(at, std::string::npos) << a_name << " has no '" << a_from << "'";
  text.replace(at, a_from.size(), a_to);
  WritePolicyFile(a_name, text);
  ASSERT_TRUE(services().Reload().applied);
}

std::string RequestText(const std::string& a_method, const std::string& a_url, const std::string& a_headers,
                        const std::string& a_body) {
  const size_t host = a_url.find("://") + 3;
  const size_t path = std::min(a_url.find('/', host), a_url.size());
  const std::string target = path < a_url.size() ? a_url.substr(path) : "/";
  return a_method + " " + target + " HTTP/1.1\r\nHost: " + a_url.substr(host, path - host) + "\r\n" + a_headers +
         "\r\n" + a_body;
}

// "&amp;" is decoded last, so "&amp;lt;" becomes "&lt;" and not "<". Each search resumes after the
// inserted character, so nothing is decoded twice.
std::string UnescapeHtml(std::string a_text) {
  const std::pair<std::string_view, std::string_view> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    for (size_t at = a_text.find(entity); at != std::string::npos; at = a_text.find(entity, at + character.size())) {
      a_text.replace(at, entity.size(), character);
    }
  }
  return a_text;
}

// Takes the first a_open and the nearest a_close after it. Nothing is returned if either is
// absent, while adjacent markers give an empty string.
std::optional<std::string> Between(const std::string& a_page, std::string_view a_open, std::string_view a_close) {
  const size_t open = a_page.find(a_open);
  if (open == std::string::npos) return std::nullopt;
  const size_t from = open + a_open.size();
  const size_t close = a_page.find(a_close, from);
  if (close == std::string::npos) return std::nullopt;
  return a_page.substr(from, close - from);
}

}  // namespace xrsm::servicestest
