// Texts in and out of the fixed fields of host records: a field is read up
// to its first NUL and never past its end, and a text written into a field
// is cut to leave room for its NUL. Narrow texts are ANSI bytes, wide texts
// UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Vantle {

// The text of a NUL-terminated field of a_size bytes; the whole field when
// it holds no NUL.
std::string_view FieldText(const char* a_field, size_t a_size) noexcept;
template <size_t N>
std::string_view FieldText(const char (&a_field)[N]) noexcept {
  return FieldText(a_field, N);
}

// ANSI bytes as UTF-16; bytes the code page does not define become U+FFFD.
std::u16string AnsiToWideText(std::string_view a_text);
// The same into a_wide, replacing its text; its buffer is kept, so a string
// used again allocates nothing once it has grown.
void AnsiToWideText(std::string_view a_text, std::u16string& a_wide);

// Copies at most a_count - 1 units and a NUL; a_count 0 writes nothing.
// Returns the units written, the NUL included.
size_t StoreNarrow(char* a_field, size_t a_count, std::string_view a_text) noexcept;
size_t StoreWide(char16_t* a_field, size_t a_count, std::u16string_view a_text) noexcept;
template <size_t N>
size_t StoreNarrow(char (&a_field)[N], std::string_view a_text) noexcept {
  return StoreNarrow(a_field, N, a_text);
}
template <size_t N>
size_t StoreWide(char16_t (&a_field)[N], std::u16string_view a_text) noexcept {
  return StoreWide(a_field, N, a_text);
}

// The text cut to at most a_units UTF-16 units, never between the two
// halves of a surrogate pair.
std::u16string_view CutWide(std::u16string_view a_text, size_t a_units) noexcept;

// UTF-16 as UTF-8 (unpaired surrogates become U+FFFD), and back.
std::string WideToUtf8Text(std::u16string_view a_text);
std::u16string Utf8ToWideText(std::string_view a_text);

}  // namespace Vantle
