#include "urlfilter/display_url.h"

#include "urlfilter/record_text.h"
#include "urlfilter/url_string.h"

namespace Vantle {

void ShortenForDisplay(std::u16string& a_text) {
  if (a_text.size() <= kDisplayUrlMax) return;
  std::u16string shortened;
  shortened.reserve(kDisplayUrlMax);
  shortened.append(a_text, 0, kDisplayHead);
  shortened.append(u"...");
  shortened.append(a_text, a_text.size() - kDisplayTail, kDisplayTail);
  a_text.swap(shortened);
}

std::u16string WideUrlOf(const CHttpScanDataBase& a_message, bool a_hostOnly) {
  const XrsmTransactionRecord* record = a_message.GetRecord();
  if (record == nullptr) return {};
  const std::string_view url = FieldText(record->url);
  std::u16string wide;
  if (a_hostOnly) {
    const CUrlString parts(std::string(url).c_str());
    wide = AnsiToWideText(parts.GetHost());
  } else {
    wide = AnsiToWideText(url);
  }
  if (wide.size() > kWideUrlMax) wide.resize(kWideUrlMax);
  return wide;
}

}  // namespace Vantle
