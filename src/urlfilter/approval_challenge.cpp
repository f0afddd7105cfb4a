#include "urlfilter/approval_challenge.h"

#include <openssl/rand.h>

#include <algorithm>

#include "support/trace.h"

XRSM_TRACE_UNIT("urlfilter/approval_challenge")

namespace Vantle {
namespace {

// Draws are repeated at most this often; with at least half of all draws
// accepted, running out means the random source is broken.
constexpr int kMaxDraws = 64;

constexpr uint32_t PowerOfTen(uint32_t a_exponent) noexcept {
  uint32_t value = 1;
  for (uint32_t i = 0; i < a_exponent; ++i) value *= 10;
  return value;
}
static_assert(PowerOfTen(kChallengeMaxDigits - 1) <= UINT32_MAX / 2, "the sum of two operands must fit 32 bits");

// A number of exactly a_digits (at least 1) decimal digits, without a
// leading zero: a one-digit operand is never 0 either.
std::optional<uint32_t> DrawOperand(uint32_t a_digits) noexcept {
  const uint32_t low = PowerOfTen(a_digits - 1);
  const uint32_t high = PowerOfTen(a_digits);
  const auto offset = SecureRandomBelow(high - low);
  if (!offset) return std::nullopt;
  return low + *offset;
}

}  // namespace

std::optional<uint32_t> SecureRandomBelow(uint32_t a_bound) noexcept {
  if (a_bound <= 1) return 0u;
  // Values at or above the largest multiple of the bound are drawn again,
  // so that every remainder is equally likely.
  const uint64_t span = uint64_t{1} << 32;
  const uint64_t accepted = span - span % a_bound;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof(value)) != 1) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 1);
      return std::nullopt;
    }
    if (value < accepted) return value % a_bound;
  }
  XRSM_TRACE(Trace::kManager, Trace::kError, 2);
  return std::nullopt;
}

std::optional<ApprovalChallenge> MakeChallenge(uint32_t a_digits) {
  const uint32_t digits = std::clamp(a_digits, kChallengeMinDigits, kChallengeMaxDigits);
  const auto split = SecureRandomBelow(digits - 1);
  if (!split) return std::nullopt;
  const uint32_t firstDigits = *split + 1;
  const auto first = DrawOperand(firstDigits);
  const auto second = DrawOperand(digits - firstDigits);
  if (!first || !second) return std::nullopt;
  ApprovalChallenge challenge;
  challenge.text = std::to_string(*first) + " + " + std::to_string(*second) + " = ";
  challenge.answer = *first + *second;
  return challenge;
}

}  // namespace Vantle
