// The URL filter (component 4) against the small test policy: what each
// URL is rated, how the approved lists let a URL pass, and what a rating
// answer carries.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "services_fixture.h"

namespace xrsm::servicestest {
namespace {

// Rate goes through Ask, so each rating comes from a handle opened and closed for it alone, and
// the answer has been released by the time a test looks at the copy.
class UrlFilterTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    Start();
  }

  // The rating of one URL; an empty category code means "no decision".
  UrlRating Rate(const std::string& a_url, int32_t a_type = XRSM_REQUEST_URL_RATING) {
    UrlRatingRequest request{};
    // Copies at most one byte less than the field into a zeroed request, so the text stays
    // terminated; a longer URL would be cut without notice.
    std::strncpy(request.url, a_url.c_str(), sizeof(request.url) - 1);
    int32_t result = -99;
    const std::vector<uint8_t> answer = Ask(XRSM_COMPONENT_URL_FILTER, a_type, &request, sizeof(request), &result);
    EXPECT_EQ(result, XRSM_OK) << a_url;
    UrlRating rating{};
    EXPECT_EQ(answer.size(), sizeof(UrlRating)) << a_url;
    // An answer of the wrong size leaves the rating zeroed, which looks just like "no decision".
    // The size check above is what tells the two apart.
    if (answer.size() == sizeof(UrlRating)) std::memcpy(&rating, answer.data(), sizeof(rating));
    return rating;
  }
};

TEST_F(UrlFilterTest, RatesUrlsByTheirCategory) {
  struct Row {
    const char* url;
    int32_t status;
    const char* categoryCode;
    const char* groupCode;
    uint32_t blockReason;
  };
  // Status 0 covers two outcomes: with empty codes the URL passes unrated, with a category code it
  // passes but is monitored. A port does not matter to a domain entry (tracker.test:8443 is
  // refused) but is part of a URL entry, so portal.test is refused only with :8080. Likewise
  // /sponsored without its final slash misses the URL entry and falls back to the domain's NW.
  const Row rows[] = {
      // domains, their sub-domains, and the leading-dot and wildcard forms
      {"http://ads.example/banner.gif", XRSM_RATING_REFUSE, "AD", "AV", 2},
      {"http://www.ADS.example/", XRSM_RATING_REFUSE, "AD", "AV", 2},
      {"https://tracker.test:8443/x", XRSM_RATING_REFUSE, "AD", "AV", 2},
      {"http://img.cdn-ads.test/a", XRSM_RATING_REFUSE, "AD", "AV", 2},
      {"http://one.pixel.test/", XRSM_RATING_REFUSE, "AD", "AV", 2},
      {"http://pixel.test/", XRSM_RATING_REFUSE, "AD", "AV", 2},
      // a longer listed domain of another category wins: an allowed one passes unrated
      {"http://partner.ads.example/offer", 0, "", "", 0},
      {"http://www.partner.ads.example/offer", 0, "", "", 0},
      // refusal with approval: the reason page of the group code by default
      {"http://casino.test/", XRSM_RATING_REFUSE, "GB", "GA", XRSM_BLOCK_REASON_PAGE_GROUP},
      // monitored: passes with its category, so the module logs it
      {"http://news.test/today", 0, "NW", "", 0},
      // URL entries: a prefix of host and path, no scheme; they outrank the domain
      {"http://news.test/sponsored/story?id=1", XRSM_RATING_REFUSE, "AD", "AV", 2},
      {"https://news.test/sponsored/", XRSM_RATING_REFUSE, "AD", "AV", 2},
      {"http://news.test/sponsored", 0, "NW", "", 0},
      {"http://portal.test:8080/promo/spring", XRSM_RATING_REFUSE, "AD", "AV", 2},
      {"http://portal.test/promo/spring", 0, "", "", 0},
      // not listed, or listed only in a folder no category names
      {"http://example.org/", 0, "", "", 0},
      {"http://unused.test/", 0, "", "", 0},
      {"http://notads.example/", 0, "", "", 0},
      {"garbage", 0, "", "", 0},
      {"", 0, "", "", 0},
  };
  // The checks do not stop at the first mismatch, so one run shows every wrong row, named by its
  // URL.
  for (const Row& row : rows) {
    const UrlRating rating = Rate(row.url);
    EXPECT_EQ(rating.status, row.status) << row.url;
    EXPECT_STREQ(rating.categoryCode, row.categoryCode) << row.url;
    EXPECT_STREQ(rating.groupCode, row.groupCode) << row.url;
    EXPECT_EQ(rating.blockReason, row.blockReason) << row.url;
  }
}

