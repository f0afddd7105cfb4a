/*
 * Builds archives for the tests in two ways and holds the small file and text helpers they share.
 * WriteArchive drives libarchive's writer straight into a file, while the Craft functions assemble
 * bytes in a std::string, so that a caller can make a header disagree with its data and then store
 * the result with WriteFile. The crafted formats rest on a few appenders: PutLe for little-endian
 * fields, PutOctal for tar fields and PutNumber for 7z numbers. Payloads that need real LZMA come
 * from liblzma's encoders. Failures of the libraries surface as std::runtime_error, and no state
 * is kept between calls.
 */
#include "archive_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/codepage.h"

namespace ArchiveTest {
namespace fs = std::filesystem;

// Expected lists elsewhere repeat these sizes as numbers: 4 bytes for a.exe, 9 for b.txt and 11
// for sub/c.exe. Changing a text or the order here means changing those lists too.
const std::vector<Entry> kExeFixture = {
    {"a.exe", "MZ-a", EntryType::File, ""},
    {"b.txt", "text file", EntryType::File, ""},
    {"sub", "", EntryType::Folder, ""},
    {"sub/c.exe", "MZ-c-longer", EntryType::File, ""},
};

namespace {

// Lets unique_ptr release the writer when Check throws halfway through an archive.
struct WriteFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

// libarchive's codes fall as they get worse, so below ARCHIVE_WARN lie ARCHIVE_FAILED and
// ARCHIVE_FATAL. A plain warning passes. When the library has no error text, "?" stands in, since
// a null pointer must not be appended to a string.
void Check(int a_result, struct archive* a_archive, const char* a_what) {
  if (a_result < ARCHIVE_WARN) {
    throw std::runtime_error(std::string(a_what) + ": " + (archive_error_string(a_archive) ?: "?"));
  }
}

}  // namespace

// The order is libarchive's: format and filter first, then the open, then a header and its data
// per entry, then the close. An existing file at the path is replaced.
void WriteArchive(const std::string& a_path, Format a_format, Filter a_filter, const std::vector<Entry>& a_entries) {
  std::unique_ptr<struct archive, WriteFree> writer(archive_write_new());
  struct archive* a = writer.get();
  switch (a_format) {
    case Format::Zip:
      Check(archive_write_set_format_zip(a), a, "zip");
      Check(archive_write_zip_set_compression_deflate(a), a, "deflate");
      break;
    case Format::ZipStored:
      Check(archive_write_set_format_zip(a), a, "zip");
      Check(archive_write_zip_set_compression_store(a), a, "store");
      break;
    case Format::Tar:
      // Restricted pax writes plain ustar headers and adds extended ones just for entries that
      // ustar cannot express.
      Check(archive_write_set_format_pax_restricted(a), a, "tar");
      break;
    case Format::SevenZip:
      Check(archive_write_set_format_7zip(a), a, "7z");
      break;
    case Format::Raw:
      Check(archive_write_set_format_raw(a), a, "raw");
      break;
  }
  // The filter wraps the whole output of the format, and the two are chosen independently.
  // Format::Zip with Filter::Gzip therefore gives a ZIP file inside a gzip stream.
  switch (a_filter) {
    case Filter::None:
      break;
    case Filter::Gzip:
      Check(archive_write_add_filter_gzip(a), a, "gzip");
      break;
    case Filter::Bzip2:
      Check(archive_write_add_filter_bzip2(a), a, "bzip2");
      break;
    case Filter::Xz:
      Check(archive_write_add_filter_xz(a), a, "xz");
      break;
    case Filter::Lzma:
      Check(archive_write_add_filter_lzma(a), a, "lzma");
      break;
    case Filter::Compress:
      Check(archive_write_add_filter_compress(a), a, "compress");
      break;
  }
  Check(archive_write_open_filename(a, a_path.c_str()), a, "open");
  for (const Entry& item : a_entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (item.type) {
      case EntryType::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size has to be known before the header is written, because tar stores it ahead of
        // the data.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        break;
      case EntryType::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, 0);
        break;
      case EntryType::SymbolicLink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, item.linkTarget.c_str());
        archive_entry_set_size(entry, 0);
        break;
      case EntryType::HardLink:
        // A hard link is a regular file to libarchive; the link target set below is what marks it.
        // Its size is 0 because the content belongs to the target.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_hardlink(entry, item.linkTarget.c_str());
        archive_entry_set_size(entry, 0);
        break;
    }
    Check(archive_write_header(a, entry), a, "header");
    // The other types declared a size of 0 above, so their data field is ignored.
    if (item.type == EntryType::File && !item.data.empty()) {
      // The call returns a byte count or a negative code. Any negative code is passed on as
      // ARCHIVE_FATAL, so that even a warning throws here.
      if (archive_write_data(a, item.data.data(), item.data.size()) < 0) Check(ARCHIVE_FATAL, a, "data");
    }
    archive_entry_free(entry);
  }
  // Closing writes the trailing parts, such as a ZIP central directory or the last filter bytes.
  // Doing it here rather than in the deleter lets a failure be reported.
  Check(archive_write_close(a), a, "close");
}

