// Networks in CIDR notation, IPv4 and IPv6, with the action of the list
// each came from; a look-up finds the most specific network holding an
// address. One hash set per prefix length in use, tried from the longest
// length down, so a look-up costs at most one probe per length in use.
//
// Filled while a policy loads, read-only after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xrsm::services {

// An address of either family; IPv4 in the low 32 bits.
struct IpAddress {
  bool v6 = false;
  unsigned __int128 bits = 0;

  static std::optional<IpAddress> Parse(std::string_view a_text);
  // IPv4 from 4 bytes, IPv6 from 16; an IPv4-mapped IPv6 address becomes IPv4.
  static IpAddress FromBytes(const uint8_t* a_bytes, bool a_v6);
  std::string Text() const;
};

class CidrTable {
 public:
  // Parses "address" or "address/length"; the answer's text says why not.
  struct Network {
    IpAddress address;
    unsigned length = 0;
    std::string problem;
  };
  static Network Parse(std::string_view a_text);

  // A network given twice keeps the value it was first given.
  void Insert(const Network& a_network, uint16_t a_value);
  // The value of the most specific network holding the address.
  std::optional<uint16_t> Find(const IpAddress& a_address) const;
  size_t size() const noexcept { return m_count; }

 private:
  struct Hash {
    size_t operator()(unsigned __int128 a_bits) const noexcept {
      const auto low = static_cast<uint64_t>(a_bits);
      const auto high = static_cast<uint64_t>(a_bits >> 64);
      return std::hash<uint64_t>{}(low ^ (high * 0x9e3779b97f4a7c15ull));
    }
  };
  struct Family {
    std::unordered_map<unsigned, std::unordered_map<unsigned __int128, uint16_t, Hash>> byLength;
    std::vector<unsigned> lengths;  // in use, longest first
  };
  Family m_v4;
  Family m_v6;
  size_t m_count = 0;
};

}  // namespace xrsm::services
