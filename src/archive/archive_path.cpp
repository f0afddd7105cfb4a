/*
 * Splits slash-separated paths into parts, then rejoins, compares or vets them. ListingPath turns
 * stored UTF-8 into tidy UTF-16, while the functions after it take UTF-16 and share one forward
 * walker, so they agree on which parts count. The walker copies nothing: its parts are views into
 * the caller's text.
 */
#include "archive/archive_path.h"

#include "platform/codepage.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/archive_path");

namespace Vantle::Archive {

std::u16string ListingPath(std::string_view a_storedUtf8) {
  std::string joined;
  joined.reserve(a_storedUtf8.size());
  // The loop drops the empty part before a leading slash, so the slash is kept here: "/a//./b/"
  // becomes "/a/b".
  if (!a_storedUtf8.empty() && a_storedUtf8.front() == '/') joined.push_back('/');
  for (std::string_view rest = a_storedUtf8; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
    joined.append(part);
  }
  std::u16string path;
  Vantle::Platform::Utf8ToUtf16(joined, path);
  return path;
}

namespace {

// The parts of a path from the first on, skipping empty and "." parts,
// without building a list.
class ForwardPathParts {
 public:
  explicit ForwardPathParts(std::u16string_view a_path) : m_rest(a_path) {}

  bool Next(std::u16string_view& a_part) noexcept {
    while (!m_rest.empty()) {
      const size_t slash = m_rest.find(u'/');
      a_part = m_rest.substr(0, slash);
      // Without the npos case, slash + 1 would wrap to 0 and the walk would never end.
      m_rest = slash == std::u16string_view::npos ? std::u16string_view() : m_rest.substr(slash + 1);
      if (!a_part.empty() && a_part != u".") return true;
    }
    return false;
  }

 private:
  std::u16string_view m_rest;
};

}  // namespace

// The views point into a_path's text, which must outlive the result.
std::vector<std::u16string_view> PathParts(std::u16string_view a_path) {
  std::vector<std::u16string_view> parts;
  ForwardPathParts walk(a_path);
  for (std::u16string_view part; walk.Next(part);) parts.push_back(part);
  return parts;
}

bool SamePath(std::u16string_view a_left, std::u16string_view a_right) noexcept {
  ForwardPathParts left(a_left);
  ForwardPathParts right(a_right);
  std::u16string_view leftPart;
  std::u16string_view rightPart;
  for (;;) {
    const bool leftMore = left.Next(leftPart);
    const bool rightMore = right.Next(rightPart);
    if (leftMore != rightMore) return false;
    if (!leftMore) return true;
    if (leftPart != rightPart) return false;
  }
}

std::optional<std::vector<std::string>> SafeRelativeParts(std::u16string_view a_listingPath) {
  // This test must precede the split, which drops the leading slash and would turn "/etc" into the
  // relative "etc".
  if (a_listingPath.empty() || a_listingPath.front() == u'/') {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 1, std::u16string(a_listingPath));
    return std::nullopt;
  }
  std::vector<std::string> parts;
  for (std::u16string_view part : PathParts(a_listingPath)) {
    // Only a whole ".." part is refused; "a..b" passes.
    if (part == u"..") {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 2, std::u16string(a_listingPath));
      return std::nullopt;
    }
    std::string utf8;
    Vantle::Platform::Utf16ToUtf8(part, utf8);
    parts.push_back(std::move(utf8));
  }
  // A path such as "./" gets this far but has no parts left.
  if (parts.empty()) return std::nullopt;
  return parts;
}

}  // namespace Vantle::Archive
