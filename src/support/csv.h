// A comma-separated list of texts as the settings write them: commas inside
// double quotes do not separate, the quotes themselves are not part of an
// item, and a doubled quote inside quotes stands for one quote character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Vantle {

class CCsv {
 public:
  CCsv() = default;
  // Splits a_text. An empty text gives no items; a text ending in a comma
  // gives a final empty item; an unclosed quote runs to the end of the text.
  explicit CCsv(std::string_view a_text);
  explicit CCsv(std::vector<std::string> a_items) : m_items(std::move(a_items)) {}
  virtual ~CCsv() = default;

  const std::vector<std::string>& Items() const noexcept { return m_items; }
  size_t Count() const noexcept { return m_items.size(); }
  void Add(std::string a_item) { m_items.push_back(std::move(a_item)); }

  // The reverse of splitting: items separated by ",", each with its quotes
  // doubled and wrapped in quotes when it holds a comma or a quote.
  std::string Join() const;

 private:
  std::vector<std::string> m_items;
};

}  // namespace Vantle
