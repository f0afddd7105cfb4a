// Bytes as hexadecimal text, two digits per byte in byte order: digests in
// trace records and reports and wide texts a trace cannot show (lower
// case), and approval tokens, which travel in upper case and are read in
// either case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Vantle {

enum class HexCase { kLower, kUpper };

inline void AppendHex(std::string& a_out, const void* a_bytes, size_t a_count, HexCase a_case = HexCase::kLower) {
  static constexpr char kLowerDigits[] = "0123456789abcdef";
  static constexpr char kUpperDigits[] = "0123456789ABCDEF";
  const char* digits = a_case == HexCase::kUpper ? kUpperDigits : kLowerDigits;
  const auto* bytes = static_cast<const unsigned char*>(a_bytes);
  a_out.reserve(a_out.size() + 2 * a_count);
  for (size_t i = 0; i < a_count; ++i) {
    a_out += digits[bytes[i] >> 4];
    a_out += digits[bytes[i] & 0xF];
  }
}

inline std::string HexText(const void* a_bytes, size_t a_count, HexCase a_case = HexCase::kLower) {
  std::string text;
  AppendHex(text, a_bytes, a_count, a_case);
  return text;
}

// The token form: two upper-case digits per byte ("%02X" each).
inline std::string HexUpper(std::span<const uint8_t> a_bytes) {
  return HexText(a_bytes.data(), a_bytes.size(), HexCase::kUpper);
}

// Reads exactly 2 * a_out.size() digits of either case into a_out. False,
// with a_out zeroed, for any other length or any other character.
bool DecodeHex(std::string_view a_text, std::span<uint8_t> a_out) noexcept;

}  // namespace Vantle
