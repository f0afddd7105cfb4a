// Deferred ratings through the built library: a rating the host answers
// "pending" is finished on the context's worker and applied in the body
// phase (when the worker has already ended) or in the connection phase
// (which waits for it); a worker still running when the next request of
// the connection starts is waited for and its answer dropped; a failed
// worker applies nothing; a context destroyed while its worker runs waits
// for it; and many connections doing all this at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flows_support.h"

namespace xrsm::hosttest {
namespace {

using fakehost::ComponentAnswer;
using fakehost::HostCall;
using namespace std::chrono_literals;

constexpr std::string_view kPostRequest = "POST /form HTTP/1.1\r\nHost: shop.example\r\n\r\nname=value";
constexpr std::string_view kResponse = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";

// A worker that waits at its rating call until the test lets it answer.
class HeldWorker {
 public:
  ComponentAnswer Answer(const ComponentAnswer& a_answer) {
    m_arrived.set_value();
    m_release.get_future().wait();
    return a_answer;
  }
  void WaitUntilAsking() { m_arrivedFuture.wait(); }
  void Release() { m_release.set_value(); }

 private:
  std::promise<void> m_arrived;
  std::future<void> m_arrivedFuture = m_arrived.get_future();
  std::promise<void> m_release;
};

class DeferredRating : public FlowsTest {
 protected:
  void SetUp() override {
    FlowsTest::SetUp();
    hostkit::ModuleSettings settings = FilterSettings();
    settings.pendingAllowed = 1;
    Start(settings);
    AnswerRating(Rating(XRSM_RATING_PENDING), XRSM_REQUEST_URL_RATING_PENDING);
  }
  // Body-phase events until the deferred answer has been applied (the
  // worker may not have ended at the first one); false after 20 s.
  int32_t ScanBodyUntilApplied(FlowTransaction& a_transaction, bool* a_applied) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int32_t result = 0;
    *a_applied = false;
    while (std::chrono::steady_clock::now() < deadline) {
      result = Scan(a_transaction);
      if (a_transaction.record().pendingRatings == 0) {
        *a_applied = true;
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    return result;
  }
  size_t LogRecords() const { return fake.CallsWith("PostKindRecord", {XRSM_KIND_CONTEXT, 4, 3}).size(); }
};

TEST_F(DeferredRating, PendingAnswerIsAppliedInTheBodyPhase) {
  struct Row {
    const char* name;
    UrlRating answer;
    int32_t result;
    std::string firstLine;
  };
  const Row rows[] = {
      {"allowed later", Rating(), 0, "POST /form HTTP/1.1"},
      {"refused later", Refusal(), 2, "HTTP/1.1 200 OK"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerRating(row.answer, XRSM_REQUEST_URL_RATING);
    FlowTransaction transaction("http://shop.example/form", kPostRequest);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), 0) << "the request goes on at once";
    EXPECT_EQ(transaction.record().pendingRatings, 1);
    EXPECT_EQ(transaction.flags() & XRSM_TXN_URLF_DECIDED, 0u);
    EXPECT_NE(transaction.flags() & XRSM_TXN_REQUEST_DONE, 0u);

    transaction.SetPhase(XRSM_TXN_BODY_PHASE);
    bool applied = false;
    EXPECT_EQ(ScanBodyUntilApplied(transaction, &applied), row.result);
    ASSERT_TRUE(applied);
    EXPECT_EQ(RequestTypes(XRSM_COMPONENT_URL_FILTER), (std::vector<int64_t>{16, 2}));
    const auto calls = fake.Calls("CallComponent");
    EXPECT_EQ(calls[0].data, calls[1].data) << "the worker asks again with the same request";
    EXPECT_EQ(LogRecords(), 1u);
    EXPECT_NE(transaction.flags() & XRSM_TXN_URLF_DECIDED, 0u);
    EXPECT_EQ(transaction.record().verdict.refused, row.answer.status == XRSM_RATING_REFUSE ? 1u : 0u);
    EXPECT_EQ(transaction.record().verdict.result, row.result);
    EXPECT_EQ(transaction.Lines()[0], row.firstLine);

    // Once decided, later body events leave the transaction alone.
    fake.ClearCalls();
    if (row.result == 0) {
      EXPECT_EQ(Scan(transaction), 0);
      EXPECT_EQ(fake.Count("PostKindRecord"), 0u);
    }
  }
}

TEST_F(DeferredRating, ConnectionPhaseWaitsForTheWorkerAndAppliesItsAnswer) {
  HeldWorker worker;
  fake.SetAnswerHandler(XRSM_COMPONENT_URL_FILTER, [&](const HostCall& a_call) {
    if (a_call.Arg(2) == XRSM_REQUEST_URL_RATING_PENDING) return ComponentAnswer::Of(Rating(XRSM_RATING_PENDING));
    return worker.Answer(ComponentAnswer::Of(Refusal()));
  });
  FlowTransaction transaction;
  EXPECT_EQ(Scan(transaction), 0);
  worker.WaitUntilAsking();

  transaction.SetMessage(kResponse, XRSM_DIRECTION_RESPONSE);
  transaction.SetPhase(XRSM_TXN_CONNECTION_PHASE);
  auto connection = std::async(std::launch::async, [&] { return Scan(transaction); });
  EXPECT_EQ(connection.wait_for(200ms), std::future_status::timeout) << "the connection phase waits for the worker";
  worker.Release();
  EXPECT_EQ(connection.get(), 2);
  EXPECT_EQ(transaction.record().pendingRatings, 0);
  EXPECT_EQ(transaction.flags() & XRSM_TXN_CONNECTION_PHASE, 0u);
  EXPECT_NE(transaction.flags() & XRSM_TXN_URLF_DECIDED, 0u);
  EXPECT_EQ(LogRecords(), 1u);
  EXPECT_EQ(fake.Count("PostLogLine"), 1u);
  EXPECT_EQ(transaction.Lines()[0], "HTTP/1.1 200 OK");
  EXPECT_EQ(transaction.Lines()[1], "Connection: close");
}

TEST_F(DeferredRating, WorkerStillRunningAtTheNextRequestIsWaitedForAndDropped) {
  HeldWorker worker;
  std::atomic<int> pendingAnswers{0};
  fake.SetAnswerHandler(XRSM_COMPONENT_URL_FILTER, [&](const HostCall& a_call) {
    if (a_call.Arg(2) == XRSM_REQUEST_URL_RATING_PENDING) {
      // The first request is answered later, the next one at once.
      return pendingAnswers.fetch_add(1) == 0 ? ComponentAnswer::Of(Rating(XRSM_RATING_PENDING))
                                              : ComponentAnswer::Of(Rating());
    }
    return worker.Answer(ComponentAnswer::Of(Refusal()));
  });
  FlowTransaction first("http://first.example/");
  EXPECT_EQ(Scan(first), 0);
  worker.WaitUntilAsking();

  // The body of the first request arrives while its worker still runs.
  first.SetPhase(XRSM_TXN_BODY_PHASE);
  EXPECT_EQ(Scan(first), 0);
  EXPECT_EQ(first.record().pendingRatings, 1);

  FlowTransaction second("http://second.example/");
  auto next = std::async(std::launch::async, [&] { return Scan(second); });
  EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout) << "the next request waits for the worker";
  worker.Release();
  EXPECT_EQ(next.get(), 0);

