// The URL trace: where redirects came from. For a URL reached through one
// or more redirects it answers with the first URL of the chain, so that a
// download's report names the page the user asked for.
//
// One per process, built by the scan manager at start-up and handed out
// as shared pointers: the response flow adds redirects and the download
// reports ask for origins, from any thread, while holding their copy. The
// mutex guards the list and the index. At most the capacity pairs are
// kept; the least recently added goes first. Allocation failures
// propagate as exceptions to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace Vantle {

class CUrlTrace {
 public:
  static constexpr int32_t kMinCapacity = 2;
  static constexpr int32_t kMaxCapacity = 3600;

  // The capacity is clamped to kMinCapacity..kMaxCapacity.
  explicit CUrlTrace(int32_t a_capacity);
  CUrlTrace(const CUrlTrace&) = delete;
  CUrlTrace& operator=(const CUrlTrace&) = delete;
  virtual ~CUrlTrace();

  // Records that a_url redirected to a_target. When a_url was itself
  // reached by a redirect, its pair moves on to a_target and keeps its
  // origin, so a chain keeps its first URL. Empty texts, and a URL that
  // redirects to itself, change nothing.
  void AddRedirect(std::string_view a_url, std::string_view a_target);
  // The chain's first URL, the URL itself when no redirect led to it, or
  // empty for an empty URL.
  std::string GetOrigin(std::string_view a_url) const;

  int32_t GetCapacity() const noexcept { return m_capacity; }
  size_t Size() const;

 private:
  struct Pair {
    std::string target;
    std::string origin;
  };
  using Order = std::list<Pair>;

  mutable std::mutex m_mutex;
  Order m_order;                                             // least recently added first
  std::unordered_map<std::string, Order::iterator> m_index;  // target to its pair
  const int32_t m_capacity;
};

}  // namespace Vantle
