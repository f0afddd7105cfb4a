/*
 * Takes the module through a whole life in a host and reports at each step whether it went as the
 * demo expects. The steps build on each other: LoadSettings, StartHost, Init, CreateContext, the
 * scans, Stop, ShowFeedback, Account. m_settings, m_host, m_initialised and m_context hold how far
 * the session came, and a step whose forerunner is absent returns early. Scans pass through
 * ScanRecord, which takes back whatever record the module left. The main transaction stays in
 * m_record over three phases, while the other sections own theirs in a DemoTransaction.
 */
#include "hostkit/demo/host_session.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "hostkit/demo/demo_messages.h"
#include "hostkit/message.h"
#include "hostkit/settings_file.h"
#include "xrsm/approval.h"

namespace xrsm::demo {

namespace {

using hostkit::ModuleLibrary;

// The main transaction and every DemoTransaction carry this process and kClientThread, so a
// repeated refusal comes from the same client.
constexpr uint32_t kClientProcess = 4242;
// The demo policy's hosts (examples/demo-policy/lists).
constexpr const char* kRefusedHost = "gambling.example.test";
constexpr const char* kPendingHost = "news.example.test";
// The feedback records the session sends: the two refusals of different
// URLs at once, and at the last flush the summary of the repeated one.
constexpr size_t kFeedbackRecords = 3;
constexpr uint32_t kClientThread = 17;
// The flags a host sets to say which phase an event is.
constexpr uint32_t kPhaseFlags =
    XRSM_TXN_HEADER_PHASE | XRSM_TXN_BODY_PHASE | XRSM_TXN_COMPLETED_BODY | XRSM_TXN_CONNECTION_PHASE;

// 64 bits hold both the unsigned flag words and the signed flow results without changing a value,
// so one row type serves both tables.
struct Named {
  int64_t value;
  const char* name;
};

// clang-format off
const Named kFlagNames[] = {
    {XRSM_TXN_CANNOT_HOLD, "cannot hold"},            {XRSM_TXN_HOLD, "hold"},
    {XRSM_TXN_BODY_PHASE, "body phase"},              {XRSM_TXN_HEADER_PHASE, "header phase"},
    {XRSM_TXN_COMPLETED_BODY, "completed body"},      {XRSM_TXN_TRACED, "traced"},
    {XRSM_TXN_SCANNED_STATUS, "scanned status"},      {XRSM_TXN_DIRECT_DOWNLOAD, "direct download"},
    {XRSM_TXN_URLF_KIND_8, "URL filter kind 8"},      {XRSM_TXN_SECOND_SOURCE, "second source"},
    {XRSM_TXN_URL_CUT, "URL cut"},                    {XRSM_TXN_URLF_KIND_9, "URL filter kind 9"},
    {XRSM_TXN_REQUEST_DONE, "request done"},          {XRSM_TXN_PROCESS_LOOKED_UP, "process looked up"},
    {XRSM_TXN_CONNECTION_PHASE, "connection phase"},  {XRSM_TXN_URLF_DECIDED, "URL filter decided"},
    {XRSM_TXN_EXCLUDED, "excluded"},                  {XRSM_TXN_PROCESS_EXCLUDED, "process excluded"},
    {XRSM_TXN_SITE_MATCHED, "site matched"},          {XRSM_TXN_MONITOR_ONLY, "monitor only"},
    {XRSM_TXN_BINARY_CHECK, "binary check"},          {XRSM_TXN_REPORT_DOWNLOAD, "report download"},
};
// These rows also define which results count as valid: for a value without a row FlowMeaning
// returns null, and ScanRecord then reports the scan as failed. A new flow result needs a row here
// before the demo accepts it.
const Named kFlowResults[] = {
    {XRSM_FLOW_FAILED, "failure; the message passes"},
    {XRSM_FLOW_PASS, "pass"},
    {XRSM_FLOW_HEADERS_REWRITTEN, "request headers rewritten"},
    {XRSM_FLOW_PAGE, "replaced by a notification page"},
    {XRSM_FLOW_CONTENT_REFUSED_ALT, "refused by the content check"},
    {XRSM_FLOW_CONTENT_REFUSED, "refused by the content check"},
    {XRSM_FLOW_CONTENT_PAGE, "refused, replaced by the content-check page"},
};
// clang-format on

const char* FlowMeaning(int32_t a_result) {
  for (const auto& row : kFlowResults) {
    if (row.value == a_result) return row.name;
  }
  return nullptr;
}

// Lists the names of the bits that are set, in table order and not in bit order. A set bit without
// a row is left out, so "none" means that no named flag is set.
std::string FlagList(uint32_t a_flags) {
  std::string list;
  for (const auto& row : kFlagNames) {
    if ((a_flags & row.value) == 0) continue;
    char item[64];
    std::snprintf(item, sizeof(item), "%s0x%llx %s", list.empty() ? "" : ", ",
                  static_cast<unsigned long long>(row.value), row.name);
    list += item;
  }
  return list.empty() ? "none" : list;
}

// Gives the time in FILETIME units, 100 nanoseconds counted from 1601. The constant is 1970 on
// that scale, and each microsecond since then is ten units: one second after 1970 gives
// 116444736000000000 + 10000000.
uint64_t FileTimeNow() {
  constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsFileTime +
         static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since1970).count()) * 10;
}

void PrintIndented(const std::string& a_text, const char* a_indent) {
  for (size_t start = 0; start < a_text.size();) {
    // Without a further newline find returns npos, and min turns that into the end of the text.
    // The last line is therefore printed whether or not a newline ends it, and a final newline
    // adds no empty line: "a\n\nb\n" prints "a", an empty line and "b".
    const size_t end = std::min(a_text.find('\n', start), a_text.size());
    std::printf("%s%.*s\n", a_indent, static_cast<int>(end - start), a_text.data() + start);
    start = end + 1;
  }
}

const char* OnOff(bool a_on) { return a_on ? "on" : "off"; }

