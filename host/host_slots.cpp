// The C functions behind every HostInterface slot. Each finds the live
// services, does its work inside a catch-all (nothing is thrown into the
// module) and answers as a host without the thing asked for would when no
// services are alive.
#include <cstring>

#include "host/file_digest.h"
#include "host/services_state.h"
#include "host/url_parts.h"
#include "xrsm/platform.h"

namespace xrsm::services {

namespace {

using Impl = HostServices::Impl;

// The largest file ComputeFileSha1 is asked to digest.
constexpr uint64_t kMaxHashBytes = uint64_t{1} << 30;
// The limit given to Utf16ToUtf8 for a path from the module, which comes as a bare pointer without
// a length.
constexpr size_t kMaxPathUnits = 4096;

// The frame around the slots' work. It returns a_fallback when no services are alive or when the
// work throws, and in the second case also logs the fault under the slot's name. Callers often
// name Result explicitly, because a literal 0 or nullptr would otherwise be deduced as int or
// nullptr_t. The Impl is used by plain pointer, so the services must outlive the call.
template <class Result, class Work>
Result Serve(Result a_fallback, const char* a_slot, Work a_work) noexcept {
  Impl* services = Impl::Current();
  if (services == nullptr) return a_fallback;
  try {
    return a_work(*services);
  } catch (const std::exception& error) {
    services->SlotFault(a_slot, error.what());
  } catch (...) {
    services->SlotFault(a_slot, "unknown failure");
  }
  return a_fallback;
}

// Gives work without a result a dummy 0, so that it can pass through Serve and share its handling
// of exceptions.
template <class Work>
void ServeVoid(const char* a_slot, Work a_work) noexcept {
  Serve(0, a_slot, [&](Impl& a_services) {
    a_work(a_services);
    return 0;
  });
}

void ReportError(int32_t a_kind, int32_t a_component, int32_t a_code) {
  ServeVoid("ReportError", [&](Impl& s) { s.records->ReportError(a_kind, a_component, a_code); });
}

// Returns the caller's own buffer on success and null on failure, so the module owns the storage
// throughout.
const char* GetDataFolder(char* a_buffer, uint32_t a_size) {
  return Serve<const char*>(nullptr, "GetDataFolder", [&](Impl& s) -> const char* {
    // The NUL needs room too: a folder of 20 bytes fits a buffer of 21 but not one of 20. A short
    // buffer is refused and not filled in part, since a cut path would name another folder.
    if (a_buffer == nullptr || s.dataFolderText.size() + 1 > a_size) {
      s.SlotFault("GetDataFolder", "the buffer does not hold the data folder");
      return nullptr;
    }
    std::memcpy(a_buffer, s.dataFolderText.c_str(), s.dataFolderText.size() + 1);
    return a_buffer;
  });
}

// Two sources answer here. The URL filter's approved lists come from the state the module stored
// earlier, and any other block comes from the policy through ServeBlock.
int32_t QueryConfig(int32_t a_kind, int32_t a_component, int32_t a_block, void* a_buffer, uint64_t* a_size) {
  return Serve<int32_t>(XRSM_E_FAILED, "QueryConfig", [&](Impl& s) -> int32_t {
    if (a_component == XRSM_COMPONENT_URL_FILTER && a_block == XRSM_BLOCK_URLF_APPROVED_LIST &&
        a_kind == XRSM_KIND_PROCESS) {
      if (a_buffer == nullptr || a_size == nullptr) return XRSM_E_INVALID;
      // An approved list is a fixed structure and is refused when it does not fit, while
      // ServeBlock would cut a block to the room given.
      if (*a_size < sizeof(XrsmApprovedList)) return XRSM_E_TOO_SMALL;
      auto* block = static_cast<XrsmApprovedList*>(a_buffer);
      // The buffer is input as well as output: the caller sets its selector to say which list is
      // wanted.
      const int32_t result = s.approved->Query(*block);
      if (result == XRSM_OK) *a_size = sizeof(XrsmApprovedList);
      if (result != XRSM_OK) s.SlotFault("QueryConfig", "approved list " + std::to_string(block->selector) + " does not exist");
      return result;
    }
    return s.ServeBlock(hostkit::ConfigSlot::kQueryConfig, a_kind, a_component, a_block, a_buffer, a_size);
  });
}

// The counterpart of the approved-list branch in QueryConfig. Everything else the module reads
// comes from the policy folder, which it cannot write through this slot.
int32_t StoreConfig(int32_t a_kind, int32_t a_component, int32_t a_block, const void* a_buffer, uint64_t a_size) {
  return Serve<int32_t>(XRSM_E_FAILED, "StoreConfig", [&](Impl& s) -> int32_t {
    if (a_component != XRSM_COMPONENT_URL_FILTER || a_block != XRSM_BLOCK_URLF_APPROVED_LIST ||
        a_kind != XRSM_KIND_PROCESS) {
      s.SlotFault("StoreConfig", "only the approved lists (component 4, block 1) are stored");
      return XRSM_E_FAILED;
    }
    // The size must match exactly, because the buffer is read as one XrsmApprovedList below.
    if (a_buffer == nullptr || a_size != sizeof(XrsmApprovedList)) {
      s.SlotFault("StoreConfig", "an approved list is " + std::to_string(sizeof(XrsmApprovedList)) + " bytes");
      return XRSM_E_INVALID;
    }
    std::string problem;
    const int32_t result = s.approved->Store(*static_cast<const XrsmApprovedList*>(a_buffer), &problem);
    // The two failures are logged differently: a malformed list gets a fixed text, while a file
    // error carries the problem that Store filled in. The module gets the result code unchanged in
    // either case.
    if (result == XRSM_E_INVALID) s.SlotFault("StoreConfig", "a malformed approved list");
    if (result == XRSM_E_FILE) s.SlotFault("StoreConfig", problem);
    return result;
  });
}

// Looks in the policy under its own ConfigSlot, so the same numbers can lead to another block than
// in QueryConfig. The fourth argument is not used.
int32_t QueryConfigEx(int32_t a_kind, int32_t a_component, int32_t a_key, int32_t, void* a_buffer, uint64_t* a_size) {
  return Serve<int32_t>(XRSM_E_FAILED, "QueryConfigEx", [&](Impl& s) {
    return s.ServeBlock(hostkit::ConfigSlot::kQueryConfigEx, a_kind, a_component, a_key, a_buffer, a_size);
  });
}

// Blocks are entered in the account behind HostServices::Blocks, and must come back through Free,
// which works on the same account.
void* Allocate(uint64_t a_size) {
  return Serve<void*>(nullptr, "Allocate", [&](Impl& s) { return s.blocks.Allocate(a_size); });
}

void Free(void* a_block) {
  ServeVoid("Free", [&](Impl& s) {
    // The account turns down a pointer it does not hold as live. That is logged and the call
    // returns normally, as the slot has no result to carry the error.
    if (!s.blocks.Free(a_block)) s.SlotFault("Free", "the block is not live: freed before, or never allocated here");
  });
}

int32_t PostRecord(int32_t a_kind, int32_t a_component, const void* a_record, uint32_t a_size) {
  return Serve<int32_t>(XRSM_E_FAILED, "PostRecord", [&](Impl& s) {
    // The 0 and false say that this slot was given no record kind; PostKindRecord passes its kind
    // with true, so a kind of 0 can still be told from none.
    s.records->PostRecord(a_kind, a_component, 0, false, a_record, a_size);
    return XRSM_OK;
  });
}

int32_t PostKindRecord(int32_t a_kind, int32_t a_component, int32_t a_recordKind, const void* a_record, uint32_t a_size) {
  return Serve<int32_t>(XRSM_E_FAILED, "PostKindRecord", [&](Impl& s) {
    s.records->PostRecord(a_kind, a_component, a_recordKind, true, a_record, a_size);
    return XRSM_OK;
  });
}

// Pairs a digest from the module with the policy's SHA-1 list.
int32_t PostDigest(int32_t a_kind, int32_t a_component, int32_t, const void* a_record) {
  return Serve<int32_t>(XRSM_E_FAILED, "PostDigest", [&](Impl& s) {
    // Held in a variable because the list goes on as a raw pointer: without this copy a reload
    // could free the policy, and the list with it, during the call. The pointer is null when the
    // policy has no list.
    const std::shared_ptr<const Policy> policy = s.CurrentPolicy();
    s.records->PostDigest(a_kind, a_component, a_record, policy->sha1->list.get());
    return XRSM_OK;
  });
}

int32_t PostNotice(int32_t a_kind, int32_t a_component, int32_t, const void* a_record) {
  return Serve<int32_t>(XRSM_E_FAILED, "PostNotice", [&](Impl& s) {
    s.records->PostNotice(a_kind, a_component, a_record);
    return XRSM_OK;
  });
}

int32_t PostLogLine(int32_t a_kind, int32_t a_component, const xrsm_u16* a_line, uint32_t a_argument) {
  return Serve<int32_t>(XRSM_E_FAILED, "PostLogLine", [&](Impl& s) {
    s.records->PostLogLine(a_kind, a_component, a_line, a_argument);
    return XRSM_OK;
  });
}

// The component is opened with the policy of this moment. Handle 0 means not opened, which is also
// what the module gets when no services are alive.
XrsmHandle OpenComponent(int32_t a_kind, int32_t a_component) {
  return Serve<XrsmHandle>(0, "OpenComponent", [&](Impl& s) {
    const XrsmHandle handle = s.components->Open(a_kind, a_component, s.CurrentPolicy());
    if (handle == 0) s.SlotFault("OpenComponent", "component " + std::to_string(a_component) + " is not served");
    return handle;
  });
}

void CloseComponent(XrsmHandle a_handle) {
  ServeVoid("CloseComponent", [&](Impl& s) { s.components->Close(a_handle); });
}

// The component's own result goes back unchanged; XRSM_E_FAILED is added only for an exception or
// when no services are alive.
int32_t CallComponent(XrsmHandle a_handle, const ComponentRequest* a_request, ComponentOutput* a_output) {
  return Serve<int32_t>(XRSM_E_FAILED, "CallComponent",
                        [&](Impl& s) { return s.components->Call(a_handle, a_request, a_output); });
}

void FreeOutput(XrsmHandle a_handle, ComponentOutput* a_output) {
  ServeVoid("FreeOutput", [&](Impl& s) { s.components->FreeOutput(a_handle, a_output); });
}

// Takes in a pending reload before it looks at the marks, so a change found by this very call is
// reported in its answer and not one call later. The first argument is not used.
uint8_t IsConfigChanged(int32_t, int32_t a_component) {
  return Serve<uint8_t>(0, "IsConfigChanged", [&](Impl& s) -> uint8_t {
    s.ApplyPendingReload();
    return s.changes.Take(a_component) ? 1 : 0;
  });
}

int32_t SubmitFeedback(const uint8_t* a_data, uint32_t a_length, const char* a_recordName) {
  return Serve<int32_t>(XRSM_E_FAILED, "SubmitFeedback", [&](Impl& s) {
    // The null stands for the path that only SubmitFeedbackEx receives.
    s.records->SubmitFeedback(a_data, a_length, a_recordName, nullptr);
    return XRSM_OK;
  });
}

int32_t SubmitFeedbackEx(const uint8_t* a_data, uint32_t a_length, const char* a_recordName, const xrsm_u16* a_path) {
  return Serve<int32_t>(XRSM_E_FAILED, "SubmitFeedbackEx", [&](Impl& s) {
    s.records->SubmitFeedback(a_data, a_length, a_recordName, a_path);
    return XRSM_OK;
  });
}

int32_t ComputeFileSha1(const xrsm_u16* a_path, uint8_t* a_digest) {
  return Serve<int32_t>(XRSM_E_FAILED, "ComputeFileSha1", [&](Impl& s) -> int32_t {
    if (a_path == nullptr || a_digest == nullptr) return XRSM_E_INVALID;
    // The digest is built in a local array and copied out only on success, so a file that cannot
    // be read leaves the module's buffer as it was.
    uint8_t digest[20];
    std::string problem;
    if (!Sha1OfFile(Utf16ToUtf8(a_path, kMaxPathUnits), digest, nullptr, &problem)) {
      s.SlotFault("ComputeFileSha1", problem);
      return XRSM_E_FILE;
    }
    std::memcpy(a_digest, digest, sizeof(digest));
    return XRSM_OK;
  });
}

// The limit is written even when the answer is no, so the caller can learn it from a refusal. A
// size of exactly 1073741824 bytes is accepted, one byte more is not.
uint8_t CanHashFile(uint64_t a_size, uint64_t* a_out) {
  return Serve<uint8_t>(0, "CanHashFile", [&](Impl&) -> uint8_t {
    if (a_out != nullptr) *a_out = kMaxHashBytes;
    return a_size <= kMaxHashBytes ? 1 : 0;
  });
}

// A feature number not known here counts as off.
uint8_t IsFeatureOn(int32_t a_feature) {
  return Serve<uint8_t>(0, "IsFeatureOn", [&](Impl& s) -> uint8_t {
    const ServicesConfig& config = s.CurrentPolicy()->config();
    if (a_feature == XRSM_FEATURE_URLF_FEEDBACK) return config.feedback ? 1 : 0;
    if (a_feature == XRSM_FEATURE_URLF_PROCESS_FEEDBACK) return config.processFeedback ? 1 : 0;
    return 0;
  });
}

// The policy's switch applies to URL filter records only; other record types are answered with 0
// before the policy is asked.
uint8_t IsFeedbackQueued(int32_t a_recordType) {
  return Serve<uint8_t>(0, "IsFeedbackQueued", [&](Impl& s) -> uint8_t {
    return a_recordType == XRSM_FEEDBACK_URL_FILTER && s.CurrentPolicy()->config().feedbackQueue ? 1 : 0;
  });
}

uint8_t IsSummarySendOn(int32_t a_recordType) {
  return Serve<uint8_t>(0, "IsSummarySendOn", [&](Impl& s) -> uint8_t {
    return a_recordType == XRSM_FEEDBACK_URL_FILTER && s.CurrentPolicy()->config().feedbackSummary ? 1 : 0;
  });
}

// Either pointer may be null when the caller wants one value. With no services alive both targets
// stay untouched, so the caller should set them beforehand.
void GetFeedbackSettings(uint32_t* a_maxEntries, uint32_t* a_intervalSeconds) {
  ServeVoid("GetFeedbackSettings", [&](Impl& s) {
    const ServicesConfig& config = s.CurrentPolicy()->config();
    if (a_maxEntries != nullptr) *a_maxEntries = config.feedbackMaxEntries;
    if (a_intervalSeconds != nullptr) *a_intervalSeconds = config.feedbackIntervalSeconds;
  });
}

// Compares the whole file name with each entry. Only the queried name is lowered here, so an entry
// matches only if it is in lower case itself.
uint8_t IsProcessExcluded(const void* a_query) {
  return Serve<uint8_t>(0, "IsProcessExcluded", [&](Impl& s) -> uint8_t {
    if (a_query == nullptr) return 0;
    const ServicesConfig& config = s.CurrentPolicy()->config();
    if (config.excludedProcesses.empty()) return 0;
    XrsmProcessQuery query;
    // Copied because the query arrives as an untyped pointer, so its alignment is not assumed.
    std::memcpy(&query, a_query, sizeof(query));
    // The array's length bounds the read, in case the name fills the field without a terminator.
    const std::string name = AsciiLower(Utf16ToUtf8(query.fileNameLong, std::size(query.fileNameLong)));
    for (const std::string& excluded : config.excludedProcesses) {
      if (name == excluded) return 1;
    }
    return 0;
  });
}

int32_t GetSiteRules() {
  return Serve<int32_t>(0, "GetSiteRules", [&](Impl& s) -> int32_t {
    return s.CurrentPolicy()->config().siteRulesAct ? XRSM_SITE_RULES_ACT : 0;
  });
}

// An entry excludes the host itself and the hosts below it.
uint8_t IsSiteExcluded(uint32_t, const char* a_host) {
  return Serve<uint8_t>(0, "IsSiteExcluded", [&](Impl& s) -> uint8_t {
    if (a_host == nullptr) return 0;
    const std::string host = NormaliseHost(FieldText(a_host, XRSM_SITE_TEXT_SIZE));
    for (const std::string& site : s.CurrentPolicy()->config().excludedSites) {
      if (host == site) return 1;
      if (host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.') return 1;
    }
    return 0;
  });
}

// Only the presence of the query and its size argument are checked; its content has no influence
// on the answer.
int32_t WantsMonitoring(int32_t a_size, const void* a_query) {
  return Serve<int32_t>(0, "WantsMonitoring", [&](Impl& s) -> int32_t {
    if (a_query == nullptr || a_size != XRSM_MONITOR_QUERY_SIZE_ARGUMENT) return 0;
    return s.CurrentPolicy()->config().monitoring ? 1 : 0;
  });
}

int32_t ReportTransaction(const void* a_report) {
  return Serve<int32_t>(XRSM_E_FAILED, "ReportTransaction", [&](Impl& s) {
    s.records->ReportTransaction(a_report);
    return XRSM_OK;
  });
}

// --- the scanning platform, when the policy offers it ------------------------
// A proxy has no client processes: the platform registers anyone, knows
// every process by the verdict the policy names, and has no image digests.

int32_t RegisterClient(const void* a_record, int32_t) {
  // No record of the client is kept, so there is nothing for UnregisterClient to find or undo.
  return Serve<int32_t>(XRSM_E_FAILED, "RegisterClient", [&](Impl&) { return a_record != nullptr ? 0 : XRSM_E_INVALID; });
}

int32_t UnregisterClient(const void* a_record, int32_t) {
  return Serve<int32_t>(XRSM_E_FAILED, "UnregisterClient", [&](Impl&) { return a_record != nullptr ? 0 : XRSM_E_INVALID; });
}

XrsmHandle OpenPlatformHandle(uint32_t, uint32_t) {
  // The atomic counter gives concurrent callers different numbers without a lock.
  return Serve<XrsmHandle>(0, "OpenPlatformHandle", [&](Impl& s) { return s.nextPlatformHandle.fetch_add(1); });
}

// A platform handle is a bare number with no state behind it, so there is nothing to release.
void ClosePlatformHandle(XrsmHandle) {}

// Answers two commands, both with a structure of fixed size. The command is checked first, because
// it decides how much room the output needs.
int32_t PlatformControl(XrsmHandle a_handle, uint32_t a_command, const void*, uint32_t, void* a_output,
                        uint32_t a_outputSize, uint32_t* a_returned) {
  return Serve<int32_t>(XRSM_E_FAILED, "PlatformControl", [&](Impl& s) -> int32_t {
    if (a_handle == 0 || a_output == nullptr) return XRSM_E_INVALID;
    uint32_t needed = 0;
    if (a_command == XRSM_PLATFORM_PROCESS_VERDICT_COMMAND) {
      needed = sizeof(XrsmProcessVerdictAnswer);
    } else if (a_command == XRSM_PLATFORM_IMAGE_DIGEST_COMMAND) {
      needed = sizeof(XrsmImageDigestAnswer);
    } else {
      return XRSM_E_INVALID;
    }
    // Reported before the size test, so a caller whose buffer is too small still learns how many
    // bytes to bring.
    if (a_returned != nullptr) *a_returned = needed;
    if (a_outputSize < needed) return XRSM_PLATFORM_RESULT_OUTPUT_TOO_SMALL;
    // Clears the whole answer, so fields not set below hold zero and not old memory. For the image
    // digest command the zeroed structure is the complete answer.
    std::memset(a_output, 0, needed);
    if (a_command == XRSM_PLATFORM_PROCESS_VERDICT_COMMAND) {
      auto* answer = static_cast<XrsmProcessVerdictAnswer*>(a_output);
      answer->verdict = s.CurrentPolicy()->config().platformProcessVerdict;
    }
    return XRSM_OK;
  });
}

}  // namespace

// Start calls this once, before the table can be handed to the module; a reload does not refill
// it. Clearing first makes each slot that is not assigned below a null pointer.
void FillSlotTable(HostInterface& a_table, bool a_withPlatform) {
  std::memset(&a_table, 0, sizeof(a_table));
  a_table.ReportError = ReportError;
  a_table.GetDataFolder = GetDataFolder;
  a_table.QueryConfig = QueryConfig;
  a_table.StoreConfig = StoreConfig;
  a_table.QueryConfigEx = QueryConfigEx;
  a_table.Allocate = Allocate;
  a_table.Free = Free;
  a_table.PostRecord = PostRecord;
  a_table.PostKindRecord = PostKindRecord;
  a_table.PostDigest = PostDigest;
  a_table.PostNotice = PostNotice;
  a_table.PostLogLine = PostLogLine;
  a_table.OpenComponent = OpenComponent;
  a_table.CloseComponent = CloseComponent;
  a_table.CallComponent = CallComponent;
  a_table.FreeOutput = FreeOutput;
  a_table.IsConfigChanged = IsConfigChanged;
  a_table.SubmitFeedback = SubmitFeedback;
  a_table.ComputeFileSha1 = ComputeFileSha1;
  // No client processes stand behind a proxy's requests: no process paths.
  a_table.GetProcessPath = nullptr;
  a_table.CanHashFile = CanHashFile;
  a_table.IsFeatureOn = IsFeatureOn;
  a_table.IsFeedbackQueued = IsFeedbackQueued;
  a_table.IsSummarySendOn = IsSummarySendOn;
  a_table.GetFeedbackSettings = GetFeedbackSettings;
  a_table.IsProcessExcluded = IsProcessExcluded;
  a_table.GetSiteRules = GetSiteRules;
  a_table.IsSiteExcluded = IsSiteExcluded;
  a_table.WantsMonitoring = WantsMonitoring;
  a_table.ReportTransaction = ReportTransaction;
  a_table.SubmitFeedbackEx = SubmitFeedbackEx;
  // Without the platform these five slots stay null. The choice lasts as long as the table, which
  // is why Reload logs a restart entry when the setting differs.
  if (a_withPlatform) {
    a_table.RegisterClient = RegisterClient;
    a_table.UnregisterClient = UnregisterClient;
    a_table.OpenPlatformHandle = OpenPlatformHandle;
    a_table.ClosePlatformHandle = ClosePlatformHandle;
    a_table.PlatformControl = PlatformControl;
  }
}

}  // namespace xrsm::services
