/*
 * Takes the URL from the transaction record, widens it to UTF-16 and cuts it to length; a message
 * without a record gives an empty text.
 */
#include "urlfilter/display_url.h"

#include "urlfilter/record_text.h"
#include "urlfilter/url_string.h"

namespace Vantle {

void ShortenForDisplay(std::u16string& a_text) {
  if (a_text.size() <= kDisplayUrlMax) return;
  // In place, so that the text keeps its buffer.
  a_text.replace(kDisplayHead, a_text.size() - kDisplayHead - kDisplayTail, u"...");
}

std::u16string WideUrlOf(const CHttpScanDataBase& a_message, bool a_hostOnly) {
  std::u16string wide;
  WideUrlOf(a_message, a_hostOnly, wide);
  return wide;
}

void WideUrlOf(const CHttpScanDataBase& a_message, bool a_hostOnly, std::u16string& a_wide) {
  a_wide.clear();
  const XrsmTransactionRecord* record = a_message.GetRecord();
  if (record == nullptr) return;
  const std::string_view url = FieldText(record->url);
  AnsiToWideText(a_hostOnly ? SplitUrl(url).host : url, a_wide);
  if (a_wide.size() > kWideUrlMax) a_wide.resize(kWideUrlMax);
}

}  // namespace Vantle
