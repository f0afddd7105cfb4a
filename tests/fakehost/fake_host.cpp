/*
 * Plays the host for a module under test: the slot bodies log each call, answer from what the test
 * scripted, and note misuse as problem texts. A test scripts answers first, lets the module run,
 * then reads the log and Problems. Log, scripts, handles and host memory share m_mutex, which
 * public methods take themselves; the helpers ending in Locked, and ServeBlock, RecordPost and
 * RecordFlag, expect it to be held already. Only a component answer handler runs with the lock
 * released.
 */
#include "fakehost/fake_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "xrsm/download.h"
#include "xrsm/transaction.h"

namespace xrsm::fakehost {

namespace {

// Records larger than this are not copied: no record of the ABI comes
// close, so such a size is a fault of the caller.
constexpr uint64_t kLargestCopiedRecord = 64ull << 20;
// Bounds the search for a terminator in CopyText and CopyWide, counted in characters: a longer
// text is cut at 1048576. Callers with a tighter bound pass their own.
constexpr size_t kLongestText = 1u << 20;

// Byte counts copied from records whose length the slot body does not take from the caller. The
// pointer passed in must have that many readable bytes, since CopyBytes reads them all.
constexpr uint32_t kDigestRecordSize = 80;
constexpr uint32_t kNoticeRecordSize = 264;
constexpr uint32_t kMonitorQuerySize = 24;
constexpr uint32_t kProcessQuerySize = 1008;
constexpr uint32_t kTransactionReportSize = 184;
constexpr uint32_t kPlatformClientSize = 32;
constexpr size_t kSha1Size = 20;

// Every slot the table offers; the look-ups and SetResult accept only
// these names.
constexpr std::string_view kSlotNames[] = {"ReportError",
                                           "GetDataFolder",
                                           "QueryConfig",
                                           "StoreConfig",
                                           "QueryConfigEx",
                                           "Allocate",
                                           "Free",
                                           "PostRecord",
                                           "PostKindRecord",
                                           "PostDigest",
                                           "PostNotice",
                                           "PostLogLine",
                                           "OpenComponent",
                                           "CloseComponent",
                                           "CallComponent",
                                           "FreeOutput",
                                           "IsConfigChanged",
                                           "SubmitFeedback",
                                           "ComputeFileSha1",
                                           "GetProcessPath",
                                           "CanHashFile",
                                           "IsFeatureOn",
                                           "IsFeedbackQueued",
                                           "IsSummarySendOn",
                                           "GetFeedbackSettings",
                                           "IsProcessExcluded",
                                           "GetSiteRules",
                                           "IsSiteExcluded",
                                           "WantsMonitoring",
                                           "ReportTransaction",
                                           "SubmitFeedbackEx",
                                           "RegisterClient",
                                           "UnregisterClient",
                                           "OpenPlatformHandle",
                                           "ClosePlatformHandle",
                                           "PlatformControl"};

// Null, zero bytes and a size over the limit all give an empty vector, so empty data in a logged
// call does not say which it was. Slot bodies that treat one of these as a fault note it
// themselves.
std::vector<uint8_t> CopyBytes(const void* a_data, uint64_t a_size) {
  if (a_data == nullptr || a_size == 0 || a_size > kLargestCopiedRecord) return {};
  const auto* bytes = static_cast<const uint8_t*>(a_data);
  return std::vector<uint8_t>(bytes, bytes + a_size);
}

// Null and an empty text both come back empty. strnlen stops at the limit, so a fixed-size field
// without a terminator can be copied by passing its length.
std::string CopyText(const char* a_text, size_t a_limit = kLongestText) {
  if (a_text == nullptr) return {};
  return std::string(a_text, strnlen(a_text, a_limit));
}

std::u16string CopyWide(const char16_t* a_text, size_t a_limit = kLongestText) {
  if (a_text == nullptr) return {};
  // The limit is tested before the character is read: with a limit of 4 and no terminator, indexes
  // 0 to 3 are read and index 4 is not.
  size_t length = 0;
  while (length < a_limit && a_text[length] != u'\0') ++length;
  return std::u16string(a_text, length);
}

// The longest result is 0x, 16 digits and the terminator, 19 bytes in all.
std::string Hex(uint64_t a_value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(a_value));
  return text;
}

// A slot name that is not the table's is a typo in the test: without this
// a "called 0 times" check of a misspelt slot would always pass.
void RequireSlotName(std::string_view a_slot, const char* a_lookup) {
  if (std::find(std::begin(kSlotNames), std::end(kSlotNames), a_slot) == std::end(kSlotNames)) {
    throw std::invalid_argument(std::string("FakeHost::") + a_lookup + ": no slot named " + std::string(a_slot));
  }
}

// Leaves sequence and thread to RecordLocked. The name is not checked here, so a new slot body
// must also add its name to kSlotNames, or the look-ups throw for calls that were in fact logged.
HostCall NewCall(const char* a_slot, std::vector<int64_t> a_args) {
  HostCall call;
  call.slot = a_slot;
  call.args = std::move(a_args);
  return call;
}

}  // namespace

FakeHost::FakeHost() = default;

FakeHost::~FakeHost() { Deactivate(); }

// --- recorded calls ---------------------------------------------------------

uint64_t FakeHost::RecordLocked(HostCall a_call) {
  // Numbers are given under the lock, so the log is in sequence order without gaps, and a call's
  // index is its sequence minus m_firstSequence. The thread noted is the one that runs the slot
  // body.
  a_call.sequence = m_nextSequence++;
  a_call.thread = std::this_thread::get_id();
  m_calls.push_back(std::move(a_call));
  // Wakes all waiters, because they may wait for different slots; waking just one could pick a
  // thread whose count is not reached and leave the right one asleep.
  m_called.notify_all();
  return m_calls.back().sequence;
}

// Fills in the result of a call logged before its answer was known. With m_firstSequence at 10,
// sequence 12 lands on index 2. A call from before ClearCalls has a lower number and is dropped,
// so it cannot overwrite the result of a newer call.
void FakeHost::SetResultLocked(uint64_t a_sequence, int64_t a_result) {
  if (a_sequence < m_firstSequence) return;  // cleared meanwhile
  const uint64_t index = a_sequence - m_firstSequence;
  if (index < m_calls.size()) m_calls[index].result = a_result;
}

