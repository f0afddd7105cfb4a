// Construction, set-up, reuse and destruction of a scan context. The event
// dispatch is in scan_context_dispatch.cpp.
#include "module/scan_context.h"

#include <cstring>
#include <optional>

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
namespace {

// Opens the handle of a component the context asked for; false, traced
// with the context kind, when there is none. A component behind a switch
// is opened only while the switch is on: asked for while it is off, it
// fails the set-up with its handle null, and the trace carries the switch.
bool OpenAskedComponent(const Host& a_host, int32_t a_kind, int32_t a_component, uint16_t a_traceNumber,
                        XrsmHandle& a_handle, std::optional<bool> a_switchOn = std::nullopt) {
  if (a_switchOn.value_or(true)) a_handle = a_host.OpenComponent(a_kind, a_component);
  if (a_handle != 0) return true;
  if (a_switchOn.has_value()) {
    XRSM_TRACE(Trace::kManager, Trace::kError, a_traceNumber, a_kind, static_cast<uint32_t>(*a_switchOn));
  } else {
    XRSM_TRACE(Trace::kManager, Trace::kError, a_traceNumber, a_kind);
  }
  return false;
}

}  // namespace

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

  if ((components & XRSM_CONTEXT_DESTINATION) != 0 &&
      !OpenAskedComponent(host, kind, XRSM_COMPONENT_DESTINATION, 2, m_checks.destinationHandle)) {
    return XRSM_E_FAILED;
  }
  if ((components & XRSM_CONTEXT_URL_FILTER) != 0) {
    m_checks.urlFilterOn = settings.UrlFilterOn();
    m_checks.options = settings.UrlFilterOptions();
    if (!OpenAskedComponent(host, kind, XRSM_COMPONENT_URL_FILTER, 3, m_checks.urlFilterHandle)) return XRSM_E_FAILED;
    m_checks.pendingAllowed = settings.PendingAllowed();
  }
  if ((components & XRSM_CONTEXT_CONTENT_CHECK) != 0) {
    m_checks.contentCheckOn = settings.ContentCheckOn();
    const uint8_t flags = settings.ContentCheckFlags();
    m_checks.binaryTypeOn = (flags & XRSM_CONTENT_OPTION_BINARY_TYPE) != 0;
    m_checks.redirectCheckOn = (flags & XRSM_CONTENT_OPTION_REDIRECT) != 0;
    if (!OpenAskedComponent(host, kind, XRSM_COMPONENT_CONTENT_CHECK, 4, m_checks.contentCheckHandle,
                            m_checks.contentCheckOn)) {
      return XRSM_E_FAILED;
    }
  }
  PrepareTokenKey(settings.TokenKey());
  if ((components & XRSM_CONTEXT_POSTED_CONTENT) != 0 &&
      !OpenAskedComponent(host, kind, XRSM_COMPONENT_POSTED_CONTENT, 5, m_checks.postedContentHandle)) {
    return XRSM_E_FAILED;
  }
  if ((components & XRSM_CONTEXT_DOWNLOAD_SCAN) != 0) {
    m_checks.downloadScanOn = settings.DownloadScanOn();
    m_checks.downloadReportOn = settings.DownloadReportOn();
  }
  if ((components & XRSM_CONTEXT_HEADER_REWRITE) != 0 &&
      !OpenAskedComponent(host, kind, XRSM_COMPONENT_HEADER_REWRITE, 6, m_checks.headerRewriteHandle,
                          settings.HeaderRewriteOn())) {
    return XRSM_E_FAILED;
  }
  m_checks.postedContentTypes = settings.PostedContentTypes();
  if (host.IsPlatformAvailable()) RegisterWithPlatform(host);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 7, components);
  return XRSM_OK;
}

void CHttpScanContext::ResetForReuse() { EndContentCheck(m_checks); }

}  // namespace Vantle
