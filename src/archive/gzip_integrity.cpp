#include "archive/gzip_integrity.h"

#include <zlib.h>

#include <memory>
#include <vector>

#include "archive/archive_limits.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/gzip_integrity");

namespace Vantle::Archive {
namespace {

constexpr size_t kBufferSize = 1 << 16;
constexpr int kGzipOnly = 15 + 16;  // window bits: largest window, gzip wrapper required
constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr size_t kTrailerSize = 8;

struct InflateEnd {
  void operator()(z_stream* a_stream) const noexcept { inflateEnd(a_stream); }
};

uint32_t LittleEndian32(const unsigned char* a_bytes) noexcept {
  return static_cast<uint32_t>(a_bytes[0]) | (static_cast<uint32_t>(a_bytes[1]) << 8) |
         (static_cast<uint32_t>(a_bytes[2]) << 16) | (static_cast<uint32_t>(a_bytes[3]) << 24);
}

}  // namespace

std::optional<GzipDigest> DecodeGzipMembers(const ArchiveSource& a_source) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipOnly) != Z_OK) return std::nullopt;
  const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
  std::vector<unsigned char> input(kBufferSize);
  std::vector<unsigned char> output(kBufferSize);
  GzipDigest digest;
  digest.crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
  uint64_t position = 0;
  // Hands zlib the next bytes of the file; false at its end or on a read error.
  const auto refill = [&]() {
    const ssize_t got = a_source.ReadAt(position, input.data(), input.size());
    if (got <= 0) return false;
    position += static_cast<uint64_t>(got);
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(got);
    return true;
  };
  // Every round consumes input or produces output, or ends the decoding; the
  // bound only guards against a zlib that would do neither.
  for (uint64_t rounds = 0; rounds < kMaxBlocksPerItem * 4; ++rounds) {
    if (stream.avail_in == 0 && !refill()) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 1, position);
      return std::nullopt;  // cut short inside a member, or unreadable
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = output.size() - stream.avail_out;
    digest.crc = static_cast<uint32_t>(crc32(digest.crc, output.data(), static_cast<uInt>(produced)));
    digest.length += produced;
    if (result == Z_STREAM_END) {
      // Another member may follow; anything else after the member is
      // trailing bytes, which the readers ignore.
      if (stream.avail_in == 0 && !refill()) return digest;
      if (stream.avail_in < sizeof(kGzipMagic) || stream.next_in[0] != kGzipMagic[0] ||
          stream.next_in[1] != kGzipMagic[1]) {
        return digest;
      }
      if (inflateReset(&stream) != Z_OK) return std::nullopt;
      continue;
    }
    if (result != Z_OK && !(result == Z_BUF_ERROR && produced == 0 && stream.avail_in == 0)) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 2, static_cast<int32_t>(result),
                 stream.msg != nullptr ? stream.msg : "");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<GzipDigest> GzipTrailer(const ArchiveSource& a_source) {
  if (a_source.Size() < kTrailerSize) return std::nullopt;
  unsigned char trailer[kTrailerSize];
  if (a_source.ReadAt(a_source.Size() - kTrailerSize, trailer, sizeof(trailer)) !=
      static_cast<ssize_t>(sizeof(trailer))) {
    return std::nullopt;
  }
  return GzipDigest{LittleEndian32(trailer), LittleEndian32(trailer + 4)};
}

}  // namespace Vantle::Archive
