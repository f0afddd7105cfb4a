// The arithmetic challenge an approval page may ask: "a + b = ", whose
// operands together have a given number of digits, and its answer.
//
// Numbers come from libcrypto's secure random source, each drawn evenly
// from its range. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Vantle {

inline constexpr uint32_t kChallengeMinDigits = 2;
inline constexpr uint32_t kChallengeMaxDigits = 9;

struct ApprovalChallenge {
  std::string text;     // e.g. "37 + 5 = "
  uint32_t answer = 0;  // the sum
};

// a_digits is clamped to 2..9; the first operand gets 1 to a_digits - 1 of
// them at random, the second the rest, neither with a leading zero.
// nullopt when the random source fails.
std::optional<ApprovalChallenge> MakeChallenge(uint32_t a_digits);

// An evenly drawn number in [0, a_bound) for a_bound >= 1; nullopt when
// the random source fails.
std::optional<uint32_t> SecureRandomBelow(uint32_t a_bound) noexcept;

}  // namespace Vantle