TEST_F(UrlFilterTest, AnswersWithEveryRatingFieldOfTheCategory) {
  // Asks with the type that permits a pending answer. This category is not set to be answered
  // later, so the full rating comes at once.
  const UrlRating rating = Rate("http://ads.example/", XRSM_REQUEST_URL_RATING_PENDING);
  EXPECT_EQ(rating.status, XRSM_RATING_REFUSE);
  EXPECT_STREQ(rating.categoryName, "Advertising");
  EXPECT_STREQ(rating.groupName, "Advertising and tracking");
  EXPECT_EQ(rating.credibilityLevel, 2);
  EXPECT_STREQ(rating.credibilityText, "Low");
  EXPECT_EQ(rating.score, 40);
  EXPECT_EQ(rating.hasNotice, 1);
  EXPECT_EQ(rating.noticeValue, 7u);
  // The number at the end is 1 after a start; the next test reloads once and expects 2.
  EXPECT_STREQ(rating.filterVersion, "xrsm-policy-1");
  // A category without a name is named after its folder.
  EXPECT_STREQ(Rate("http://news.test/").categoryName, "News");
  // The notice belongs to the category, so a refusal can come without one.
  EXPECT_EQ(Rate("http://casino.test/").hasNotice, 0);
}

TEST_F(UrlFilterTest, CategoriesAnsweredLaterArePendingOnlyWhereTheModuleMayWait) {
  std::string categories;
  {
    std::ifstream in(policy() / "categories.conf");
    categories.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string gambling = "[gambling]\n";
  // Inserted directly after the section's header line, so the setting belongs to that section and
  // not to the one before it. The header must stand in the file exactly as written here, line
  // break included.
  categories.insert(categories.find(gambling) + gambling.size(), "answer_later = on\n");
  // 7 is the length of "[news]\n", which puts the text at the start of the section's first line.
  categories.insert(categories.find("[news]\n") + 7, "answer_later = on\n");
  WritePolicyFile("categories.conf", categories);
  // The services are still running on the policy loaded at the start. Unless the reload is
  // applied, none of the rows below would ever be pending, so the test stops here.
  ASSERT_TRUE(services().Reload().applied);
  struct Row {
    const char* name;
    const char* url;
    int32_t type;
    int32_t status;
    const char* categoryCode;
  };
  // The first two pairs ask for the same URL twice and differ only in the request type. Where
  // waiting is allowed the answer is pending and names no category; where it is not, the same URL
  // gets its real rating.
  const Row rows[] = {
      {"a refusal answered later: pending first", "http://casino.test/", XRSM_REQUEST_URL_RATING_PENDING,
       XRSM_RATING_PENDING, ""},
      {"then the refusal, to the request that must be answered", "http://casino.test/", XRSM_REQUEST_URL_RATING,
       XRSM_RATING_REFUSE, "GB"},
      {"a monitored category answered later", "http://news.test/", XRSM_REQUEST_URL_RATING_PENDING,
       XRSM_RATING_PENDING, ""},
      {"and its rating", "http://news.test/", XRSM_REQUEST_URL_RATING, 0, "NW"},
      {"a category not answered later is rated at once", "http://ads.example/", XRSM_REQUEST_URL_RATING_PENDING,
       XRSM_RATING_REFUSE, "AD"},
      {"an unlisted URL is never pending", "http://example.org/", XRSM_REQUEST_URL_RATING_PENDING, 0, ""},
  };
  for (const Row& row : rows) {
    const UrlRating rating = Rate(row.url, row.type);
    EXPECT_EQ(rating.status, row.status) << row.name;
    EXPECT_STREQ(rating.categoryCode, row.categoryCode) << row.name;
    EXPECT_STREQ(rating.filterVersion, "xrsm-policy-2") << row.name;
    // Checked for pending rows alone, because a finished rating may carry a notice, as the one for
    // ads.example does.
    if (row.status == XRSM_RATING_PENDING) {
      EXPECT_EQ(rating.hasNotice, 0) << row.name << ": no notice before the rating";
    }
  }
}

TEST_F(UrlFilterTest, NoticeTextLivesInTheAnswerUntilItIsReleased) {
  UrlRatingRequest request{};
  std::strcpy(request.url, "http://ads.example/");
  // Makes the call by hand, since Ask releases the answer before it returns and noticeText could
  // then no longer be read.
  const XrsmHandle handle = table().OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER);
  ComponentRequest call{XRSM_REQUEST_URL_RATING, XRSM_REQUEST_VERSION, sizeof(request), 0, &request, {}};
  ComponentOutput output{};
  ASSERT_EQ(table().CallComponent(handle, &call, &output), XRSM_OK);
  ASSERT_EQ(output.size, sizeof(UrlRating));
  // Points into the answer itself, not into a copy, so neither rating nor its noticeText may be
  // used after FreeOutput below.
  const auto* rating = static_cast<const UrlRating*>(output.data);
  ASSERT_NE(rating->noticeText, nullptr);
  EXPECT_STREQ(rating->noticeText, "ads are refused here");
  EXPECT_EQ(services().OutstandingOutputs(), 1u);
  table().FreeOutput(handle, &output);
  EXPECT_EQ(output.data, nullptr);
  // One release covers the record and its notice text together; nothing is left to free for the
  // text.
  EXPECT_EQ(services().OutstandingOutputs(), 0u);
  table().CloseComponent(handle);
}

