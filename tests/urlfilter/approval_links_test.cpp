/*
 * Checks the approval links written into a block page and what happens when they are followed.
 * BuildApprovalSections edits a page template in place: it fills in the links and the question,
 * and keeps the sections that match the policy. The tests then act as the browser: they cut a link
 * out, undo the HTML escaping, add the answer and pass the result to CheckApprovalResponse. The
 * token that comes back must name the right link kind, time and URL.
 */
#include "urlfilter/approval_links.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "urlfilter/approval_token.h"
#include "xrsm/approval.h"

namespace Vantle {
namespace {

// The time handed in as the current one, so the tests do not depend on a clock. A check 1000 later
// still falls within a lifetime of 60, so the two are not in the same unit.
constexpr uint32_t kNow = 3'000'000;

// A small template with each placeholder inside a bracketed tag, which lets Field find it after
// replacement. The high and low security sections are nested in the outer one, and one of them is
// dropped according to the policy.
const std::string kPage =
    "<html><!--XrpxContinueBrowse-->[ADD:%AddToWhiteList%][ONCE:%AllowOnce%]"
    "<!--XrpxHighSecurity-->[Q:%Challenge%]<!--/XrpxHighSecurity-->"
    "<!--XrpxLowSecurity-->[LOW]<!--/XrpxLowSecurity--><!--/XrpxContinueBrowse--></html>";

// The text between "[<a_tag>:" and the next "]"; empty when absent.
std::string Field(const std::string& a_page, const std::string& a_tag) {
  const std::string open = "[" + a_tag + ":";
  const size_t start = a_page.find(open);
  if (start == std::string::npos) return {};
  const size_t end = a_page.find(']', start);
  return a_page.substr(start + open.size(), end - start - open.size());
}

// What a browser makes of a link written into the page.
std::string Unescape(std::string a_text) {
  // The ampersand must come last: "&amp;lt;" stands for the text "&lt;", and replacing "&amp;"
  // first would let it turn into "<".
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                          {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    // Continues one character after the replacement, so a character just produced is not read
    // again: "&amp;amp;" becomes "&amp;" and stays so.
    for (size_t at = a_text.find(entity); at != std::string::npos; at = a_text.find(entity, at + 1)) {
      a_text.replace(at, std::strlen(entity), character);
    }
  }
  return a_text;
}

// The sum the challenge text asks for.
uint32_t Solve(const std::string& a_question) {
  const size_t plus = a_question.find(" + ");
  // std::stoul stops at the first character that is not a digit, so the rest of the text does no
  // harm: "12 + 34 = " gives 12 + 34 = 46.
  return static_cast<uint32_t>(std::stoul(a_question.substr(0, plus)) + std::stoul(a_question.substr(plus + 3)));
}

TEST(ApprovalLinks, AddToListKind) {
  struct Row {
    uint32_t mode;
    uint32_t reason;
    uint8_t kind;
  };
  // Modes 0 and 1 give the plain kind whatever the reason. In mode 2 any of the bits 0x02, 0x08
  // and 0x20 selects list 2, and 0x04 selects list 3 only without them, so 0x06 still goes to list
  // 2. 0x51 has none of these bits and falls back to the plain kind.
  const Row rows[] = {{0, 0x2a, XRSM_LINK_ADD_TO_LIST},   {1, 0x04, XRSM_LINK_ADD_TO_LIST},
                      {2, 0x02, XRSM_LINK_ADD_TO_LIST_2}, {2, 0x08, XRSM_LINK_ADD_TO_LIST_2},
                      {2, 0x20, XRSM_LINK_ADD_TO_LIST_2}, {2, 0x06, XRSM_LINK_ADD_TO_LIST_2},
                      {2, 0x04, XRSM_LINK_ADD_TO_LIST_3}, {2, 0x51, XRSM_LINK_ADD_TO_LIST}};
  for (const Row& row : rows) {
    EXPECT_EQ(AddToListLinkKind(row.mode, row.reason), row.kind) << "mode " << row.mode << " reason " << row.reason;
  }
}

// Both links of a page follow back to valid responses, of the right kinds,
// with and without the challenge.
TEST(ApprovalLinks, LinksOfEveryKindOpenWhenFollowed) {
  struct Row {
    const char* name;
    std::string url;
    bool challenge;
    uint32_t mode;
    uint32_t reason;
    uint8_t addKind;
    std::string linkBase;  // the links without their token
    // The URL the check must report as the one the token belongs to. With the challenge on, its
    // "?" is written as XrpxQM, which leaves the "?" of the appended answer as the only one in the
    // followed link.
    std::string bound;
  };
  const Row rows[] = {
      {"plain", "http://refused.example/page", false, 0, 0x10, XRSM_LINK_ADD_TO_LIST,
       "http://refused.example/page/XrpxAuth", "http://refused.example/page"},
      {"URL ending in a slash", "http://refused.example/", false, 2, 0x04, XRSM_LINK_ADD_TO_LIST_3,
       "http://refused.example/XrpxAuth", "http://refused.example/"},
      {"list 2", "http://refused.example/a", false, 2, 0x08, XRSM_LINK_ADD_TO_LIST_2,
       "http://refused.example/a/XrpxAuth", "http://refused.example/a"},
      {"challenge hides the query", "http://refused.example/s?q=1&r=2", true, 2, 0x20, XRSM_LINK_ADD_TO_LIST_2,
       "http://refused.example/sXrpxQMq=1&r=2/XrpxAuth", "http://refused.example/sXrpxQMq=1&r=2"},
      {"challenge without a query", "http://refused.example/x", true, 0, 0, XRSM_LINK_ADD_TO_LIST,
       "http://refused.example/x/XrpxAuth", "http://refused.example/x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, as building the sections changes the page and uses up its
    // placeholders.
    std::string page = kPage;
    const ApprovalPolicy policy{row.challenge, 4, true};
    ASSERT_EQ(BuildApprovalSections(page, row.url, policy, row.mode, row.reason, kNow), 0);
    // No placeholder may remain; the check works because neither the rows' URLs nor the template's
    // other text contains a percent sign.
    EXPECT_EQ(page.find('%'), std::string::npos) << page;
    // The sections of the other security level are gone; the kept ones keep their markers.
    EXPECT_EQ(page.find("[LOW]") != std::string::npos, !row.challenge);
    EXPECT_EQ(page.find("[Q:") != std::string::npos, row.challenge);
    EXPECT_NE(page.find("<!--XrpxContinueBrowse-->"), std::string::npos);

    std::string response;
    if (row.challenge) {
      const std::string question = Field(page, "Q");
      EXPECT_TRUE(question.ends_with(" = ")) << question;
      // The answer as it arrives behind the token, worked out from the question on the page just
      // as a user would do it.
      response = "?Response=" + std::to_string(Solve(question));
    }
    const struct {
      const char* tag;
      uint8_t kind;
    } links[] = {{"ADD", row.addKind}, {"ONCE", XRSM_LINK_ALLOW_ONCE}};
    for (const auto& link : links) {
      SCOPED_TRACE(link.tag);
      const std::string followed = Unescape(Field(page, link.tag));
      // The token has a fixed length, so base plus token must account for the whole link. A stray
      // character from the template or the escaping would show here.
      ASSERT_EQ(followed.size(), row.linkBase.size() + kApprovalTokenDigits) << followed;
      EXPECT_TRUE(followed.starts_with(row.linkBase)) << followed;
      ApprovalToken token{};
      std::string bound;
      EXPECT_EQ(CheckApprovalResponse(followed + response, 60, token, bound, kNow + 1000), kApprovalValid);
      EXPECT_EQ(bound, row.bound);
      EXPECT_EQ(token.kind, link.kind);
      EXPECT_EQ(token.issuedAt, kNow);
      EXPECT_EQ(token.challengeType, row.challenge ? XRSM_CHALLENGE_ARITHMETIC : XRSM_CHALLENGE_NONE);
      if (row.challenge) {
        // The same link without the answer must be refused as a bad response, which shows that the
        // token alone is not enough when a challenge was set.
        EXPECT_EQ(CheckApprovalResponse(followed, 60, token, bound, kNow + 1000), kApprovalBadResponse);
      }
    }
  }
}

TEST(ApprovalLinks, LinkTextIsEscapedForThePage) {
  std::string page = kPage;
  // Holds the four characters that must be escaped in the page. The token is bound to this
  // unescaped form, so the link opens only after Unescape has restored it.
  const std::string url = "http://refused.example/p\"<b>&c";
  ASSERT_EQ(BuildApprovalSections(page, url, ApprovalPolicy{false, 0, false}, 0, 0, kNow), 0);
  const std::string written = Field(page, "ADD");
  EXPECT_TRUE(written.starts_with("http://refused.example/p&quot;&lt;b&gt;&amp;c/XrpxAuth")) << written;
  ApprovalToken token{};
  std::string bound;
  // A lifetime of 60 is passed although the token was made without one; the issue time of 0 is
  // what exempts it.
  EXPECT_EQ(CheckApprovalResponse(Unescape(written), 60, token, bound, kNow + 1), kApprovalValid);
  EXPECT_EQ(bound, url);
  EXPECT_EQ(token.issuedAt, 0u) << "without a lifetime the token never expires";
}

TEST(ApprovalLinks, PolicyFollowsTheSettingsValues) {
  struct Row {
    uint32_t challengeEnabled;
    uint32_t lifetime;
    bool challengeOn;
    bool lifetimeOn;
  };
  // Only the value 1 switches the challenge on, so 2 counts as off just like 0. The lifetime is on
  // for 60 and off for 0, and the digit count is taken over either way.
  const Row rows[] = {{1, 60, true, true}, {0, 60, false, true}, {2, 0, false, false}, {1, 0, true, false}};
  for (const Row& row : rows) {
    const ApprovalPolicy policy = MakeApprovalPolicy(row.challengeEnabled, 5, row.lifetime);
    EXPECT_EQ(policy.challengeOn, row.challengeOn) << row.challengeEnabled;
    EXPECT_EQ(policy.lifetimeOn, row.lifetimeOn) << row.lifetime;
    EXPECT_EQ(policy.challengeDigits, 5u);
  }
  EXPECT_TRUE(IsApprovalOn(1));
  EXPECT_FALSE(IsApprovalOn(0));
  EXPECT_FALSE(IsApprovalOn(2));
}

}  // namespace
}  // namespace Vantle
