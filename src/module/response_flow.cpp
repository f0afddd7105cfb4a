// The response flow of a scan context, by phase: the connection phase
// collects a deferred rating; the header phase judges the status line,
// shows redirects and the headers of scanned responses to the content
// check, asks the host to hold what is to be scanned and records
// redirects; the body phase checks the body and starts download scanning;
// the completed-body phase checks the whole body.
//
// Runs on the host thread of the scan call. The connection phase waits
// without limit for the context's deferred-rating worker; download scanning
// hands its work to background tasks and returns at once.
#include <memory>
#include <string_view>

#include "http/content_check_gate.h"
#include "http/content_encoding.h"
#include "http/http_parse_util.h"
#include "module/flow_verdict.h"
#include "module/scan_context.h"
#include "module/scan_manager.h"
#include "support/trace.h"
#include "urlfilter/content_check.h"
#include "urlfilter/record_text.h"
#include "urlfilter/url_trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("module/response_flow")

namespace Vantle {
namespace {

constexpr uint32_t kStatusOk = 200;

// Redirect statuses whose responses the content check sees (not 303).
bool IsCheckedRedirect(uint32_t a_status) {
  return a_status == 301 || a_status == 302 || a_status == 304 || a_status == 307;
}

bool ParseStatus(const CHttpScanDataBase& a_message, CHttpParseUtil& a_line) {
  return a_line.ParseStatusLine(a_message.GetStatusLine());
}

}  // namespace

void CHttpScanContext::RecordRedirect(std::string_view a_url, std::string_view a_target) const {
  // The reference keeps the trace alive while it is used, also across a
  // restart of the module.
  if (const std::shared_ptr<CUrlTrace> trace = m_manager->GetRedirectCache()) trace->AddRedirect(a_url, a_target);
}

bool CHttpScanContext::IsDownloadScanWanted(const CHttpScanDataBase& a_message) const {
  if (a_message.GetRecord() == nullptr || a_message.GetDirection() != XRSM_DIRECTION_RESPONSE) return false;
  if (a_message.IsHeaderPhase()) {
    if ((m_manager->GetSettings().DownloadScanTypeMask() & a_message.GetTypeBits()) == 0) return false;
    CHttpParseUtil statusLine;
    return ParseStatus(a_message, statusLine) && statusLine.m_statusCode == kStatusOk;
  }
  return a_message.IsBodyPhase() && a_message.HasBody();
}

int32_t CHttpScanContext::ProcessResponse(CHttpScanDataBase& a_message, XrsmTransactionReport& a_report) {
  if (a_message.IsConnectionPhase()) {
    int32_t result = XRSM_FLOW_PASS;
    if (m_checks.urlFilterOn && m_checks.pendingAllowed && !a_message.TestFlags(XRSM_TXN_URLF_DECIDED) &&
        m_deferredRating.IsPending()) {
      m_deferredRating.Collect();
      result = ApplyDeferredRating(a_message, a_report);
    }
    a_message.RemoveFlags(XRSM_TXN_CONNECTION_PHASE);
    return result;
  }

  if (a_message.IsHeaderPhase()) {
    CHttpParseUtil statusLine;
    if (!ParseStatus(a_message, statusLine)) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 1);
      return XRSM_FLOW_FAILED;
    }
    const uint32_t status = statusLine.m_statusCode;
    const bool monitorOnly = IsMonitorOnly(&a_message, m_checks.options);
    if (m_checks.contentCheckOn && m_checks.redirectCheckOn && !monitorOnly && IsCheckedRedirect(status)) {
      // The component sees the redirect; its answer does not stop it.
      const int32_t result = RunContentCheck(m_checks, *m_manager, a_message);
      XRSM_TRACE(Trace::kManager, Trace::kInformation, 5, status, result);
    }
    const CScanSettings& settings = m_manager->GetSettings();
    if (settings.IsScannedStatusCode(static_cast<int32_t>(status))) {
      a_message.AddFlags(XRSM_TXN_SCANNED_STATUS);
      const bool canHold = !a_message.TestFlags(XRSM_TXN_CANNOT_HOLD);
      if (m_checks.downloadScanOn && !monitorOnly && IsDownloadScanWanted(a_message)) {
        const int32_t encoding = a_message.GetContentEncoding();
        if (encoding == ContentEncoding::kNone) {
          a_message.AddFlags(XRSM_TXN_DIRECT_DOWNLOAD);
        } else {
          XRSM_TRACE(Trace::kManager, Trace::kInformation, 2, encoding);
        }
        // A message the host cannot hold is never asked to be held.
        if (canHold) a_message.AddFlags(XRSM_TXN_HOLD);
      }
      if (m_checks.contentCheckOn && !monitorOnly) {
        const int32_t result = RunContentCheck(m_checks, *m_manager, a_message);
        if (result != XRSM_FLOW_PASS) return result;
        // Past the headers the response is held for its completed body.
        if (canHold) a_message.AddFlags(XRSM_TXN_HOLD | XRSM_TXN_COMPLETED_BODY);
      }
      a_message.RemoveFlags(XRSM_TXN_HEADER_PHASE);
    } else if (const XrsmTransactionRecord* record = a_message.GetRecord()) {
      const std::string_view target = FieldText(record->redirectTarget);
      if (!target.empty()) RecordRedirect(FieldText(record->url), target);
    }
    return XRSM_FLOW_PASS;
  }

  if (a_message.IsBodyPhase()) {
    if (a_message.GetBodySize() == 0) return XRSM_FLOW_PASS;
    if (m_checks.contentCheckOn && ShouldCheckContent(a_message, m_checks.binaryTypeOn) &&
        !IsMonitorOnly(&a_message, m_checks.options)) {
      const int32_t result = RunContentCheck(m_checks, *m_manager, a_message);
      if (result != XRSM_FLOW_PASS) return result;
    }
    const int32_t encoding = a_message.GetContentEncoding();
    if (m_checks.downloadScanOn && !IsMonitorOnly(&a_message, m_checks.options) && IsDownloadScanWanted(a_message)) {
      if (a_message.TestFlags(XRSM_TXN_DIRECT_DOWNLOAD) || encoding == ContentEncoding::kGzip) {
        XRSM_TRACE(Trace::kManager, Trace::kVerbose, 3, encoding);
        ScanCompressedContent(a_message);
      } else if (a_message.IsArchiveBody()) {
        XRSM_TRACE(Trace::kManager, Trace::kVerbose, 4, encoding);
        StartArchivedFileScan(a_message);
      }
    }
    return XRSM_FLOW_PASS;
  }

  if (a_message.IsCompletedBodyPhase()) {
    const ContentGateSwitches switches{m_checks.host, m_checks.contentCheckHandle, m_checks.contentCheckOn,
                                       m_checks.options, nullptr};
    const CScanServices& services = *m_manager;
    return CheckCompletedBody(a_message, switches, [this, &services](CHttpScanDataBase& a_completed) {
      return RunContentCheck(m_checks, services, a_completed);
    });
  }
  return XRSM_FLOW_PASS;
}

}  // namespace Vantle
