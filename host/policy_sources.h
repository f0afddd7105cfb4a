// The files one part of a policy was read from, with what they looked like
// when they were read (present or not, size, modification time, inode), so
// a later look can tell whether that part must be read again. A part whose
// files all look the same is reused as it is on a reload: a million-domain
// list is not parsed again because a header rule changed.
//
// Built by the thread that loads a policy; read-only afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace xrsm::services {

struct FileStamp {
  std::filesystem::path path;
  bool exists = false;
  bool isFolder = false;
  bool folderTime = false;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  uint64_t inode = 0;
  uint64_t device = 0;

  // A folder's time is kept only with a_folderTime: it changes with every
  // entry made in the folder, which matters only where a loader reads all
  // of a folder's entries.
  static FileStamp Of(const std::filesystem::path& a_path, bool a_folderTime = false);
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Whether a directory entry is there at all: a link to nowhere is there
// (and fails when it is read), unlike for std::filesystem::exists.
bool Present(const std::filesystem::path& a_path);

class PolicySources {
 public:
  explicit PolicySources(std::filesystem::path a_root) : m_root(std::move(a_root)) {}

  const std::filesystem::path& root() const noexcept { return m_root; }
  // The path of a name relative to the root; an absolute name stays as it is.
  std::filesystem::path Resolve(const std::string& a_name) const;
  // Notes a file or folder as read now (present or not) and returns its path.
  std::filesystem::path Record(const std::string& a_name);
  void RecordPath(const std::filesystem::path& a_path, bool a_folderTime = false);

  // True when any noted file or folder no longer looks as it did.
  bool Changed() const;
  const std::vector<FileStamp>& stamps() const noexcept { return m_stamps; }

 private:
  std::filesystem::path m_root;
  std::vector<FileStamp> m_stamps;
};

}  // namespace xrsm::services
