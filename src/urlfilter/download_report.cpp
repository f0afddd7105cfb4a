/*
 * Filters a message by its transaction flags and then by the extension of its URL, and posts a
 * time-stamped record to the host when both match. Nothing is returned, so a failed post does not
 * affect the handling of the message.
 */
#include "urlfilter/download_report.h"

#include <cstring>
#include <string>

#include "http/synthetic_response.h"
#include "support/trace.h"
#include "urlfilter/record_text.h"
#include "urlfilter/url_string.h"
#include "xrsm/url_filter.h"

XRSM_TRACE_UNIT("urlfilter/download_report")

namespace Vantle {

void ReportDownload(const CheckContext& a_checks, const CScanServices& a_services, const CHttpScanDataBase& a_message) {
  const uint32_t flags = a_message.GetFlags();
  // One of the two flags is enough to go on; the cheap test comes before the URL is copied and
  // parsed.
  if ((flags & (XRSM_TXN_SECOND_SOURCE | XRSM_TXN_REPORT_DOWNLOAD)) == 0) {
    XRSM_TRACE(Trace::kManager, Trace::kVerbose, 1, flags);
    return;
  }
  const std::string url = a_message.GetUrl();
  CUrlString parts(url.c_str());
  const char* extension = parts.GetExtension();
  // A server must not avoid the report by capitalising a file name: the
  // list holds lower-case items and the comparison ignores case.
  if (!a_services.IsReportedDownload(extension)) {
    XRSM_TRACE(Trace::kManager, Trace::kVerbose, 2, extension);
    return;
  }
  XrsmDownloadReportRecord record;
  // The whole record is sent by size, so bytes that no field fills must be zero.
  std::memset(&record, 0, sizeof(record));
  record.time = static_cast<uint32_t>(GetUnixTime());
  StoreWide(record.url, AnsiToWideText(url));
  const int32_t result = a_checks.host.PostKindRecord(a_checks.kind, XRSM_COMPONENT_URL_FILTER,
                                                      XRSM_RECORD_DOWNLOAD_REPORT, &record, sizeof(record));
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 3, result == 0 ? "success" : "false");
}

}  // namespace Vantle
