// Bounds that keep every pass over an archive finite, whatever its headers
// claim.
#pragma once

#include <cstdint>

namespace Vantle::Archive {

// Most entries one pass visits.
inline constexpr uint64_t kMaxEntriesPerPass = 1ull << 24;
// Most bytes taken from an item whose header declares no size (a raw
// compressed stream, a streamed ZIP entry). Counting stops one byte past it,
// so such an item is listed as larger than any 32-bit size limit, and
// extracting it fails there.
inline constexpr uint64_t kUndeclaredSizeLimit = 0xFFFFFFFFull;
// Most data blocks read for one item.
inline constexpr uint64_t kMaxBlocksPerItem = 1ull << 26;

}  // namespace Vantle::Archive
