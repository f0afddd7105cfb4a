// Host memory as the fake host hands it out: every Allocate is tracked to
// its Free. Freed blocks stay reserved (poisoned) until the tracker goes
// away, so a second Free of the same address is always seen as such and
// never hits a newer block that happens to reuse the address.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xrsm::fakehost {

class BlockTracker {
 public:
  BlockTracker() = default;
  ~BlockTracker();
  BlockTracker(const BlockTracker&) = delete;
  BlockTracker& operator=(const BlockTracker&) = delete;

  // A new block of a_size bytes (at least one byte is reserved), filled
  // with 0xCD so that code relying on zeroed host memory shows up.
  // a_origin names who asked ("module", "test"). Null when memory runs out.
  void* Allocate(uint64_t a_size, std::string a_origin);
  // An empty text for a sound release; otherwise what was wrong (a second
  // release, or an address this tracker never handed out). Null is a no-op.
  std::string Free(void* a_block);

  bool IsLive(const void* a_block) const;
  uint64_t SizeOf(const void* a_block) const;  // 0 for an unknown block
  size_t LiveCount() const noexcept { return m_live.size(); }
  uint64_t LiveBytes() const noexcept;
  // One line per block not released: size, allocation number, origin.
  std::vector<std::string> Leaks() const;
  // Releases every live block without reporting it.
  void ReleaseLive();

 private:
  struct Block {
    uint64_t size;
    uint64_t number;
    std::string origin;
  };
  // Reserved bytes kept for freed blocks before the oldest are returned.
  static constexpr uint64_t kQuarantineBytes = 256ull << 20;

  void Quarantine(void* a_block, Block a_info);

  std::map<const void*, Block> m_live;
  std::map<const void*, Block> m_freed;
  std::vector<void*> m_quarantine;  // oldest first
  uint64_t m_quarantineBytes = 0;
  uint64_t m_nextNumber = 0;
};

}  // namespace xrsm::fakehost
