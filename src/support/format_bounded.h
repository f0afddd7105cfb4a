// printf-style formatting into a fixed buffer that never overruns it.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Vantle {

// Formats into a_buffer, cutting the text to fit a_capacity bytes with its
// terminator; the buffer is always NUL-terminated when a_capacity > 0.
// Answers the bytes written before the terminator, or -1 when there is no
// room at all (null buffer, capacity 0) or the format fails.
int FormatBounded(char* a_buffer, size_t a_capacity, const char* a_format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

int FormatBoundedV(char* a_buffer, size_t a_capacity, const char* a_format, va_list a_arguments) noexcept
    __attribute__((format(printf, 3, 0)));

}  // namespace Vantle
