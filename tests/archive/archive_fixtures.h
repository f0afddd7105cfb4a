// Archives built by the tests themselves: with libarchive's writer for real
// archives, and byte by byte for the crafted ones a writer would refuse to
// make (paths that climb out, links, sizes that lie).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/temp_folder.h"

namespace ArchiveTest {

// A fresh folder under the temporary folder, removed with all contents.
using TempFolder = xrsm::hostkit::TempFolder;

enum class EntryType { File, Folder, SymbolicLink, HardLink };

struct Entry {
  std::string path;
  std::string data;
  EntryType type = EntryType::File;
  std::string linkTarget;
};

// Two executables, one in a sub folder, beside a text file: the archive
// most listing and extraction tests start from.
extern const std::vector<Entry> kExeFixture;

// libarchive writer formats and filters the tests use.
enum class Format { Zip, ZipStored, Tar, SevenZip, Raw };
enum class Filter { None, Gzip, Bzip2, Xz, Lzma, Compress };

// Writes entries with libarchive's writer. Raw takes exactly one file entry
// and writes its data alone (a single-stream file once a filter is added).
void WriteArchive(const std::string& a_path, Format a_format, Filter a_filter, const std::vector<Entry>& a_entries);

// Crafted archives. Fields left unset take the honest value.
struct CraftedEntry {
  std::string path;
  std::string data;
  char tarType = '0';                           // tar type flag: '0' file, '1' hard link, '2' symlink, '5' folder
  std::string linkTarget;                       // tar link name
  std::optional<uint64_t> declaredSize;         // size the header claims
  std::optional<uint32_t> zipUnixMode;          // st_mode in the ZIP external attributes
  std::optional<uint32_t> zipUncompressedSize;  // ZIP only: the uncompressed size alone lies
  uint16_t zipMethod = 0;                       // ZIP only: data is stored as given under this method,
  std::string zipPlain;                         // and decodes to this
};

// A POSIX ustar archive with the end-of-archive blocks.
std::string CraftTar(const std::vector<CraftedEntry>& a_entries);
// A ZIP of stored (uncompressed) entries with a central directory. The
// declared size, when set, stands for both the compressed and the
// uncompressed size in both headers, while the full data follows.
std::string CraftZip(const std::vector<CraftedEntry>& a_entries);
// One gzip member of a_data in stored deflate blocks, with FNAME when given.
std::string CraftGzip(const std::string& a_data, const std::optional<std::string>& a_storedName);
// An lzma86 stream of a_data made with liblzma's raw encoder.
std::string CraftLzma86(const std::string& a_data, bool a_x86Filter);

// Raw LZMA2 data that decodes to a_zeros zero bytes (a multiple of 1 MiB):
// one chunk encoded once and repeated, each copy keeping the dictionary
// filled so far, so that the decoder's dictionary grows with the output.
// A few hundred bytes per MiB.
std::string CraftLzma2Zeros(uint64_t a_zeros);
// An xz stream of a_zeros zero bytes whose block header asks for a
// dictionary of a_dictionary bytes.
std::string CraftXzZeros(uint64_t a_dictionary, uint64_t a_zeros);
// One 7z coder: its method id and properties.
struct SevenZipCoder {
  uint64_t id;
  std::string properties;
};
inline constexpr uint64_t kSevenZipLzma2 = 0x21;
inline constexpr uint64_t kSevenZipLzma = 0x030101;
inline constexpr uint64_t kSevenZipPpmd = 0x030401;
inline constexpr uint64_t kSevenZipCopy = 0;
// The LZMA2 property byte of a dictionary of a_size (2^n or 3 * 2^n).
char Lzma2DictionaryByte(uint64_t a_size);
// A 7z archive of one file a_name whose a_unpackedSize bytes are a_packed
// decoded by a_coder. With a_headerCoder the header is itself compressed
// (Copy and LZMA2 are encoded for real; any other coder gets the plain
// bytes, which only a check that refuses it before decoding passes).
std::string CraftSevenZip(const SevenZipCoder& a_coder, const std::string& a_packed, uint64_t a_unpackedSize,
                          const std::string& a_name, const std::optional<SevenZipCoder>& a_headerCoder = std::nullopt);
// A 7z number: the leading one bits of its first byte count the bytes that
// follow.
std::string SevenZipNumber(uint64_t a_value);
// A 7z file of a_packed, the packed streams, followed by a_header, the next
// header as it is given (a plain or an encoded header), with the signature
// header and both CRCs right.
std::string CraftSevenZipFile(const std::string& a_packed, const std::string& a_header);
// The data of a ZIP LZMA entry (method 14) of a_data: its version and
// properties prefix, then LZMA with an end marker. a_dictionary, when set,
// is written into the properties in place of the real one.
std::string CraftZipLzmaData(const std::string& a_data, std::optional<uint32_t> a_dictionary = std::nullopt);

void WriteFile(const std::string& a_path, const std::string& a_bytes);
std::string ReadFile(const std::string& a_path);
bool Exists(const std::string& a_path);
// Every path below a folder, relative to it, sorted; links are listed, not
// followed.
std::vector<std::string> ListTree(const std::string& a_folder);

// A path of the real archives kept in tests/data/archives.
std::string CorpusFile(const std::string& a_name);

std::u16string U16(const std::string& a_utf8);
std::string U8(const std::u16string& a_text);

}  // namespace ArchiveTest
