// A private temporary folder, removed with everything in it when the owner
// goes, also entries left read-only. Symbolic links inside are removed as
// entries, never followed.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace xrsm::hostkit {

class TempFolder {
 public:
  // path() is empty when the folder cannot be created.
  explicit TempFolder(const std::string& a_prefix = "xrsm-") {
    std::string pattern = (std::filesystem::temp_directory_path() / (a_prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempFolder() {
    if (m_path.empty()) return;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return m_path; }
  // The path of an entry in the folder (nothing is created).
  std::string Path(const std::string& a_name) const { return m_path + "/" + a_name; }
  // Writes a file in the folder and returns its path.
  std::string Write(const std::string& a_name, const std::string& a_bytes = "bytes") const {
    const std::string path = Path(a_name);
    std::ofstream(path, std::ios::binary) << a_bytes;
    return path;
  }
  // Makes a folder in the folder and returns its path.
  std::string Folder(const std::string& a_name) const {
    const std::string path = Path(a_name);
    ::mkdir(path.c_str(), 0700);
    return path;
  }

 private:
  std::string m_path;
};

}  // namespace xrsm::hostkit
