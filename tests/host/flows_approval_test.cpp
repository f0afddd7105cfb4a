// Approval links through the built library: the refusal page served with an
// add-to-list and an allow-once link (with and without the challenge), a
// request that follows a valid link passing without a rating and its URL
// added to the approved list its link kind names, and stale, forged or
// wrongly answered links rated again and answered with a fresh page. The
// test template (tests/data/templates/flows_approval.htm) shows the
// challenge as "Q:...|", the low-security section as "low|" and the two
// links as "add=...|once=...]".
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flows_support.h"
#include "xrsm/approval.h"

namespace xrsm::hosttest {
namespace {

constexpr const char* kRefusedUrl = "http://shop.example/a/index.html?x=1";

// The text after a_tag up to the next a_end; nullopt when a_tag is absent.
std::optional<std::string> Field(const std::string& a_page, const std::string& a_tag, char a_end) {
  const size_t start = a_page.find(a_tag);
  if (start == std::string::npos) return std::nullopt;
  const size_t from = start + a_tag.size();
  return a_page.substr(from, a_page.find(a_end, from) - from);
}

// What a browser makes of a link written into the page.
std::string Unescape(std::string a_text) {
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                          {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    for (size_t at = a_text.find(entity); at != std::string::npos; at = a_text.find(entity, at + 1)) {
      a_text.replace(at, std::strlen(entity), character);
    }
  }
  return a_text;
}

// The links and the challenge of one served page.
struct ServedPage {
  std::string body;
  std::string addLink;
  std::string onceLink;
  std::optional<uint32_t> answer;  // the sum the challenge asks for

  // The answer as a browser form appends it; nothing without a challenge.
  std::string Response() const { return answer ? "?Response=" + std::to_string(*answer) : ""; }
};

// The path of a URL as its request line carries it.
std::string PathOf(const std::string& a_url) {
  const size_t scheme = a_url.find("://");
  const size_t path = a_url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return path == std::string::npos ? "/" : a_url.substr(path);
}

std::string ListedUrl(const XrsmApprovedList& a_list, uint32_t a_index) {
  return std::string(a_list.urls[a_index], strnlen(a_list.urls[a_index], XRSM_APPROVED_URL_SIZE));
}

class ApprovalLinks : public FlowsTest {
 protected:
  static hostkit::ModuleSettings ApprovalSettings(uint32_t a_challenge, uint32_t a_lifetime = 60) {
    hostkit::ModuleSettings settings = FilterSettings();
    settings.main.primary.groupPages = "flows_approval.htm";
    settings.approval = XrsmApprovalSettings{1, a_lifetime, a_challenge, 4, {}};
    return settings;
  }
  void Restart(const hostkit::ModuleSettings& a_settings) {
    if (m_context != 0) FreeContext(m_context);
    m_context = 0;
    Exit();
    Start(a_settings);
  }
  // An empty approved list: the host hands out nothing, so the list the
  // module stores keeps the selector it asked for.
  void EmptyApprovedList() {
    fake.SetBlock(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST, {});
  }

