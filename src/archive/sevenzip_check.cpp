#include "archive/sevenzip_check.h"

#include <lzma.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "archive/archive_limits.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/sevenzip_check");

namespace Vantle::Archive {
namespace {

constexpr unsigned char kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr size_t kStartHeaderSize = 32;

// Header property identifiers.
constexpr uint8_t kEnd = 0x00;
constexpr uint8_t kHeader = 0x01;
constexpr uint8_t kArchiveProperties = 0x02;
constexpr uint8_t kMainStreamsInfo = 0x04;
constexpr uint8_t kFilesInfo = 0x05;
constexpr uint8_t kPackInfo = 0x06;
constexpr uint8_t kUnpackInfo = 0x07;
constexpr uint8_t kSize = 0x09;
constexpr uint8_t kCrc = 0x0A;
constexpr uint8_t kFolder = 0x0B;
constexpr uint8_t kCodersUnpackSize = 0x0C;
constexpr uint8_t kEncodedHeader = 0x17;

// Coder identifiers whose memory their properties choose.
constexpr uint64_t kCopy = 0;
constexpr uint64_t kLzma = 0x030101;
constexpr uint64_t kLzma2 = 0x21;
constexpr uint64_t kPpmd = 0x030401;
constexpr uint64_t kBcj2 = 0x0303011B;

// The most coders a folder may have, and the largest count a header may
// state, as the reader accepts them.
constexpr uint64_t kMaxCoders = 4;
constexpr uint64_t kMaxCount = 100000000;

uint32_t Le32(const uint8_t* a_bytes) {
  return static_cast<uint32_t>(a_bytes[0]) | (static_cast<uint32_t>(a_bytes[1]) << 8) |
         (static_cast<uint32_t>(a_bytes[2]) << 16) | (static_cast<uint32_t>(a_bytes[3]) << 24);
}

uint64_t Le64(const uint8_t* a_bytes) {
  return static_cast<uint64_t>(Le32(a_bytes)) | (static_cast<uint64_t>(Le32(a_bytes + 4)) << 32);
}

uint64_t SaturatingAdd(uint64_t a_left, uint64_t a_right) {
  return a_left > std::numeric_limits<uint64_t>::max() - a_right ? std::numeric_limits<uint64_t>::max()
                                                                 : a_left + a_right;
}

// Reads the fields of a header held in memory; every read is checked
// against what is left.
class HeaderReader {
 public:
  HeaderReader(const uint8_t* a_bytes, size_t a_size) : m_bytes(a_bytes), m_left(a_size) {}

  bool Byte(uint8_t& a_value) {
    if (m_left == 0) return false;
    a_value = *m_bytes++;
    --m_left;
    return true;
  }

  bool Bytes(const uint8_t*& a_bytes, uint64_t a_count) {
    if (a_count > m_left) return false;
    a_bytes = m_bytes;
    m_bytes += a_count;
    m_left -= static_cast<size_t>(a_count);
    return true;
  }

  bool Skip(uint64_t a_count) {
    const uint8_t* ignored = nullptr;
    return Bytes(ignored, a_count);
  }

  // A 7z number: the leading one bits of the first byte count the bytes
  // that follow, little-endian, above the first byte's remaining bits.
  bool Number(uint64_t& a_value) {
    uint8_t first = 0;
    if (!Byte(first)) return false;
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int index = 0; index < 8; ++index) {
      if ((first & mask) == 0) {
        value += static_cast<uint64_t>(first & (mask - 1)) << (8 * index);
        break;
      }
      uint8_t next = 0;
      if (!Byte(next)) return false;
      value |= static_cast<uint64_t>(next) << (8 * index);
      mask >>= 1;
    }
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    a_value = value;
    return true;
  }

  // A count the reader accepts.
  bool Count(uint64_t& a_value) { return Number(a_value) && a_value <= kMaxCount; }

