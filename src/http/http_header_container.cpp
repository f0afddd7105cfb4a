#include "http/http_header_container.h"

#include <string_view>

namespace Vantle {

namespace {

constexpr std::string_view kLeadingBlanks = " \t";
constexpr std::string_view kTrailingBlanks = " \t\r\n";

}  // namespace

bool CHttpHeaderContainer::GetValue(std::string& a_value) const {
  if (m_lines.empty()) return false;
  const std::string_view line = m_lines.front();
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;

  std::string_view rest = line.substr(colon + 1);
  const size_t valueStart = rest.find_first_not_of(kLeadingBlanks);
  if (valueStart == std::string_view::npos) {
    a_value.clear();
    return true;
  }
  rest.remove_prefix(valueStart);
  // A value made only of line-end bytes stays as it is.
  const size_t valueEnd = rest.find_last_not_of(kTrailingBlanks);
  if (valueEnd != std::string_view::npos) rest = rest.substr(0, valueEnd + 1);
  a_value.assign(rest);
  return true;
}

}  // namespace Vantle
