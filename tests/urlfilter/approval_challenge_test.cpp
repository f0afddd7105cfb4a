/*
 * Checks the arithmetic question put to a user and the random numbers drawn by SecureRandomBelow.
 * Parse takes the question apart, so that the digit count, the leading digits and the stored
 * answer can be compared with the text itself. As the results are random, each property is checked
 * over many draws.
 */
#include "urlfilter/approval_challenge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace Vantle {
namespace {

struct Parsed {
  std::string first;
  std::string second;
};

// "a + b = " split into its operands; false for any other shape.
bool Parse(const std::string& a_text, Parsed& a_parsed) {
  const size_t plus = a_text.find(" + ");
  if (plus == std::string::npos || !a_text.ends_with(" = ")) return false;
  a_parsed.first = a_text.substr(0, plus);
  // The 6 is the length of " + " and " = " together. In "12 + 34 = " the size is 10 and plus is 2,
  // so 2 characters are taken from position 5: "34".
  a_parsed.second = a_text.substr(plus + 3, a_text.size() - plus - 6);
  const auto digits = [](const std::string& a_number) {
    return !a_number.empty() && a_number.find_first_not_of("0123456789") == std::string::npos;
  };
  return digits(a_parsed.first) && digits(a_parsed.second);
}

TEST(ApprovalChallenge, OperandsShareTheDigitsAndTheAnswerIsTheirSum) {
  struct Row {
    uint32_t asked;
    uint32_t digits;
  };
  // The digits asked for are held between 2 and 9: two operands need at least one digit each, and
  // nine digits split at most 8 and 1, so the sum fits in 32 bits.
  const Row rows[] = {{0, 2}, {1, 2}, {2, 2}, {4, 4}, {9, 9}, {10, 9}, {UINT32_MAX, 9}};
  for (const Row& row : rows) {
    SCOPED_TRACE("digits asked: " + std::to_string(row.asked));
    std::set<size_t> firstLengths;
    for (int draw = 0; draw < 200; ++draw) {
      const auto challenge = MakeChallenge(row.asked);
      ASSERT_TRUE(challenge.has_value());
      Parsed parsed;
      ASSERT_TRUE(Parse(challenge->text, parsed)) << challenge->text;
      EXPECT_EQ(parsed.first.size() + parsed.second.size(), row.digits) << challenge->text;
      EXPECT_NE(parsed.first.front(), '0') << challenge->text;
      EXPECT_NE(parsed.second.front(), '0') << challenge->text;
      EXPECT_EQ(challenge->answer, std::stoul(parsed.first) + std::stoul(parsed.second)) << challenge->text;
      // Nine digits can split as 1 + 8 up to 8 + 1, which is 8 lengths for the first operand,
      // hence digits - 1 below.
      firstLengths.insert(parsed.first.size());
    }
    // Every split of the digits turns up (each has a chance of at least 1/8).
    EXPECT_EQ(firstLengths.size(), row.digits - 1);
  }
}

TEST(ApprovalChallenge, RandomNumbersStayBelowTheBoundAndCoverIt) {
  const auto one = SecureRandomBelow(1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, 0u);
  std::set<uint32_t> seen;
  // With 400 draws from seven values, the chance of missing one is negligible, so a value that
  // does not turn up points to a wrong range.
  for (int draw = 0; draw < 400; ++draw) {
    const auto value = SecureRandomBelow(7);
    ASSERT_TRUE(value.has_value());
    ASSERT_LT(*value, 7u);
    seen.insert(*value);
  }
  EXPECT_EQ(seen.size(), 7u);
  const auto large = SecureRandomBelow(UINT32_MAX);
  ASSERT_TRUE(large.has_value());
  EXPECT_LT(*large, UINT32_MAX);
}

}  // namespace
}  // namespace Vantle
