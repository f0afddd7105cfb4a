/*
 * Turns a UTF-16 path into an archive object: the path is converted to UTF-8, opened as a link,
 * and the link moves into an ArchiveFileImpl. Standard exceptions on the way are traced and become
 * null.
 */
#include "archive/archive_file.h"

#include <exception>

#include "archive/archive_file_impl.h"
#include "archive/archive_link.h"
#include "platform/codepage.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/archive_file");

namespace Vantle::Archive {

std::unique_ptr<ArchiveFile> ArchiveFile::Open(const std::u16string& a_path) {
  if (a_path.empty()) return nullptr;
  try {
    std::string path;
    Vantle::Platform::Utf16ToUtf8(a_path, path);
    std::unique_ptr<ArchiveLink> link = ArchiveLink::Open(path);
    if (!link) return nullptr;
    return std::make_unique<ArchiveFileImpl>(std::move(link));
  } catch (const std::exception& error) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, 1, a_path, error.what());
    return nullptr;
  }
}

}  // namespace Vantle::Archive
