// The download report list: the file extensions (block 9) whose downloads
// are reported to the URL filter. One process-wide object, created on first
// use; a reload swaps the whole set under the list's mutex.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace Vantle {

class CDownloadReportList {
 public:
  static CDownloadReportList& Instance();

  // Takes the block's text: "exe" when empty, lower-cased, split at the
  // commas outside double quotes.
  void Replace(std::string_view a_text);
  // Exact comparison with the stored items.
  bool Contains(const std::string& a_extension) const;
  std::set<std::string> Items() const;

 private:
  CDownloadReportList() = default;

  mutable std::mutex m_mutex;
  std::set<std::string> m_items;
};

}  // namespace Vantle