void FakeHost::NoteProblemLocked(std::string a_problem) { m_problems.push_back(std::move(a_problem)); }

// A slot without a scripted result answers 0, which RecordFlag reads as no and OnStoreConfig as
// success.
int64_t FakeHost::ResultLocked(std::string_view a_slot) const {
  auto found = m_results.find(a_slot);
  return found == m_results.end() ? 0 : found->second;
}

// Returns copies, which stay valid while other threads go on recording.
std::vector<HostCall> FakeHost::AllCalls() const {
  std::lock_guard lock(m_mutex);
  return {m_calls.begin(), m_calls.end()};
}

std::vector<HostCall> FakeHost::Calls(std::string_view a_slot) const {
  RequireSlotName(a_slot, "Calls");
  std::lock_guard lock(m_mutex);
  std::vector<HostCall> calls;
  for (const auto& call : m_calls) {
    if (call.slot == a_slot) calls.push_back(call);
  }
  return calls;
}

size_t FakeHost::Count(std::string_view a_slot) const {
  RequireSlotName(a_slot, "Count");
  std::lock_guard lock(m_mutex);
  return static_cast<size_t>(
      std::count_if(m_calls.begin(), m_calls.end(), [&](const HostCall& a_call) { return a_call.slot == a_slot; }));
}

size_t FakeHost::TotalCount() const {
  std::lock_guard lock(m_mutex);
  return m_calls.size();
}

// Searches from the newest call back, so the first match is the answer. Empty when the slot was
// not called since the last ClearCalls. A CallComponent entry found while its handler still runs
// does not have its final result yet.
std::optional<HostCall> FakeHost::Last(std::string_view a_slot) const {
  RequireSlotName(a_slot, "Last");
  std::lock_guard lock(m_mutex);
  for (auto call = m_calls.rbegin(); call != m_calls.rend(); ++call) {
    if (call->slot == a_slot) return *call;
  }
  return std::nullopt;
}

std::vector<std::string> FakeHost::SlotSequence() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> slots;
  for (const auto& call : m_calls) slots.push_back(call.slot);
  return slots;
}

// Compares only as many arguments as the test gives: {3, 7} matches a PostRecord logged with {3,
// 7, 120}, and an empty list matches each call of the slot.
std::vector<HostCall> FakeHost::CallsWith(std::string_view a_slot, std::vector<int64_t> a_leadingArgs) const {
  RequireSlotName(a_slot, "CallsWith");
  std::lock_guard lock(m_mutex);
  std::vector<HostCall> calls;
  for (const auto& call : m_calls) {
    // The length test has to come before std::equal, which walks the whole leading range and would
    // read past a shorter argument list.
    if (call.slot != a_slot || call.args.size() < a_leadingArgs.size()) continue;
    if (std::equal(a_leadingArgs.begin(), a_leadingArgs.end(), call.args.begin())) calls.push_back(call);
  }
  return calls;
}

void FakeHost::ClearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
  // Numbering goes on instead of starting again: if the next sequence is 25, the next call gets
  // index 0 and keeps number 25. A CallComponent still waiting for its handler holds an older
  // number, by which SetResultLocked knows that its entry is gone.
  m_firstSequence = m_nextSequence;
}

// Counts calls since the last ClearCalls, and returns at once if enough are there already.
// wait_for gives up the lock while it sleeps, so slot bodies on other threads can record. False
// means the count was not reached in time.
bool FakeHost::WaitForCalls(std::string_view a_slot, size_t a_count, std::chrono::milliseconds a_timeout) const {
  RequireSlotName(a_slot, "WaitForCalls");
  std::unique_lock lock(m_mutex);
  return m_called.wait_for(lock, a_timeout, [&] {
    return static_cast<size_t>(std::count_if(m_calls.begin(), m_calls.end(),
                                             [&](const HostCall& a_call) { return a_call.slot == a_slot; })) >= a_count;
  });
}

// --- scripting ----------------------------------------------------------------

void FakeHost::SetBlock(int32_t a_kind, int32_t a_component, int32_t a_block, std::vector<uint8_t> a_bytes) {
  std::lock_guard lock(m_mutex);
  // Result 0 marks a block that can be served. Another SetBlock, a FailBlock or a successful
  // StoreConfig for the same three numbers replaces the whole script.
  m_blocks[{a_kind, a_component, a_block}] = BlockScript{0, std::move(a_bytes)};
}

// The script carries no bytes. ServeBlock fails the query only for a non-zero result; passing 0
// here scripts an empty block that is served with success.
void FakeHost::FailBlock(int32_t a_kind, int32_t a_component, int32_t a_block, int32_t a_result) {
  std::lock_guard lock(m_mutex);
  m_blocks[{a_kind, a_component, a_block}] = BlockScript{a_result, {}};
}

// Kept apart from the blocks of QueryConfig: the same three numbers scripted here do not answer
// there, and what the module stores through StoreConfig does not show up in QueryConfigEx.
void FakeHost::SetBlockEx(int32_t a_kind, int32_t a_component, int32_t a_key, std::vector<uint8_t> a_bytes) {
  std::lock_guard lock(m_mutex);
  m_blocksEx[{a_kind, a_component, a_key}] = BlockScript{0, std::move(a_bytes)};
}

void FakeHost::FailBlockEx(int32_t a_kind, int32_t a_component, int32_t a_key, int32_t a_result) {
  std::lock_guard lock(m_mutex);
  m_blocksEx[{a_kind, a_component, a_key}] = BlockScript{a_result, {}};
}

// Picks the script map by the slot in the address; for QueryConfigEx the address's block number
// serves as the key. The method it forwards to takes the lock, so none is held here.
void FakeHost::SetBlock(const hostkit::BlockAddress& a_address, std::vector<uint8_t> a_bytes) {
  if (a_address.slot == hostkit::ConfigSlot::kQueryConfigEx) {
    SetBlockEx(a_address.kind, a_address.component, a_address.block, std::move(a_bytes));
  } else {
    SetBlock(a_address.kind, a_address.component, a_address.block, std::move(a_bytes));
  }
}

void FakeHost::FailBlock(const hostkit::BlockAddress& a_address, int32_t a_result) {
  if (a_address.slot == hostkit::ConfigSlot::kQueryConfigEx) {
    FailBlockEx(a_address.kind, a_address.component, a_address.block, a_result);
  } else {
    FailBlock(a_address.kind, a_address.component, a_address.block, a_result);
  }
}

