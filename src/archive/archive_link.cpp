#include "archive/archive_link.h"

#include <vector>

#include "archive/archive_reader.h"
#include "archive/single_stream_name.h"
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
    {ARCHIVE_FILTER_XZ, StreamCompression::Xz},
    {ARCHIVE_FILTER_LZMA, StreamCompression::Lzma},
    {ARCHIVE_FILTER_COMPRESS, StreamCompression::Compress},
};

std::optional<StreamCompression> LayerOf(int a_code) {
  for (const FilterLayer& entry : kFilterLayers) {
    if (entry.code == a_code) return entry.layer;
  }
  return std::nullopt;
}

// The compression layers of a reader, outermost (the file's own) first.
// libarchive numbers its filters from the one next to the format reader
// outwards; the last is the file itself ("none").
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
  const ArchiveReader::ReaderSet guess = ArchiveReader::ReadersFor(head, static_cast<size_t>(got));
  if (guess != ArchiveReader::kAllReaders && RecogniseWith(guess)) return true;
  if (RecogniseWith(ArchiveReader::kAllReaders)) return true;
  if (std::optional<Lzma86Header> lzma86 = Lzma86EntryStream::Probe(*m_source)) {
    m_lzma86 = *lzma86;
    m_kind = InnermostKind::Lzma86;
    Vantle::Platform::Utf8ToUtf16(StripCompressionExtension(m_source->FileName(), StreamCompression::Lzma86),
                                  m_singleStreamName);
    return true;
  }
  return false;
}

bool ArchiveLink::RecogniseWith(ArchiveReader::ReaderSet a_readers) {
  m_readers = a_readers;
  if (std::unique_ptr<ArchiveReader> reader = ArchiveReader::Start(*m_source, a_readers)) {
    struct archive* handle = reader->Handle();
    struct archive_entry* entry = nullptr;
    const int result = archive_read_next_header(handle, &entry);
    const int format = archive_format(handle);
    const std::vector<StreamCompression> layers = CompressionLayers(handle);
    const bool readable =
        result == ARCHIVE_EOF || ((result == ARCHIVE_OK || result == ARCHIVE_WARN) && entry != nullptr);
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kVerbose, 2, static_cast<int32_t>(result),
               static_cast<int32_t>(format), static_cast<uint32_t>(layers.size()));
    // Zero blocks are all a tar reader needs to see an empty tar, and a
    // compressed stream may well start with them (a disk image, a file
    // behind a zero block): such a stream is one item, not an empty archive.
    if (result == ARCHIVE_EOF && (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR && !layers.empty() &&
        (a_readers & ArchiveReader::kTar) != 0) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kInformation, 3);
      return RecogniseWith(ArchiveReader::kRaw | ArchiveReader::kFilters);
    }
    if (readable && (format & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_RAW && format != 0) {
      m_kind = InnermostKind::Archive;
      m_firstPass = std::make_unique<LibarchiveEntryStream>(std::move(reader), std::nullopt, m_source->Size());
      m_firstPass->Prime(result, entry);
      return true;
    }
    // The raw reader takes anything; only behind compression is it a
    // single-stream file rather than an unknown one.
    if (readable && result != ARCHIVE_EOF && !layers.empty()) {
      std::string name = m_source->FileName();
      const char* rawName = archive_entry_pathname(entry);
      for (size_t index = 0; index < layers.size(); ++index) {
        std::optional<std::string> stored;
        if (layers[index] == StreamCompression::Gzip) {
          // The outermost gzip header lies in the file; an inner one only
          // libarchive has seen.
          if (index == 0) {
            stored = StoredGzipName(*m_source);
          } else if (rawName != nullptr && std::string_view(rawName) != kRawDefaultName) {
            stored = NormaliseStoredName(rawName);
          }
        }
        name = stored ? *stored : StripCompressionExtension(name, layers[index]);
      }
      m_kind = InnermostKind::SingleStream;
      Vantle::Platform::Utf8ToUtf16(name, m_singleStreamName);
      if (layers.front() == StreamCompression::Gzip) {
        m_gzipCheck = layers.size() == 1 ? GzipCheck::Output : GzipCheck::Members;
      }
      m_firstPass = std::make_unique<LibarchiveEntryStream>(std::move(reader), m_singleStreamName, m_source->Size(),
                                                            m_gzipCheck, m_source.get());
      m_firstPass->Prime(result, entry);
      return true;
    }
  }
  return false;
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
      std::unique_ptr<ArchiveReader> reader = ArchiveReader::Start(*m_source, m_readers);
      if (!reader) return nullptr;
      std::optional<std::u16string> name;
      if (m_kind == InnermostKind::SingleStream) name = m_singleStreamName;
      return std::make_unique<LibarchiveEntryStream>(std::move(reader), std::move(name), m_source->Size(), m_gzipCheck,
                                                     m_source.get());
    }
    case InnermostKind::Lzma86:
      return std::make_unique<Lzma86EntryStream>(*m_source, m_lzma86, m_singleStreamName);
  }
  return nullptr;
}

}  // namespace Vantle::Archive
