// Event dispatch of a scan context: validation, the monitor hooks (monitor
// query, exclusion check, transaction report) around the flow of the
// record's direction, and the hand-back of the record.
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "http/scan_data.h"
#include "module/scan_context.h"
#include "support/ascii_case.h"
#include "support/byte_fill.h"
#include "support/trace.h"
#include "urlfilter/url_string.h"
#include "xrsm/constants.h"

// Takes one scan event from the host, checks it, and runs the request or response flow on a
// message that wraps the event's record. Before the flow, the host is asked whether it wants
// monitoring and whether this client or site is excluded; the answer decides if a transaction
// report is filled before and sent after the flow. Exclusion answers are kept as flags and site
// text on the transaction, so later events can reuse them. The piece buffer moves from the context
// into the message and back, and the record returns to the event even when the flow throws.
XRSM_TRACE_UNIT("module/scan_context_dispatch")

namespace Vantle {
namespace {

// A host that asks for more than this is not believed.
constexpr uint32_t kMaxProcessPathSize = 32768;
// Leaves one character of the site text for the terminator.
constexpr size_t kMaxSiteHostLength = XRSM_SITE_TEXT_SIZE - 1;
// The largest piece buffer a context keeps for its next event.
constexpr size_t kKeptPieceCapacity = 256;

bool IsAcceptedEventType(int32_t a_type) {
  return a_type == XRSM_EVENT_TYPE_3 || a_type == XRSM_EVENT_TYPE_10 || a_type == XRSM_EVENT_TYPE_15;
}

uint32_t SourceOf(uint32_t a_flags) {
  return (a_flags & XRSM_TXN_SECOND_SOURCE) != 0 ? XRSM_SOURCE_SECOND : XRSM_SOURCE_FIRST;
}

// Bounded by the field, so a URL that fills it without a terminator is not read past its end.
size_t UrlLength(const XrsmTransactionRecord& a_record) { return strnlen(a_record.url, sizeof(a_record.url)); }

// The file name after the last separator, or the whole path without one.
std::u16string FileNameOf(const std::u16string& a_path) {
  // For "/usr/bin/curl" the last separator is at 8 and the name starts at 9, giving "curl"; a path
  // that ends in a separator gives an empty name.
  const auto separator = a_path.find_last_of(u'/');
  return separator == std::u16string::npos ? a_path : a_path.substr(separator + 1);
}

void CopyWide(const std::u16string& a_text, char16_t* a_field, size_t a_fieldSize) {
  // The field size counts elements and must be at least 1, since 0 - 1 would wrap. A field of 8
  // takes at most 7 characters and the terminator.
  const size_t count = std::min(a_text.size(), a_fieldSize - 1);
  std::copy_n(a_text.data(), count, a_field);
  a_field[count] = u'\0';
}

// Only the site text is lowered here, so the caller must pass a host name that is already lower
// case.
bool EqualsIgnoringCase(const std::string& a_lowerHost, const char* a_siteText, size_t a_siteSize) {
  const size_t siteLength = strnlen(a_siteText, a_siteSize);
  if (siteLength != a_lowerHost.size()) return false;
  return LowerAscii(std::string_view(a_siteText, siteLength)) == a_lowerHost;
}

}  // namespace

int32_t CHttpScanContext::RejectEvent(uint16_t a_traceNumber, int64_t a_value) const {
  XRSM_TRACE(Trace::kManager, Trace::kError, a_traceNumber, a_value);
  GetHost().ReportError(GetKind(), XRSM_MODULE_COMPONENT, XRSM_E_INVALID);
  return XRSM_FLOW_FAILED;
}

int32_t CHttpScanContext::Dispatch(XrsmScanEvent& a_event) {
  // The trace number, 1 to 4, tells which check failed. The record is wrapped only after its size
  // has matched, so a rejected event keeps its record pointer as it came.
  if (!IsAcceptedEventType(a_event.type)) return RejectEvent(1, a_event.type);
  if (a_event.version != XRSM_EVENT_VERSION) return RejectEvent(2, a_event.version);
  if (a_event.record == nullptr) return RejectEvent(3, 0);
  if (a_event.recordSize != XRSM_TRANSACTION_RECORD_SIZE) return RejectEvent(4, a_event.recordSize);

  const Host host = GetHost();
  const HostInterface* table = host.table();
  CHttpScanData message(table != nullptr ? table->Allocate : nullptr, table != nullptr ? table->Free : nullptr,
                        a_event.record, std::move(m_pieceBuffer));
  int32_t result = XRSM_FLOW_FAILED;
  try {
    XrsmMonitorQuery query{};
    query.one = 1;
    query.source = SourceOf(message.GetFlags());
    query.hostValue = message.GetHostValue();
    query.mask = XRSM_MONITOR_MASK;
    // The exclusion check runs only if the host wants monitoring, and it must run before the
    // report is filled, because it sets the site-matched flag the report reads.
    const bool hooksOn = host.WantsMonitoring(query) != 0 && !IsExcluded(message);

    XrsmTransactionReport report;
    // The flow gets this report even with the hooks off, when it holds nothing but zeros and the
    // two sizes.
    ZeroBytes(&report, sizeof(report));
    report.reportSize = sizeof(XrsmTransactionReport);
    report.totalSize = sizeof(XrsmTransactionReport);
    if (hooksOn) FillTransactionReport(message, report);

    const int32_t direction = message.GetDirection();
    // With any other direction the result stays -1 and no transaction is reported, even with the
    // hooks on.
    if (direction != XRSM_DIRECTION_REQUEST && direction != XRSM_DIRECTION_RESPONSE) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 9, direction);
      host.ReportError(GetKind(), XRSM_MODULE_COMPONENT, XRSM_E_INVALID);
    } else {
      result = RunFlow(message, a_event, report);
      if (hooksOn) {
        report.flowResult = result;
        if (XrsmTransactionRecord* record = message.GetRecord()) record->verdict.result = result;
        const int32_t reported = host.ReportTransaction(report);
        XRSM_TRACE(Trace::kManager, Trace::kVerbose, 5, reported);
      }
    }
  } catch (const std::bad_alloc&) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 6);
    host.ReportError(GetKind(), XRSM_MODULE_COMPONENT, XRSM_E_NO_MEMORY);
    // The exception may come after the flow has already stored its result, so the result is set
    // back to -1.
    result = XRSM_FLOW_FAILED;
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 7, error.what());
    host.ReportError(GetKind(), XRSM_MODULE_COMPONENT, XRSM_E_FAILED);
    result = XRSM_FLOW_FAILED;
  } catch (...) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 8);
    host.ReportError(GetKind(), XRSM_MODULE_COMPONENT, XRSM_E_FAILED);
    result = XRSM_FLOW_FAILED;
  }
  // Reached after a caught exception too. The report borrows the record's URL, so the record goes
  // back only once reporting is over.
  a_event.record = message.GetHostRecord(true);
  m_pieceBuffer = message.TakeEmptySequence();
  // A message of very many pieces leaves no buffer of its size behind.
  if (m_pieceBuffer.capacity() > kKeptPieceCapacity) m_pieceBuffer = PieceSequence();
  return result;
}

