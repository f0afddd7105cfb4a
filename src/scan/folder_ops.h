// Folder operations of the working folder. Wide paths are UTF-16 text whose
// units stand one for one for the bytes of the narrow path (see WidenPath);
// "/" is the separator.
#pragma once

#include <string>
#include <string_view>

namespace Vantle {

inline constexpr char kPathSeparator = '/';

// Byte-by-byte widening and unit-by-unit narrowing. Only ASCII text passes
// both unchanged; every path the module builds is ASCII.
std::u16string WidenPath(std::string_view a_path);
std::string NarrowPath(std::u16string_view a_path);

// The path with a trailing separator, unless it is empty or has one.
std::string AppendPathSeparator(const std::string& a_path);
std::u16string AppendPathSeparator(const std::u16string& a_path);

// True when the path names a folder (a link to a folder counts).
bool IsDirectory(const std::string& a_path);
bool IsDirectory(const std::u16string& a_path);

// Creates the folder (not its parents). An existing folder answers
// a_acceptExisting.
bool MakeDirectory(const std::u16string& a_path, bool a_acceptExisting);

// Creates the folder unless it exists already.
bool EnsureDirectoryExists(const std::string& a_path);

// Gives the owner write permission (a link is left as it is: its target is
// outside the operation). False when the attributes cannot be read or written.
bool ClearReadOnlyAttribute(const std::u16string& a_path);

// Deletes everything inside the folder, read-only entries included, through
// a walk from the folder's descriptor (support/folder_tree.h) that holds a
// bounded number of folders open at any depth. A link is removed as an
// entry, never followed; the folder itself is not followed either when it
// is a link. False when the path is not absolute (nothing is deleted
// relative to the current folder) or the folder cannot be listed; failures
// on single entries are traced.
bool DeleteDirectoryContents(const std::u16string& a_folder);

// Deletes the folder with everything inside it.
bool RemoveDirectoryTree(const std::u16string& a_folder);

}  // namespace Vantle