// The SHA-1 a proxy computes of a body it relayed, in the record's digest
// block; the module reports a plain download with it. Its hexadecimal text.
std::string DigestBody(std::string_view a_body, XrsmTransactionRecord& a_record) {
  unsigned int length = 0;
  // The digest goes straight into the record, where the module finds it. The returned text is for
  // printing: SHA-1 gives 20 bytes, so 40 hexadecimal digits, or "?" when OpenSSL reports a
  // failure.
  if (EVP_Digest(a_body.data(), a_body.size(), a_record.digest, &length, EVP_sha1(), nullptr) != 1) return "?";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", a_record.digest[i]);
    text += pair;
  }
  return text;
}

// The text field a_key of a JSON line; empty when it has none.
std::string JsonText(const std::string& a_line, const std::string& a_key) {
  // The pattern takes in the colon and the opening quote, so a key matches only with a text value
  // written without spaces: "url" finds "url":"x" but not "originUrl":"x", as the quote stands
  // right before the name.
  const std::string quoted = "\"" + a_key + "\":\"";
  const size_t at = a_line.find(quoted);
  if (at == std::string::npos) return {};
  const size_t from = at + quoted.size();
  // The value is returned as it stands in the line, up to the next quote, with no escapes decoded.
  return a_line.substr(from, a_line.find('"', from) - from);
}

// A proxy installs its notification templates next to the module: the
// module reads them from its own folder only.
void InstallTemplates(const std::filesystem::path& a_from, const std::filesystem::path& a_moduleFolder) {
  std::error_code error;
  // The error overload reports a folder that is missing or cannot be read as a printed line
  // instead of an exception. The session goes on, and the module's own start then shows whether it
  // needed a template.
  std::filesystem::directory_iterator files(a_from, error);
  if (error) {
    std::printf("  templates:  none in %s\n", a_from.c_str());
    return;
  }
  for (const auto& entry : files) {
    if (!entry.is_regular_file()) continue;
    const auto target = a_moduleFolder / entry.path().filename();
    // update_existing copies when the target is missing or older than the source. False without an
    // error therefore means that the file there is already current, which the line below prints as
    // "already in".
    const bool copied =
        std::filesystem::copy_file(entry.path(), target, std::filesystem::copy_options::update_existing, error);
    std::printf("  template:   %s %s %s\n", entry.path().filename().c_str(),
                error ? "NOT copied to" : (copied ? "copied to" : "already in"), a_moduleFolder.c_str());
  }
}

}  // namespace

HostSession::HostSession(std::filesystem::path a_policyFolder, std::filesystem::path a_templateFolder)
    : m_policyFolder(std::move(a_policyFolder)), m_templateFolder(std::move(a_templateFolder)) {}

// Calls neither Stop nor Account. The caller runs them, so that the module is shut down while the
// host table still exists and the record in m_record is given back.
HostSession::~HostSession() = default;

// Shows the policy folder, then loads module.conf and lays out its blocks for printing. The loaded
// settings stay in m_settings, which StartHost takes as the sign that this step succeeded.
bool HostSession::LoadSettings(const ModuleLibrary&) {
  std::printf("  policy folder: %s\n", m_policyFolder.c_str());
  std::error_code error;
  // With the error overload a folder that cannot be opened gives an empty listing, not an
  // exception; the load below then decides the outcome.
  for (const auto& entry : std::filesystem::directory_iterator(m_policyFolder, error)) {
    std::printf("    %s%s\n", entry.path().filename().c_str(), entry.is_directory() ? "/" : "");
  }
  std::vector<hostkit::SettingsBlock> blocks;
  try {
    m_settings = hostkit::LoadSettingsFile(m_policyFolder / "module.conf");
    blocks = m_settings->Blocks();
  } catch (const std::exception& problem) {
    std::printf("  cannot use the settings: %s\n", problem.what());
    // Blocks may throw after the assignment has already filled m_settings. Clearing it keeps the
    // rule that a value there means both the file and its blocks were usable, so StartHost refuses
    // to go on.
    m_settings.reset();
    return false;
  }
  const auto& s = *m_settings;
  std::printf("  module.conf, which the services serve as the module's settings blocks:\n");
  std::printf("  pending ratings: %s (the policy's news category is rated later)\n", OnOff(s.pendingAllowed != 0));
  std::printf("  approval links: %s, challenge %s with %u digits, valid %u s\n", OnOff(s.approval.approvalEnabled != 0),
              OnOff(s.approval.challengeEnabled == 1), s.approval.challengeDigits, s.approval.approvalLifetime);
  std::printf("  components: URL filter %s, download scan %s, content check %s, header rewrite %s\n",
              OnOff(s.urlFilterOn), OnOff(s.downloadScanOn), OnOff(s.contentCheckOn), OnOff(s.headerRewriteOn));
  std::printf("  history:    %s, %u entries, %zu excluded extensions\n",
              s.main.historyFile.empty() ? "(off)" : s.main.historyFile.c_str(), s.main.historyMaxEntries,
              s.main.excludedExtensions.size());
  std::printf("  downloads:  files up to %u bytes, %u archive items, %u tasks at once\n", s.download.maxScanFileSize,
              s.download.maxArchiveItems, s.download.maxPendingScanTasks);
  std::string codes;
  for (const int32_t code : s.scannedStatusCodes) codes += " " + std::to_string(code);
  std::printf("  scanned status codes:%s\n", codes.c_str());
  std::printf("  blocks (slot, kind, component, block):\n");
  for (const auto& block : blocks) {
    const auto& address = block.address;
    std::printf("    %-13s (%5d, 0x%05x, %4d) %4zu bytes  %s\n",
                address.slot == hostkit::ConfigSlot::kQueryConfigEx ? "QueryConfigEx" : "QueryConfig", address.kind,
                static_cast<unsigned>(address.component), address.block, block.bytes.size(), address.name);
  }
  return true;
}

