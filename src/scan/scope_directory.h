// ScopeDirectory: the one owner of a folder in the working folder. Destroying
// the owner removes the folder with everything inside it.
#pragma once

#include <string>

namespace Vantle {

class ScopeDirectory {
 public:
  // a_path ends in a separator (CreateScopeDirectoryTree makes sure of it).
  explicit ScopeDirectory(std::u16string a_path) noexcept : m_path(std::move(a_path)) {}
  ~ScopeDirectory();

  ScopeDirectory(ScopeDirectory&& a_other) noexcept;
  // Removes the folder owned so far, then takes over a_other's.
  ScopeDirectory& operator=(ScopeDirectory&& a_other) noexcept;
  ScopeDirectory(const ScopeDirectory&) = delete;
  ScopeDirectory& operator=(const ScopeDirectory&) = delete;

  // Empty after the owner was moved from.
  const std::u16string& GetPath() const noexcept { return m_path; }

 private:
  void RemoveOwnedFolder() noexcept;

  std::u16string m_path;
};

// Creates the folder (its last component only; an existing folder is an
// error, never shared) and returns its owner. Throws std::runtime_error
// "CreateScopeDirectoryTree error".
ScopeDirectory CreateScopeDirectoryTree(const std::u16string& a_path);

}  // namespace Vantle
