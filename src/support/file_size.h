// The length of a file, by narrow or UTF-16 path.
#pragma once

#include <cstdint>

namespace Vantle {

// Opens the file read-only, takes its length and closes it. Answers -1,
// and traces why, when the file cannot be opened or its length taken
// (folders included: they have no file length).
int64_t QueryFileSize(const char* a_path) noexcept;

// The same for a UTF-16 path, which is converted to UTF-8 for the system.
int64_t QueryFileSizeW(const char16_t* a_path) noexcept;

}  // namespace Vantle
