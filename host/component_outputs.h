// The answers components hand out: each is one block of the host's own
// heap, recorded with the handle that made it until FreeOutput releases
// it. A release of an unknown block, of a block already released, or
// through another handle is refused and changes nothing, so a module fault
// can never free memory twice. Any thread may allocate and release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "xrsm/abi.h"

namespace xrsm::services {

class ComponentOutputs {
 public:
  enum class Release { kReleased, kUnknown, kOtherHandle };

  // A zero-filled block of a_size bytes owned by a_handle; null when memory
  // runs out.
  void* Allocate(XrsmHandle a_handle, size_t a_size) noexcept;
  Release Free(XrsmHandle a_handle, void* a_data) noexcept;
  size_t Outstanding() const noexcept;
  // Releases what a handle still holds (when it closes); returns how many.
  size_t ReleaseAll(XrsmHandle a_handle) noexcept;

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<void*, XrsmHandle> m_live;
};

}  // namespace xrsm::services
