// What start-up, context set-up and shutdown do for approval links and
// feedback, on the static core with the fake host: the feedback queue runs
// from start-up to shutdown, again after a restart in the same load, and
// the first context set-up builds the token key from the host's block.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakehost/fake_host_test.h"
#include "feedback/feedback_queue.h"
#include "feedback/url_filter_feedback.h"
#include "hostkit/message.h"
#include "hostkit/settings.h"
#include "module/scan_manager.h"
#include "urlfilter/token_key.h"

namespace Vantle {
namespace {

namespace hk = xrsm::hostkit;

class ManagerFeedbackTest : public xrsm::fakehost::FakeHostTest {
 protected:
  void TearDown() override {
    if (m_running) m_manager->Exit();
    m_manager.reset();
    FakeHostTest::TearDown();
  }

  int32_t Init(const hk::ModuleSettings& a_settings = {}) {
    fake.ServeSettings(a_settings);
    m_running = true;
    return m_manager->Init(fake.Table());
  }
  void Exit() {
    m_running = false;
    m_manager->Exit();
  }

  // One refused request of the client, reported through the module's queue.
  void Refuse(const std::u16string& a_url) {
    hk::RecordFields fields;
    fields.processId = 31;
    const auto memory = xrsm::fakehost::FakeHost::TestMemory();
    CHttpScanData message(memory.allocate, memory.release, hk::BuildRecord(memory, fields, nullptr));
    UrlRating rating{};
    rating.status = XRSM_RATING_REFUSE;
    rating.categoryCode[0] = 'X';
    BuildUrlFilterFeedback(m_manager->GetHost(), rating, message, a_url, false);
  }

  std::vector<std::string> SentHits() const {
    std::vector<std::string> hits;
    for (const auto& call : fake.Calls("SubmitFeedback")) {
      UrlFilterFeedback record;
      EXPECT_TRUE(record.ParseFromArray(call.data.data(), static_cast<int>(call.data.size())));
      EXPECT_TRUE(record.IsInitialized());
      hits.push_back(record.url() + " " + std::to_string(record.hitcount()));
    }
    return hits;
  }

  std::unique_ptr<CHttpScanManager> m_manager = std::make_unique<CHttpScanManager>();
  bool m_running = false;
};

TEST_F(ManagerFeedbackTest, QueueRunsFromStartUpToShutdownAndAgainAfterARestart) {
  fake.SetFeedbackSettings(10, 300);
  ASSERT_EQ(Init(), 0);
  EXPECT_TRUE(ProcessFeedbackQueue().IsRunning());
  Exit();
  EXPECT_FALSE(ProcessFeedbackQueue().IsRunning());
  ASSERT_EQ(Init(), 0);
  EXPECT_TRUE(ProcessFeedbackQueue().IsRunning());
  EXPECT_EQ(fake.Count("GetFeedbackSettings"), 2u);
}

TEST_F(ManagerFeedbackTest, RestartInOneLoadSendsValidRecords) {
  fake.SetFeedbackSettings(10, 300);
  fake.SetResult("IsFeedbackQueued", 1);
  fake.SetResult("IsSummarySendOn", 1);
  ASSERT_EQ(Init(), 0);
  Refuse(u"http://a.example/");
  Refuse(u"http://a.example/");
  Exit();  // the last flush sends the summary
  ASSERT_EQ(Init(), 0);
  Refuse(u"http://a.example/");
  Refuse(u"http://a.example/");
  Refuse(u"http://a.example/");
  Exit();
  EXPECT_EQ(SentHits(), (std::vector<std::string>{"http://a.example/ 1", "http://a.example/ 1",
                                                  "http://a.example/ 1", "http://a.example/ 2"}));
}

TEST_F(ManagerFeedbackTest, FirstContextSetUpBuildsTheTokenKeyFromTheHostBlock) {
  if (ProcessTokenKey().IsPrepared()) GTEST_SKIP() << "the key of this process was built by an earlier test";
  hk::ModuleSettings settings;
  settings.tokenKey = XrsmTokenKeySettings{XRSM_TOKEN_KEY_TEXT | XRSM_TOKEN_KEY_SERIAL | XRSM_TOKEN_KEY_FIXED_SERIAL,
                                           99, {}, "installation secret"};
  ASSERT_EQ(Init(settings), 0);
  EXPECT_FALSE(ProcessTokenKey().IsPrepared()) << "start-up only reads the block";
  const XrsmContextRecord record{XRSM_KIND_CONTEXT, 0, 0};
  CHttpScanContext* context = m_manager->CreateContext(&record);
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(ProcessTokenKey().IsPrepared());
  // The fixed serial makes the key the same on every machine.
  EXPECT_EQ(ProcessTokenKey().Get(), DeriveTokenKey(TokenKeyMaterialFrom(settings.tokenKey), std::nullopt));
  EXPECT_NE(ProcessTokenKey().Get(), DeriveTokenKey(BuiltInTokenKeyMaterial(), 99u));
  m_manager->FreeContext(reinterpret_cast<uint64_t>(context));
}

}  // namespace
}  // namespace Vantle