int32_t CHttpScanContext::RunFlow(CHttpScanDataBase& a_message, XrsmScanEvent& a_event,
                                  XrsmTransactionReport& a_report) {
  // Only a context that was set up knows its manager.
  if (m_manager == nullptr) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 12);
    return XRSM_FLOW_FAILED;
  }
  if (a_message.GetDirection() == XRSM_DIRECTION_REQUEST) {
    return ProcessRequest(a_message, a_event.verdictCopy, a_report);
  }
  return ProcessResponse(a_message, a_report);
}

bool CHttpScanContext::IsClientProcessExcluded(CHttpScanDataBase& a_message) const {
  const Host host = GetHost();
  const uint32_t pid = a_message.GetProcessId();
  std::u16string path(XRSM_PROCESS_PATH_FIRST_SIZE, u'\0');
  uint32_t size = XRSM_PROCESS_PATH_FIRST_SIZE;
  bool found = host.GetProcessPath(pid, path.data(), &size);
  // The size is both input and answer: a failed first call may leave the needed size in it, which
  // allows one retry with a larger buffer. An answer of 40000 is above the limit and counts as not
  // found.
  if (!found && size > XRSM_PROCESS_PATH_FIRST_SIZE && size <= kMaxProcessPathSize) {
    path.assign(size, u'\0');
    found = host.GetProcessPath(pid, path.data(), &size);
  }
  if (!found) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 10, pid, size);
    // A failed lookup goes on with an empty file name, and the host is still asked about it.
    path.assign(1, u'\0');
  }
  // The host writes a terminated path; a string always holds a terminator
  // past its end, so the length is bounded by the buffer.
  path.resize(std::char_traits<char16_t>::length(path.c_str()));
  const std::u16string fileName = FileNameOf(path);

  XrsmProcessQuery query{};
  // Both fields get the same name, each cut to its own length.
  CopyWide(fileName, query.fileName, std::size(query.fileName));
  CopyWide(fileName, query.fileNameLong, std::size(query.fileNameLong));
  const bool excluded = host.IsProcessExcluded(query);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 11, pid, fileName, static_cast<uint32_t>(excluded));
  return excluded;
}

