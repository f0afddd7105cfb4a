// Log lines for the host (PostLogLine): "|"-separated fields in UTF-16,
// formatted from UTF-8 arguments within a bound of characters.
#pragma once

#include <cstddef>
#include <string>

namespace Vantle {

// Formats a_format with its arguments (texts as UTF-8) into a_line, cut
// to at most a_maxUnits UTF-16 units. False, a_line emptied, when the
// format fails.
bool FormatLogLine(std::u16string& a_line, size_t a_maxUnits, const char* a_format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace Vantle
