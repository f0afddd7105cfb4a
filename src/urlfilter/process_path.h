// The client process's image path as the host reports it (GetProcessPath):
// a first ask with room for 261 characters and, when the host answers that
// the buffer is too small, one more with the size it asked for.
#pragma once

#include <cstdint>
#include <string>

#include "support/host.h"

namespace Vantle {

// The path, or empty when the host does not offer the slot or finds none.
std::u16string QueryProcessPath(const Host& a_host, uint32_t a_processId);

}  // namespace Vantle
