// The scan manager's end of the download pipeline: every digest an executor
// announces becomes one DownloadFileRecord posted to the host, naming the
// file's URL and the first URL of the redirect chain that led to it.
#include <cstring>
#include <memory>
#include <string>

#include "module/scan_manager.h"
#include "scan/file_scan_info.h"
#include "scan/file_sha1_calculator.h"
#include "support/hex_text.h"
#include "support/text_conversion.h"
#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("module/scan_manager_reports")

namespace Vantle {
namespace {

constexpr uint64_t kMaxTracedListEntries = 1024;

using WideText = std::unique_ptr<char16_t[]>;

// The text in UTF-16, or null (traced) when it cannot be converted.
WideText WidenAnsi(const std::string& a_text, uint16_t a_traceNumber) {
  char16_t* wide = nullptr;
  uint32_t error = 0;
  if (!AnsiToWide(a_text.c_str(), &wide, &error)) {
    XRSM_TRACE(Trace::kManager, Trace::kError, a_traceNumber, error, a_text);
    return WideText();
  }
  return WideText(wide);
}

}  // namespace

void CHttpScanManager::OnFileSHA1Calculated(FileSHA1Calculator& a_calculator) {
  const FileScanInfo& info = a_calculator.GetScanInfo();
  if (info.errorCode != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, info.errorCode, info.url);
    GetHost().ReportError(info.kind, XRSM_MODULE_COMPONENT, info.errorCode);
    return;
  }
  if (info.size <= 0 || info.size > static_cast<int64_t>(m_settings.MaxScanFileSize())) {
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 2, info.size, m_settings.MaxScanFileSize());
    return;
  }
  DownloadFileRecord record{};
  record.time = info.time;
  record.processId = info.processId;
  record.threadId = info.threadId;
  record.listCount = 0;
  record.list = nullptr;
  record.typeCode = info.typeCode;
  static_assert(sizeof(record.sha1) == sizeof(info.digest), "digest sizes agree");
  std::memcpy(record.sha1, info.digest, sizeof(record.sha1));
  record.size = static_cast<uint32_t>(static_cast<uint64_t>(info.size));
  ReportWithUrls(record, info.url);
}

void CHttpScanManager::ReportDirectDownload(DownloadFileRecord& a_record, const std::string& a_url) {
  ReportWithUrls(a_record, a_url);
}

void CHttpScanManager::ReportWithUrls(DownloadFileRecord& a_record, const std::string& a_url) const {
  // The page the user asked for: the first URL of the redirect chain that
  // led to the download, or the URL itself.
  const std::shared_ptr<CUrlTrace> trace = GetRedirectCache();
  const std::string origin = trace != nullptr ? trace->GetOrigin(a_url) : a_url;
  const WideText url = WidenAnsi(a_url, 3);
  const WideText originUrl = WidenAnsi(origin, 4);
  a_record.originUrl = originUrl.get();
  a_record.url = url.get();
  ReportDownloadFile(a_record);
  // The texts are gone with this call.
  a_record.originUrl = nullptr;
  a_record.url = nullptr;
}

void CHttpScanManager::ReportDownloadFile(const DownloadFileRecord& a_record) const {
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 5, a_record.time, a_record.processId, a_record.threadId,
             a_record.listCount, a_record.typeCode);
  if (Trace::TraceEnabled(Trace::kManager, Trace::kInformation) && a_record.list != nullptr) {
    const uint64_t traced = a_record.listCount < kMaxTracedListEntries ? a_record.listCount : kMaxTracedListEntries;
    for (uint64_t i = 0; i < traced; ++i) {
      XRSM_TRACE(Trace::kManager, Trace::kInformation, 6, i, static_cast<const void*>(a_record.list[i]));
    }
  }
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 7, a_record.originUrl, a_record.url);
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 8, HexText(a_record.sha1, sizeof(a_record.sha1)), a_record.size);
  const int32_t result = GetHost().PostDigest(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DOWNLOAD_SCAN, &a_record);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 9, result);
}

}  // namespace Vantle
