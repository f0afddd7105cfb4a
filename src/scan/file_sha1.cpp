#include "scan/file_sha1.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// A file opened for reading, closed with its owner. Throws "ifstream status
// is not good" when the file cannot be opened.
class ReadDescriptor {
 public:
  explicit ReadDescriptor(const std::string& a_path)
      : m_descriptor(::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
    if (m_descriptor < 0) {
      XRSM_TRACE(kUtilities, kError, 3, a_path);
      throw std::runtime_error(kStreamNotGood);
    }
  }
  ReadDescriptor(const ReadDescriptor&) = delete;
  ReadDescriptor& operator=(const ReadDescriptor&) = delete;
  ~ReadDescriptor() { ::close(m_descriptor); }

  int Get() const noexcept { return m_descriptor; }

 private:
  int m_descriptor;
};

// The SHA-1 of everything the file holds from its start. a_digest is
// written only on success.
void DigestOf(const ReadDescriptor& a_file, const std::string& a_path, uint8_t a_digest[20]) {
  SHA1Context context;
  if (SHA1Reset(&context) != kSha1Success) throw std::runtime_error("GetFileSHA1, HashInit failed");
  const auto buffer = std::make_unique<uint8_t[]>(kReadBlockSize);
  for (;;) {
    const ssize_t count = ::read(a_file.Get(), buffer.get(), kReadBlockSize);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      // A folder, an I/O error: a digest of the part read so far would
      // name the wrong content.
      XRSM_TRACE(kUtilities, kError, 4, a_path);
      throw std::runtime_error(kStreamNotGood);
    }
    if (SHA1Input(&context, buffer.get(), static_cast<int32_t>(count)) != kSha1Success) {
      throw std::runtime_error("GetFileSHA1, HashUpdate failed");
    }
  }
  uint8_t digest[kSha1HashSize];
  if (SHA1Result(&context, digest) != kSha1Success) throw std::runtime_error("GetFileSHA1, HashFinal failed");
  std::memcpy(a_digest, digest, sizeof digest);
}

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
  const ReadDescriptor file(a_path);
  DigestOf(file, a_path, a_digest);
}

void UpdateFileSizeAndSHA1(FileScanInfo& a_info, const std::string& a_path) {
  // One descriptor for both, so that the size and the digest are those of
  // one file, and the file is opened once.
  const ReadDescriptor file(a_path);
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    XRSM_TRACE(kUtilities, kError, 1, a_path);
    throw std::runtime_error(kStreamNotGood);
  }
  FileScanInfo updated = a_info;
  updated.size = static_cast<int64_t>(status.st_size);
  DigestOf(file, a_path, updated.digest);
  a_info = std::move(updated);
}

}  // namespace Vantle
