// Transactions whose request was scanned and whose response is awaited,
// by the identity the request's adapter transaction gave Squid to share
// with the response's. An entry that waits longer than its life, or the
// oldest when the table is full, is dropped (its context and record end
// with it); a response that finds none starts a transaction of its own.
//
// Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace xrsm::ecap {

class ClientTransaction;

class PendingTable {
 public:
  using Clock = std::chrono::steady_clock;
  PendingTable(size_t a_maxEntries, std::chrono::seconds a_life);

  void Put(std::shared_ptr<ClientTransaction> a_transaction, Clock::time_point a_now = Clock::now());
  // Removes and returns the entry, or null.
  std::shared_ptr<ClientTransaction> Take(std::string_view a_id);
  // Drops what waited too long.
  void Sweep(Clock::time_point a_now = Clock::now());
  void Clear();
  size_t size() const;

 private:
  void SweepLocked(Clock::time_point a_now, std::deque<std::shared_ptr<ClientTransaction>>& a_dropped);

  struct Entry {
    std::shared_ptr<ClientTransaction> transaction;
    Clock::time_point since;
  };
  size_t m_max;
  std::chrono::seconds m_life;
  mutable std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_entries;
  std::deque<std::pair<Clock::time_point, std::string>> m_order;
};

}  // namespace xrsm::ecap
