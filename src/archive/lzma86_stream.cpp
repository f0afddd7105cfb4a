#include "archive/lzma86_stream.h"

#include <cstdlib>
#include <cstring>

#include "archive/archive_limits.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/lzma86_stream");

namespace Vantle::Archive {
namespace {

constexpr uint8_t kMaxPropertiesByte = 9 * 5 * 5;
constexpr uint32_t kMinDictionary = 1u << 12;
// The format allows up to 1.5 GiB; the layer's decoders take no more than
// kMaxDecoderMemory.
constexpr uint32_t kMaxDictionary = static_cast<uint32_t>(kMaxDecoderMemory);
// Output the probe decodes before it believes the header.
constexpr size_t kProbeOutput = 1 << 12;

bool IsPlausibleDictionary(uint32_t a_size, uint32_t a_max) {
  if (a_size < kMinDictionary || a_size > a_max) return false;
  for (unsigned shift = 12; shift <= 30; ++shift) {
    if (a_size == (1u << shift)) return true;
    if (shift <= 29 && a_size == (3u << shift)) return true;
  }
  return false;
}

}  // namespace

std::optional<Lzma86Header> Lzma86Header::Parse(const uint8_t* a_bytes, size_t a_size) noexcept {
  return Parse(a_bytes, a_size, kMaxDictionary);
}

std::optional<Lzma86Header> Lzma86Header::Parse(const uint8_t* a_bytes, size_t a_size,
                                                uint32_t a_maxDictionary) noexcept {
  if (a_size < kSize || a_bytes[0] > 1 || a_bytes[1] >= kMaxPropertiesByte) return std::nullopt;
  Lzma86Header header;
  header.x86Filter = a_bytes[0] == 1;
  std::memcpy(header.properties, a_bytes + 1, sizeof(header.properties));
  uint32_t dictionary = 0;
  for (int i = 3; i >= 0; --i) dictionary = (dictionary << 8) | a_bytes[2 + i];
  if (!IsPlausibleDictionary(dictionary, a_maxDictionary)) return std::nullopt;
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = (size << 8) | a_bytes[6 + i];
  header.uncompressedSize = size;
  return header;
}

std::optional<Lzma86Header> Lzma86EntryStream::Probe(const ArchiveSource& a_source) {
  uint8_t bytes[Lzma86Header::kSize];
  if (a_source.ReadAt(0, bytes, sizeof(bytes)) != static_cast<ssize_t>(sizeof(bytes))) return std::nullopt;
  std::optional<Lzma86Header> header = Lzma86Header::Parse(bytes, sizeof(bytes));
  if (!header) {
    if (Lzma86Header::Parse(bytes, sizeof(bytes), Lzma86Header::kMaxFormatDictionary)) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 4);
    }
    return std::nullopt;
  }
  Lzma86EntryStream stream(a_source, *header, u"");
  ArchiveEntryInfo entry;
  if (stream.Next(entry) != EntryStatus::Entry) return std::nullopt;
  // Decoding the first output (or all of a small stream) weeds out files
  // that only happen to start like a header.
  uint64_t decoded = 0;
  for (unsigned blocks = 0; blocks < 64 && decoded < kProbeOutput; ++blocks) {
    DataBlock block;
    const DataStatus status = stream.ReadBlock(block);
    if (status == DataStatus::End) return header;
    if (status == DataStatus::Error) return std::nullopt;
    decoded += block.size;
  }
  if (decoded < kProbeOutput) return std::nullopt;
  return header;
}

Lzma86EntryStream::Lzma86EntryStream(const ArchiveSource& a_source, Lzma86Header a_header, std::u16string a_name)
    : m_source(a_source), m_header(a_header), m_name(std::move(a_name)), m_input(kBufferSize), m_output(kBufferSize) {}

Lzma86EntryStream::~Lzma86EntryStream() {
  if (m_decoderStarted) lzma_end(&m_stream);
}

