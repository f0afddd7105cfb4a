/*
 * Checks the conversions between code pages and UTF-16 in both directions, using tables of byte
 * and character texts. The output string is shared ground for every case: text is appended to it
 * on success, and it stays as it was when the code page is unknown. Later tests vary the length of
 * the input, so that results cannot depend on where a block or buffer ends.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace Vantle::Platform {
namespace {

// bytes is filled from string literals, so a row cannot hold a zero byte: the text would end
// there.
struct ToUtf16Row {
  const char* name;
  uint32_t codePage;
  std::string bytes;
  std::u16string text;
};

TEST(CodePageToUtf16, DecodesEachKnownCodePage) {
  // A cut sequence such as E2 82 gives a single U+FFFD, while C0 AF and ED A0 80 give one for each
  // byte. The literals are split after \xA9 because a hexadecimal escape takes every hexadecimal
  // digit that follows, and the next letter is f.
  const ToUtf16Row rows[] = {
      {"utf-8", 65001, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
      {"utf-8 truncated sequence", 65001, "a\xE2\x82", u"a\uFFFD"},
      {"utf-8 overlong", 65001, "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"utf-8 encoded surrogate, one replacement per byte", 65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"utf-8 ASCII of whole blocks and a tail", 65001, "http://a.example/0123456789abcdefghij",
       u"http://a.example/0123456789abcdefghij"},
      {"utf-8 a sequence inside an ASCII block", 65001, "abcd\xC3\xA9" "fghijklmnop\xE2\x82\xAC" "qrst",
       u"abcd\u00E9fghijklmnop\u20ACqrst"},
      {"utf-8 a cut sequence after a block", 65001, "abcdefgh\xE2\x82", u"abcdefgh\uFFFD"},
      {"utf-8 a stray continuation byte in the last block", 65001, "abcdefg\x80hijklmno", u"abcdefg\uFFFDhijklmno"},
      {"utf-7", 65000, "Hi +AOk-", u"Hi \u00E9"},
      {"latin-1", 28591, "\xE9\xFF", u"\u00E9\u00FF"},
      {"latin-2", 28592, "\xB1", u"\u0105"},
      {"cyrillic", 28595, "\xE9", u"\u0449"},
      {"big5", 950, "\xA4\xA4", u"\u4E2D"},
      {"gbk", 936, "\xD6\xD0", u"\u4E2D"},
      {"shift-jis", 932, "\x82\xA0", u"\u3042"},
      {"euc-jp", 20932, "\xA4\xA2", u"\u3042"},
      {"uhc", 949, "\xB0\xA1", u"\uAC00"},
      {"shift-jis lone lead byte", 932, "a\x82", u"a\uFFFD"},
      {"empty", 936, "", u""},
  };
  for (const auto& row : rows) {
    std::u16string out = u">";
    ASSERT_TRUE(CodePageToUtf16(row.codePage, row.bytes, out)) << row.name;
    EXPECT_EQ(out, u">" + row.text) << row.name << ": appends to what is there";
  }
}

TEST(CodePageToUtf16, UnknownCodePageGivesNoText) {
  std::u16string out = u"kept";
  EXPECT_FALSE(CodePageToUtf16(1252, "abc", out));
  EXPECT_EQ(out, u"kept");
  std::string bytes = "kept";
  EXPECT_FALSE(Utf16ToCodePage(437, u"abc", bytes));
  EXPECT_EQ(bytes, "kept");
  EXPECT_FALSE(IsKnownCodePage(0));
  EXPECT_TRUE(IsKnownCodePage(936));
}

TEST(Utf16ToCodePage, CharactersTheCodePageLacksBecomeQuestionMarks) {
  struct Row {
    const char* name;
    uint32_t codePage;
    std::u16string text;
    std::string bytes;
  };
  const Row rows[] = {
      {"utf-8", 65001, u"\u00E9\U0001F600", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"utf-8 unpaired surrogate", 65001, std::u16string(u"a\xD800"), "a\xEF\xBF\xBD"},
      {"latin-1", 28591, u"\u00E9", "\xE9"},
      {"latin-1 lacks the euro sign", 28591, u"a\u20ACb", "a?b"},
      {"shift-jis", 932, u"\u3042", "\x82\xA0"},
      {"gbk lacks hangul", 936, u"\uAC00x", "?x"},
  };
  for (const auto& row : rows) {
    std::string out;
    ASSERT_TRUE(Utf16ToCodePage(row.codePage, row.text, out)) << row.name;
    EXPECT_EQ(out, row.bytes) << row.name;
  }
}

TEST(CodePage, ConversionsRoundTripLongTextsAcrossBufferBoundaries) {
  // Longer than one internal conversion buffer in either unit.
  std::u16string text;
  // Each round adds two UTF-16 units but three bytes, D6 D0 78, so 10000 units become 15000 bytes.
  // A buffer that ends after 3n+1 bytes cuts a character in two, and its lead byte has to be
  // carried over.
  for (int i = 0; i < 5000; ++i) text += u"\u4E2Dx";
  std::string bytes;
  ASSERT_TRUE(Utf16ToCodePage(936, text, bytes));
  EXPECT_EQ(bytes.size(), 15000u);
  std::u16string back;
  ASSERT_TRUE(CodePageToUtf16(936, bytes, back));
  EXPECT_EQ(back, text);
}

// ASCII of every length up to past three 16-byte blocks, with one two-byte
// sequence at every place in it, appended after text already there.
TEST(Utf8ToUtf16, AsciiBlocksAroundASequenceAtEveryPlace) {
  for (size_t length = 0; length <= 50; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      // With 15 letters in front, the two bytes of the sequence lie on either side of a 16-byte
      // boundary; with 16, the sequence starts a block.
      const std::string bytes = std::string(at, 'a') + "\xC3\xA9" + std::string(length - at, 'b');
      std::u16string out = u"x";
      Utf8ToUtf16(bytes, out);
      EXPECT_EQ(out, u"x" + std::u16string(at, u'a') + u"\u00E9" + std::u16string(length - at, u'b'))
          << length << " " << at;
    }
    std::u16string ascii;
    Utf8ToUtf16(std::string(length, '~'), ascii);
    EXPECT_EQ(ascii, std::u16string(length, u'~')) << length;
  }
}

TEST(AnsiCodePage, IsUtf8WithoutTheEnvironmentSetting) {
  // A process that carries the setting cannot show the default, so the test is skipped there and
  // does not fail.
  if (std::getenv("XRSM_ANSI_CODEPAGE") != nullptr) GTEST_SKIP() << "XRSM_ANSI_CODEPAGE is set";
  EXPECT_EQ(AnsiCodePage(), kCodePageUtf8);
}

}  // namespace
}  // namespace Vantle::Platform
