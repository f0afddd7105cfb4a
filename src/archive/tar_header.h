// The tar signature test on a memory buffer: whether the first 512 bytes of a
// body look like a tar header block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantle::Archive {

// Size of one tar header block.
inline constexpr size_t kTarBlockSize = 512;

// True when a_bytes holds at least one tar block whose mode, size, mtime and
// checksum fields read as octal numbers (leading spaces allowed, each
// terminated by NUL, space or the end of its field) and whose mode and
// checksum fit in 32 bits. The checksum value itself is not verified, so a
// header written by a tool with a sloppy checksum still counts.
bool IsTarHeader(const uint8_t* a_bytes, size_t a_size) noexcept;

}  // namespace Vantle::Archive
