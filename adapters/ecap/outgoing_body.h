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
  // The same from a file open for reading (a copy of the descriptor is
  // kept; the caller's stays the caller's).
  bool ServeDescriptor(int a_fd, uint64_t a_size);
  void Append(std::string_view a_bytes) { m_memory.append(a_bytes); }
  // Bytes handed over whole: nothing is copied when none wait.
  void Take(std::string a_bytes) {
    if (m_memoryStart == m_memory.size()) {
      m_memory = std::move(a_bytes);
      m_memoryStart = 0;
    } else {
      m_memory.append(a_bytes);
    }
  }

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

  bool Serve(int a_fd, uint64_t a_size, const std::string& a_name);

  int m_fd = -1;
  uint64_t m_fileOffset = 0;  // where the next read starts
  uint64_t m_fileLeft = 0;    // file bytes not yet read into m_chunk
  std::string m_chunk;
  size_t m_chunkStart = 0;
  std::string m_memory;
  size_t m_memoryStart = 0;
  std::string m_problem;
};

}  // namespace xrsm::ecap
