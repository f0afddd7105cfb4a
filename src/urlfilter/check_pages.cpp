/*
 * Fills the refusal pages from the loaded templates and hands them to the synthetic response
 * builder through one helper that checks the length.
 */
#include "urlfilter/check_pages.h"

#include <cstdint>
#include <string>

#include "http/scan_data.h"
#include "http/synthetic_response.h"
#include "support/trace.h"
#include "urlfilter/notification_pages.h"
#include "urlfilter/scan_services.h"
#include "urlfilter/template_store.h"

XRSM_TRACE_UNIT("urlfilter/check_pages");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kManager;

bool Deliver(int32_t a_component, const std::string& a_page, CHttpScanDataBase& a_message) {
  // The builder takes a 32-bit length, so a larger page is refused here instead of being cut
  // silently by the cast.
  if (a_page.size() > UINT32_MAX) {
    XRSM_TRACE(kManager, kError, 1, a_component, static_cast<uint64_t>(a_page.size()));
    return false;
  }
  // The text and its length come from the same copy of the page.
  return BuildSyntheticResponse(a_component, a_page.c_str(), static_cast<uint32_t>(a_page.size()), a_message);
}

}  // namespace

bool DeliverContentCheckPage(const CScanServices& a_services, CHttpScanDataBase& a_message) {
  std::string page = a_services.GetTemplates().GetContentCheckPage(a_message.IsAlternativeTemplate());
  std::string url = a_message.GetUrl();
  // Escaped before it goes into the page: the URL comes from the request and must not add markup,
  // while escaping the finished page would spoil the template's own tags.
  EscapeHtml(url);
  ReplaceAll(page, "%URL%", url.c_str());
  return Deliver(XRSM_COMPONENT_CONTENT_CHECK, page, a_message);
}

bool DeliverFormDataPage(const CScanServices& a_services, CHttpScanDataBase& a_message) {
  const std::string page = a_services.GetTemplates().GetFormDataPage(a_message.IsAlternativeTemplate());
  return Deliver(XRSM_COMPONENT_POSTED_CONTENT, page, a_message);
}

}  // namespace Vantle