bool HostSession::StartHost(const ModuleLibrary& a_library) {
  // Without usable settings no host is made. m_host stays null, which makes Init return false,
  // while Stop and Account report that there is nothing to do.
  if (!m_settings) return false;
  try {
    // The constructor throws for a broken policy, for a runtime folder that cannot be made and for
    // a second live host. Each case ends here as a printed line, with m_host still null.
    m_host = std::make_unique<DemoHost>(m_policyFolder);
  } catch (const std::exception& problem) {
    std::printf("  cannot start the host services: %s\n", problem.what());
    return false;
  }
  // Every pointer-sized word of the table that is set is an offered slot.
  const HostInterface* table = m_host->table();
  void* words[sizeof(HostInterface) / sizeof(void*)];
  // Copying the words out allows them to be looked at as plain pointers without reading the table
  // through another type. The array's length is rounded down, so the copy never reads past the
  // table.
  std::memcpy(words, table, sizeof(words));
  size_t offered = 0;
  for (void* word : words) offered += word != nullptr ? 1 : 0;
  std::printf("  the host services over %s\n", m_policyFolder.c_str());
  std::printf("  runtime folder: %s (logs, state, data; removed at the end)\n", m_host->RuntimeFolder().c_str());
  std::printf("  slots offered: %zu; every call the module makes is printed as\n", offered);
  std::printf("    %-17s %-32s -> %s\n", "slot", "(arguments)", "what the services answered");
  std::string line;
  for (const char* slot : m_host->NotOffered()) {
    // Wraps the list at about 72 characters. The separator is not counted: a line of 60 with a
    // name of 12 gives 72, still fits, and comes out 74 long.
    if (line.size() + std::strlen(slot) > 72) {
      std::printf("  not offered: %s\n", line.c_str());
      line.clear();
    }
    line += (line.empty() ? "" : ", ") + std::string(slot);
  }
  if (!line.empty()) std::printf("  not offered: %s\n", line.c_str());
  std::printf("  (a proxy has no client processes, so no process paths; the policy offers no\n");
  std::printf("  scanning platform)\n");
  // Must happen before Init: the module looks for its templates beside itself, and XrsmInit fails
  // when a file named by the settings is not there. The loaded path is used because that is where
  // the running module really lies.
  InstallTemplates(m_templateFolder, std::filesystem::path(a_library.LoadedPath()).parent_path());
  return true;
}

bool HostSession::Init(const ModuleLibrary& a_library) {
  if (m_host == nullptr) return false;
  std::printf("  XrsmInit(table):\n");
  // The module gets a pointer to the table inside DemoHost. The host therefore has to outlive the
  // module's use of it, and m_host is not reset before Account.
  const int32_t result = a_library.exports().XrsmInit(m_host->table());
  std::printf("  XrsmInit -> %d (%s)\n", result, StatusMeaning(result));
  if (result == XRSM_OK) {
    // Stop calls XrsmExit only when this is set, so a failed start is not followed by an exit
    // call.
    m_initialised = true;
    return true;
  }
  std::printf("  XrsmInit stops at the first failing step and returns its code:\n");
  std::printf("    settings block 0 or 9527 not served: the host's QueryConfig result\n");
  std::printf("    -1: the URL history file has no module folder to live in\n");
  std::printf("    -3: a page list of the settings breaks the list format\n");
  std::printf("    -6: a template file named by the settings does not exist\n");
  std::printf("    -8: a template file cannot be read, or the history file written\n");
  std::printf("    -7: out of memory while starting\n");
  return false;
}

// Needs a successful Init. The handle in m_context is what the scans pass on, and zero stands for
// "no context", which makes each of them return false.
bool HostSession::CreateContext(const ModuleLibrary& a_library) {
  if (!m_initialised) return false;
  // The services name the components the policy offers.
  const XrsmContextRecord record = m_host->services().PrepareContext();
  std::printf("  XrsmCreateContext(kind %d, components 0x%x as the policy offers them, reload %d):\n", record.kind,
              record.components, record.reload);
  m_context = a_library.exports().XrsmCreateContext(&record);
  if (m_context == 0) {
    std::printf("  XrsmCreateContext -> 0: no context. The set-up fails when the host opens no\n");
    std::printf("  handle for a component asked for, or when the content check (0x200) or header\n");
    std::printf("  rewriting (0x400) is asked for while its switch is off in the settings.\n");
    return false;
  }
  std::printf("  XrsmCreateContext -> context 0x%llx\n", static_cast<unsigned long long>(m_context));
  return true;
}

// Scans the session's main record. m_record goes in by reference, so it follows the module when
// that gives back another record or none.
bool HostSession::Scan(const ModuleLibrary& a_library, const char* a_phase) {
  return ScanRecord(a_library, a_phase, m_record);
}

