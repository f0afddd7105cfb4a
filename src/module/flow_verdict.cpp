/*
 * Stores a flow result in the transaction's record and points the report at the block there,
 * without copying it, so the record must outlive the report's use.
 */
#include "module/flow_verdict.h"

#include "xrsm/constants.h"

namespace Vantle {

void AttachVerdict(CHttpScanDataBase& a_message, XrsmTransactionReport& a_report, int32_t a_result) {
  XrsmTransactionRecord* record = a_message.GetRecord();
  if (record == nullptr || a_message.TestFlags(XRSM_TXN_EXCLUDED)) return;
  record->verdict.result = a_result;
  if (a_result != XRSM_FLOW_FAILED) {
    a_report.verdictSize = sizeof(XrsmVerdictBlock);
    a_report.verdict = &record->verdict;
    // Added to the total, so a second call for one report counts the block again.
    a_report.totalSize += sizeof(XrsmVerdictBlock);
  }
  if (a_result != XRSM_FLOW_PASS) {
    a_report.urlFilterMark = XRSM_REPORT_URLF_MARK;
    a_report.urlFilterMark2 = XRSM_REPORT_URLF_MARK2;
  }
}

}  // namespace Vantle
