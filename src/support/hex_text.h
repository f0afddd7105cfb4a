// Bytes as lower-case hexadecimal text, two digits per byte in byte order:
// digests in trace records and reports, wide texts a trace cannot show.
#pragma once

#include <cstddef>
#include <string>

namespace Vantle {

inline void AppendHex(std::string& a_out, const void* a_bytes, size_t a_count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(a_bytes);
  a_out.reserve(a_out.size() + 2 * a_count);
  for (size_t i = 0; i < a_count; ++i) {
    a_out += kDigits[bytes[i] >> 4];
    a_out += kDigits[bytes[i] & 0xF];
  }
}

inline std::string HexText(const void* a_bytes, size_t a_count) {
  std::string text;
  AppendHex(text, a_bytes, a_count);
  return text;
}

}  // namespace Vantle
