/*
 * Decides from a body's sniffed type and size whether it goes to the content check, and runs that
 * check for completed bodies. ShouldCheckContent and CheckCompletedBody both load the body into
 * memory before TypeOfBody may look at it. They share the size verdict in the transaction record:
 * the first one judges by Content-Length, the second by the real size, and a verdict already
 * marked as judged is not judged again. Once a completed body has passed the tests, the start
 * request goes out ahead of the runner.
 */
#include "http/content_check_gate.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "http/proxy_engine_output.h"
#include "http/sniff.h"
#include "support/trace.h"
#include "xrsm/components.h"
#include "xrsm/content_check.h"
#include "xrsm/settings.h"

XRSM_TRACE_UNIT("http/content_check_gate");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kManager;
using Trace::kVerbose;

// The sniffed type of the body, taken from the record when an earlier event
// of the transaction stored it there. Without a record the body is sniffed
// every time.
int32_t TypeOfBody(CHttpScanDataBase& a_message) {
  XrsmTransactionRecord* record = a_message.GetRecord();
  // The state bit, not the stored value, tells whether a type is cached, so whatever the sniffer
  // answered can be kept.
  if (record != nullptr && (record->contentCheckState & XRSM_CONTENT_STATE_TYPE_VALID) != 0) {
    return record->cachedContentType;
  }
  // The sniffer reads at most its window, so a size beyond 32 bits is cut.
  const int64_t size = a_message.GetBodySize();
  const int32_t length = static_cast<int32_t>(std::clamp<int64_t>(size, 0, std::numeric_limits<int32_t>::max()));
  const int32_t type = SniffContentType(static_cast<const uint8_t*>(a_message.GetBodyData()), length);
  if (record != nullptr) {
    record->cachedContentType = type;
    record->contentCheckState |= XRSM_CONTENT_STATE_TYPE_VALID;
  }
  return type;
}

bool IsArchiveType(int32_t a_type) { return a_type == SniffedType::kZip || a_type == SniffedType::kGzip; }

// Types checked whenever the gate is asked; binary only with its switch.
bool IsCheckedType(int32_t a_type, bool a_binaryTypeOn) {
  switch (a_type) {
    case SniffedType::kHtml:
    case SniffedType::kJScript:
    case SniffedType::kPdf:
    case SniffedType::kSwf:
    case SniffedType::kBytesCafeBabe:
    case SniffedType::kExecutable:
    case SniffedType::kJnlp:
      return true;
    case SniffedType::kBinary:
      return a_binaryTypeOn;
    default:
      return false;
  }
}

// A value made of decimal digits only; any number of them, so a value too
// long for 64 bits still counts (and is far above the limit).
bool IsAboveSizeLimit(std::string_view a_value) {
  if (a_value.empty()) return false;
  uint64_t number = 0;
  for (const char c : a_value) {
    if (c < '0' || c > '9') return false;
    // Adding stops once the number is past the limit, so it cannot overflow: the largest value
    // still multiplied is 3145728, which gives at most 31457289. The loop itself runs on, because
    // a later non-digit must still turn the answer to false, as in "99999999x".
    if (number <= kContentCheckSizeLimit) number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number > kContentCheckSizeLimit;
}

// The declared size of a ZIP or gzip body, judged once per transaction.
// A missing or unparsable Content-Length never makes a body too large.
bool IsDeclaredTooLarge(CHttpScanDataBase& a_message) {
  XrsmTransactionRecord* record = a_message.GetRecord();
  if (record == nullptr) return false;
  if ((record->contentCheckState & XRSM_CONTENT_STATE_SIZE_JUDGED) == 0) {
    std::string value;
    bool tooLarge = false;
    if (a_message.GetHeaderValue("Content-Length:", value) && IsAboveSizeLimit(value)) {
      tooLarge = true;
      XRSM_TRACE(kManager, kInformation, 1, value, kContentCheckSizeLimit);
    }
    record->contentCheckState |= XRSM_CONTENT_STATE_SIZE_JUDGED;
    if (tooLarge) {
      record->contentCheckState |= XRSM_CONTENT_STATE_TOO_LARGE;
    } else {
      // CheckCompletedBody reads this bit without looking at the judged bit, so a leftover one has
      // to be cleared here.
      record->contentCheckState &= ~static_cast<uint32_t>(XRSM_CONTENT_STATE_TOO_LARGE);
    }
  }
  return (record->contentCheckState & XRSM_CONTENT_STATE_TOO_LARGE) != 0;
}

}  // namespace

