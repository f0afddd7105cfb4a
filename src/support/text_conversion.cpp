#include "support/text_conversion.h"

#include <exception>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace Vantle {
namespace {

// Answers the units a converted text needs with its terminator, or copies
// it and the terminator into the caller's buffer; 0 when the buffer is too
// small.
template <typename Char>
size_t DeliverPass(const std::basic_string<Char>& a_converted, Char* a_output, size_t a_capacity) noexcept {
  const size_t needed = a_converted.size() + 1;
  if (a_output == nullptr) return needed;
  if (a_capacity < needed) return 0;
  a_converted.copy(a_output, a_converted.size());
  a_output[a_converted.size()] = 0;
  return needed;
}

size_t Utf8Pass(const void*, const char16_t* a_text, char* a_output, size_t a_capacity) noexcept {
  try {
    std::string converted;
    Platform::Utf16ToUtf8(std::u16string_view(a_text), converted);
    return DeliverPass(converted, a_output, a_capacity);
  } catch (const std::exception&) {
    return 0;  // the converter's own storage could not be had
  }
}

// Code page to UTF-16 through the platform converter. The context points
// at the code page.
size_t CodePagePass(const void* a_context, const char* a_text, char16_t* a_output, size_t a_capacity) noexcept {
  try {
    std::u16string converted;
    if (!Platform::CodePageToUtf16(*static_cast<const uint32_t*>(a_context), std::string_view(a_text), converted)) {
      return 0;
    }
    return DeliverPass(converted, a_output, a_capacity);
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
