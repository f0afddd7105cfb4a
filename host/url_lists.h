// The URL entries of the category lists: "host/path" lines that match a
// request URL whose host (and port, when the entry names one) is the same
// and whose path begins with the entry's path. The scheme plays no part.
//
// Entries are filed by host, so a look-up only compares the paths listed
// for the request's own host. Filled while a policy loads, read-only after.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/domain_table.h"

namespace xrsm::services {

class UrlTable {
 public:
  // The normalised entry of a urls line, or why it is no URL entry.
  struct Entry {
    std::string hostKey;
    std::string path;
    std::string problem;
  };
  static Entry Parse(std::string_view a_line);

  void Insert(const Entry& a_entry, uint16_t a_category);
  // Call once every entry is in: of equal host and path the entry inserted
  // first stays, and each host's paths are ordered longest first.
  void Seal();
  // The category of the longest entry path that a_path begins with, under
  // a_hostKey (see HostKey); DomainTable::kNoCategory when none. a_path
  // starts with '/' (an empty request path is "/").
  uint16_t Find(std::string_view a_hostKey, std::string_view a_path) const;
  size_t size() const noexcept { return m_count; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view a_text) const noexcept { return std::hash<std::string_view>{}(a_text); }
  };
  struct PathEntry {
    std::string path;
    uint16_t category;
  };
  std::unordered_map<std::string, std::vector<PathEntry>, Hash, std::equal_to<>> m_hosts;
  size_t m_count = 0;
};

}  // namespace xrsm::services
