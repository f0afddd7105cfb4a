#include "http/content_check_gate.h"

#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("http/content_check_gate")

namespace Vantle {

bool IsMonitorOnly(const CHttpScanDataBase* a_message, uint32_t a_options) {
  if (a_message == nullptr) {
    XRSM_TRACE(Trace::kMessageModel, Trace::kWarning, 1);
    return false;
  }
  const bool marked = a_message->GetRecord() != nullptr && a_message->TestFlags(XRSM_TXN_MONITOR_ONLY);
  const bool monitorOnly = marked && (a_options & kMonitorOnlyOption) != 0;
  XRSM_TRACE(Trace::kMessageModel, Trace::kInformation, 2, a_message->GetFlags(), a_options,
             static_cast<uint32_t>(monitorOnly));
  return monitorOnly;
}

}  // namespace Vantle
