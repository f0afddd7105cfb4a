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
#include "archive/byte_stream.h"

namespace Vantle::Archive {

struct ArchiveReadFree {
  void operator()(struct archive* a_archive) const noexcept { archive_read_free(a_archive); }
};
using ArchiveHandle = std::unique_ptr<struct archive, ArchiveReadFree>;

class ArchiveReader {
 public:
  // Bytes handed to libarchive per read.
  static constexpr size_t kBlockSize = 1 << 16;

  // Which readers a pass offers libarchive: one bit per archive format and
  // one for the compression filters.
  using ReaderSet = uint32_t;
  static constexpr ReaderSet kSevenZip = 1u << 0;
  static constexpr ReaderSet kZip = 1u << 1;
  static constexpr ReaderSet kRar = 1u << 2;  // RAR 4 and RAR 5
  static constexpr ReaderSet kCab = 1u << 3;
  static constexpr ReaderSet kTar = 1u << 4;
  static constexpr ReaderSet kRaw = 1u << 5;      // a compressed stream with no archive inside
  static constexpr ReaderSet kFilters = 1u << 6;  // gzip, bzip2, lzma, compress (.Z); xz is decoded apart
  static constexpr ReaderSet kAllReaders = kSevenZip | kZip | kRar | kCab | kTar | kRaw | kFilters;

  // The smallest set that reads a source starting with a_head, judged by
  // the unmistakable signatures of uncompressed archives; kAllReaders for
  // anything else. Setting up fewer readers is cheaper, and the link falls
  // back to every reader when the guess does not read.
  static ReaderSet ReadersFor(const unsigned char* a_head, size_t a_size) noexcept;

  // Starts a pass with a_readers. No passphrase is ever offered. Null when
  // libarchive cannot open the source. Over the file itself, libarchive may
  // seek; over a stream (the output of a layer decoded before it) it reads
  // forward only, and the reader owns the stream.
  static std::unique_ptr<ArchiveReader> Start(const ArchiveSource& a_source, ReaderSet a_readers);
  static std::unique_ptr<ArchiveReader> Start(std::unique_ptr<ByteStream> a_input, ReaderSet a_readers);

  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  ~ArchiveReader() = default;

  struct archive* Handle() const noexcept {
    return m_archive.get();
  }
  // Whether reading the source itself failed (as opposed to its contents
  // being corrupt).
  bool SourceFailed() const noexcept { return m_cursor.failed || (m_input && m_input->SourceFailed()); }

 private:
  struct Cursor {
    const ArchiveSource* source = nullptr;  // the file, or
    ByteStream* stream = nullptr;           // the stream read forward
    uint64_t position = 0;
    bool failed = false;
    std::unique_ptr<unsigned char[]> buffer;  // kBlockSize bytes, left uninitialised
  };

  ArchiveReader() = default;
  // Registers a_readers and opens the pass; false when libarchive cannot.
  bool Open(ReaderSet a_readers, bool a_seekable);

  static la_ssize_t Read(struct archive* a_archive, void* a_cursor, const void** a_block);
  static la_int64_t Skip(struct archive* a_archive, void* a_cursor, la_int64_t a_request);
  static la_int64_t Seek(struct archive* a_archive, void* a_cursor, la_int64_t a_offset, int a_whence);

  // Declared before the handle: libarchive may call back while it is freed.
  std::unique_ptr<ByteStream> m_input;
  Cursor m_cursor;
  ArchiveHandle m_archive;
};

}  // namespace Vantle::Archive
