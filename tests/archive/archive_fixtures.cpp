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

const std::vector<Entry> kExeFixture = {
    {"a.exe", "MZ-a", EntryType::File, ""},
    {"b.txt", "text file", EntryType::File, ""},
    {"sub", "", EntryType::Folder, ""},
    {"sub/c.exe", "MZ-c-longer", EntryType::File, ""},
};

namespace {

struct WriteFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

void Check(int a_result, struct archive* a_archive, const char* a_what) {
  if (a_result < ARCHIVE_WARN) {
    throw std::runtime_error(std::string(a_what) + ": " + (archive_error_string(a_archive) ?: "?"));
  }
}

}  // namespace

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
      Check(archive_write_set_format_pax_restricted(a), a, "tar");
      break;
    case Format::SevenZip:
      Check(archive_write_set_format_7zip(a), a, "7z");
      break;
    case Format::Raw:
      Check(archive_write_set_format_raw(a), a, "raw");
      break;
  }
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
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_hardlink(entry, item.linkTarget.c_str());
        archive_entry_set_size(entry, 0);
        break;
    }
    Check(archive_write_header(a, entry), a, "header");
    if (item.type == EntryType::File && !item.data.empty()) {
      if (archive_write_data(a, item.data.data(), item.data.size()) < 0) Check(ARCHIVE_FATAL, a, "data");
    }
    archive_entry_free(entry);
  }
  Check(archive_write_close(a), a, "close");
}

namespace {

uint32_t Crc32(const std::string& a_data) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(a_data.data()), a_data.size()));
}

void PutLe(std::string& a_out, uint64_t a_value, int a_bytes) {
  for (int i = 0; i < a_bytes; ++i) a_out.push_back(static_cast<char>((a_value >> (8 * i)) & 0xFF));
}

void PutOctal(char* a_field, size_t a_length, uint64_t a_value) {
  std::snprintf(a_field, a_length, "%0*llo", static_cast<int>(a_length - 1), static_cast<unsigned long long>(a_value));
}

}  // namespace