// The one place where the demo calls XrsmScan. It photographs the record before the call, prints
// the differences after it, and leaves in a_record what the module gave back. A caller that
// expects a particular outcome asks for a_result, since the return value says only that the scan
// worked.
bool HostSession::ScanRecord(const ModuleLibrary& a_library, const char* a_phase, XrsmTransactionRecord*& a_record,
                             int32_t* a_result) {
  const uint32_t before = a_record->flags;
  // The text has to be taken now: the module works on this same record and may change its pieces,
  // so nothing would be left to compare with afterwards.
  const std::string textBefore = hostkit::ReadMessageText(a_record->pieces);
  const size_t piecesBefore = hostkit::ReadChain(a_record->pieces).size();
  std::printf("  %s: %zu pieces, flags %s\n", a_phase, piecesBefore, FlagList(before).c_str());
  std::printf("  XrsmScan(context, event type %d, record %p):\n", XRSM_EVENT_TYPE_3, static_cast<void*>(a_record));
  XrsmScanEvent event = hostkit::MakeScanEvent(a_record);
  const int32_t result = a_library.exports().XrsmScan(m_context, &event);
  // Stored before the record is checked, so the caller gets the code even when the module gives no
  // record back.
  if (a_result != nullptr) *a_result = result;
  const char* meaning = FlowMeaning(result);
  std::printf("  XrsmScan -> %d (%s)\n", result, meaning != nullptr ? meaning : "NOT A FLOW RESULT");
  if (event.record == nullptr) {
    std::printf("  the module gave no record back: the host has lost its transaction\n");
    // The caller's own pointer is cleared, so that neither a later phase nor the clean-up touches
    // a record the host no longer holds.
    a_record = nullptr;
    return false;
  }
  // The event is the source of truth after the call. The pointer passed in is not used again, as
  // the module may have put another record in its place.
  a_record = event.record;
  const uint32_t after = a_record->flags;
  // Bits on now and off before were set; the next line turns the test round. With 0101 before and
  // 0110 after, 0010 was set and 0001 cleared, while 0100 is in neither list.
  std::printf("  flags set by the module:     %s\n", FlagList(after & ~before).c_str());
  std::printf("  flags cleared by the module: %s\n", FlagList(before & ~after).c_str());
  std::printf("  verdict result word:         %d\n", a_record->verdict.result);
  std::printf("  ratings still pending:       %d\n", a_record->pendingRatings);
  const std::string textAfter = hostkit::ReadMessageText(a_record->pieces);
  // Compares the text and not the pieces, so a message that was only cut up differently counts as
  // unchanged.
  if (textAfter == textBefore) {
    std::printf("  message given back unchanged\n");
  } else {
    std::printf("  message given back changed:\n");
    PrintIndented(hostkit::RenderChain(a_record->pieces), "    ");
  }
  // A page or a refusal is a success here, because the module did its work. Only the failure code
  // and a result outside the table make the scan itself fail.
  return meaning != nullptr && result != XRSM_FLOW_FAILED;
}

// Starts the main transaction. The record it builds stays in m_record for the two response phases
// and is freed in Account, so those phases have to follow this one.
bool HostSession::ScanRequest(const ModuleLibrary& a_library) {
  if (m_context == 0) return false;
  const hostkit::HostMemory memory = m_host->Memory();
  hostkit::RecordFields fields;
  fields.direction = XRSM_DIRECTION_REQUEST;
  fields.flags = XRSM_TXN_HEADER_PHASE;
  fields.url = kUrl;
  fields.processId = kClientProcess;
  fields.threadId = kClientThread;
  fields.typeBits = 1;
  fields.hostValue = XRSM_HOST_VALUE_SITE_RULES;  // ask for the site rules in the monitor hooks
  fields.transactionTime = FileTimeNow();
  // The chain is built first and belongs to this method until BuildRecord succeeds. From then on
  // it hangs on the record and goes with it.
  MessagePiece* chain = hostkit::BuildChain(memory, hostkit::SplitMessageText(kRequest, true));
  m_record = chain != nullptr ? hostkit::BuildRecord(memory, fields, chain) : nullptr;
  if (m_record == nullptr) {
    // Without a record nothing else refers to the pieces. Left alone, they would show up in
    // Account as host blocks that never came back.
    hostkit::FreeChain(memory, chain);
    std::printf("  the host could not build its record\n");
    return false;
  }
  std::printf("  transaction: %s, client pid %u tid %u\n", kUrl, kClientProcess, kClientThread);
  return Scan(a_library, "request, header phase");
}

// Second phase of the main transaction. It needs the record ScanRequest left behind, which is null
// when the module gave none back.
bool HostSession::ScanResponseHeaders(const ModuleLibrary& a_library) {
  if (m_context == 0 || m_record == nullptr) return false;
  // The same transaction record carries the response: the host swaps the
  // pieces, turns the direction and sets the phase; the module's marks stay.
  const hostkit::HostMemory memory = m_host->Memory();
  // The new pieces are built before the old ones are freed. When memory runs out, the record still
  // has its request chain, and Account can free it as usual.
  MessagePiece* chain = hostkit::BuildChain(memory, hostkit::SplitMessageText(kResponseHeaders, false));
  if (chain == nullptr) return false;
  hostkit::FreeChain(memory, m_record->pieces);
  m_record->pieces = chain;
  m_record->direction = XRSM_DIRECTION_RESPONSE;
  m_record->flags = (m_record->flags & ~kPhaseFlags) | XRSM_TXN_HEADER_PHASE;
  return Scan(a_library, "response, header phase");
}

// Last phase of the main transaction. Unlike the header phase it keeps the pieces already there
// and appends the body, so the module sees the headers and the content in one chain.
bool HostSession::ScanResponseBody(const ModuleLibrary& a_library) {
  if (m_context == 0 || m_record == nullptr) return false;
  const hostkit::HostMemory memory = m_host->Memory();
  MessagePiece* body = hostkit::BuildChain(memory, {hostkit::MemoryBody(kResponseBody)});
  if (body == nullptr) return false;
  // tail points at the link to fill and not at a piece, so an empty chain needs no case of its
  // own: the first link is the record's pieces field.
  MessagePiece** tail = &m_record->pieces;
  // The module may have rebuilt this chain, so the walk is bounded: a chain that loops back on
  // itself would otherwise hang the demo. One of exactly kMaxChainPieces pieces still reaches its
  // null link.
  for (size_t walked = 0; *tail != nullptr && walked < hostkit::kMaxChainPieces; ++walked) tail = &(*tail)->next;
  if (*tail != nullptr) {
    // The body was never linked in, so it has to be freed here; the record's own chain stays as it
    // was.
    hostkit::FreeChain(memory, body);
    std::printf("  the piece chain the module gave back does not end\n");
    return false;
  }
  *tail = body;
  m_record->flags = (m_record->flags & ~kPhaseFlags) | XRSM_TXN_BODY_PHASE;
  // Done before the scan, since the module reads the digest from the record during this phase.
  const std::string sha1 = DigestBody(kResponseBody, *m_record);
  std::printf("  body: %zu bytes in memory; the host digested it (SHA-1 %s)\n", kResponseBody.size(), sha1.c_str());
  return Scan(a_library, "response, body phase");
}

