/*
 * Converts paths between their wide and narrow forms and creates, empties and removes folders with
 * POSIX calls. Wide paths are narrowed just before they reach the system. Removal runs in two
 * stages: DeleteDirectoryContents empties the folder through a descriptor, then
 * RemoveDirectoryTree removes the folder by name. Failures come back as false, and the create and
 * delete operations also trace them.
 */
#include "scan/folder_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/folder_tree.h"
#include "support/trace.h"
#include "support/unique_fd.h"

XRSM_TRACE_UNIT("scan/folder_ops");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kManager;
using Trace::kVerbose;

// Has to be read straight after the failed call, because a later library call may change errno.
int32_t LastError() noexcept { return static_cast<int32_t>(errno); }

}  // namespace

std::u16string WidenPath(std::string_view a_path) {
  std::u16string wide;
  wide.reserve(a_path.size());
  // The step through unsigned char prevents sign extension where char is signed: byte 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (const char byte : a_path) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  return wide;
}

std::string NarrowPath(std::u16string_view a_path) {
  std::string narrow;
  narrow.reserve(a_path.size());
  // Keeps only the low byte of each unit, so 0x0141 turns into 0x41.
  for (const char16_t unit : a_path) narrow.push_back(static_cast<char>(unit));
  return narrow;
}

std::string AppendPathSeparator(const std::string& a_path) {
  // An empty path stays empty; adding the separator would turn it into the root folder.
  if (a_path.empty() || a_path.back() == kPathSeparator) return a_path;
  return a_path + kPathSeparator;
}

std::u16string AppendPathSeparator(const std::u16string& a_path) {
  if (a_path.empty() || a_path.back() == static_cast<char16_t>(kPathSeparator)) return a_path;
  return a_path + static_cast<char16_t>(kPathSeparator);
}

bool IsDirectory(const std::string& a_path) {
  struct stat info {};
  return ::stat(a_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsDirectory(const std::u16string& a_path) { return IsDirectory(NarrowPath(a_path)); }

bool MakeDirectory(const std::u16string& a_path, bool a_acceptExisting) {
  XRSM_TRACE(kManager, kVerbose, 1, a_path);
  const std::u16string folder = AppendPathSeparator(a_path);
  // The flag decides only the case of a folder that is already there. Anything else at this path,
  // or a missing parent, makes mkdir fail.
  if (IsDirectory(folder)) {
    if (a_acceptExisting) return true;
    XRSM_TRACE(kManager, kInformation, 2, folder);
    return false;
  }
  if (::mkdir(NarrowPath(folder).c_str(), 0777) != 0) {
    XRSM_TRACE(kManager, kError, 3, folder, LastError());
    return false;
  }
  XRSM_TRACE(kManager, kVerbose, 4, folder);
  return true;
}

bool EnsureDirectoryExists(const std::string& a_path) {
  return MakeDirectory(WidenPath(a_path), true);
}

bool ClearReadOnlyAttribute(const std::u16string& a_path) {
  const std::string path = NarrowPath(a_path);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  // This case must come before chmod, which follows links and would change the target.
  if (S_ISLNK(info.st_mode)) return true;  // a link has no permissions of its own
  if ((info.st_mode & S_IWUSR) != 0) return true;
  // The mask drops the file type bits that chmod does not take: 0100444 becomes 0444, and adding
  // owner write gives 0644.
  return ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

namespace {

UniqueFd OpenFolderItself(const std::string& a_path) {
  std::string path = a_path;
  // A trailing separator would make the system follow a link in the last
  // place; the folder itself is opened without following one.
  while (path.size() > 1 && path.back() == kPathSeparator) path.pop_back();
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

bool DeleteDirectoryContents(const std::u16string& a_folder) {
  XRSM_TRACE(kManager, kVerbose, 5, a_folder);
  const std::string folder = NarrowPath(a_folder);
  // Nothing is ever deleted relative to the current folder.
  if (folder.empty() || folder.front() != kPathSeparator) {
    XRSM_TRACE(kManager, kError, 18, a_folder);
    return false;
  }
  const UniqueFd descriptor = OpenFolderItself(folder);
  if (!descriptor.IsValid()) {
    XRSM_TRACE(kManager, kError, 6, a_folder, LastError());
    return false;
  }
  struct stat info {};
  // Listing needs read permission, and removing entries needs write and search, so missing owner
  // bits are added first: 0500 becomes 0700. Working on the descriptor changes the folder that was
  // opened, even if the name has since come to mean another.
  if (::fstat(descriptor.Get(), &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmod(descriptor.Get(), (info.st_mode & 07777) | S_IRWXU);
  }
  const bool emptied = EmptyFolderAt(descriptor.Get());
  XRSM_TRACE(kManager, kVerbose, 13, a_folder);
  return emptied;
}

bool RemoveDirectoryTree(const std::u16string& a_folder) {
  XRSM_TRACE(kManager, kVerbose, 14, a_folder);
  // rmdir accepts only an empty folder, so a failure to empty it ends the removal here.
  if (!DeleteDirectoryContents(a_folder)) {
    XRSM_TRACE(kManager, kError, 15, a_folder);
    return false;
  }
  if (::rmdir(NarrowPath(a_folder).c_str()) != 0) {
    XRSM_TRACE(kManager, kError, 16, a_folder, LastError());
    return false;
  }
  XRSM_TRACE(kManager, kVerbose, 17, a_folder);
  return true;
}

}  // namespace Vantle
