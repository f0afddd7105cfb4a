// The LZMA dictionaries of a ZIP file's entries, read from the file itself.
// libarchive decodes an LZMA entry with whatever dictionary the properties
// at the start of its data ask for, and tells only the method of an entry,
// not its properties; this check reads them for every local header in the
// file, so that no entry libarchive could decode escapes it.
#pragma once

#include <cstdint>

#include "archive/archive_source.h"

namespace Vantle::Archive {

// False when some local file header of the file stores an unencrypted LZMA
// entry whose dictionary is larger than a_limit, or the file cannot be read.
bool ZipLzmaDictionariesWithin(const ArchiveSource& a_source, uint64_t a_limit);

}  // namespace Vantle::Archive
