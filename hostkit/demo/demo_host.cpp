#include "hostkit/demo/demo_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "hostkit/demo/demo_url_filter.h"
#include "hostkit/feedback_reader.h"
#include "hostkit/tracking_allocator.h"
#include "xrsm/approval.h"
#include "xrsm/components.h"
#include "xrsm/download.h"
#include "xrsm/transaction.h"

namespace xrsm::demo {

namespace {

DemoHost* g_current = nullptr;

// The feedback queue this host asks for: its repeats are summed up once an
// hour, or when the module stops.
constexpr uint32_t kFeedbackEntries = 20;
constexpr uint32_t kFeedbackIntervalSeconds = 3600;

// The client every transaction of the demo comes from.
constexpr std::u16string_view kClientPath = u"/usr/lib/demo-browser/browser";

const char* ComponentName(int32_t a_component) {
  static const std::map<int32_t, const char*> names = {{XRSM_COMPONENT_URL_FILTER, "URL filter"},
                                                       {XRSM_COMPONENT_POSTED_CONTENT, "posted content"},
                                                       {XRSM_COMPONENT_DESTINATION, "destination"},
                                                       {XRSM_COMPONENT_DOWNLOAD_SCAN, "download scan"},
                                                       {XRSM_COMPONENT_CONTENT_CHECK, "content check"},
                                                       {XRSM_COMPONENT_HEADER_REWRITE, "header rewrite"},
                                                       {XRSM_MODULE_COMPONENT, "xrsm"}};
  const auto found = names.find(a_component);
  return found != names.end() ? found->second : "unknown component";
}

// ASCII of a UTF-16 text of at most a_max units; anything else shows as '?'.
std::string Narrow(const char16_t* a_text, size_t a_max) {
  std::string text;
  for (size_t i = 0; a_text != nullptr && i < a_max && a_text[i] != u'\0'; ++i) {
    text.push_back(a_text[i] >= 0x20 && a_text[i] < 0x7F ? static_cast<char>(a_text[i]) : '?');
  }
  return text;
}

std::string Bounded(const char* a_text, size_t a_max) {
  return a_text == nullptr ? std::string("(null)") : std::string(a_text, strnlen(a_text, a_max));
}

std::string Format(const char* a_format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* a_format, ...) {
  char buffer[512];
  va_list arguments;
  va_start(arguments, a_format);
  std::vsnprintf(buffer, sizeof(buffer), a_format, arguments);
  va_end(arguments);
  return buffer;
}

// One slot call, one line: the slot, its arguments, what the host answered.
void Say(const char* a_slot, const std::string& a_arguments, const std::string& a_answer) {
  std::printf("    %-17s %-32s -> %s\n", a_slot, a_arguments.c_str(), a_answer.c_str());
  std::fflush(stdout);
}

// A block's name without its address in brackets: the arguments show it.
std::string ShortName(const hostkit::BlockAddress& a_address) {
  const std::string_view name = a_address.name;
  return std::string(name.substr(0, name.find(" (")));
}

}  // namespace

const char* StatusMeaning(int32_t a_code) {
  switch (a_code) {
    case XRSM_OK:
      return "success";
    case XRSM_E_FAILED:
      return "failure";
    case XRSM_E_TOO_SMALL:
      return "buffer too small or body too large";
    case XRSM_E_INVALID:
      return "invalid or missing argument, or a settings list the module rejects";
    case XRSM_E_NOT_FOUND:
      return "a template or history file was not found";
    case XRSM_E_NO_MEMORY:
      return "out of memory";
    case XRSM_E_FILE:
      return "a file cannot be opened, read or written";
    case XRSM_E_DECODE:
      return "content decoding failed";
    case XRSM_E_PLATFORM:
      return "scanning-platform registration failed";
    default:
      return "a code the host's own slot returned";
  }
}

// The table's slots. Each takes the host's lock, so lines from the module's
// own threads never mix.
struct Slots {
  static DemoHost& Host() { return *g_current; }

