#include "urlfilter/display_url.h"

#include <memory>

#include "support/text_conversion.h"
#include "urlfilter/url_string.h"

namespace Vantle {

namespace {

constexpr char16_t kDisplayGap[] = u"...";
static_assert(kDisplayHead + (sizeof kDisplayGap / sizeof(char16_t) - 1) + kDisplayTail == kDisplayUrlMax);

// ANSI bytes as UTF-16; empty when they cannot be converted.
std::u16string AnsiText(const std::string& a_text) {
  char16_t* converted = nullptr;
  if (!AnsiToWide(a_text.c_str(), &converted)) return {};
  const std::unique_ptr<char16_t[]> owner(converted);
  return std::u16string(converted);
}

}  // namespace

void ShortenForDisplay(std::u16string& a_text) {
  if (a_text.size() <= kDisplayUrlMax) return;
  a_text = a_text.substr(0, kDisplayHead) + kDisplayGap + a_text.substr(a_text.size() - kDisplayTail);
}

std::u16string WideUrlOf(const CHttpScanDataBase& a_message, bool a_hostOnly) {
  if (a_message.GetRecord() == nullptr) return {};
  const std::string url = a_message.GetUrl();
  std::u16string wide = a_hostOnly ? AnsiText(CUrlString(url.c_str()).GetHost()) : AnsiText(url);
  if (wide.size() > kWideUrlMax) wide.resize(kWideUrlMax);
  return wide;
}

}  // namespace Vantle
