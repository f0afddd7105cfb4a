/*
 * Keeps redirects as pairs of target and first URL, in a list ordered by age and an index from
 * target to list position. AddRedirect drops an older pair for the same target, then either moves
 * the pair that led to a_url on to the new target or appends a new one, evicting the oldest when
 * full. GetOrigin is a single index lookup. List and index change together under the mutex, since
 * each must hold exactly the other's entries.
 */
#include "urlfilter/url_trace.h"

#include <algorithm>

#include "support/trace.h"

XRSM_TRACE_UNIT("urlfilter/url_trace")

namespace Vantle {

CUrlTrace::CUrlTrace(int32_t a_capacity) : m_capacity(std::clamp(a_capacity, kMinCapacity, kMaxCapacity)) {}

CUrlTrace::~CUrlTrace() = default;

void CUrlTrace::AddRedirect(std::string_view a_url, std::string_view a_target) {
  if (a_url.empty() || a_target.empty() || a_url == a_target) return;
  std::string target(a_target);
  const std::string url(a_url);
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto known = m_index.find(target);
  if (known != m_index.end()) {
    m_order.erase(known->second);
    m_index.erase(known);
  }
  const auto reached = m_index.find(url);
  if (reached != m_index.end()) {
    // Reached by a redirect itself: the pair moves on to the new target
    // with its origin.
    const Order::iterator pair = reached->second;
    m_index.erase(reached);
    // splice relinks the node without copying it, so the iterator stays valid and the pair becomes
    // the newest.
    m_order.splice(m_order.end(), m_order, pair);
    try {
      pair->target = target;
      m_index.emplace(std::move(target), pair);
    } catch (...) {
      m_order.erase(pair);  // list and index stay in step
      throw;
    }
  } else {
    if (m_index.size() >= static_cast<size_t>(m_capacity)) {
      // The index entry goes first, while front() still holds its key.
      m_index.erase(m_order.front().target);
      m_order.pop_front();
    }
    m_order.push_back(Pair{target, url});
    try {
      m_index.emplace(std::move(target), std::prev(m_order.end()));
    } catch (...) {
      m_order.pop_back();
      throw;
    }
  }
  if (m_order.size() != m_index.size()) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, static_cast<uint64_t>(m_order.size()),
               static_cast<uint64_t>(m_index.size()));
  }
}

std::string CUrlTrace::GetOrigin(std::string_view a_url) const {
  if (a_url.empty()) return {};
  const std::string url(a_url);
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_index.find(url);
  return found == m_index.end() ? url : found->second->origin;
}

size_t CUrlTrace::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_order.size();
}

}  // namespace Vantle