  // Notes a call that arrives after the module was stopped.
  static void CheckRunning(const char* a_slot) {
    if (Host().m_stopped) Host().m_faults.push_back(std::string(a_slot) + " called after XrsmExit");
  }

  static const hostkit::SettingsBlock* FindBlock(hostkit::ConfigSlot a_slot, int32_t a_kind, int32_t a_component,
                                                 int32_t a_block) {
    for (const auto& block : Host().m_blocks) {
      const auto& address = block.address;
      if (address.slot == a_slot && address.kind == a_kind && address.component == a_component &&
          address.block == a_block) {
        return &block;
      }
    }
    return nullptr;
  }

  // The size-word rule: the module presets *size to its buffer; the host
  // copies no more than that and no more than the block, and sets *size to
  // what it copied.
  static int32_t Serve(const char* a_slot, const std::string& a_arguments, const hostkit::SettingsBlock* a_block,
                       void* a_buffer, uint64_t* a_size) {
    if (a_buffer == nullptr || a_size == nullptr) {
      Say(a_slot, a_arguments, "-3 (no buffer)");
      return XRSM_E_INVALID;
    }
    if (a_block == nullptr) {
      Say(a_slot, a_arguments + Format(" size %llu", static_cast<unsigned long long>(*a_size)),
          "-1 (this host has no such block)");
      return XRSM_E_FAILED;
    }
    const uint64_t offered = *a_size;
    const uint64_t copied = std::min<uint64_t>(offered, a_block->bytes.size());
    std::memcpy(a_buffer, a_block->bytes.data(), copied);
    *a_size = copied;
    Say(a_slot, a_arguments + Format(" size %llu", static_cast<unsigned long long>(offered)),
        Format("0, %llu bytes  %s", static_cast<unsigned long long>(copied), ShortName(a_block->address).c_str()));
    return XRSM_OK;
  }

  // The URL filter's approved lists (component 4, block 1): this host keeps
  // one list in memory, whichever list the module names.
  static bool IsApprovedList(int32_t a_kind, int32_t a_component, int32_t a_block) {
    return a_kind == XRSM_KIND_PROCESS && a_component == XRSM_COMPONENT_URL_FILTER &&
           a_block == XRSM_BLOCK_URLF_APPROVED_LIST;
  }

  static int32_t ServeApprovedList(void* a_buffer, uint64_t* a_size) {
    const std::string arguments = "(0, 0x4, 1) approved list";
    if (a_buffer == nullptr || a_size == nullptr) {
      Say("QueryConfig", arguments, "-3 (no buffer)");
      return XRSM_E_INVALID;
    }
    const std::vector<uint8_t>& list = Host().m_approvedList;
    const uint64_t copied = std::min<uint64_t>(*a_size, list.size());
    if (copied != 0) std::memcpy(a_buffer, list.data(), copied);
    *a_size = copied;
    Say("QueryConfig", arguments,
        copied == 0 ? std::string("0, empty") : Format("0, %llu bytes", static_cast<unsigned long long>(copied)));
    return XRSM_OK;
  }

  static int32_t KeepApprovedList(const void* a_buffer, uint64_t a_size) {
    const std::string arguments = Format("(0, 0x4, 1) size %llu", static_cast<unsigned long long>(a_size));
    if (a_buffer == nullptr || a_size != sizeof(XrsmApprovedList)) {
      Say("StoreConfig", arguments, "-3 (not an approved list)");
      Host().m_faults.push_back("StoreConfig of an approved list of the wrong size: " + arguments);
      return XRSM_E_INVALID;
    }
    const auto* bytes = static_cast<const uint8_t*>(a_buffer);
    Host().m_approvedList.assign(bytes, bytes + a_size);
    const auto& list = *static_cast<const XrsmApprovedList*>(a_buffer);
    std::string last = "-";
    if (list.count != 0 && list.count <= XRSM_APPROVED_LIST_ENTRIES) {
      last = Bounded(list.urls[list.count - 1], XRSM_APPROVED_URL_SIZE);
      Host().m_approvedUrls.push_back(last);
    }
    Say("StoreConfig", arguments, Format("0, list %u kept, %u entries, last: ", list.selector, list.count) + last);
    return XRSM_OK;
  }

