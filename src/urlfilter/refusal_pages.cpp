#include "urlfilter/refusal_pages.h"

#include <cstdint>
#include <exception>
#include <string>

#include "http/synthetic_response.h"
#include "support/trace.h"
#include "urlfilter/notification_pages.h"
#include "urlfilter/record_text.h"
#include "urlfilter/template_store.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("urlfilter/refusal_pages")

namespace Vantle {
namespace {

// A value as a page shows it: HTML-escaped, so that it reads as text
// whatever it holds.
std::string Escaped(std::string_view a_value) {
  std::string text(a_value);
  EscapeHtml(text);
  return text;
}

std::string EscapedUrl(const CHttpScanDataBase& a_message) {
  const XrsmTransactionRecord* record = a_message.GetRecord();
  return record != nullptr ? Escaped(FieldText(record->url)) : std::string();
}

std::string UrlFilterTemplate(const CTemplateStore& a_templates, const UrlRating& a_rating, bool a_alternative) {
  const std::string groupCode(FieldText(a_rating.groupCode));
  switch (a_rating.blockReason) {
    case XRSM_BLOCK_REASON_PAGE_CREDIBILITY:
      return a_templates.GetReasonPage(std::to_string(a_rating.credibilityLevel), a_alternative);
    case XRSM_BLOCK_REASON_PAGE_DEFAULT:
      return a_templates.GetReasonPage(kDefaultPageKey, a_alternative);
    case XRSM_BLOCK_REASON_PAGE_GROUP:
      return a_templates.GetReasonPage(groupCode, a_alternative);
    default:
      return a_templates.GetGroupPage(groupCode, a_alternative);
  }
}

int32_t HandOver(int32_t a_component, const std::string& a_page, CHttpScanDataBase& a_message) {
  if (a_page.size() > UINT32_MAX) return XRSM_FLOW_FAILED;
  if (!BuildSyntheticResponse(a_component, a_page.data(), static_cast<uint32_t>(a_page.size()), a_message)) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, a_component);
    return XRSM_FLOW_FAILED;
  }
  return XRSM_FLOW_PAGE;
}

}  // namespace

int32_t AnswerWithUrlFilterPage(const CScanServices& a_services, const UrlRating& a_rating,
                                CHttpScanDataBase& a_message) {
  try {
    std::string page = UrlFilterTemplate(a_services.GetTemplates(), a_rating, a_message.IsAlternativeTemplate());
    ReplaceAll(page, kPlaceholderUrl, EscapedUrl(a_message).c_str());
    ReplaceAll(page, kPlaceholderCategory, Escaped(FieldText(a_rating.categoryName)).c_str());
    ReplaceAll(page, kPlaceholderCategoryGroup, Escaped(FieldText(a_rating.groupName)).c_str());
    ReplaceAll(page, kPlaceholderCredibilityLevel, Escaped(FieldText(a_rating.credibilityText)).c_str());
    ReplaceAll(page, kPlaceholderScore, Escaped(std::to_string(a_rating.score)).c_str());
    if (a_services.IsApprovalEnabled()) {
      // The approval substitutions go here (BuildApprovalSections): the
      // challenge and the approval links ("%Challenge%", "%AddToWhiteList%",
      // "%AllowOnce%") and the removal of the high- or low-security
      // sections.
    } else {
      RemoveSections(page, kContinueBrowseOpening, kContinueBrowseClosing);
    }
    return HandOver(XRSM_COMPONENT_URL_FILTER, page, a_message);
  } catch (const std::bad_alloc&) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2);
    return XRSM_FLOW_FAILED;
  }
}

int32_t AnswerWithDestinationPage(const CScanServices& a_services, CHttpScanDataBase& a_message, bool a_noAddress,
                                  std::string_view a_address) {
  try {
    std::string page = a_services.GetTemplates().GetDestinationPage(a_noAddress, a_message.IsAlternativeTemplate());
    ReplaceAll(page, kPlaceholderUrl, EscapedUrl(a_message).c_str());
    ReplaceAll(page, kPlaceholderDestinationAddress, std::string(a_address).c_str());
    return HandOver(XRSM_COMPONENT_DESTINATION, page, a_message);
  } catch (const std::bad_alloc&) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 3);
    return XRSM_FLOW_FAILED;
  }
}

}  // namespace Vantle
