#include "archive/archive_reader.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "support/trace.h"

XRSM_TRACE_UNIT("archive/archive_reader");

namespace Vantle::Archive {
namespace {

struct ReaderSupport {
  ArchiveReader::ReaderSet set;
  const char* name;
  int (*enable)(struct archive*);
};

// Archive formats and filters, in no particular order: libarchive lets
// every reader bid on the first bytes and takes the best bid. Any number of
// filters may wrap the archive (tar.gz, a gzip inside a bzip2, ...).
constexpr ReaderSupport kReaders[] = {
    {ArchiveReader::kSevenZip, "7z", archive_read_support_format_7zip},
    {ArchiveReader::kZip, "zip", archive_read_support_format_zip},
    {ArchiveReader::kRar, "rar", archive_read_support_format_rar},
    {ArchiveReader::kRar, "rar5", archive_read_support_format_rar5},
    {ArchiveReader::kCab, "cab", archive_read_support_format_cab},
    {ArchiveReader::kTar, "tar", archive_read_support_format_tar},
    // Bids lowest of all, so it only takes what no archive reader wants; the
    // link accepts it only behind a compression filter.
    {ArchiveReader::kRaw, "raw", archive_read_support_format_raw},
    // A filter that answers with a warning would run an external program in
    // the host's process; libarchive is not built that way here, and the
    // trace shows it if a build ever is. xz is not among them: libarchive's
    // xz reader takes whatever dictionary a block asks for, so the layer
    // decodes xz itself (xz_stream.h). The lzma reader only accepts headers
    // with dictionaries of at most 128 MiB.
    {ArchiveReader::kFilters, "gzip", archive_read_support_filter_gzip},
    {ArchiveReader::kFilters, "bzip2", archive_read_support_filter_bzip2},
    {ArchiveReader::kFilters, "lzma", archive_read_support_filter_lzma},
    {ArchiveReader::kFilters, "compress", archive_read_support_filter_compress},
};

struct Signature {
  size_t offset;
  std::string_view magic;
  ArchiveReader::ReaderSet readers;
};

constexpr Signature kSignatures[] = {
    {0, std::string_view("PK\x03\x04", 4), ArchiveReader::kZip},
    {0, std::string_view("PK\x05\x06", 4), ArchiveReader::kZip},
    {0, std::string_view("7z\xBC\xAF\x27\x1C", 6), ArchiveReader::kSevenZip},
    {0, std::string_view("Rar!\x1A\x07", 6), ArchiveReader::kRar},
    {0, std::string_view("MSCF\0\0\0\0", 8), ArchiveReader::kCab},
    {257, std::string_view("ustar", 5), ArchiveReader::kTar},
};

}  // namespace

ArchiveReader::ReaderSet ArchiveReader::ReadersFor(const unsigned char* a_head, size_t a_size) noexcept {
  for (const Signature& signature : kSignatures) {
    if (a_size < signature.offset || a_size - signature.offset < signature.magic.size()) continue;
    if (std::memcmp(a_head + signature.offset, signature.magic.data(), signature.magic.size()) == 0) {
      return signature.readers;
    }
  }
  return kAllReaders;
}

std::unique_ptr<ArchiveReader> ArchiveReader::Start(const ArchiveSource& a_source, ReaderSet a_readers) {
  std::unique_ptr<ArchiveReader> reader(new ArchiveReader());
  reader->m_cursor.source = &a_source;
  if (!reader->Open(a_readers, true)) return nullptr;
  return reader;
}

std::unique_ptr<ArchiveReader> ArchiveReader::Start(std::unique_ptr<ByteStream> a_input, ReaderSet a_readers) {
  if (!a_input) return nullptr;
  std::unique_ptr<ArchiveReader> reader(new ArchiveReader());
  reader->m_input = std::move(a_input);
  reader->m_cursor.stream = reader->m_input.get();
  if (!reader->Open(a_readers, false)) return nullptr;
  return reader;
}

bool ArchiveReader::Open(ReaderSet a_readers, bool a_seekable) {
  m_cursor.buffer.reset(new unsigned char[kBlockSize]);
  m_archive.reset(archive_read_new());
  struct archive* handle = m_archive.get();
  if (handle == nullptr) return false;
  for (const ReaderSupport& support : kReaders) {
    if ((support.set & a_readers) != 0 && support.enable(handle) != ARCHIVE_OK) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 1, support.name);
    }
  }
  archive_read_set_read_callback(handle, &ArchiveReader::Read);
  // A stream has no skip or seek: libarchive reads on instead.
  if (a_seekable) {
    archive_read_set_skip_callback(handle, &ArchiveReader::Skip);
    archive_read_set_seek_callback(handle, &ArchiveReader::Seek);
  }
  archive_read_set_callback_data(handle, &m_cursor);
  if (archive_read_open1(handle) != ARCHIVE_OK) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kInformation, 3, archive_error_string(handle));
    return false;
  }
  return true;
}

la_ssize_t ArchiveReader::Read(struct archive* a_archive, void* a_cursor, const void** a_block) {
  auto* cursor = static_cast<Cursor*>(a_cursor);
  const ssize_t got = cursor->stream != nullptr
                          ? cursor->stream->Read(cursor->buffer.get(), kBlockSize)
                          : cursor->source->ReadAt(cursor->position, cursor->buffer.get(), kBlockSize);
  if (got < 0) {
    // A stream that fails may only have met corrupt data; the file itself
    // failing is told apart by SourceFailed.
    if (cursor->stream == nullptr) cursor->failed = true;
    archive_set_error(a_archive, EIO, "archive source read failed");
    return ARCHIVE_FATAL;
  }
  cursor->position += static_cast<uint64_t>(got);
  *a_block = cursor->buffer.get();
  return got;
}

la_int64_t ArchiveReader::Skip(struct archive*, void* a_cursor, la_int64_t a_request) {
  auto* cursor = static_cast<Cursor*>(a_cursor);
  if (a_request <= 0) return 0;
  const uint64_t size = cursor->source->Size();
  const uint64_t left = size > cursor->position ? size - cursor->position : 0;
  const uint64_t skipped = std::min<uint64_t>(left, static_cast<uint64_t>(a_request));
  cursor->position += skipped;
  return static_cast<la_int64_t>(skipped);
}

la_int64_t ArchiveReader::Seek(struct archive* a_archive, void* a_cursor, la_int64_t a_offset, int a_whence) {
  auto* cursor = static_cast<Cursor*>(a_cursor);
  const int64_t size = static_cast<int64_t>(std::min<uint64_t>(cursor->source->Size(), INT64_MAX));
  int64_t base = 0;
  switch (a_whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(cursor->position);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return ARCHIVE_FATAL;
  }
  // Overflow-safe base + a_offset. As with lseek, a position past the end
  // is allowed; reads there find nothing.
  if ((a_offset > 0 && base > INT64_MAX - a_offset) || base + a_offset < 0) {
    archive_set_error(a_archive, EINVAL, "seek outside the archive");
    return ARCHIVE_FATAL;
  }
  cursor->position = static_cast<uint64_t>(base + a_offset);
  return base + a_offset;
}

}  // namespace Vantle::Archive
