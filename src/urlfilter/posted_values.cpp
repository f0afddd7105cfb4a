/*
 * Turns a query into its values and decodes percent escapes. The split has to come first, since a
 * decoded "&" or "=" would look like a delimiter. An escape without two hexadecimal digits is
 * ordinary text.
 */
#include "urlfilter/posted_values.h"

#include <algorithm>

namespace Vantle {

namespace {

int HexDigitValue(char a_digit) {
  if (a_digit >= '0' && a_digit <= '9') return a_digit - '0';
  if (a_digit >= 'a' && a_digit <= 'f') return a_digit - 'a' + 10;
  if (a_digit >= 'A' && a_digit <= 'F') return a_digit - 'A' + 10;
  return -1;
}

}  // namespace

std::string BuildQueryValuesText(std::string_view a_query) {
  std::string values;
  if (a_query.find_first_of("=&") == std::string_view::npos) {
    values.assign(a_query);
    std::replace(values.begin(), values.end(), '+', '\n');
    return values;
  }
  size_t start = 0;
  while (start <= a_query.size()) {
    // npos becomes the query's size, so the last token ends there and the next start, size + 1,
    // ends the loop.
    const size_t end = std::min(a_query.find_first_of("=&", start), a_query.size());
    const bool isName = end < a_query.size() && a_query[end] == '=';
    if (!isName && end > start) {
      if (!values.empty()) values.push_back('\n');
      values.append(a_query.substr(start, end - start));
    }
    start = end + 1;
  }
  std::replace(values.begin(), values.end(), '+', ' ');
  return values;
}

int32_t DecodePercent(const char* a_text, char* a_output) {
  if (a_text == nullptr || a_output == nullptr) return -1;
  // The write position never passes the read position, so decoding in place
  // reads every byte before it is overwritten.
  size_t in = 0;
  size_t out = 0;
  while (a_text[in] != '\0') {
    if (a_text[in] == '%') {
      const int high = HexDigitValue(a_text[in + 1]);
      // A NUL is no hexadecimal digit, so a text ending in "%" is not read past its NUL. "%4a"
      // gives 4 << 4 | 10 = 74, the letter "J".
      const int low = high < 0 ? -1 : HexDigitValue(a_text[in + 2]);
      if (low >= 0) {
        a_output[out++] = static_cast<char>((high << 4) | low);
        in += 3;
        continue;
      }
    }
    a_output[out++] = a_text[in++];
  }
  a_output[out] = '\0';
  return static_cast<int32_t>(out);
}

}  // namespace Vantle
