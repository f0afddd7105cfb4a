#include "archive/archive_wildcard_list.h"

#include <stdexcept>

#include "archive/archive_file.h"
#include "platform/codepage.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/archive_wildcard_list");

namespace Vantle::Archive {

std::vector<ArchiveItemInfo> GetArchiveContainsFileListByWildcard(const std::string& a_path,
                                                                  const std::string& a_wildcard, uint32_t a_limit,
                                                                  uint64_t a_undeclaredSizeLimit) {
  // File names here are UTF-8; widening them byte by byte would mangle
  // every non-ASCII folder name on the way back to the file system.
  std::u16string path;
  std::u16string wildcard;
  Vantle::Platform::Utf8ToUtf16(a_path, path);
  Vantle::Platform::Utf8ToUtf16(a_wildcard, wildcard);
  std::unique_ptr<ArchiveFile> archive = ArchiveFile::Open(path);
  if (!archive) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, 1, a_path);
    throw std::logic_error("GetArchiveContainsFileListByWildcard, open archive failed");
  }
  ArchiveListRequest request;
  request.patterns.push_back(std::move(wildcard));
  request.recursive = true;
  request.limit = a_limit;
  request.undeclaredSizeLimit = a_undeclaredSizeLimit;
  return archive->ListItemsByWildcard(request);
}

}  // namespace Vantle::Archive
