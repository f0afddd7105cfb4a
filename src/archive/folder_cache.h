// The descriptors of folders below one extraction folder, kept by their path
// from it, so that the walk to an item's folder starts from the deepest
// folder already open and costs only the path parts not walked before. At
// most kCapacity descriptors are held; the one used longest ago gives way.
// Owned by one ExtractionFolder; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/unique_fd.h"

namespace Vantle::Archive {

class FolderCache {
 public:
  static constexpr size_t kCapacity = 32;

  struct Hit {
    int fd = -1;       // the folder's descriptor, owned by the cache; -1 when none
    size_t depth = 0;  // how many of the leading parts it stands for
  };

  // The deepest cached folder named by leading parts of a_parts[0, a_count).
  Hit Deepest(const std::vector<std::string>& a_parts, size_t a_count);
  // Keeps a_folder as the folder a_parts[0, a_count) names and answers its
  // descriptor. Descriptors answered before may be closed by it.
  int Keep(const std::vector<std::string>& a_parts, size_t a_count, UniqueFd a_folder);

 private:
  struct Slot {
    std::string path;  // the parts joined with "/"
    size_t depth = 0;
    UniqueFd fd;
    uint64_t lastUse = 0;
  };

  // Sets m_joined to a_parts[0, a_count) joined with "/".
  void Join(const std::vector<std::string>& a_parts, size_t a_count);

  std::vector<Slot> m_slots;
  std::string m_joined;
  uint64_t m_clock = 0;
};

}  // namespace Vantle::Archive
