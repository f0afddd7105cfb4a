/*
 * Drives a FeedbackQueue with refused URLs and compares the records sent to the fake host with the
 * expected ones. The fixture makes the host agree to queueing and summaries, and each test sets
 * capacity and interval before Start. A first refusal is expected at once with count 1, while
 * repeats are held until a flush, an eviction or Stop sends them as one summary. The length of a
 * second is a constructor argument, so a test can either wait for flushes or keep them away until
 * Stop.
 */
#include "feedback/feedback_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "feedback/url_filter_feedback.h"
#include "feedback_test_support.h"

namespace Vantle::feedback_test {
namespace {

using namespace std::chrono_literals;

// One second of the host's interval in the tests that wait for flushes.
constexpr auto kShortSecond = 40ms;
// One second in tests that must not see a flush before they stop the queue.
constexpr auto kLongSecond = std::chrono::hours(1);
// Only an upper limit: with interval 1 a flush is due after about 40 ms.
constexpr auto kFlushWait = 20s;

class FeedbackQueueTest : public FeedbackTest {
 protected:
  void SetUp() override {
    FeedbackTest::SetUp();
    fake.SetResult("IsFeedbackQueued", 1);
    fake.SetResult("IsSummarySendOn", 1);
    // Has to follow the activation of the host, because Activate fills these slots again.
    fake.RemovePlatformTable();
  }

  // One refusal of a_url by the client program, through a_queue.
  void Refuse(FeedbackQueue& a_queue, const std::u16string& a_url) {
    auto message = Transaction();
    BuildUrlFilterFeedback(host(), RefusedRating(), *message, a_url, false, a_queue);
  }

