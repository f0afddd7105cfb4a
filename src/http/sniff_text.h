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

// How the script scan reads the text of an encoding. It tells only ASCII
// units apart, so it needs the 16-bit text only where the bytes do not show
// which characters are ASCII.
enum class SniffedTextForm : uint8_t {
  // The body's bytes as they are: the encoding writes every ASCII character
  // as its own byte and every other one as bytes from 0x80 up (UTF-8,
  // ISO-8859-1, -2 and -5), which ClassifyScriptBytes reads as the decoded
  // text. Invalid sequences are bytes from 0x80 up too, as their U+FFFD are
  // not ASCII either.
  kBodyBytes,
  kSevenBitBytes,  // the bytes with their top bit cleared (ClearTopBits)
  kUnits,          // units made from fixed-width groups of bytes (ReadSniffedUnits)
  kConverted,      // the platform converter's text (ConvertSniffedText)
};

// The form of a_encoding's text; false for an encoding without a conversion.
bool SniffedTextFormOf(int32_t a_encoding, SniffedTextForm& a_form) noexcept;

// For a kUnits encoding: writes the units of a_bytes (one per group of two
// or four bytes; a partial group is dropped) to a_out, which has room for
// a_length / 2, and returns how many. 0 for any other encoding.
size_t ReadSniffedUnits(int32_t a_encoding, const uint8_t* a_bytes, size_t a_length, char16_t* a_out) noexcept;

// a_bytes with their top bit cleared, into a_out (room for a_length).
void ClearTopBits(const uint8_t* a_bytes, size_t a_length, uint8_t* a_out) noexcept;

}  // namespace Vantle
