#include "archive/archive_link.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "archive/archive_limits.h"
#include "archive/archive_reader.h"
#include "archive/sevenzip_check.h"
#include "archive/xz_stream.h"
#include "platform/codepage.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/archive_link");

namespace Vantle::Archive {
namespace {

struct FilterLayer {
  int code;
  StreamCompression layer;
};

constexpr FilterLayer kFilterLayers[] = {
    {ARCHIVE_FILTER_GZIP, StreamCompression::Gzip},
    {ARCHIVE_FILTER_BZIP2, StreamCompression::Bzip2},
    {ARCHIVE_FILTER_LZMA, StreamCompression::Lzma},
    {ARCHIVE_FILTER_COMPRESS, StreamCompression::Compress},
};

std::optional<StreamCompression> LayerOf(int a_code) {
  for (const FilterLayer& entry : kFilterLayers) {
    if (entry.code == a_code) return entry.layer;
  }
  return std::nullopt;
}

// The compression layers of a reader, outermost first. libarchive numbers
// its filters from the one next to the format reader outwards; the last is
// the reader's input itself ("none").
std::vector<StreamCompression> CompressionLayers(struct archive* a_handle) {
  std::vector<StreamCompression> layers;
  const int count = archive_filter_count(a_handle);
  for (int index = count - 1; index >= 0; --index) {
    if (std::optional<StreamCompression> layer = LayerOf(archive_filter_code(a_handle, index))) {
      layers.push_back(*layer);
    }
  }
  return layers;
}

// The raw reader calls its entry "data" unless a gzip header gave a name.
constexpr char kRawDefaultName[] = "data";

// Most decoding steps between the file and the innermost reader: xz inside
// other compression inside xz, and so on, is unlikely beyond a few.
constexpr size_t kMaxDecodeSteps = 8;

// Readers for a source that is not the file itself: 7z needs to seek
// through its file, and its coders are checked in the file only.
constexpr ArchiveReader::ReaderSet kStreamReaders = ArchiveReader::kAllReaders & ~ArchiveReader::kSevenZip;

// Whether the first data of the current entry starts like an xz stream.
bool EntryDataStartsWithXz(struct archive* a_handle) {
  unsigned char start[sizeof(XzStream::kMagic)];
  size_t have = 0;
  for (unsigned blocks = 0; blocks < 64 && have < sizeof(start); ++blocks) {
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    if (archive_read_data_block(a_handle, &data, &size, &offset) != ARCHIVE_OK) break;
    const size_t take = std::min(size, sizeof(start) - have);
    std::memcpy(start + have, data, take);
    have += take;
  }
  return XzStream::StartsWithMagic(start, have);
}

}  // namespace

ArchiveLink::~ArchiveLink() = default;

std::unique_ptr<ArchiveLink> ArchiveLink::Open(const std::string& a_path) {
  std::unique_ptr<ArchiveLink> link(new ArchiveLink());
  link->m_source = ArchiveSource::Open(a_path);
  if (!link->m_source) return nullptr;
  if (!link->Recognise()) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kInformation, 1, a_path);
    return nullptr;
  }
  return link;
}

bool ArchiveLink::Recognise() {
  unsigned char head[512];
  const ssize_t got = m_source->ReadAt(0, head, sizeof(head));
  if (got < 0) return false;
  const size_t size = static_cast<size_t>(got);
  if (XzStream::StartsWithMagic(head, size)) {
    m_steps.push_back(DecodeStep::Xz);
    m_layers.push_back(Layer{StreamCompression::Xz, std::nullopt});
  } else {
    const ArchiveReader::ReaderSet guess = ArchiveReader::ReadersFor(head, size);
    if (guess == ArchiveReader::kSevenZip && !SevenZipDecodersWithin(*m_source, kMaxDecoderMemory)) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 4, m_source->Path());
      return false;
    }
    if (guess != ArchiveReader::kAllReaders && TryReaders(guess) == Found::Archive) return true;
  }
  // A 7z reader is offered only for the file that starts like one and was
  // checked above; anywhere else (behind compression, inside a program file)
  // its coders would go unchecked. Each round that finds xz inside adds a
  // step, and the steps are bounded.
  Found found = Found::InnerXz;
  for (size_t round = 0; round <= kMaxDecodeSteps && found == Found::InnerXz; ++round) {
    found = TryReaders(kStreamReaders);
  }
  if (found == Found::Archive || found == Found::SingleStream) return true;
  if (m_steps.empty()) {
    if (std::optional<Lzma86Header> lzma86 = Lzma86EntryStream::Probe(*m_source)) {
      m_lzma86 = *lzma86;
      m_kind = InnermostKind::Lzma86;
      Vantle::Platform::Utf8ToUtf16(StripCompressionExtension(m_source->FileName(), StreamCompression::Lzma86),
                                    m_singleStreamName);
      return true;
    }
  }
  return false;
}