  // Feedback: URL-filter records, queued with their repeats counted.
  static uint8_t IsFeatureOn(int32_t a_feature) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("IsFeatureOn");
    const bool on = a_feature == XRSM_FEATURE_URLF_FEEDBACK;
    Say("IsFeatureOn", Format("(%d)", a_feature), on ? "1, on" : "0, off");
    return on ? 1 : 0;
  }

  static uint8_t IsFeedbackQueued(int32_t a_recordType) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("IsFeedbackQueued");
    Say("IsFeedbackQueued", Format("(%d)", a_recordType), "1, yes");
    return 1;
  }

  static uint8_t IsSummarySendOn(int32_t a_recordType) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("IsSummarySendOn");
    Say("IsSummarySendOn", Format("(%d)", a_recordType), "1, yes");
    return 1;
  }

  static void GetFeedbackSettings(uint32_t* a_maxEntries, uint32_t* a_intervalSeconds) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("GetFeedbackSettings");
    if (a_maxEntries != nullptr) *a_maxEntries = kFeedbackEntries;
    if (a_intervalSeconds != nullptr) *a_intervalSeconds = kFeedbackIntervalSeconds;
    Say("GetFeedbackSettings", "()", Format("%u entries, every %u s", kFeedbackEntries, kFeedbackIntervalSeconds));
  }

  // The record is read as any host without the module's code reads it: by
  // the wire encoding and the field names of the schema.
  static int32_t SubmitFeedback(const uint8_t* a_data, uint32_t a_length, const char* a_recordName) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("SubmitFeedback");
    const std::string name = Bounded(a_recordName, 64);
    const std::string arguments = Format("(%u bytes, %s)", a_length, name.c_str());
    const auto fields = a_data != nullptr ? hostkit::ReadUrlFilterFeedback(std::string_view(
                                                reinterpret_cast<const char*>(a_data), a_length))
                                          : std::nullopt;
    if (!fields) {
      Say("SubmitFeedback", arguments, "-1, NOT A URL-FILTER RECORD");
      Host().m_faults.push_back("SubmitFeedback with bytes that do not read as a URL-filter record");
      return XRSM_E_FAILED;
    }
    Say("SubmitFeedback", arguments, "0, decoded:");
    for (const hostkit::NamedField& field : *fields) {
      std::printf("      %-21s %s\n", field.name.c_str(), field.value.c_str());
    }
    ++Host().m_feedbackRecords;
    return XRSM_OK;
  }

  static void ReportError(int32_t a_kind, int32_t a_component, int32_t a_code) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("ReportError");
    Say("ReportError", Format("(%d, 0x%x, %d)", a_kind, static_cast<unsigned>(a_component), a_code),
        StatusMeaning(a_code));
    Host().m_faults.push_back(Format("the module reported %d (%s) to the host", a_code, StatusMeaning(a_code)));
  }

  static const char* GetDataFolder(char* a_buffer, uint32_t a_size) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("GetDataFolder");
    const std::string& folder = Host().m_dataFolder.path();
    if (a_buffer == nullptr || folder.size() >= a_size) {
      Say("GetDataFolder", Format("(buffer %u)", a_size), "null (does not fit)");
      return nullptr;
    }
    std::memcpy(a_buffer, folder.c_str(), folder.size() + 1);
    Say("GetDataFolder", Format("(buffer %u)", a_size), folder);
    return a_buffer;
  }

  static int32_t QueryConfig(int32_t a_kind, int32_t a_component, int32_t a_block, void* a_buffer, uint64_t* a_size) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("QueryConfig");
    if (IsApprovedList(a_kind, a_component, a_block)) return ServeApprovedList(a_buffer, a_size);
    return Serve("QueryConfig", Format("(%d, 0x%x, %d)", a_kind, static_cast<unsigned>(a_component), a_block),
                 FindBlock(hostkit::ConfigSlot::kQueryConfig, a_kind, a_component, a_block), a_buffer, a_size);
  }

  static int32_t QueryConfigEx(int32_t a_kind, int32_t a_component, int32_t a_key, int32_t a_reserved, void* a_buffer,
                               uint64_t* a_size) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("QueryConfigEx");
    return Serve("QueryConfigEx", Format("(%d, %d, key %d, %d)", a_kind, a_component, a_key, a_reserved),
                 FindBlock(hostkit::ConfigSlot::kQueryConfigEx, a_kind, a_component, a_key), a_buffer, a_size);
  }

  static int32_t StoreConfig(int32_t a_kind, int32_t a_component, int32_t a_block, const void* a_buffer,
                             uint64_t a_size) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("StoreConfig");
    if (IsApprovedList(a_kind, a_component, a_block)) return KeepApprovedList(a_buffer, a_size);
    Say("StoreConfig",
        Format("(%d, 0x%x, %d) size %llu", a_kind, static_cast<unsigned>(a_component), a_block,
               static_cast<unsigned long long>(a_size)),
        "-1 (this host keeps no changes)");
    return XRSM_E_FAILED;
  }

  static void* Allocate(uint64_t a_size) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("Allocate");
    void* block = hostkit::TrackingAllocator::Allocate(a_size);
    Say("Allocate", Format("(%llu)", static_cast<unsigned long long>(a_size)), Format("%p", block));
    return block;
  }

  static void Free(void* a_block) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("Free");
    const uint64_t size = hostkit::TrackingAllocator::Instance().SizeOf(a_block);
    hostkit::TrackingAllocator::Free(a_block);
    Say("Free", Format("(%p)", a_block), Format("%llu bytes back", static_cast<unsigned long long>(size)));
  }

  static int32_t PostRecord(int32_t a_kind, int32_t a_component, const void*, uint32_t a_size) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("PostRecord");
    Say("PostRecord", Format("(%d, %s) size %u", a_kind, ComponentName(a_component), a_size), "0");
    return XRSM_OK;
  }

  static int32_t PostKindRecord(int32_t a_kind, int32_t a_component, int32_t a_recordKind, const void*,
                                uint32_t a_size) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("PostKindRecord");
    Say("PostKindRecord", Format("(%d, %s, kind %d) size %u", a_kind, ComponentName(a_component), a_recordKind, a_size),
        "0");
    return XRSM_OK;
  }

  static int32_t PostDigest(int32_t a_kind, int32_t a_component, int32_t, const void* a_record) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("PostDigest");
    std::string facts = "no record";
    if (a_record != nullptr) {
      const auto& record = *static_cast<const DownloadFileRecord*>(a_record);
      facts = Format("%u bytes, sha1 %02x%02x%02x%02x..., %s", record.size, record.sha1[0], record.sha1[1],
                     record.sha1[2], record.sha1[3], Narrow(record.url, XRSM_URL_MAX_LENGTH).c_str());
    }
    Say("PostDigest", Format("(%d, %s)", a_kind, ComponentName(a_component)), "0  " + facts);
    return XRSM_OK;
  }

  static int32_t PostNotice(int32_t a_kind, int32_t a_component, int32_t, const void*) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("PostNotice");
    Say("PostNotice", Format("(%d, %s)", a_kind, ComponentName(a_component)), "0");
    return XRSM_OK;
  }

  static int32_t PostLogLine(int32_t a_kind, int32_t a_component, const char16_t* a_line, uint32_t a_argument) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("PostLogLine");
    constexpr size_t kShown = 60;
    Say("PostLogLine", Format("(%d, %s, %u)", a_kind, ComponentName(a_component), a_argument),
        "0  \"" + Narrow(a_line, kShown) + "\"");
    return XRSM_OK;
  }

  static XrsmHandle OpenComponent(int32_t a_kind, int32_t a_component) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("OpenComponent");
    const XrsmHandle handle = Host().m_nextHandle++;
    Host().m_openHandles.emplace(handle, a_component);
    Say("OpenComponent", Format("(%d, %d %s)", a_kind, a_component, ComponentName(a_component)),
        Format("handle 0x%llx", static_cast<unsigned long long>(handle)));
    return handle;
  }

  static void CloseComponent(XrsmHandle a_handle) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("CloseComponent");
    const auto found = Host().m_openHandles.find(a_handle);
    const std::string arguments = Format("(handle 0x%llx)", static_cast<unsigned long long>(a_handle));
    if (found == Host().m_openHandles.end()) {
      Say("CloseComponent", arguments, "NOT OPEN");
      Host().m_faults.push_back("CloseComponent with a handle that is not open: " + arguments);
      return;
    }
    Say("CloseComponent", arguments, std::string("closed ") + ComponentName(found->second));
    Host().m_openHandles.erase(found);
  }

  static int32_t CallComponent(XrsmHandle a_handle, const ComponentRequest* a_request, ComponentOutput* a_output) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("CallComponent");
    const auto found = Host().m_openHandles.find(a_handle);
    const std::string arguments =
        Format("(0x%llx, type %d, size %u)", static_cast<unsigned long long>(a_handle),
               a_request != nullptr ? a_request->type : -1, a_request != nullptr ? a_request->size : 0);
    if (found == Host().m_openHandles.end() || a_request == nullptr || a_output == nullptr) {
      Say("CallComponent", arguments, "-3 (handle not open, or no request)");
      Host().m_faults.push_back("CallComponent without an open handle or a request: " + arguments);
      return XRSM_E_INVALID;
    }
    *a_output = ComponentOutput{0, nullptr};
    ++Host().m_outputsHeld;
    const bool rating = found->second == XRSM_COMPONENT_URL_FILTER && a_request->record != nullptr &&
                        a_request->size == sizeof(UrlRatingRequest) &&
                        (a_request->type == XRSM_REQUEST_URL_RATING || a_request->type == XRSM_REQUEST_URL_RATING_PENDING);
    if (!rating) {
      Say("CallComponent", arguments, std::string("0, no data  ") + ComponentName(found->second));
      return XRSM_OK;
    }
    const auto& request = *static_cast<const UrlRatingRequest*>(a_request->record);
    ++Host().m_ratings;
    auto answer = std::make_unique<UrlRating>(
        RateForDemo(request, a_request->type == XRSM_REQUEST_URL_RATING_PENDING));
    *a_output = ComponentOutput{sizeof(UrlRating), answer.get()};
    Say("CallComponent", arguments,
        "0, " + DescribeRating(*answer) + "  " + Bounded(request.url, sizeof(request.url)));
    Host().m_ratingAnswers.emplace(answer.get(), std::move(answer));
    return XRSM_OK;
  }

  static void FreeOutput(XrsmHandle a_handle, ComponentOutput* a_output) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("FreeOutput");
    const std::string arguments = Format("(0x%llx, %s)", static_cast<unsigned long long>(a_handle),
                                         a_output != nullptr && a_output->data != nullptr ? "data" : "no data");
    if (Host().m_outputsHeld == 0) {
      Say("FreeOutput", arguments, "NOTHING TO FREE");
      Host().m_faults.push_back("FreeOutput without an answer held");
      return;
    }
    --Host().m_outputsHeld;
    if (a_output != nullptr) Host().m_ratingAnswers.erase(a_output->data);
    Say("FreeOutput", arguments, "freed");
  }

  static uint8_t IsConfigChanged(int32_t a_kind, int32_t a_component) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("IsConfigChanged");
    Say("IsConfigChanged", Format("(%d, %d %s)", a_kind, a_component, ComponentName(a_component)), "0");
    return 0;
  }

  // Size in characters: too small a buffer gets *size raised and false.
  static uint8_t GetProcessPath(uint32_t a_pid, char16_t* a_buffer, uint32_t* a_size) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("GetProcessPath");
    const std::string arguments = Format("(pid %u, %u chars)", a_pid, a_size != nullptr ? *a_size : 0);
    const uint32_t needed = static_cast<uint32_t>(kClientPath.size() + 1);
    if (a_buffer == nullptr || a_size == nullptr || *a_size < needed) {
      if (a_size != nullptr) *a_size = needed;
      Say("GetProcessPath", arguments, Format("false, needs %u", needed));
      return 0;
    }
    std::copy(kClientPath.begin(), kClientPath.end(), a_buffer);
    a_buffer[kClientPath.size()] = u'\0';
    *a_size = static_cast<uint32_t>(kClientPath.size());
    Say("GetProcessPath", arguments, "true, " + Narrow(kClientPath.data(), kClientPath.size()));
    return 1;
  }

  static uint8_t IsProcessExcluded(const void* a_query) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("IsProcessExcluded");
    const auto* query = static_cast<const XrsmProcessQuery*>(a_query);
    const std::string name = query != nullptr ? Narrow(query->fileName, std::size(query->fileName)) : "(null)";
    Say("IsProcessExcluded", "(" + name + ")", "0, not excluded");
    return 0;
  }

  static int32_t GetSiteRules() {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("GetSiteRules");
    Say("GetSiteRules", "()", "0, excluded sites stay monitored");
    return 0;
  }

  static uint8_t IsSiteExcluded(uint32_t a_pid, const char* a_host) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("IsSiteExcluded");
    Say("IsSiteExcluded", Format("(%u, %s)", a_pid, Bounded(a_host, XRSM_SITE_TEXT_SIZE).c_str()), "0, not excluded");
    return 0;
  }

  static int32_t WantsMonitoring(int32_t a_size, const void* a_query) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("WantsMonitoring");
    const auto* query = static_cast<const XrsmMonitorQuery*>(a_query);
    const std::string arguments =
        query != nullptr ? Format("(%d, source %u, 0x%x, 0x%x)", a_size, query->source, query->hostValue, query->mask)
                         : Format("(%d, null)", a_size);
    Say("WantsMonitoring", arguments, "1, yes");
    return 1;
  }

  static int32_t ReportTransaction(const void* a_report) {
    std::lock_guard lock(Host().m_mutex);
    CheckRunning("ReportTransaction");
    if (a_report == nullptr) {
      Say("ReportTransaction", "(null)", "-3");
      Host().m_faults.push_back("ReportTransaction without a report");
      return XRSM_E_INVALID;
    }
    const auto& report = *static_cast<const XrsmTransactionReport*>(a_report);
    // The URL is read no further than the size the report gives and the
    // record's field holds; the host part only when it lies inside it.
    const size_t urlLimit = static_cast<size_t>(std::min<uint64_t>(report.urlSize, XRSM_URL_FIELD_SIZE));
    const std::string url = report.url != nullptr && urlLimit != 0 ? Bounded(report.url, urlLimit) : std::string();
    std::string host = "-";
    if (report.hostOffset <= url.size() && report.hostLength <= url.size() - report.hostOffset) {
      host = url.substr(report.hostOffset, report.hostLength);
    }
    Say("ReportTransaction",
        Format("(result %d, pid %u, source %u)", report.flowResult, report.processId, report.source),
        Format("0  %s:%u, %s", host.c_str(), report.port,
               report.verdict != nullptr ? "verdict attached" : "no verdict"));
    return XRSM_OK;
  }
};

