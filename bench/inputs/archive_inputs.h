// Inputs the archive and download benchmarks make: program-like bytes and
// ZIP archives written with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace xrsm::bench {

// Frees a libarchive writer.
struct ArchiveWriteFree {
  void operator()(struct archive* a_archive) const { archive_write_free(a_archive); }
};

// Names and contents of the files of an archive.
using FileList = std::vector<std::pair<std::string, std::string>>;

// Bytes that deflate about as well as program code does: runs of words
// drawn from a small vocabulary, mixed with noise.
inline std::string ExecutableLikeData(size_t a_size, uint32_t a_seed) {
  std::mt19937 random(a_seed);
  std::vector<uint32_t> vocabulary(256);
  for (uint32_t& word : vocabulary) word = random();
  std::string data;
  data.reserve(a_size);
  data += "MZ";
  while (data.size() < a_size) {
    const uint32_t pick = random();
    const uint32_t word = (pick & 3) == 0 ? random() : vocabulary[(pick >> 8) & 255];
    data.append(reinterpret_cast<const char*>(&word), std::min<size_t>(4, a_size - data.size()));
  }
  return data;
}

// a_files as a deflated ZIP archive at a_path.
inline void WriteZip(const std::string& a_path, const FileList& a_files) {
  std::unique_ptr<struct archive, ArchiveWriteFree> writer(archive_write_new());
  archive_write_set_format_zip(writer.get());
  archive_write_zip_set_compression_deflate(writer.get());
  if (archive_write_open_filename(writer.get(), a_path.c_str()) != ARCHIVE_OK) throw std::runtime_error("zip open");
  for (const auto& [name, data] : a_files) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_write_header(writer.get(), entry);
    archive_write_data(writer.get(), data.data(), data.size());
    archive_entry_free(entry);
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error("zip close");
}

}  // namespace xrsm::bench
