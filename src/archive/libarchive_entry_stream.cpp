#include "archive/libarchive_entry_stream.h"

#include <zlib.h>

#include <string_view>

#include "archive/archive_limits.h"
#include "archive/archive_path.h"
#include "archive/zip_check.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/libarchive_entry_stream");

namespace Vantle::Archive {
namespace {

bool IsAscii(const char* a_text) noexcept {
  for (; *a_text != '\0'; ++a_text) {
    if (static_cast<unsigned char>(*a_text) >= 0x80) return false;
  }
  return true;
}

// The kind of a libarchive entry: links first (a hard link entry carries
// the regular-file type), then the file type.
EntryKind EntryKindOf(struct archive_entry* a_entry) noexcept {
  if (archive_entry_hardlink(a_entry) != nullptr) return EntryKind::HardLink;
  switch (archive_entry_filetype(a_entry)) {
    case AE_IFREG:
    case 0:  // formats that store no type hold plain files
      return EntryKind::File;
    case AE_IFDIR:
      return EntryKind::Folder;
    case AE_IFLNK:
      return EntryKind::SymbolicLink;
    default:
      return EntryKind::Other;
  }
}

}  // namespace

LibarchiveEntryStream::LibarchiveEntryStream(std::unique_ptr<ArchiveReader> a_reader,
                                             std::optional<std::u16string> a_singleStreamName, uint64_t a_sourceSize,
                                             GzipCheck a_gzipCheck, const ArchiveSource* a_source,
                                             const ArchiveSource* a_readFile)
    : m_reader(std::move(a_reader)),
      m_singleStreamName(std::move(a_singleStreamName)),
      m_sourceSize(a_sourceSize),
      m_gzipCheck(a_source != nullptr && m_singleStreamName ? a_gzipCheck : GzipCheck::None),
      m_source(a_source),
      m_readFile(a_readFile) {
  m_read.crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
}

bool LibarchiveEntryStream::GzipIntact() const {
  if (m_gzipCheck == GzipCheck::None) return true;
  if (m_gzipCheck == GzipCheck::Output) {
    if (!m_readInOrder) return false;
    // One member, the common case: its trailer describes all of the data.
    const std::optional<GzipDigest> trailer = GzipTrailer(*m_source);
    if (trailer && trailer->crc == m_read.crc && trailer->length == (m_read.length & 0xFFFFFFFFull)) return true;
  }
  const std::optional<GzipDigest> decoded = DecodeGzipMembers(*m_source);
  if (!decoded) return false;
  return m_gzipCheck == GzipCheck::Members || *decoded == m_read;
}

void LibarchiveEntryStream::Prime(int a_result, struct archive_entry* a_entry) noexcept {
  m_primed = true;
  m_primedResult = a_result;
  m_primedEntry = a_entry;
}

bool LibarchiveEntryStream::ZipDecoderWithinBound() {
  struct archive* handle = m_reader->Handle();
  if ((archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP) return true;
  // libarchive names a ZIP entry's method in the format name of its header.
  const char* formatName = archive_format_name(handle);
  const std::string_view name = formatName != nullptr ? formatName : "";
  if (name.ends_with("(xz)")) return false;
  if (!name.ends_with("(lzma)")) return true;
  // Behind compression the entry's data is not where it lies in the file.
  if (m_readFile == nullptr || archive_filter_count(handle) > 1) return false;
  if (!m_zipLzmaWithin) m_zipLzmaWithin = ZipLzmaDictionariesWithin(*m_readFile, kMaxDecoderMemory);
  return *m_zipLzmaWithin;
}

int LibarchiveEntryStream::NextHeader(struct archive_entry*& a_entry) {
  if (m_primed) {
    m_primed = false;
    a_entry = m_primedEntry;
    return m_primedResult;
  }
  return archive_read_next_header(m_reader->Handle(), &a_entry);
}

EntryStatus LibarchiveEntryStream::Next(ArchiveEntryInfo& a_entry) {
  if (m_broken) return EntryStatus::Error;
  struct archive* handle = m_reader->Handle();
  struct archive_entry* entry = nullptr;
  int result = NextHeader(entry);
  // A header the reader could not use (ARCHIVE_RETRY: a damaged header,
  // ARCHIVE_FAILED: an entry it gave up on) is passed over, so that the
  // entries after it are still seen; as long as each try moves on through
  // the archive, this ends.
  for (uint64_t skipped = 0; (result == ARCHIVE_RETRY || result == ARCHIVE_FAILED) && skipped < kMaxEntriesPerPass;
       ++skipped) {
    const la_int64_t before = archive_filter_bytes(handle, 0);
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 4, static_cast<int32_t>(result),
               archive_error_string(handle));
    ++m_skippedHeaders;
    result = archive_read_next_header(handle, &entry);
    if ((result == ARCHIVE_RETRY || result == ARCHIVE_FAILED) && archive_filter_bytes(handle, 0) == before) break;
  }
  if (result == ARCHIVE_EOF) return EntryStatus::End;
  if ((result != ARCHIVE_OK && result != ARCHIVE_WARN) || entry == nullptr) {
    // A fatal error, or a damaged header that does not let the reader move
    // on: what follows cannot be read.
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 1, static_cast<int32_t>(result),
               archive_error_string(handle));
    m_broken = true;
    return EntryStatus::Error;
  }
  m_emptyBlocks = 0;
  a_entry = ArchiveEntryInfo{};
  // The name as the reader keeps it is ASCII for most archives, and ASCII
  // needs no conversion; anything else is asked for as UTF-8.
  const char* stored = archive_entry_pathname(entry);
  if (stored == nullptr || !IsAscii(stored)) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) stored = utf8;
  }
  a_entry.kind = EntryKindOf(entry);
  a_entry.encrypted = archive_entry_is_encrypted(entry) != 0;
  a_entry.refused = !ZipDecoderWithinBound();
  if (a_entry.refused) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 5, archive_format_name(handle));
  }
  a_entry.sparse = archive_entry_sparse_count(entry) > 0;
  if (m_singleStreamName) {
    a_entry.path = *m_singleStreamName;
    a_entry.kind = EntryKind::File;
    a_entry.packedSize = m_sourceSize;
  } else {
    a_entry.path = ListingPath(stored != nullptr ? stored : "");
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
      a_entry.declaredSize = static_cast<uint64_t>(archive_entry_size(entry));
    }
  }
  return EntryStatus::Entry;
}

