/*
 * Turns a refusal into a finished notification page and puts it in place of the message. Both
 * answers take the same path: a template text is copied out of the store, its placeholders are
 * replaced, and the page goes to the synthetic-response builder under the component that refused.
 * The rating answer also settles the continue-browsing sections, which are either filled with
 * approval links or removed before the hand-over. A failed allocation on the way ends as the
 * failed flow code.
 */
#include "urlfilter/refusal_pages.h"

#include <cstdint>
#include <exception>
#include <string>

#include "http/synthetic_response.h"
#include "support/trace.h"
#include "urlfilter/approval_links.h"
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

// Without a transaction record the URL placeholder is replaced by nothing.
std::string EscapedUrl(const CHttpScanDataBase& a_message) {
  const XrsmTransactionRecord* record = a_message.GetRecord();
  return record != nullptr ? Escaped(FieldText(record->url)) : std::string();
}

// The credibility level is looked up as decimal text, so level 3 asks for the key "3". The group
// code serves two different lists: the reason pages for the group reason, the group pages in the
// default branch.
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

// The approval links and the challenge of a refusal page, bound to the
// refused URL as the transaction holds it. False, with the page as it was,
// when the links cannot be made: the page then goes without its
// continue-browsing sections rather than with links that lead nowhere.
bool AddApprovalLinks(std::string& a_page, const ApprovalSettings& a_approval, const UrlRating& a_rating,
                      const CHttpScanDataBase& a_message) {
  // A missing record gives an empty URL, and the section builder then decides whether links can be
  // made.
  const XrsmTransactionRecord* record = a_message.GetRecord();
  const std::string_view url = record != nullptr ? FieldText(record->url) : std::string_view();
  const ApprovalPolicy policy =
      MakeApprovalPolicy(a_approval.challengeEnabled, a_approval.challengeDigits, a_approval.approvalLifetime);
  if (BuildApprovalSections(a_page, url, policy, a_rating.approvalMode, a_rating.blockReason) != XRSM_OK) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 4, a_rating.approvalMode, a_rating.blockReason);
    return false;
  }
  return true;
}

int32_t HandOver(int32_t a_component, const std::string& a_page, CHttpScanDataBase& a_message) {
  // The builder takes a 32-bit length, so a longer page is refused here, before the cast could
  // shorten its size and before the message is touched.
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
    // One copy of the settings serves both the on/off test and the policy, so the two agree even
    // when the settings change meanwhile. The links are added after the placeholders are filled,
    // which keeps those replacements from running over the text the links bring in.
    const ApprovalSettings approval = a_services.GetApprovalSettings();
    // Links are tried only while approval is on. Approval being off and links that cannot be made
    // both lead to removing the sections, so the reader is not shown an unfilled choice.
    if (!IsApprovalOn(approval.approvalEnabled) || !AddApprovalLinks(page, approval, a_rating, a_message)) {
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
    // The store falls back to its primary page when the alternative is wanted but not in use, so
    // the wish is passed on unchecked.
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
