/*
 * Checks bounded printf-style formatting: the text is cut to fit, the terminator counts towards
 * the capacity, and the return value is the number of characters kept, or -1 on failure.
 */
#include "support/format_bounded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace Vantle {
namespace {

TEST(FormatBounded, CutsToTheCapacityAndAlwaysTerminates) {
  struct Row {
    const char* name;
    size_t capacity;
    const char* expected;
    int written;
  };
  const Row rows[] = {
      {"room to spare", 32, "hello world", 11},
      {"exact fit", 12, "hello world", 11},
      {"one short", 11, "hello worl", 10},
      {"cut", 6, "hello", 5},
      {"terminator only", 1, "", 0},
  };
  for (const auto& row : rows) {
    // The array is larger than the biggest capacity in the table, so the byte just after the
    // allowed range exists and its "#" fill shows any overrun.
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(FormatBounded(buffer, row.capacity, "%s %s", "hello", "world"), row.written) << row.name;
    EXPECT_STREQ(buffer, row.expected) << row.name;
    EXPECT_EQ(buffer[row.capacity], '#') << row.name << ": wrote past the capacity";
  }
}

TEST(FormatBounded, RendersDigestBytesAsUpperCaseHexPairs) {
  const uint8_t digest[] = {0x00, 0x0F, 0xA5, 0xFF, 0x10};
  char text[2 * sizeof digest + 1] = {};
  for (size_t i = 0; i < sizeof digest; ++i) {
    // Each call's terminator is overwritten by the next pair. The array has 11 bytes, so the last
    // call at offset 8 has 3 left, just enough for two digits and the terminator.
    ASSERT_EQ(FormatBounded(text + 2 * i, sizeof text - 2 * i, "%02X", digest[i]), 2) << "byte " << i;
  }
  EXPECT_STREQ(text, "000FA5FF10");
}

TEST(FormatBounded, NoRoomOrFailedFormatAnswersMinusOne) {
  char buffer[8] = "unset";
  EXPECT_EQ(FormatBounded(buffer, 0, "%d", 1), -1);
  EXPECT_STREQ(buffer, "unset") << "capacity 0 writes nothing";
  EXPECT_EQ(FormatBounded(nullptr, 8, "%d", 1), -1);

  // A wide character the C locale cannot represent makes formatting fail.
  EXPECT_EQ(FormatBounded(buffer, sizeof buffer, "%ls", L"\u20AC"), -1);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace Vantle
