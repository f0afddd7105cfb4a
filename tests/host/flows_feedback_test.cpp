// The feedback records of refusals, through the built library: which
// refused ratings send which records and with what in them, decoded from
// the bytes the host received with the classes generated from the module's
// schemas; repeats counted by the feedback queue and sent as one summary
// when it flushes; every record sent at once while the host does not queue;
// and valid records after the module restarted in the same load.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "feedback/QDR_XrProxy_URLF_Msg.pb.h"
#include "flows_support.h"
#include "xrsm/platform.h"

namespace xrsm::hosttest {
namespace {

using UrlFilterFeedback = halvor::cs::feedback::module::XrProxy_URLF_ADV_INFO;

// A record the host received, decoded, with the slot and path it came by.
struct Received {
  std::string slot;
  UrlFilterFeedback record;
  std::u16string path;  // SubmitFeedbackEx only
};

class RefusalFeedback : public FlowsTest {
 protected:
  void SetUp() override {
    FlowsTest::SetUp();
    fake.SetFeature(XRSM_FEATURE_URLF_FEEDBACK, true);
  }
  // Stops the module when it runs, puts the host back as SetUp left it,
  // lets a_script change it and starts the module with the URL filter.
  void Restart(const std::function<void(fakehost::FakeHost&)>& a_script) {
    if (m_context != 0) FreeContext(m_context);
    m_context = 0;
    Exit();
    fake.Deactivate();
    fake.Activate();  // every slot offered again
    fake.SetFeature(XRSM_FEATURE_URLF_FEEDBACK, true);
    fake.SetFeature(XRSM_FEATURE_URLF_PROCESS_FEEDBACK, false);
    fake.SetProcessPath(kFlowClient, fakehost::FakeHost::kDefaultProcessPath);
    fake.SetPlatformAnswer(XRSM_PLATFORM_PROCESS_VERDICT_COMMAND, {-1, {}});
    a_script(fake);
    Start(FilterSettings());
  }
  // Refuses a_url once with a_rating; the flow result.
  int32_t Refuse(const std::string& a_url, const UrlRating& a_rating = Refusal(0x02)) {
    AnswerRating(a_rating);
    FlowTransaction transaction(a_url, "GET /x HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    return Scan(transaction);
  }
  // Every record sent so far through either slot, in order, decoded.
  std::vector<Received> Records() const {
    std::vector<Received> received;
    for (const auto& call : fake.AllCalls()) {
      if (call.slot != "SubmitFeedback" && call.slot != "SubmitFeedbackEx") continue;
      Received one{call.slot, {}, call.wide};
      EXPECT_EQ(call.text, XRSM_FEEDBACK_URLF_RECORD_NAME);
      EXPECT_EQ(call.Arg(0), static_cast<int64_t>(call.data.size()));
      EXPECT_TRUE(one.record.ParseFromArray(call.data.data(), static_cast<int>(call.data.size())))
          << call.slot << " carried bytes that do not decode";
      EXPECT_TRUE(one.record.IsInitialized()) << one.record.InitializationErrorString();
      received.push_back(std::move(one));
    }
    return received;
  }
  static std::vector<std::string> Hits(const std::vector<Received>& a_records) {
    std::vector<std::string> hits;
    for (const Received& one : a_records) {
      hits.push_back(one.record.url() + " " +
                     (one.record.has_hitcount() ? std::to_string(one.record.hitcount()) : "-"));
    }
    return hits;
  }
};

TEST_F(RefusalFeedback, WhichRefusalsSendWhichRecords) {
  struct Row {
    const char* name;
    std::function<void(fakehost::FakeHost&)> host;
    int32_t status;
    uint32_t blockReason;
    std::vector<std::string> slots;  // the records sent, in order
  };
  const auto noPlatform = [](fakehost::FakeHost& a_fake) { a_fake.RemovePlatformTable(); };
  const Row rows[] = {
      {"plain: a bit of 0x7a with feature 2", [](fakehost::FakeHost&) {}, XRSM_RATING_REFUSE, 0x40,
       {"SubmitFeedback"}},
      {"no bit of 0x7a", [](fakehost::FakeHost&) {}, XRSM_RATING_REFUSE, 0x84, {}},
      {"feature 2 off",
       [](fakehost::FakeHost& a_fake) { a_fake.SetFeature(XRSM_FEATURE_URLF_FEEDBACK, false); }, XRSM_RATING_REFUSE,
       0x40, {}},
      {"an allowing rating sends nothing", [](fakehost::FakeHost&) {}, 0, 0x40, {}},
      {"bit 0x20 with both features: with the process path, then without",
       [&](fakehost::FakeHost& a_fake) {
         noPlatform(a_fake);
         a_fake.SetFeature(XRSM_FEATURE_URLF_PROCESS_FEEDBACK, true);
       },
       XRSM_RATING_REFUSE, 0x20, {"SubmitFeedbackEx", "SubmitFeedback"}},
      {"a browser needs no record with its path",
       [&](fakehost::FakeHost& a_fake) {
         noPlatform(a_fake);
         a_fake.SetFeature(XRSM_FEATURE_URLF_PROCESS_FEEDBACK, true);
         a_fake.SetProcessPath(kFlowClient, u"/opt/browser/CHROME.EXE");
       },
       XRSM_RATING_REFUSE, 0x20, {"SubmitFeedback"}},
      {"the platform vouching for the process",
       [](fakehost::FakeHost& a_fake) {
         a_fake.SetFeature(XRSM_FEATURE_URLF_PROCESS_FEEDBACK, true);
         XrsmProcessVerdictAnswer answer{};
         answer.verdict = XRSM_PROCESS_VERDICT_QUIET;
         a_fake.SetPlatformAnswer(XRSM_PLATFORM_PROCESS_VERDICT_COMMAND, {0, hostkit::RecordBytes(answer)});
       },
       XRSM_RATING_REFUSE, 0x20, {"SubmitFeedback"}},
      {"the platform failing to say", [](fakehost::FakeHost& a_fake) {
         a_fake.SetFeature(XRSM_FEATURE_URLF_PROCESS_FEEDBACK, true);
       },
       XRSM_RATING_REFUSE, 0x20, {"SubmitFeedbackEx", "SubmitFeedback"}},
  };
  // Longer than the 512 characters a log record shows: the record carries
  // the whole URL.
  const std::string url = "http://shop.example/" + std::string(600, 'p');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Restart(row.host);
    UrlRating rating = Refusal(row.blockReason);
    rating.status = row.status;
    rating.scoreThreshold = 60;
    SetField(rating.filterVersion, "2.7.1");
    Refuse(url, rating);
    const std::vector<Received> records = Records();
    std::vector<std::string> slots;
    for (const Received& one : records) slots.push_back(one.slot);
    EXPECT_EQ(slots, row.slots);
    for (const Received& one : records) {
      const UrlFilterFeedback& record = one.record;
      EXPECT_EQ(record.moduleid(), 6u);
      EXPECT_EQ(record.moduleversion().rfind("EE_Vantle_", 0), 0u) << record.moduleversion();
      EXPECT_EQ(record.url(), url);
      EXPECT_EQ(record.urlip(), "192.0.2.7");
      EXPECT_EQ(record.processid(), kFlowClient);
      EXPECT_EQ(record.threadid(), kFlowThread);
      EXPECT_EQ(record.blockreason(), row.blockReason);
      EXPECT_EQ(record.categorycode(), "C1");
      EXPECT_EQ(record.ksvscore(), 42u);
      EXPECT_EQ(record.ksvscorethreshold(), 60u);
      EXPECT_EQ(record.credlevel(), 3u);
      EXPECT_EQ(record.xrufever(), "2.7.1");
      EXPECT_FALSE(record.has_hitcount()) << "the host queues nothing";
      if (one.slot == "SubmitFeedbackEx") {
        EXPECT_EQ(one.path, fakehost::FakeHost::kDefaultProcessPath);
        EXPECT_EQ(record.processimagefilepath(), "/usr/bin/client-app");
      }
    }
  }
}

TEST_F(RefusalFeedback, RepeatsBecomeOneSummaryWhenTheQueueFlushes) {
  fake.SetResult("IsFeedbackQueued", 1);
  fake.SetResult("IsSummarySendOn", 1);
  // An interval far longer than the test: the flush at XrsmExit sends the
  // summary.
  fake.SetFeedbackSettings(10, 3600);
  Start(FilterSettings());
  const std::string repeated = "http://shop.example/repeated";
  const std::string once = "http://shop.example/once";
  for (const std::string& url : {repeated, once, repeated, repeated}) EXPECT_EQ(Refuse(url), XRSM_FLOW_PAGE);
  EXPECT_EQ(Hits(Records()), (std::vector<std::string>{repeated + " 1", once + " 1"}))
      << "each record goes out at once the first time, its repeats are only counted";
  FreeContext(m_context);
  m_context = 0;
  ASSERT_EQ(Exit(), 0);
  EXPECT_EQ(Hits(Records()), (std::vector<std::string>{repeated + " 1", once + " 1", repeated + " 2"}))
      << "one summary carries the repeats; a record without repeats gets none";
}

TEST_F(RefusalFeedback, WithoutQueueingEveryRecordGoesOutAtOnce) {
  struct Row {
    const char* name;
    bool queued;  // IsFeedbackQueued
    uint32_t capacity;
    uint32_t interval;
    std::string hit;  // HitCount of each record, "-" when absent
  };
  const Row rows[] = {
      {"the host does not queue", false, 10, 3600, "-"},
      {"a queue of no entries", true, 0, 3600, "1"},
      {"a queue that never flushes", true, 10, 0, "1"},
  };
  const std::string url = "http://shop.example/again";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.SetResult("IsFeedbackQueued", row.queued ? 1 : 0);
    fake.SetResult("IsSummarySendOn", 1);
    fake.SetFeedbackSettings(row.capacity, row.interval);
    Restart([](fakehost::FakeHost&) {});
    for (int repeat = 0; repeat < 3; ++repeat) EXPECT_EQ(Refuse(url), XRSM_FLOW_PAGE);
    const std::string each = url + " " + row.hit;
    EXPECT_EQ(Hits(Records()), (std::vector<std::string>{each, each, each}));
    FreeContext(m_context);
    m_context = 0;
    ASSERT_EQ(Exit(), 0);
    EXPECT_EQ(Records().size(), 3u) << "nothing was left to summarise";
  }
}

TEST_F(RefusalFeedback, RestartInOneLoadSendsValidRecords) {
  fake.SetResult("IsFeedbackQueued", 1);
  fake.SetResult("IsSummarySendOn", 1);
  fake.SetFeedbackSettings(10, 3600);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Restart([](fakehost::FakeHost&) {});
    const std::string url = "http://shop.example/round" + std::to_string(round);
    EXPECT_EQ(Refuse(url), XRSM_FLOW_PAGE);
    EXPECT_EQ(Refuse(url), XRSM_FLOW_PAGE);
    EXPECT_EQ(Hits(Records()), std::vector<std::string>{url + " 1"});
    FreeContext(m_context);
    m_context = 0;
    ASSERT_EQ(Exit(), 0);
    // The record at once, then the summary of its one repeat.
    const std::vector<Received> records = Records();
    EXPECT_EQ(Hits(records), (std::vector<std::string>{url + " 1", url + " 1"}));
    for (const Received& one : records) EXPECT_EQ(one.record.categorycode(), "C1");
  }
}

}  // namespace
}  // namespace xrsm::hosttest
