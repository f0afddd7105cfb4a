// The coders of a 7z archive, read from its headers before libarchive is
// let decode anything of it: libarchive gives each coder the dictionary or
// model its properties ask for (LZMA and LZMA2 dictionaries, PPMd models up
// to 4 GiB), holds the side streams of a BCJ2 folder in memory whole, and
// decodes a compressed header with the coder its own properties name. This
// check reads the same headers, decoding a compressed header itself within
// the bound, and answers whether every folder stays within it.
#pragma once

#include <cstdint>

#include "archive/archive_source.h"

namespace Vantle::Archive {

// True when the 7z archive a_source starts with asks no folder, the header's
// own included, for more than a_limit bytes of decoder memory. False for
// more, and for headers this check cannot read (which libarchive could not
// read either, or reads in ways not worth the risk).
bool SevenZipDecodersWithin(const ArchiveSource& a_source, uint64_t a_limit);

}  // namespace Vantle::Archive