DataStatus LibarchiveEntryStream::ReadBlock(DataBlock& a_block) {
  if (m_broken) return DataStatus::Error;
  struct archive* handle = m_reader->Handle();
  const void* data = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  const int result = archive_read_data_block(handle, &data, &size, &offset);
  if (result == ARCHIVE_EOF) {
    if (GzipIntact()) return DataStatus::End;
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 3, m_read.length);
    return DataStatus::Error;
  }
  // ARCHIVE_WARN here is a checksum or length mismatch found at the end of
  // the data: the bytes already read are not the item.
  if (result != ARCHIVE_OK || offset < 0) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 2, static_cast<int32_t>(result),
               archive_error_string(handle));
    if (result == ARCHIVE_FATAL) m_broken = true;
    return DataStatus::Error;
  }
  if (size == 0 && ++m_emptyBlocks > kMaxEmptyBlocks) return DataStatus::Error;
  if (size != 0) m_emptyBlocks = 0;
  a_block.data = data;
  a_block.size = size;
  a_block.offset = static_cast<uint64_t>(offset);
  if (m_gzipCheck == GzipCheck::Output && size != 0) {
    if (a_block.offset != m_read.length) m_readInOrder = false;
    m_read.crc = static_cast<uint32_t>(crc32_z(m_read.crc, static_cast<const Bytef*>(data), size));
    m_read.length += size;
  }
  return DataStatus::Block;
}

}  // namespace Vantle::Archive