void FakeHost::ServeSettings(const hostkit::ModuleSettings& a_settings) {
  // Each block is set under its own lock, so a query from another thread in between can see old
  // and new settings mixed. Blocks that a_settings does not list keep their earlier scripts.
  for (auto& block : a_settings.Blocks()) SetBlock(block.address, std::move(block.bytes));
}

// The answer for a key without a script, shared by QueryConfig and QueryConfigEx.
void FakeHost::SetUnscriptedBlockResult(int32_t a_result) {
  std::lock_guard lock(m_mutex);
  m_unscriptedBlockResult = a_result;
}

// Reads the map that also answers QueryConfig, so it returns a block scripted by the test as well
// as one stored by the module, whichever came last. No value means no script or a failing one; an
// empty vector is a block that exists without bytes.
std::optional<std::vector<uint8_t>> FakeHost::StoredBlock(int32_t a_kind, int32_t a_component, int32_t a_block) const {
  std::lock_guard lock(m_mutex);
  auto found = m_blocks.find({a_kind, a_component, a_block});
  if (found == m_blocks.end() || found->second.result != 0) return std::nullopt;
  return found->second.bytes;
}

void FakeHost::FailOpen(int32_t a_component, bool a_fail) {
  std::lock_guard lock(m_mutex);
  // The component's entry is created on first use, so a test can script it before the module opens
  // it. Handles that are already open keep working.
  m_components[a_component].failOpen = a_fail;
}

// A fixed answer serves each request of its type for as long as it is set, once the queued answers
// have run out.
void FakeHost::SetAnswer(int32_t a_component, int32_t a_requestType, ComponentAnswer a_answer) {
  std::lock_guard lock(m_mutex);
  m_components[a_component].answers[a_requestType] = std::move(a_answer);
}

// Each pushed answer is used once, in the order pushed: with A and B pushed over a fixed C, four
// requests get A, B, C, C.
void FakeHost::PushAnswer(int32_t a_component, int32_t a_requestType, ComponentAnswer a_answer) {
  std::lock_guard lock(m_mutex);
  m_components[a_component].queued[a_requestType].push_back(std::move(a_answer));
}

// While a handler is set, queued and fixed answers are neither used nor taken from the queue. An
// empty handler brings them back into use.
void FakeHost::SetAnswerHandler(int32_t a_component, AnswerHandler a_handler) {
  std::lock_guard lock(m_mutex);
  m_components[a_component].handler = std::move(a_handler);
}

// Handles are given out in rising order, so the largest one is the latest opened, even if it has
// been closed since. 0 means the component was never opened with success.
XrsmHandle FakeHost::HandleOf(int32_t a_component) const {
  std::lock_guard lock(m_mutex);
  XrsmHandle last = 0;
  for (const auto& [handle, info] : m_handles) {
    if (info.component == a_component) last = std::max(last, handle);
  }
  return last;
}

std::vector<XrsmHandle> FakeHost::OpenHandles() const {
  std::lock_guard lock(m_mutex);
  std::vector<XrsmHandle> open;
  for (const auto& [handle, info] : m_handles) {
    if (info.open) open.push_back(handle);
  }
  return open;
}

size_t FakeHost::UnreleasedOutputs() const {
  std::lock_guard lock(m_mutex);
  return m_outputs.Unreleased();
}

// The whole table's names are accepted, but the value matters only to bodies that read
// ResultLocked. QueryConfig, ComputeFileSha1 and GetProcessPath, for instance, answer from scripts
// of their own.
void FakeHost::SetResult(std::string_view a_slot, int64_t a_result) {
  RequireSlotName(a_slot, "SetResult");
  std::lock_guard lock(m_mutex);
  m_results[std::string(a_slot)] = a_result;
}

void FakeHost::SetConfigChanged(int32_t a_component, bool a_changed) {
  std::lock_guard lock(m_mutex);
  m_configChanged[a_component] = a_changed;
}

void FakeHost::SetDataFolder(std::string a_folder) {
  std::lock_guard lock(m_mutex);
  m_dataFolder = std::move(a_folder);
}

std::string FakeHost::DataFolder() const {
  std::lock_guard lock(m_mutex);
  return m_dataFolder;
}

// Takes precedence over a SetResult for IsFeatureOn, for this one feature, also when a_on is
// false.
void FakeHost::SetFeature(int32_t a_feature, bool a_on) {
  std::lock_guard lock(m_mutex);
  m_features[a_feature] = a_on;
}

void FakeHost::SetProcessPath(uint32_t a_processId, std::u16string a_path) {
  std::lock_guard lock(m_mutex);
  m_processPaths[a_processId] = std::move(a_path);
}

void FakeHost::SetDefaultProcessPath(std::u16string a_path) {
  std::lock_guard lock(m_mutex);
  m_defaultProcessPath = std::move(a_path);
}

void FakeHost::FailProcessPath(uint32_t a_processId) {
  std::lock_guard lock(m_mutex);
  // Stores an entry without a path rather than removing the entry: a missing one would fall back
  // to m_defaultProcessPath and the query would succeed.
  m_processPaths[a_processId] = std::nullopt;
}

void FakeHost::ExcludeProcess(std::u16string a_fileName) {
  std::lock_guard lock(m_mutex);
  m_excludedProcesses.insert(std::move(a_fileName));
}

void FakeHost::ExcludeSite(std::string a_host) {
  std::lock_guard lock(m_mutex);
  m_excludedSites.insert(std::move(a_host));
}

void FakeHost::SetSha1Answer(int32_t a_result, std::vector<uint8_t> a_digest20) {
  std::lock_guard lock(m_mutex);
  m_sha1Result = a_result;
  m_sha1Digest = std::move(a_digest20);
  // Pads with zeros or cuts to 20 bytes, so that OnComputeFileSha1 can copy a fixed 20 bytes
  // whatever length the test passed.
  m_sha1Digest.resize(kSha1Size);
}

void FakeHost::SetFeedbackSettings(uint32_t a_maxEntries, uint32_t a_intervalSeconds) {
  std::lock_guard lock(m_mutex);
  m_feedbackMaxEntries = a_maxEntries;
  m_feedbackIntervalSeconds = a_intervalSeconds;
}

