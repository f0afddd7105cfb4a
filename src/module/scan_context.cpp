// Construction, set-up, reuse and destruction of a scan context. The event
// dispatch is in scan_context_dispatch.cpp.
#include "module/scan_context.h"

#include <cstring>

#include "module/kolt_interface.h"
#include "module/scan_manager.h"
#include "support/trace.h"
#include "urlfilter/content_check.h"
#include "xrsm/constants.h"
#include "xrsm/content_check.h"
#include "xrsm/settings.h"

XRSM_TRACE_UNIT("module/scan_context")

namespace Vantle {

CHttpScanContext::CHttpScanContext() noexcept : m_lastRatingRequest{}, m_deferredRating{}, m_noticeText{} {
  m_deferredRating.noticeText = m_noticeText;
}

CHttpScanContext::~CHttpScanContext() {
  const Host host = GetHost();
  host.CloseComponent(m_destinationHandle);
  if (m_ratingWorker.joinable()) {
    try {
      m_ratingWorker.join();
    } catch (...) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 1);
      if (m_ratingWorker.joinable()) m_ratingWorker.detach();
    }
  }
  host.CloseComponent(m_urlFilterHandle);
  host.CloseComponent(m_postedContentHandle);
  host.CloseComponent(m_contentCheckHandle);
  host.CloseComponent(m_headerRewriteHandle);
}

int32_t CHttpScanContext::SetUp(CHttpScanManager& a_manager, const XrsmContextRecord& a_record) {
  m_manager = &a_manager;
  m_host = a_manager.GetHostInterface();
  m_kind = a_record.kind;
  const Host host = GetHost();
  const CScanSettings& settings = a_manager.GetSettings();
  const uint32_t components = a_record.components;

  if ((components & XRSM_CONTEXT_DESTINATION) != 0) {
    m_destinationHandle = host.OpenComponent(m_kind, XRSM_COMPONENT_DESTINATION);
    if (m_destinationHandle == 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 2, m_kind);
      return XRSM_E_FAILED;
    }
  }
  if ((components & XRSM_CONTEXT_URL_FILTER) != 0) {
    m_urlFilterOn = settings.UrlFilterOn() ? 1 : 0;
    m_options = settings.UrlFilterOptions();
    m_urlFilterHandle = host.OpenComponent(m_kind, XRSM_COMPONENT_URL_FILTER);
    if (m_urlFilterHandle == 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 3, m_kind);
      return XRSM_E_FAILED;
    }
    m_pendingAllowed = settings.PendingAllowed() ? 1 : 0;
  }
  if ((components & XRSM_CONTEXT_CONTENT_CHECK) != 0) {
    // Asking for the content check while its switch is off fails the set-up:
    // the handle stays null.
    m_contentCheckOn = settings.ContentCheckOn() ? 1 : 0;
    const uint8_t flags = settings.ContentCheckFlags();
    m_binaryTypeOn = (flags & XRSM_CONTENT_OPTION_BINARY_TYPE) != 0 ? 1 : 0;
    m_redirectCheckOn = (flags & XRSM_CONTENT_OPTION_REDIRECT) != 0 ? 1 : 0;
    if (m_contentCheckOn != 0) m_contentCheckHandle = host.OpenComponent(m_kind, XRSM_COMPONENT_CONTENT_CHECK);
    if (m_contentCheckHandle == 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 4, m_kind, static_cast<uint32_t>(m_contentCheckOn));
      return XRSM_E_FAILED;
    }
  }
  // Preparing the process-wide approval token key (once per process) belongs
  // here; the key does not exist yet.
  if ((components & XRSM_CONTEXT_POSTED_CONTENT) != 0) {
    m_postedContentHandle = host.OpenComponent(m_kind, XRSM_COMPONENT_POSTED_CONTENT);
    if (m_postedContentHandle == 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 5, m_kind);
      return XRSM_E_FAILED;
    }
  }
  if ((components & XRSM_CONTEXT_DOWNLOAD_SCAN) != 0) {
    m_downloadScanOn = settings.DownloadScanOn() ? 1 : 0;
    m_downloadReportOn = settings.DownloadReportOn() ? 1 : 0;
  }
  if ((components & XRSM_CONTEXT_HEADER_REWRITE) != 0) {
    if (settings.HeaderRewriteOn()) m_headerRewriteHandle = host.OpenComponent(m_kind, XRSM_COMPONENT_HEADER_REWRITE);
    if (m_headerRewriteHandle == 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 6, m_kind, static_cast<uint32_t>(settings.HeaderRewriteOn()));
      return XRSM_E_FAILED;
    }
  }
  m_postedContentTypes = settings.PostedContentTypes();
  if (host.IsPlatformAvailable()) RegisterWithPlatform(host);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 7, components);
  return XRSM_OK;
}

void CHttpScanContext::ResetForReuse() { EndContentCheck(*this); }

}  // namespace Vantle
