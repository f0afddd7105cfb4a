// The adapted body as Squid takes it: first, optionally, the bytes of a
// file (a held body, read in chunks as they are taken), then bytes in
// memory that the relay appends. Squid asks with Content(0, any) and says
// how much it took with Shift.
//
// Squid's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xrsm::ecap {

class OutgoingBody {
 public:
  OutgoingBody() = default;
  ~OutgoingBody();
  OutgoingBody(const OutgoingBody&) = delete;
  OutgoingBody& operator=(const OutgoingBody&) = delete;

  // The first a_size bytes of the file go out before anything appended.
  // False when the file cannot be opened or is shorter.
  bool ServeFile(const std::string& a_path, uint64_t a_size);
  void Append(std::string_view a_bytes) { m_memory.append(a_bytes); }

  // The next bytes to go, at most a_size of them from a_offset on; empty
  // when nothing is ready. A file read error ends the file part early and
  // is kept in problem().
  std::string_view Content(size_t a_offset, size_t a_size);
  void Shift(size_t a_size);

  // Bytes waiting in memory (the relay's window).
  size_t buffered() const noexcept { return m_memory.size() - m_memoryStart + m_chunk.size() - m_chunkStart; }
  bool empty() const noexcept { return m_fileLeft == 0 && buffered() == 0; }
  const std::string& problem() const noexcept { return m_problem; }

  static constexpr size_t kChunkBytes = 64 * 1024;

 private:
  void Refill();
  void Compact();

  int m_fd = -1;
  uint64_t m_fileLeft = 0;  // file bytes not yet read into m_chunk
  std::string m_chunk;
  size_t m_chunkStart = 0;
  std::string m_memory;
  size_t m_memoryStart = 0;
  std::string m_problem;
};

}  // namespace xrsm::ecap
