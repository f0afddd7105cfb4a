/*
 * Turns the body of a scanned message into a file on disk and hands its ownership to the caller.
 * The arguments and the message's type are checked before the folder is created, so a call refused
 * by these checks leaves the disk as it was.
 */
#include "download/body_to_scope_file.h"

#include <stdexcept>

#include "scan/folder_ops.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("download/body_to_scope_file");

namespace Vantle {
namespace {

// An empty name passes this test, so the caller must rule it out first, as the function below
// does.
bool IsPlainFileName(const std::string& a_name) noexcept {
  return a_name != "." && a_name != ".." && a_name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

ScopeFile HttpScanDataBodyToScopeFile(const CHttpScanDataBase& a_message, const std::string& a_decompressTempPath,
                                      const std::string& a_fileName) {
  if (a_decompressTempPath.empty() || a_fileName.empty()) {
    throw std::runtime_error("HttpScanDataBodyToScopeFile, a_decompressTempPath or a_fileName should not be empty");
  }
  if (!IsPlainFileName(a_fileName)) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, a_fileName);
    throw std::runtime_error("HttpScanDataBodyToScopeFile, a_fileName is no plain file name");
  }
  // The scan context always wraps its record in the class that can clone.
  const auto* message = dynamic_cast<const CHttpScanData*>(&a_message);
  // The pointer form of dynamic_cast yields null for another message class, which allows this
  // error in place of std::bad_cast.
  if (message == nullptr) throw std::runtime_error("HttpScanDataBodyToScopeFile, the message holds no stored body");

  std::string path = AppendPathSeparator(a_decompressTempPath);
  if (!IsDirectory(a_decompressTempPath) && !EnsureDirectoryExists(a_decompressTempPath)) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2, a_decompressTempPath);
    throw std::runtime_error("HttpScanDataBodyToScopeFile, CreateScopeDirectoryTree failed");
  }
  path += a_fileName;
  ScopeFile stored = message->CloneBodyToFile(path);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 3, path);
  return stored;
}

}  // namespace Vantle
