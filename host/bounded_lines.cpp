/*
 * Reads a file in chunks and cuts it into lines, checking limits before it stores anything. The
 * constructor opens and examines the file, Next searches the buffer for a line end and calls
 * Refill whenever the buffer is used up, and a line that spans chunks is gathered in m_line.
 * Problems leave as PolicyError.
 */
#include "host/bounded_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/policy_error.h"

namespace xrsm::services {

namespace {

constexpr size_t kChunkBytes = 64 * 1024;

}  // namespace

BoundedLineReader::BoundedLineReader(const std::filesystem::path& a_path, std::string a_shownName,
                                     LineLimits a_limits)
    : m_shownName(std::move(a_shownName)), m_limits(a_limits) {
  // With O_NONBLOCK, opening a named pipe returns at once instead of waiting for a writer; the
  // check for a regular file then refuses it.
  m_fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (m_fd < 0) throw PolicyError(m_shownName, 0, std::string("cannot be opened: ") + std::strerror(errno));
  struct stat status {};
  if (::fstat(m_fd, &status) != 0) {
    // The destructor does not run when a constructor throws, so each failure from here on closes
    // the descriptor itself, and errno is saved before close can change it.
    const int error = errno;
    ::close(m_fd);
    throw PolicyError(m_shownName, 0, std::string("cannot be examined: ") + std::strerror(error));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(m_fd);
    throw PolicyError(m_shownName, 0, "is not a regular file");
  }
  if (static_cast<uint64_t>(status.st_size) > m_limits.maxFileBytes) {
    ::close(m_fd);
    throw PolicyError(m_shownName, 0,
                      "is " + std::to_string(status.st_size) + " bytes, more than the " +
                          std::to_string(m_limits.maxFileBytes) + " bytes such a file may hold");
  }
  m_buffer.resize(kChunkBytes);
}

BoundedLineReader::~BoundedLineReader() {
  if (m_fd >= 0) ::close(m_fd);
}

void BoundedLineReader::Fail(const std::string& a_problem) const {
  throw PolicyError(m_shownName, m_lineNumber, a_problem);
}

// Call only when the buffer is used up, as it overwrites what is there. End of file is remembered,
// so later calls do not read again.
bool BoundedLineReader::Refill() {
  if (m_eof) return false;
  m_begin = 0;
  m_end = 0;
  for (;;) {
    const ssize_t count = ::read(m_fd, m_buffer.data(), m_buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) Fail(std::string("cannot be read: ") + std::strerror(errno));
    if (count == 0) {
      m_eof = true;
      return false;
    }
    m_consumed += static_cast<uint64_t>(count);
    // The file may have grown since it was measured.
    if (m_consumed > m_limits.maxFileBytes) {
      throw PolicyError(m_shownName, 0,
                        "holds more than the " + std::to_string(m_limits.maxFileBytes) + " bytes such a file may hold");
    }
    m_end = static_cast<size_t>(count);
    return true;
  }
}

bool BoundedLineReader::Next(std::string_view& a_line) {
  m_line.clear();
  bool any = false;
  for (;;) {
    // Reaching the end with nothing read means no more lines; with something read, the last line
    // merely lacks its line feed and is still returned. "a" followed by a line feed is therefore
    // one line, not two.
    if (m_begin == m_end && !Refill()) {
      if (!any) return false;
      break;
    }
    if (!any) {
      any = true;
      // Counted when the line's first byte turns up and before any check, so that Fail names the
      // line at fault.
      ++m_lineNumber;
    }
    const char* start = m_buffer.data() + m_begin;
    const size_t available = m_end - m_begin;
    const void* newline = std::memchr(start, '\n', available);
    const size_t take = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - start) : available;
    if (std::memchr(start, '\0', take) != nullptr) Fail("holds a NUL byte: this is not a text file");
    // The extra byte leaves room for a CR that is dropped later. With a limit of 4096, 4096 bytes
    // and a CR pass here and are cut to 4096; 4097 bytes without a CR pass here too but fail the
    // check after the loop.
    if (m_line.size() + take > m_limits.maxLineBytes + 1) {
      Fail("the line is longer than " + std::to_string(m_limits.maxLineBytes) + " bytes");
    }
    m_line.append(start, take);
    m_begin += take;
    if (newline != nullptr) {
      // Steps over the line feed, which is not part of the line.
      ++m_begin;
      break;
    }
  }
  if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
  if (m_line.size() > m_limits.maxLineBytes) {
    Fail("the line is longer than " + std::to_string(m_limits.maxLineBytes) + " bytes");
  }
  a_line = m_line;
  return true;
}

}  // namespace xrsm::services
