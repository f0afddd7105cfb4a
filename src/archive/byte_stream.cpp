#include "archive/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_limits.h"

namespace Vantle::Archive {

ssize_t SourceStream::Read(void* a_buffer, size_t a_size) {
  const ssize_t got = m_source.ReadAt(m_position, a_buffer, a_size);
  if (got < 0) {
    m_failed = true;
    return -1;
  }
  m_position += static_cast<uint64_t>(got);
  return got;
}

ssize_t EntryDataStream::Read(void* a_buffer, size_t a_size) {
  if (m_failed) return -1;
  // Empty blocks are passed over; the entry stream bounds how many come in
  // a row, and so how long this takes.
  for (uint64_t blocks = 0; blocks < kMaxBlocksPerItem && m_used == m_block.size; ++blocks) {
    if (m_done) return 0;
    const DataStatus status = m_entries->ReadBlock(m_block);
    if (status == DataStatus::End) {
      m_done = true;
      return 0;
    }
    // The data of a raw compressed stream arrives in order; a gap would be
    // a hole in what the next layer reads.
    if (status == DataStatus::Error || m_block.offset != m_end) {
      m_failed = true;
      return -1;
    }
    m_used = 0;
  }
  if (m_used == m_block.size) {
    m_failed = true;  // nothing but empty blocks
    return -1;
  }
  const size_t count = std::min(a_size, m_block.size - m_used);
  std::memcpy(a_buffer, static_cast<const unsigned char*>(m_block.data) + m_used, count);
  m_used += count;
  m_end += count;
  return static_cast<ssize_t>(count);
}

}  // namespace Vantle::Archive
