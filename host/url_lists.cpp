/*
 * Keeps listed URLs as path prefixes grouped by host key. Parse turns a line into an entry, Insert
 * collects entries, and Seal drops duplicates and orders each host's paths. Find then takes the
 * first prefix that fits, so it gives the longest match only after Seal.
 */
#include "host/url_lists.h"

#include <algorithm>

#include "host/url_parts.h"

namespace xrsm::services {

// Reports a bad line through entry.problem and does not throw; the caller must test it before
// Insert.
UrlTable::Entry UrlTable::Parse(std::string_view a_line) {
  Entry entry;
  for (const char c : a_line) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and be refused
    // as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7f) {
      entry.problem = "a URL entry holds no blanks or control characters";
      return entry;
    }
  }
  // The scheme is dropped, so an entry does not record whether it was written with http or https.
  if (StartsWithIgnoringCase(a_line, "http://")) {
    a_line.remove_prefix(7);
  } else if (StartsWithIgnoringCase(a_line, "https://")) {
    a_line.remove_prefix(8);
  }
  const UrlParts parts = SplitUrl(a_line);
  const DomainEntry host = NormaliseDomainEntry(parts.host);
  if (!host.problem.empty()) {
    entry.problem = "'" + std::string(a_line) + "' does not start with a host name";
    return entry;
  }
  if (!parts.port.empty() && (parts.port.size() > 5 || parts.port.find_first_not_of("0123456789") != std::string_view::npos)) {
    entry.problem = "'" + std::string(parts.port) + "' is not a port";
    return entry;
  }
  // The key is built from the normalised host, so different spellings of one host share an entry.
  UrlParts normal = parts;
  normal.host = host.name;
  entry.hostKey = HostKey(normal);
  // An empty path stays empty and, as a prefix, fits any path on the host.
  entry.path = std::string(parts.path);
  // "host?query" means the same as "host/?query", as a browser sends it.
  if (!entry.path.empty() && entry.path.front() != '/') entry.path.insert(0, 1, '/');
  return entry;
}

void UrlTable::Insert(const Entry& a_entry, uint16_t a_category) {
  m_hosts[a_entry.hostKey].push_back({a_entry.path, a_category});
}

void UrlTable::Seal() {
  m_count = 0;
  for (auto& [host, paths] : m_hosts) {
    // Equal paths keep the one inserted first; then the longest decides.
    std::stable_sort(paths.begin(), paths.end(), [](const PathEntry& a, const PathEntry& b) { return a.path < b.path; });
    // unique drops only neighbours, hence the sort by path before it.
    paths.erase(std::unique(paths.begin(), paths.end(),
                            [](const PathEntry& a, const PathEntry& b) { return a.path == b.path; }),
                paths.end());
    // "/a/b" now stands before "/a", so "/a/b/c" gets the category of "/a/b".
    std::stable_sort(paths.begin(), paths.end(),
                     [](const PathEntry& a, const PathEntry& b) { return a.path.size() > b.path.size(); });
    paths.shrink_to_fit();
    m_count += paths.size();
  }
}

uint16_t UrlTable::Find(std::string_view a_hostKey, std::string_view a_path) const {
  if (m_hosts.empty()) return DomainTable::kNoCategory;
  const auto found = m_hosts.find(a_hostKey);
  if (found == m_hosts.end()) return DomainTable::kNoCategory;
  for (const PathEntry& entry : found->second) {
    // Compares text, not path segments: "/ads" also fits "/adsense". substr stops at the end of a
    // shorter path, which then compares unequal.
    if (a_path.substr(0, entry.path.size()) == entry.path) return entry.category;
  }
  return DomainTable::kNoCategory;
}

}  // namespace xrsm::services
