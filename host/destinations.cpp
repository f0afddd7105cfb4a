/*
 * Turns destinations.conf and the CIDR files it names into one network table, then answers
 * requests from it. Each network is stored with the index of its list, so a check goes from
 * address to network to index, and from there to the list's name and action. Loading fills the
 * lists and the table in step, and Check only reads them. Bad input ends the load through Fail
 * instead of being skipped.
 */
#include "host/destinations.h"

#include <cstring>
#include <map>

#include "host/bounded_lines.h"
#include "host/policy_error.h"
#include "host/policy_text.h"
#include "host/url_parts.h"
#include "xrsm/constants.h"

namespace xrsm::services {

namespace {

constexpr const char* kDestinationsFile = "destinations.conf";

// Words match exactly, so "Refuse" is rejected. Fail must not return, since the line after it
// dereferences the iterator.
DestinationAction ReadAction(const SectionReader& a_reader, const PolicyEntry& a_entry) {
  static const std::map<std::string_view, DestinationAction> words = {
      {"refuse", DestinationAction::kRefuse}, {"monitor", DestinationAction::kMonitor}, {"allow", DestinationAction::kAllow}};
  const auto found = words.find(a_entry.value);
  if (found == words.end()) {
    a_reader.Fail(a_entry.line, "action expects refuse, monitor or allow, not '" + a_entry.value + "'");
  }
  return found->second;
}

}  // namespace

std::shared_ptr<const DestinationPolicy> DestinationPolicy::Load(const std::filesystem::path& a_policyFolder) {
  std::shared_ptr<DestinationPolicy> policy(new DestinationPolicy(a_policyFolder));
  const std::filesystem::path path = policy->m_sources.Record(kDestinationsFile);
  if (!Present(path)) return policy;
  const PolicyText text = PolicyText::Load(path, kDestinationsFile);
  for (const PolicySection& section : text.sections()) {
    SectionReader reader(text, section);
    if (section.name.empty()) reader.Fail(section.entries.front().line, "settings must follow a [list] line");
    const auto action = reader.Take("action");
    if (!action) reader.Fail(section.line, "[" + section.name + "] needs an action");
    // Tested before the push: with 65,535 lists held the next one fails, so the highest index is
    // 65,534 and the cast below loses nothing.
    if (policy->m_lists.size() == UINT16_MAX) text.Fail(section.line, "too many lists");
    const auto index = static_cast<uint16_t>(policy->m_lists.size());
    policy->m_lists.push_back({section.name, ReadAction(reader, *action)});
    for (const PolicyEntry& entry : reader.TakeAll("network")) {
      const CidrTable::Network network = CidrTable::Parse(entry.value);
      if (!network.problem.empty()) reader.Fail(entry.line, network.problem);
      policy->m_networks.Insert(network, index);
    }
    for (const PolicyEntry& entry : reader.TakeAll("file")) {
      const std::filesystem::path listPath = policy->m_sources.Record(entry.value);
      BoundedLineReader list(listPath, entry.value, kListLimits);
      std::string_view line;
      while (list.Next(line)) {
        line = TrimBlanks(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const CidrTable::Network network = CidrTable::Parse(line);
        if (!network.problem.empty()) list.Fail(network.problem);
        policy->m_networks.Insert(network, index);
      }
    }
    reader.Finish();
  }
  return policy;
}

XrsmDestinationAnswer DestinationPolicy::Check(const XrsmDestinationRequest& a_request, std::string* a_list) const {
  XrsmDestinationAnswer answer;
  std::memset(&answer, 0, sizeof(answer));
  if (a_list != nullptr) a_list->clear();
  std::optional<IpAddress> address;
  const uint32_t family = a_request.destination.family;
  if (family == XRSM_AF_INET || family == XRSM_AF_INET6) {
    address = IpAddress::FromBytes(a_request.destination.address, family == XRSM_AF_INET6);
  } else {
    // The url field may fill its array with no terminator, so the length is bounded by the array's
    // size.
    const std::string_view url(a_request.url, strnlen(a_request.url, sizeof(a_request.url)));
    address = IpAddress::Parse(SplitUrl(url).host);
  }
  if (!address) {
    answer.noAddress = 1;
    return answer;
  }
  const std::string text = address->Text();
  std::memcpy(answer.addressText, text.data(), std::min(text.size(), size_t{XRSM_DESTINATION_ADDRESS_MAX}));
  const auto found = m_networks.Find(*address);
  if (!found) return answer;
  const List& list = m_lists[*found];
  if (a_list != nullptr) *a_list = list.name;
  // An allow list is still named in *a_list, but status stays zero, as it does when no network
  // matches.
  if (list.action == DestinationAction::kAllow) return answer;
  answer.status = XRSM_DESTINATION_REFUSE;
  // Monitor sets the refuse status too; noPage tells the two apart, so a caller must read both
  // fields.
  answer.noPage = list.action == DestinationAction::kMonitor ? 1 : 0;
  return answer;
}

}  // namespace xrsm::services
