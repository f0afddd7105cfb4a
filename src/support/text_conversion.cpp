#include "support/text_conversion.h"

#include <exception>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace Vantle {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

size_t WideLength(const char16_t* a_text) noexcept {
  size_t length = 0;
  while (a_text[length] != 0) ++length;
  return length;
}

// The UTF-8 bytes of one code point into out (at least 4 bytes); answers
// their count.
size_t EncodeUtf8(char32_t a_code, char* a_out) noexcept {
  if (a_code < 0x80) {
    a_out[0] = static_cast<char>(a_code);
    return 1;
  }
  if (a_code < 0x800) {
    a_out[0] = static_cast<char>(0xC0 | (a_code >> 6));
    a_out[1] = static_cast<char>(0x80 | (a_code & 0x3F));
    return 2;
  }
  if (a_code < 0x10000) {
    a_out[0] = static_cast<char>(0xE0 | (a_code >> 12));
    a_out[1] = static_cast<char>(0x80 | ((a_code >> 6) & 0x3F));
    a_out[2] = static_cast<char>(0x80 | (a_code & 0x3F));
    return 3;
  }
  a_out[0] = static_cast<char>(0xF0 | (a_code >> 18));
  a_out[1] = static_cast<char>(0x80 | ((a_code >> 12) & 0x3F));
  a_out[2] = static_cast<char>(0x80 | ((a_code >> 6) & 0x3F));
  a_out[3] = static_cast<char>(0x80 | (a_code & 0x3F));
  return 4;
}

// UTF-16 to UTF-8 straight into the caller's buffer, so that measuring and
// converting allocate nothing.
size_t Utf8Pass(const void*, const char16_t* a_text, char* a_output, size_t a_capacity) noexcept {
  const size_t length = WideLength(a_text);
  size_t written = 0;
  char bytes[4];
  for (size_t i = 0; i <= length; ++i) {  // the terminator included
    char32_t code = a_text[i];
    if (code >= 0xD800 && code <= 0xDBFF && a_text[i + 1] >= 0xDC00 && a_text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (a_text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacement;
    }
    const size_t count = EncodeUtf8(code, bytes);
    if (a_output != nullptr) {
      if (a_capacity - written < count) return 0;
      for (size_t k = 0; k < count; ++k) a_output[written + k] = bytes[k];
    }
    written += count;
  }
  return written;
}

// Code page to UTF-16 through the platform converter. The context points
// at the code page.
size_t CodePagePass(const void* a_context, const char* a_text, char16_t* a_output, size_t a_capacity) noexcept {
  try {
    std::u16string converted;
    if (!Platform::CodePageToUtf16(*static_cast<const uint32_t*>(a_context), std::string_view(a_text), converted)) {
      return 0;
    }
    const size_t needed = converted.size() + 1;
    if (a_output == nullptr) return needed;
    if (a_capacity < needed) return 0;
    converted.copy(a_output, converted.size());
    a_output[converted.size()] = 0;
    return needed;
  } catch (const std::exception&) {
    return 0;  // the converter's own storage could not be had
  }
}

}  // namespace

bool WideToUtf8(const char16_t* a_text, char** a_output, uint32_t* a_error) noexcept {
  return TextConversion::ConvertTwoPass<char16_t, char>(&Utf8Pass, nullptr, a_text, a_output, a_error);
}

bool CodePageToWide(uint32_t a_codePage, const char* a_text, char16_t** a_output, uint32_t* a_error) noexcept {
  return TextConversion::ConvertTwoPass<char, char16_t>(&CodePagePass, &a_codePage, a_text, a_output, a_error);
}

bool AnsiToWide(const char* a_text, char16_t** a_output, uint32_t* a_error) noexcept {
  return CodePageToWide(Platform::AnsiCodePage(), a_text, a_output, a_error);
}

}  // namespace Vantle
