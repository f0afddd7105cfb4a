// Bytes as hexadecimal text, the form approval tokens travel in: two
// upper-case digits per byte when written, either case when read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Vantle {

// Two upper-case digits per byte, first byte first ("%02X" each).
std::string HexUpper(std::span<const uint8_t> a_bytes);

// Reads exactly 2 * a_out.size() digits of either case into a_out. False,
// with a_out zeroed, for any other length or any other character.
bool DecodeHex(std::string_view a_text, std::span<uint8_t> a_out) noexcept;

}  // namespace Vantle
