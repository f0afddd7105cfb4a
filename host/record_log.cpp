/*
 * Turns the records and values a module hands over into JSON entries and writes them to the log
 * that suits their kind. The methods do not call one another and share only m_logs, with
 * SubmitFeedback also using m_feedback. Where a record comes in as a raw pointer, it is first
 * copied into a local struct, and its UTF-16 and fixed-size fields are then converted to text.
 * PostRecord tells record types apart by component and size, and logs what it cannot place as an
 * error. The methods that get no size rely on the caller to pass a complete record.
 */
#include "host/record_log.h"

#include <arpa/inet.h>

#include <cstring>

#include "host/feedback_decoder.h"
#include "host/log_folder.h"
#include "host/sha1_list.h"
#include "xrsm/content_check.h"
#include "xrsm/destination.h"
#include "xrsm/download.h"
#include "xrsm/posted_content.h"
#include "xrsm/transaction.h"
#include "xrsm/url_filter.h"

namespace xrsm::services {

namespace {

// Texts the module passes by pointer are read no further than this.
constexpr size_t kMaxPointedUnits = 8192;
constexpr size_t kMaxLogLineUnits = 65536;

// N is deduced from the array, so the read limit follows the field's declared size and cannot
// drift from it.
template <size_t N>
std::string Wide(const xrsm_u16 (&a_field)[N]) {
  return Utf16ToUtf8(a_field, N);
}

// Returns a view, not a copy, so the record holding the field must outlive the use of the text.
template <size_t N>
std::string_view Narrow(const char (&a_field)[N]) {
  return FieldText(a_field, N);
}

// A record's fields are read from a copy, so an unaligned record is no
// problem.
template <class Record>
Record Copy(const void* a_record) {
  // Reads sizeof(Record) bytes whatever the caller really has, so any size check must come before
  // the call.
  Record record;
  std::memcpy(&record, a_record, sizeof(Record));
  return record;
}

// Dotted decimal, as inet_ntop writes it; done here because every
// transaction report carries two addresses and inet_ntop formats each
// through the printf machinery.
std::string_view Ipv4Text(const uint8_t* a_address, char (&a_text)[INET_ADDRSTRLEN]) {
  // Four numbers of up to three digits and three dots make at most 15 characters, which fits
  // INET_ADDRSTRLEN. No NUL is written; the returned view carries the length and is valid only as
  // long as the caller's buffer.
  size_t length = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) a_text[length++] = '.';
    const unsigned byte = a_address[i];
    // Leading zeros are left out but inner ones stay: 105 gives '1', then 10 % 10 = '0', then '5',
    // while 7 gives only '7'.
    if (byte >= 100) a_text[length++] = static_cast<char>('0' + byte / 100);
    if (byte >= 10) a_text[length++] = static_cast<char>('0' + byte / 10 % 10);
    a_text[length++] = static_cast<char>('0' + byte % 10);
  }
  return std::string_view(a_text, length);
}

// IPv4 takes the short path, IPv6 goes through inet_ntop, and any other family becomes null, so
// the key is present in every case.
void AddAddress(JsonObject& a_object, std::string_view a_key, const XrsmAddressBlock& a_block) {
  if (a_block.family == XRSM_AF_INET) {
    char dotted[INET_ADDRSTRLEN];
    a_object.Text(a_key, Ipv4Text(a_block.address, dotted));
    return;
  }
  // Zero-filled, so the text is an empty string rather than stray bytes if inet_ntop fails.
  char text[INET6_ADDRSTRLEN] = {};
  if (a_block.family != XRSM_AF_INET6) {
    a_object.Null(a_key);
    return;
  }
  ::inet_ntop(AF_INET6, a_block.address, text, sizeof(text));
  a_object.Text(a_key, text);
}

