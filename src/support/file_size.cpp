/*
 * Measures a file through an open descriptor, so the type check and the size come from the same
 * file even if the path is replaced meanwhile. The UTF-16 entry converts its path and hands over
 * to the narrow one.
 */
#include "support/file_size.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "support/text_conversion.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("support/file_size");

namespace Vantle {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int a_descriptor) noexcept : m_descriptor(a_descriptor) {}
  // A copy would close the same descriptor twice.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_descriptor >= 0) ::close(m_descriptor);
  }
  int get() const noexcept { return m_descriptor; }

 private:
  int m_descriptor;
};

}  // namespace

int64_t QueryFileSize(const char* a_path) noexcept {
  if (a_path == nullptr) {
    XRSM_TRACE(Trace::kUtilities, Trace::kError, 1);
    return -1;
  }
  // The platform's "deny other writers" sharing mode has no POSIX
  // counterpart; a plain read-only open is the closest.
  FileDescriptor file(::open(a_path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    XRSM_TRACE(Trace::kUtilities, Trace::kError, 2, a_path, static_cast<int32_t>(errno));
    return -1;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    // errno is read here, before the destructor's close can change it.
    XRSM_TRACE(Trace::kUtilities, Trace::kError, 3, a_path, static_cast<int32_t>(errno));
    return -1;
  }
  // O_NONBLOCK lets a FIFO open without waiting for a writer, so one can get this far; only
  // regular files pass.
  if (!S_ISREG(status.st_mode)) {
    XRSM_TRACE(Trace::kUtilities, Trace::kError, 4, a_path, static_cast<uint32_t>(status.st_mode));
    return -1;
  }
  return static_cast<int64_t>(status.st_size);
}

int64_t QueryFileSizeW(const char16_t* a_path) noexcept {
  char* converted = nullptr;
  uint32_t error = 0;
  if (!WideToUtf8(a_path, &converted, &error)) {
    XRSM_TRACE(Trace::kUtilities, Trace::kError, 5, a_path, error);
    return -1;
  }
  // Frees the converted array on return, after the path has been used.
  const std::unique_ptr<char[]> path(converted);
  return QueryFileSize(path.get());
}

}  // namespace Vantle
