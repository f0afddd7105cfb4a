// The request flow of a scan context: which checks a request meets in its
// header phase and in its body phase, in which order, and what happens
// between them. The first check with a non-zero result ends the flow and
// gives the result of the scan.
//
// Runs on the host thread of the scan call. The only other thread it meets
// is the context's deferred-rating worker: the header phase waits for it
// before a new rating starts, the body phase takes its answer only when it
// has already finished.
#include <string>
#include <string_view>

#include "http/content_check_gate.h"
#include "http/http_parse_util.h"
#include "module/flow_verdict.h"
#include "module/scan_context.h"
#include "module/scan_manager.h"
#include "support/trace.h"
#include "urlfilter/content_check.h"
#include "urlfilter/destination_check.h"
#include "urlfilter/download_report.h"
#include "urlfilter/header_rewrite.h"
#include "urlfilter/posted_content.h"
#include "urlfilter/record_text.h"
#include "urlfilter/url_history.h"
#include "urlfilter/url_rating.h"
#include "urlfilter/url_string.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("module/request_flow")

namespace Vantle {
namespace {

bool IsRatedScheme(int32_t a_scheme) {
  return a_scheme == kUrlSchemeHttp || a_scheme == kUrlSchemeHttps || a_scheme == kUrlSchemeDns;
}

bool HasQuery(std::string_view a_url) { return SplitUrl(a_url).path.find('?') != std::string_view::npos; }

std::string_view SecondUrlOf(const CHttpScanDataBase& a_message) {
  const XrsmTransactionRecord* record = a_message.GetRecord();
  return record != nullptr ? FieldText(record->secondUrl) : std::string_view();
}

}  // namespace

void CHttpScanContext::RecordInHistory(int32_t a_scheme, std::string_view a_urlText) const {
  if (a_scheme != kUrlSchemeHttp && a_scheme != kUrlSchemeHttps) return;
  CUrlHistoryManager& history = m_manager->GetUrlHistory();
  if (!history.IsRecording()) return;
  if (m_manager->IsExcludedExtension(ExtensionOfPath(SplitUrl(a_urlText).path))) return;
  const int32_t result = history.Record(a_urlText);
  if (result != XRSM_OK) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 5, result);
    GetHost().ReportError(GetKind(), XRSM_MODULE_COMPONENT, result);
  }
}

int32_t CHttpScanContext::CheckPostedValues(const CScanServices& a_services, CHttpScanDataBase& a_message,
                                            RequestMethod a_method, bool& a_held) const {
  if (a_method == RequestMethod::kGet) {
    // The URL as the rating left it: a stale approval link had its
    // marker cut and its query given back.
    if (!HasQuery(a_message.UrlText()) && !HasQuery(SecondUrlOf(a_message))) return XRSM_FLOW_PASS;
    return CheckQueryValues(m_checks, a_services, a_message);
  }
  if (a_method != RequestMethod::kPost) return XRSM_FLOW_PASS;
  if (a_message.HasBody()) return CheckPostedBody(m_checks, a_services, a_message);
  // The body comes later: the host holds the request until it is complete,
  // and the body phase shows it to the component.
  if (!a_message.TestFlags(XRSM_TXN_CANNOT_HOLD)) {
    a_message.AddFlags(XRSM_TXN_HOLD);
    a_held = true;
  }
  return XRSM_FLOW_PASS;
}