// Writes the part all URL-filter records share, then whatever the process part holds. The caller
// must already have matched a_size to one of the two record sizes, because the copies here do not
// check it.
void AddUrlFilterLog(JsonObject& a_object, const void* a_record, uint32_t a_size) {
  const auto common = Copy<UrlFilterLogCommon>(a_record);
  a_object.Text("url", Wide(common.displayUrl))
      .Unsigned("logNumber", common.logNumber)
      .Text("groupCode", Wide(common.groupCode))
      .Text("groupName", Wide(common.groupName))
      .Number("credibilityLevel", common.credibilityLevel)
      .Number("score", common.score)
      .Text("urlIp", Narrow(common.urlIp))
      .Unsigned("blockReason", common.blockReason)
      .Bool("refused", common.refused != 0)
      .Unsigned("processPart", common.processPartKind)
      .Unsigned("processId", common.processId)
      .Unsigned("threadId", common.threadId);
  if (common.processPartKind == XRSM_LOG_PROCESS_IDS) {
    // The list lies directly behind the common part, so it is copied from that offset. Its count
    // is taken out with memcpy, as the field is not declared as a plain integer that could be
    // assigned.
    const auto list = Copy<UrlFilterLogList>(static_cast<const uint8_t*>(a_record) + sizeof(UrlFilterLogCommon));
    uint64_t count = 0;
    std::memcpy(&count, list.listCount, sizeof(count));
    a_object.Unsigned("listCount", count);
  } else if (common.processPartKind == XRSM_LOG_PROCESS_IMAGE_PATH && a_size == sizeof(UrlFilterLogRecordWithPath)) {
    // The path is read only when the size confirms the longer record; the kind field alone would
    // let a short record cause a read past its end. A short record that names this kind is logged
    // without a path.
    const auto full = Copy<UrlFilterLogRecordWithPath>(a_record);
    a_object.Text("processImagePath", Wide(full.process.imagePath));
  }
}

}  // namespace

// Unlisted numbers give "unknown"; ReportError therefore logs the number next to the text.
const char* ComponentText(int32_t a_component) {
  switch (a_component) {
    case XRSM_COMPONENT_URL_FILTER:
      return "url-filter";
    case XRSM_COMPONENT_POSTED_CONTENT:
      return "posted-content";
    case XRSM_COMPONENT_DESTINATION:
      return "destination";
    case XRSM_COMPONENT_DOWNLOAD_SCAN:
      return "download-scan";
    case XRSM_COMPONENT_CONTENT_CHECK:
      return "content-check";
    case XRSM_COMPONENT_HEADER_REWRITE:
      return "header-rewrite";
    case XRSM_MODULE_COMPONENT:
      return "module";
    default:
      return "unknown";
  }
}

void RecordLog::ReportError(int32_t a_kind, int32_t a_component, int32_t a_code) {
  m_logs.Write(LogKind::kErrors, LogEntry("module-error")
                                     .Number("kind", a_kind)
                                     .Text("component", ComponentText(a_component))
                                     .Number("componentNumber", a_component)
                                     .Number("code", a_code));
}

void RecordLog::PostRecord(int32_t a_kind, int32_t a_component, int32_t a_recordKind, bool a_withKind,
                           const void* a_record, uint32_t a_size) {
  // Logs a record that cannot be interpreted, with its stated size but none of its bytes. It
  // returns nothing, so "return unknown(...)" can log and leave in one statement.
  const auto unknown = [&](const char* a_problem) {
    JsonObject entry = LogEntry("unknown-record");
    entry.Number("kind", a_kind).Text("component", ComponentText(a_component)).Unsigned("size", a_size);
    if (a_withKind) entry.Number("recordKind", a_recordKind);
    entry.Text("problem", a_problem);
    m_logs.Write(LogKind::kErrors, entry);
  };
  if (a_record == nullptr) return unknown("no record");
  // Every path in this branch returns, so a URL-filter record never reaches the size tests for the
  // other components.
  if (a_component == XRSM_COMPONENT_URL_FILTER) {
    const bool logRecord = a_size == sizeof(UrlFilterLogRecord) || a_size == sizeof(UrlFilterLogRecordWithPath);
    // The record kind means something only when a_withKind is set. Without it, a record of this
    // component can only be accepted as a URL-filter log record.
    if (a_withKind && a_recordKind == XRSM_RECORD_DOWNLOAD_REPORT) {
      if (a_size != sizeof(XrsmDownloadReportRecord)) return unknown("a download report is 4176 bytes");
      const auto report = Copy<XrsmDownloadReportRecord>(a_record);
      m_logs.Write(LogKind::kDownloads, LogEntry("download-report")
                                            .Number("kind", a_kind)
                                            .Unsigned("transactionTime", report.time)
                                            .Text("url", Wide(report.url)));
      return;
    }
    // A record kind other than the download report also ends up here; it is accepted by size
    // alone, and its kind is written to the entry.
    if (!logRecord) return unknown("a URL-filter log record is 2568 or 3096 bytes");
    JsonObject entry = LogEntry("url-filter-log");
    entry.Number("kind", a_kind);
    if (a_withKind) entry.Number("recordKind", a_recordKind);
    AddUrlFilterLog(entry, a_record, a_size);
    m_logs.Write(LogKind::kUrlFilter, entry);
    return;
  }
  // For the remaining components the size is the only test of the layout, and it must match
  // exactly before Copy may read the record. A wrong size falls through to the last line and is
  // logged as unknown.
  if (a_component == XRSM_COMPONENT_DESTINATION && a_size == sizeof(XrsmDestinationRecord)) {
    const auto record = Copy<XrsmDestinationRecord>(a_record);
    m_logs.Write(LogKind::kChecks, LogEntry("destination")
                                       .Number("kind", a_kind)
                                       .Text("url", Wide(record.displayUrl))
                                       .Text("host", Wide(record.host))
                                       .Text("address", Wide(record.address)));
    return;
  }
  if (a_component == XRSM_COMPONENT_POSTED_CONTENT && a_size == sizeof(PostedContentRecord)) {
    const auto record = Copy<PostedContentRecord>(a_record);
    m_logs.Write(LogKind::kChecks, LogEntry("posted-content")
                                       .Number("kind", a_kind)
                                       .Text("url", Wide(record.url))
                                       .Text("name", Wide(record.name))
                                       .Unsigned("value", record.value));
    return;
  }
  if (a_component == XRSM_COMPONENT_CONTENT_CHECK && a_size == sizeof(XrsmContentCheckReport)) {
    const auto record = Copy<XrsmContentCheckReport>(a_record);
    m_logs.Write(LogKind::kChecks, LogEntry("content-check-report")
                                       .Number("kind", a_kind)
                                       .Text("url", Wide(record.url))
                                       .Unsigned("reportValue", record.reportValue));
    return;
  }
  unknown("no record of this component has this size");
}

