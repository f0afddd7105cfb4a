// The download report: the URL filter (component 4) hears of every
// download whose file extension is on the download report list, for
// transactions of the second source or marked for the report.
//
// Runs on the scan thread of the message; its result is only traced.
#pragma once

#include "http/scan_data.h"
#include "urlfilter/check_context.h"
#include "urlfilter/scan_services.h"

namespace Vantle {

void ReportDownload(const CheckContext& a_checks, const CScanServices& a_services, const CHttpScanDataBase& a_message);

}  // namespace Vantle
