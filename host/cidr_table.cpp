/*
 * Parses addresses and CIDR networks and looks up the value of the narrowest network around an
 * address. Both families become one 128-bit number in IpAddress, so masking and comparing work the
 * same for them. CidrTable::Parse reports a bad text through the problem field instead of
 * throwing, so that field must be empty before the network goes to Insert. Find masks the address
 * for a prefix length, probes the set of that length and stops at the first hit.
 */
#include "host/cidr_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace xrsm::services {

namespace {

// The network mask of a prefix length, in the low a_width bits.
unsigned __int128 Mask(unsigned a_length, unsigned a_width) {
  // Length 0 needs its own answer because shifting a 128-bit value by 128 is undefined. For /24 in
  // 32 bits, the top 24 of 128 bits are set and moved down by 96, giving 0xFFFFFF00.
  if (a_length == 0) return 0;
  const unsigned __int128 top = ~static_cast<unsigned __int128>(0) << (128 - a_length);
  return a_width == 128 ? top : top >> 96;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view a_text) {
  // inet_pton wants a terminated string, so a text that leaves no room for the zero byte is
  // refused.
  if (a_text.empty() || a_text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  std::memcpy(text, a_text.data(), a_text.size());
  text[a_text.size()] = '\0';
  uint8_t bytes[16];
  if (::inet_pton(AF_INET, text, bytes) == 1) return FromBytes(bytes, false);
  if (::inet_pton(AF_INET6, text, bytes) == 1) return FromBytes(bytes, true);
  return std::nullopt;
}

IpAddress IpAddress::FromBytes(const uint8_t* a_bytes, bool a_v6) {
  IpAddress address;
  if (!a_v6) {
    for (int i = 0; i < 4; ++i) address.bits = (address.bits << 8) | a_bytes[i];
    return address;
  }
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a_bytes, kMapped, sizeof(kMapped)) == 0) return FromBytes(a_bytes + 12, false);
  address.v6 = true;
  for (int i = 0; i < 16; ++i) address.bits = (address.bits << 8) | a_bytes[i];
  return address;
}

std::string IpAddress::Text() const {
  uint8_t bytes[16];
  const int count = v6 ? 16 : 4;
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * (count - 1 - i)));
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof(text));
  return text;
}

CidrTable::Network CidrTable::Parse(std::string_view a_text) {
  Network network;
  const size_t slash = a_text.find('/');
  const std::string_view addressText = a_text.substr(0, slash);
  const auto address = IpAddress::Parse(addressText);
  if (!address) {
    network.problem = "'" + std::string(addressText) + "' is not an IPv4 or IPv6 address";
    return network;
  }
  network.address = *address;
  const unsigned width = address->v6 ? 128 : 32;
  network.length = width;
  if (slash != std::string_view::npos) {
    const std::string_view lengthText = a_text.substr(slash + 1);
    unsigned length = 0;
    const auto [stop, error] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    if (lengthText.empty() || error != std::errc() || stop != lengthText.data() + lengthText.size() || length > width) {
      network.problem = "'" + std::string(a_text) + "' is not a CIDR network: the prefix length must be 0 to " +
                        std::to_string(width);
      return network;
    }
    network.length = length;
  }
  const unsigned __int128 used = width == 128 ? ~static_cast<unsigned __int128>(0) : 0xFFFFFFFFu;
  if ((network.address.bits & used & ~Mask(network.length, width)) != 0) {
    network.problem = "'" + std::string(a_text) + "' has address bits set beyond its /" +
                      std::to_string(network.length) + " prefix";
  }
  return network;
}

void CidrTable::Insert(const Network& a_network, uint16_t a_value) {
  Family& family = a_network.address.v6 ? m_v6 : m_v4;
  auto& set = family.byLength[a_network.length];
  // An empty set means the first network of this length, so lengths gets it once; Find relies on
  // the descending order.
  if (set.empty()) {
    family.lengths.push_back(a_network.length);
    std::sort(family.lengths.begin(), family.lengths.end(), std::greater<>());
  }
  if (set.emplace(a_network.address.bits, a_value).second) ++m_count;
}

std::optional<uint16_t> CidrTable::Find(const IpAddress& a_address) const {
  const Family& family = a_address.v6 ? m_v6 : m_v4;
  const unsigned width = a_address.v6 ? 128 : 32;
  for (const unsigned length : family.lengths) {
    const auto& set = family.byLength.at(length);
    const auto found = set.find(a_address.bits & Mask(length, width));
    if (found != set.end()) return found->second;
  }
  return std::nullopt;
}

}  // namespace xrsm::services
