// The signature cascade of the content sniffer: binary formats recognised by
// magic bytes, tested in a fixed order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantle {

// The type code of the first signature row a_bytes[0, a_length) passes, or
// -1 when none does. a_length is what the caller examines (at most 5000
// bytes); nothing at or past it is read.
int32_t MatchSignature(const uint8_t* a_bytes, size_t a_length) noexcept;

// Control bytes are those below 32 other than tab, line feed and carriage
// return; NUL is one.
constexpr bool IsControlByte(uint8_t a_byte) noexcept {
  return a_byte < 32 && a_byte != 9 && a_byte != 10 && a_byte != 13;
}

}  // namespace Vantle
