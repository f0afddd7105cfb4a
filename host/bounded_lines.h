// Reading a policy file line by line without trusting its size or shape:
// the file must be a regular file no larger than its limit, every line must
// fit the line limit, and a NUL byte marks a binary file. Each problem is a
// PolicyError naming the file and the line, raised as soon as it is seen, so
// a huge line or a binary file never grows a buffer past the limits.
//
// One reader per file, used by one thread; it owns its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace xrsm::services {

struct LineLimits {
  size_t maxLineBytes;
  uint64_t maxFileBytes;
};

// Settings texts (module.conf, services.conf, the .conf files).
inline constexpr LineLimits kConfigLimits{4096, 1u << 20};
// Entry lists (domains, urls, CIDR lists, SHA-1 lists): one entry a line,
// so lines are short and files may be large.
inline constexpr LineLimits kListLimits{4096, uint64_t{1} << 30};

class BoundedLineReader {
 public:
  // Throws PolicyError when the file cannot be opened, is no regular file
  // or is larger than the limit. a_shownName names the file in messages.
  BoundedLineReader(const std::filesystem::path& a_path, std::string a_shownName, LineLimits a_limits);
  ~BoundedLineReader();
  BoundedLineReader(const BoundedLineReader&) = delete;
  BoundedLineReader& operator=(const BoundedLineReader&) = delete;

  // The next line without its line end (LF, or CR LF); false after the
  // last. The view is valid until the next call. Throws PolicyError.
  bool Next(std::string_view& a_line);
  // The number of the line Next returned last (1 for the first).
  size_t LineNumber() const noexcept { return m_lineNumber; }
  const std::string& ShownName() const noexcept { return m_shownName; }

  [[noreturn]] void Fail(const std::string& a_problem) const;

 private:
  bool Refill();

  int m_fd = -1;
  std::string m_shownName;
  LineLimits m_limits;
  std::vector<char> m_buffer;
  size_t m_begin = 0;  // unread bytes are m_buffer[m_begin, m_end)
  size_t m_end = 0;
  uint64_t m_consumed = 0;
  bool m_eof = false;
  std::string m_line;
  size_t m_lineNumber = 0;
};

}  // namespace xrsm::services
