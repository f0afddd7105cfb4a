#include "archive/file_predicator.h"

#include <algorithm>

#include "support/trace.h"

XRSM_TRACE_UNIT("archive/file_predicator");

namespace Vantle::Archive {

const ExtractAllFilePredicator& ExtractAllFilePredicator::Instance() {
  static const ExtractAllFilePredicator instance;
  return instance;
}

ListedItemPredicator::ListedItemPredicator(const std::vector<ArchiveItemInfo>& a_items) {
  m_items.reserve(a_items.size());
  for (const ArchiveItemInfo& item : a_items) m_items.push_back(Listed{item.index, item.path});
  std::stable_sort(m_items.begin(), m_items.end(),
                   [](const Listed& a_left, const Listed& a_right) { return a_left.index < a_right.index; });
}

bool ListedItemPredicator::PredicateItem(const ArchiveEntryInfo& a_entry) const {
  const uint64_t index = a_entry.index;
  const auto found = std::lower_bound(m_items.begin(), m_items.end(), index,
                                      [](const Listed& a_item, uint64_t a_wanted) { return a_item.index < a_wanted; });
  for (auto item = found; item != m_items.end() && item->index == index; ++item) {
    if (item->path == a_entry.path) return true;
  }
  if (found != m_items.end() && found->index == index) {
    // The pass met another entry where the listing saw this one: the archive
    // is not read the same way twice, and nothing unlisted is taken.
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 1, index, a_entry.path);
  }
  return false;
}

}  // namespace Vantle::Archive