namespace {

// The 0 is the starting value of a CRC-32, so empty input gives 0.
uint32_t Crc32(const std::string& a_data) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(a_data.data()), a_data.size()));
}

// The lowest byte goes first: 0x0403 in 2 bytes becomes 03 04. Bits above a_bytes are dropped,
// which cuts a value too large for its field. a_bytes must not exceed 8, the width of the value.
void PutLe(std::string& a_out, uint64_t a_value, int a_bytes) {
  for (int i = 0; i < a_bytes; ++i) a_out.push_back(static_cast<char>((a_value >> (8 * i)) & 0xFF));
}

// Fills the field with zero-padded digits and a closing NUL: 0644 in an 8-byte field becomes
// "0000644". A 12-byte field has room for 11 digits, enough for sizes below 8 GiB.
void PutOctal(char* a_field, size_t a_length, uint64_t a_value) {
  std::snprintf(a_field, a_length, "%0*llo", static_cast<int>(a_length - 1), static_cast<unsigned long long>(a_value));
}

}  // namespace

// Each entry becomes a 512-byte header, its data and zeros up to the next 512-byte boundary. Paths
// and link names are cut at 100 bytes, as no prefix field or extended header is written.
std::string CraftTar(const std::vector<CraftedEntry>& a_entries) {
  std::string out;
  for (const CraftedEntry& item : a_entries) {
    char header[512] = {};
    // The header starts zeroed, so a shorter name is NUL-terminated. A name of exactly 100 bytes
    // fills the field without a NUL, which ustar permits.
    std::strncpy(header, item.path.c_str(), 100);
    PutOctal(header + 100, 8, item.tarType == '5' ? 0755 : 0644);
    PutOctal(header + 108, 8, 0);
    PutOctal(header + 116, 8, 0);
    // A declared size changes this number alone. The data and its padding below still follow the
    // real length, so a reader that trusts the header may look for the next one in the wrong
    // place.
    PutOctal(header + 124, 12, item.declaredSize.value_or(item.data.size()));
    PutOctal(header + 136, 12, 1700000000);
    header[156] = item.tarType;
    std::strncpy(header + 157, item.linkTarget.c_str(), 100);
    // Six bytes take in the NUL that ends the ustar magic; the version after it has no terminator.
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    // The checksum is defined over the header with its own field read as spaces. This must come
    // after the other fields are set and before the sum is taken.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    // Unsigned bytes matter here: with a signed char, name bytes from 0x80 up would lower the sum.
    for (unsigned char byte : header) sum += byte;
    // Six digits are enough, since 512 bytes of 255 add up to 130560, which is 377000 in octal.
    // The NUL lands in byte 154 and the space below restores byte 155.
    std::snprintf(header + 148, 8, "%06o", sum);
    header[155] = ' ';
    out.append(header, sizeof(header));
    out += item.data;
    // For 1500 bytes, 1500 % 512 is 476, so 36 zeros follow. The outer remainder turns a padding
    // of 512 into 0 when the data already ends on a boundary.
    out.append((512 - item.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar archive.
  out.append(1024, '\0');
  return out;
}

// Local headers and data go to one string and the matching central records to another, which is
// appended once its offset is known. Both headers of an entry get the same method, sizes and CRC,
// so they agree with each other even where they disagree with the data.
std::string CraftZip(const std::vector<CraftedEntry>& a_entries) {
  std::string out;
  std::string central;
  for (const CraftedEntry& item : a_entries) {
    const uint64_t size = item.declaredSize.value_or(item.data.size());
    const bool coded = item.zipMethod != 0;
    // With a method set, the size comes from zipPlain and zipUncompressedSize is not looked at.
    // For a stored entry the order is zipUncompressedSize, then declaredSize, then the real
    // length.
    const uint64_t uncompressed = coded ? item.zipPlain.size() : item.zipUncompressedSize.value_or(size);
    // A ZIP CRC covers the uncompressed bytes, so a coded entry is summed over what it decodes to.
    const uint32_t crc = Crc32(coded ? item.zipPlain : item.data);
    // LZMA data ends in an end marker, which flag bit 1 tells.
    const uint16_t flags = item.zipMethod == 14 ? 2 : 0;
    // Must be read before the local header is appended, because the central record points at the
    // header's first byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    out += "PK\x03\x04";
    PutLe(out, 20, 2);  // version needed
    PutLe(out, flags, 2);
    PutLe(out, item.zipMethod, 2);
    PutLe(out, 0, 4);   // time, date
    PutLe(out, crc, 4);
    // The sizes are 32-bit fields without ZIP64 extras; a larger declared size keeps just its low
    // 32 bits.
    PutLe(out, size, 4);
    PutLe(out, uncompressed, 4);
    PutLe(out, item.path.size(), 2);
    PutLe(out, 0, 2);
    out += item.path;
    out += item.data;

    central += "PK\x01\x02";
    // The high byte 3 names Unix as the host, which tells readers that the upper half of the
    // external attributes holds a mode.
    PutLe(central, item.zipUnixMode ? (3u << 8) | 20 : 20, 2);  // made by Unix when a mode is given
    PutLe(central, 20, 2);
    PutLe(central, flags, 2);
    PutLe(central, item.zipMethod, 2);
    PutLe(central, 0, 4);
    PutLe(central, crc, 4);
    PutLe(central, size, 4);
    PutLe(central, uncompressed, 4);
    PutLe(central, item.path.size(), 2);
    PutLe(central, 0, 2);  // extra
    PutLe(central, 0, 2);  // comment
    PutLe(central, 0, 2);  // disk
    PutLe(central, 0, 2);  // internal attributes
    // The mode sits in the upper 16 bits: 0100755, which is 0x81ED, is stored as 0x81ED0000.
    PutLe(central, item.zipUnixMode ? static_cast<uint64_t>(*item.zipUnixMode) << 16 : 0, 4);
    PutLe(central, offset, 4);
    central += item.path;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  out += "PK\x05\x06";
  PutLe(out, 0, 4);
  // The count appears twice, for this disk and for the whole archive, which are the same in a
  // single file.
  PutLe(out, a_entries.size(), 2);
  PutLe(out, a_entries.size(), 2);
  PutLe(out, central.size(), 4);
  PutLe(out, centralOffset, 4);
  PutLe(out, 0, 2);
  return out;
}

std::string CraftGzip(const std::string& a_data, const std::optional<std::string>& a_storedName) {
  std::string out("\x1f\x8b\x08", 3);
  // Bit 0x08 announces the file name; it has to match the name written below, or a reader would
  // take name bytes for deflate data.
  out.push_back(a_storedName ? 0x08 : 0x00);
  PutLe(out, 1700000000, 4);
  out.push_back(0);
  out.push_back(3);  // Unix
  if (a_storedName) {
    out += *a_storedName;
    out.push_back('\0');
  }
  // Stored deflate blocks of at most 65535 bytes; the last one has BFINAL.
  size_t position = 0;
  // The loop runs at least once, so empty data still gets one final block of length 0, without
  // which the deflate stream would have no end. 100000 bytes give a block of 65535 and a final one
  // of 34465.
  do {
    const size_t length = std::min<size_t>(65535, a_data.size() - position);
    const bool last = position + length == a_data.size();
    // Stored blocks start and end on byte boundaries, so the three header bits and their padding
    // fit in this one byte. Block type 0 means stored.
    out.push_back(last ? 1 : 0);
    PutLe(out, length, 2);
    // The length is repeated as its complement, which decoders verify: 5 is followed by 0xFFFA.
    PutLe(out, ~length & 0xFFFF, 2);
    out.append(a_data, position, length);
    position += length;
  } while (position < a_data.size());
  PutLe(out, Crc32(a_data), 4);
  PutLe(out, a_data.size() & 0xFFFFFFFFu, 4);
  return out;
}

// The result is one filter byte, 5 property bytes, 8 bytes of uncompressed size and then the raw
// LZMA data.
std::string CraftLzma86(const std::string& a_data, bool a_x86Filter) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 6) != 0) throw std::runtime_error("lzma preset");
  options.dict_size = 1u << 16;
  lzma_filter chain[3];
  size_t count = 0;
  // Filters run in the order of the chain when encoding, so the x86 filter comes before LZMA,
  // which has to be last.
  if (a_x86Filter) chain[count++] = lzma_filter{LZMA_FILTER_X86, nullptr};
  chain[count++] = lzma_filter{LZMA_FILTER_LZMA1, &options};
  chain[count] = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
  // Leaves room for data that does not shrink. Output that still would not fit makes the encoder
  // fail and the call throw.
  std::string encoded(a_data.size() + a_data.size() / 2 + 1024, '\0');
  size_t written = 0;
  if (lzma_raw_buffer_encode(chain, nullptr, reinterpret_cast<const uint8_t*>(a_data.data()), a_data.size(),
                             reinterpret_cast<uint8_t*>(encoded.data()), &written, encoded.size()) != LZMA_OK) {
    throw std::runtime_error("lzma encode");
  }
  encoded.resize(written);
  uint8_t properties[5];
  lzma_filter lzma{LZMA_FILTER_LZMA1, &options};
  // The properties describe LZMA alone; the x86 filter is told by the first byte of the result.
  if (lzma_properties_encode(&lzma, properties) != LZMA_OK) throw std::runtime_error("lzma properties");
  std::string out;
  out.push_back(a_x86Filter ? 1 : 0);
  out.append(reinterpret_cast<const char*>(properties), sizeof(properties));
  PutLe(out, a_data.size(), 8);
  out += encoded;
  return out;
}

namespace {

// One LZMA2 chunk of a_size zero bytes (at most 1 MiB) that resets the
// dictionary, the state and the properties.
std::string Lzma2Chunk(size_t a_size) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 0) != 0) throw std::runtime_error("lzma preset");
  options.dict_size = 1u << 16;
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const std::string zeros(a_size, '\0');
  std::string encoded(a_size / 2 + 1024, '\0');
  size_t written = 0;
  if (lzma_raw_buffer_encode(chain, nullptr, reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size(),
                             reinterpret_cast<uint8_t*>(encoded.data()), &written, encoded.size()) != LZMA_OK) {
    throw std::runtime_error("lzma2 encode");
  }
  encoded.resize(written);
  // One compressed chunk with properties (control byte, 2 size bytes, 2
  // packed-size bytes, the properties), then the end marker.
  const auto control = static_cast<unsigned char>(encoded[0]);
  // The packed size is stored big-endian and less one, so 00 9F means 160 bytes.
  const size_t packed = ((static_cast<unsigned char>(encoded[3]) << 8) | static_cast<unsigned char>(encoded[4])) + 1;
  // Control bytes from 0xE0 up mark a compressed chunk that resets everything. The length check
  // proves there is exactly one chunk: 6 header bytes, the packed data and the end marker. Larger
  // output split over several chunks could not be repeated by patching one byte.
  if (control < 0xE0 || encoded.size() != 6 + packed + 1 || encoded.back() != '\0') {
    throw std::runtime_error("lzma2 output is not one chunk");
  }
  // Without the end marker, chunks can be joined; the caller adds a single marker at the end.
  encoded.pop_back();
  return encoded;
}

}  // namespace

