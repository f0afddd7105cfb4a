#include "scan/file_sha1.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "scan/sha1.h"
#include "support/file_size.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("scan/file_sha1");

namespace Vantle {
namespace {

using Trace::kError;
using Trace::kUtilities;

constexpr const char* kStreamNotGood = "ifstream status is not good";

// The file is hashed in blocks of this size rather than read whole: memory
// stays bounded whatever the file's size, and every input call stays far
// below the 32-bit length the digest interface takes.
constexpr size_t kReadBlockSize = 256 * 1024;
static_assert(kReadBlockSize <= static_cast<size_t>(INT32_MAX));

}  // namespace

int64_t GetFileSize(const std::string& a_path) {
  // Folders and anything else that is not a regular file have no length.
  const int64_t size = QueryFileSize(a_path.c_str());
  if (size < 0) {
    XRSM_TRACE(kUtilities, kError, 1, a_path);
    throw std::runtime_error(kStreamNotGood);
  }
  return size;
}

void GetFileSHA1(const std::string& a_path, uint8_t a_digest[20]) {
  std::ifstream stream(a_path, std::ios::in | std::ios::binary);
  if (!stream.good()) {
    XRSM_TRACE(kUtilities, kError, 3, a_path);
    throw std::runtime_error(kStreamNotGood);
  }
  SHA1Context context;
  if (SHA1Reset(&context) != kSha1Success) throw std::runtime_error("GetFileSHA1, HashInit failed");

  const auto buffer = std::make_unique<char[]>(kReadBlockSize);
  while (stream) {
    stream.read(buffer.get(), static_cast<std::streamsize>(kReadBlockSize));
    const std::streamsize count = stream.gcount();
    if (count <= 0) break;
    if (SHA1Input(&context, reinterpret_cast<const uint8_t*>(buffer.get()), static_cast<int32_t>(count)) !=
        kSha1Success) {
      throw std::runtime_error("GetFileSHA1, HashUpdate failed");
    }
  }
  // The end of the file sets eof and fail together; bad alone means the
  // read itself failed (a folder, an I/O error), and a digest of the part
  // read so far would name the wrong content.
  if (stream.bad()) {
    XRSM_TRACE(kUtilities, kError, 4, a_path);
    throw std::runtime_error(kStreamNotGood);
  }

  uint8_t digest[kSha1HashSize];
  if (SHA1Result(&context, digest) != kSha1Success) throw std::runtime_error("GetFileSHA1, HashFinal failed");
  std::memcpy(a_digest, digest, sizeof digest);
}

void UpdateFileSizeAndSHA1(FileScanInfo& a_info, const std::string& a_path) {
  FileScanInfo updated = a_info;
  updated.size = GetFileSize(a_path);
  GetFileSHA1(a_path, updated.digest);
  a_info = std::move(updated);
}

}  // namespace Vantle