namespace {

// A transaction of its own, for the sections that show one behaviour each,
// in the services' host memory.
class DemoTransaction {
 public:
  // Builds a request record in its header phase. A constructor that only leaves null on failure
  // needs no exception, so each user has to test record() before scanning.
  DemoTransaction(const hostkit::HostMemory& a_memory, const std::string& a_url, std::string_view a_request)
      : m_memory(a_memory) {
    hostkit::RecordFields fields;
    fields.direction = XRSM_DIRECTION_REQUEST;
    fields.flags = XRSM_TXN_HEADER_PHASE;
    fields.url = a_url;
    fields.processId = kClientProcess;
    fields.threadId = kClientThread;
    fields.typeBits = 1;
    fields.transactionTime = FileTimeNow();
    MessagePiece* chain = hostkit::BuildChain(m_memory, hostkit::SplitMessageText(a_request, true));
    m_record = chain != nullptr ? hostkit::BuildRecord(m_memory, fields, chain) : nullptr;
    if (m_record == nullptr) hostkit::FreeChain(m_memory, chain);
  }
  // Frees the record the module last gave back, which need not be the one built here. It uses the
  // services' memory, so a transaction must end before m_host is reset.
  ~DemoTransaction() { hostkit::FreeRecord(m_memory, m_record); }
  DemoTransaction(const DemoTransaction&) = delete;
  DemoTransaction& operator=(const DemoTransaction&) = delete;

  // Returns a reference so that ScanRecord can replace the pointer. The destructor then frees the
  // right record, or has none left to free when the module kept it.
  XrsmTransactionRecord*& record() { return m_record; }
  // The host turns the record to the response: new pieces, the phase set.
  bool BecomeResponse(std::string_view a_response, uint32_t a_phase) {
    // Needs a record that is still there, so callers go on to this step only after ScanRecord
    // returned true. On failure the request pieces stay in place.
    MessagePiece* chain = hostkit::BuildChain(m_memory, hostkit::SplitMessageText(a_response, false));
    if (chain == nullptr) return false;
    hostkit::FreeChain(m_memory, m_record->pieces);
    m_record->pieces = chain;
    m_record->direction = XRSM_DIRECTION_RESPONSE;
    m_record->flags = (m_record->flags & ~kPhaseFlags) | a_phase;
    return true;
  }

 private:
  hostkit::HostMemory m_memory;
  XrsmTransactionRecord* m_record = nullptr;
};

// The text of a_page between a_open and the next a_close, with the
// entities a browser turns back before it uses it; nullopt without a_open.
std::optional<std::string> Between(const std::string& a_page, std::string_view a_open, std::string_view a_close) {
  const size_t open = a_page.find(a_open);
  if (open == std::string::npos) return std::nullopt;
  const size_t from = open + a_open.size();
  const size_t close = a_page.find(a_close, from);
  if (close == std::string::npos) return std::nullopt;
  std::string text = a_page.substr(from, close - from);
  // "&amp;" comes last on purpose. Decoded first, "&amp;lt;" would become "&lt;" and then "<"; in
  // this order it ends as "&lt;", the text that was escaped.
  const std::pair<std::string_view, std::string_view> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    // The search goes on behind the character just put in, so a decoded "&" is not read again as
    // the start of the same entity.
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + character.size())) {
      text.replace(at, entity.size(), character);
    }
  }
  return text;
}

std::string Request(const std::string& a_url) {
  const size_t host = a_url.find("://") + 3;
  const size_t path = a_url.find('/', host);
  return "GET " + a_url.substr(path) + " HTTP/1.1\r\nHost: " + a_url.substr(host, path - host) +
         "\r\nUser-Agent: xrsm-demo\r\n\r\n";
}

}  // namespace

bool HostSession::ScanRefusedRequest(const ModuleLibrary& a_library) {
  if (m_context == 0) return false;
  // The "<7>" is there for the page: put in unescaped, it would read as a tag. ScanRepeatedRefusal
  // uses the same URL to count as a repeat.
  const std::string url = std::string("http://") + kRefusedHost + "/tables/roulette?seat=<7>";
  std::printf("  transaction: %s (the policy refuses %s)\n", url.c_str(), kRefusedHost);
  DemoTransaction transaction(m_host->Memory(), url, Request(url));
  if (transaction.record() == nullptr) return false;
  int32_t result = 0;
  if (!ScanRecord(a_library, "request, header phase", transaction.record(), &result)) return false;
  // A scan that worked is not enough here, as a pass would return true as well.
  if (result != XRSM_FLOW_PAGE) {
    std::printf("  the request was not answered with a page\n");
    return false;
  }
  const auto page = hostkit::ReadBody(transaction.record()->pieces);
  if (!page.has_value()) return false;
  // The head holds the template's styles; the body shows what was filled in.
  const size_t body = page->find("<body");
  std::printf("  the page the browser gets instead, %zu bytes (placeholders filled, values escaped)%s:\n",
              page->size(), body != std::string::npos && body != 0 ? ", from its body on" : "");
  PrintIndented(page->substr(body == std::string::npos ? 0 : body), "    | ");
  // A placeholder still in the text means the template was sent without its values, so the section
  // fails although a page did arrive.
  return page->find("%URL%") == std::string::npos;
}

size_t HostSession::FeedbackRecords() const { return m_host->LogLines("feedback.jsonl").size(); }