DemoHost::DemoHost(std::vector<hostkit::SettingsBlock> a_blocks) : m_blocks(std::move(a_blocks)) {
  if (g_current != nullptr) throw std::runtime_error("a demo host exists already");
  if (m_dataFolder.path().empty()) {
    throw std::runtime_error("cannot create a data folder in " + std::filesystem::temp_directory_path().string());
  }

  m_table.ReportError = &Slots::ReportError;
  m_table.GetDataFolder = &Slots::GetDataFolder;
  m_table.QueryConfig = &Slots::QueryConfig;
  m_table.StoreConfig = &Slots::StoreConfig;
  m_table.QueryConfigEx = &Slots::QueryConfigEx;
  m_table.Allocate = &Slots::Allocate;
  m_table.Free = &Slots::Free;
  m_table.PostRecord = &Slots::PostRecord;
  m_table.PostKindRecord = &Slots::PostKindRecord;
  m_table.PostDigest = &Slots::PostDigest;
  m_table.PostNotice = &Slots::PostNotice;
  m_table.PostLogLine = &Slots::PostLogLine;
  m_table.OpenComponent = &Slots::OpenComponent;
  m_table.CloseComponent = &Slots::CloseComponent;
  m_table.CallComponent = &Slots::CallComponent;
  m_table.FreeOutput = &Slots::FreeOutput;
  m_table.IsConfigChanged = &Slots::IsConfigChanged;
  m_table.GetProcessPath = &Slots::GetProcessPath;
  m_table.IsProcessExcluded = &Slots::IsProcessExcluded;
  m_table.GetSiteRules = &Slots::GetSiteRules;
  m_table.IsSiteExcluded = &Slots::IsSiteExcluded;
  m_table.WantsMonitoring = &Slots::WantsMonitoring;
  m_table.ReportTransaction = &Slots::ReportTransaction;
  m_table.IsFeatureOn = &Slots::IsFeatureOn;
  m_table.IsFeedbackQueued = &Slots::IsFeedbackQueued;
  m_table.IsSummarySendOn = &Slots::IsSummarySendOn;
  m_table.GetFeedbackSettings = &Slots::GetFeedbackSettings;
  m_table.SubmitFeedback = &Slots::SubmitFeedback;
  // Records with the client's path, the file digests and the scanning
  // platform stay null: see NotOffered.
  g_current = this;
}

