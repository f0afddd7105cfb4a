// Listing an archive on disk in one call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_types.h"

namespace Vantle::Archive {

// Opens the archive at a_path (UTF-8) and lists the items matching
// a_wildcard in every folder, at most a_limit of them (0: all), in archive
// order; the archive is closed on return. A matching file without a declared
// size is decoded for its size at most a_undeclaredSizeLimit bytes far
// (ArchiveListRequest). Throws std::logic_error
// "GetArchiveContainsFileListByWildcard, open archive failed" when the file
// is no archive that can be opened, and what listing throws.
std::vector<ArchiveItemInfo> GetArchiveContainsFileListByWildcard(const std::string& a_path,
                                                                  const std::string& a_wildcard, uint32_t a_limit,
                                                                  uint64_t a_undeclaredSizeLimit = kUndeclaredSizeLimit);

}  // namespace Vantle::Archive