// Logs one downloaded file with its SHA-1 and, when a list is given, the text the list holds for
// that digest. No size is passed, so a_record must point to a whole DownloadFileRecord.
void RecordLog::PostDigest(int32_t a_kind, int32_t a_component, const void* a_record, const Sha1List* a_sha1List) {
  if (a_record == nullptr) {
    m_logs.Write(LogKind::kErrors, LogEntry("unknown-record").Text("slot", "PostDigest").Text("problem", "no record"));
    return;
  }
  const auto record = Copy<DownloadFileRecord>(a_record);
  JsonObject entry = LogEntry("download");
  entry.Number("kind", a_kind)
      .Text("component", ComponentText(a_component))
      .Unsigned("transactionTime", record.time)
      .Unsigned("processId", record.processId)
      .Unsigned("threadId", record.threadId)
      .Unsigned("typeCode", record.typeCode)
      .Unsigned("listCount", record.listCount);
  // The copy holds only the pointers; the texts stay in the module's memory and must be readable
  // during this call. A null pointer is logged as null, which keeps it apart from an empty text.
  if (record.url != nullptr) {
    entry.Text("url", Utf16ToUtf8(record.url, kMaxPointedUnits));
  } else {
    entry.Null("url");
  }
  if (record.originUrl != nullptr) {
    entry.Text("originUrl", Utf16ToUtf8(record.originUrl, kMaxPointedUnits));
  } else {
    entry.Null("originUrl");
  }
  entry.Unsigned("size", record.size).Text("sha1", HexOf(record.sha1, sizeof(record.sha1)));
  // No list and a digest that is not on the list both give null, so the entry does not tell these
  // two cases apart.
  const std::string* listed = a_sha1List != nullptr ? a_sha1List->Find(record.sha1) : nullptr;
  if (listed != nullptr) {
    entry.Text("listed", *listed);
  } else {
    entry.Null("listed");
  }
  m_logs.Write(LogKind::kDownloads, entry);
}

// A null notice is dropped without an entry, unlike a null record in PostRecord or PostDigest.
void RecordLog::PostNotice(int32_t a_kind, int32_t a_component, const void* a_record) {
  if (a_record == nullptr) return;
  const auto notice = Copy<UrlFilterNotice>(a_record);
  m_logs.Write(LogKind::kUrlFilter, LogEntry("url-filter-notice")
                                        .Number("kind", a_kind)
                                        .Text("component", ComponentText(a_component))
                                        .Unsigned("noticeValue", notice.noticeValue)
                                        .Text("noticeText", Narrow(notice.noticeText)));
}

// Lines of the URL filter go to its own log, those of any other component to the checks log. At
// most 65536 UTF-16 units of the line are read.
void RecordLog::PostLogLine(int32_t a_kind, int32_t a_component, const xrsm_u16* a_line, uint32_t a_argument) {
  const LogKind file = a_component == XRSM_COMPONENT_URL_FILTER ? LogKind::kUrlFilter : LogKind::kChecks;
  m_logs.Write(file, LogEntry("log-line")
                         .Number("kind", a_kind)
                         .Text("component", ComponentText(a_component))
                         .Text("line", Utf16ToUtf8(a_line, kMaxLogLineUnits))
                         .Unsigned("argument", a_argument));
}

