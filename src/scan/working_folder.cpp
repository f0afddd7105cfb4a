#include "scan/working_folder.h"

#include <cstring>

#include "scan/folder_ops.h"

namespace Vantle {

namespace {

constexpr uint32_t kDataFolderBufferSize = 260;
constexpr char kWorkingFolderName[] = "HFE";

}  // namespace

std::string ComposeWorkingFolder(const Host& a_host) {
  if (!a_host) return {};
  char buffer[kDataFolderBufferSize] = {};
  const char* folder = a_host.GetDataFolder(buffer, kDataFolderBufferSize);
  std::string path;
  if (folder == buffer) {
    // The host's text in our buffer is read no further than the buffer.
    path.assign(buffer, strnlen(buffer, kDataFolderBufferSize));
  } else if (folder != nullptr) {
    path = folder;
  }
  return AppendPathSeparator(AppendPathSeparator(path) + kWorkingFolderName);
}

}  // namespace Vantle
