// An opened archive: its bytes, what it is, and the innermost archive that
// listing and extraction work on. Compression around an archive (tar.gz,
// tar.bz2, tar.xz, .tlz, ...) is seen through, so a compressed tar is its
// tar; a compressed stream with no archive inside is one item, named by the
// single-stream rule.
#pragma once

#include <memory>
#include <string>

#include "archive/archive_reader.h"
#include "archive/archive_source.h"
#include "archive/entry_stream.h"
#include "archive/libarchive_entry_stream.h"
#include "archive/lzma86_stream.h"

namespace Vantle::Archive {

enum class InnermostKind : uint8_t {
  Archive,       // an archive libarchive reads (7z, ZIP, RAR, CAB, tar), compressed or not
  SingleStream,  // gzip, bzip2, xz, lzma or Z around no archive
  Lzma86,
};

class ArchiveLink {
 public:
  // Opens a_path (UTF-8) with format detection. Null when the file cannot
  // be read or no format recognises it.
  static std::unique_ptr<ArchiveLink> Open(const std::string& a_path);

  ArchiveLink(const ArchiveLink&) = delete;
  ArchiveLink& operator=(const ArchiveLink&) = delete;
  ~ArchiveLink();

  bool IsOpen() const noexcept { return m_source != nullptr; }
  void Close() noexcept;

  // A new pass from the first entry. Null when the link is closed or the
  // archive cannot be read again.
  std::unique_ptr<EntryStream> NewPass();

 private:
  ArchiveLink() = default;
  bool Recognise();
  bool RecogniseWith(ArchiveReader::ReaderSet a_readers);

  std::unique_ptr<ArchiveSource> m_source;
  InnermostKind m_kind = InnermostKind::Archive;
  ArchiveReader::ReaderSet m_readers = ArchiveReader::kAllReaders;
  std::u16string m_singleStreamName;  // the single item's name for SingleStream and Lzma86
  // libarchive does not check gzip trailers; a single stream's are checked here.
  GzipCheck m_gzipCheck = GzipCheck::None;
  Lzma86Header m_lzma86;
  // The pass the link read its first header with, handed to the first
  // NewPass so that opening and listing read the archive once.
  std::unique_ptr<LibarchiveEntryStream> m_firstPass;
};

}  // namespace Vantle::Archive