// Has to follow ScanRefusedRequest. That scan sends the first feedback record for this URL;
// without it, this refusal would be the first one and not a repeat.
bool HostSession::ScanRepeatedRefusal(const ModuleLibrary& a_library) {
  if (m_context == 0) return false;
  const std::string url = std::string("http://") + kRefusedHost + "/tables/roulette?seat=<7>";
  std::printf("  transaction: %s once more, from the same client; refused again\n", url.c_str());
  const size_t recordsBefore = FeedbackRecords();
  DemoTransaction transaction(m_host->Memory(), url, Request(url));
  if (transaction.record() == nullptr) return false;
  int32_t result = 0;
  if (!ScanRecord(a_library, "request, header phase", transaction.record(), &result)) return false;
  // Compares the log before and after the scan. An equal count means the refusal wrote no record
  // of its own, which leaves it for the summary that ShowFeedback expects as the third record.
  const bool counted = FeedbackRecords() == recordsBefore;
  std::printf("  %s\n", counted ? "no feedback record now: the queue counts the repeat and sends one summary with"
                                  : "a feedback record was sent again: the repeat was NOT counted");
  if (counted) std::printf("  its HitCount when it flushes, once an hour or when the module stops\n");
  return result == XRSM_FLOW_PAGE && counted;
}

// Shared by FollowApprovalLink and ScanApprovedRequest, so the later visit asks for exactly the
// URL that was approved. It lies on the refused host, so a pass shows the approval at work, and
// its path differs from the roulette page, so its refusal is reported separately.
std::string HostSession::ApprovedUrl() { return std::string("http://") + kRefusedHost + "/tables/poker?seat=7"; }

// Plays the user's part: gets refused, reads the challenge and the links out of the page, answers,
// and requests the "always allow" link. It succeeds when that request passes without a new rating
// and the URL is in the approved list.
bool HostSession::FollowApprovalLink(const ModuleLibrary& a_library) {
  if (m_context == 0) return false;
  const std::string url = ApprovedUrl();
  std::printf("  transaction: %s, refused with a page\n", url.c_str());
  DemoTransaction refused(m_host->Memory(), url, Request(url));
  if (refused.record() == nullptr) return false;
  int32_t result = 0;
  // The order of the two tests matters: result is worth reading only after the scan worked.
  if (!ScanRecord(a_library, "request, header phase", refused.record(), &result) || result != XRSM_FLOW_PAGE) {
    return false;
  }
  const std::string page = hostkit::ReadBody(refused.record()->pieces).value_or("");
  // The texts around each value have to match the notification template. When its markup changes,
  // these patterns must change with it, or the section ends with "no challenge".
  const auto challenge = Between(page, "<label for=\"response\">", "</label>");
  const auto onceLink = Between(page, "<form method=\"get\" action=\"", "\"");
  const auto addLink = Between(page, "formaction=\"", "\"");
  unsigned left = 0;
  unsigned right = 0;
  // sscanf returns the number of values read, so 2 means both numbers were found. "3 + 4 = " gives
  // 3 and 4, and the answer sent below is 7.
  if (!challenge || !onceLink || !addLink || std::sscanf(challenge->c_str(), "%u + %u = ", &left, &right) != 2) {
    std::printf("  the page carries no challenge or no approval links\n");
    return false;
  }
  std::printf("  the page asks \"%s\" and offers two links: the refused URL with its \"?\" hidden,\n",
              challenge->c_str());
  std::printf("  \"/\", the marker and a sealed token (a browser form appends ?Response=<answer>):\n");
  std::printf("    open once:    %s\n", onceLink->c_str());
  std::printf("    always allow: %s\n", addLink->c_str());

  // A person reads the page before answering; a token only counts from the
  // tick after the one it was issued at.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string followed = *addLink + "?Response=" + std::to_string(left + right);
  std::printf("  the user answers %u and chooses \"Always allow this page\"; the browser asks for\n    %s\n",
              left + right, followed.c_str());
  // Taken after the first scan, because the refusal itself needed a rating. What is counted from
  // here on belongs to the approved request alone.
  const size_t ratingsBefore = m_host->RatingCount();
  DemoTransaction approved(m_host->Memory(), followed, Request(followed));
  if (approved.record() == nullptr) return false;
  if (!ScanRecord(a_library, "request, header phase", approved.record(), &result)) return false;
  const bool rated = m_host->RatingCount() != ratingsBefore;
  const std::vector<std::string> listed = m_host->ApprovedList(XRSM_APPROVED_LIST_0);
  // A new entry is expected at the end of the list. Comparing with the full URL also shows that
  // the "?seat=7" hidden in the link was restored and that marker, token and answer are gone.
  const bool added = !listed.empty() && listed.back() == url;
  std::printf("  %s; %s; %s\n", result == XRSM_FLOW_PASS ? "the request passes" : "the request did NOT pass",
              rated ? "it was RATED again" : "no rating was asked for",
              added ? "the services keep the URL in their approved list" : "the approved list did NOT get the URL");
  std::printf("  (marker, token and answer were cut from the request line, the query put back)\n");
  std::printf("  state/approved-0.list, written whole and renamed into place:\n");
  for (const std::string& entry : listed) std::printf("    %s\n", entry.c_str());
  return result == XRSM_FLOW_PASS && !rated && added;
}

// Has to run after FollowApprovalLink, which puts this URL on the list. On its own it would meet
// the plain refusal of the host.
bool HostSession::ScanApprovedRequest(const ModuleLibrary& a_library) {
  if (m_context == 0) return false;
  const std::string url = ApprovedUrl();
  std::printf("  transaction: %s, a later visit to the approved page\n", url.c_str());
  DemoTransaction transaction(m_host->Memory(), url, Request(url));
  if (transaction.record() == nullptr) return false;
  int32_t result = 0;
  if (!ScanRecord(a_library, "request, header phase", transaction.record(), &result)) return false;
  std::printf("  %s\n", result == XRSM_FLOW_PASS
                             ? "it passes: the services' URL filter finds it in the approved list and answers unrated"
                             : "it did NOT pass");
  return result == XRSM_FLOW_PASS;
}

