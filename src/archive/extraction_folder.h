// Writes archive items below one folder and nowhere else. Every path is
// walked part by part from the folder's own descriptor: folders are created
// or opened with O_NOFOLLOW, files created with O_CREAT | O_EXCL |
// O_NOFOLLOW, so no symbolic link (planted or pre-existing) is ever followed
// and no path can leave the folder. Links themselves are never created.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/folder_cache.h"
#include "support/unique_fd.h"

namespace Vantle::Archive {

class ExtractionFolder {
 public:
  enum class Outcome : uint8_t {
    Done,
    Refused,  // this item cannot be written here (a name in the way, a link, a bad name)
    Failed,   // writing failed for a reason beyond the item (no space, I/O, permissions)
  };

  // Opens an existing folder. None when it cannot be opened as a folder.
  static std::optional<ExtractionFolder> Open(const std::string& a_path);

  // Creates the folder a_parts names (and those above it); an existing
  // folder is fine.
  Outcome MakeFolder(const std::vector<std::string>& a_parts);
  // Creates the file a_parts names, replacing an earlier regular file of
  // that name (a_replaced tells whether one was), and hands out its
  // descriptor.
  Outcome CreateFile(const std::vector<std::string>& a_parts, UniqueFd& a_file, bool& a_replaced);
  // Removes a file CreateFile made.
  void RemoveFile(const std::vector<std::string>& a_parts);

  // Sorts an errno into Refused or Failed.
  static Outcome OutcomeOf(int a_error) noexcept;

 private:
  explicit ExtractionFolder(UniqueFd a_root) : m_root(std::move(a_root)) {}

  // The descriptor of the folder named by the first a_count parts, creating
  // missing folders when a_create; -1 with a_outcome set on failure. The
  // walk starts from the deepest folder of the path already open. The
  // descriptor stays owned by the folder object until its next walk.
  int FolderOf(const std::vector<std::string>& a_parts, size_t a_count, bool a_create, Outcome& a_outcome);

  UniqueFd m_root;
  FolderCache m_folders;
};

}  // namespace Vantle::Archive
