// Forward-only byte sources between the archive file and a libarchive pass:
// the file read from its start, the output of a compression layer the
// archive layer decodes itself (see xz_stream.h), and the data of the one
// entry of a libarchive pass over compression alone. Each stream owns the
// stream it reads from; the archive source outlives them all. One thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/archive_source.h"
#include "archive/entry_stream.h"

namespace Vantle::Archive {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to a_size bytes into a_buffer: 0 at the end, -1 when the bytes cannot
  // be produced (the file cannot be read, the data is corrupt, a decoder
  // would need more memory than it may take).
  virtual ssize_t Read(void* a_buffer, size_t a_size) = 0;
  // Whether reading the archive file itself failed.
  virtual bool SourceFailed() const = 0;
};

// The archive file from its first byte.
class SourceStream final : public ByteStream {
 public:
  explicit SourceStream(const ArchiveSource& a_source) : m_source(a_source) {}
  ssize_t Read(void* a_buffer, size_t a_size) override;
  bool SourceFailed() const override { return m_failed; }

 private:
  const ArchiveSource& m_source;
  uint64_t m_position = 0;
  bool m_failed = false;
};

// The data of the current entry of an entry stream, read in order.
class EntryDataStream final : public ByteStream {
 public:
  explicit EntryDataStream(std::unique_ptr<EntryStream> a_entries) : m_entries(std::move(a_entries)) {}
  ssize_t Read(void* a_buffer, size_t a_size) override;
  bool SourceFailed() const override { return m_entries->SourceFailed(); }

 private:
  std::unique_ptr<EntryStream> m_entries;
  DataBlock m_block;
  size_t m_used = 0;   // bytes of m_block already handed out
  uint64_t m_end = 0;  // bytes handed out in all
  bool m_done = false;
  bool m_failed = false;
};

}  // namespace Vantle::Archive
