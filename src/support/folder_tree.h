// Emptying a folder through its descriptor: every entry below it is removed
// by a walk that opens each sub-folder from its parent's descriptor with
// O_NOFOLLOW, so the walk never leaves the folder, whatever links it holds
// or a name that is replaced while it runs. Links are removed as entries,
// never followed; read-only files and folders are removed too. The walk
// keeps a bounded number of folders open, however deep the tree: a folder
// closed on the way down is opened again from the top folder, by the same
// checked walk, when the walk comes back up to it. One thread per call.
#pragma once

#include <cstddef>

namespace Vantle {

// Most folders the walk holds open at once, beside the top folder.
inline constexpr size_t kMaxOpenFoldersInWalk = 16;

// Removes everything inside the folder a_folder is a descriptor of (opened
// with O_DIRECTORY; the caller keeps it). False when the folder cannot be
// listed at all; entries that cannot be removed are traced and left, and
// the rest are still removed.
bool EmptyFolderAt(int a_folder);

}  // namespace Vantle
