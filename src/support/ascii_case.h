// Case folding of the ASCII letters only: host names, extensions and
// setting keys compare without regard to case, while bytes outside ASCII
// (possibly part of a UTF-8 sequence) stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace Vantle {

constexpr char FoldAscii(char a_byte) noexcept {
  return (a_byte >= 'A' && a_byte <= 'Z') ? static_cast<char>(a_byte - 'A' + 'a') : a_byte;
}

inline std::string LowerAscii(std::string_view a_text) {
  std::string lower(a_text);
  for (char& c : lower) c = FoldAscii(c);
  return lower;
}

constexpr bool StartsWithIgnoringAsciiCase(std::string_view a_text, std::string_view a_prefix) noexcept {
  if (a_text.size() < a_prefix.size()) return false;
  // Equal bytes, the usual case, need no folding.
  for (size_t i = 0; i < a_prefix.size(); ++i) {
    if (a_text[i] != a_prefix[i] && FoldAscii(a_text[i]) != FoldAscii(a_prefix[i])) return false;
  }
  return true;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a_left, std::string_view a_right) noexcept {
  return a_left.size() == a_right.size() && StartsWithIgnoringAsciiCase(a_left, a_right);
}

}  // namespace Vantle
