#include "support/csv.h"

namespace Vantle {

CCsv::CCsv(std::string_view a_text) {
  if (a_text.empty()) return;
  std::string item;
  bool quoted = false;
  for (size_t i = 0; i < a_text.size(); ++i) {
    const char c = a_text[i];
    if (quoted) {
      if (c != '"') {
        item += c;
      } else if (i + 1 < a_text.size() && a_text[i + 1] == '"') {
        item += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      m_items.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  m_items.push_back(std::move(item));
}

std::string CCsv::Join() const {
  std::string text;
  for (size_t n = 0; n < m_items.size(); ++n) {
    if (n > 0) text += ',';
    const std::string& item = m_items[n];
    // A quote must be inside quotes to read back as itself: outside them it
    // would only open or close a quoted stretch.
    // A lone empty item is written as "" so that it does not read back as an
    // empty list.
    const bool wrap = item.find_first_of(",\"") != std::string::npos || (item.empty() && m_items.size() == 1);
    if (wrap) text += '"';
    for (char c : item) {
      if (c == '"') text += '"';
      text += c;
    }
    if (wrap) text += '"';
  }
  return text;
}

}  // namespace Vantle
