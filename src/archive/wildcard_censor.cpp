#include "archive/wildcard_censor.h"

#include <stdexcept>

#include "archive/archive_path.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/wildcard_censor");

namespace Vantle::Archive {
namespace {

// Ranges of lower-case letters and the distance to their capitals.
struct CaseRange {
  char16_t first;
  char16_t last;
  char16_t toUpper;  // subtracted
};

constexpr CaseRange kCaseRanges[] = {
    {u'a', u'z', 0x20},      // ASCII
    {0x00E0, 0x00F6, 0x20},  // Latin-1 à..ö
    {0x00F8, 0x00FE, 0x20},  // Latin-1 ø..þ
    {0x03B1, 0x03C1, 0x20},  // Greek α..ρ
    {0x03C3, 0x03CB, 0x20},  // Greek σ..ϋ
    {0x0430, 0x044F, 0x20},  // Cyrillic а..я
    {0x0450, 0x045F, 0x50},  // Cyrillic ѐ..џ
};

}  // namespace

char16_t FoldCase(char16_t a_unit) noexcept {
  if (a_unit < u'a') return a_unit;
  for (const CaseRange& range : kCaseRanges) {
    if (a_unit >= range.first && a_unit <= range.last) return static_cast<char16_t>(a_unit - range.toUpper);
  }
  if (a_unit == 0x03C2) return 0x03A3;  // final sigma
  return a_unit;
}

bool DoesWildcardMatchName(std::u16string_view a_pattern, std::u16string_view a_name) {
  // Greedy match with one backtrack point: the last "*" seen. Each step
  // advances the name or the backtrack point, so the loop ends after at most
  // (pattern + 1) * (name + 1) steps.
  size_t p = 0;
  size_t n = 0;
  size_t starPattern = std::u16string_view::npos;
  size_t starName = 0;
  while (n < a_name.size()) {
    if (p < a_pattern.size() && a_pattern[p] == u'*') {
      starPattern = p++;
      starName = n;
    } else if (p < a_pattern.size() && (a_pattern[p] == u'?' || FoldCase(a_pattern[p]) == FoldCase(a_name[n]))) {
      ++p;
      ++n;
    } else if (starPattern != std::u16string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < a_pattern.size() && a_pattern[p] == u'*') ++p;
  return p == a_pattern.size();
}

WildcardCensor WildcardCensor::FromPatterns(const std::vector<std::u16string>& a_patterns, bool a_recursive) {
  WildcardCensor censor;
  for (const std::u16string& pattern : a_patterns) censor.AddItem(pattern, a_recursive);
  if (censor.IsEmpty()) throw std::logic_error("GetHeadCensorNode, censor pair is empty");
  return censor;
}

void WildcardCensor::AddItem(std::u16string_view a_pattern, bool a_recursive) {
  Item item;
  item.recursive = a_recursive;
  for (std::u16string_view part : PathParts(a_pattern)) item.parts.emplace_back(part);
  m_items.push_back(std::move(item));
}

namespace {

// Walks the parts of a path from the last to the first, skipping empty and
// "." parts as PathParts does, without building a list.
class ReversePathParts {
 public:
  explicit ReversePathParts(std::u16string_view a_path) : m_rest(a_path) {}

  bool Next(std::u16string_view& a_part) {
    while (!m_rest.empty()) {
      const size_t slash = m_rest.rfind(u'/');
      const size_t start = slash == std::u16string_view::npos ? 0 : slash + 1;
      a_part = m_rest.substr(start);
      m_rest = m_rest.substr(0, slash == std::u16string_view::npos ? 0 : slash);
      if (!a_part.empty() && a_part != u".") return true;
    }
    return false;
  }

 private:
  std::u16string_view m_rest;
};

}  // namespace

bool WildcardCensor::CheckPath(std::u16string_view a_path) const {
  for (const Item& item : m_items) {
    // A pattern with no parts ("" or "/") names no item.
    if (item.parts.empty()) continue;
    // Pattern parts against the path's trailing parts, last first.
    ReversePathParts path(a_path);
    std::u16string_view part;
    bool matches = true;
    for (auto pattern = item.parts.rbegin(); pattern != item.parts.rend() && matches; ++pattern) {
      matches = path.Next(part) && DoesWildcardMatchName(*pattern, part);
    }
    // Without recursion the pattern must also use up the whole path.
    if (matches && (item.recursive || !path.Next(part))) return true;
  }
  return false;
}

bool WildcardCensor::AllowsEverything() const noexcept {
  return m_items.size() == 1 && m_items[0].recursive && m_items[0].parts.size() == 1 && m_items[0].parts[0] == u"*";
}

}  // namespace Vantle::Archive
