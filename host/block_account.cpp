/*
 * Hands out malloc blocks and records each address and size in a shard chosen from the address, so
 * that Free can tell a live block from any other pointer. The shard's lock covers its map only;
 * the totals are atomics updated outside it.
 */
#include "host/block_account.h"

#include <cstdlib>
#include <functional>

namespace xrsm::services {

// For address 0x12340 this is 0x1234 ^ 0x12 = 0x1226, and modulo 16 that gives shard 6.
BlockAccount::Shard& BlockAccount::ShardOf(uintptr_t a_address) noexcept {
  // Blocks are 16-byte aligned; the bits above spread them over the shards.
  return m_shards[(a_address >> 4 ^ a_address >> 12) % kShards];
}

void* BlockAccount::Allocate(uint64_t a_size) noexcept {
  if (a_size > kMaxBlockBytes) {
    ++m_failed;
    return nullptr;
  }
  void* block = std::malloc(a_size == 0 ? 1 : static_cast<size_t>(a_size));
  if (block == nullptr) {
    ++m_failed;
    return nullptr;
  }
  try {
    Shard& shard = ShardOf(reinterpret_cast<uintptr_t>(block));
    std::lock_guard lock(shard.mutex);
    shard.live.insert_or_assign(block, a_size);
  } catch (...) {
    std::free(block);
    ++m_failed;
    return nullptr;
  }
  ++m_allocations;
  ++m_liveBlocks;
  m_liveBytes += a_size;
  return block;
}

bool BlockAccount::Free(void* a_block) noexcept {
  if (a_block == nullptr) return true;
  uint64_t size = 0;
  {
    Shard& shard = ShardOf(reinterpret_cast<uintptr_t>(a_block));
    std::lock_guard lock(shard.mutex);
    const auto found = shard.live.find(a_block);
    if (found == shard.live.end()) {
      ++m_badFrees;
      return false;
    }
    size = found->second;
    // The entry must go before the block does: once freed, the address may be handed to another
    // thread, whose new entry this would erase.
    shard.live.erase(found);
  }
  std::free(a_block);
  ++m_frees;
  --m_liveBlocks;
  m_liveBytes -= size;
  return true;
}

BlockBalance BlockAccount::Balance() const noexcept {
  BlockBalance balance;
  // Six separate loads, so while other threads allocate or free the figures need not belong to one
  // moment.
  balance.liveBlocks = m_liveBlocks.load();
  balance.liveBytes = m_liveBytes.load();
  balance.allocations = m_allocations.load();
  balance.frees = m_frees.load();
  balance.badFrees = m_badFrees.load();
  balance.failedAllocations = m_failed.load();
  return balance;
}

}  // namespace xrsm::services