  // Only the second request's own rating was applied.
  const auto logs = fake.CallsWith("PostKindRecord", {XRSM_KIND_CONTEXT, 4, 3});
  ASSERT_EQ(logs.size(), 1u);
  const auto log = logs[0].As<UrlFilterLogRecord>();
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(log.common.displayUrl)), u"http://second.example/");
  EXPECT_EQ(log.common.refused, 0u);
  EXPECT_EQ(fake.Count("PostLogLine"), 0u);
  EXPECT_EQ(first.flags() & XRSM_TXN_URLF_DECIDED, 0u);
  EXPECT_EQ(first.record().pendingRatings, 1) << "a dropped answer is never applied";

  // The worker gave its answer back before the second request was rated:
  // both answers out before then (the first request's and the worker's)
  // were released.
  EXPECT_EQ(RequestTypes(XRSM_COMPONENT_URL_FILTER), (std::vector<int64_t>{16, 2, 16}));
  size_t calls = 0;
  size_t releasedBeforeSecond = 0;
  for (const auto& slot : fake.SlotSequence()) {
    if (slot == "CallComponent" && ++calls == 3) break;
    if (slot == "FreeOutput") ++releasedBeforeSecond;
  }
  EXPECT_EQ(releasedBeforeSecond, 2u);
}

TEST_F(DeferredRating, FailedWorkerAppliesNoAnswerNotEvenAnEarlierOne) {
  // A first transaction leaves a refusing answer in the context.
  AnswerRating(Refusal(), XRSM_REQUEST_URL_RATING);
  {
    FlowTransaction earlier("http://earlier.example/", kPostRequest);
    EXPECT_EQ(Scan(earlier), 0);
    earlier.SetPhase(XRSM_TXN_BODY_PHASE);
    bool applied = false;
    EXPECT_EQ(ScanBodyUntilApplied(earlier, &applied), 2);
    ASSERT_TRUE(applied);
  }
  struct Row {
    const char* name;
    ComponentAnswer workerAnswer;
  };
  const Row rows[] = {
      {"the worker's call fails", ComponentAnswer{-4, {}}},
      {"the worker gets no answer", ComponentAnswer{0, {}}},
      {"the worker's answer has the wrong size", ComponentAnswer{0, std::vector<uint8_t>(751, 0)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.SetAnswer(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, row.workerAnswer);
    FlowTransaction transaction("http://shop.example/form", kPostRequest);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), 0);
    transaction.SetPhase(XRSM_TXN_BODY_PHASE);
    bool applied = false;
    EXPECT_EQ(ScanBodyUntilApplied(transaction, &applied), -1);
    ASSERT_TRUE(applied);
    EXPECT_EQ(fake.CallsWith("ReportError", {XRSM_KIND_CONTEXT, XRSM_MODULE_COMPONENT, -1}).size(), 1u);
    EXPECT_EQ(fake.Count("PostKindRecord"), 0u);
    EXPECT_EQ(fake.Count("PostLogLine"), 0u);
    EXPECT_EQ(transaction.flags() & XRSM_TXN_URLF_DECIDED, 0u);
    EXPECT_EQ(transaction.Lines()[0], "POST /form HTTP/1.1") << "the request passes unchanged";
    EXPECT_EQ(*transaction.Body(), "name=value");
  }
}