// Logs one finished transaction report. The report is copied, but its URL and verdict are
// pointers, so both must stay readable until the call returns.
void RecordLog::ReportTransaction(const void* a_report) {
  if (a_report == nullptr) return;
  const auto report = Copy<XrsmTransactionReport>(a_report);
  JsonObject entry = LogEntry("transaction");
  entry.Unsigned("processId", report.processId)
      .Unsigned("threadId", report.threadId)
      .Unsigned("transactionTime", report.transactionTime);
  AddAddress(entry, "firstAddress", report.firstAddress);
  AddAddress(entry, "secondAddress", report.secondAddress);
  entry.Unsigned("firstPort", report.firstPort)
      .Unsigned("secondPort", report.secondPort)
      .Number("flowResult", report.flowResult)
      .Unsigned("source", report.source)
      .Unsigned("hostValue", report.hostValue)
      .Unsigned("urlFilterMark", report.urlFilterMark)
      .Unsigned("urlFilterMark2", report.urlFilterMark2);
  // The URL is read within its stated size, which is bounded by the
  // record's URL field.
  std::string_view url;
  // A missing, empty or oversized URL leaves the view empty and the rest of the report is still
  // logged.
  if (report.url != nullptr && report.urlSize > 0 && report.urlSize <= XRSM_URL_FIELD_SIZE) {
    url = FieldText(report.url, static_cast<size_t>(report.urlSize));
  }
  entry.Text("url", url);
  if (report.hostOffset <= url.size() && report.hostLength <= url.size() - report.hostOffset) {
    entry.Text("host", url.substr(static_cast<size_t>(report.hostOffset), static_cast<size_t>(report.hostLength)));
  }
  if (report.pathOffset <= url.size() && report.pathLength <= url.size() - report.pathOffset) {
    entry.Text("path", url.substr(static_cast<size_t>(report.pathOffset), static_cast<size_t>(report.pathLength)));
  }
  entry.Unsigned("protocol", report.protocol).Unsigned("port", report.port);
  // The block is read only if its stated size is exactly that of the struct; otherwise the entry
  // has no verdict key.
  if (report.verdict != nullptr && report.verdictSize == sizeof(XrsmVerdictBlock)) {
    const auto verdict = Copy<XrsmVerdictBlock>(report.verdict);
    JsonObject block;
    block.Number("result", verdict.result)
        .Bool("refused", verdict.refused != 0)
        .Unsigned("blockReason", verdict.blockReason)
        .Number("score", verdict.score)
        .Text("groupCode", Wide(verdict.groupCode))
        .Text("groupName", Wide(verdict.groupName));
    entry.Object("verdict", block);
  }
  // Only the lowest bit counts; the other bits of the field are ignored.
  entry.Bool("siteUnmatched", (report.siteUnmatched & 1) != 0);
  m_logs.Write(LogKind::kTransactions, entry);
}

// Logs one feedback message, decoded if possible and otherwise as hex with the reason. An entry is
// written in every case, so a message that cannot be read still leaves its name and length.
void RecordLog::SubmitFeedback(const uint8_t* a_data, uint32_t a_length, const char* a_recordName,
                               const xrsm_u16* a_path) {
  constexpr size_t kMaxNameBytes = 256;
  constexpr uint32_t kMaxFeedbackBytes = 1u << 20;
  const std::string_view name = FieldText(a_recordName, kMaxNameBytes);
  JsonObject entry = LogEntry("feedback");
  entry.Text("recordName", name).Unsigned("length", a_length);
  if (a_path != nullptr) entry.Text("processPath", Utf16ToUtf8(a_path, kMaxPointedUnits));
  // Both tests come before the bytes are touched. A null pointer with length 0 is an empty
  // message, not an error, and goes on to the decoder.
  if (a_data == nullptr && a_length != 0) {
    entry.Text("problem", "no bytes");
  } else if (a_length > kMaxFeedbackBytes) {
    entry.Text("problem", "longer than 1 MiB; not read");
  } else if (const FeedbackDecoder::Result decoded = m_feedback.Decode(name, a_data, a_length); !decoded.json.empty()) {
    // The decoder's result is already JSON, so it is inserted as it is; adding it as text would
    // quote it. An empty json means decoding failed, and the last branch, where decoded is still
    // in scope, logs its problem.
    entry.Raw("message", decoded.json);
  } else {
    entry.Text("hex", HexOf(a_data, a_length)).Text("problem", decoded.problem);
  }
  m_logs.Write(LogKind::kFeedback, entry);
}

}  // namespace xrsm::services
