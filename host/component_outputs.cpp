/*
 * Hands out zeroed heap blocks and keeps their owners in one locked map, which a release must pass
 * before the memory is freed.
 */
#include "host/component_outputs.h"

#include <cstdlib>

namespace xrsm::services {

void* ComponentOutputs::Allocate(XrsmHandle a_handle, size_t a_size) noexcept {
  void* data = std::calloc(1, a_size == 0 ? 1 : a_size);
  if (data == nullptr) return nullptr;
  // Recording may throw when memory runs out; the block is then freed, since Free and ReleaseAll
  // could not find it.
  try {
    std::lock_guard lock(m_mutex);
    m_live.emplace(data, a_handle);
  } catch (...) {
    std::free(data);
    return nullptr;
  }
  return data;
}

ComponentOutputs::Release ComponentOutputs::Free(XrsmHandle a_handle, void* a_data) noexcept {
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_live.find(a_data);
    if (found == m_live.end()) return Release::kUnknown;
    if (found->second != a_handle) return Release::kOtherHandle;
    // The entry goes before the memory does, because calloc may give the same address to another
    // thread once it is free.
    m_live.erase(found);
  }
  std::free(a_data);
  return Release::kReleased;
}

size_t ComponentOutputs::Outstanding() const noexcept {
  std::lock_guard lock(m_mutex);
  return m_live.size();
}

size_t ComponentOutputs::ReleaseAll(XrsmHandle a_handle) noexcept {
  size_t released = 0;
  std::lock_guard lock(m_mutex);
  for (auto it = m_live.begin(); it != m_live.end();) {
    if (it->second != a_handle) {
      ++it;
      continue;
    }
    std::free(it->first);
    it = m_live.erase(it);
    ++released;
  }
  return released;
}

}  // namespace xrsm::services
