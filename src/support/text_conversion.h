// Conversions between UTF-16 text and byte strings, for texts that cross
// into host records and feedback.
//
// Each conversion measures its output with a first pass (terminator
// included), allocates exactly that many units with the nothrow array
// allocator, converts again and checks that the second pass produced the
// measured count. The caller releases the buffer with delete[].
//
// On failure the output pointer is null, the result false and, when an
// error pointer is given, the code is stored there:
//   kConversionNoMemory (6)          the buffer cannot be allocated
//   kConversionInvalidData (13)      the second pass did not produce the measured count
//   kConversionInvalidParameter (87) null text or output, or a code page without a converter
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace Vantle {

inline constexpr uint32_t kConversionNoMemory = 6;
inline constexpr uint32_t kConversionInvalidData = 13;
inline constexpr uint32_t kConversionInvalidParameter = 87;

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
bool WideToUtf8(const char16_t* a_text, char** a_output, uint32_t* a_error = nullptr) noexcept;

// Bytes in the process's ANSI code page to UTF-16. Bytes the code page does
// not define become U+FFFD.
bool AnsiToWide(const char* a_text, char16_t** a_output, uint32_t* a_error = nullptr) noexcept;

// Bytes in the given Windows code page to UTF-16; AnsiToWide is this with
// the process's ANSI code page.
bool CodePageToWide(uint32_t a_codePage, const char* a_text, char16_t** a_output, uint32_t* a_error = nullptr) noexcept;

namespace TextConversion {

// One conversion pass in the platform's two-call style: with a null output
// it answers the units needed, terminator included; otherwise it writes at
// most a_capacity units and answers how many it wrote. 0 means failure.
template <typename In, typename Out>
using PassFn = size_t (*)(const void* a_context, const In* a_text, Out* a_output, size_t a_capacity) noexcept;

// The measure, allocate, convert and compare sequence behind the
// conversions above, over any pass.
template <typename In, typename Out>
bool ConvertTwoPass(PassFn<In, Out> a_pass, const void* a_context, const In* a_text, Out** a_output,
                    uint32_t* a_error) noexcept {
  auto fail = [&](uint32_t code) {
    if (a_error != nullptr) *a_error = code;
    return false;
  };
  if (a_output == nullptr) return fail(kConversionInvalidParameter);
  *a_output = nullptr;
  if (a_text == nullptr) return fail(kConversionInvalidParameter);
  const size_t needed = a_pass(a_context, a_text, nullptr, 0);
  if (needed == 0) return fail(kConversionInvalidParameter);
  // An array new-expression throws for a length whose byte size overflows,
  // even the nothrow form, so such a length fails here as unallocatable.
  if (needed > static_cast<size_t>(PTRDIFF_MAX) / sizeof(Out)) return fail(kConversionNoMemory);
  Out* buffer = new (std::nothrow) Out[needed];
  if (buffer == nullptr) return fail(kConversionNoMemory);
  if (a_pass(a_context, a_text, buffer, needed) != needed) {
    delete[] buffer;
    return fail(kConversionInvalidData);
  }
  *a_output = buffer;
  return true;
}

}  // namespace TextConversion
}  // namespace Vantle
