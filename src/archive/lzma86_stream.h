// lzma86: one LZMA1 stream behind a 14-byte header, optionally with the
// x86 branch filter. libarchive has no reader for it; liblzma's raw decoder
// does the work.
//
//   offset 0   1 byte   filter: 0 none, 1 x86 BCJ
//   offset 1   5 bytes  LZMA properties (lc/lp/pb byte, dictionary size)
//   offset 6   8 bytes  uncompressed size, little-endian; all ones: unknown
//   offset 14           raw LZMA1 data
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_source.h"
#include "archive/entry_stream.h"

namespace Vantle::Archive {

struct Lzma86Header {
  static constexpr size_t kSize = 14;
  static constexpr uint64_t kUnknownSize = UINT64_MAX;

  bool x86Filter = false;
  uint8_t properties[5] = {};
  uint64_t uncompressedSize = kUnknownSize;

  // The largest dictionary the format allows.
  static constexpr uint32_t kMaxFormatDictionary = 3u << 29;

  // Parses and checks the header: filter byte 0 or 1, properties byte below
  // 9 * 5 * 5, dictionary size 2^n or 3 * 2^n from 4 KiB to the layer's
  // decoder bound (the format allows up to 1.5 GiB), or to a_maxDictionary.
  static std::optional<Lzma86Header> Parse(const uint8_t* a_bytes, size_t a_size) noexcept;
  static std::optional<Lzma86Header> Parse(const uint8_t* a_bytes, size_t a_size, uint32_t a_maxDictionary) noexcept;
};

class Lzma86EntryStream final : public EntryStream {
 public:
  // The header of an lzma86 stream: it checks out and the first output
  // decodes without error. None for any other source.
  static std::optional<Lzma86Header> Probe(const ArchiveSource& a_source);

  // A pass over a source that Probe accepted; its one entry is a_name.
  Lzma86EntryStream(const ArchiveSource& a_source, Lzma86Header a_header, std::u16string a_name);
  ~Lzma86EntryStream() override;

  EntryStatus Next(ArchiveEntryInfo& a_entry) override;
  DataStatus ReadBlock(DataBlock& a_block) override;
  bool SourceFailed() const override { return m_sourceFailed; }

 private:
  static constexpr size_t kBufferSize = 1 << 16;

  bool StartDecoder();

  const ArchiveSource& m_source;
  Lzma86Header m_header;
  std::u16string m_name;
  lzma_stream m_stream = LZMA_STREAM_INIT;
  bool m_decoderStarted = false;
  bool m_entryServed = false;
  bool m_finished = false;
  bool m_sourceFailed = false;
  uint64_t m_inputPosition = Lzma86Header::kSize;
  uint64_t m_outputTotal = 0;
  std::vector<uint8_t> m_input;
  std::vector<uint8_t> m_output;
};

}  // namespace Vantle::Archive
