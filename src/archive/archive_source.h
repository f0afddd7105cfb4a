// The bytes of one archive: a single file, or the volumes of a split set
// (name.001, name.002, ...) read as one stream. Every volume stays open for
// the source's whole life, so later passes see the same bytes even when the
// files are renamed or removed meanwhile.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/unique_fd.h"

namespace Vantle::Archive {

class ArchiveSource {
 public:
  // Most volumes of a split set that are joined.
  // Each volume holds a descriptor in the host's process for the source's life.
  static constexpr size_t kMaxVolumes = 64;

  // Opens the file at a_path (UTF-8). A path ending in ".001" also takes
  // the following volumes ".002", ".003", ... that exist beside it, up to the
  // first one missing or no regular file. Null when the file cannot be
  // opened or is no regular file (a FIFO, a device, a folder): opening never
  // waits.
  static std::unique_ptr<ArchiveSource> Open(const std::string& a_path);

  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;

  // Total size of all volumes.
  uint64_t Size() const noexcept { return m_size; }
  // The path it was opened with, and its last component.
  const std::string& Path() const noexcept { return m_path; }
  std::string FileName() const;

  // Reads up to a_length bytes at a_offset of the joined stream; fewer only
  // at the end. -1 on a read error.
  ssize_t ReadAt(uint64_t a_offset, void* a_buffer, size_t a_length) const noexcept;

 private:
  struct Volume {
    UniqueFd fd;
    uint64_t start = 0;  // offset of its first byte in the joined stream
    uint64_t size = 0;
  };

  ArchiveSource() = default;
  bool AddVolume(const std::string& a_path);

  std::string m_path;
  std::vector<Volume> m_volumes;
  uint64_t m_size = 0;
};

}  // namespace Vantle::Archive
