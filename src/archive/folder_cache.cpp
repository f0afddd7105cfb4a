/*
 * Deepest finds the longest cached prefix of a path, and Keep stores the folder reached by walking
 * on from there. Both build their key in the shared m_joined and stamp slots from m_clock, which
 * decides eviction.
 */
#include "archive/folder_cache.h"

#include <algorithm>

namespace Vantle::Archive {

void FolderCache::Join(const std::vector<std::string>& a_parts, size_t a_count) {
  m_joined.clear();
  for (size_t index = 0; index < a_count; ++index) {
    if (index != 0) m_joined.push_back('/');
    m_joined += a_parts[index];
  }
}

FolderCache::Hit FolderCache::Deepest(const std::vector<std::string>& a_parts, size_t a_count) {
  Join(a_parts, a_count);
  Slot* best = nullptr;
  for (Slot& slot : m_slots) {
    if (slot.depth > a_count || (best != nullptr && slot.depth <= best->depth)) continue;
    // Slot "a/b" matches "a/b/c", where '/' follows its 3 characters, but not "a/bc", where 'c'
    // does.
    const size_t length = slot.path.size();
    // A prefix at a part boundary: the parts hold no "/".
    if (length <= m_joined.size() && m_joined.compare(0, length, slot.path) == 0 &&
        (length == m_joined.size() || m_joined[length] == '/')) {
      best = &slot;
    }
  }
  if (best == nullptr) return Hit{};
  best->lastUse = ++m_clock;
  return Hit{best->fd.Get(), best->depth};
}

// Does not look for a slot already holding this path, so call it only after Deepest answered a
// depth below a_count.
int FolderCache::Keep(const std::vector<std::string>& a_parts, size_t a_count, UniqueFd a_folder) {
  Join(a_parts, a_count);
  Slot* slot = nullptr;
  if (m_slots.size() < kCapacity) {
    slot = &m_slots.emplace_back();
  } else {
    slot = &*std::min_element(m_slots.begin(), m_slots.end(),
                              [](const Slot& a_left, const Slot& a_right) { return a_left.lastUse < a_right.lastUse; });
  }
  slot->path = m_joined;
  slot->depth = a_count;
  slot->fd = std::move(a_folder);
  slot->lastUse = ++m_clock;
  return slot->fd.Get();
}

}  // namespace Vantle::Archive