// Applies to this exact pair of numbers, and lasts until it is called again with a_fail false.
void FakeHost::FailPlatformOpen(uint32_t a_id, uint32_t a_subId, bool a_fail) {
  std::lock_guard lock(m_mutex);
  if (a_fail) {
    m_failedPlatformOpens.insert({a_id, a_subId});
  } else {
    m_failedPlatformOpens.erase({a_id, a_subId});
  }
}

// Keyed by the command alone, so the answer holds on whichever platform handle is open and is not
// used up by a call.
void FakeHost::SetPlatformAnswer(uint32_t a_command, PlatformAnswer a_answer) {
  std::lock_guard lock(m_mutex);
  m_platformAnswers[a_command] = std::move(a_answer);
}

// --- host memory -------------------------------------------------------------

void* FakeHost::HostAllocate(uint64_t a_size) {
  std::lock_guard lock(m_mutex);
  // Test allocations are not logged and do not count toward FailAllocationsAfter. The origin is
  // what the leak text later shows.
  return m_blocksTracker.Allocate(a_size, "test");
}

// Module and test share one tracker, so a block that the module allocated can be released here
// too, without a Free entry in the log.
void FakeHost::HostFree(void* a_block) {
  std::lock_guard lock(m_mutex);
  std::string problem = m_blocksTracker.Free(a_block);
  if (!problem.empty()) NoteProblemLocked("test: " + problem);
}

bool FakeHost::IsLiveBlock(const void* a_block) const {
  std::lock_guard lock(m_mutex);
  return m_blocksTracker.IsLive(a_block);
}

size_t FakeHost::LiveBlockCount() const {
  std::lock_guard lock(m_mutex);
  return m_blocksTracker.LiveCount();
}

// With 2, the module's next two Allocate calls go through as the counter drops to 1 and 0, and the
// third and later ones get null. Calling it again starts a new count.
void FakeHost::FailAllocationsAfter(uint64_t a_successes) {
  std::lock_guard lock(m_mutex);
  m_allocationsBeforeFailure = a_successes;
}

void FakeHost::StopFailingAllocations() {
  std::lock_guard lock(m_mutex);
  m_allocationsBeforeFailure.reset();
}

// --- faults ------------------------------------------------------------------

std::vector<std::string> FakeHost::Problems() const {
  std::lock_guard lock(m_mutex);
  // Built afresh on each call from the noted texts and the present state. A block still live at
  // this moment is listed as leaked even if the module would free it later, so ask after the
  // module has let go of its memory.
  std::vector<std::string> problems = m_problems;
  for (auto& leak : m_blocksTracker.Leaks()) problems.push_back(std::move(leak));
  for (auto& output : m_outputs.Problems()) problems.push_back(std::move(output));
  // Platform handles serve one command each: one still open was never closed.
  for (const auto& [handle, open] : m_platformHandles) {
    if (open) problems.push_back("ClosePlatformHandle never called for " + Hex(handle));
  }
  return problems;
}

// Live blocks go straight back to the heap, so nothing may use or free them afterwards. Outputs
// and platform handles from before are forgotten too, and closing such a handle now counts as a
// fault. Component handles, scripts and the call log are kept.
void FakeHost::ResetProblems() {
  std::lock_guard lock(m_mutex);
  m_problems.clear();
  m_blocksTracker.ReleaseLive();
  m_outputs.Forget();
  m_platformHandles.clear();
}

// --- slot bodies ---------------------------------------------------------------

void FakeHost::OnReportError(int32_t a_kind, int32_t a_component, int32_t a_code) {
  std::lock_guard lock(m_mutex);
  RecordLocked(NewCall("ReportError", {a_kind, a_component, a_code}));
}

const char* FakeHost::OnGetDataFolder(char* a_buffer, uint32_t a_size) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("GetDataFolder", {a_size});
  const char* answer = nullptr;
  if (a_buffer == nullptr) {
    NoteProblemLocked("GetDataFolder without a buffer");
  } else if (!m_dataFolder.empty() && m_dataFolder.size() < a_size) {
    // The strict size test leaves room for the terminator copied here: a folder of 10 characters
    // needs a_size of at least 11. With a smaller buffer, or no folder set, the answer is null and
    // the buffer stays untouched.
    std::memcpy(a_buffer, m_dataFolder.c_str(), m_dataFolder.size() + 1);
    answer = a_buffer;
    call.text = m_dataFolder;
  }
  // The log keeps 1 or 0 for success, not the buffer's address.
  call.result = answer != nullptr ? 1 : 0;
  RecordLocked(std::move(call));
  return answer;
}

// Serves QueryConfig and QueryConfigEx, each with its own script map. The size word works both
// ways: the buffer's size comes in, the bytes copied go out. It is left as it was when the block
// is unscripted or scripted to fail. A missing size word or buffer is noted and answered with -3.
int32_t FakeHost::ServeBlock(const char* a_slot, std::map<BlockKey, BlockScript>& a_scripts, HostCall a_call,
                             const BlockKey& a_key, void* a_buffer, uint64_t* a_size) {
  int32_t result = m_unscriptedBlockResult;
  if (a_size == nullptr) {
    NoteProblemLocked(std::string(a_slot) + " without a size word");
    result = -3;
  } else {
    // Read before it can be overwritten and logged as the last argument, so a test can check how
    // large a buffer the module offered.
    const uint64_t preset = *a_size;
    a_call.args.push_back(static_cast<int64_t>(preset));
    auto script = a_scripts.find(a_key);
    if (script != a_scripts.end()) {
      result = script->second.result;
      if (result == 0) {
        // A short buffer gets the first part and still result 0: 100 scripted bytes with a preset
        // of 64 copy 64 and set the size word to 64. A null buffer is a fault only when there is
        // something to copy.
        const uint64_t copied = std::min<uint64_t>(preset, script->second.bytes.size());
        if (copied > 0 && a_buffer == nullptr) {
          NoteProblemLocked(std::string(a_slot) + " without a buffer");
          result = -3;
        } else {
          if (copied > 0) std::memcpy(a_buffer, script->second.bytes.data(), copied);
          *a_size = copied;
          a_call.data.assign(script->second.bytes.begin(), script->second.bytes.begin() + copied);
        }
      }
    }
  }
  a_call.result = result;
  RecordLocked(std::move(a_call));
  return result;
}

