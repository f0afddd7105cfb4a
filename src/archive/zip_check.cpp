#include "archive/zip_check.h"

#include <cstring>
#include <vector>

#include "support/trace.h"

XRSM_TRACE_UNIT("archive/zip_check");

namespace Vantle::Archive {
namespace {

constexpr unsigned char kLocalHeader[4] = {'P', 'K', 3, 4};
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kMethodLzma = 14;
constexpr uint16_t kFlagEncrypted = 1;
// Before the LZMA properties: 2 bytes of version and 2 of their size, then
// the properties byte and the 4-byte dictionary size.
constexpr size_t kLzmaPrefixSize = 9;
constexpr size_t kChunkSize = 1 << 20;

uint16_t Le16(const unsigned char* a_bytes) { return static_cast<uint16_t>(a_bytes[0] | (a_bytes[1] << 8)); }

uint32_t Le32(const unsigned char* a_bytes) {
  return static_cast<uint32_t>(a_bytes[0]) | (static_cast<uint32_t>(a_bytes[1]) << 8) |
         (static_cast<uint32_t>(a_bytes[2]) << 16) | (static_cast<uint32_t>(a_bytes[3]) << 24);
}

// Whether the local header at a_offset, if it stores an LZMA entry, asks
// for a dictionary within a_limit. A header cut off by the end of the file
// cannot be decoded and passes.
bool LocalHeaderWithin(const ArchiveSource& a_source, uint64_t a_offset, uint64_t a_limit, bool& a_readFailed) {
  unsigned char header[kLocalHeaderSize];
  const ssize_t got = a_source.ReadAt(a_offset, header, sizeof(header));
  if (got < 0) a_readFailed = true;
  if (got != static_cast<ssize_t>(sizeof(header))) return got >= 0;
  if (Le16(header + 8) != kMethodLzma || (Le16(header + 6) & kFlagEncrypted) != 0) return true;
  const uint64_t data = a_offset + kLocalHeaderSize + Le16(header + 26) + Le16(header + 28);
  unsigned char prefix[kLzmaPrefixSize];
  const ssize_t prefixGot = a_source.ReadAt(data, prefix, sizeof(prefix));
  if (prefixGot < 0) a_readFailed = true;
  if (prefixGot != static_cast<ssize_t>(sizeof(prefix))) return prefixGot >= 0;
  const uint32_t dictionary = Le32(prefix + 5);
  if (dictionary <= a_limit) return true;
  XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 1, a_offset, static_cast<uint64_t>(dictionary));
  return false;
}

}  // namespace

bool ZipLzmaDictionariesWithin(const ArchiveSource& a_source, uint64_t a_limit) {
  std::vector<unsigned char> chunk(kChunkSize);
  bool readFailed = false;
  // Chunks overlap by the signature's length less one, so that a signature
  // across two chunks is found in the second.
  constexpr size_t kOverlap = sizeof(kLocalHeader) - 1;
  for (uint64_t start = 0; start < a_source.Size();) {
    const ssize_t got = a_source.ReadAt(start, chunk.data(), chunk.size());
    if (got < 0) return false;
    const size_t size = static_cast<size_t>(got);
    if (size < sizeof(kLocalHeader)) break;
    for (size_t at = 0; at + sizeof(kLocalHeader) <= size; ++at) {
      const void* found = std::memchr(chunk.data() + at, 'P', size - sizeof(kLocalHeader) + 1 - at);
      if (found == nullptr) break;
      at = static_cast<size_t>(static_cast<const unsigned char*>(found) - chunk.data());
      if (std::memcmp(chunk.data() + at, kLocalHeader, sizeof(kLocalHeader)) != 0) continue;
      if (!LocalHeaderWithin(a_source, start + at, a_limit, readFailed) || readFailed) return false;
    }
    if (size < chunk.size()) break;
    start += size - kOverlap;
  }
  return true;
}

}  // namespace Vantle::Archive
