#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

namespace Vantle::Platform {
namespace {

TEST(CurrentFileTime, CountsHundredNanosecondsSince1601) {
  const time_t before = ::time(nullptr);
  const uint64_t now = CurrentFileTime();
  const time_t after = ::time(nullptr);
  const uint64_t seconds = (now - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond;
  EXPECT_GE(seconds, static_cast<uint64_t>(before));
  EXPECT_LE(seconds, static_cast<uint64_t>(after));
  // 2000-01-01 as a file time, a fixed point the constants must reproduce.
  EXPECT_EQ(kFileTimeUnixEpoch + 946684800ull * kFileTimeTicksPerSecond, 125911584000000000ull);
}

TEST(TickCount, FollowsTheMonotonicClockInMilliseconds) {
  timespec mono{};
  const uint32_t first = TickCount();
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  const uint32_t second = TickCount();
  const auto expected = static_cast<uint32_t>(static_cast<uint64_t>(mono.tv_sec) * 1000u + mono.tv_nsec / 1000000);
  // Ordered as read; the bound only rules out another unit, not a slow machine.
  EXPECT_LE(static_cast<uint32_t>(expected - first), 60000u);
  EXPECT_LE(static_cast<uint32_t>(second - expected), 60000u);
}

}  // namespace
}  // namespace Vantle::Platform
