/*
 * Streams a gzip file through zlib in small chunks, either to its end while feeding SHA-1 or just
 * far enough to fill a type test. Both methods open the source path anew, so SetSourcePath has to
 * come first and neither disturbs the other's read position. The digest state is started once, in
 * the constructor; MatchDecodedContent leaves it alone and may run before or after the digest.
 */
#include "http/compression.h"

#include <zlib.h>

#include <memory>
#include <stdexcept>

#include "http/content_encoding.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("http/compression");

namespace Vantle {
namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kUtilities;

struct GzCloser {
  void operator()(gzFile_s* a_file) const noexcept { gzclose(a_file); }
};
using GzFile = std::unique_ptr<gzFile_s, GzCloser>;

GzFile OpenGzip(const std::string& a_path) { return GzFile(gzopen(a_path.c_str(), "rb")); }

// The text belongs to the open zlib handle, so it has to be used before the handle is closed.
const char* GzErrorText(gzFile_s* a_file) noexcept {
  int code = Z_OK;
  const char* text = gzerror(a_file, &code);
  return text != nullptr ? text : "";
}

}  // namespace

CCompression::CCompression(const std::string& /*a_unused*/) { SHA1Reset(&m_digest); }

int32_t CCompression::DecodeAndDigest(int32_t a_encoding, uint8_t a_digest[kSha1HashSize], uint64_t* a_length) {
  if (a_length == nullptr || a_digest == nullptr) {
    XRSM_TRACE(kUtilities, kError, 1);
    return kDecodeFailed;
  }
  *a_length = 0;
  if (a_encoding != ContentEncoding::kGzip) {
    XRSM_TRACE(kUtilities, kError, 2, a_encoding);
    *a_length = kDecodeFailedLength;
    return kDecodeFailed;
  }
  // The digest has taken another body already: its result would mix both.
  if (m_digest.computed || m_digest.corrupted || m_digest.lengthLow != 0 || m_digest.lengthHigh != 0) {
    XRSM_TRACE(kUtilities, kError, 3);
    *a_length = kDecodeFailedLength;
    return kDecodeFailed;
  }

  const GzFile file = OpenGzip(m_sourcePath);
  if (!file) {
    XRSM_TRACE(kUtilities, kError, 4, m_sourcePath);
    *a_length = kDecodeFailedLength;
    return kDecodeFailed;
  }
  uint8_t buffer[kDecodeChunkSize];
  uint64_t length = 0;
  // gzread fills the buffer unless the stream ends, so 1200 decoded bytes arrive as 512, 512 and
  // 176, followed by a 0.
  for (;;) {
    const int count = gzread(file.get(), buffer, kDecodeChunkSize);
    if (count < 0) {
      XRSM_TRACE(kUtilities, kError, 5, GzErrorText(file.get()));
      break;
    }
    if (count == 0) {
      // A stream cut short ends like a complete one; only the reader's
      // error state tells the two apart.
      int state = Z_OK;
      gzerror(file.get(), &state);
      if (state != Z_OK) {
        XRSM_TRACE(kUtilities, kError, 12, static_cast<int32_t>(state));
        break;
      }
      // Only a stream that ended without a zlib error gets this far, so the earlier failures leave
      // a_digest unwritten.
      if (SHA1Result(&m_digest, a_digest) != kSha1Success) {
        XRSM_TRACE(kUtilities, kError, 6);
        break;
      }
      *a_length = length;
      return 0;
    }
    if (SHA1Input(&m_digest, buffer, count) != kSha1Success) {
      XRSM_TRACE(kUtilities, kError, 7);
      break;
    }
    length += static_cast<uint64_t>(count);
  }
  *a_length = kDecodeFailedLength;
  return kDecodeFailed;
}

bool CCompression::MatchDecodedContent(const Compression::FileTypePredicator& a_predicator) {
  try {
    const uint64_t required = a_predicator.RequiredSize();
    // The buffer holds one chunk: a test asking for 513 bytes is refused before the file is
    // opened.
    if (required > kDecodeChunkSize) {
      XRSM_TRACE(kUtilities, kError, 8, required);
      return false;
    }
    const GzFile file = OpenGzip(m_sourcePath);
    // Caught at the end of this function, so a file that does not open gets the same trace and
    // false as an exception thrown by the predicator.
    if (!file) throw std::runtime_error("gzFile handle should not be nullptr");

    uint8_t buffer[kDecodeChunkSize] = {};
    const int count = gzread(file.get(), buffer, static_cast<unsigned>(required));
    if (count < 0) {
      XRSM_TRACE(kUtilities, kError, 9, GzErrorText(file.get()));
      return false;
    }
    if (static_cast<uint64_t>(count) < required) {
      XRSM_TRACE(kUtilities, kInformation, 10, static_cast<int32_t>(count), required);
      return false;
    }
    return a_predicator.Match(buffer);
  } catch (const std::exception& error) {
    XRSM_TRACE(kUtilities, kError, 11, error.what());
    return false;
  }
}

}  // namespace Vantle
