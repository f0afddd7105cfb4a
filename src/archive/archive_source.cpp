/*
 * Presents one file, or a run of numbered volumes, as a single range of bytes. Open adds the
 * volumes in order, each starting where the one before it ended, and ReadAt later maps an offset
 * back to a volume and reads on across the boundaries. Reads use pread, so calls share no file
 * position.
 */
#include "archive/archive_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "support/trace.h"

XRSM_TRACE_UNIT("archive/archive_source");

namespace Vantle::Archive {
namespace {

constexpr std::string_view kFirstVolumeSuffix = ".001";

// Pads to at least three digits, so 2 gives ".002"; the buffer has room for the dot, six digits
// and the terminator.
std::string VolumePath(const std::string& a_stem, size_t a_number) {
  char suffix[8];
  std::snprintf(suffix, sizeof(suffix), ".%03zu", a_number);
  return a_stem + suffix;
}

}  // namespace

std::unique_ptr<ArchiveSource> ArchiveSource::Open(const std::string& a_path) {
  std::unique_ptr<ArchiveSource> source(new ArchiveSource());
  source->m_path = a_path;
  if (!source->AddVolume(a_path)) return nullptr;
  if (a_path.ends_with(kFirstVolumeSuffix)) {
    const std::string stem = a_path.substr(0, a_path.size() - kFirstVolumeSuffix.size());
    // The first volume is already added, so counting starts at 2. The first missing number ends
    // the set: with .001, .002 and .004 present, two volumes are used.
    for (size_t number = 2; number <= kMaxVolumes; ++number) {
      const std::string path = VolumePath(stem, number);
      struct stat status {};
      // Checking first keeps the normal end of a set from being traced as an error by AddVolume.
      if (::stat(path.c_str(), &status) != 0) break;
      if (!source->AddVolume(path)) break;
    }
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kVerbose, 1, static_cast<uint64_t>(source->m_volumes.size()));
  }
  return source;
}

bool ArchiveSource::AddVolume(const std::string& a_path) {
  // O_NONBLOCK: opening a FIFO or a device waits for nobody, and the check
  // below turns it away; on a regular file the flag changes nothing.
  UniqueFd fd(::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.IsValid()) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, 2, a_path, static_cast<int32_t>(errno));
    return false;
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, 3, a_path);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  if (size > UINT64_MAX - m_size) return false;
  // The start is the total before this volume is added: sizes 100 and 50 give starts 0 and 100.
  // ReadAt's binary search relies on this ascending order.
  m_volumes.push_back(Volume{std::move(fd), m_size, size});
  m_size += size;
  return true;
}

// For a volume set this is the first volume's name, with its ".001".
std::string ArchiveSource::FileName() const {
  const size_t slash = m_path.rfind('/');
  return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

ssize_t ArchiveSource::ReadAt(uint64_t a_offset, void* a_buffer, size_t a_length) const noexcept {
  if (a_offset >= m_size || a_length == 0) return 0;
  a_length = static_cast<size_t>(std::min<uint64_t>(a_length, m_size - a_offset));
  a_length = std::min<size_t>(a_length, SSIZE_MAX);
  // The volume holding a_offset: the last one starting at or before it.
  auto volume = std::upper_bound(m_volumes.begin(), m_volumes.end(), a_offset,
                                 [](uint64_t a_value, const Volume& a_volume) { return a_value < a_volume.start; });
  // Stepping back is valid because a_offset is below m_size, so a volume starting at 0 exists and
  // the search cannot return begin().
  --volume;
  size_t done = 0;
  auto* out = static_cast<unsigned char*>(a_buffer);
  while (done < a_length && volume != m_volumes.end()) {
    const uint64_t within = a_offset + done - volume->start;
    // Moves on at a volume's end and also passes over empty volumes. With sizes 100 and 50,
    // reading 40 bytes at 80 takes 20 from each.
    if (within >= volume->size) {
      ++volume;
      continue;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(a_length - done, volume->size - within));
    const ssize_t got = ::pread(volume->fd.Get(), out + done, want, static_cast<off_t>(within));
    if (got < 0) {
      if (errno == EINTR) continue;
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, 4, static_cast<int32_t>(errno));
      // An error discards the count of bytes already copied, so the caller must not use the
      // buffer.
      return -1;
    }
    if (got == 0) break;  // the file shrank since it was opened
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace Vantle::Archive
