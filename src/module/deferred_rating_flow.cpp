// The flows' side of a deferred rating: once the worker has been collected,
// its answer is applied to the transaction it was started for.
#include <atomic>

#include "module/flow_verdict.h"
#include "module/scan_context.h"
#include "module/scan_manager.h"
#include "support/trace.h"
#include "urlfilter/url_rating.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("module/deferred_rating_flow")

namespace Vantle {

int32_t CHttpScanContext::ApplyDeferredRating(CHttpScanDataBase& a_message, XrsmTransactionReport& a_report) {
  // The counter counts started workers whose answers are not yet applied;
  // a failed one is done with as well.
  if (XrsmTransactionRecord* record = a_message.GetRecord()) {
    std::atomic_ref<int32_t>(record->pendingRatings).fetch_sub(1, std::memory_order_acq_rel);
  }
  if (m_deferredRating.GetStatus() != XRSM_OK) {
    // The context may still hold an older answer; it belongs to no one here.
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, m_deferredRating.GetStatus());
    GetHost().ReportError(GetKind(), XRSM_MODULE_COMPONENT, XRSM_E_FAILED);
    return XRSM_FLOW_FAILED;
  }
  const int32_t result =
      ApplyRating(m_checks, *m_manager, m_ratingRecords, m_deferredRating.GetAnswer(), a_message, nullptr);
  AttachVerdict(a_message, a_report, result);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 2, result);
  return result;
}

}  // namespace Vantle
