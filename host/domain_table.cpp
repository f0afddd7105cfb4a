#include "host/domain_table.h"

#include <cstring>
#include <stdexcept>

namespace xrsm::services {

namespace {

constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kPrime = 0x100000001b3ull;
constexpr size_t kInitialSlots = 1024;
// Grow before the table is 70 % full, so probe runs stay short.
constexpr size_t kLoadPercent = 70;
constexpr size_t kEntryHeader = 3;
// Hosts hold at most 127 labels; a longer text cannot be a listed name's
// sub-domain anyway, since listed names are at most 253 bytes.
constexpr size_t kMaxSuffixes = 128;

constexpr unsigned kOffsetBits = 40;
constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;

uint64_t TagOf(uint64_t a_mixed) noexcept { return a_mixed >> kOffsetBits << kOffsetBits; }

}  // namespace

uint64_t ReverseHash(std::string_view a_text) noexcept {
  uint64_t hash = kOffsetBasis;
  for (size_t i = a_text.size(); i > 0; --i) {
    hash ^= static_cast<unsigned char>(a_text[i - 1]);
    hash *= kPrime;
  }
  return hash;
}

DomainTable::DomainTable() : m_slots(kInitialSlots, 0) {}

uint64_t DomainTable::OffsetOf(uint64_t a_slot) noexcept { return (a_slot & kOffsetMask) - 1; }

uint64_t DomainTable::Mix(uint64_t a_hash) noexcept {
  a_hash ^= a_hash >> 33;
  a_hash *= 0xff51afd7ed558ccdull;
  a_hash ^= a_hash >> 33;
  return a_hash;
}

std::string_view DomainTable::NameAt(uint64_t a_offset) const noexcept {
  const auto length = static_cast<unsigned char>(m_names[a_offset]);
  return std::string_view(m_names.data() + a_offset + kEntryHeader, length);
}

uint16_t DomainTable::CategoryAt(uint64_t a_offset) const noexcept {
  return static_cast<uint16_t>(static_cast<unsigned char>(m_names[a_offset + 1]) |
                               (static_cast<unsigned char>(m_names[a_offset + 2]) << 8));
}

bool DomainTable::SlotHolds(uint64_t a_slot, std::string_view a_name, uint64_t a_tag) const noexcept {
  if ((a_slot & ~kOffsetMask) != a_tag) return false;
  const uint64_t offset = OffsetOf(a_slot);
  const auto length = static_cast<unsigned char>(m_names[offset]);
  return length == a_name.size() && std::memcmp(m_names.data() + offset + kEntryHeader, a_name.data(), length) == 0;
}

size_t DomainTable::Probe(std::string_view a_name, uint64_t a_hash) const noexcept {
  const uint64_t mixed = Mix(a_hash);
  const uint64_t tag = TagOf(mixed);
  const size_t mask = m_slots.size() - 1;
  for (size_t slot = mixed & mask;; slot = (slot + 1) & mask) {
    if (m_slots[slot] == 0 || SlotHolds(m_slots[slot], a_name, tag)) return slot;
  }
}

void DomainTable::Place(uint64_t a_offset, uint64_t a_hash) {
  const uint64_t mixed = Mix(a_hash);
  const size_t mask = m_slots.size() - 1;
  size_t slot = mixed & mask;
  while (m_slots[slot] != 0) slot = (slot + 1) & mask;
  m_slots[slot] = TagOf(mixed) | (a_offset + 1);
}

void DomainTable::Grow() {
  std::vector<uint64_t> old = std::move(m_slots);
  m_slots.assign(old.size() * 2, 0);
  for (const uint64_t stored : old) {
    if (stored != 0) Place(OffsetOf(stored), ReverseHash(NameAt(OffsetOf(stored))));
  }
}

bool DomainTable::Insert(std::string_view a_name, uint16_t a_category) {
  if (a_name.empty() || a_name.size() > kMaxNameBytes) throw std::length_error("domain name of unsupported length");
  const uint64_t hash = ReverseHash(a_name);
  if (m_slots[Probe(a_name, hash)] != 0) return false;
  if ((m_count + 1) * 100 > m_slots.size() * kLoadPercent) Grow();
  if (m_names.size() + kEntryHeader + a_name.size() >= kOffsetMask) throw std::length_error("domain table is full");
  const uint64_t offset = m_names.size();
  m_names.push_back(static_cast<char>(a_name.size()));
  m_names.push_back(static_cast<char>(a_category & 0xFF));
  m_names.push_back(static_cast<char>(a_category >> 8));
  m_names.append(a_name);
  Place(offset, hash);
  ++m_count;
  return true;
}

uint16_t DomainTable::Find(std::string_view a_host) const noexcept {
  if (a_host.empty() || m_count == 0) return kNoCategory;
  // Walk the host from its end; at each label start the running hash is
  // the hash of the domain from there to the end.
  struct Suffix {
    size_t start;
    uint64_t hash;
  };
  Suffix suffixes[kMaxSuffixes];
  size_t found = 0;
  uint64_t hash = kOffsetBasis;
  for (size_t i = a_host.size(); i > 0; --i) {
    hash ^= static_cast<unsigned char>(a_host[i - 1]);
    hash *= kPrime;
    const size_t start = i - 1;
    if ((start == 0 || a_host[start - 1] == '.') && a_host.size() - start <= kMaxNameBytes) {
      if (found == kMaxSuffixes) break;
      suffixes[found++] = {start, hash};
    }
  }
  // Every slot to test is asked of memory at once, so the look-ups of a
  // host's domains wait for memory about once rather than once each.
  const size_t mask = m_slots.size() - 1;
  for (size_t i = 0; i < found; ++i) __builtin_prefetch(&m_slots[Mix(suffixes[i].hash) & mask]);
  // The longest listed name decides, so test from the whole host down.
  for (size_t i = found; i > 0; --i) {
    const std::string_view name = a_host.substr(suffixes[i - 1].start);
    const size_t slot = Probe(name, suffixes[i - 1].hash);
    if (m_slots[slot] != 0) return CategoryAt(OffsetOf(m_slots[slot]));
  }
  return kNoCategory;
}

size_t DomainTable::MemoryBytes() const noexcept {
  return m_names.capacity() + m_slots.capacity() * sizeof(uint64_t);
}

void DomainTable::Compact() { m_names.shrink_to_fit(); }

}  // namespace xrsm::services
