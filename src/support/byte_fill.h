// Zero-filling and copying of record-sized byte ranges through the C
// library's routines. Where the compiler knows a size, or a bound on it, it
// writes a fill or a copy in place as one string instruction, whose start-up
// costs more than the whole fill of a record of some hundred bytes; the
// library's routines pick vector stores by size instead. Both are kept out
// of line for that reason.
#pragma once

#include <cstddef>

namespace Vantle {

void ZeroBytes(void* a_target, size_t a_size) noexcept;
void CopyBytes(void* a_target, const void* a_source, size_t a_size) noexcept;

}  // namespace Vantle
