// Unique names for stored bodies and extraction folders.
#pragma once

#include <string>

namespace Vantle {

// A fresh GUID as 36 lower-case characters (8-4-4-4-12 hexadecimal digits,
// no braces). Throws std::runtime_error when no GUID can be made.
std::u16string CreateRandomFolderPath();

}  // namespace Vantle
