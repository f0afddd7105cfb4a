// Facts about the module's own file: the folder it was loaded from and its
// version.
#pragma once

#include <cstdint>
#include <string>

namespace Vantle {

// The folder of the loaded module file, ending in "/"; empty (and traced)
// when the file name cannot be obtained.
std::string GetModuleFolder();

// The module's file version as two 32-bit halves: most significant
// major << 16 | minor, least significant patch << 16 | tweak. Either pointer
// may be null. The version is built in, so the answer is always true.
bool GetModuleVersion(uint32_t* a_mostSignificant, uint32_t* a_leastSignificant) noexcept;

}  // namespace Vantle
