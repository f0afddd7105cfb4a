// Wildcard selection of archive items: each pattern is a "/"-separated path
// whose parts may hold "*" (any run of characters) and "?" (one character),
// compared without regard to letter case. With recursion a pattern matches
// the trailing parts of an item's path, so "*.exe" selects every .exe in
// every folder and "sub/c.exe" selects that item in sub folders at any depth;
// without it the whole path must match. Patterns apply to folder items too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Vantle::Archive {

class WildcardCensor {
 public:
  // A censor of one including item per pattern. Throws std::logic_error
  // "GetHeadCensorNode, censor pair is empty" when a_patterns is empty.
  static WildcardCensor FromPatterns(const std::vector<std::u16string>& a_patterns, bool a_recursive);

  // Adds one including pattern.
  void AddItem(std::u16string_view a_pattern, bool a_recursive);

  bool IsEmpty() const noexcept { return m_items.empty(); }
  // Whether a_path (listing form) is selected by any pattern.
  bool CheckPath(std::u16string_view a_path) const;
  // True for exactly one recursive pattern "*": every item is selected.
  bool AllowsEverything() const noexcept;

 private:
  struct Item {
    std::vector<std::u16string> parts;
    bool recursive = true;
  };
  std::vector<Item> m_items;
};

// Wildcard match of one path part, "*" and "?" against a name, without
// regard to case.
bool DoesWildcardMatchName(std::u16string_view a_pattern, std::u16string_view a_name);

// The case-folded form of one UTF-16 unit: ASCII, Latin-1, Greek and
// Cyrillic letters fold to upper case; everything else stays.
char16_t FoldCase(char16_t a_unit) noexcept;

}  // namespace Vantle::Archive