  // The sent records as "URL HitCount" texts, in order.
  std::vector<std::string> SentHits() const {
    std::vector<std::string> hits;
    for (const auto& record : Sent("SubmitFeedback")) {
      // The dash tells a record without a count from one that carries 0.
      hits.push_back(record.url() + " " + (record.has_hitcount() ? std::to_string(record.hitcount()) : "-"));
    }
    return hits;
  }
};

TEST_F(FeedbackQueueTest, RepeatsWithinAnIntervalBecomeOneSummary) {
  FeedbackQueue queue(kLongSecond);
  fake.SetFeedbackSettings(10, 1);
  queue.Start(host());
  ASSERT_TRUE(queue.IsRunning());
  for (int i = 0; i < 3; ++i) Refuse(queue, u"http://a.example/");
  Refuse(queue, u"http://b.example/");
  EXPECT_EQ(SentHits(), (std::vector<std::string>{"http://a.example/ 1", "http://b.example/ 1"}));
  // One entry per URL, not per refusal: four refusals make two entries.
  EXPECT_EQ(queue.Size(), 2u);

  queue.Stop();  // the last flush
  EXPECT_FALSE(queue.IsRunning());
  EXPECT_EQ(queue.Size(), 0u);
  // The summary counts only the repeats: 1 and 1 for the first refusals plus 2 for a make up all
  // four. b did not repeat and gets no summary.
  EXPECT_EQ(SentHits(),
            (std::vector<std::string>{"http://a.example/ 1", "http://b.example/ 1", "http://a.example/ 2"}));
}

TEST_F(FeedbackQueueTest, OnceInEachOfTwoIntervalsIsTwoRecordsWithoutSummary) {
  FeedbackQueue queue(kShortSecond);
  fake.SetFeedbackSettings(10, 1);
  queue.Start(host());
  Refuse(queue, u"http://a.example/");
  // Read after the refusal, so a flush that finished earlier cannot satisfy the wait.
  const uint64_t flushes = queue.FlushCount();
  ASSERT_TRUE(queue.WaitForFlushes(flushes + 1, kFlushWait));
  // The flush drops the entry even without repeats, so the next refusal counts as a first one
  // again.
  EXPECT_EQ(queue.Size(), 0u);
  Refuse(queue, u"http://a.example/");
  queue.Stop();
  EXPECT_EQ(SentHits(), (std::vector<std::string>{"http://a.example/ 1", "http://a.example/ 1"}));
}

TEST_F(FeedbackQueueTest, SummaryNeedsTheHostsConsentAndTheSameProgram) {
  FeedbackQueue queue(kLongSecond);
  fake.SetFeedbackSettings(10, 1);
  queue.Start(host());
  Refuse(queue, u"http://a.example/");
  // The same URL for another program is a record of its own.
  fake.SetProcessPath(kClientProcess, u"/usr/bin/other-app");
  Refuse(queue, u"http://a.example/");
  Refuse(queue, u"http://a.example/");
  EXPECT_EQ(queue.Size(), 2u);
  // Withdrawn after the repeat was queued but before the last flush: the other program's second
  // refusal is dropped, leaving two records for three refusals.
  fake.SetResult("IsSummarySendOn", 0);
  queue.Stop();
  EXPECT_EQ(SentHits(), (std::vector<std::string>{"http://a.example/ 1", "http://a.example/ 1"}));
}

TEST_F(FeedbackQueueTest, FullQueueEvictsItsOldestEntrySendingItsSummaryFirst) {
  FeedbackQueue queue(kLongSecond);
  fake.SetFeedbackSettings(2, 1);
  queue.Start(host());
  Refuse(queue, u"http://a.example/");
  Refuse(queue, u"http://a.example/");
  Refuse(queue, u"http://b.example/");
  Refuse(queue, u"http://c.example/");  // evicts a, which repeated
  Refuse(queue, u"http://d.example/");  // evicts b, which did not
  EXPECT_EQ(queue.Size(), 2u);
  queue.Stop();
  // With room for two, c pushes out a, whose one held repeat goes out ahead of c's own record. b
  // leaves silently when d arrives, and Stop adds nothing for c and d.
  EXPECT_EQ(SentHits(), (std::vector<std::string>{"http://a.example/ 1", "http://b.example/ 1", "http://a.example/ 1",
                                                  "http://c.example/ 1", "http://d.example/ 1"}));
}

// Without queueing every refusal is sent at once.
TEST_F(FeedbackQueueTest, RecordsGoOutAtOnceWithoutQueueing) {
  struct Row {
    const char* name;
    bool hostQueues;
    uint32_t capacity;
    uint32_t interval;
    bool running;
    const char* hit;
  };
  // A host that does not queue still gets a running queue, but its records carry no count. With
  // capacity or interval 0 no thread runs and each record counts 1.
  const Row rows[] = {
      {"host does not queue", false, 10, 1, true, "-"},
      {"capacity 0", true, 0, 1, false, "1"},
      {"interval 0", true, 10, 0, false, "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // SentHits reads the recorded calls, so those of the previous row have to go first.
    fake.ClearCalls();
    fake.SetResult("IsFeedbackQueued", row.hostQueues ? 1 : 0);
    fake.SetFeedbackSettings(row.capacity, row.interval);
    FeedbackQueue queue(kLongSecond);
    queue.Start(host());
    EXPECT_EQ(queue.IsRunning(), row.running) << "a queue without room or interval has no thread";
    for (int i = 0; i < 3; ++i) Refuse(queue, u"http://a.example/");
    queue.Stop();
    const std::string record = std::string("http://a.example/ ") + row.hit;
    EXPECT_EQ(SentHits(), (std::vector<std::string>{record, record, record}));
  }
}

TEST_F(FeedbackQueueTest, RestartedQueueQueuesAgain) {
  FeedbackQueue queue(kLongSecond);
  fake.SetFeedbackSettings(10, 1);
  queue.Start(host());
  Refuse(queue, u"http://a.example/");
  Refuse(queue, u"http://a.example/");
  queue.Stop();
  Refuse(queue, u"http://a.example/");  // stopped: sent at once, not queued
  queue.Start(host());
  ASSERT_TRUE(queue.IsRunning());
  Refuse(queue, u"http://a.example/");
  Refuse(queue, u"http://a.example/");
  queue.Stop();
  // Five refusals, five records of count 1: first, summary at Stop, the one sent while stopped,
  // then first and summary again.
  EXPECT_EQ(SentHits(), (std::vector<std::string>{"http://a.example/ 1", "http://a.example/ 1", "http://a.example/ 1",
                                                  "http://a.example/ 1", "http://a.example/ 1"}));
  // The settings are read once per Start.
  EXPECT_EQ(fake.Count("GetFeedbackSettings"), 2u);
}

// Scan threads queue while the flush thread sends; every refusal is
// either sent or counted in a summary.
TEST_F(FeedbackQueueTest, ScanThreadsAndTheFlushThreadShareTheQueue) {
  FeedbackQueue queue(std::chrono::milliseconds(1));
  // Room for three entries against five sites makes threads evict entries while the flush thread
  // empties the queue.
  fake.SetFeedbackSettings(3, 1);
  queue.Start(host());
  constexpr int kThreads = 4;
  constexpr int kRefusals = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRefusals; ++i) {
        // Each thread walks the sites a to e from its own offset: thread 0 begins at a, thread 1
        // at b, so they keep meeting on the same URLs.
        Refuse(queue, u"http://site" + std::u16string(1, static_cast<char16_t>(u'a' + (i + t) % 5)) + u".example/");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Comes after the joins and before the sum, because the last summaries go out here.
  queue.Stop();
  uint64_t counted = 0;
  for (const auto& record : Sent("SubmitFeedback")) counted += record.hitcount();
  // How the refusals split into records depends on timing, but the counts must add up to 4 * 50 =
  // 200.
  EXPECT_EQ(counted, static_cast<uint64_t>(kThreads * kRefusals));
}

}  // namespace
}  // namespace Vantle::feedback_test
