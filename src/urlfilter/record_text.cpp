/*
 * Reads and fills fixed character fields under explicit bounds, and converts text between ANSI,
 * UTF-8 and UTF-16 through the platform's converters. The wide store relies on the surrogate-aware
 * cut, while the narrow store cuts by bytes alone.
 */
#include "urlfilter/record_text.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"

namespace Vantle {
namespace {

bool IsLeadSurrogate(char16_t a_unit) noexcept { return a_unit >= 0xD800 && a_unit <= 0xDBFF; }

}  // namespace

std::string_view FieldText(const char* a_field, size_t a_size) noexcept {
  if (a_field == nullptr) return {};
  return std::string_view(a_field, strnlen(a_field, a_size));
}

std::u16string AnsiToWideText(std::string_view a_text) {
  std::u16string wide;
  AnsiToWideText(a_text, wide);
  return wide;
}

void AnsiToWideText(std::string_view a_text, std::u16string& a_wide) {
  a_wide.clear();
  // The text was cleared above, so an empty input leaves it empty without a conversion.
  if (!a_text.empty()) Platform::CodePageToUtf16(Platform::AnsiCodePage(), a_text, a_wide);
}

size_t StoreNarrow(char* a_field, size_t a_count, std::string_view a_text) noexcept {
  if (a_field == nullptr || a_count == 0) return 0;
  // The zero check above keeps a_count - 1 from wrapping. A field of 4 given "abcdef" takes "abc"
  // and the NUL, and 4 is returned.
  const size_t length = std::min(a_text.size(), a_count - 1);
  if (length != 0) std::memcpy(a_field, a_text.data(), length);
  a_field[length] = '\0';
  return length + 1;
}

size_t StoreWide(char16_t* a_field, size_t a_count, std::u16string_view a_text) noexcept {
  if (a_field == nullptr || a_count == 0) return 0;
  const std::u16string_view kept = CutWide(a_text, a_count - 1);
  std::copy(kept.begin(), kept.end(), a_field);
  a_field[kept.size()] = u'\0';
  return kept.size() + 1;
}

std::u16string_view CutWide(std::u16string_view a_text, size_t a_units) noexcept {
  if (a_text.size() <= a_units) return a_text;
  size_t length = a_units;
  // A lead surrogate in the last kept place has lost its partner to the cut, so it goes too. The
  // length test keeps a limit of 0 from reading before the text.
  if (length > 0 && IsLeadSurrogate(a_text[length - 1])) --length;
  return a_text.substr(0, length);
}

std::string WideToUtf8Text(std::u16string_view a_text) {
  std::string narrow;
  Platform::Utf16ToUtf8(a_text, narrow);
  return narrow;
}

std::u16string Utf8ToWideText(std::string_view a_text) {
  std::u16string wide;
  Platform::Utf8ToUtf16(a_text, wide);
  return wide;
}

}  // namespace Vantle
