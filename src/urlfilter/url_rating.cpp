#include "urlfilter/url_rating.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "feedback/url_filter_feedback.h"
#include "http/content_check_gate.h"
#include "http/http_parse_util.h"
#include "http/proxy_engine_output.h"
#include "support/ascii_case.h"
#include "support/delimiter_changer.h"
#include "support/trace.h"
#include "urlfilter/approval_links.h"
#include "urlfilter/approval_request.h"
#include "urlfilter/display_url.h"
#include "urlfilter/rating_exchange.h"
#include "urlfilter/rating_reports.h"
#include "urlfilter/record_text.h"
#include "urlfilter/refusal_pages.h"
#include "xrsm/constants.h"
#include "xrsm/settings.h"

XRSM_TRACE_UNIT("urlfilter/url_rating")

namespace Vantle {
namespace {

constexpr std::string_view kUserAgentHeader = "User-Agent:";

UrlRatingRequest& FillRatingRequest(const CHttpScanDataBase& a_message, bool a_isPost, CRatingRecords& a_records) {
  RatingRequestFields fields;
  if (const XrsmTransactionRecord* record = a_message.GetRecord()) {
    fields.url = FieldText(record->url);
    fields.secondUrl = FieldText(record->secondUrl);
    fields.processId = record->processId;
  }
  a_message.GetHeaderValueView(kUserAgentHeader, fields.userAgent);
  fields.isPost = a_isPost;
  return a_records.NewRequest(fields);
}

// With the monitor-only option, the URL filter marks a transaction it only
// wants watched: score 81 together with the platform mark of this host.
void MarkMonitorOnly(const CheckContext& a_checks, const UrlRating& a_rating, CHttpScanDataBase& a_message) {
  if ((a_checks.options & XRSM_URLF_OPTION_MONITOR_ONLY) == 0) return;
  const uint32_t platformUnavailable = a_checks.host.IsPlatformAvailable() ? 0u : 1u;
  if (a_rating.platformMark == platformUnavailable && a_rating.score == XRSM_MONITOR_ONLY_SCORE) {
    a_message.AddFlags(XRSM_TXN_MONITOR_ONLY);
  } else {
    a_message.RemoveFlags(XRSM_TXN_MONITOR_ONLY);
  }
}

// A request that follows an approval link, while approval is on: a valid
// response passes without a rating (its URL added to the approved list its
// link names); a stale or wrong one has its URL replaced by the bare URL
// in the rating request and the message, so the rating shows a fresh page.
// Whatever fails while the response is handled ends in the rating.
bool IsApprovalResponseToPass(const CheckContext& a_checks, const CScanServices& a_services,
                              CHttpScanDataBase& a_message, UrlRatingRequest& a_request) {
  const ApprovalSettings approval = a_services.GetApprovalSettings();
  if (!IsApprovalOn(approval.approvalEnabled)) return false;
  try {
    return HandleApprovalResponse(a_checks.host, a_message, a_request, approval.approvalLifetime) ==
           ApprovalOutcome::kPass;
  } catch (const std::bad_alloc&) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 6);
    return false;
  }
}

// The feedback records of a refusal, on the display URL before it is
// shortened. They only report: a record that cannot be built leaves the
// decision as it is.
void SendFeedbackOfRefusal(const CheckContext& a_checks, const CScanServices& a_services, const UrlRating& a_rating,
                           const CHttpScanDataBase& a_message, const std::u16string& a_displayUrl) {
  try {
    SendRefusalFeedback(a_checks.host, a_rating, a_message, a_displayUrl, a_services.GetFeedbackQueue());
  } catch (const std::bad_alloc&) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 7);
    a_checks.host.ReportError(a_checks.kind, XRSM_MODULE_COMPONENT, XRSM_E_NO_MEMORY);
  }
}