bool Lzma86EntryStream::StartDecoder() {
  lzma_filter lzma{};
  lzma.id = LZMA_FILTER_LZMA1;
  if (lzma_properties_decode(&lzma, nullptr, m_header.properties, sizeof(m_header.properties)) != LZMA_OK) {
    return false;
  }
  auto* options = static_cast<lzma_options_lzma*>(lzma.options);
  // The extended LZMA1 decoder stops at the declared size, so a stream
  // cannot produce more than its header says; an end marker may follow.
  lzma.id = LZMA_FILTER_LZMA1EXT;
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<uint32_t>(m_header.uncompressedSize);
  options->ext_size_high = static_cast<uint32_t>(m_header.uncompressedSize >> 32);
  lzma_filter chain[3];
  size_t count = 0;
  if (m_header.x86Filter) chain[count++] = lzma_filter{LZMA_FILTER_X86, nullptr};
  chain[count++] = lzma;
  chain[count] = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
  // The raw decoder has no memory limit of its own: it is checked first.
  const uint64_t memory = lzma_raw_decoder_memusage(chain);
  const lzma_ret started = memory <= kLzmaMemoryLimit ? lzma_raw_decoder(&m_stream, chain) : LZMA_MEMLIMIT_ERROR;
  std::free(options);
  if (started != LZMA_OK) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 1, static_cast<int32_t>(started));
    return false;
  }
  m_decoderStarted = true;
  return true;
}

EntryStatus Lzma86EntryStream::Next(ArchiveEntryInfo& a_entry) {
  if (m_entryServed) return EntryStatus::End;
  if (!StartDecoder()) return EntryStatus::Error;
  m_entryServed = true;
  a_entry = ArchiveEntryInfo{};
  a_entry.path = m_name;
  a_entry.kind = EntryKind::File;
  a_entry.packedSize = m_source.Size() - Lzma86Header::kSize;
  if (m_header.uncompressedSize != Lzma86Header::kUnknownSize) a_entry.declaredSize = m_header.uncompressedSize;
  return EntryStatus::Entry;
}

DataStatus Lzma86EntryStream::ReadBlock(DataBlock& a_block) {
  if (!m_decoderStarted) return DataStatus::Error;
  if (m_finished) return DataStatus::End;
  m_stream.next_out = m_output.data();
  m_stream.avail_out = m_output.size();
  // Every round either consumes input, produces output or ends: input is
  // refilled only when used up, and a refill that finds no more input turns
  // on LZMA_FINISH, after which the decoder must end or fail.
  for (unsigned rounds = 0; rounds < 1u << 20; ++rounds) {
    lzma_action action = LZMA_RUN;
    if (m_stream.avail_in == 0) {
      const ssize_t got = m_source.ReadAt(m_inputPosition, m_input.data(), m_input.size());
      if (got < 0) {
        m_sourceFailed = true;
        return DataStatus::Error;
      }
      m_inputPosition += static_cast<uint64_t>(got);
      m_stream.next_in = m_input.data();
      m_stream.avail_in = static_cast<size_t>(got);
      if (got == 0) action = LZMA_FINISH;
    }
    const lzma_ret result = lzma_code(&m_stream, action);
    const size_t produced = m_output.size() - m_stream.avail_out;
    if (result == LZMA_STREAM_END) {
      m_finished = true;
      if (m_header.uncompressedSize != Lzma86Header::kUnknownSize &&
          m_outputTotal + produced != m_header.uncompressedSize) {
        return DataStatus::Error;
      }
      // Compressed data left over means the stream runs on past the size
      // its header declares.
      if (m_stream.avail_in > 0 || m_inputPosition < m_source.Size()) {
        XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 3, m_outputTotal + produced);
        return DataStatus::Error;
      }
    } else if (result != LZMA_OK) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 2, static_cast<int32_t>(result));
      return DataStatus::Error;
    }
    if (produced > 0 || m_finished) {
      if (produced == 0) return DataStatus::End;
      a_block.data = m_output.data();
      a_block.size = produced;
      a_block.offset = m_outputTotal;
      m_outputTotal += produced;
      return DataStatus::Block;
    }
    if (action == LZMA_FINISH) return DataStatus::Error;  // input ended before the stream did
  }
  return DataStatus::Error;
}

}  // namespace Vantle::Archive
