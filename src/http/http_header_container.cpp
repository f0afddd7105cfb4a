/*
 * Cuts the value out of a header line by finding the colon and trimming both ends. The view
 * overload does the work, the string overload copies its result, and GetValue applies that to the
 * front line.
 */
#include "http/http_header_container.h"

namespace Vantle {

namespace {

constexpr bool IsLeadingBlank(char a_byte) noexcept { return a_byte == ' ' || a_byte == '\t'; }
constexpr bool IsTrailingBlank(char a_byte) noexcept {
  return a_byte == ' ' || a_byte == '\t' || a_byte == '\r' || a_byte == '\n';
}

}  // namespace

bool HeaderLineValue(std::string_view a_line, std::string_view& a_value) noexcept {
  // The first colon splits the line, so "Host: a:80" gives "a:80".
  const size_t colon = a_line.find(':');
  if (colon == std::string_view::npos) return false;

  std::string_view rest = a_line.substr(colon + 1);
  size_t valueStart = 0;
  while (valueStart < rest.size() && IsLeadingBlank(rest[valueStart])) ++valueStart;
  if (valueStart == rest.size()) {
    a_value = {};
    return true;
  }
  rest.remove_prefix(valueStart);
  // A value made only of line-end bytes stays as it is.
  size_t valueEnd = rest.size();
  while (valueEnd > 0 && IsTrailingBlank(rest[valueEnd - 1])) --valueEnd;
  // "X: \r\n" therefore gives "\r\n", while "X:  " has already returned an empty value above.
  if (valueEnd != 0) rest = rest.substr(0, valueEnd);
  a_value = rest;
  return true;
}

bool HeaderLineValue(std::string_view a_line, std::string& a_value) {
  std::string_view value;
  // A line without a colon leaves the caller's string as it was.
  if (!HeaderLineValue(a_line, value)) return false;
  a_value.assign(value);
  return true;
}

bool CHttpHeaderContainer::GetValue(std::string& a_value) const {
  if (m_lines.empty()) return false;
  return HeaderLineValue(m_lines.front(), a_value);
}

}  // namespace Vantle