// Goes from the cheapest answer to the dearest: the process flag already set, one process lookup,
// then the site rules. True keeps the monitor hooks off; the flow itself still runs.
bool CHttpScanContext::IsExcluded(CHttpScanDataBase& a_message) const {
  if (a_message.TestFlags(XRSM_TXN_PROCESS_EXCLUDED)) {
    a_message.AddFlags(XRSM_TXN_EXCLUDED);
    return true;
  }
  const Host host = GetHost();
  if (host.OffersProcessPath() && !a_message.TestFlags(XRSM_TXN_PROCESS_LOOKED_UP)) {
    const bool excluded = IsClientProcessExcluded(a_message);
    // Set whatever the answer, so the process is not looked up again while the flag stands.
    a_message.AddFlags(XRSM_TXN_PROCESS_LOOKED_UP);
    if (excluded) {
      a_message.AddFlags(XRSM_TXN_PROCESS_EXCLUDED | XRSM_TXN_EXCLUDED);
      return true;
    }
  }
  // Under other host values the site rules are not consulted, and an exclusion flag already on the
  // message decides.
  if (a_message.GetHostValue() != XRSM_HOST_VALUE_SITE_RULES) return a_message.TestFlags(XRSM_TXN_EXCLUDED);

  XrsmTransactionRecord* record = a_message.GetRecord();
  if (record == nullptr) return false;
  const int32_t rules = host.GetSiteRules();
  const bool act = (rules & XRSM_SITE_RULES_ACT) != 0;
  const CUrlString url(a_message.GetUrl().c_str());
  std::string hostName = LowerAscii(url.GetHost());
  // Cut before the comparison, so that a long name is compared in the same form in which it is
  // stored.
  if (hostName.size() > kMaxSiteHostLength) hostName.resize(kMaxSiteHostLength);

  if (EqualsIgnoringCase(hostName, record->siteText, sizeof(record->siteText))) {
    // The host already answered for this host name in this transaction; its
    // answer is the site-matched mark left then.
    if (!a_message.TestFlags(XRSM_TXN_SITE_MATCHED)) return false;
    // A match excludes only if the rules have the act bit; without it the hooks stay on and the
    // report shows the site as matched.
    if (act) {
      a_message.AddFlags(XRSM_TXN_EXCLUDED);
      return true;
    }
    return false;
  }
  // Stored before the host is asked, so the next event with this name takes the branch above.
  // "Example.COM" is stored as "example.com", 12 bytes with the terminator.
  std::memcpy(record->siteText, hostName.c_str(), hostName.size() + 1);
  if (host.IsSiteExcluded(a_message.GetProcessId(), hostName.c_str())) {
    a_message.AddFlags(XRSM_TXN_SITE_MATCHED);
    if (act) {
      a_message.AddFlags(XRSM_TXN_EXCLUDED);
      return true;
    }
  }
  return false;
}

void CHttpScanContext::FillTransactionReport(const CHttpScanDataBase& a_message,
                                             XrsmTransactionReport& a_report) const {
  const XrsmTransactionRecord* record = a_message.GetRecord();
  if (record == nullptr) return;
  const size_t urlLength = UrlLength(*record);
  // A URL of 19 characters adds 20 to the total size, counting the terminator; an empty one adds
  // nothing.
  const uint64_t urlSize = urlLength == 0 ? 0 : urlLength + 1;
  a_report.totalSize = sizeof(XrsmTransactionReport) + urlSize;
  a_report.processId = record->processId;
  a_report.threadId = record->threadId;
  a_report.transactionTime = record->transactionTime;
  a_report.firstAddress = record->firstAddress;
  a_report.secondAddress = record->secondAddress;
  a_report.firstPort = record->firstPort;
  a_report.secondPort = record->secondPort;
  a_report.source = SourceOf(record->flags);
  a_report.hostValue = record->hostValue;
  a_report.siteUnmatched = (record->flags & XRSM_TXN_SITE_MATCHED) == 0 ? 1u : 0u;
  // Without a URL, its pointer and the parsed fields below keep the zeros set by the caller.
  if (urlLength == 0) return;
  a_report.urlSize = urlSize;
  // Borrowed, not copied: the record must outlive the use of the report.
  a_report.url = record->url;
  CUrlStringPtr parts;
  parts.Reset();
  parts.Parse(record->url, urlLength);
  a_report.protocol = static_cast<uint32_t>(parts.m_protocol);
  a_report.port = parts.m_portNumber;
  a_report.hostLength = parts.m_hostLength;
  a_report.hostOffset = parts.m_hostOffset;
  a_report.pathLength = parts.m_pathLength;
  a_report.pathOffset = parts.m_pathOffset;
}

}  // namespace Vantle
