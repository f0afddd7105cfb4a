// Attaching the URL filter's verdict to a transaction: the flow result in
// the first word of the record's verdict block, and the block itself in
// the transaction report that the monitor hooks send.
#pragma once

#include <cstdint>

#include "http/scan_data.h"
#include "xrsm/transaction.h"

namespace Vantle {

// Nothing for an excluded transaction or without a record. A failure (-1)
// is stored but not attached to the report; a non-zero result also marks
// the report as one the URL filter decided.
void AttachVerdict(CHttpScanDataBase& a_message, XrsmTransactionReport& a_report, int32_t a_result);

}  // namespace Vantle