std::string CraftLzma2Zeros(uint64_t a_zeros) {
  constexpr size_t kChunk = 1u << 20;
  const std::string first = Lzma2Chunk(kChunk);
  // The same chunk without the dictionary reset: it decodes the same, since
  // it refers only to its own bytes and every byte before it is zero too.
  std::string next = first;
  // The low five bits are the top bits of the chunk size less one and must stay. For 1 MiB that is
  // 0xFFFFF, so the control byte 0xEF turns into 0xCF, which still resets the state and the
  // properties.
  next[0] = static_cast<char>(0xC0 | (static_cast<unsigned char>(first[0]) & 0x1F));
  std::string out = first;
  // Works in whole chunks: 3 MiB gives the first chunk and two copies. Other amounts round up, and
  // 0 still yields one chunk.
  for (uint64_t done = kChunk; done < a_zeros; done += kChunk) out += next;
  out.push_back('\0');
  return out;
}

// Finds the smallest encodable size that is at least a_size. 64 KiB is 2 << 15, giving 8, and 96
// KiB is 3 << 15, giving 9. Sizes above 3 GiB get 40, the largest value the format has.
char Lzma2DictionaryByte(uint64_t a_size) {
  for (int bits = 0; bits < 40; ++bits) {
    if ((static_cast<uint64_t>(2 | (bits & 1)) << (bits / 2 + 11)) >= a_size) return static_cast<char>(bits);
  }
  return 40;
}

