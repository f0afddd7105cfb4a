// CHttpHeaderContainer: header lines as text, for extracting a value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Vantle {

// The value of one header line: the text after its colon without leading
// spaces and tabs and without trailing blanks and line end. False when the
// line has no colon.
bool HeaderLineValue(std::string_view a_line, std::string& a_value);
// The same value as a view into a_line.
bool HeaderLineValue(std::string_view a_line, std::string_view& a_value) noexcept;

class CHttpHeaderContainer {
 public:
  CHttpHeaderContainer() = default;
  virtual ~CHttpHeaderContainer() = default;

  void AddLine(std::string a_line) { m_lines.push_back(std::move(a_line)); }

  // The value of the first line (HeaderLineValue). False when there is no
  // line or the line has no colon.
  bool GetValue(std::string& a_value) const;

  std::vector<std::string> m_lines;
};

}  // namespace Vantle
