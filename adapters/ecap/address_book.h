// The destination address of a request, known before the proxy connects:
// an address written in the URL, a name of the hosts file the proxy also
// reads, or a localhost name. Names that only DNS knows stay unknown here
// (the proxy resolves them after the request scan), so the adapter never
// blocks its caller's thread on the network.
//
// Immutable after Load; shared by every thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "xrsm/transaction.h"

namespace xrsm::ecap {

class AddressBook {
 public:
  // A missing or unreadable file gives an empty book. The file is read in
  // a bounded way: at most kMaxFileBytes, lines of at most kMaxLineBytes
  // (longer ones are passed over).
  static AddressBook Load(const std::filesystem::path& a_hostsFile);

  std::optional<XrsmAddressBlock> Resolve(std::string_view a_host) const;
  size_t size() const noexcept { return m_names.size(); }

  static constexpr size_t kMaxFileBytes = size_t{4} << 20;
  static constexpr size_t kMaxLineBytes = 4096;

 private:
  std::unordered_map<std::string, XrsmAddressBlock> m_names;  // lower-case name, first address listed
};

// An IPv4 or IPv6 literal (brackets allowed) as an address block.
std::optional<XrsmAddressBlock> ParseAddress(std::string_view a_text);

}  // namespace xrsm::ecap
