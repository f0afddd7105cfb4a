#include "scan/working_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scan/folder_ops.h"
#include "support/folder_tree.h"
#include "support/trace.h"
#include "support/unique_fd.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("scan/working_folder");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kManager;

constexpr char kWorkingFolderName[] = "HFE";
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int32_t LastError() noexcept { return static_cast<int32_t>(errno); }

}  // namespace

DataFolderAnswer ReadDataFolder(const Host& a_host) {
  DataFolderAnswer answer;
  if (!a_host) return answer;
  char buffer[XRSM_DATA_FOLDER_SIZE] = {};
  const char* folder = a_host.GetDataFolder(buffer, XRSM_DATA_FOLDER_SIZE);
  if (folder == nullptr) {
    answer.fault = DataFolderFault::NoAnswer;
    return answer;
  }
  // The host's text, in our buffer or its own, is read no further than the
  // buffer's size.
  const size_t length = strnlen(folder, XRSM_DATA_FOLDER_SIZE);
  if (length == XRSM_DATA_FOLDER_SIZE) {
    answer.fault = DataFolderFault::Unterminated;
  } else if (length == 0) {
    answer.fault = DataFolderFault::Empty;
  } else if (folder[0] != kPathSeparator) {
    answer.fault = DataFolderFault::Relative;
  } else {
    answer.folder.assign(folder, length);
    answer.fault = DataFolderFault::None;
  }
  return answer;
}

std::string ComposeWorkingFolder(const Host& a_host) {
  const DataFolderAnswer answer = ReadDataFolder(a_host);
  if (answer.fault != DataFolderFault::None) return {};
  return AppendPathSeparator(AppendPathSeparator(answer.folder) + kWorkingFolderName);
}

bool ResetWorkingFolder(const std::string& a_dataFolder) {
  // The data folder is the host's to choose, links and all; only what lies
  // below it is the module's.
  const UniqueFd data(::open(a_dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!data.IsValid()) {
    XRSM_TRACE(kManager, kError, 1, a_dataFolder, LastError());
    return false;
  }
  UniqueFd working(::openat(data.Get(), kWorkingFolderName, kOpenFolder));
  if (!working.IsValid() && (errno == ELOOP || errno == ENOTDIR)) {
    // A link (or a file) where the working folder belongs: it goes, and
    // what it points to is left alone.
    XRSM_TRACE(kManager, kInformation, 2, a_dataFolder);
    if (::unlinkat(data.Get(), kWorkingFolderName, 0) != 0) {
      XRSM_TRACE(kManager, kError, 3, a_dataFolder, LastError());
      return false;
    }
  }
  if (!working.IsValid()) {
    if (::mkdirat(data.Get(), kWorkingFolderName, 0777) != 0 && errno != EEXIST) {
      XRSM_TRACE(kManager, kError, 4, a_dataFolder, LastError());
      return false;
    }
    working.Reset(::openat(data.Get(), kWorkingFolderName, kOpenFolder));
    if (!working.IsValid()) {
      XRSM_TRACE(kManager, kError, 5, a_dataFolder, LastError());
      return false;
    }
  }
  struct stat status {};
  if (::fstat(working.Get(), &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmod(working.Get(), (status.st_mode & 07777) | S_IRWXU);
  }
  return EmptyFolderAt(working.Get());
}

}  // namespace Vantle
