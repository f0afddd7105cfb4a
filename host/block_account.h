// The host's memory slots (Allocate, Free) with an account of every block:
// how many are live, how many bytes they hold, and every free of a block
// this account never handed out or already took back. A proxy and its
// soak tests read the balance to prove the module gives back what it takes.
//
// Blocks come from malloc and go back to free at once; the account keeps
// only their addresses and sizes, in shards with a lock each, so threads
// allocating at once seldom wait for one another. A bad free is counted and
// ignored, never passed to free.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <mutex>
#include <unordered_map>

namespace xrsm::services {

struct BlockBalance {
  uint64_t liveBlocks = 0;
  uint64_t liveBytes = 0;
  uint64_t allocations = 0;     // successful ones
  uint64_t frees = 0;           // of live blocks
  uint64_t badFrees = 0;        // of blocks not live here
  uint64_t failedAllocations = 0;
};

class BlockAccount {
 public:
  // Null when the size is above kMaxBlockBytes or memory runs out. A zero-byte
  // request still gets a block of its own.
  void* Allocate(uint64_t a_size) noexcept;
  // False for a block that is not live here (it is left alone).
  bool Free(void* a_block) noexcept;
  BlockBalance Balance() const noexcept;

  // The largest block one Allocate hands out.
  static constexpr uint64_t kMaxBlockBytes = uint64_t{1} << 32;

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    mutable std::mutex mutex;
    // The entries' nodes are kept for reuse under the shard's lock, so that
    // accounting for a block costs no allocation of its own.
    std::pmr::unsynchronized_pool_resource nodes;
    std::pmr::unordered_map<const void*, uint64_t> live{&nodes};
  };
  Shard& ShardOf(uintptr_t a_address) noexcept;

  std::array<Shard, kShards> m_shards;
  std::atomic<uint64_t> m_liveBlocks{0};
  std::atomic<uint64_t> m_liveBytes{0};
  std::atomic<uint64_t> m_allocations{0};
  std::atomic<uint64_t> m_frees{0};
  std::atomic<uint64_t> m_badFrees{0};
  std::atomic<uint64_t> m_failed{0};
};

}  // namespace xrsm::services
