// Listing a folder that a background scan task may be emptying meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace xrsm::testfiles {

// The sorted paths below a_folder, relative to it, without a_skipped and
// what lies below it; none when the folder is missing. Names are never
// resolved on disk, since a task may remove a file between the listing and
// the resolving; a walk that loses its footing starts again.
inline std::vector<std::string> EntriesBelow(const std::filesystem::path& a_folder,
                                             const std::filesystem::path& a_skipped = {}) {
  namespace fs = std::filesystem;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::vector<std::string> entries;
    std::error_code error;
    if (!fs::exists(a_folder, error)) return entries;
    fs::recursive_directory_iterator it(a_folder, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!a_skipped.empty() && it->path() == a_skipped) {
        it.disable_recursion_pending();
        continue;
      }
      entries.push_back(it->path().lexically_relative(a_folder).string());
    }
    if (error) continue;
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  ADD_FAILURE() << "the folder kept changing: " << a_folder;
  return {};
}

}  // namespace xrsm::testfiles
