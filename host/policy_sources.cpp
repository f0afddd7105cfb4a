/*
 * Notes what files look like and later compares those stamps with fresh ones. Changed() takes each
 * stamp again with the same folderTime setting, as the two would otherwise differ for an untouched
 * folder. Only file status is compared, not contents.
 */
#include "host/policy_sources.h"

#include <sys/stat.h>

namespace xrsm::services {

FileStamp FileStamp::Of(const std::filesystem::path& a_path, bool a_folderTime) {
  FileStamp stamp;
  stamp.path = a_path;
  stamp.folderTime = a_folderTime;
  struct stat status {};
  // A path that cannot be examined keeps the default values, so a file missing both times compares
  // as unchanged.
  if (::stat(a_path.c_str(), &status) != 0) return stamp;
  stamp.exists = true;
  stamp.isFolder = S_ISDIR(status.st_mode);
  // Without its time, a folder still shows as changed when it is removed or replaced by one with
  // another inode.
  if (!stamp.isFolder || a_folderTime) {
    stamp.size = static_cast<uint64_t>(status.st_size);
    stamp.modifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  }
  stamp.inode = static_cast<uint64_t>(status.st_ino);
  stamp.device = static_cast<uint64_t>(status.st_dev);
  return stamp;
}

bool Present(const std::filesystem::path& a_path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(a_path, error));
}

std::filesystem::path PolicySources::Resolve(const std::string& a_name) const {
  const std::filesystem::path name(a_name);
  return name.is_absolute() ? name : m_root / name;
}

std::filesystem::path PolicySources::Record(const std::string& a_name) {
  std::filesystem::path path = Resolve(a_name);
  RecordPath(path);
  return path;
}

void PolicySources::RecordPath(const std::filesystem::path& a_path, bool a_folderTime) {
  m_stamps.push_back(FileStamp::Of(a_path, a_folderTime));
}

bool PolicySources::Changed() const {
  for (const FileStamp& stamp : m_stamps) {
    if (!(FileStamp::Of(stamp.path, stamp.folderTime) == stamp)) return true;
  }
  return false;
}

}  // namespace xrsm::services
