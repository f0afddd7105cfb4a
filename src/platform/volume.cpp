/*
 * Reads the root file system's identifier through statvfs; identifiers that differ only above bit
 * 31 give the same number.
 */
#include "platform/volume.h"

#include <sys/statvfs.h>

namespace Vantle::Platform {

std::optional<uint32_t> SystemVolumeSerial() noexcept {
  struct statvfs info {};
  if (::statvfs("/", &info) != 0) return std::nullopt;
  return static_cast<uint32_t>(info.f_fsid & 0xFFFFFFFFu);
}

}  // namespace Vantle::Platform