// Shows a rating that arrives late, with two scans of one record: the request leaves it open, and
// the connection phase of the response picks it up.
bool HostSession::ScanPendingRating(const ModuleLibrary& a_library) {
  if (m_context == 0) return false;
  const std::string url = std::string("http://") + kPendingHost + "/today.html";
  std::printf("  transaction: %s (the policy's news category is answered later)\n", url.c_str());
  DemoTransaction transaction(m_host->Memory(), url, Request(url));
  if (transaction.record() == nullptr) return false;
  if (!ScanRecord(a_library, "request, header phase", transaction.record())) return false;
  // Exactly one rating should be open now. With none, the second scan would have nothing to
  // collect and could not prove anything.
  if (transaction.record()->pendingRatings != 1) {
    std::printf("  no rating was left pending\n");
    return false;
  }
  std::printf("  the request went on; a worker of the context asks the URL filter again, with a\n");
  std::printf("  request that must be answered\n");
  if (!transaction.BecomeResponse(kResponseHeaders, XRSM_TXN_CONNECTION_PHASE)) return false;
  std::printf("  the connection phase collects the answer (it waits for the worker):\n");
  if (!ScanRecord(a_library, "response, connection phase", transaction.record())) return false;
  // Both halves are needed. A count of zero alone says that nothing is open any more; the flag
  // shows that a decision came out of it.
  const bool applied = transaction.record()->pendingRatings == 0 &&
                       (transaction.record()->flags & XRSM_TXN_URLF_DECIDED) != 0;
  std::printf("  %s\n", applied ? "the answer was applied: logged, verdict written" : "the answer was NOT applied");
  return applied;
}

// Follows two redirects to a download and checks that the module's report names the first URL.
// Each hop is a transaction of its own and is freed before the next begins, so the connection
// between them can come only from what the module remembers.
bool HostSession::ScanRedirectChain(const ModuleLibrary& a_library) {
  if (m_context == 0) return false;
  const char* chain[] = {"http://downloads.example.test/latest", "http://mirror.example.test/get?file=setup",
                         "http://cdn.example.test/files/setup.exe"};
  // Stops one short of the end, as each round needs a target: for three URLs, hop 0 leads to 1 and
  // hop 1 to 2. The last URL is the download handled below.
  for (size_t hop = 0; hop + 1 < std::size(chain); ++hop) {
    std::printf("  hop %zu: %s redirects to %s\n", hop + 1, chain[hop], chain[hop + 1]);
    DemoTransaction transaction(m_host->Memory(), chain[hop], Request(chain[hop]));
    if (transaction.record() == nullptr) return false;
    if (!ScanRecord(a_library, "request, header phase", transaction.record())) return false;
    const std::string response = std::string("HTTP/1.1 302 Found\r\nLocation: ") + chain[hop + 1] + "\r\n\r\n";
    if (!transaction.BecomeResponse(response, XRSM_TXN_HEADER_PHASE)) return false;
    // Filled in between the two scans: the target is known once the response has arrived, and the
    // module has to find it in the record during the response scan.
    std::strncpy(transaction.record()->redirectTarget, chain[hop + 1], sizeof(transaction.record()->redirectTarget) - 1);
    if (!ScanRecord(a_library, "response with its redirect target, header phase", transaction.record())) return false;
  }
  std::printf("  each redirect went into the module's URL trace, which keeps a chain's first URL\n");
  std::printf("  hop 3: %s answers with the download\n", chain[2]);
  DemoTransaction download(m_host->Memory(), chain[2], Request(chain[2]));
  if (download.record() == nullptr) return false;
  if (!ScanRecord(a_library, "request, header phase", download.record())) return false;
  if (!download.BecomeResponse(kResponseHeaders, XRSM_TXN_HEADER_PHASE)) return false;
  if (!ScanRecord(a_library, "response, header phase", download.record())) return false;
  // Replaces the pieces with headers and body in one text, whereas ScanResponseBody appends the
  // body to the chain it has.
  if (!download.BecomeResponse(std::string(kResponseHeaders) + std::string(kResponseBody), XRSM_TXN_BODY_PHASE)) {
    return false;
  }
  // The returned text is not needed: the SHA-1 printed below is read from the log, as the module
  // reported it.
  DigestBody(kResponseBody, *download.record());
  if (!ScanRecord(a_library, "response, body phase", download.record())) return false;
  std::string reported;
  for (const std::string& line : m_host->LogLines("downloads.jsonl")) {
    // Each match overwrites the one before, so the last download in the log is kept. That is the
    // report of this section, even if an earlier scan left one too.
    if (line.find("\"record\":\"download\"") != std::string::npos) reported = line;
  }
  // Without a download line reported is empty, JsonText returns an empty string, and the
  // comparison at the end fails as it should.
  const std::string origin = JsonText(reported, "originUrl");
  std::printf("  logs/downloads.jsonl, the services' record of the report:\n    url %s\n    originUrl %s\n    sha1 %s\n",
              JsonText(reported, "url").c_str(), origin.c_str(), JsonText(reported, "sha1").c_str());
  std::printf("  %s\n", origin == chain[0] ? "the download names the page the user asked for, where the chain began"
                                            : "the download does NOT name where the chain began");
  return origin == chain[0];
}

// Takes the module down in the reverse order of its start and leaves the host running, because
// ShowFeedback and Account still read from it. Each part clears its own mark, so a second call
// does not free or exit twice.
bool HostSession::Stop(const ModuleLibrary& a_library) {
  if (m_host == nullptr) {
    std::printf("  nothing to stop: the host never started\n");
    return true;
  }
  bool stopped = true;
  // The context goes before XrsmExit, while the module is still initialised.
  if (m_context != 0) {
    std::printf("  XrsmFreeContext(0x%llx):\n", static_cast<unsigned long long>(m_context));
    a_library.exports().XrsmFreeContext(m_context);
    std::printf("  XrsmFreeContext done (a freed context waits in the module's pool)\n");
    m_context = 0;
  }
  if (m_initialised) {
    std::printf("  XrsmExit(0) (the feedback queue flushes once more):\n");
    const int32_t result = a_library.exports().XrsmExit(0);
    // Marked after XrsmExit has returned and not before it: the module still uses the table while
    // it exits, for one thing to flush its feedback, and those calls are legitimate.
    m_host->MarkModuleStopped();
    m_initialised = false;
    std::printf("  XrsmExit -> %d (%s)\n", result, StatusMeaning(result));
    stopped = result == XRSM_OK;
  } else {
    std::printf("  XrsmInit did not succeed: a host does not go on, and calls no XrsmExit\n");
  }
  return stopped;
}

