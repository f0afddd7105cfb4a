/*
 * Ties a folder's lifetime to an object whose path doubles as the ownership mark: an empty path
 * owns nothing. CreateScopeDirectoryTree makes the folder first and only then builds its owner.
 */
#include "scan/scope_directory.h"

#include <exception>
#include <stdexcept>

#include "scan/folder_ops.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("scan/scope_directory");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kManager;
using Trace::kVerbose;

}  // namespace

ScopeDirectory::~ScopeDirectory() { RemoveOwnedFolder(); }

ScopeDirectory::ScopeDirectory(ScopeDirectory&& a_other) noexcept : m_path(std::move(a_other.m_path)) {
  // A moved-from string may keep its text, so it is cleared explicitly; otherwise both owners
  // would remove the same folder.
  a_other.m_path.clear();
}

ScopeDirectory& ScopeDirectory::operator=(ScopeDirectory&& a_other) noexcept {
  if (this != &a_other) {
    RemoveOwnedFolder();
    m_path = std::move(a_other.m_path);
    a_other.m_path.clear();
  }
  return *this;
}

void ScopeDirectory::RemoveOwnedFolder() noexcept {
  if (!m_path.empty()) {
    // The function is noexcept, so an exception that escaped would end the process.
    try {
      RemoveDirectoryTree(m_path);
    } catch (const std::exception& error) {
      XRSM_TRACE(kManager, kError, 1, error.what());
    } catch (...) {
      XRSM_TRACE(kManager, kError, 2, m_path);
    }
  }
  m_path.clear();
}

ScopeDirectory CreateScopeDirectoryTree(const std::u16string& a_path) {
  XRSM_TRACE(kManager, kVerbose, 3, a_path);
  std::u16string path = AppendPathSeparator(a_path);
  // Passing false refuses an existing folder, so the owner never deletes contents it did not
  // create.
  if (!MakeDirectory(path, false)) {
    XRSM_TRACE(kManager, kError, 4, path);
    throw std::runtime_error("CreateScopeDirectoryTree error");
  }
  XRSM_TRACE(kManager, kVerbose, 5, path);
  return ScopeDirectory(std::move(path));
}

}  // namespace Vantle