void CContentCheckStart::SendOnce(const Host& a_host, XrsmHandle a_handle) {
  // An exception leaves the once-flag unset, so a later call sends the request again. A failing
  // answer does not: it is traced and the request counts as sent.
  std::call_once(m_once, [&] {
    const int32_t value = XRSM_CONTENT_START_VALUE;
    ComponentRequest request{};
    request.type = XRSM_REQUEST_CONTENT_CHECK_START;
    request.version = XRSM_REQUEST_VERSION;
    request.size = sizeof(value);
    // The request points at a local, so the pointer is good only until CallComponent returns.
    request.record = &value;
    CProxyEngineOutput output(a_handle, a_host.table());
    const int32_t answer = a_host.CallComponent(a_handle, &request, output.GetOutput());
    XRSM_TRACE(kManager, kInformation, 2, answer);
  });
}

CContentCheckStart& CContentCheckStart::ForProcess() noexcept {
  static CContentCheckStart start;
  return start;
}

bool IsMonitorOnly(const CHttpScanDataBase* a_message, uint32_t a_options) {
  if (a_message == nullptr) {
    XRSM_TRACE(kManager, kError, 3);
    return false;
  }
  const bool marked = a_message->TestFlags(XRSM_TXN_MONITOR_ONLY);
  const bool switchOn = (a_options & XRSM_URLF_OPTION_MONITOR_ONLY) != 0;
  const bool monitorOnly = marked && switchOn;
  XRSM_TRACE(kManager, kInformation, 4, a_message->GetFlags(), a_options, static_cast<uint32_t>(monitorOnly));
  return monitorOnly;
}

bool ShouldCheckContent(CHttpScanDataBase& a_message, bool a_binaryTypeOn) {
  if (a_message.GetBodySize() == 0) {
    XRSM_TRACE(kManager, kVerbose, 5);
    return false;
  }
  const ScanStatus loaded = a_message.LoadBodyToMemory();
  if (loaded != kScanOk) {
    XRSM_TRACE(kManager, kError, 6, loaded);
    return false;
  }
  const int32_t type = TypeOfBody(a_message);
  bool qualifies = IsCheckedType(type, a_binaryTypeOn);
  // IsCheckedType does not list the archive types, so for them the size verdict alone decides.
  // With a record, a ZIP declared at 3145728 bytes qualifies and one at 3145729 does not.
  if (IsArchiveType(type)) qualifies = !IsDeclaredTooLarge(a_message);
  if (!qualifies) XRSM_TRACE(kManager, kInformation, 7, type);
  return qualifies;
}

int32_t CheckCompletedBody(CHttpScanDataBase& a_message, const ContentGateSwitches& a_switches,
                           const ContentCheckRunner& a_runContentCheck) {
  if (a_message.GetBodySize() == 0) return XRSM_OK;
  const ScanStatus loaded = a_message.LoadBodyToMemory();
  if (loaded != kScanOk) {
    XRSM_TRACE(kManager, kError, 8, loaded);
    return loaded;
  }
  const int32_t type = TypeOfBody(a_message);
  // This choice is narrower than IsCheckedType: a PDF or an executable ends here with XRSM_OK,
  // even when the binary check is allowed.
  const bool alwaysChecked = type == SniffedType::kHtml || type == SniffedType::kJScript;
  const bool checkedWhenAllowed = type == SniffedType::kSwf || IsArchiveType(type);
  if (!alwaysChecked && !(checkedWhenAllowed && a_message.IsBinaryCheckAllowed())) {
    XRSM_TRACE(kManager, kInformation, 9, type);
    return XRSM_OK;
  }

  // The body is in memory now, so its size is its length.
  XrsmTransactionRecord* record = a_message.GetRecord();
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(a_message.GetBodySize(), 0));
  // The real size counts only while no verdict is recorded. A body within the limit is not marked
  // as judged, so a later event can still judge it by its Content-Length.
  if (IsArchiveType(type) && record != nullptr && (record->contentCheckState & XRSM_CONTENT_STATE_SIZE_JUDGED) == 0 &&
      size > kContentCheckSizeLimit) {
    record->contentCheckState |= XRSM_CONTENT_STATE_TOO_LARGE | XRSM_CONTENT_STATE_SIZE_JUDGED;
    XRSM_TRACE(kManager, kInformation, 10, size, kContentCheckSizeLimit);
    return XRSM_OK;
  }
  // An archive declared at 4000000 bytes was marked by ShouldCheckContent and ends here, whatever
  // its real size.
  if (record != nullptr && (record->contentCheckState & XRSM_CONTENT_STATE_TOO_LARGE) != 0) return XRSM_OK;

  // Tested before SendOnce, so that the one start request is not spent on a body that will not be
  // checked.
  if (!a_switches.contentCheckOn || IsMonitorOnly(&a_message, a_switches.options)) return XRSM_OK;
  CContentCheckStart& start = a_switches.start != nullptr ? *a_switches.start : CContentCheckStart::ForProcess();
  start.SendOnce(a_switches.host, a_switches.contentCheckHandle);
  // An empty runner counts as a passed check, though the start request has gone out by then.
  return a_runContentCheck ? a_runContentCheck(a_message) : XRSM_OK;
}

}  // namespace Vantle