// The dictionary size goes into the block header alone, while the data stays encoded with a 64 KiB
// one. a_zeros has to be a multiple of 1 MiB, or the sizes in the header and the index would not
// match the data.
std::string CraftXzZeros(uint64_t a_dictionary, uint64_t a_zeros) {
  const std::string data = CraftLzma2Zeros(a_zeros);
  lzma_options_lzma options{};
  options.dict_size = static_cast<uint32_t>(std::min<uint64_t>(a_dictionary, 0xFFFFFFFFu));
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_block block{};
  block.version = 0;
  block.check = LZMA_CHECK_NONE;
  block.filters = filters;
  block.compressed_size = data.size();
  block.uncompressed_size = a_zeros;
  // Fills in header_size, which the buffer, the header encoder and the unpadded size below depend
  // on.
  if (lzma_block_header_size(&block) != LZMA_OK) throw std::runtime_error("xz block header size");
  std::string header(block.header_size, '\0');
  if (lzma_block_header_encode(&block, reinterpret_cast<uint8_t*>(header.data())) != LZMA_OK) {
    throw std::runtime_error("xz block header");
  }
  lzma_stream_flags flags{};
  flags.version = 0;
  flags.check = LZMA_CHECK_NONE;
  std::string streamHeader(LZMA_STREAM_HEADER_SIZE, '\0');
  if (lzma_stream_header_encode(&flags, reinterpret_cast<uint8_t*>(streamHeader.data())) != LZMA_OK) {
    throw std::runtime_error("xz stream header");
  }
  lzma_index* index = lzma_index_init(nullptr);
  if (index == nullptr || lzma_index_append(index, nullptr, lzma_block_unpadded_size(&block), a_zeros) != LZMA_OK) {
    throw std::runtime_error("xz index");
  }
  std::string indexBytes(lzma_index_size(index), '\0');
  size_t indexWritten = 0;
  const lzma_ret encoded = lzma_index_buffer_encode(index, reinterpret_cast<uint8_t*>(indexBytes.data()),
                                                    &indexWritten, indexBytes.size());
  // Read before the index is freed; the footer needs it so that a reader can find the index from
  // the end. The encoding result is tested after the release, so a failure there does not leak the
  // index.
  flags.backward_size = lzma_index_size(index);
  lzma_index_end(index, nullptr);
  if (encoded != LZMA_OK) throw std::runtime_error("xz index encode");
  std::string footer(LZMA_STREAM_HEADER_SIZE, '\0');
  if (lzma_stream_footer_encode(&flags, reinterpret_cast<uint8_t*>(footer.data())) != LZMA_OK) {
    throw std::runtime_error("xz stream footer");
  }
  std::string out = streamHeader + header + data;
  // Blocks are padded to a multiple of 4 bytes. With no check chosen, the index follows directly.
  out.append((4 - data.size() % 4) % 4, '\0');
  return out + indexBytes + footer;
}

