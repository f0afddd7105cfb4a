#include "scan/working_folder.h"

#include <cstring>

#include "scan/folder_ops.h"
#include "xrsm/constants.h"

namespace Vantle {

namespace {

constexpr char kWorkingFolderName[] = "HFE";

}  // namespace

std::string ComposeWorkingFolder(const Host& a_host) {
  if (!a_host) return {};
  char buffer[XRSM_DATA_FOLDER_SIZE] = {};
  const char* folder = a_host.GetDataFolder(buffer, XRSM_DATA_FOLDER_SIZE);
  std::string path;
  if (folder == buffer) {
    // The host's text in our buffer is read no further than the buffer.
    path.assign(buffer, strnlen(buffer, XRSM_DATA_FOLDER_SIZE));
  } else if (folder != nullptr) {
    path = folder;
  }
  return AppendPathSeparator(AppendPathSeparator(path) + kWorkingFolderName);
}

}  // namespace Vantle
