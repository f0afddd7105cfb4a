// A private folder for one scope test, removed with everything in it (also
// entries the test left read-only).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace xrsm_test {

class ScopeTestFolder {
 public:
  ScopeTestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xrsm-scope-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~ScopeTestFolder() {
    if (m_path.empty()) return;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(m_path, ignored);
  }
  ScopeTestFolder(const ScopeTestFolder&) = delete;
  ScopeTestFolder& operator=(const ScopeTestFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string Path(const std::string& a_name) const { return m_path + "/" + a_name; }
  std::string Write(const std::string& a_name, const std::string& a_bytes = "bytes") const {
    const std::string path = Path(a_name);
    std::ofstream(path, std::ios::binary) << a_bytes;
    return path;
  }
  std::string Folder(const std::string& a_name) const {
    const std::string path = Path(a_name);
    ::mkdir(path.c_str(), 0700);
    return path;
  }

 private:
  std::string m_path;
};

inline bool Exists(const std::string& a_path) {
  struct stat info {};
  return ::lstat(a_path.c_str(), &info) == 0;
}

inline mode_t ModeOf(const std::string& a_path) {
  struct stat info {};
  ::lstat(a_path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace xrsm_test
