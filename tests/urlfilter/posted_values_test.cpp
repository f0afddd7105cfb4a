/*
 * Checks the plain text steps on their own, without a host: joining query values, decoding percent
 * escapes and shortening long URLs. Query text is joined first and decoded afterwards, so the two
 * tables together describe what a query finally becomes.
 */
#include "urlfilter/posted_values.h"

#include <gtest/gtest.h>

#include <string>

#include "urlfilter/display_url.h"

namespace Vantle {
namespace {

// Percent escapes stay untouched at this step, but a plus inside a value already becomes a space.
// A further equals sign starts the value anew, so a=b=c keeps only c.
TEST(QueryValuesText, ValuesAreKeptAndNamesSkipped) {
  struct Case {
    const char* query;
    const char* values;
  };
  const Case cases[] = {
      {"a=1&b=2", "1\n2"},
      {"flag&x=5", "flag\n5"},
      {"x=a+b%21", "a b%21"},
      {"one+two", "one\ntwo"},
      {"", ""},
      {"a=", ""},
      {"=v", "v"},
      {"&&a=1&&", "1"},
      {"a=b=c", "c"},
      {"q=x+y&r=+", "x y\n "},
      {"single", "single"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildQueryValuesText(c.query), c.values) << "query " << c.query;
  }
}

// A percent sign without two hex digits is copied and the scan goes on right behind it, so %%41
// gives %A. The returned length counts decoded NUL bytes, which strlen would not.
TEST(DecodePercent, EscapesBecomeBytesAndStrayPercentsStay) {
  struct Case {
    const char* text;
    std::string decoded;
  };
  const Case cases[] = {
      {"a b%21", "a b!"},
      {"%41%62%7a%7A", "Abzz"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz1", "%zz1"},
      {"%%41", "%A"},
      {"%4g", "%4g"},
      {"%00tail", std::string("\0tail", 5)},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[32] = {};
    const int32_t length = DecodePercent(c.text, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), c.decoded) << "text " << c.text;
    EXPECT_EQ(out[length], '\0') << "text " << c.text;
  }
}

// Decoding never lengthens the text, so source and target may be the same buffer.
TEST(DecodePercent, DecodesInPlaceAndStopsAtTheFirstNul) {
  char text[] = "x%3Dy%26z\0%41";
  EXPECT_EQ(DecodePercent(text, text), 5);
  EXPECT_STREQ(text, "x=y&z");
  EXPECT_EQ(DecodePercent(nullptr, text), -1);
  EXPECT_EQ(DecodePercent(text, nullptr), -1);
}

// 512 units are left alone; 519 become 255, three dots and 254, again 512.
TEST(DisplayUrl, LongUrlsKeepTheirHeadAndTail) {
  std::u16string exact(512, u'a');
  ShortenForDisplay(exact);
  EXPECT_EQ(exact, std::u16string(512, u'a'));

  std::u16string longUrl = std::u16string(255, u'h') + std::u16string(10, u'm') + std::u16string(254, u't');
  ShortenForDisplay(longUrl);
  EXPECT_EQ(longUrl, std::u16string(255, u'h') + u"..." + std::u16string(254, u't'));
}

}  // namespace
}  // namespace Vantle
