/*
 * Escapes a text in two complete passes, first the escape character and then the delimiter, with
 * one template serving both narrow and UTF-16 strings.
 */
#include "support/delimiter_changer.h"

namespace Vantle {
namespace {

// Replaces every occurrence of a_from, scanning left to right and never
// rescanning inserted text.
template <typename Text>
Text ReplaceAll(const Text& a_text, const Text& a_from, const Text& a_to) {
  Text result;
  result.reserve(a_text.size());
  size_t start = 0;
  // a_from must not be empty: an empty match would leave start where it is and the loop would not
  // end.
  for (size_t found = a_text.find(a_from); found != Text::npos; found = a_text.find(a_from, start)) {
    result.append(a_text, start, found - start);
    result += a_to;
    start = found + a_from.size();
  }
  result.append(a_text, start, Text::npos);
  return result;
}

template <typename Text>
int Change(Text& a_output, const Text& a_input, const Text& a_escape, const Text& a_delimiter) {
  if (a_input.empty()) {
    a_output.clear();
    return -1;
  }
  const Text escapedEscape = ReplaceAll(a_input, a_escape, a_escape + a_escape);
  // Traced with "a%|b": the first pass gives "a%%|b", this one "a%%%Ib". Both passes build new
  // strings, so a_output may be the same object as a_input.
  a_output = ReplaceAll(escapedEscape, a_delimiter, a_escape + static_cast<typename Text::value_type>('I'));
  return 0;
}

}  // namespace

DelimiterChanger::DelimiterChanger() : m_escape("%"), m_delimiter("|"), m_escapeW(u"%"), m_delimiterW(u"|") {}

DelimiterChanger::~DelimiterChanger() {
  m_escape.clear();
  m_delimiter.clear();
  m_escapeW.clear();
  m_delimiterW.clear();
}

int DelimiterChanger::ChangeDelimiters(std::u16string& a_output, const std::u16string& a_input) const {
  return Change(a_output, a_input, m_escapeW, m_delimiterW);
}

int DelimiterChanger::ChangeDelimiters(std::string& a_output, const std::string& a_input) const {
  return Change(a_output, a_input, m_escape, m_delimiter);
}

}  // namespace Vantle
