/*
 * Finds the tail by plain text search: "a.exe.bz2?k=1" gives ".exe.bz2".
 */
#include "download/bzip2_name_tail.h"

namespace Vantle {

NameTailStatus TakeBzip2NameTail(std::string_view a_url, std::string& a_tail) {
  const size_t start = a_url.find(".exe.");
  if (start == std::string_view::npos) return NameTailStatus::kMissing;
  std::string_view tail = a_url.substr(start);
  // The query is cut off before the separator test, so a "/" inside it causes no refusal.
  tail = tail.substr(0, tail.find_first_of("?#"));
  if (tail.empty() || tail == "." || tail == ".." || tail.find_first_of("/\\") != std::string_view::npos) {
    return NameTailStatus::kRefused;
  }
  a_tail.assign(tail);
  return NameTailStatus::kFound;
}

}  // namespace Vantle
