// Paths of archive items: the form the listing reports, the parts that
// wildcards are matched against, and the checked relative form an item may
// be written under.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vantle::Archive {

// The listing form of a stored path (UTF-8): its parts other than "." and
// empty ones, joined by single "/", so that "./a//b/." lists as "a/b", the
// path extraction writes. An absolute path keeps its one leading "/" and a
// ".." part stays; such items are refused only when written. A path of no
// parts lists as empty, "/" alone as "/".
std::u16string ListingPath(std::string_view a_storedUtf8);

// The non-empty parts of a path other than ".", in order.
std::vector<std::u16string_view> PathParts(std::u16string_view a_path);

// Whether two listing paths name the same place: the same parts, however
// many "/" or "." parts lie between them.
bool SamePath(std::u16string_view a_left, std::u16string_view a_right) noexcept;

// The parts under which an item may be written below an extraction folder,
// each as UTF-8. None for a path that is empty, absolute, or holds a ".."
// part: such an item is never written.
std::optional<std::vector<std::string>> SafeRelativeParts(std::u16string_view a_listingPath);

}  // namespace Vantle::Archive
