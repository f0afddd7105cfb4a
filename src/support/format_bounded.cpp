/*
 * Wraps vsnprintf so that the result is the length actually stored, not the length the full text
 * would have had.
 */
#include "support/format_bounded.h"

#include <climits>
#include <cstdio>

namespace Vantle {

int FormatBoundedV(char* a_buffer, size_t a_capacity, const char* a_format, va_list a_arguments) noexcept {
  if (a_buffer == nullptr || a_capacity == 0) return -1;
  if (a_format == nullptr) {
    a_buffer[0] = '\0';
    return -1;
  }
  const int full = std::vsnprintf(a_buffer, a_capacity, a_format, a_arguments);
  // A failed format may leave partial text behind, so the buffer is emptied.
  if (full < 0) {
    a_buffer[0] = '\0';
    return -1;
  }
  const size_t room = a_capacity - 1;
  // With capacity 8, a 12-byte text gives room 7 and answers 7; a 5-byte text answers 5.
  const size_t written = static_cast<size_t>(full) < room ? static_cast<size_t>(full) : room;
  return written > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(written);
}

int FormatBounded(char* a_buffer, size_t a_capacity, const char* a_format, ...) noexcept {
  va_list arguments;
  va_start(arguments, a_format);
  const int written = FormatBoundedV(a_buffer, a_capacity, a_format, arguments);
  va_end(arguments);
  return written;
}

}  // namespace Vantle