int32_t FakeHost::OnQueryConfig(int32_t a_kind, int32_t a_component, int32_t a_block, void* a_buffer,
                                uint64_t* a_size) {
  std::lock_guard lock(m_mutex);
  return ServeBlock("QueryConfig", m_blocks, NewCall("QueryConfig", {a_kind, a_component, a_block}),
                    {a_kind, a_component, a_block}, a_buffer, a_size);
}

int32_t FakeHost::OnQueryConfigEx(int32_t a_kind, int32_t a_component, int32_t a_key, int32_t a_reserved,
                                  void* a_buffer, uint64_t* a_size) {
  std::lock_guard lock(m_mutex);
  // a_reserved is logged but is not part of the key, so one script answers for all its values.
  return ServeBlock("QueryConfigEx", m_blocksEx, NewCall("QueryConfigEx", {a_kind, a_component, a_key, a_reserved}),
                    {a_kind, a_component, a_key}, a_buffer, a_size);
}

int32_t FakeHost::OnStoreConfig(int32_t a_kind, int32_t a_component, int32_t a_block, const void* a_buffer,
                                uint64_t a_size) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("StoreConfig", {a_kind, a_component, a_block, static_cast<int64_t>(a_size)});
  call.data = CopyBytes(a_buffer, a_size);
  auto result = static_cast<int32_t>(ResultLocked("StoreConfig"));
  if (a_buffer == nullptr && a_size > 0) {
    NoteProblemLocked("StoreConfig without a buffer");
    result = -3;
  }
  // A successful store becomes the block's script, so the module's next QueryConfig reads back
  // what it wrote. With a non-zero result the earlier block stays. The bytes are copied because
  // the log entry keeps them as well.
  if (result == 0) m_blocks[{a_kind, a_component, a_block}] = BlockScript{0, call.data};
  call.result = result;
  RecordLocked(std::move(call));
  return result;
}

void* FakeHost::OnAllocate(uint64_t a_size) {
  std::lock_guard lock(m_mutex);
  void* block = nullptr;
  // An unset counter means no limit. Once it is at zero it is not lowered further, so allocations
  // keep failing until the test changes or resets it.
  if (!m_allocationsBeforeFailure || *m_allocationsBeforeFailure > 0) {
    if (m_allocationsBeforeFailure) --*m_allocationsBeforeFailure;
    block = m_blocksTracker.Allocate(a_size, "module");
  }
  // Failed allocations are logged too, with result 0, and so are part of Count("Allocate").
  HostCall call = NewCall("Allocate", {static_cast<int64_t>(a_size)});
  call.result = static_cast<int64_t>(reinterpret_cast<uintptr_t>(block));
  RecordLocked(std::move(call));
  return block;
}

void FakeHost::OnFree(void* a_block) {
  std::lock_guard lock(m_mutex);
  RecordLocked(NewCall("Free", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(a_block))}));
  // The tracker checks the address before touching it, so a second or foreign Free turns into a
  // problem text instead of damaging the heap.
  std::string problem = m_blocksTracker.Free(a_block);
  if (!problem.empty()) NoteProblemLocked("module: " + problem);
}

// Body of the plain yes/no slots. The scripted result is compared with zero before it is narrowed:
// 256 counts as yes, whereas a direct cast to uint8_t would make it 0.
uint8_t FakeHost::RecordFlag(const char* a_slot, int64_t a_arg) {
  HostCall call = NewCall(a_slot, {a_arg});
  const uint8_t answer = ResultLocked(a_slot) != 0 ? 1 : 0;
  call.result = answer;
  RecordLocked(std::move(call));
  return answer;
}

// Common body of the slots that hand over a flat record. A null record with a size, or one over
// the copy limit, is noted and turns the scripted result into -3. The call is logged in these
// cases too, with empty data.
int32_t FakeHost::RecordPost(const char* a_slot, std::vector<int64_t> a_args, const void* a_record, uint64_t a_size) {
  HostCall call = NewCall(a_slot, std::move(a_args));
  auto result = static_cast<int32_t>(ResultLocked(a_slot));
  if (a_record == nullptr && a_size > 0) {
    NoteProblemLocked(std::string(a_slot) + " without a record");
    result = -3;
  } else if (a_size > kLargestCopiedRecord) {
    NoteProblemLocked(std::string(a_slot) + " with a record of " + std::to_string(a_size) + " bytes");
    result = -3;
  }
  call.data = CopyBytes(a_record, a_size);
  call.result = result;
  RecordLocked(std::move(call));
  return result;
}

int32_t FakeHost::OnPostRecord(int32_t a_kind, int32_t a_component, const void* a_record, uint32_t a_size) {
  std::lock_guard lock(m_mutex);
  return RecordPost("PostRecord", {a_kind, a_component, a_size}, a_record, a_size);
}

int32_t FakeHost::OnPostKindRecord(int32_t a_kind, int32_t a_component, int32_t a_recordKind, const void* a_record,
                                   uint32_t a_size) {
  std::lock_guard lock(m_mutex);
  return RecordPost("PostKindRecord", {a_kind, a_component, a_recordKind, a_size}, a_record, a_size);
}

int32_t FakeHost::OnPostDigest(int32_t a_kind, int32_t a_component, int32_t a_reserved, const void* a_record) {
  std::lock_guard lock(m_mutex);
  const int32_t result = RecordPost("PostDigest", {a_kind, a_component, a_reserved}, a_record, kDigestRecordSize);
  // The record's texts are the module's and go when the call returns, so
  // the call keeps their characters.
  if (a_record != nullptr) {
    DownloadFileRecord record;
    // memcpy into a local record makes no demand on the alignment of a_record. The 80 bytes that
    // RecordPost copied hold just the text pointers, so the characters are fetched through this
    // copy.
    std::memcpy(&record, a_record, sizeof record);
    // The lock has been held since RecordPost appended its entry, so the last call in the log is
    // this one and not another thread's.
    HostCall& call = m_calls.back();
    call.wide = CopyWide(record.url);
    call.originUrl = CopyWide(record.originUrl);
  }
  return result;
}

int32_t FakeHost::OnPostNotice(int32_t a_kind, int32_t a_component, int32_t a_reserved, const void* a_record) {
  std::lock_guard lock(m_mutex);
  return RecordPost("PostNotice", {a_kind, a_component, a_reserved}, a_record, kNoticeRecordSize);
}

