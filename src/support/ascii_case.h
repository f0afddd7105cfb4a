// Case folding of the ASCII letters only: host names, extensions and
// setting keys compare without regard to case, while bytes outside ASCII
// (possibly part of a UTF-8 sequence) stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace Vantle {

inline std::string LowerAscii(std::string_view a_text) {
  std::string lower(a_text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

}  // namespace Vantle