void ArchiveLink::AddLayers(struct archive* a_handle, struct archive_entry* a_entry) {
  const char* rawName = a_entry != nullptr ? archive_entry_pathname(a_entry) : nullptr;
  for (StreamCompression compression : CompressionLayers(a_handle)) {
    Layer layer{compression, std::nullopt};
    if (compression == StreamCompression::Gzip) {
      // The outermost gzip header lies in the file; an inner one only
      // libarchive has seen.
      if (m_layers.empty()) {
        layer.storedName = StoredGzipName(*m_source);
      } else if (rawName != nullptr && std::string_view(rawName) != kRawDefaultName) {
        layer.storedName = NormaliseStoredName(rawName);
      }
    }
    m_layers.push_back(std::move(layer));
  }
}

std::u16string ArchiveLink::SingleStreamName() const {
  std::string name = m_source->FileName();
  for (const Layer& layer : m_layers) {
    name = layer.storedName ? *layer.storedName : StripCompressionExtension(name, layer.compression);
  }
  std::u16string wide;
  Vantle::Platform::Utf8ToUtf16(name, wide);
  return wide;
}

ArchiveLink::Found ArchiveLink::TryReaders(ArchiveReader::ReaderSet a_readers) {
  std::unique_ptr<ArchiveReader> reader = StartReader(a_readers);
  if (!reader) return Found::Nothing;
  struct archive* handle = reader->Handle();
  struct archive_entry* entry = nullptr;
  const int result = archive_read_next_header(handle, &entry);
  const int format = archive_format(handle);
  const bool compressed = archive_filter_count(handle) > 1 || !m_steps.empty();
  const bool readable =
      result == ARCHIVE_EOF || ((result == ARCHIVE_OK || result == ARCHIVE_WARN) && entry != nullptr);
  XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kVerbose, 2, static_cast<int32_t>(result),
             static_cast<int32_t>(format), static_cast<uint32_t>(m_steps.size()));
  // Zero blocks are all a tar reader needs to see an empty tar, and a
  // compressed stream may well start with them (a disk image, a file behind
  // a zero block): such a stream is one item, not an empty archive.
  if (result == ARCHIVE_EOF && (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR && compressed &&
      (a_readers & ArchiveReader::kTar) != 0) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kInformation, 3);
    reader.reset();
    return TryReaders(ArchiveReader::kRaw | ArchiveReader::kFilters);
  }
  if (readable && (format & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_RAW && format != 0) {
    m_kind = InnermostKind::Archive;
    m_readers = a_readers;
    m_firstPass = NewLibarchivePass(std::move(reader));
    m_firstPass->Prime(result, entry);
    return Found::Archive;
  }
  // The raw reader takes anything; only behind compression is it a
  // single-stream file rather than an unknown one.
  if (!readable || result == ARCHIVE_EOF || !compressed) return Found::Nothing;
  const bool readerDecoded = archive_filter_count(handle) > 1;
  if (EntryDataStartsWithXz(handle)) {
    if (m_steps.size() + 2 > kMaxDecodeSteps) return Found::Nothing;
    if (readerDecoded) {
      AddLayers(handle, entry);
      m_steps.push_back(DecodeStep::Filters);
    }
    m_steps.push_back(DecodeStep::Xz);
    m_layers.push_back(Layer{StreamCompression::Xz, std::nullopt});
    return Found::InnerXz;
  }
  AddLayers(handle, entry);
  m_kind = InnermostKind::SingleStream;
  m_readers = a_readers;
  m_singleStreamName = SingleStreamName();
  if (m_layers.front().compression == StreamCompression::Gzip) {
    m_gzipCheck = m_layers.size() == 1 ? GzipCheck::Output : GzipCheck::Members;
  }
  // The data was looked at, so the first pass starts afresh.
  return Found::SingleStream;
}