namespace {

// The fields of the decoded message of one feedback.jsonl line, one a line.
void PrintFeedbackMessage(const std::string& a_line) {
  const std::string_view open = "\"message\":{";
  const size_t start = a_line.find(open);
  if (start == std::string::npos) {
    std::printf("      (not decoded) %s\n", a_line.c_str());
    return;
  }
  // The message is flat: "name":value pairs, values plain or quoted.
  size_t at = start + open.size();
  // Each round reads one pair. For "HitCount":2,"Name":"x" the first leaves at on the comma, the
  // next steps over it, and the closing brace ends the loop.
  while (at < a_line.size() && a_line[at] != '}') {
    if (a_line[at] == ',') ++at;
    const size_t nameEnd = a_line.find('"', at + 1);
    // Ends the printing at the first thing that is not a quoted name with something behind it, so
    // a line that was cut short cannot send the scan past its end.
    if (a_line[at] != '"' || nameEnd == std::string::npos || nameEnd + 1 >= a_line.size()) break;
    const std::string name = a_line.substr(at + 1, nameEnd - at - 1);
    // Steps over the closing quote of the name and the colon, to the first character of the value.
    size_t valueEnd = nameEnd + 2;
    if (valueEnd < a_line.size() && a_line[valueEnd] == '"') {
      for (++valueEnd; valueEnd < a_line.size() && a_line[valueEnd] != '"'; ++valueEnd) {
        // A backslash takes the next character with it, so an escaped quote inside the value does
        // not end it.
        if (a_line[valueEnd] == '\\') ++valueEnd;
      }
      ++valueEnd;
    } else {
      while (valueEnd < a_line.size() && a_line[valueEnd] != ',' && a_line[valueEnd] != '}') ++valueEnd;
    }
    // An unfinished string or a backslash at the very end can push valueEnd beyond the line, so it
    // is brought back before it serves as a length and as the next start.
    valueEnd = std::min(valueEnd, a_line.size());
    std::printf("      %-21s %s\n", name.c_str(), a_line.substr(nameEnd + 2, valueEnd - nameEnd - 2).c_str());
    at = valueEnd;
  }
}

}  // namespace

// Belongs between Stop and Account: the summary of the repeated refusal is written when the module
// exits, and the log disappears with the host.
bool HostSession::ShowFeedback(const ModuleLibrary&) {
  if (m_host == nullptr) return false;
  const std::vector<std::string> lines = m_host->LogLines("feedback.jsonl");
  std::printf("  logs/feedback.jsonl: %zu records, each decoded by the services through the module's schemas\n",
              lines.size());
  std::printf("  (the two refused URLs at once, then the summary of the repeat, sent when the module stopped):\n");
  for (const std::string& line : lines) {
    // The 14 added below is the length of this pattern, so the name starts right behind its
    // opening quote.
    const size_t name = line.find("\"recordName\":\"");
    std::printf("    record %s\n",
                name == std::string::npos ? "?" : line.substr(name + 14, line.find('"', name + 14) - name - 14).c_str());
    PrintFeedbackMessage(line);
  }
  // The number is tied to the whole run: the roulette refusal, the poker refusal and one summary.
  // Leaving out a scan, or refusing another URL, changes it and kFeedbackRecords with it.
  if (lines.size() != kFeedbackRecords) {
    std::printf("  %zu feedback records instead of %zu\n", lines.size(), kFeedbackRecords);
    return false;
  }
  return true;
}

// Settles the books last, after Stop: gives back what the host itself still holds, asks what is
// left over, and then ends the host.
bool HostSession::Account(const ModuleLibrary&) {
  if (m_host == nullptr) {
    std::printf("  nothing to account for: the host never started\n");
    return true;
  }
  // The host's own record comes from the same counted memory as the module's blocks. Freed after
  // the count, it would be listed as a block that never came back.
  if (m_record != nullptr) {
    hostkit::FreeRecord(m_host->Memory(), m_record);
    m_record = nullptr;
    std::printf("  the host freed its transaction record and pieces\n");
  }
  // Problems and balance are copied out now, because both live in the host that is about to be
  // destroyed.
  const std::vector<std::string> problems = m_host->Problems();
  const services::BlockBalance blocks = m_host->services().Blocks();
  std::printf("  host blocks: %llu allocated, %llu freed, %llu still live, %llu bad frees\n",
              static_cast<unsigned long long>(blocks.allocations), static_cast<unsigned long long>(blocks.frees),
              static_cast<unsigned long long>(blocks.liveBlocks), static_cast<unsigned long long>(blocks.badFrees));
  std::printf("  component handles open: %zu, answers not released: %zu\n", m_host->services().OpenHandles(),
              m_host->services().OutstandingOutputs());
  // Kept as a separate string, since the path can no longer be asked for once the host is gone.
  const std::string folder = m_host->RuntimeFolder();
  // Destroying the host stops the services and then removes the runtime folder, which the next
  // line checks. A folder left behind is printed but does not change the result.
  m_host.reset();
  std::printf("  runtime folder %s\n", std::filesystem::exists(folder) ? "NOT removed" : "removed");
  if (problems.empty()) {
    std::printf("  every host block came back, every handle was closed, no error was reported\n");
    return true;
  }
  for (const auto& problem : problems) std::printf("  PROBLEM: %s\n", problem.c_str());
  return false;
}

}  // namespace xrsm::demo
