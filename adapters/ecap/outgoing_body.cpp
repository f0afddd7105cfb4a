/*
 * Queues a body for the host in two parts, a file read in chunks and then a string in memory.
 * Content shows the next bytes and Shift drops what was taken; both call Refill first, which loads
 * the next chunk once the last one is used up. Memory is served only after the file is read to its
 * end and closed, which keeps the two parts in order.
 */
#include "outgoing_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xrsm::ecap {

OutgoingBody::~OutgoingBody() {
  if (m_fd >= 0) ::close(m_fd);
}

bool OutgoingBody::ServeFile(const std::string& a_path, uint64_t a_size) {
  // An empty file part counts as success and opens nothing; a second file while one is still open
  // is refused.
  if (m_fd >= 0 || a_size == 0) return a_size == 0;
  const int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    m_problem = "opening " + a_path + ": " + std::strerror(errno);
    return false;
  }
  return Serve(fd, a_size, a_path);
}

bool OutgoingBody::ServeDescriptor(int a_fd, uint64_t a_size) {
  if (m_fd >= 0 || a_size == 0) return a_size == 0;
  // The duplicate shares its file position with the caller's descriptor, which is why Refill reads
  // with pread at an offset of its own.
  const int fd = a_fd < 0 ? -1 : ::fcntl(a_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    m_problem = std::string("keeping a held body open: ") + std::strerror(errno);
    return false;
  }
  return Serve(fd, a_size, "the held body");
}

// Owns a_fd from here on and closes it on failure. A longer file is accepted, but only its first
// a_size bytes are sent.
bool OutgoingBody::Serve(int a_fd, uint64_t a_size, const std::string& a_name) {
  struct stat info {};
  if (::fstat(a_fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) < a_size) {
    m_problem = a_name + " is not a file of " + std::to_string(a_size) + " bytes";
    ::close(a_fd);
    return false;
  }
  m_fd = a_fd;
  m_fileOffset = 0;
  m_fileLeft = a_size;
  return true;
}

void OutgoingBody::Refill() {
  if (m_chunkStart < m_chunk.size() || m_fileLeft == 0 || m_fd < 0) return;
  m_chunk.resize(static_cast<size_t>(std::min<uint64_t>(kChunkBytes, m_fileLeft)));
  m_chunkStart = 0;
  size_t got = 0;
  while (got < m_chunk.size()) {
    const ssize_t n = ::pread(m_fd, m_chunk.data() + got, m_chunk.size() - got, static_cast<off_t>(m_fileOffset + got));
    if (n < 0 && errno == EINTR) continue;
    // An error or early end drops the rest of the file, but bytes already read into this chunk
    // still go out, followed by the memory part.
    if (n <= 0) {
      m_problem = n < 0 ? std::string("reading a held body: ") + std::strerror(errno) : "a held body ended early";
      m_fileLeft = 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  m_chunk.resize(got);
  m_fileOffset += got;
  m_fileLeft -= std::min<uint64_t>(m_fileLeft, got);
  if (m_fileLeft == 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

// Shows one part at a time, so fewer than a_size bytes does not mean the end. The view points into
// the buffers and holds only until the next call that changes them.
std::string_view OutgoingBody::Content(size_t a_offset, size_t a_size) {
  Refill();
  std::string_view ready;
  if (m_chunkStart < m_chunk.size()) {
    ready = std::string_view(m_chunk).substr(m_chunkStart);
  } else if (m_fileLeft == 0 && m_fd < 0) {
    ready = std::string_view(m_memory).substr(m_memoryStart);
  }
  if (a_offset >= ready.size()) return {};
  return ready.substr(a_offset, a_size);
}

void OutgoingBody::Shift(size_t a_size) {
  while (a_size > 0) {
    Refill();
    if (m_chunkStart < m_chunk.size()) {
      // Taking 15 bytes with 10 left in the last chunk uses up those 10, then goes round again for
      // 5 from memory.
      const size_t take = std::min(a_size, m_chunk.size() - m_chunkStart);
      m_chunkStart += take;
      a_size -= take;
      continue;
    }
    if (m_fileLeft > 0) break;  // a read error ended the file part
    const size_t take = std::min(a_size, m_memory.size() - m_memoryStart);
    m_memoryStart += take;
    a_size -= take;
    if (take == 0) break;
  }
  Compact();
}

void OutgoingBody::Compact() {
  if (m_memoryStart == m_memory.size()) {
    m_memory.clear();
    // Erasing moves the remaining bytes down, so it waits until more than half is sent: with 100
    // KiB sent of 150 the last 50 move, with 100 of 300 nothing does.
    m_memoryStart = 0;
  } else if (m_memoryStart > kChunkBytes && m_memoryStart * 2 > m_memory.size()) {
    m_memory.erase(0, m_memoryStart);
    m_memoryStart = 0;
  }
}

}  // namespace xrsm::ecap