int32_t FakeHost::OnPostLogLine(int32_t a_kind, int32_t a_component, const char16_t* a_line, uint32_t a_argument) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("PostLogLine", {a_kind, a_component, a_argument});
  auto result = static_cast<int32_t>(ResultLocked("PostLogLine"));
  if (a_line == nullptr) {
    NoteProblemLocked("PostLogLine without a line");
    result = -3;
  }
  // CopyWide turns a null line into an empty text, so the faulty call is logged like the others.
  call.wide = CopyWide(a_line);
  call.result = result;
  RecordLocked(std::move(call));
  return result;
}

XrsmHandle FakeHost::OnOpenComponent(int32_t a_kind, int32_t a_component) {
  std::lock_guard lock(m_mutex);
  XrsmHandle handle = 0;
  // Handle 0 reports failure. Each success gets a new value, 0x10 above the one before, even if
  // the component is open already, so a stale handle is never mistaken for a newer one.
  if (!m_components[a_component].failOpen) {
    handle = m_nextHandle;
    m_nextHandle += 0x10;
    m_handles[handle] = ComponentHandle{a_kind, a_component, true};
  }
  HostCall call = NewCall("OpenComponent", {a_kind, a_component});
  call.result = static_cast<int64_t>(handle);
  RecordLocked(std::move(call));
  return handle;
}

void FakeHost::OnCloseComponent(XrsmHandle a_handle) {
  std::lock_guard lock(m_mutex);
  auto found = m_handles.find(a_handle);
  const int64_t component = found == m_handles.end() ? -1 : found->second.component;
  RecordLocked(NewCall("CloseComponent", {static_cast<int64_t>(a_handle), component}));
  if (found == m_handles.end()) {
    NoteProblemLocked("CloseComponent of " + Hex(a_handle) + ", which OpenComponent never handed out");
  } else if (!found->second.open) {
    NoteProblemLocked("second CloseComponent of " + Hex(a_handle) + " (component " + std::to_string(component) + ")");
  } else {
    // The entry is marked and not erased: that is how a second close is told from a handle never
    // given out, and how HandleOf can still find a closed one.
    found->second.open = false;
  }
}

// Logs the request, picks an answer, hands out its output and then completes the log entry. The
// answer comes from the handler if one is set, else from the queue for the request type, else from
// the fixed answer, else it is success without output. The log shows component -1 for an unknown
// handle.
int32_t FakeHost::OnCallComponent(XrsmHandle a_handle, const ComponentRequest* a_request, ComponentOutput* a_output) {
  std::unique_lock lock(m_mutex);
  auto found = m_handles.find(a_handle);
  const bool open = found != m_handles.end() && found->second.open;
  const int32_t component = found == m_handles.end() ? -1 : found->second.component;
  const int32_t type = a_request != nullptr ? a_request->type : -1;

  HostCall call = NewCall(
      "CallComponent", {static_cast<int64_t>(a_handle), component, type, a_request != nullptr ? a_request->version : -1,
                        a_request != nullptr ? static_cast<int64_t>(a_request->size) : -1});
  if (a_request != nullptr) {
    call.request = *a_request;
    if (a_request->record == nullptr && a_request->size > 0) {
      NoteProblemLocked("CallComponent with a record size but no record");
    }
    call.data = CopyBytes(a_request->record, a_request->size);
    // The posted part of the request is read for this pair of component and type alone; for others
    // its url is not touched.
    if (component == XRSM_COMPONENT_POSTED_CONTENT && type == XRSM_REQUEST_POSTED_CONTENT) {
      call.text = CopyText(a_request->posted.url, 1u << 16);
    }
  }
  // Such a call returns before a script is consulted, so it does not use up a queued answer.
  if (a_request == nullptr || a_output == nullptr) {
    NoteProblemLocked(a_request == nullptr ? "CallComponent without a request" : "CallComponent without an output");
    call.result = -3;
    RecordLocked(std::move(call));
    return -3;
  }

  // Logged before the answer is worked out, so a handler already finds this call in the log, and
  // host calls made meanwhile get higher numbers. The entry's position may change by then, hence
  // the sequence number is kept for SetResultLocked.
  const uint64_t sequence = RecordLocked(call);
  ComponentAnswer answer{-1, {}};
  if (!open) {
    NoteProblemLocked("CallComponent on " + Hex(a_handle) + ", which is not an open component handle");
  } else {
    ComponentScript& script = m_components[component];
    if (script.handler) {
      // Copied because SetAnswerHandler may replace the stored handler once the lock is released.
      // Releasing it lets the handler call the host's own methods, which lock the mutex, and lets
      // other threads go on using the host.
      AnswerHandler handler = script.handler;
      std::string failure;
      lock.unlock();
      try {
        answer = handler(call);
      } catch (const std::exception& error) {
        answer = ComponentAnswer{-1, {}};
        // The text is kept until the lock is held again, as NoteProblemLocked needs it. The module
        // sees result -1 and not the exception.
        failure = error.what();
      }
      lock.lock();
      if (!failure.empty()) NoteProblemLocked("component answer handler threw: " + failure);
    } else if (auto queued = script.queued.find(type); queued != script.queued.end() && !queued->second.empty()) {
      answer = std::move(queued->second.front());
      queued->second.pop_front();
    } else if (auto fixed = script.answers.find(type); fixed != script.answers.end()) {
      answer = fixed->second;
    } else {
      // A request type without a script succeeds with an empty output; the initial -1 remains for
      // a handle that is not open.
      answer = ComponentAnswer{0, {}};
    }
  }
  // Runs for failing answers as well, so an output scripted together with an error result is
  // handed over too.
  m_outputs.Hand(a_handle, component, type, answer.output, a_output);
  SetResultLocked(sequence, answer.result);
  return answer.result;
}

void FakeHost::OnFreeOutput(XrsmHandle a_handle, ComponentOutput* a_output) {
  std::lock_guard lock(m_mutex);
  // Logged before Release is given the output, so the entry shows size and data pointer as the
  // module passed them.
  RecordLocked(NewCall("FreeOutput",
                       {static_cast<int64_t>(a_handle), a_output != nullptr ? static_cast<int64_t>(a_output->size) : -1,
                        a_output != nullptr ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(a_output->data)) : 0}));
  std::string problem = m_outputs.Release(a_handle, a_output);
  if (!problem.empty()) NoteProblemLocked(std::move(problem));
}