TEST_F(DeferredRating, ContextDestroyedWhileItsWorkerRunsWaitsForIt) {
  HeldWorker worker;
  fake.SetAnswerHandler(XRSM_COMPONENT_URL_FILTER, [&](const HostCall& a_call) {
    if (a_call.Arg(2) == XRSM_REQUEST_URL_RATING_PENDING) return ComponentAnswer::Of(Rating(XRSM_RATING_PENDING));
    return worker.Answer(ComponentAnswer::Of(Refusal()));
  });
  const XrsmHandle urlFilter = fake.HandleOf(XRSM_COMPONENT_URL_FILTER);
  {
    // The host ends the transaction and frees its record while the worker
    // is still out: the worker must not need it.
    FlowTransaction transaction;
    EXPECT_EQ(Scan(transaction), 0);
    worker.WaitUntilAsking();
  }
  FreeContext(m_context);
  auto drain = std::async(std::launch::async, [&] { module().XrsmFreeContext(XRSM_DRAIN_CONTEXTS); });
  EXPECT_EQ(drain.wait_for(200ms), std::future_status::timeout) << "destruction waits for the worker";
  worker.Release();
  drain.get();

  std::vector<std::string> order;
  for (const auto& call : fake.AllCalls()) {
    if (call.slot == "FreeOutput" && call.Arg(0) == static_cast<int64_t>(urlFilter)) order.push_back("answer back");
    if (call.slot == "CloseComponent" && call.Arg(0) == static_cast<int64_t>(urlFilter)) order.push_back("closed");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"answer back", "answer back", "closed"}));
  EXPECT_EQ(fake.Count("PostKindRecord"), 0u) << "a destroyed context applies nothing";
}

TEST_F(DeferredRating, SixteenConnectionsWithDeferredRatingsAtOnce) {
  std::atomic<uint32_t> seed{1};
  fake.SetAnswerHandler(XRSM_COMPONENT_URL_FILTER, [&](const HostCall& a_call) {
    if (a_call.Arg(2) == XRSM_REQUEST_URL_RATING_PENDING) return ComponentAnswer::Of(Rating(XRSM_RATING_PENDING));
    // Workers end at different moments, some before the body, some after.
    const uint32_t spin = (seed.fetch_add(2654435761u) >> 24) % 64;
    for (uint32_t i = 0; i < spin; ++i) std::this_thread::yield();
    return ComponentAnswer::Of(spin % 5 == 0 ? Refusal() : Rating());
  });
  constexpr int kThreads = 16;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::atomic<int> applied{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto& exports = module();
      const XrsmContextRecord creation{XRSM_KIND_CONTEXT, XRSM_CONTEXT_URL_FILTER, 0};
      const XrsmContext context = exports.XrsmCreateContext(&creation);
      if (context == 0) {
        failures.fetch_add(1);
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        FlowTransaction transaction("http://site" + std::to_string(t) + ".example/r" + std::to_string(round),
                                    kPostRequest);
        if (transaction.Scan(exports, context) != 0) failures.fetch_add(1);
        transaction.SetPhase(XRSM_TXN_BODY_PHASE);
        const int32_t body = transaction.Scan(exports, context);
        if (body != 0 && body != 2) failures.fetch_add(1);
        if (round % 3 == 0) {
          transaction.SetMessage(kResponse, XRSM_DIRECTION_RESPONSE);
          transaction.SetPhase(XRSM_TXN_CONNECTION_PHASE);
          const int32_t connection = transaction.Scan(exports, context);
          if (connection != 0 && connection != 2) failures.fetch_add(1);
          if (transaction.record().pendingRatings != 0) failures.fetch_add(1);
        }
        // Not applied yet: the next request of the connection drops it.
        if (transaction.record().pendingRatings == 0) applied.fetch_add(1);
      }
      exports.XrsmFreeContext(context);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(applied.load(), 0);
  EXPECT_EQ(fake.Count("ReportError"), 0u);
  FreeContext(m_context);
  EXPECT_EQ(Exit(), 0);
  EXPECT_TRUE(fake.OpenHandles().empty());
  EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
}

}  // namespace
}  // namespace xrsm::hosttest
