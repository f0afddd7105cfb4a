#include "download/archived_file_scan_executor.h"

#include <memory>
#include <utility>

#include "archive/archive_file.h"
#include "platform/codepage.h"
#include "scan/file_sha1.h"
#include "scan/folder_ops.h"
#include "scan/random_folder_path.h"
#include "scan/scope_directory.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("download/archived_file_scan_executor");

namespace Vantle {
namespace {

// The archive layer takes UTF-16 and works in UTF-8 paths; the module's own
// paths are narrow bytes, UTF-8 where they are not ASCII.
std::u16string ArchivePath(const std::string& a_path) {
  std::u16string path;
  Platform::Utf8ToUtf16(a_path, path);
  return path;
}

std::string FileSystemPath(const std::u16string& a_archivePath) {
  std::string path;
  Platform::Utf16ToUtf8(a_archivePath, path);
  return path;
}

}  // namespace

ArchivedFileScanExecutor::ArchivedFileScanExecutor(std::string a_workingFolder, ScopeFile a_storedArchive,
                                                   std::vector<Archive::ArchiveItemInfo> a_items, FileScanInfo a_info,
                                                   uint64_t a_maxItemBytes, uint64_t a_maxExtractedBytes)
    : m_workingFolder(std::move(a_workingFolder)),
      m_items(std::move(a_items)),
      m_info(std::move(a_info)),
      m_storedArchive(std::move(a_storedArchive)),
      m_maxItemBytes(a_maxItemBytes),
      m_maxExtractedBytes(a_maxExtractedBytes) {}

void ArchivedFileScanExecutor::Calculate() {
  // Declared first, destroyed last: the archive goes with this call.
  const ScopeFile storedArchive = std::move(m_storedArchive);
  if (m_items.empty()) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 1);
    return;
  }
  const std::string folder = m_workingFolder + NarrowPath(CreateRandomFolderPath()) + kPathSeparator;
  const ScopeDirectory extraction = CreateScopeDirectoryTree(WidenPath(folder));

  std::vector<std::u16string> extracted;
  {
    std::unique_ptr<Archive::ArchiveFile> archive = Archive::ArchiveFile::Open(ArchivePath(storedArchive.GetFilePath()));
    if (!archive) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 2, storedArchive.GetFilePath());
      return;
    }
    Archive::ArchiveExtractRequest request;
    request.destination = ArchivePath(folder);
    request.recursive = true;
    request.items = m_items;
    // An item whose data runs past the size filter's limit is cut there, and
    // none adds to a total past what the listed sizes allow.
    request.maxItemSize = m_maxItemBytes;
    request.maxTotalSize = m_maxExtractedBytes;
    extracted = archive->ExtractItems(request);
  }
  if (extracted.size() != m_items.size()) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 3, static_cast<uint64_t>(extracted.size()),
               static_cast<uint64_t>(m_items.size()));
  }
  for (const std::u16string& item : extracted) {
    UpdateFileSizeAndSHA1(m_info, folder + FileSystemPath(item));
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 4, item, m_info.size);
    Notify();
  }
}

}  // namespace Vantle
