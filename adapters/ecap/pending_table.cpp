/*
 * Keeps waiting transactions in a map by id, beside a queue of ids in the order they were put. Put
 * adds to both and sweeps; Take removes from the map alone, and the queue's leftover is discarded
 * when a sweep reaches it.
 */
#include "pending_table.h"

#include "client_transaction.h"

namespace xrsm::ecap {

PendingTable::PendingTable(size_t a_maxEntries, std::chrono::seconds a_life) : m_max(a_maxEntries), m_life(a_life) {}

void PendingTable::SweepLocked(Clock::time_point a_now, std::deque<std::shared_ptr<ClientTransaction>>& a_dropped) {
  while (!m_order.empty()) {
    const auto& [since, id] = m_order.front();
    const auto found = m_entries.find(id);
    // The id was taken, or put again with a newer time; this queue entry then no longer speaks for
    // the one in the map.
    const bool stale = found == m_entries.end() || found->second.since != since;
    // The queue runs oldest first, so the first live entry that is young enough ends the sweep,
    // provided the table is within its limit. With a limit of 2, a third Put drops the oldest.
    if (!stale && a_now - since < m_life && m_entries.size() <= m_max) break;
    if (!stale) {
      a_dropped.push_back(std::move(found->second.transaction));
      m_entries.erase(found);
    }
    m_order.pop_front();
  }
}

void PendingTable::Put(std::shared_ptr<ClientTransaction> a_transaction, Clock::time_point a_now) {
  std::deque<std::shared_ptr<ClientTransaction>> dropped;  // ended outside the lock
  std::lock_guard lock(m_mutex);
  const std::string id = a_transaction->id();
  m_entries[id] = Entry{std::move(a_transaction), a_now};
  m_order.emplace_back(a_now, id);
  SweepLocked(a_now, dropped);
}

std::shared_ptr<ClientTransaction> PendingTable::Take(std::string_view a_id) {
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(std::string(a_id));
  if (found == m_entries.end()) return nullptr;
  std::shared_ptr<ClientTransaction> transaction = std::move(found->second.transaction);
  m_entries.erase(found);
  return transaction;
}

void PendingTable::Sweep(Clock::time_point a_now) {
  std::deque<std::shared_ptr<ClientTransaction>> dropped;
  std::lock_guard lock(m_mutex);
  SweepLocked(a_now, dropped);
}

void PendingTable::Clear() {
  // Declared before the lock, so it is destroyed after the unlock and the transactions end without
  // the mutex held.
  std::unordered_map<std::string, Entry> dropped;
  std::lock_guard lock(m_mutex);
  dropped.swap(m_entries);
  m_order.clear();
}

size_t PendingTable::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

}  // namespace xrsm::ecap
