// An opened archive: its bytes, what it is, and the innermost archive that
// listing and extraction work on. Compression around an archive (tar.gz,
// tar.bz2, tar.xz, .tlz, ...) is seen through, so a compressed tar is its
// tar; a compressed stream with no archive inside is one item, named by the
// single-stream rule.
//
// Compression is decoded in steps, outermost first: libarchive decodes
// gzip, bzip2, lzma and Z, the layer decodes xz itself (with a bound on its
// decoder's memory), and where an xz layer lies inside another compression
// the steps alternate. Every decoder whose memory a header chooses stays
// within kMaxDecoderMemory: 7z archives are only opened as the file itself,
// after their coders were checked (sevenzip_check.h); ZIP entries are
// checked as they are met (libarchive_entry_stream.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/archive_source.h"
#include "archive/byte_stream.h"
#include "archive/entry_stream.h"
#include "archive/libarchive_entry_stream.h"
#include "archive/lzma86_stream.h"
#include "archive/single_stream_name.h"

namespace Vantle::Archive {

enum class InnermostKind : uint8_t {
  Archive,       // an archive libarchive reads (7z, ZIP, RAR, CAB, tar), compressed or not
  SingleStream,  // gzip, bzip2, xz, lzma or Z around no archive
  Lzma86,
};

class ArchiveLink {
 public:
  // Opens a_path (UTF-8) with format detection. Null when the file cannot
  // be read, no format recognises it, or its decoders would need more memory
  // than they may take.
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
  // One step from the file towards the bytes the innermost reader sees.
  enum class DecodeStep : uint8_t {
    Xz,       // the layer's own xz decoder
    Filters,  // a libarchive pass over compression alone, whose one entry is the data
  };

  // One compression layer around a single stream, outermost first.
  struct Layer {
    StreamCompression compression;
    std::optional<std::string> storedName;  // the name a gzip header stores
  };

  // What one try of readers over the current steps found.
  enum class Found : uint8_t {
    Archive,
    SingleStream,
    InnerXz,  // a stream behind compression that is xz again: a step was added
    Nothing,
  };

  ArchiveLink() = default;
  bool Recognise();
  Found TryReaders(ArchiveReader::ReaderSet a_readers);
  // Records the compression one reader decoded, outermost first.
  void AddLayers(struct archive* a_handle, struct archive_entry* a_entry);
  std::u16string SingleStreamName() const;
  // A reader over the bytes the steps make of the file; null when a step
  // cannot start.
  std::unique_ptr<ArchiveReader> StartReader(ArchiveReader::ReaderSet a_readers) const;
  std::unique_ptr<ByteStream> BuildInput(bool& a_ok) const;
  // The memory each xz step may take: the steps of one pass share the bound.
  uint64_t XzMemoryLimit() const noexcept;
  std::unique_ptr<LibarchiveEntryStream> NewLibarchivePass(std::unique_ptr<ArchiveReader> a_reader) const;

  std::unique_ptr<ArchiveSource> m_source;
  std::vector<DecodeStep> m_steps;
  std::vector<Layer> m_layers;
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
