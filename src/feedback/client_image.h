// What a feedback record says about the client program of a transaction:
// the path of its image file (from the host), the file's size and its
// SHA-1 (from the scanning platform, or else from the host).
//
// POSIX paths have no length limit to work around, so the path is used
// and reported as the host gives it, without any long-path prefix.
// Stateless; runs on the scan thread that builds the record.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "support/host.h"

namespace Vantle {

inline constexpr size_t kImageDigestSize = 20;
using ImageDigest = std::array<uint8_t, kImageDigestSize>;

// The longest path the module asks for again when the host reports that
// the first buffer was too small, in UTF-16 units with the NUL.
inline constexpr uint32_t kLongestProcessPath = 32768;

// The image path of a client process: asked with 261 units first, and once
// more with the size the host reports when that is too small. Empty when
// the host offers no path or none is known.
std::u16string QueryClientImagePath(const Host& a_host, uint32_t a_processId);

// The length of the image file; 0 when there is no path or the file cannot
// be opened.
uint64_t ClientImageSize(const std::u16string& a_path);

// The image's SHA-1: from the scanning platform when the host offers it,
// else computed by the host when it may hash a file of this size and a
// path is known. Zero bytes when neither gives one.
ImageDigest ClientImageDigest(const Host& a_host, uint32_t a_processId, const std::u16string& a_path,
                              uint64_t a_size);

}  // namespace Vantle
