// The URL filter's approved lists (component 4, block 1): the URLs a user
// approved through the links of a refusal page. The module reads a list
// with QueryConfig, adds one URL and writes the whole block back with
// StoreConfig; every stored list is kept in the state folder as
// approved-<selector>.list, one URL a line, written to a temporary file
// and renamed over the old one, so a crash leaves the old list or the new
// one, never half of either.
//
// An approved URL lets every request whose URL starts with it (ignoring
// case) pass the URL filter unrated.
//
// Any thread may query, store or ask; stores are serialised, and a store
// that cannot be written changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xrsm/approval.h"

namespace xrsm::services {

class ApprovedLists {
 public:
  // Reads the lists kept in a_folder (created when missing). Throws
  // PolicyError for a list file that cannot be read back.
  explicit ApprovedLists(std::filesystem::path a_folder);

  // Fills a block whose selector the caller set: 0, or -3 for a selector
  // that names no list.
  int32_t Query(XrsmApprovedList& a_block) const;
  // Takes a whole block: 0; -3 when the block is malformed (unknown
  // selector, a count above 500, an entry without its NUL); -8 when the
  // list cannot be written, with the reason in *a_problem.
  int32_t Store(const XrsmApprovedList& a_block, std::string* a_problem);
  bool Approves(std::string_view a_url) const;

  static bool IsSelector(uint32_t a_selector) noexcept;
  std::filesystem::path FileOf(uint32_t a_selector) const;

 private:
  using List = std::vector<std::string>;
  void Index();

  std::filesystem::path m_folder;
  mutable std::shared_mutex m_mutex;  // guards the lists and their index
  std::mutex m_storeMutex;            // one store at a time, file and memory together
  std::unordered_map<uint32_t, List> m_lists;
  std::unordered_multimap<std::string, std::string> m_byHost;  // host -> lower-case URL
};

// The line form of an approved URL: bytes below 0x20, 0x7f and '%' as %XX.
std::string EncodeListLine(std::string_view a_url);
// Back to the URL; false for a malformed escape.
bool DecodeListLine(std::string_view a_line, std::string& a_url);

}  // namespace xrsm::services
