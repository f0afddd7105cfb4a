// An archive opened for listing and extraction. Formats: 7z, ZIP, RAR 4
// and 5, CAB, tar, and gzip, bzip2, xz, lzma, lzma86 and Z streams; a
// compressed tar is listed and extracted through the tar inside, and a
// compressed stream with nothing inside is one item (see
// single_stream_name.h). Paths inside archives use "/".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/archive_types.h"

namespace Vantle::Archive {

class ArchiveFile {
 public:
  virtual ~ArchiveFile() = default;

  // The items matching the patterns, in archive order, at most limit of
  // them (see ArchiveFileItemList).
  virtual std::vector<ArchiveItemInfo> ListItemsByWildcard(const ArchiveListRequest& a_request) = 0;
  // Extracts the requested items (listed ones, or those matching the
  // patterns) and answers the archive paths of those written intact, in
  // extraction order (see OperationExtract).
  virtual std::vector<std::u16string> ExtractItems(const ArchiveExtractRequest& a_request) = 0;
  // ListItemsByWildcard's items, with whether the listing was cut short
  // and how many damaged headers it passed over.
  virtual ArchiveListing ListItems(const ArchiveListRequest& a_request) = 0;

  // Opens the archive at a_path with format detection. Null for an empty
  // path, a file that cannot be read or is no regular file, one no format
  // recognises, and one whose decoders would take more memory than the
  // layer allows (kMaxDecoderMemory).
  static std::unique_ptr<ArchiveFile> Open(const std::u16string& a_path);
};

}  // namespace Vantle::Archive
