/*
 * Makes a folder path exist by working from the top down, one mkdir per prefix, so that each
 * parent is there before its child. The first failure ends the walk with an exception, and folders
 * made before it stay in place.
 */
#include "archive/prepare_folder.h"

#include <errno.h>
#include <sys/stat.h>

#include <stdexcept>

#include "platform/codepage.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/prepare_folder");

namespace Vantle::Archive {
namespace {

constexpr mode_t kFolderMode = 0755;

// Creates one folder; an existing folder is fine. Answers 0 or the errno.
int MakeOneFolder(const std::string& a_path) {
  if (::mkdir(a_path.c_str(), kFolderMode) == 0) return 0;
  // Saved at once, because the stat below may overwrite errno.
  const int error = errno;
  struct stat status {};
  // EEXIST is also what mkdir reports for a plain file, so stat decides. It follows symbolic
  // links: a link to a folder passes.
  if (error == EEXIST) return ::stat(a_path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
  return error;
}

[[noreturn]] void Fail(const std::u16string& a_path, int a_error) {
  XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, 1, a_path, static_cast<int32_t>(a_error));
  throw std::runtime_error("PrepareFolder, CreateComplexDir failed, error: " + std::to_string(a_error));
}

}  // namespace

void PrepareFolder(const std::u16string& a_path) {
  std::string path;
  Vantle::Platform::Utf16ToUtf8(a_path, path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) Fail(a_path, ENOENT);
  // Every prefix ending before a separator, then the whole path.
  for (size_t separator = path.find('/', 1); separator != std::string::npos;
       separator = path.find('/', separator + 1)) {
    // In "/a//b" the second slash would only give "/a/", already made as "/a".
    if (path[separator - 1] == '/') continue;
    if (const int error = MakeOneFolder(path.substr(0, separator)); error != 0) Fail(a_path, error);
  }
  if (const int error = MakeOneFolder(path); error != 0) Fail(a_path, error);
}

}  // namespace Vantle::Archive
