/*
 * Hands out malloc blocks and follows each from Allocate through Free into a quarantine, so that a
 * bad release comes back as text. A block's record sits in m_live until Free moves it to m_freed
 * and queues its address in m_quarantine; beyond the reserve, the oldest go back to the heap.
 * There is no locking here, so callers must serialize access.
 */
#include "fakehost/block_tracker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xrsm::fakehost {

namespace {

constexpr unsigned char kFreshByte = 0xCD;
constexpr unsigned char kFreedByte = 0xDD;

std::string Describe(const void* a_block, uint64_t a_size, uint64_t a_number, const std::string& a_origin) {
  char text[160];
  std::snprintf(text, sizeof(text), "block %p of %llu bytes (allocation #%llu by %s)", a_block,
                static_cast<unsigned long long>(a_size), static_cast<unsigned long long>(a_number), a_origin.c_str());
  return text;
}

}  // namespace

BlockTracker::~BlockTracker() {
  ReleaseLive();
  for (void* block : m_quarantine) std::free(block);
}

void* BlockTracker::Allocate(uint64_t a_size, std::string a_origin) {
  // Requests above 1 TiB fail before malloc is tried. A zero-byte request still reserves one byte,
  // which gives it an address of its own to serve as the map key.
  if (a_size > (uint64_t{1} << 40)) return nullptr;
  const size_t reserved = a_size == 0 ? 1 : static_cast<size_t>(a_size);
  void* block = std::malloc(reserved);
  if (block == nullptr) return nullptr;
  std::memset(block, kFreshByte, reserved);
  m_freed.erase(block);  // only possible for an address the quarantine gave back
  m_live.emplace(block, Block{a_size, m_nextNumber++, std::move(a_origin)});
  return block;
}

std::string BlockTracker::Free(void* a_block) {
  if (a_block == nullptr) return {};
  auto live = m_live.find(a_block);
  if (live == m_live.end()) {
    auto freed = m_freed.find(a_block);
    if (freed != m_freed.end()) {
      return "second Free of " + Describe(a_block, freed->second.size, freed->second.number, freed->second.origin);
    }
    char text[96];
    std::snprintf(text, sizeof(text), "Free of %p, which the host never allocated", a_block);
    return text;
  }
  Block info = std::move(live->second);
  m_live.erase(live);
  Quarantine(a_block, std::move(info));
  return {};
}

// Takes over a block already removed from m_live. The newest block always stays: after two frees
// of 200 MiB the total of 400 exceeds 256, so the first goes back, while a single block of 300 MiB
// waits for the next Free.
void BlockTracker::Quarantine(void* a_block, Block a_info) {
  std::memset(a_block, kFreedByte, a_info.size == 0 ? 1 : static_cast<size_t>(a_info.size));
  m_quarantineBytes += a_info.size;
  m_freed.emplace(a_block, std::move(a_info));
  m_quarantine.push_back(a_block);
  // Give the oldest blocks back once the reserve grows large; their
  // addresses are forgotten, so a very late second Free reads as unknown.
  size_t released = 0;
  while (m_quarantineBytes > kQuarantineBytes && released + 1 < m_quarantine.size()) {
    void* oldest = m_quarantine[released++];
    auto freed = m_freed.find(oldest);
    m_quarantineBytes -= freed->second.size;
    m_freed.erase(freed);
    std::free(oldest);
  }
  if (released > 0) m_quarantine.erase(m_quarantine.begin(), m_quarantine.begin() + static_cast<long>(released));
}

bool BlockTracker::IsLive(const void* a_block) const { return m_live.count(a_block) != 0; }

// A live zero-byte block also yields 0; IsLive tells the two apart.
uint64_t BlockTracker::SizeOf(const void* a_block) const {
  auto live = m_live.find(a_block);
  return live == m_live.end() ? 0 : live->second.size;
}

uint64_t BlockTracker::LiveBytes() const noexcept {
  uint64_t total = 0;
  for (const auto& [block, info] : m_live) total += info.size;
  return total;
}

std::vector<std::string> BlockTracker::Leaks() const {
  std::vector<std::string> leaks;
  for (const auto& [block, info] : m_live) {
    leaks.push_back("leaked " + Describe(block, info.size, info.number, info.origin));
  }
  return leaks;
}

// Skips the quarantine, so a later Free of such an address is not recognised as a second one.
void BlockTracker::ReleaseLive() {
  for (auto& [block, info] : m_live) std::free(const_cast<void*>(block));
  m_live.clear();
}

}  // namespace xrsm::fakehost