int32_t CHttpScanContext::ProcessRequest(CHttpScanDataBase& a_message, char* a_verdictCopy,
                                         XrsmTransactionReport& a_report) {
  const CScanServices& services = *m_manager;
  const bool deferredRatings = m_checks.urlFilterOn && m_checks.pendingAllowed;

  if (a_message.IsHeaderPhase()) {
    if (deferredRatings) {
      // A new request of the connection: a rating still out belongs to the
      // one before, and its answer is dropped.
      if (m_deferredRating.IsPending()) {
        m_deferredRating.Collect();
        XRSM_TRACE(Trace::kManager, Trace::kInformation, 1);
      }
      a_message.RemoveFlags(XRSM_TXN_URLF_DECIDED);
    }
    // The scheme of the URL as the host gave it. The view of the URL ends
    // with the block: the checks below may set the URL again.
    int32_t scheme = kUrlSchemeUnset;
    {
      const std::string_view urlText = a_message.UrlText();
      scheme = SchemeOfUrl(urlText);
      RecordInHistory(scheme, urlText);
    }
    const bool secondSource = a_message.TestFlags(XRSM_TXN_SECOND_SOURCE);

    if (m_checks.destinationHandle != 0 && !secondSource) {
      const int32_t result = CheckDestination(m_checks, services, a_message);
      if (result != XRSM_FLOW_PASS) return result;
    }
    RequestLineSummary requestLine;
    if (!ParseRequestLine(a_message.RequestLineText(), requestLine)) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 2);
      return XRSM_FLOW_FAILED;
    }
    const RequestMethod method = requestLine.method;
    const bool rated = method == RequestMethod::kGet || method == RequestMethod::kPost;
    if (m_checks.urlFilterOn && IsRatedScheme(scheme) && rated) {
      const int32_t result =
          RateUrl(m_checks, services, m_deferredRating, m_ratingRecords, a_message, method, a_verdictCopy);
      if (a_message.TestFlags(XRSM_TXN_URLF_DECIDED)) AttachVerdict(a_message, a_report, result);
      if (result != XRSM_FLOW_PASS) return result;
    }
    const bool monitorOnly = IsMonitorOnly(&a_message, m_checks.options);
    if (m_checks.downloadReportOn && !monitorOnly &&
        (a_message.GetFlags() & (XRSM_TXN_SECOND_SOURCE | XRSM_TXN_REPORT_DOWNLOAD)) != 0) {
      ReportDownload(m_checks, services, a_message);
    }

    // Set when a POST without its body yet is held until the body is
    // complete.
    bool held = false;
    if (m_checks.postedContentHandle != 0 && !secondSource && IsPostedContentApplicable(a_message)) {
      const int32_t result = CheckPostedValues(services, a_message, method, held);
      if (result != XRSM_FLOW_PASS) return result;
    }
    if (m_checks.contentCheckOn && !monitorOnly && scheme == kUrlSchemeHttp) {
      const int32_t result = RunContentCheck(m_checks, services, a_message);
      if (result != XRSM_FLOW_PASS) return result;
    }
    if (m_checks.headerRewriteHandle != 0) {
      const int32_t result = RewriteRequestHeaders(m_checks, a_message);
      if (result != XRSM_FLOW_PASS) return result;
    }

    a_message.RemoveFlags(XRSM_TXN_HEADER_PHASE);
    if (!held) a_message.AddFlags(XRSM_TXN_REQUEST_DONE);
    return XRSM_FLOW_PASS;
  }

  if (a_message.IsBodyPhase()) {
    RequestLineSummary requestLine;
    if (!ParseRequestLine(a_message.RequestLineText(), requestLine)) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 3);
      return XRSM_FLOW_FAILED;
    }
    if (deferredRatings && !a_message.TestFlags(XRSM_TXN_URLF_DECIDED) && m_deferredRating.IsPending()) {
      // Only a worker that has already ended is collected; one still
      // running is left for a later phase.
      if (m_deferredRating.HasFinished()) {
        m_deferredRating.Collect();
        const int32_t result = ApplyDeferredRating(a_message, a_report);
        if (result != XRSM_FLOW_PASS) return result;
      } else {
        XRSM_TRACE(Trace::kManager, Trace::kVerbose, 4);
      }
    }

    if (m_checks.postedContentHandle != 0 && IsPostedContentApplicable(a_message) &&
        requestLine.method == RequestMethod::kPost) {
      const int32_t result = CheckPostedBody(m_checks, services, a_message);
      if (result != XRSM_FLOW_PASS) return result;
    }
    if (m_checks.contentCheckOn && !IsMonitorOnly(&a_message, m_checks.options) &&
        ShouldCheckContent(a_message, m_checks.binaryTypeOn)) {
      return RunContentCheck(m_checks, services, a_message);
    }
    return XRSM_FLOW_PASS;
  }
  return XRSM_FLOW_PASS;
}

}  // namespace Vantle
