/*
 * Maps a Content-Encoding value to a decoding code through a prefix table, and recognises archives
 * by sniffing first and testing for a tar header second. The functions keep no state and do not
 * call each other.
 */
#include "http/content_encoding.h"

#include "archive/tar_header.h"
#include "http/sniff.h"
#include "support/ascii_case.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("http/content_encoding");

namespace Vantle {
namespace {

using Trace::kInformation;
using Trace::kManager;

struct EncodingName {
  std::string_view name;
  int32_t code;
};

// Compared in this order.
constexpr EncodingName kEncodingNames[] = {
    {"gzip", ContentEncoding::kGzip},
    {"compress", ContentEncoding::kCompress},
    {"deflate", ContentEncoding::kDeflate},
};

constexpr int32_t kArchiveTypes[] = {
    SniffedType::k7z, SniffedType::kRar, SniffedType::kZip, SniffedType::kBzip2,
    SniffedType::kTar, SniffedType::kGzip, SniffedType::kCab,
};

}  // namespace

// A coding that is not listed first goes unseen: "br, gzip" matches no entry and gives kNone, and
// so does a value with a leading blank.
int32_t ContentEncodingFromHeaderValue(std::string_view a_value) noexcept {
  for (const EncodingName& entry : kEncodingNames) {
    if (StartsWithIgnoringAsciiCase(a_value, entry.name)) return entry.code;
  }
  return ContentEncoding::kNone;
}

bool IsIdentityEncoding(std::string_view a_value) noexcept { return StartsWithIgnoringAsciiCase(a_value, "identity"); }

bool IsArchiveBytes(const uint8_t* a_bytes, size_t a_size) {
  if (a_bytes == nullptr || a_size == 0) return false;
  // The sniffer looks at 5000 bytes at most, so the count always fits.
  const auto sniffed = static_cast<int32_t>(a_size < static_cast<size_t>(kSniffMaxBytes) ? a_size : kSniffMaxBytes);
  const int32_t type = SniffContentType(a_bytes, sniffed);
  for (int32_t archiveType : kArchiveTypes) {
    if (type == archiveType) {
      XRSM_TRACE(kManager, kInformation, 1, type);
      return true;
    }
  }
  // This test gets the full size rather than the sniffed count, and decides for bodies whose
  // sniffed type is not in the table.
  const bool tar = Archive::IsTarHeader(a_bytes, a_size);
  XRSM_TRACE(kManager, kInformation, 2, static_cast<int32_t>(tar));
  return tar;
}

}  // namespace Vantle
