// Escapes the field delimiter "|" in texts that travel to the host as one
// field of a "|"-separated record: "%" becomes "%%", then "|" becomes "%I".
// Escaping "%" first keeps the "%" of "%I" from being doubled, and the
// result never holds "|".
#pragma once

#include <string>

namespace Vantle {

class DelimiterChanger {
 public:
  DelimiterChanger();
  DelimiterChanger(const DelimiterChanger&) = delete;
  DelimiterChanger& operator=(const DelimiterChanger&) = delete;
  virtual ~DelimiterChanger();

  // Stores the escaped input in a_output and answers 0; an empty input
  // empties a_output and answers -1.
  int ChangeDelimiters(std::u16string& a_output, const std::u16string& a_input) const;
  int ChangeDelimiters(std::string& a_output, const std::string& a_input) const;

 private:
  std::string m_escape;
  std::string m_delimiter;
  std::u16string m_escapeW;
  std::u16string m_delimiterW;
};

}  // namespace Vantle