namespace {

// A 7z number.
void PutNumber(std::string& a_out, uint64_t a_value) {
  // Counts the bytes after the first one. Each takes one bit from the first byte for its marker
  // and adds eight, so one byte holds values below 0x80 and two hold values below 0x4000. For
  // example, 300 is 0x12C and becomes 81 2C.
  int extra = 0;
  while (extra < 8 && a_value >= (1ull << (8 * extra + 7 - extra))) ++extra;
  // With 8 extra bytes the first byte is all marker bits, and a shift by 64 would be undefined.
  const uint64_t high = extra < 8 ? a_value >> (8 * extra) : 0;
  a_out.push_back(static_cast<char>(((0xFF00u >> extra) & 0xFF) | high));
  for (int index = 0; index < extra; ++index) a_out.push_back(static_cast<char>((a_value >> (8 * index)) & 0xFF));
}

// The streams record of one packed stream at a_packPosition decoded by
// a_coder into a_unpackedSize bytes.
std::string SevenZipStreams(uint64_t a_packPosition, uint64_t a_packedSize, const SevenZipCoder& a_coder,
                            uint64_t a_unpackedSize) {
  // Ends after the unpack info and leaves the streams record open, so the caller can add
  // substreams before closing it with a zero byte.
  std::string out;
  out += '\x06';  // pack info
  PutNumber(out, a_packPosition);
  PutNumber(out, 1);
  out += '\x09';  // sizes
  PutNumber(out, a_packedSize);
  out += '\x00';
  out += '\x07';  // unpack info
  out += '\x0B';  // folders
  PutNumber(out, 1);
  out += '\x00';   // not external
  PutNumber(out, 1);  // one coder
  int idSize = 0;
  for (uint64_t id = a_coder.id; id != 0; id >>= 8) ++idSize;
  if (idSize == 0) idSize = 1;
  // The low bits give the length of the id and 0x20 says that properties follow. LZMA, 0x030101,
  // with properties gives 0x23; Copy has id 0 and still takes one byte.
  out += static_cast<char>(idSize | (a_coder.properties.empty() ? 0 : 0x20));
  // The id is written highest byte first, unlike the other multi-byte values here.
  for (int index = idSize - 1; index >= 0; --index) out += static_cast<char>((a_coder.id >> (8 * index)) & 0xFF);
  if (!a_coder.properties.empty()) {
    PutNumber(out, a_coder.properties.size());
    out += a_coder.properties;
  }
  out += '\x0C';  // unpack sizes
  PutNumber(out, a_unpackedSize);
  out += '\x00';
  return out;
}

}  // namespace

