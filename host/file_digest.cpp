/*
 * Hashes a regular file through one 256 KiB buffer, so memory use does not grow with the file. The
 * digest and size are written only after every step has succeeded; on false both are left
 * untouched.
 */
#include "host/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace xrsm::services {

bool Sha1OfFile(const std::filesystem::path& a_path, uint8_t (&a_digest)[20], uint64_t* a_size, std::string* a_problem) {
  const auto fail = [&](const std::string& a_what) {
    if (a_problem != nullptr) *a_problem = a_what;
    return false;
  };
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the file type is tested
  // next.
  const int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(std::string("cannot open the file: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // Testing the open descriptor, not the path, means the file tested is the one read.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return fail("not a regular file");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) return fail("no SHA-1 engine");
  std::vector<unsigned char> buffer(256 * 1024);
  uint64_t total = 0;
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(std::string("cannot read the file: ") + std::strerror(errno));
    if (count == 0) break;
    // Counts the bytes hashed instead of taking fstat's size, so size and digest agree even if the
    // file grows meanwhile.
    total += static_cast<uint64_t>(count);
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(count)) != 1) return fail("SHA-1 failed");
  }
  unsigned int length = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 20) return fail("SHA-1 failed");
  std::memcpy(a_digest, digest, 20);
  if (a_size != nullptr) *a_size = total;
  return true;
}

}  // namespace xrsm::services
