// ScopeFile: the one owner of a file in the working folder. The file lives
// exactly as long as its owner; destroying the owner deletes it.
#pragma once

#include <memory>
#include <string>

namespace Vantle {

class ScopeFile {
 public:
  // Takes ownership of the file at a_path (narrow path text). The file need
  // not exist yet: the owner is created as soon as the file is opened.
  explicit ScopeFile(std::string a_path);
  ~ScopeFile();

  ScopeFile(ScopeFile&& a_other) noexcept;
  // Deletes the file owned so far, then takes over a_other's.
  ScopeFile& operator=(ScopeFile&& a_other) noexcept;
  ScopeFile(const ScopeFile&) = delete;
  ScopeFile& operator=(const ScopeFile&) = delete;

  // Throws std::logic_error "ScopeFile::GetFilePath, m_impl is nullptr" on a
  // moved-from owner.
  const std::string& GetFilePath() const;

  bool HasFile() const noexcept { return m_impl != nullptr; }

 private:
  void DeleteOwnedFile() noexcept;

  std::unique_ptr<std::string> m_impl;
};

}  // namespace Vantle
