#include "urlfilter/display_url.h"

#include <memory>

#include "support/text_conversion.h"
#include "xrsm/transaction.h"

namespace Vantle {

namespace {

constexpr size_t kDisplayHeadLength = 255;
constexpr size_t kDisplayTailLength = 254;
constexpr char16_t kDisplayGap[] = u"...";
static_assert(kDisplayHeadLength + (sizeof kDisplayGap / sizeof(char16_t) - 1) + kDisplayTailLength ==
              kDisplayUrlMaxLength);

}  // namespace

void ShortenForDisplay(std::u16string& a_url) {
  if (a_url.size() <= kDisplayUrlMaxLength) return;
  a_url = a_url.substr(0, kDisplayHeadLength) + kDisplayGap + a_url.substr(a_url.size() - kDisplayTailLength);
}

std::u16string MakeDisplayUrl(const std::string& a_ansiUrl) {
  char16_t* converted = nullptr;
  if (!AnsiToWide(a_ansiUrl.c_str(), &converted)) return {};
  const std::unique_ptr<char16_t[]> owner(converted);
  std::u16string url(converted);
  if (url.size() > XRSM_URL_MAX_LENGTH) url.resize(XRSM_URL_MAX_LENGTH);
  ShortenForDisplay(url);
  return url;
}

}  // namespace Vantle