// The kind is logged but takes no part in the look-up. Asking does not clear the flag: it reads
// the same until SetConfigChanged alters it.
uint8_t FakeHost::OnIsConfigChanged(int32_t a_kind, int32_t a_component) {
  std::lock_guard lock(m_mutex);
  auto found = m_configChanged.find(a_component);
  const uint8_t answer = found != m_configChanged.end() && found->second ? 1 : 0;
  HostCall call = NewCall("IsConfigChanged", {a_kind, a_component});
  call.result = answer;
  RecordLocked(std::move(call));
  return answer;
}

int32_t FakeHost::OnSubmitFeedback(const uint8_t* a_data, uint32_t a_length, const char* a_recordName) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("SubmitFeedback", {a_length});
  call.data = CopyBytes(a_data, a_length);
  call.text = CopyText(a_recordName);
  call.result = ResultLocked("SubmitFeedback");
  // Passed as a copy, because the result is still read from call for the return value.
  RecordLocked(call);
  return static_cast<int32_t>(call.result);
}

int32_t FakeHost::OnSubmitFeedbackEx(const uint8_t* a_data, uint32_t a_length, const char* a_recordName,
                                     const char16_t* a_processPath) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("SubmitFeedbackEx", {a_length});
  call.data = CopyBytes(a_data, a_length);
  call.text = CopyText(a_recordName);
  call.wide = CopyWide(a_processPath);
  call.result = ResultLocked("SubmitFeedbackEx");
  RecordLocked(call);
  return static_cast<int32_t>(call.result);
}

int32_t FakeHost::OnComputeFileSha1(const char16_t* a_path, uint8_t* a_digest) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("ComputeFileSha1", {});
  call.wide = CopyWide(a_path);
  int32_t result = m_sha1Result;
  if (a_digest == nullptr) {
    NoteProblemLocked("ComputeFileSha1 without a digest buffer");
    result = -3;
  } else if (result == 0) {
    // The digest buffer is written for result 0 only; after a scripted failure it keeps what the
    // module had in it.
    std::memcpy(a_digest, m_sha1Digest.data(), kSha1Size);
    call.data = m_sha1Digest;
  }
  call.result = result;
  RecordLocked(std::move(call));
  return result;
}

// Sizes are counted in char16_t units, not bytes. A process scripted to fail gets 0 with the size
// word unchanged, which differs from a short buffer, where the size word reports the need.
uint8_t FakeHost::OnGetProcessPath(uint32_t a_processId, char16_t* a_buffer, uint32_t* a_size) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("GetProcessPath", {a_processId, a_size != nullptr ? static_cast<int64_t>(*a_size) : -1});
  uint8_t answer = 0;
  auto scripted = m_processPaths.find(a_processId);
  const std::optional<std::u16string> path =
      scripted != m_processPaths.end() ? scripted->second : std::optional<std::u16string>(m_defaultProcessPath);
  if (a_size == nullptr) {
    NoteProblemLocked("GetProcessPath without a size word");
  } else if (path) {
    // For a path of 8 characters needed is 9: a size of 8 copies nothing and sets the size word to
    // 9, while a size of 9 copies all and sets it to 8, without the terminator.
    const auto needed = static_cast<uint32_t>(path->size() + 1);
    if (a_buffer == nullptr || *a_size < needed) {
      *a_size = needed;  // "buffer too small": the size is raised above the one given
    } else {
      std::memcpy(a_buffer, path->c_str(), needed * sizeof(char16_t));
      *a_size = needed - 1;
      call.wide = *path;
      answer = 1;
    }
  }
  call.result = answer;
  RecordLocked(std::move(call));
  return answer;
}

uint8_t FakeHost::OnCanHashFile(uint64_t a_fileSize, uint64_t* a_out) {
  std::lock_guard lock(m_mutex);
  // The out value is zeroed whatever the answer is. The file size is logged but does not influence
  // the answer.
  if (a_out != nullptr) *a_out = 0;
  return RecordFlag("CanHashFile", static_cast<int64_t>(a_fileSize));
}

uint8_t FakeHost::OnIsFeatureOn(int32_t a_feature) {
  std::lock_guard lock(m_mutex);
  auto found = m_features.find(a_feature);
  HostCall call = NewCall("IsFeatureOn", {a_feature});
  // The slot-wide result applies only to features without an entry of their own, so one scripted
  // off stays off when SetResult turns the slot on.
  call.result = found != m_features.end() ? (found->second ? 1 : 0) : (ResultLocked("IsFeatureOn") != 0 ? 1 : 0);
  RecordLocked(call);
  return static_cast<uint8_t>(call.result);
}

uint8_t FakeHost::OnIsFeedbackQueued(int32_t a_recordType) {
  std::lock_guard lock(m_mutex);
  return RecordFlag("IsFeedbackQueued", a_recordType);
}

uint8_t FakeHost::OnIsSummarySendOn(int32_t a_recordType) {
  std::lock_guard lock(m_mutex);
  return RecordFlag("IsSummarySendOn", a_recordType);
}

void FakeHost::OnGetFeedbackSettings(uint32_t* a_maxEntries, uint32_t* a_intervalSeconds) {
  std::lock_guard lock(m_mutex);
  if (a_maxEntries != nullptr) *a_maxEntries = m_feedbackMaxEntries;
  if (a_intervalSeconds != nullptr) *a_intervalSeconds = m_feedbackIntervalSeconds;
  if (a_maxEntries == nullptr || a_intervalSeconds == nullptr) {
    NoteProblemLocked("GetFeedbackSettings without both out values");
  }
  // Logs the scripted settings, since the caller passes in no values. Whichever pointer is present
  // has been filled, even if the other one is missing.
  RecordLocked(NewCall("GetFeedbackSettings", {m_feedbackMaxEntries, m_feedbackIntervalSeconds}));
}

