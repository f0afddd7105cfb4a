// Extracting the items of an opened archive that match wildcard patterns,
// or exactly the items a listing answered.
#pragma once

#include <string>
#include <vector>

#include "archive/archive_link.h"
#include "archive/archive_types.h"

namespace Vantle::Archive {

// Writes the items the patterns select (with a_request.exactPaths, the
// items of exactly the given paths; with a_request.items, exactly those
// listed items) below a_request.destination and answers the archive path of
// each item written intact, in extraction order. Only
// files and folders are written; links, devices, encrypted items, items
// whose decoder would take more memory than a decoder may, and items whose
// path is absolute, climbs out with "..", or would make a full path longer
// than PATH_MAX are passed over. A file's data may not run past the size its
// header declares, nor past a_request.maxItemSize; an item declaring more
// than that limit is passed over without being created. With
// a_request.maxTotalSize the files written hold at most that many bytes
// together: a file that would go past it is passed over, or removed again
// where its size was not declared. An item whose data
// is corrupt or truncated, after which the archive cannot be read further,
// or which cannot be written (no space, a file too large, a folder that
// cannot be made, ...) is removed again and left out of the answer; the
// items after it are still extracted. Nothing is created, not even the
// destination, when no item matches.
//
// Throws std::runtime_error "ArchiveFileItemList::operator(), archiveLink is
// not open yet" for a closed link, the censor's std::logic_error for an empty
// pattern list, PrepareFolder's error, and "OperationExtract,
// archive->Extract() failed" when the extraction as a whole fails: the
// archive cannot be read again, or the destination cannot be opened.
struct OperationExtract {
  std::vector<std::u16string> operator()(ArchiveLink& a_link, const ArchiveExtractRequest& a_request) const;
};

}  // namespace Vantle::Archive
