// The entry pass over an archive libarchive reads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "archive/archive_reader.h"
#include "archive/entry_stream.h"
#include "archive/gzip_integrity.h"

namespace Vantle::Archive {

// How the data of a raw compressed stream is checked against a gzip file's
// own check values when its reader reaches the end.
enum class GzipCheck : uint8_t {
  None,
  Members,  // the outermost layer is gzip around another compression: its members must be intact
  Output,   // gzip is the only layer: its members must be intact and decode to exactly the data read
};

class LibarchiveEntryStream final : public EntryStream {
 public:
  // a_singleStreamName names the one entry of a raw compressed stream; it is
  // set exactly when the link found no archive inside the compression.
  // a_gzipCheck applies to that entry, with a_source the gzip file.
  // a_readFile is the archive file when the reader reads it itself (not the
  // output of a decoding step): only then can a ZIP's LZMA entries be
  // checked, and otherwise they are refused.
  LibarchiveEntryStream(std::unique_ptr<ArchiveReader> a_reader, std::optional<std::u16string> a_singleStreamName,
                        uint64_t a_sourceSize, GzipCheck a_gzipCheck = GzipCheck::None,
                        const ArchiveSource* a_source = nullptr, const ArchiveSource* a_readFile = nullptr);

  // Hands the stream a header its reader has already read (the link reads
  // the first one to learn the format); the next Next() reports it.
  void Prime(int a_result, struct archive_entry* a_entry) noexcept;

  EntryStatus Next(ArchiveEntryInfo& a_entry) override;
  DataStatus ReadBlock(DataBlock& a_block) override;
  bool SourceFailed() const override { return m_reader->SourceFailed(); }
  uint64_t SkippedHeaders() const override { return m_skippedHeaders; }

 private:
  // Empty blocks in a row after which an entry's data counts as stuck.
  static constexpr unsigned kMaxEmptyBlocks = 4096;

  // Whether the data read so far is what the gzip file declares.
  bool GzipIntact() const;
  // The next header: the primed one first, then the reader's.
  int NextHeader(struct archive_entry*& a_entry);
  // Whether the decoder of the current ZIP entry, by the method its header
  // names, may be let run: an LZMA dictionary is checked in the file, an xz
  // entry's blocks cannot be and are refused.
  bool ZipDecoderWithinBound();

  std::unique_ptr<ArchiveReader> m_reader;
  std::optional<std::u16string> m_singleStreamName;
  uint64_t m_sourceSize;
  GzipCheck m_gzipCheck;
  const ArchiveSource* m_source;
  const ArchiveSource* m_readFile;
  std::optional<bool> m_zipLzmaWithin;  // checked once, when the first LZMA entry is met
  GzipDigest m_read;  // of the data handed out, for GzipCheck::Output
  bool m_readInOrder = true;
  bool m_primed = false;
  int m_primedResult = ARCHIVE_OK;
  struct archive_entry* m_primedEntry = nullptr;
  bool m_broken = false;
  unsigned m_emptyBlocks = 0;
  uint64_t m_skippedHeaders = 0;
};

}  // namespace Vantle::Archive
