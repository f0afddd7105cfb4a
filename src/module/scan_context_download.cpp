// Download scanning as a scan context starts it: the pipeline's entry
// operations over the scan manager's services, with the context's host and
// kind.
#include "download/download_scanner.h"
#include "module/scan_context.h"
#include "module/scan_manager.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("module/scan_context_download");

namespace Vantle {

void CHttpScanContext::ScanCompressedContent(CHttpScanDataBase& a_message) noexcept {
  if (m_manager == nullptr) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1);
    return;
  }
  CDownloadScanner(*m_manager, GetHost(), GetKind()).ScanCompressedContent(a_message);
}

void CHttpScanContext::StartArchivedFileScan(CHttpScanDataBase& a_message) noexcept {
  if (m_manager == nullptr) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2);
    return;
  }
  CDownloadScanner(*m_manager, GetHost(), GetKind()).StartArchivedFileScan(a_message);
}

}  // namespace Vantle
