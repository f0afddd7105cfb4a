/*
 * Decodes hexadecimal text into a buffer whose size fixes the expected length, leaving no partial
 * result on failure.
 */
#include "support/hex_text.h"

#include <algorithm>

namespace Vantle {
namespace {

// The value of one digit, or -1.
constexpr int DigitValue(char a_digit) noexcept {
  if (a_digit >= '0' && a_digit <= '9') return a_digit - '0';
  if (a_digit >= 'A' && a_digit <= 'F') return a_digit - 'A' + 10;
  if (a_digit >= 'a' && a_digit <= 'f') return a_digit - 'a' + 10;
  return -1;
}

}  // namespace

bool DecodeHex(std::string_view a_text, std::span<uint8_t> a_out) noexcept {
  // This check also refuses odd lengths and keeps both digit reads below inside a_text.
  if (a_text.size() != a_out.size() * 2) {
    std::fill(a_out.begin(), a_out.end(), uint8_t{0});
    return false;
  }
  for (size_t index = 0; index < a_out.size(); ++index) {
    const int high = DigitValue(a_text[2 * index]);
    const int low = DigitValue(a_text[2 * index + 1]);
    if (high < 0 || low < 0) {
      // Clears the bytes already decoded from earlier pairs too.
      std::fill(a_out.begin(), a_out.end(), uint8_t{0});
      return false;
    }
    // "3F" gives 3 and 15, so (3 << 4) | 15 = 63.
    a_out[index] = static_cast<uint8_t>((high << 4) | low);
  }
  return true;
}

}  // namespace Vantle