DemoHost::~DemoHost() { g_current = nullptr; }

const std::vector<const char*>& DemoHost::NotOffered() {
  static const std::vector<const char*> slots = {"SubmitFeedbackEx", "ComputeFileSha1",    "CanHashFile",
                                                 "RegisterClient",   "UnregisterClient",   "OpenPlatformHandle",
                                                 "ClosePlatformHandle", "PlatformControl"};
  return slots;
}

size_t DemoHost::RatingCount() const {
  std::lock_guard lock(m_mutex);
  return m_ratings;
}

size_t DemoHost::FeedbackRecordCount() const {
  std::lock_guard lock(m_mutex);
  return m_feedbackRecords;
}

std::vector<std::string> DemoHost::ApprovedUrls() const {
  std::lock_guard lock(m_mutex);
  return m_approvedUrls;
}

void DemoHost::MarkModuleStopped() {
  std::lock_guard lock(m_mutex);
  m_stopped = true;
}

std::vector<std::string> DemoHost::Problems() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> problems = m_faults;
  for (const auto& [handle, component] : m_openHandles) {
    problems.push_back(Format("handle 0x%llx (%s) was never closed", static_cast<unsigned long long>(handle),
                              ComponentName(component)));
  }
  if (m_outputsHeld != 0) problems.push_back(Format("%zu component answers were never freed", m_outputsHeld));
  return problems;
}

}  // namespace xrsm::demo
