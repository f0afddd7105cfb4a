#include "archive/archive_path.h"

#include "platform/codepage.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/archive_path");

namespace Vantle::Archive {

std::u16string ListingPath(std::string_view a_storedUtf8) {
  while (a_storedUtf8.size() >= 2 && a_storedUtf8[0] == '.' && a_storedUtf8[1] == '/') {
    a_storedUtf8.remove_prefix(2);
    while (!a_storedUtf8.empty() && a_storedUtf8.front() == '/') a_storedUtf8.remove_prefix(1);
  }
  while (a_storedUtf8.size() > 1 && a_storedUtf8.back() == '/') a_storedUtf8.remove_suffix(1);
  std::u16string path;
  Vantle::Platform::Utf8ToUtf16(a_storedUtf8, path);
  return path;
}

std::vector<std::u16string_view> PathParts(std::u16string_view a_path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= a_path.size()) {
    size_t end = a_path.find(u'/', start);
    if (end == std::u16string_view::npos) end = a_path.size();
    std::u16string_view part = a_path.substr(start, end - start);
    if (!part.empty() && part != u".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::optional<std::vector<std::string>> SafeRelativeParts(std::u16string_view a_listingPath) {
  if (a_listingPath.empty() || a_listingPath.front() == u'/') {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 1, std::u16string(a_listingPath));
    return std::nullopt;
  }
  std::vector<std::string> parts;
  for (std::u16string_view part : PathParts(a_listingPath)) {
    if (part == u"..") {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 2, std::u16string(a_listingPath));
      return std::nullopt;
    }
    std::string utf8;
    Vantle::Platform::Utf16ToUtf8(part, utf8);
    parts.push_back(std::move(utf8));
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

}  // namespace Vantle::Archive
