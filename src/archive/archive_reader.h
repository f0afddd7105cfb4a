// One pass of libarchive over an archive source: the readers the layer
// accepts, the callbacks that feed libarchive from the source, and the
// handle that frees it. A pass reads forward; a new pass starts at the top.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/archive_source.h"

namespace Vantle::Archive {

struct ArchiveReadFree {
  void operator()(struct archive* a_archive) const noexcept { archive_read_free(a_archive); }
};
using ArchiveHandle = std::unique_ptr<struct archive, ArchiveReadFree>;

class ArchiveReader {
 public:
  // Bytes handed to libarchive per read.
  static constexpr size_t kBlockSize = 1 << 16;

  // Starts a pass: formats 7z, ZIP, RAR 4 and 5, CAB and tar, compression
  // filters gzip, bzip2, xz, lzma and compress (.Z), and the raw reader that
  // takes a compressed stream with no archive inside. No passphrase is ever
  // offered. Null when libarchive cannot open the source.
  static std::unique_ptr<ArchiveReader> Start(const ArchiveSource& a_source);

  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  ~ArchiveReader() = default;

  struct archive* Handle() const noexcept {
    return m_archive.get();
  }
  // Whether reading the source itself failed (as opposed to its contents
  // being corrupt).
  bool SourceFailed() const noexcept { return m_cursor.failed; }
  // Bytes of the source consumed so far.
  uint64_t Position() const noexcept { return m_cursor.position; }

 private:
  struct Cursor {
    const ArchiveSource* source = nullptr;
    uint64_t position = 0;
    bool failed = false;
    std::vector<unsigned char> buffer;
  };

  ArchiveReader() = default;

  static la_ssize_t Read(struct archive* a_archive, void* a_cursor, const void** a_block);
  static la_int64_t Skip(struct archive* a_archive, void* a_cursor, la_int64_t a_request);
  static la_int64_t Seek(struct archive* a_archive, void* a_cursor, la_int64_t a_offset, int a_whence);

  // Declared before the handle: libarchive may call back while it is freed.
  Cursor m_cursor;
  ArchiveHandle m_archive;
};

}  // namespace Vantle::Archive