int32_t DeferRating(const CheckContext& a_checks, CDeferredRating& a_deferred, const UrlRatingRequest& a_request,
                    CHttpScanDataBase& a_message) {
  if (!a_deferred.Start(a_checks.host, a_checks.kind, a_checks.urlFilterHandle, a_request)) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 3);
    return XRSM_FLOW_PASS;
  }
  if (XrsmTransactionRecord* record = a_message.GetRecord()) {
    std::atomic_ref<int32_t>(record->pendingRatings).fetch_add(1, std::memory_order_acq_rel);
  }
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 4);
  return XRSM_FLOW_PASS;
}

}  // namespace

int32_t RateUrl(const CheckContext& a_checks, const CScanServices& a_services, CDeferredRating& a_deferred,
                CRatingRecords& a_records, CHttpScanDataBase& a_message, RequestMethod a_method,
                char* a_verdictCopy) {
  UrlRatingRequest& request = FillRatingRequest(a_message, a_method == RequestMethod::kPost, a_records);

  if (IsApprovalResponseToPass(a_checks, a_services, a_message, request)) return XRSM_FLOW_PASS;

  const bool mustAnswer = a_message.TestFlags(XRSM_TXN_SECOND_SOURCE) || !a_checks.pendingAllowed;
  const int32_t type = mustAnswer ? XRSM_REQUEST_URL_RATING : XRSM_REQUEST_URL_RATING_PENDING;
  CProxyEngineOutput output(a_checks.urlFilterHandle, a_checks.host.table());
  UrlRating scratch;
  const UrlRating* rating = nullptr;
  switch (ExchangeRating(a_checks.host, type, request, output, scratch, rating)) {
    case RatingExchange::kCallFailed:
      return XRSM_FLOW_FAILED;
    case RatingExchange::kBadAnswer:
      a_checks.host.ReportError(a_checks.kind, XRSM_MODULE_COMPONENT, XRSM_E_FAILED);
      return XRSM_FLOW_FAILED;
    case RatingExchange::kAnswered:
      break;
  }
  MarkMonitorOnly(a_checks, *rating, a_message);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 2, type, rating->status, rating->blockReason);
  if (rating->status == XRSM_RATING_PENDING) return DeferRating(a_checks, a_deferred, request, a_message);
  // The answer (and its notice text) stays the host's until the output
  // holder gives it back, after the decision.
  return ApplyRating(a_checks, a_services, a_records, *rating, a_message, a_verdictCopy);
}

int32_t ApplyRating(const CheckContext& a_checks, const CScanServices& a_services, CRatingRecords& a_records,
                    const UrlRating& a_rating, CHttpScanDataBase& a_message, char* a_verdictCopy) {
  a_message.AddFlags(XRSM_TXN_URLF_DECIDED);
  WriteVerdictWords(a_message, a_rating);
  if (a_rating.hasNotice != 0) PostRatingNotice(a_checks, a_message, a_rating);
  // Without a category the URL filter has not decided anything to log.
  if (FieldText(a_rating.categoryCode).empty()) return XRSM_FLOW_PASS;

  RatingTexts& texts = a_records.Texts();
  WideUrlOf(a_message, a_message.TestFlags(XRSM_TXN_URLF_KIND_9), texts.displayUrl);

  SendFeedbackOfRefusal(a_checks, a_services, a_rating, a_message, texts.displayUrl);

  ShortenForDisplay(texts.displayUrl);
  WideTextsOf(a_rating, texts);
  WriteVerdictGroup(a_message, texts);

  if (a_message.TestFlags(XRSM_TXN_SECOND_SOURCE)) FillVerdictCopy(a_verdictCopy, a_rating, texts);
  if (PostRatingLog(a_checks, a_services, a_records, a_message, a_rating, texts) != XRSM_OK) return XRSM_FLOW_FAILED;
  if (a_rating.status != XRSM_RATING_REFUSE) return XRSM_FLOW_PASS;

  // Only the log line of a refusal shows the URL between "|" delimiters.
  std::u16string escapedUrl;
  if (DelimiterChanger().ChangeDelimiters(escapedUrl, texts.displayUrl) != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 5);
  }
  if (PostRatingLogLine(a_checks, a_rating, escapedUrl) != XRSM_OK) return XRSM_FLOW_FAILED;
  return AnswerWithUrlFilterPage(a_services, a_rating, a_message);
}

}  // namespace Vantle
