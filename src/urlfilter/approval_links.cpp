#include "urlfilter/approval_links.h"

#include "support/trace.h"
#include "urlfilter/approval_challenge.h"
#include "urlfilter/approval_token.h"
#include "urlfilter/notification_pages.h"
#include "xrsm/approval.h"
#include "xrsm/url_filter.h"

XRSM_TRACE_UNIT("urlfilter/approval_links")

namespace Vantle {
namespace {

// A link inside an attribute or a text: the four characters that would end
// or break it become entities, which the browser turns back before it
// follows the link.
std::string EscapeLink(std::string_view a_link) {
  std::string escaped;
  escaped.reserve(a_link.size());
  for (const char c : a_link) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

void HideQueryMarks(std::string& a_text) {
  std::string hidden;
  hidden.reserve(a_text.size());
  for (const char c : a_text) {
    if (c == '?') {
      hidden.append(kApprovalQueryMark);
    } else {
      hidden.push_back(c);
    }
  }
  a_text.swap(hidden);
}

}  // namespace

uint8_t AddToListLinkKind(uint32_t a_approvalMode, uint32_t a_blockReason) noexcept {
  if (a_approvalMode != XRSM_APPROVAL_MODE_LISTS) return XRSM_LINK_ADD_TO_LIST;
  if ((a_blockReason & XRSM_BLOCK_REASON_APPROVE_LIST_2_MASK) != 0) return XRSM_LINK_ADD_TO_LIST_2;
  if ((a_blockReason & XRSM_BLOCK_REASON_APPROVE_LIST_3) != 0) return XRSM_LINK_ADD_TO_LIST_3;
  return XRSM_LINK_ADD_TO_LIST;
}

int32_t BuildApprovalSections(std::string& a_page, std::string_view a_url, const ApprovalPolicy& a_policy,
                              uint32_t a_approvalMode, uint32_t a_blockReason, uint32_t a_now) {
  std::string page = a_page;
  // The tokens are bound to the URL as the link carries it; the "/" that
  // separates it from the marker is not part of it.
  std::string boundUrl(a_url);
  uint8_t challengeType = XRSM_CHALLENGE_NONE;
  uint32_t answer = 0;
  if (a_policy.challengeOn) {
    // A form that appends "?Response=" to the link would otherwise cut the
    // refused URL's own query off.
    HideQueryMarks(boundUrl);
    RemoveSections(page, kLowSecurityOpening, kLowSecurityClosing);
    const auto challenge = MakeChallenge(a_policy.challengeDigits);
    if (!challenge) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 1);
      return XRSM_E_FAILED;
    }
    if (!ReplaceAll(page, kPlaceholderChallenge, challenge->text.c_str())) return XRSM_E_FAILED;
    challengeType = XRSM_CHALLENGE_ARITHMETIC;
    answer = challenge->answer;
  } else {
    RemoveSections(page, kHighSecurityOpening, kHighSecurityClosing);
  }

  std::string linkBase = boundUrl;
  if (!linkBase.ends_with('/')) linkBase.push_back('/');
  linkBase.append(kApprovalMarker);
  const uint8_t addKind = AddToListLinkKind(a_approvalMode, a_blockReason);
  const std::string addToken = MakeToken(boundUrl, addKind, challengeType, answer, a_policy.lifetimeOn, a_now);
  const std::string onceToken =
      MakeToken(boundUrl, XRSM_LINK_ALLOW_ONCE, challengeType, answer, a_policy.lifetimeOn, a_now);
  if (addToken.empty() || onceToken.empty()) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2);
    return XRSM_E_FAILED;
  }
  if (!ReplaceAll(page, kPlaceholderAddToWhiteList, EscapeLink(linkBase + addToken).c_str()) ||
      !ReplaceAll(page, kPlaceholderAllowOnce, EscapeLink(linkBase + onceToken).c_str())) {
    return XRSM_E_FAILED;
  }
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 3, static_cast<uint32_t>(addKind), static_cast<uint32_t>(challengeType));
  a_page.swap(page);
  return XRSM_OK;
}

}  // namespace Vantle
