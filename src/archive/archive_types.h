// What callers ask of an archive and what they get back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_limits.h"

namespace Vantle::Archive {

// One item of an archive as the listing reports it.
struct ArchiveItemInfo {
  std::u16string path;      // path inside the archive, "/"-separated, no trailing "/"
  uint64_t packedSize = 0;  // compressed size; 0 when the format does not tell it per item
  uint64_t size = 0;        // uncompressed size; 0 when unknown
  bool isFolder = false;
  uint64_t index = 0;       // position among all the archive's entries, from 0
};

struct ArchiveListRequest {
  std::vector<std::u16string> patterns;  // wildcards ("*", "?"), compared without regard to case
  bool recursive = true;                 // a pattern matches in every folder
  uint32_t limit = 0;                    // most matches returned; 0 means no limit
  // A matching file whose header declares no size is sized by decoding its
  // data, but only this far: one that holds more is listed with this limit
  // plus one. A caller that drops items above a size says so here, so that a
  // small stream claiming nothing is not decoded to its end while it waits.
  uint64_t undeclaredSizeLimit = kUndeclaredSizeLimit;
};

// What a listing found, and whether it read the archive to its end.
struct ArchiveListing {
  std::vector<ArchiveItemInfo> items;
  // The listing stopped at a header that could not be read (a damaged or
  // truncated archive, a split set without its later volumes) before the
  // end of the archive or the limit: items after that point are out of reach.
  bool cutShort = false;
  // Damaged headers the listing passed over, reading on after them.
  uint64_t skippedHeaders = 0;
};

struct ArchiveExtractRequest {
  std::u16string destination;            // folder the items land in; "./" when empty
  std::vector<std::u16string> patterns;  // as in ArchiveListRequest
  bool recursive = true;
  uint64_t maxItemSize = 0;              // most bytes one item may hold; 0 means no limit
  // The patterns are item paths as a listing answered them, each selecting
  // the item of exactly that path: no wildcards, no case folding, no match
  // in other folders (a name may well hold "*" or "?").
  bool exactPaths = false;
  // When not empty, exactly these listed items are extracted instead of what
  // the patterns select: the entry at each item's index, and only while its
  // path is the listed one, compared exactly (no wildcard, no case folding).
  std::vector<ArchiveItemInfo> items;
  // Most bytes written for the whole request; none means no limit. An item
  // that would go past it is passed over.
  std::optional<uint64_t> maxTotalSize;
};

}  // namespace Vantle::Archive
