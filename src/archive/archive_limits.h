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

// Most memory a decoder may take for the dictionary or model an archive
// header asks for (an LZMA or LZMA2 dictionary, a PPMd model): a download of
// a few hundred KiB must not make the host's process take gigabytes. 256 MiB
// is four times what the strongest presets of the common tools choose.
// Archives and items that ask for more are refused.
inline constexpr uint64_t kMaxDecoderMemory = 256ull << 20;
// The memory limit given to liblzma's decoders, which count their own fixed
// state beside the dictionary.
inline constexpr uint64_t kLzmaMemoryLimit = kMaxDecoderMemory + (1ull << 20);

}  // namespace Vantle::Archive
