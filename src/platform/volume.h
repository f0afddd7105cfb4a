// The serial number of the volume that holds the system.
#pragma once

#include <cstdint>
#include <optional>

namespace Vantle::Platform {

// The low 32 bits of the file-system identifier of "/"; nullopt when the
// file system cannot be queried.
std::optional<uint32_t> SystemVolumeSerial() noexcept;

}  // namespace Vantle::Platform
