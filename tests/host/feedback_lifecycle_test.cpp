// The feedback sender through the built library: it starts with every
// XrsmInit, also after an XrsmExit in the same load, and its thread never
// outlives XrsmExit, so the library unloads cleanly afterwards.
#include <gtest/gtest.h>

#include "module_test.h"

namespace xrsm::hosttest {
namespace {

class FeedbackLifecycle : public ModuleTest {};

TEST_F(FeedbackLifecycle, SenderStartsWithEachInitAndEndsWithEachExit) {
  // An interval far longer than the test: exit wakes the thread rather than
  // waiting for the interval to end.
  fake.SetFeedbackSettings(50, 3600);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(fake.Count("GetFeedbackSettings"), static_cast<size_t>(round));
    ASSERT_EQ(Exit(), 0);
  }
  // Nothing was queued, so the last flushes had nothing to send.
  EXPECT_EQ(fake.Count("SubmitFeedback"), 0u);
  EXPECT_EQ(fake.Count("IsSummarySendOn"), 0u);
}

}  // namespace
}  // namespace xrsm::hosttest