std::string CraftSevenZip(const SevenZipCoder& a_coder, const std::string& a_packed, uint64_t a_unpackedSize,
                          const std::string& a_name, const std::optional<SevenZipCoder>& a_headerCoder) {
  std::string header;
  header += '\x01';  // header
  header += '\x04';  // main streams
  header += SevenZipStreams(0, a_packed.size(), a_coder, a_unpackedSize);
  header += '\x08';  // substreams: one per folder
  header += '\x00';
  header += '\x00';
  header += '\x05';  // files
  PutNumber(header, 1);
  std::string names;
  names += '\x00';  // not external
  // Widens each byte to UTF-16LE by adding a zero, which is right for ASCII names.
  for (const char byte : a_name) {
    names += byte;
    names += '\0';
  }
  names.append(2, '\0');
  header += '\x11';  // names
  // The size counts the external byte and the terminator: "a.exe" takes 1 + 10 + 2 = 13 bytes.
  PutNumber(header, names.size());
  header += names;
  header += '\x00';
  header += '\x00';

  std::string body = a_packed;
  std::string next = header;
  if (a_headerCoder) {
    // The plain header is already what Copy needs; just LZMA2 replaces it below.
    std::string packedHeader = header;
    if (a_headerCoder->id == kSevenZipLzma2) {
      lzma_options_lzma options{};
      if (lzma_lzma_preset(&options, 6) != 0) throw std::runtime_error("lzma preset");
      options.dict_size = 1u << 16;
      lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
      packedHeader.assign(header.size() + 1024, '\0');
      size_t written = 0;
      if (lzma_raw_buffer_encode(chain, nullptr, reinterpret_cast<const uint8_t*>(header.data()), header.size(),
                                 reinterpret_cast<uint8_t*>(packedHeader.data()), &written,
                                 packedHeader.size()) != LZMA_OK) {
        throw std::runtime_error("7z header encode");
      }
      packedHeader.resize(written);
    }
    // The packed header lies right behind the file's data, so its position is the body's size
    // before the header is appended. The record gives the plain header's length as the unpacked
    // size.
    next = '\x17' + SevenZipStreams(body.size(), packedHeader.size(), *a_headerCoder, header.size()) + '\x00';
    body += packedHeader;
  }
  return CraftSevenZipFile(body, next);
}

std::string SevenZipNumber(uint64_t a_value) {
  std::string out;
  PutNumber(out, a_value);
  return out;
}

