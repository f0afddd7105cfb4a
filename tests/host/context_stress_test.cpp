// Many host threads at once: creation, scans and release of contexts, drains
// and re-configuration racing each other. Run under TSan in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "context_test_support.h"
#include "hostkit/settings.h"
#include "module_test.h"
#include "xrsm/destination.h"
#include "xrsm/url_filter.h"

namespace xrsm::hosttest {
namespace {

class ContextConcurrency : public ModuleTest {};

// Workers only count what goes wrong; the totals are compared on the main thread once all have
// ended.
TEST_F(ContextConcurrency, StressCreateScanFreeFromSixteenThreads) {
  hostkit::ModuleSettings settings;
  settings.contentCheckOn = true;
  settings.urlFilterOn = true;
  ASSERT_EQ(Init(settings), 0);
  fake.SetResult("WantsMonitoring", 1);
  // Every request meets the destination check and the URL filter: both let it pass.
  XrsmDestinationAnswer destination{};
  fake.SetAnswer(XRSM_COMPONENT_DESTINATION, XRSM_REQUEST_DESTINATION, fakehost::ComponentAnswer::Of(destination));
  UrlRating rating{};
  fake.SetAnswer(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, fakehost::ComponentAnswer::Of(rating));

  constexpr int kThreads = 16;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::atomic<int> scans{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while earlier threads run;
    // everything else is shared by reference and outlives the threads through the join below.
    threads.emplace_back([&, t] {
      const auto& exports = module();
      for (int round = 0; round < kRounds; ++round) {
        // Threads 0, 4, 8 and 12 pass 1 in the last field in rounds 0, 10, 20 and 30, so 16 of the
        // 640 records differ.
        const XrsmContextRecord record{XRSM_KIND_CONTEXT,
                                       XRSM_CONTEXT_DESTINATION | XRSM_CONTEXT_CONTENT_CHECK | XRSM_CONTEXT_URL_FILTER,
                                       (t % 4 == 0 && round % 10 == 0) ? 1 : 0};
        const XrsmContext context = exports.XrsmCreateContext(&record);
        // A failed creation also skips its two scans, so the scan total falls short as well.
        if (context == 0) {
          failures.fetch_add(1);
          continue;
        }
        for (int direction : {XRSM_DIRECTION_REQUEST, XRSM_DIRECTION_RESPONSE}) {
          hostkit::RecordFields fields;
          fields.direction = direction;
          fields.flags = XRSM_TXN_HEADER_PHASE;
          fields.url = "http://site" + std::to_string(t) + ".example/r" + std::to_string(round);
          fields.processId = 1000 + t;
          fields.hostValue = round % 2 == 0 ? XRSM_HOST_VALUE_SITE_RULES : 0;
          HeldTransaction transaction(fields);
          if (exports.XrsmScan(context, &transaction.event()) != 0) failures.fetch_add(1);
          // The event must still point at the record handed in. HeldTransaction frees whatever
          // record the event holds at the end of this loop body, before the context is freed.
          if (transaction.event().record != transaction.record()) failures.fetch_add(1);
          scans.fetch_add(1);
        }
        exports.XrsmFreeContext(context);
        // Thread 1 drains in rounds 0, 8, 16, 24 and 32, after freeing its own context, while
        // other threads may still be creating or scanning.
        if (t == 1 && round % 8 == 0) exports.XrsmFreeContext(XRSM_DRAIN_CONTEXTS);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 16 threads * 40 rounds * 2 directions = 1280 scans.
  EXPECT_EQ(scans.load(), kThreads * kRounds * 2);
  EXPECT_EQ(fake.Count("ReportError"), 0u);
  EXPECT_EQ(Exit(), 0);
  // Checked only after Exit, so handles and outputs the module gives back while stopping do not
  // count as leaks.
  EXPECT_TRUE(fake.OpenHandles().empty());
  EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
}

}  // namespace
}  // namespace xrsm::hosttest
