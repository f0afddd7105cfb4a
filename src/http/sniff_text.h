// The text half of the content sniffer: which encoding a body's bytes are
// in, and their 16-bit form for the script scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vantle {

// First occurrence of a_pattern in a_text (both NUL-terminated), or null.
// Two bytes are equal when they are equal or differ only in bit 0x20, so
// ASCII letters match in either case (as do pairs such as "@" and "`").
// Every start position is tried in turn; the text's NUL always ends it.
const char* FindTextNoCase(const char* a_text, const char* a_pattern) noexcept;

// A TextEncoding code for a_bytes[0, a_length): byte-order marks, zero
// patterns, UTF-7 markup, then a declared charset within the first 575 bytes.
int32_t DetectTextEncoding(const uint8_t* a_bytes, size_t a_length) noexcept;

// Appends the 16-bit text of a_bytes read in a_encoding (a TextEncoding code)
// to a_out. Invalid sequences become U+FFFD. False, a_out unchanged, for an
// encoding without a conversion.
bool ConvertSniffedText(int32_t a_encoding, const uint8_t* a_bytes, size_t a_length, std::u16string& a_out);

}  // namespace Vantle