std::string CraftSevenZipFile(const std::string& a_packed, const std::string& a_header) {
  // The explicit length keeps the zero byte in the version, where a plain C string would end.
  std::string start("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  std::string tail;
  // Offsets count from the end of the 32-byte signature header, so the next header starts
  // a_packed.size() bytes after it.
  PutLe(tail, a_packed.size(), 8);
  PutLe(tail, a_header.size(), 8);
  PutLe(tail, Crc32(a_header), 4);
  // This CRC covers the 20 bytes of tail but stands in front of them, which is why tail is built
  // first.
  PutLe(start, Crc32(tail), 4);
  return start + tail + a_packed + a_header;
}

std::string CraftZipLzmaData(const std::string& a_data, std::optional<uint32_t> a_dictionary) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 6) != 0) throw std::runtime_error("lzma preset");
  options.dict_size = 1u << 16;
  lzma_stream stream = LZMA_STREAM_INIT;
  // This encoder leaves the size unknown in its header and ends the data with a marker, as flag
  // bit 1 in CraftZip announces.
  if (lzma_alone_encoder(&stream, &options) != LZMA_OK) throw std::runtime_error("lzma alone");
  std::string encoded(a_data.size() + a_data.size() / 2 + 1024, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(a_data.data());
  stream.avail_in = a_data.size();
  stream.next_out = reinterpret_cast<uint8_t*>(encoded.data());
  stream.avail_out = encoded.size();
  // Input and output are complete, so one call must finish; any result but LZMA_STREAM_END counts
  // as a failure.
  const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  encoded.resize(encoded.size() - stream.avail_out);
  lzma_end(&stream);
  if (result != LZMA_STREAM_END) throw std::runtime_error("lzma alone encode");
  // The alone header: 5 property bytes, 8 bytes of size; the ZIP entry
  // keeps the properties behind its own 4-byte prefix.
  std::string out("\x09\x14\x05\x00", 4);
  out += encoded.substr(0, 5);
  if (a_dictionary) {
    // Byte 4 holds the packed lc, lp and pb values, and bytes 5 to 8 the dictionary size, lowest
    // first. The data stays encoded with 64 KiB, so just the claim changes.
    for (int index = 0; index < 4; ++index) out[5 + index] = static_cast<char>((*a_dictionary >> (8 * index)) & 0xFF);
  }
  // Skips the 5 property bytes already copied and the 8 size bytes, which a ZIP entry does not
  // carry.
  return out + encoded.substr(13);
}

void WriteFile(const std::string& a_path, const std::string& a_bytes) {
  std::ofstream file(a_path, std::ios::binary | std::ios::trunc);
  file.write(a_bytes.data(), static_cast<std::streamsize>(a_bytes.size()));
  // Also catches a path that could not be opened, since writing to a closed stream sets its error
  // state.
  if (!file) throw std::runtime_error("cannot write " + a_path);
}

// A missing file reads as an empty string, just like an empty one.
std::string ReadFile(const std::string& a_path) {
  std::ifstream file(a_path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Does not follow links, so a dangling link exists. A status that fails for another reason than
// absence also counts as existing.
bool Exists(const std::string& a_path) {
  std::error_code ignored;
  return fs::symlink_status(a_path, ignored).type() != fs::file_type::not_found;
}

std::vector<std::string> ListTree(const std::string& a_folder) {
  std::vector<std::string> paths;
  std::error_code ignored;
  // A folder that was not created gives an empty list, so a test can compare against one without a
  // check of its own.
  if (!fs::exists(a_folder, ignored)) return paths;
  for (auto it = fs::recursive_directory_iterator(a_folder, fs::directory_options::none, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    paths.push_back(fs::relative(it->path(), a_folder).string());
  }
  // Directory order is unspecified; sorting makes the result comparable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Joins the path without checking that the file is there.
std::string CorpusFile(const std::string& a_name) { return std::string(XRSM_TEST_DATA) + "/archives/" + a_name; }

std::u16string U16(const std::string& a_utf8) {
  std::u16string out;
  Vantle::Platform::Utf8ToUtf16(a_utf8, out);
  return out;
}

std::string U8(const std::u16string& a_text) {
  std::string out;
  Vantle::Platform::Utf16ToUtf8(a_text, out);
  return out;
}

}  // namespace ArchiveTest