uint64_t ArchiveLink::XzMemoryLimit() const noexcept {
  uint64_t steps = 0;
  for (DecodeStep step : m_steps) steps += step == DecodeStep::Xz ? 1 : 0;
  return kLzmaMemoryLimit / (steps != 0 ? steps : 1);
}

std::unique_ptr<ByteStream> ArchiveLink::BuildInput(bool& a_ok) const {
  a_ok = true;
  std::unique_ptr<ByteStream> input;
  for (DecodeStep step : m_steps) {
    switch (step) {
      case DecodeStep::Xz:
        if (!input) input = std::make_unique<SourceStream>(*m_source);
        input = std::make_unique<XzStream>(std::move(input), XzMemoryLimit());
        break;
      case DecodeStep::Filters: {
        constexpr ArchiveReader::ReaderSet kCompressionOnly = ArchiveReader::kRaw | ArchiveReader::kFilters;
        std::unique_ptr<ArchiveReader> reader = input ? ArchiveReader::Start(std::move(input), kCompressionOnly)
                                                      : ArchiveReader::Start(*m_source, kCompressionOnly);
        if (!reader) {
          a_ok = false;
          return nullptr;
        }
        auto entries = std::make_unique<LibarchiveEntryStream>(std::move(reader), u"", m_source->Size());
        ArchiveEntryInfo first;
        if (entries->Next(first) != EntryStatus::Entry) {
          a_ok = false;
          return nullptr;
        }
        input = std::make_unique<EntryDataStream>(std::move(entries));
        break;
      }
    }
  }
  return input;
}

std::unique_ptr<ArchiveReader> ArchiveLink::StartReader(ArchiveReader::ReaderSet a_readers) const {
  bool built = true;
  std::unique_ptr<ByteStream> input = BuildInput(built);
  if (!built) return nullptr;
  return input ? ArchiveReader::Start(std::move(input), a_readers) : ArchiveReader::Start(*m_source, a_readers);
}

std::unique_ptr<LibarchiveEntryStream> ArchiveLink::NewLibarchivePass(std::unique_ptr<ArchiveReader> a_reader) const {
  std::optional<std::u16string> name;
  if (m_kind == InnermostKind::SingleStream) name = m_singleStreamName;
  // ZIP entries are checked against the file the reader reads, when it
  // reads the file itself.
  const ArchiveSource* file = m_steps.empty() ? m_source.get() : nullptr;
  return std::make_unique<LibarchiveEntryStream>(std::move(a_reader), std::move(name), m_source->Size(), m_gzipCheck,
                                                 m_source.get(), file);
}

void ArchiveLink::Close() noexcept {
  m_firstPass.reset();
  m_source.reset();
}

std::unique_ptr<EntryStream> ArchiveLink::NewPass() {
  if (!m_source) return nullptr;
  if (m_firstPass) return std::move(m_firstPass);
  switch (m_kind) {
    case InnermostKind::Archive:
    case InnermostKind::SingleStream: {
      std::unique_ptr<ArchiveReader> reader = StartReader(m_readers);
      if (!reader) return nullptr;
      return NewLibarchivePass(std::move(reader));
    }
    case InnermostKind::Lzma86:
      return std::make_unique<Lzma86EntryStream>(*m_source, m_lzma86, m_singleStreamName);
  }
  return nullptr;
}

}  // namespace Vantle::Archive
