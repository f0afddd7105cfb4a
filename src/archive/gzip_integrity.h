// The integrity of a gzip file, checked with zlib. libarchive's gzip reader
// does not compare a member's check value and length with its data, so a
// damaged stream that still inflates would pass for intact.
#pragma once

#include <cstdint>
#include <optional>

#include "archive/archive_source.h"

namespace Vantle::Archive {

// What a gzip file decodes to.
struct GzipDigest {
  uint32_t crc = 0;     // CRC-32 of all decoded bytes, members joined
  uint64_t length = 0;  // their count
  bool operator==(const GzipDigest&) const = default;
};

// Decodes every member of the gzip file a_source holds, each checked against
// its trailer; bytes after the last member that start no new member are
// ignored, as the readers do. None when a member is damaged or cut short.
std::optional<GzipDigest> DecodeGzipMembers(const ArchiveSource& a_source);

// The check value and length the last 8 bytes of a_source declare, which for
// a file of one member describe its whole output. None for a shorter file.
std::optional<GzipDigest> GzipTrailer(const ArchiveSource& a_source);

}  // namespace Vantle::Archive
