// Unique names: random version-4 UUIDs from the operating system's random
// source.
#pragma once

#include <optional>
#include <string>

namespace Vantle::Platform {

// 36 lower-case characters, groups of 8, 4, 4, 4 and 12 hexadecimal digits
// separated by hyphens; nullopt when the random source fails.
std::optional<std::string> NewGuidText();

}  // namespace Vantle::Platform
