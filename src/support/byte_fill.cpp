/*
 * Forwards fills and copies to memset and memcpy, skipping size 0 so that null pointers are
 * allowed then.
 */
#include "support/byte_fill.h"

#include <cstring>

namespace Vantle {

void ZeroBytes(void* a_target, size_t a_size) noexcept {
  if (a_size != 0) std::memset(a_target, 0, a_size);
}

void CopyBytes(void* a_target, const void* a_source, size_t a_size) noexcept {
  if (a_size != 0) std::memcpy(a_target, a_source, a_size);
}

}  // namespace Vantle
