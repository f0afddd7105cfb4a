// A compact store of domain names for the URL filter: does a host, or a
// domain it lies under, appear in a list, and under which category?
//
// The names live back to back in one byte string, each as a length byte, a
// 16-bit category and the name's bytes, and an open-addressed table of
// 64-bit slots finds them: a name's offset and 24 bits of its hash, tested
// before the name is, so a probe costs one memory access. Hashes are
// taken over a name's bytes from its end, so one pass over a host from
// right to left yields the hash of every domain above it (example.com,
// then www.example.com...) without copying anything. A million names take
// about 30 bytes each, against a hundred or more for a node-based set.
//
// Filled by one thread while a policy loads, then read by any number of
// threads; no member changes after loading, so reads need no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xrsm::services {

class DomainTable {
 public:
  static constexpr uint16_t kNoCategory = 0xFFFF;
  static constexpr size_t kMaxNameBytes = 253;

  DomainTable();

  // Adds a normalised name (lower case, no leading or trailing dot, at most
  // kMaxNameBytes). A name already present keeps the category it was first
  // added with, so lists added first win; the answer is false then.
  bool Insert(std::string_view a_name, uint16_t a_category);
  // The category of the longest name that equals a_host or is a domain
  // above it (a whole-label suffix); kNoCategory when there is none.
  // a_host must be lower case.
  uint16_t Find(std::string_view a_host) const noexcept;

  size_t size() const noexcept { return m_count; }
  // Bytes held by the table's own buffers.
  size_t MemoryBytes() const noexcept;
  // Gives back the spare room left by loading.
  void Compact();

 private:
  static uint64_t Mix(uint64_t a_hash) noexcept;
  // The slot holding a_name, or the empty slot where it would go.
  size_t Probe(std::string_view a_name, uint64_t a_hash) const noexcept;
  bool SlotHolds(uint64_t a_slot, std::string_view a_name, uint64_t a_tag) const noexcept;
  void Grow();
  void Place(uint64_t a_offset, uint64_t a_hash);
  std::string_view NameAt(uint64_t a_offset) const noexcept;
  uint16_t CategoryAt(uint64_t a_offset) const noexcept;
  static uint64_t OffsetOf(uint64_t a_slot) noexcept;

  std::string m_names;            // per name: length byte, category (2 bytes, little-endian), bytes
  std::vector<uint64_t> m_slots;  // 0: empty; else hash tag (top 24 bits) and offset of a name + 1
  size_t m_count = 0;
};

// The FNV-1a hash of a_text read from its last byte to its first, before
// mixing. Exposed so the suffix walk and insertion provably agree.
uint64_t ReverseHash(std::string_view a_text) noexcept;

}  // namespace xrsm::services
