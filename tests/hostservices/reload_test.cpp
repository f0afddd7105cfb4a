// Reloading a policy: on request, or when the file times say a file
// changed; what IsConfigChanged and the context record then say; and a
// broken edit, which keeps the policy in force and logs why.
#include <cstring>
#include <string>

#include "hostkit/settings.h"
#include "services_fixture.h"

namespace xrsm::servicestest {
namespace {

class ReloadTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    Start();
  }

  std::string CategoryOf(const std::string& a_url) {
    UrlRatingRequest request{};
    std::strncpy(request.url, a_url.c_str(), sizeof(request.url) - 1);
    const std::vector<uint8_t> answer = Ask(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, &request, sizeof(request));
    UrlRating rating{};
    if (answer.size() == sizeof(rating)) std::memcpy(&rating, answer.data(), sizeof(rating));
    return rating.categoryCode;
  }

  // What the module would hear asking about every component once, the URL
  // filter twice, in the order it asks.
  std::vector<int32_t> Changed() {
    std::vector<int32_t> changed;
    for (const int32_t component : {XRSM_COMPONENT_DESTINATION, XRSM_COMPONENT_URL_FILTER, XRSM_COMPONENT_POSTED_CONTENT,
                                    XRSM_COMPONENT_DOWNLOAD_SCAN, XRSM_COMPONENT_CONTENT_CHECK,
                                    XRSM_COMPONENT_HEADER_REWRITE, XRSM_COMPONENT_URL_FILTER}) {
      if (table().IsConfigChanged(XRSM_KIND_CONTEXT, component) != 0) changed.push_back(component);
    }
    return changed;
  }

  std::vector<uint8_t> Block(const hostkit::BlockAddress& a_address) {
    std::vector<uint8_t> bytes(a_address.size);
    uint64_t size = bytes.size();
    const int32_t result = a_address.slot == hostkit::ConfigSlot::kQueryConfig
                               ? table().QueryConfig(a_address.kind, a_address.component, a_address.block, bytes.data(), &size)
                               : table().QueryConfigEx(a_address.kind, a_address.component, a_address.block, 0,
                                                       bytes.data(), &size);
    EXPECT_EQ(result, XRSM_OK) << a_address.name;
    return bytes;
  }
};

TEST_F(ReloadTest, ARequestedReloadAppliesAtTheNextContextAndMarksWhatChanged) {
  WritePolicyFile("lists/gambling/domains", "casino.test\nbets.test\n");
  EXPECT_EQ(CategoryOf("http://bets.test/"), "");
  services().RequestReload();
  EXPECT_EQ(services().PolicyGeneration(), 1u) << "a request only sets a flag";
  const XrsmContextRecord record = services().PrepareContext();
  EXPECT_EQ(services().PolicyGeneration(), 2u);
  EXPECT_EQ(record.kind, XRSM_KIND_CONTEXT);
  EXPECT_EQ(record.reload, 0) << "no module block changed";
  EXPECT_EQ(CategoryOf("http://bets.test/"), "GB");
  // The URL filter's lists changed: both of its questions hear it, once.
  EXPECT_EQ(Changed(), (std::vector<int32_t>{XRSM_COMPONENT_URL_FILTER, XRSM_COMPONENT_URL_FILTER}));
  EXPECT_EQ(Changed(), std::vector<int32_t>{});
}

TEST_F(ReloadTest, ModuleBlocksThatChangedAreServedAndReportedByComponent) {
  std::string conf = "url_filter = on\ndownload_scan = on\ncontent_check = on\nheader_rewrite = off\n"
                     "download_report = on\nscanned_status_codes = 200\nhistory_file = h.txt\n";
  WritePolicyFile("module.conf", conf);
  WritePolicyFile("patterns.conf", "[w]\nmatch = words\nword = secret\n");
  ASSERT_TRUE(services().Reload().applied);
  EXPECT_EQ(Changed(), (std::vector<int32_t>{XRSM_COMPONENT_POSTED_CONTENT, XRSM_COMPONENT_HEADER_REWRITE}));
  EXPECT_EQ(Block(hostkit::kHeaderRewriteSwitch)[0], 0);
  // Block 0 changed: the next context record asks for a full re-read, once.
  EXPECT_EQ(services().PrepareContext().reload, 1);
  EXPECT_EQ(services().PrepareContext().reload, 0);
  EXPECT_EQ(services().OfferedComponents() & XRSM_CONTEXT_HEADER_REWRITE, 0u);
}