TEST_F(UrlFilterTest, ApprovedUrlsPassUnratedOnceStoredAndAfterARestart) {
  auto block = std::make_unique<XrsmApprovedList>();
  std::memset(block.get(), 0, sizeof(*block));
  // The query reads the selector from the block to learn which list is wanted, so it has to be set
  // before the call.
  block->selector = XRSM_APPROVED_LIST_0;
  uint64_t size = sizeof(*block);
  ASSERT_EQ(table().QueryConfig(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST, block.get(),
                                &size),
            XRSM_OK);
  // A list that was never stored is answered as an empty one, not as a failure.
  EXPECT_EQ(block->count, 0u);
  // Written with a capital C on purpose: the entry must still match the lower-case host asked for
  // below.
  std::strcpy(block->urls[0], "http://Casino.test/games/");
  block->count = 1;
  ASSERT_EQ(table().StoreConfig(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST, block.get(),
                                sizeof(*block)),
            XRSM_OK);

  // /games/poker begins with the stored /games/ and passes unrated, while /other does not and
  // keeps the category of its domain. No reload is needed between storing and rating.
  EXPECT_STREQ(Rate("http://casino.test/games/poker").categoryCode, "");
  EXPECT_STREQ(Rate("http://casino.test/other").categoryCode, "GB");

  Restart();
  // The list now comes from the runtime folder, which Restart leaves in place.
  EXPECT_STREQ(Rate("http://casino.test/games/poker").categoryCode, "");
  std::memset(block.get(), 0, sizeof(*block));
  block->selector = XRSM_APPROVED_LIST_0;
  size = sizeof(*block);
  ASSERT_EQ(table().QueryConfig(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST, block.get(),
                                &size),
            XRSM_OK);
  EXPECT_EQ(block->count, 1u);
  // Matching ignores the case of the host, but the stored text comes back just as it was given.
  EXPECT_STREQ(block->urls[0], "http://Casino.test/games/");
}

TEST_F(UrlFilterTest, RefusesRequestsItCannotRead) {
  UrlRatingRequest request{};
  struct Row {
    const char* what;
    int32_t type;
    uint32_t size;
    const void* record;
  };
  // Each row spoils one thing and leaves the rest valid: the type, then the size by one byte, then
  // the record pointer.
  const Row rows[] = {
      {"a destination request type", XRSM_REQUEST_DESTINATION, sizeof(request), &request},
      {"a short record", XRSM_REQUEST_URL_RATING, sizeof(request) - 1, &request},
      {"no record", XRSM_REQUEST_URL_RATING, sizeof(request), nullptr},
  };
  for (const Row& row : rows) {
    int32_t result = 0;
    // A refused call must leave no answer behind, so the copy Ask returns is empty.
    EXPECT_TRUE(Ask(XRSM_COMPONENT_URL_FILTER, row.type, row.record, row.size, &result).empty()) << row.what;
    EXPECT_EQ(result, XRSM_E_INVALID) << row.what;
  }
  // One record for each refused call. Ask also passes the empty output to FreeOutput each time,
  // and that adds no record.
  EXPECT_EQ(Records(LogLines(services::LogKind::kErrors), "host-call").size(), 3u);
}

}  // namespace
}  // namespace xrsm::servicestest
