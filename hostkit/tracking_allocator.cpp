/*
 * Wraps malloc in an account that one mutex guards. Allocate enters each block in live; Free
 * overwrites it and moves it to freed without giving the memory back, and Reset alone releases
 * both sets. The static functions and the query methods reach the same State through state().
 */
#include "hostkit/tracking_allocator.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace xrsm::hostkit {

namespace {

constexpr unsigned char kFreedFill = 0xDD;
constexpr size_t kNoFailure = SIZE_MAX;

}  // namespace

struct TrackingAllocator::State {
  mutable std::mutex mutex;
  std::unordered_map<const void*, uint64_t> live;
  std::unordered_set<void*> freed;
  size_t allocations = 0;
  size_t frees = 0;
  size_t badFrees = 0;
  size_t attempts = 0;
  // An absolute attempt number, on the same scale as attempts.
  size_t failAttempt = kNoFailure;
  bool failLater = false;
};

TrackingAllocator& TrackingAllocator::Instance() {
  static TrackingAllocator instance;
  return instance;
}

TrackingAllocator::State& TrackingAllocator::state() const {
  static State shared;
  return shared;
}

void* TrackingAllocator::Allocate(uint64_t a_size) {
  State& s = Instance().state();
  std::lock_guard lock(s.mutex);
  // Counted before the outcome is known, so refused attempts use up a number too.
  const size_t attempt = s.attempts++;
  if (s.failAttempt != kNoFailure && (attempt == s.failAttempt || (s.failLater && attempt > s.failAttempt))) {
    return nullptr;
  }
  // Zero bytes still get a block of their own, as most hosts give.
  void* block = std::malloc(a_size == 0 ? 1 : a_size);
  if (block == nullptr) return nullptr;
  s.live.emplace(block, a_size);
  ++s.allocations;
  return block;
}

void TrackingAllocator::Free(void* a_block) {
  if (a_block == nullptr) return;
  State& s = Instance().state();
  std::lock_guard lock(s.mutex);
  const auto found = s.live.find(a_block);
  if (found == s.live.end()) {
    ++s.badFrees;
    return;
  }
  // Must come before the erase, which invalidates found. The size of 1 for an empty block matches
  // what Allocate requested.
  std::memset(a_block, kFreedFill, found->second == 0 ? 1 : found->second);
  s.live.erase(found);
  s.freed.insert(a_block);
  ++s.frees;
}

// A block sits in live or in freed, never both, so each is released once. Pointers handed out
// earlier are dangling afterwards.
void TrackingAllocator::Reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& [block, size] : s.live) std::free(const_cast<void*>(block));
  for (void* block : s.freed) std::free(block);
  s.live.clear();
  s.freed.clear();
  s.allocations = s.frees = s.badFrees = s.attempts = 0;
  s.failAttempt = kNoFailure;
  s.failLater = false;
}

size_t TrackingAllocator::LiveBlocks() const {
  std::lock_guard lock(state().mutex);
  return state().live.size();
}

// Sums the requested sizes, so a zero-byte block adds nothing although it is live.
uint64_t TrackingAllocator::LiveBytes() const {
  std::lock_guard lock(state().mutex);
  uint64_t total = 0;
  for (const auto& entry : state().live) total += entry.second;
  return total;
}

size_t TrackingAllocator::Allocations() const {
  std::lock_guard lock(state().mutex);
  return state().allocations;
}

size_t TrackingAllocator::Frees() const {
  std::lock_guard lock(state().mutex);
  return state().frees;
}

size_t TrackingAllocator::BadFrees() const {
  std::lock_guard lock(state().mutex);
  return state().badFrees;
}

bool TrackingAllocator::IsLive(const void* a_block) const {
  std::lock_guard lock(state().mutex);
  return state().live.count(a_block) != 0;
}

// A live zero-byte block also gives 0; IsLive tells the two apart.
uint64_t TrackingAllocator::SizeOf(const void* a_block) const {
  std::lock_guard lock(state().mutex);
  const auto found = state().live.find(a_block);
  return found != state().live.end() ? found->second : 0;
}

// Turns the relative number into an absolute one: after 5 attempts, a_attempt 2 stores 7, so two
// more go through and the third fails. A new call replaces the earlier plan.
void TrackingAllocator::FailAttempt(size_t a_attempt, bool a_andLater) {
  std::lock_guard lock(state().mutex);
  state().failAttempt = state().attempts + a_attempt;
  state().failLater = a_andLater;
}

void TrackingAllocator::FailNone() {
  std::lock_guard lock(state().mutex);
  state().failAttempt = kNoFailure;
  state().failLater = false;
}

size_t TrackingAllocator::Attempts() const {
  std::lock_guard lock(state().mutex);
  return state().attempts;
}

}  // namespace xrsm::hostkit