  // A digest list of a_count entries: an "all defined" byte, the defined
  // bits when not all are, and 4 bytes per defined entry.
  bool Digests(uint64_t a_count) {
    uint8_t allDefined = 0;
    if (a_count == 0 || !Byte(allDefined)) return false;
    uint64_t defined = a_count;
    if (allDefined == 0) {
      defined = 0;
      const uint8_t* bits = nullptr;
      if (!Bytes(bits, (a_count + 7) / 8)) return false;
      for (uint64_t index = 0; index < a_count; ++index) {
        if ((bits[index / 8] & (0x80 >> (index % 8))) != 0) ++defined;
      }
    }
    return defined <= m_left / 4 && Skip(defined * 4);
  }

  size_t Left() const noexcept { return m_left; }

 private:
  const uint8_t* m_bytes;
  size_t m_left;
};

struct Coder {
  uint64_t id = 0;
  const uint8_t* properties = nullptr;
  uint64_t propertiesSize = 0;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<uint64_t> unpackSizes;  // one per out stream
  std::vector<uint64_t> boundOutputs;  // out streams another coder reads
  uint64_t packedStreams = 0;
};

struct StreamsInfo {
  uint64_t packPosition = 0;
  std::vector<uint64_t> packSizes;
  std::vector<Folder> folders;
};

bool ReadFolder(HeaderReader& a_reader, Folder& a_folder) {
  uint64_t count = 0;
  if (!a_reader.Count(count) || count > kMaxCoders) return false;
  uint64_t inStreams = 0;
  uint64_t outStreams = 0;
  for (uint64_t index = 0; index < count; ++index) {
    uint8_t flags = 0;
    if (!a_reader.Byte(flags) || (flags & 0x80) != 0) return false;
    const uint8_t* id = nullptr;
    const uint64_t idSize = flags & 0x0F;
    if (idSize > 8 || !a_reader.Bytes(id, idSize)) return false;
    Coder coder;
    for (uint64_t byte = 0; byte < idSize; ++byte) coder.id = (coder.id << 8) | id[byte];
    uint64_t coderIn = 1;
    uint64_t coderOut = 1;
    if ((flags & 0x10) != 0 && (!a_reader.Count(coderIn) || !a_reader.Count(coderOut))) return false;
    if ((flags & 0x20) != 0 && (!a_reader.Count(coder.propertiesSize) ||
                                !a_reader.Bytes(coder.properties, coder.propertiesSize))) {
      return false;
    }
    inStreams += coderIn;
    outStreams += coderOut;
    a_folder.coders.push_back(coder);
  }
  if (outStreams == 0 || inStreams + 1 < outStreams) return false;
  const uint64_t bindPairs = outStreams - 1;
  if (bindPairs > a_reader.Left()) return false;
  for (uint64_t pair = 0; pair < bindPairs; ++pair) {
    uint64_t in = 0;
    uint64_t out = 0;
    if (!a_reader.Count(in) || !a_reader.Count(out)) return false;
    a_folder.boundOutputs.push_back(out);
  }
  a_folder.packedStreams = inStreams - bindPairs;
  if (a_folder.packedStreams > 1) {
    for (uint64_t stream = 0; stream < a_folder.packedStreams; ++stream) {
      uint64_t ignored = 0;
      if (!a_reader.Count(ignored)) return false;
    }
  }
  a_folder.unpackSizes.resize(outStreams);
  return true;
}

// The pack and coder parts of a streams record, up to the end of the coders:
// what follows names no coder.
bool ReadStreamsInfo(HeaderReader& a_reader, StreamsInfo& a_info) {
  uint8_t property = 0;
  if (!a_reader.Byte(property)) return false;
  if (property == kPackInfo) {
    uint64_t count = 0;
    if (!a_reader.Number(a_info.packPosition) || !a_reader.Count(count) || count == 0) return false;
    if (!a_reader.Byte(property) || property != kSize || count > a_reader.Left()) return false;
    a_info.packSizes.resize(count);
    for (uint64_t& size : a_info.packSizes) {
      if (!a_reader.Number(size)) return false;
    }
    if (!a_reader.Byte(property)) return false;
    if (property == kCrc && (!a_reader.Digests(count) || !a_reader.Byte(property))) return false;
    if (property != kEnd || !a_reader.Byte(property)) return false;
  }
  if (property != kUnpackInfo) return true;  // no coders at all
  uint64_t count = 0;
  uint8_t external = 0;
  if (!a_reader.Byte(property) || property != kFolder || !a_reader.Count(count) || count > a_reader.Left() ||
      !a_reader.Byte(external) || external != 0) {
    return false;
  }
  a_info.folders.resize(count);
  for (Folder& folder : a_info.folders) {
    if (!ReadFolder(a_reader, folder)) return false;
  }
  if (!a_reader.Byte(property) || property != kCodersUnpackSize) return false;
  for (Folder& folder : a_info.folders) {
    for (uint64_t& size : folder.unpackSizes) {
      if (!a_reader.Number(size)) return false;
    }
  }
  return true;
}

// The out stream a folder's data comes from: the last one no coder reads.
size_t FinalOutput(const Folder& a_folder) {
  for (size_t index = a_folder.unpackSizes.size(); index-- > 0;) {
    bool bound = false;
    for (uint64_t out : a_folder.boundOutputs) bound = bound || out == index;
    if (!bound) return index;
  }
  return 0;
}

// The memory one coder's properties ask for.
uint64_t CoderMemory(const Coder& a_coder) {
  switch (a_coder.id) {
    case kLzma:
    case kPpmd:
      // LZMA: the lc/lp/pb byte, then the dictionary; PPMd: the order,
      // then the model size.
      return a_coder.propertiesSize >= 5 ? Le32(a_coder.properties + 1) : 0;
    case kLzma2: {
      if (a_coder.propertiesSize < 1) return 0;
      const uint8_t bits = a_coder.properties[0];
      if (bits > 40) return 0;  // no valid dictionary: the decoder does not start
      if (bits == 40) return 0xFFFFFFFFull;
      return static_cast<uint64_t>(2 | (bits & 1)) << (bits / 2 + 11);
    }
    default:
      // Copy, Deflate, BZip2, the branch filters: small and fixed.
      return 0;
  }
}

// The memory decoding one folder takes: its coders' dictionaries and
// models, and for a BCJ2 folder the side streams held whole.
uint64_t FolderMemory(const Folder& a_folder) {
  uint64_t memory = 0;
  bool bcj2 = false;
  for (const Coder& coder : a_folder.coders) {
    memory = SaturatingAdd(memory, CoderMemory(coder));
    bcj2 = bcj2 || coder.id == kBcj2;
  }
  if (bcj2) {
    const size_t final = FinalOutput(a_folder);
    for (size_t index = 0; index < a_folder.unpackSizes.size(); ++index) {
      if (index != final) memory = SaturatingAdd(memory, a_folder.unpackSizes[index]);
    }
  }
  return memory;
}

bool FoldersWithin(const std::vector<Folder>& a_folders, uint64_t a_limit) {
  for (size_t index = 0; index < a_folders.size(); ++index) {
    const uint64_t memory = FolderMemory(a_folders[index]);
    if (memory > a_limit) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 1, static_cast<uint64_t>(index), memory);
      return false;
    }
  }
  return true;
}

