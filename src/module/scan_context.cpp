// Construction, set-up, reuse and destruction of a scan context. The event
// dispatch is in scan_context_dispatch.cpp.
#include "module/scan_context.h"

#include <cstring>

#include "module/kolt_interface.h"
#include "module/scan_manager.h"
#include "support/trace.h"
#include "urlfilter/content_check.h"
#include "urlfilter/token_key.h"
#include "xrsm/constants.h"
#include "xrsm/content_check.h"
#include "xrsm/settings.h"

XRSM_TRACE_UNIT("module/scan_context")

namespace Vantle {

CHttpScanContext::CHttpScanContext() noexcept = default;

CHttpScanContext::~CHttpScanContext() {
  const Host host = GetHost();
  host.CloseComponent(m_checks.destinationHandle);
  // The worker uses the URL-filter handle: it ends before the handle closes.
  m_deferredRating.Collect();
  host.CloseComponent(m_checks.urlFilterHandle);
  host.CloseComponent(m_checks.postedContentHandle);
  host.CloseComponent(m_checks.contentCheckHandle);
  host.CloseComponent(m_checks.headerRewriteHandle);
}

int32_t CHttpScanContext::SetUp(CHttpScanManager& a_manager, const XrsmContextRecord& a_record) {
  m_manager = &a_manager;
  m_checks.host = a_manager.GetHost();
  m_checks.kind = a_record.kind;
  const int32_t kind = m_checks.kind;
  const Host host = GetHost();
  const CScanSettings& settings = a_manager.GetSettings();
  const uint32_t components = a_record.components;

  if ((components & XRSM_CONTEXT_DESTINATION) != 0) {
    m_checks.destinationHandle = host.OpenComponent(kind, XRSM_COMPONENT_DESTINATION);
    if (m_checks.destinationHandle == 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 2, kind);
      return XRSM_E_FAILED;
    }
  }
  if ((components & XRSM_CONTEXT_URL_FILTER) != 0) {
    m_checks.urlFilterOn = settings.UrlFilterOn();
    m_checks.options = settings.UrlFilterOptions();
    m_checks.urlFilterHandle = host.OpenComponent(kind, XRSM_COMPONENT_URL_FILTER);
    if (m_checks.urlFilterHandle == 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 3, kind);
      return XRSM_E_FAILED;
    }
    m_checks.pendingAllowed = settings.PendingAllowed();
  }
  if ((components & XRSM_CONTEXT_CONTENT_CHECK) != 0) {
    // Asking for the content check while its switch is off fails the set-up:
    // the handle stays null.
    m_checks.contentCheckOn = settings.ContentCheckOn();
    const uint8_t flags = settings.ContentCheckFlags();
    m_checks.binaryTypeOn = (flags & XRSM_CONTENT_OPTION_BINARY_TYPE) != 0;
    m_checks.redirectCheckOn = (flags & XRSM_CONTENT_OPTION_REDIRECT) != 0;
    if (m_checks.contentCheckOn) m_checks.contentCheckHandle = host.OpenComponent(kind, XRSM_COMPONENT_CONTENT_CHECK);
    if (m_checks.contentCheckHandle == 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 4, kind, static_cast<uint32_t>(m_checks.contentCheckOn));
      return XRSM_E_FAILED;
    }
  }
  PrepareTokenKey(settings.TokenKey());
  if ((components & XRSM_CONTEXT_POSTED_CONTENT) != 0) {
    m_checks.postedContentHandle = host.OpenComponent(kind, XRSM_COMPONENT_POSTED_CONTENT);
    if (m_checks.postedContentHandle == 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 5, kind);
      return XRSM_E_FAILED;
    }
  }
  if ((components & XRSM_CONTEXT_DOWNLOAD_SCAN) != 0) {
    m_checks.downloadScanOn = settings.DownloadScanOn();
    m_checks.downloadReportOn = settings.DownloadReportOn();
  }
  if ((components & XRSM_CONTEXT_HEADER_REWRITE) != 0) {
    if (settings.HeaderRewriteOn()) m_checks.headerRewriteHandle = host.OpenComponent(kind, XRSM_COMPONENT_HEADER_REWRITE);
    if (m_checks.headerRewriteHandle == 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 6, kind, static_cast<uint32_t>(settings.HeaderRewriteOn()));
      return XRSM_E_FAILED;
    }
  }
  m_checks.postedContentTypes = settings.PostedContentTypes();
  if (host.IsPlatformAvailable()) RegisterWithPlatform(host);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 7, components);
  return XRSM_OK;
}

void CHttpScanContext::ResetForReuse() { EndContentCheck(m_checks); }

}  // namespace Vantle
