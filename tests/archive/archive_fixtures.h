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
