// The destination check (component 128): networks a request may not reach.
//
// destinations.conf holds one section per list of networks, each with an
// action (refuse: refused with the destination page; monitor: refused in
// the log only, the request passes; allow: an exception inside a refused
// network) and its networks, given inline ("network = 10.0.0.0/8", as
// often as needed) or in CIDR list files ("file = destinations/x.cidr",
// one network a line). The most specific network holding the address
// decides. The address is the one the proxy resolved; without one, a URL
// whose host is an address literal is checked by that address.
//
// Loaded by one thread, then shared read-only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/cidr_table.h"
#include "host/policy_sources.h"
#include "xrsm/destination.h"

namespace xrsm::services {

enum class DestinationAction { kRefuse, kMonitor, kAllow };

class DestinationPolicy {
 public:
  // Without destinations.conf nothing is refused. Throws PolicyError.
  static std::shared_ptr<const DestinationPolicy> Load(const std::filesystem::path& a_policyFolder);

  // The answer to one request; the list that decided is named in *a_list
  // (empty when none did).
  XrsmDestinationAnswer Check(const XrsmDestinationRequest& a_request, std::string* a_list) const;

  const PolicySources& sources() const noexcept { return m_sources; }
  size_t size() const noexcept { return m_networks.size(); }

 private:
  struct List {
    std::string name;
    DestinationAction action;
  };
  explicit DestinationPolicy(std::filesystem::path a_root) : m_sources(std::move(a_root)) {}

  std::vector<List> m_lists;
  CidrTable m_networks;
  PolicySources m_sources;
};

}  // namespace xrsm::services