TEST_F(ReloadTest, FileTimesAreLookedAtOnceTheIntervalHasPassed) {
  WritePolicyFile("services.conf", "content_databases = signatures\nreload_check_seconds = 30\n");
  ASSERT_TRUE(services().Reload().applied);
  const uint64_t generation = services().PolicyGeneration();
  WritePolicyFile("lists/news/domains", "news.test\ndaily.test\n");
  clockNow += std::chrono::seconds(29);
  services().PrepareContext();
  EXPECT_EQ(services().PolicyGeneration(), generation);
  clockNow += std::chrono::seconds(2);
  table().IsConfigChanged(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DESTINATION);
  EXPECT_EQ(services().PolicyGeneration(), generation + 1);
  EXPECT_EQ(CategoryOf("http://daily.test/"), "NW");
  // Nothing changed since: the next look loads nothing.
  clockNow += std::chrono::seconds(31);
  services().PrepareContext();
  EXPECT_EQ(services().PolicyGeneration(), generation + 1);
}

TEST_F(ReloadTest, ABrokenEditKeepsThePolicyInForceAndSaysWhy) {
  const XrsmHandle before = table().OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER);
  WritePolicyFile("lists/ads/domains", "ads.example\nnew-ads.test\nbad domain\n");
  services().RequestReload();
  services().PrepareContext();
  EXPECT_EQ(services().PolicyGeneration(), 1u);
  EXPECT_EQ(CategoryOf("http://ads.example/"), "AD");
  EXPECT_EQ(CategoryOf("http://new-ads.test/"), "") << "nothing of the broken edit applies";
  EXPECT_EQ(Changed(), std::vector<int32_t>{});
  const auto failures = Records(LogLines(services::LogKind::kErrors), "policy-reload-failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(HasField(failures[0], "problem", "\"lists/ads/domains:3: 'bad domain' is not a domain name\""))
      << failures[0];

  const services::ReloadOutcome outcome = services().Reload();
  EXPECT_FALSE(outcome.applied);
  EXPECT_EQ(outcome.problem, "lists/ads/domains:3: 'bad domain' is not a domain name");

  // Mended, it applies; a handle opened before answers by its own policy.
  WritePolicyFile("lists/ads/domains", "ads.example\nnew-ads.test\n");
  ASSERT_TRUE(services().Reload().applied);
  EXPECT_EQ(CategoryOf("http://new-ads.test/"), "AD");
  UrlRatingRequest request{};
  std::strcpy(request.url, "http://new-ads.test/");
  ComponentRequest call{XRSM_REQUEST_URL_RATING, XRSM_REQUEST_VERSION, sizeof(request), 0, &request, {}};
  ComponentOutput output{};
  ASSERT_EQ(table().CallComponent(before, &call, &output), XRSM_OK);
  EXPECT_STREQ(static_cast<const UrlRating*>(output.data)->categoryCode, "");
  table().FreeOutput(before, &output);
  table().CloseComponent(before);
}

TEST_F(ReloadTest, BlocksReadOnlyAtStartUpAreNotedForARestart) {
  WritePolicyFile("module.conf",
                  "url_filter = on\ndownload_scan = on\ncontent_check = on\nheader_rewrite = on\n"
                  "download_report = on\nscanned_status_codes = 200, 206\n");
  ASSERT_TRUE(services().Reload().applied);
  const auto notes = Records(LogLines(services::LogKind::kErrors), "policy-needs-restart");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("block 9527"), std::string::npos) << notes[0];
}

}  // namespace
}  // namespace xrsm::servicestest