uint8_t FakeHost::OnIsProcessExcluded(const void* a_query) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("IsProcessExcluded", {});
  uint8_t answer = 0;
  if (a_query == nullptr) {
    NoteProblemLocked("IsProcessExcluded without a query");
  } else {
    call.data = CopyBytes(a_query, kProcessQuerySize);
    const auto* query = static_cast<const XrsmProcessQuery*>(a_query);
    // The limit is the field's length in characters, so a name that fills the field without a
    // terminator ends there instead of running into what follows.
    call.wide = CopyWide(query->fileName, sizeof(query->fileName) / sizeof(query->fileName[0]));
    // Either a listed file name or a non-zero SetResult for the slot excludes the process.
    answer = m_excludedProcesses.count(call.wide) != 0 || ResultLocked("IsProcessExcluded") != 0 ? 1 : 0;
  }
  call.result = answer;
  RecordLocked(std::move(call));
  return answer;
}

int32_t FakeHost::OnGetSiteRules() {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("GetSiteRules", {});
  call.result = ResultLocked("GetSiteRules");
  RecordLocked(call);
  return static_cast<int32_t>(call.result);
}

uint8_t FakeHost::OnIsSiteExcluded(uint32_t a_processId, const char* a_host) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("IsSiteExcluded", {a_processId});
  if (a_host == nullptr) NoteProblemLocked("IsSiteExcluded without a host name");
  call.text = CopyText(a_host, 1u << 16);
  // As for processes, a listed host or a non-zero slot result is enough. A call without a host
  // name is noted as a problem but still gets this answer and a log entry.
  call.result = m_excludedSites.count(call.text) != 0 || ResultLocked("IsSiteExcluded") != 0 ? 1 : 0;
  RecordLocked(call);
  return static_cast<uint8_t>(call.result);
}

int32_t FakeHost::OnWantsMonitoring(int32_t a_size, const void* a_query) {
  std::lock_guard lock(m_mutex);
  // a_size is logged as the module gave it; the number of bytes copied is fixed by
  // kMonitorQuerySize and does not follow it.
  return RecordPost("WantsMonitoring", {a_size}, a_query, kMonitorQuerySize);
}

int32_t FakeHost::OnReportTransaction(const void* a_report) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("ReportTransaction", {});
  auto result = static_cast<int32_t>(ResultLocked("ReportTransaction"));
  if (a_report == nullptr) {
    NoteProblemLocked("ReportTransaction without a report");
    result = -3;
  } else {
    call.data = CopyBytes(a_report, kTransactionReportSize);
    const auto* report = static_cast<const XrsmTransactionReport*>(a_report);
    // The field's size bounds the copy, so a url without a terminator is cut at the end of its
    // field.
    call.text = CopyText(report->url, XRSM_URL_FIELD_SIZE);
  }
  call.result = result;
  RecordLocked(std::move(call));
  return result;
}

int32_t FakeHost::OnRegisterClient(const void* a_record, int32_t a_one) {
  std::lock_guard lock(m_mutex);
  return RecordPost("RegisterClient", {a_one}, a_record, kPlatformClientSize);
}

int32_t FakeHost::OnUnregisterClient(const void* a_record, int32_t a_one) {
  std::lock_guard lock(m_mutex);
  // Registering and unregistering are not paired up by the host: a missing or repeated call is no
  // problem entry, so a test has to compare the two in the log.
  return RecordPost("UnregisterClient", {a_one}, a_record, kPlatformClientSize);
}

XrsmHandle FakeHost::OnOpenPlatformHandle(uint32_t a_id, uint32_t a_subId) {
  std::lock_guard lock(m_mutex);
  XrsmHandle handle = 0;
  // A failing pair gets handle 0 and leaves no entry, so Problems does not expect a close for it.
  if (m_failedPlatformOpens.count({a_id, a_subId}) == 0) {
    handle = m_nextPlatformHandle;
    m_nextPlatformHandle += 0x10;
    m_platformHandles[handle] = true;
  }
  HostCall call = NewCall("OpenPlatformHandle", {a_id, a_subId});
  call.result = static_cast<int64_t>(handle);
  RecordLocked(std::move(call));
  return handle;
}

void FakeHost::OnClosePlatformHandle(XrsmHandle a_handle) {
  std::lock_guard lock(m_mutex);
  RecordLocked(NewCall("ClosePlatformHandle", {static_cast<int64_t>(a_handle)}));
  auto found = m_platformHandles.find(a_handle);
  if (found == m_platformHandles.end()) {
    NoteProblemLocked("ClosePlatformHandle of " + Hex(a_handle) + ", which OpenPlatformHandle never handed out");
  } else if (!found->second) {
    NoteProblemLocked("second ClosePlatformHandle of " + Hex(a_handle));
  } else {
    // Marked as closed but kept, so that a second close gets its own problem text. Problems lists
    // the entries that are still true.
    found->second = false;
  }
}

// Result -1 covers both a handle that is not open and a command without a scripted answer, but
// only the first is noted as a problem. A negative scripted result passes through without output,
// and the returned-size word is then left alone.
int32_t FakeHost::OnPlatformControl(XrsmHandle a_handle, uint32_t a_command, const void* a_input, uint32_t a_inputSize,
                                    void* a_output, uint32_t a_outputSize, uint32_t* a_returned) {
  std::lock_guard lock(m_mutex);
  HostCall call = NewCall("PlatformControl", {static_cast<int64_t>(a_handle), a_command, a_inputSize, a_outputSize});
  call.data = CopyBytes(a_input, a_inputSize);
  int32_t result = -1;
  auto handle = m_platformHandles.find(a_handle);
  if (handle == m_platformHandles.end() || !handle->second) {
    NoteProblemLocked("PlatformControl on " + Hex(a_handle) + ", which is not an open platform handle");
  } else if (auto answer = m_platformAnswers.find(a_command); answer != m_platformAnswers.end()) {
    result = answer->second.result;
    const auto& output = answer->second.output;
    if (result >= 0 && !output.empty()) {
      // Output is copied whole or not at all. For 40 scripted bytes and an output buffer of 16,
      // nothing is copied, the result changes to the too-small code and the returned size is 40,
      // which tells the module how much room it needs.
      if (output.size() > a_outputSize || a_output == nullptr) {
        result = XRSM_PLATFORM_RESULT_OUTPUT_TOO_SMALL;
      } else {
        std::memcpy(a_output, output.data(), output.size());
      }
      if (a_returned != nullptr) *a_returned = static_cast<uint32_t>(output.size());
    }
  }
  call.result = result;
  RecordLocked(std::move(call));
  return result;
}

}  // namespace xrsm::fakehost