// Decodes a compressed header: one folder of one coder, Copy, LZMA or
// LZMA2, from one packed stream. Anything else is not read.
bool DecodeHeader(const ArchiveSource& a_source, const StreamsInfo& a_info, std::vector<uint8_t>& a_header) {
  const Folder& folder = a_info.folders.front();
  if (folder.coders.size() != 1 || folder.packedStreams != 1 || a_info.packSizes.empty()) return false;
  const Coder& coder = folder.coders.front();
  const uint64_t unpacked = folder.unpackSizes[FinalOutput(folder)];
  const uint64_t packed = a_info.packSizes.front();
  if (unpacked > kMaxDecoderMemory || packed > kMaxDecoderMemory ||
      a_info.packPosition > a_source.Size() - kStartHeaderSize ||
      packed > a_source.Size() - kStartHeaderSize - a_info.packPosition) {
    return false;
  }
  std::vector<uint8_t> input(static_cast<size_t>(packed));
  if (a_source.ReadAt(kStartHeaderSize + a_info.packPosition, input.data(), input.size()) !=
      static_cast<ssize_t>(input.size())) {
    return false;
  }
  if (coder.id == kCopy) {
    input.resize(static_cast<size_t>(std::min(unpacked, packed)));
    a_header = std::move(input);
    return true;
  }
  if (coder.id != kLzma && coder.id != kLzma2) return false;
  lzma_filter filters[2] = {{coder.id == kLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  if (coder.propertiesSize > std::numeric_limits<uint32_t>::max() ||
      lzma_properties_decode(&filters[0], nullptr, coder.properties, static_cast<size_t>(coder.propertiesSize)) !=
          LZMA_OK) {
    return false;
  }
  lzma_stream stream = LZMA_STREAM_INIT;
  const bool fits = lzma_raw_decoder_memusage(filters) <= kLzmaMemoryLimit;
  const bool started = fits && lzma_raw_decoder(&stream, filters) == LZMA_OK;
  std::free(filters[0].options);
  if (!started) return false;
  a_header.resize(static_cast<size_t>(unpacked));
  stream.next_in = input.data();
  stream.avail_in = input.size();
  stream.next_out = a_header.data();
  stream.avail_out = a_header.size();
  // The header's data carries no end marker: decoding stops once its size
  // is reached, or the input is used up.
  lzma_ret result = LZMA_OK;
  for (unsigned rounds = 0; rounds < 1u << 16 && result == LZMA_OK && stream.avail_out > 0; ++rounds) {
    const size_t before = stream.avail_in + stream.avail_out;
    result = lzma_code(&stream, LZMA_RUN);
    if (stream.avail_in + stream.avail_out == before) break;
  }
  const bool complete = stream.avail_out == 0;
  lzma_end(&stream);
  return complete;
}

// The main header: archive properties are passed over; the coders are in
// its main streams record.
bool MainHeaderWithin(HeaderReader a_reader, uint64_t a_limit) {
  uint8_t property = 0;
  if (!a_reader.Byte(property) || property != kHeader || !a_reader.Byte(property)) return false;
  if (property == kArchiveProperties) {
    for (;;) {
      uint64_t size = 0;
      if (!a_reader.Byte(property)) return false;
      if (property == kEnd) break;
      if (!a_reader.Number(size) || !a_reader.Skip(size)) return false;
    }
    if (!a_reader.Byte(property)) return false;
  }
  if (property != kMainStreamsInfo) return property == kEnd || property == kFilesInfo;  // nothing, or files only
  StreamsInfo info;
  return ReadStreamsInfo(a_reader, info) && FoldersWithin(info.folders, a_limit);
}

}  // namespace

bool SevenZipDecodersWithin(const ArchiveSource& a_source, uint64_t a_limit) {
  uint8_t start[kStartHeaderSize];
  if (a_source.ReadAt(0, start, sizeof(start)) != static_cast<ssize_t>(sizeof(start)) ||
      std::memcmp(start, kSignature, sizeof(kSignature)) != 0 ||
      static_cast<uint32_t>(crc32_z(0, start + 12, 20)) != Le32(start + 8)) {
    return false;
  }
  const uint64_t offset = Le64(start + 12);
  const uint64_t size = Le64(start + 20);
  if (size == 0) return true;  // no entries
  const uint64_t available = a_source.Size() - kStartHeaderSize;
  if (offset > available || size > available - offset || size > kMaxDecoderMemory) return false;
  std::vector<uint8_t> header(static_cast<size_t>(size));
  if (a_source.ReadAt(kStartHeaderSize + offset, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
    return false;
  }
  if (header.front() == kHeader) return MainHeaderWithin(HeaderReader(header.data(), header.size()), a_limit);
  if (header.front() != kEncodedHeader) return false;
  HeaderReader reader(header.data() + 1, header.size() - 1);
  StreamsInfo encoded;
  if (!ReadStreamsInfo(reader, encoded) || encoded.folders.empty() || encoded.packSizes.empty() ||
      !FoldersWithin(encoded.folders, a_limit)) {
    return false;
  }
  std::vector<uint8_t> decoded;
  if (!DecodeHeader(a_source, encoded, decoded)) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 2);
    return false;
  }
  return MainHeaderWithin(HeaderReader(decoded.data(), decoded.size()), a_limit);
}

}  // namespace Vantle::Archive
