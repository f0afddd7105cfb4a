#include "scan/folder_ops.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "support/trace.h"

XRSM_TRACE_UNIT("scan/folder_ops");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kManager;
using Trace::kVerbose;

struct DirectoryCloser {
  void operator()(DIR* a_directory) const noexcept { ::closedir(a_directory); }
};
using DirectoryPtr = std::unique_ptr<DIR, DirectoryCloser>;

bool IsDotEntry(const char* a_name) noexcept { return std::strcmp(a_name, ".") == 0 || std::strcmp(a_name, "..") == 0; }

int32_t LastError() noexcept { return static_cast<int32_t>(errno); }

}  // namespace

std::u16string WidenPath(std::string_view a_path) {
  std::u16string wide;
  wide.reserve(a_path.size());
  for (const char byte : a_path) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  return wide;
}

std::string NarrowPath(std::u16string_view a_path) {
  std::string narrow;
  narrow.reserve(a_path.size());
  for (const char16_t unit : a_path) narrow.push_back(static_cast<char>(unit));
  return narrow;
}

std::string AppendPathSeparator(const std::string& a_path) {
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
  if (S_ISLNK(info.st_mode)) return true;  // a link has no permissions of its own
  if ((info.st_mode & S_IWUSR) != 0) return true;
  return ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

bool DeleteDirectoryContents(const std::u16string& a_folder) {
  XRSM_TRACE(kManager, kVerbose, 5, a_folder);
  const std::string folder = AppendPathSeparator(NarrowPath(a_folder));
  DirectoryPtr listing(::opendir(folder.c_str()));
  if (!listing) {
    XRSM_TRACE(kManager, kError, 6, a_folder, LastError());
    return false;
  }
  // Entries are removed while the listing runs; a removed entry never comes
  // back, so the listing ends.
  while (const dirent* entry = ::readdir(listing.get())) {
    if (IsDotEntry(entry->d_name)) continue;
    const std::string path = folder + entry->d_name;
    const std::u16string widePath = WidenPath(path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      XRSM_TRACE(kManager, kError, 7, widePath, LastError());
      continue;
    }
    // The mode is known already: only an entry without the write bit needs
    // it set before it goes.
    const bool readOnly = (info.st_mode & S_IWUSR) == 0;
    if (S_ISDIR(info.st_mode)) {
      if (readOnly && !ClearReadOnlyAttribute(widePath)) XRSM_TRACE(kManager, kError, 8, widePath, LastError());
      if (!DeleteDirectoryContents(widePath)) XRSM_TRACE(kManager, kError, 9, widePath);
      if (::rmdir(path.c_str()) != 0) XRSM_TRACE(kManager, kError, 10, widePath, LastError());
      continue;
    }
    // Files, and links of any kind, which go as entries.
    if (!S_ISLNK(info.st_mode) && readOnly && !ClearReadOnlyAttribute(widePath)) {
      XRSM_TRACE(kManager, kError, 11, widePath, LastError());
    }
    if (::unlink(path.c_str()) != 0) XRSM_TRACE(kManager, kError, 12, widePath, LastError());
  }
  XRSM_TRACE(kManager, kVerbose, 13, a_folder);
  return true;
}

bool RemoveDirectoryTree(const std::u16string& a_folder) {
  XRSM_TRACE(kManager, kVerbose, 14, a_folder);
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