  // Refuses a_url and reads the page it was answered with.
  ServedPage Refuse(const std::string& a_url, const UrlRating& a_rating = Refusal(2)) {
    AnswerRating(a_rating);
    FlowTransaction transaction(a_url, "GET " + PathOf(a_url) + " HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    ServedPage page;
    EXPECT_EQ(Scan(transaction), XRSM_FLOW_PAGE);
    page.body = transaction.Body().value_or("");
    page.addLink = Unescape(Field(page.body, "add=", '|').value_or(""));
    page.onceLink = Unescape(Field(page.body, "once=", ']').value_or(""));
    if (const auto question = Field(page.body, "Q:", '|')) {
      uint32_t left = 0;
      uint32_t right = 0;
      EXPECT_EQ(std::sscanf(question->c_str(), "%u + %u = ", &left, &right), 2) << *question;
      page.answer = left + right;
    }
    return page;
  }

  // A request for a_url, as a browser sends it after following a link; the
  // rating requests and request line it ended with.
  struct Followed {
    int32_t result;
    std::vector<std::string> ratedUrls;
    std::string requestLine;
    std::string body;
  };
  Followed Follow(const std::string& a_url) {
    // A person follows a link long after the tick its token was issued at;
    // a token whose issue tick is not below the current one counts as
    // expired (the tick count wrapped), so the test lets a tick pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FlowTransaction transaction(a_url, "GET " + PathOf(a_url) + " HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    fake.ClearCalls();
    Followed followed;
    followed.result = Scan(transaction);
    for (const auto& call : fake.Calls("CallComponent")) {
      if (call.Arg(1) == XRSM_COMPONENT_URL_FILTER) followed.ratedUrls.emplace_back(call.As<UrlRatingRequest>().url);
    }
    followed.requestLine = transaction.Lines().front();
    followed.body = transaction.Body().value_or("");
    return followed;
  }

  // The approved lists stored since the last ClearCalls.
  std::vector<std::unique_ptr<XrsmApprovedList>> StoredLists() const {
    std::vector<std::unique_ptr<XrsmApprovedList>> lists;
    for (const auto& call : fake.CallsWith("StoreConfig", {XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER,
                                                           XRSM_BLOCK_URLF_APPROVED_LIST})) {
      EXPECT_EQ(call.data.size(), sizeof(XrsmApprovedList));
      auto list = std::make_unique<XrsmApprovedList>();
      std::memcpy(list.get(), call.data.data(), std::min(call.data.size(), sizeof(XrsmApprovedList)));
      lists.push_back(std::move(list));
    }
    return lists;
  }
};

TEST_F(ApprovalLinks, EachLinkKindPassesItsRequestAndFillsItsList) {
  struct Row {
    const char* name;
    uint32_t challenge;
    uint32_t approvalMode;
    uint32_t blockReason;
    uint32_t selector;  // the list the add-to-list link fills
  };
  const Row rows[] = {
      {"the usual add-to-list link: list 0", 0, 1, 0x02, XRSM_APPROVED_LIST_0},
      {"approval mode 2 with a bit of 0x2a: list 2", 0, 2, 0x02, XRSM_APPROVED_LIST_2},
      {"approval mode 2 with bit 0x04 alone: list 3", 0, 2, 0x04, XRSM_APPROVED_LIST_3},
      {"approval mode 2 with bits 0x2a and 0x04: list 2", 0, 2, 0x06, XRSM_APPROVED_LIST_2},
      {"approval mode 2 with neither: list 0", 0, 2, 0x40, XRSM_APPROVED_LIST_0},
      {"with the challenge: list 0", 1, 1, 0x02, XRSM_APPROVED_LIST_0},
      {"with the challenge, approval mode 2 and bit 0x04: list 3", 1, 2, 0x04, XRSM_APPROVED_LIST_3},
      {"a challenge value above 1 is off", 2, 2, 0x08, XRSM_APPROVED_LIST_2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Restart(ApprovalSettings(row.challenge));
    UrlRating rating = Refusal(row.blockReason);
    rating.approvalMode = row.approvalMode;
    const ServedPage page = Refuse(kRefusedUrl, rating);
    const bool challengeOn = row.challenge == 1;
    // The link is the refused URL, "/", the marker and 64 digits; with the
    // challenge its "?" is hidden so that the form's answer keeps it.
    const std::string linkBase =
        challengeOn ? "http://shop.example/a/index.htmlXrpxQMx=1/XrpxAuth" : std::string(kRefusedUrl) + "/XrpxAuth";
    for (const std::string* link : {&page.addLink, &page.onceLink}) {
      EXPECT_EQ(link->substr(0, linkBase.size()), linkBase) << page.body;
      EXPECT_EQ(link->size(), linkBase.size() + XRSM_APPROVAL_TOKEN_DIGITS) << *link;
    }
    EXPECT_NE(page.addLink, page.onceLink);
    EXPECT_EQ(page.answer.has_value(), challengeOn) << page.body;
    EXPECT_EQ(page.body.find("low|") == std::string::npos, challengeOn) << page.body;

    EmptyApprovedList();
    const Followed added = Follow(page.addLink + page.Response());
    EXPECT_EQ(added.result, XRSM_FLOW_PASS);
    EXPECT_EQ(added.ratedUrls, std::vector<std::string>{}) << "a valid link passes without a rating";
    EXPECT_EQ(added.requestLine, "GET /a/index.html?x=1/ HTTP/1.1");
    const auto lists = StoredLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->selector, row.selector);
    ASSERT_EQ(lists[0]->count, 1u);
    EXPECT_EQ(ListedUrl(*lists[0], 0), kRefusedUrl);

    const Followed once = Follow(page.onceLink + page.Response());
    EXPECT_EQ(once.result, XRSM_FLOW_PASS);
    EXPECT_EQ(once.ratedUrls, std::vector<std::string>{});
    EXPECT_EQ(once.requestLine, "GET /a/index.html?x=1/ HTTP/1.1");
    EXPECT_EQ(fake.Count("StoreConfig"), 0u) << "allow-once changes no list";
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

TEST_F(ApprovalLinks, ApprovedListTakesAUrlOnceAndNeverPast500) {
  Start(ApprovalSettings(0));
  const ServedPage page = Refuse(kRefusedUrl);
  EmptyApprovedList();
  ASSERT_EQ(Follow(page.addLink).result, XRSM_FLOW_PASS);
  ASSERT_EQ(StoredLists().size(), 1u);
  // The host now hands out the list it was given back.
  const Followed again = Follow(page.addLink);
  EXPECT_EQ(again.result, XRSM_FLOW_PASS);
  EXPECT_EQ(again.ratedUrls, std::vector<std::string>{});
  EXPECT_EQ(fake.Count("StoreConfig"), 0u) << "a URL already listed is not added twice";

  struct Row {
    const char* name;
    uint32_t count;
    std::string present;  // an entry the list holds
  };
  const Row rows[] = {
      {"the URL listed in other letters", 1, "HTTP://SHOP.EXAMPLE/A/INDEX.HTML?X=1"},
      {"a full list", XRSM_APPROVED_LIST_ENTRIES, "http://other.example/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto list = std::make_unique<XrsmApprovedList>();
    std::memset(list.get(), 0, sizeof(XrsmApprovedList));
    list->count = row.count;
    for (uint32_t index = 0; index < row.count; ++index) {
      std::memcpy(list->urls[index], row.present.data(), row.present.size());
    }
    fake.SetBlock(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST,
                  hostkit::RecordBytes(*list));
    const Followed followed = Follow(page.addLink);
    EXPECT_EQ(followed.result, XRSM_FLOW_PASS) << "the approved request passes whatever the list";
    EXPECT_EQ(followed.ratedUrls, std::vector<std::string>{});
    EXPECT_EQ(fake.Count("StoreConfig"), 0u);
  }
}

TEST_F(ApprovalLinks, StaleForgedOrWronglyAnsweredLinksAreRatedAgain) {
  const std::string otherUrl = "http://other.example/b.html";
  // A changed digit in the token's first block, which seals the URL's
  // digest and length.
  const auto forge = [](std::string a_link) {
    char& digit = a_link[a_link.size() - XRSM_APPROVAL_TOKEN_DIGITS + 5];
    digit = digit == '0' ? '1' : '0';
    return a_link;
  };
  struct Row {
    const char* name;
    uint32_t challenge;
    uint32_t lifetime;
    bool wait;  // past the lifetime before following the link
    std::function<std::string(const ServedPage&)> follow;
    bool rateBareUrl;  // the rating sees the refused URL (else the link as followed)
  };
  const Row rows[] = {
      {"expired", 0, 1, true, [](const ServedPage& a_page) { return a_page.onceLink; }, true},
      {"a wrong answer", 1, 60, false,
       [](const ServedPage& a_page) { return a_page.onceLink + "?Response=" + std::to_string(*a_page.answer + 1); },
       true},
      {"a missing answer", 1, 60, false, [](const ServedPage& a_page) { return a_page.addLink; }, true},
      {"an empty answer", 1, 60, false, [](const ServedPage& a_page) { return a_page.addLink + "?Response="; },
       true},
      {"an answer where no challenge was asked", 0, 60, false,
       [](const ServedPage& a_page) { return a_page.addLink + "?Response=7"; }, true},
      {"a forged token", 0, 60, false, [&](const ServedPage& a_page) { return forge(a_page.addLink); }, false},
      {"a token for another URL", 0, 60, false,
       [&](const ServedPage& a_page) {
         return otherUrl + "/" + a_page.addLink.substr(a_page.addLink.size() - 64 - 8);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Restart(ApprovalSettings(row.challenge, row.lifetime));
    EmptyApprovedList();
    const ServedPage page = Refuse(kRefusedUrl);
    if (row.wait) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string link = row.follow(page);
    AnswerRating(Refusal(2));
    const Followed followed = Follow(link);
    EXPECT_EQ(followed.result, XRSM_FLOW_PAGE) << "rated again and refused again";
    EXPECT_EQ(followed.ratedUrls, std::vector<std::string>{row.rateBareUrl ? std::string(kRefusedUrl) : link});
    EXPECT_EQ(fake.Count("StoreConfig"), 0u);
    if (!row.rateBareUrl) continue;
    // The fresh page carries links of its own that work.
    const std::string fresh = Unescape(Field(followed.body, "add=", '|').value_or(""));
    EXPECT_NE(fresh, page.addLink);
    std::optional<uint32_t> answer;
    if (const auto question = Field(followed.body, "Q:", '|')) {
      uint32_t left = 0;
      uint32_t right = 0;
      ASSERT_EQ(std::sscanf(question->c_str(), "%u + %u = ", &left, &right), 2);
      answer = left + right;
    }
    const Followed approved = Follow(fresh + (answer ? "?Response=" + std::to_string(*answer) : ""));
    EXPECT_EQ(approved.result, XRSM_FLOW_PASS);
    EXPECT_EQ(approved.ratedUrls, std::vector<std::string>{});
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

TEST_F(ApprovalLinks, OfTwoMarkersTheLastCounts) {
  Start(ApprovalSettings(0));
  // A refused URL that holds a marker of its own: its link then holds two.
  const std::string refused = "http://shop.example/XrpxAuth0123/page.html";
  const ServedPage page = Refuse(refused);
  const Followed followed = Follow(page.onceLink);
  EXPECT_EQ(followed.result, XRSM_FLOW_PASS);
  EXPECT_EQ(followed.ratedUrls, std::vector<std::string>{});
  EXPECT_EQ(followed.requestLine, "GET /XrpxAuth0123/page.html/ HTTP/1.1");

  // The earlier marker carrying the valid token does not count.
  const std::string token = page.onceLink.substr(page.onceLink.size() - 64 - 8);
  const std::string shuffled = refused + "/" + token + "/XrpxAuth" + std::string(64, '0');
  AnswerRating(Refusal(2));
  EXPECT_EQ(Follow(shuffled).ratedUrls, std::vector<std::string>{shuffled});
}

TEST_F(ApprovalLinks, WhileApprovalIsOffALinkIsRatedAsAnyUrl) {
  Start(ApprovalSettings(0));
  const ServedPage page = Refuse(kRefusedUrl);
  hostkit::ModuleSettings off = ApprovalSettings(0);
  off.approval.approvalEnabled = 0;
  Restart(off);
  AnswerRating(Refusal(2));
  const Followed followed = Follow(page.onceLink);
  EXPECT_EQ(followed.result, XRSM_FLOW_PAGE);
  EXPECT_EQ(followed.ratedUrls, std::vector<std::string>{page.onceLink});
  EXPECT_EQ(followed.body, "<p>http://shop.example/a/index.html?x=1/XrpxAuth" +
                               page.onceLink.substr(page.onceLink.size() - 64) + "|</p>")
      << "no links and no continue-browsing sections while approval is off";
}

TEST_F(ApprovalLinks, LinkRatedAgainGoesOnWithItsQueryGivenBack) {
  // With the challenge the link hides the query of the refused URL; a link
  // followed without its answer is rated again as that URL, and the checks
  // after the rating see its query.
  ASSERT_EQ(Init(ApprovalSettings(1)), 0);
  m_context = CreateContext({XRSM_KIND_CONTEXT, XRSM_CONTEXT_URL_FILTER | XRSM_CONTEXT_POSTED_CONTENT, 0});
  ASSERT_NE(m_context, 0u);
  const ServedPage page = Refuse(kRefusedUrl);
  AnswerRating(Rating());
  const Followed followed = Follow(page.onceLink);
  EXPECT_EQ(followed.result, XRSM_FLOW_PASS);
  EXPECT_EQ(followed.ratedUrls, std::vector<std::string>{kRefusedUrl});
  EXPECT_EQ(followed.requestLine, "GET /a/index.html?x=1/ HTTP/1.1");
  std::vector<std::string> posted;
  for (const auto& call : fake.Calls("CallComponent")) {
    if (call.Arg(1) == XRSM_COMPONENT_POSTED_CONTENT) posted.emplace_back(call.data.begin(), call.data.end());
  }
  EXPECT_EQ(posted, std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace xrsm::hosttest