std::string CraftTar(const std::vector<CraftedEntry>& a_entries) {
  std::string out;
  for (const CraftedEntry& item : a_entries) {
    char header[512] = {};
    std::strncpy(header, item.path.c_str(), 100);
    PutOctal(header + 100, 8, item.tarType == '5' ? 0755 : 0644);
    PutOctal(header + 108, 8, 0);
    PutOctal(header + 116, 8, 0);
    PutOctal(header + 124, 12, item.declaredSize.value_or(item.data.size()));
    PutOctal(header + 136, 12, 1700000000);
    header[156] = item.tarType;
    std::strncpy(header + 157, item.linkTarget.c_str(), 100);
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char byte : header) sum += byte;
    std::snprintf(header + 148, 8, "%06o", sum);
    header[155] = ' ';
    out.append(header, sizeof(header));
    out += item.data;
    out.append((512 - item.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

std::string CraftZip(const std::vector<CraftedEntry>& a_entries) {
  std::string out;
  std::string central;
  for (const CraftedEntry& item : a_entries) {
    const uint64_t size = item.declaredSize.value_or(item.data.size());
    const uint64_t uncompressed = item.zipUncompressedSize.value_or(size);
    const uint32_t crc = Crc32(item.data);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    out += "PK\x03\x04";
    PutLe(out, 20, 2);  // version needed
    PutLe(out, 0, 2);   // flags
    PutLe(out, 0, 2);   // stored
    PutLe(out, 0, 4);   // time, date
    PutLe(out, crc, 4);
    PutLe(out, size, 4);
    PutLe(out, uncompressed, 4);
    PutLe(out, item.path.size(), 2);
    PutLe(out, 0, 2);
    out += item.path;
    out += item.data;

    central += "PK\x01\x02";
    PutLe(central, item.zipUnixMode ? (3u << 8) | 20 : 20, 2);  // made by Unix when a mode is given
    PutLe(central, 20, 2);
    PutLe(central, 0, 2);
    PutLe(central, 0, 2);
    PutLe(central, 0, 4);
    PutLe(central, crc, 4);
    PutLe(central, size, 4);
    PutLe(central, uncompressed, 4);
    PutLe(central, item.path.size(), 2);
    PutLe(central, 0, 2);  // extra
    PutLe(central, 0, 2);  // comment
    PutLe(central, 0, 2);  // disk
    PutLe(central, 0, 2);  // internal attributes
    PutLe(central, item.zipUnixMode ? static_cast<uint64_t>(*item.zipUnixMode) << 16 : 0, 4);
    PutLe(central, offset, 4);
    central += item.path;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  out += "PK\x05\x06";
  PutLe(out, 0, 4);
  PutLe(out, a_entries.size(), 2);
  PutLe(out, a_entries.size(), 2);
  PutLe(out, central.size(), 4);
  PutLe(out, centralOffset, 4);
  PutLe(out, 0, 2);
  return out;
}

std::string CraftGzip(const std::string& a_data, const std::optional<std::string>& a_storedName) {
  std::string out("\x1f\x8b\x08", 3);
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
  do {
    const size_t length = std::min<size_t>(65535, a_data.size() - position);
    const bool last = position + length == a_data.size();
    out.push_back(last ? 1 : 0);
    PutLe(out, length, 2);
    PutLe(out, ~length & 0xFFFF, 2);
    out.append(a_data, position, length);
    position += length;
  } while (position < a_data.size());
  PutLe(out, Crc32(a_data), 4);
  PutLe(out, a_data.size() & 0xFFFFFFFFu, 4);
  return out;
}

std::string CraftLzma86(const std::string& a_data, bool a_x86Filter) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 6) != 0) throw std::runtime_error("lzma preset");
  options.dict_size = 1u << 16;
  lzma_filter chain[3];
  size_t count = 0;
  if (a_x86Filter) chain[count++] = lzma_filter{LZMA_FILTER_X86, nullptr};
  chain[count++] = lzma_filter{LZMA_FILTER_LZMA1, &options};
  chain[count] = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
  std::string encoded(a_data.size() + a_data.size() / 2 + 1024, '\0');
  size_t written = 0;
  if (lzma_raw_buffer_encode(chain, nullptr, reinterpret_cast<const uint8_t*>(a_data.data()), a_data.size(),
                             reinterpret_cast<uint8_t*>(encoded.data()), &written, encoded.size()) != LZMA_OK) {
    throw std::runtime_error("lzma encode");
  }
  encoded.resize(written);
  uint8_t properties[5];
  lzma_filter lzma{LZMA_FILTER_LZMA1, &options};
  if (lzma_properties_encode(&lzma, properties) != LZMA_OK) throw std::runtime_error("lzma properties");
  std::string out;
  out.push_back(a_x86Filter ? 1 : 0);
  out.append(reinterpret_cast<const char*>(properties), sizeof(properties));
  PutLe(out, a_data.size(), 8);
  out += encoded;
  return out;
}

void WriteFile(const std::string& a_path, const std::string& a_bytes) {
  std::ofstream file(a_path, std::ios::binary | std::ios::trunc);
  file.write(a_bytes.data(), static_cast<std::streamsize>(a_bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + a_path);
}

std::string ReadFile(const std::string& a_path) {
  std::ifstream file(a_path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool Exists(const std::string& a_path) {
  std::error_code ignored;
  return fs::symlink_status(a_path, ignored).type() != fs::file_type::not_found;
}

std::vector<std::string> ListTree(const std::string& a_folder) {
  std::vector<std::string> paths;
  std::error_code ignored;
  if (!fs::exists(a_folder, ignored)) return paths;
  for (auto it = fs::recursive_directory_iterator(a_folder, fs::directory_options::none, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    paths.push_back(fs::relative(it->path(), a_folder).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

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
