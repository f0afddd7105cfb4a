// The sniffer reads most bodies without making their 16-bit text: UTF-8
// and the single-byte code pages as their own bytes, UTF-16 from a buffer
// of its own. These tests hold that reading to the plain one, where the
// text is converted the general way and walked unit by unit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "http/sniff.h"
#include "http/sniff_signatures.h"

namespace Vantle {
namespace {

using namespace SniffedType;

// The script scan written plainly: one unit at a time, a real stack of
// open quotes, every word compared with every keyword.
class PlainScriptWalk {
 public:
  explicit PlainScriptWalk(std::u16string_view a_text) : m_text(a_text) {}

  int32_t Run() {
    if (m_text.empty()) return kNone;
    std::vector<char16_t> quotes;
    size_t wordStart = 0;
    bool seenFirstWord = false;
    bool writer = false;
    for (size_t i = 0; i < m_text.size();) {
      const char16_t unit = m_text[i];
      if ((unit == u'"' || unit == u'\'') && (i == 0 || m_text[i - 1] != u'\\')) {
        if (!quotes.empty() && quotes.back() == unit) {
          quotes.pop_back();
        } else {
          quotes.push_back(unit);
        }
        if (quotes.empty()) wordStart = i + 1;
      }
      if (!IsDelimiter(unit) || !quotes.empty()) {
        ++i;
        continue;
      }
      if (wordStart >= i) {
        wordStart = ++i;
        continue;
      }
      std::u16string word(m_text.substr(wordStart, i - wordStart));
      for (char16_t& letter : word) {
        if (letter >= u'A' && letter <= u'Z') letter = static_cast<char16_t>(letter + 32);
      }
      if (!seenFirstWord) {
        seenFirstWord = true;
        size_t resume = std::u16string_view::npos;
        if (word.starts_with(u"<!--")) {
          if (Has(u"<?xml")) return Has(u"<jnlp") ? kJnlp : kXml;
          resume = AfterMarkupComment(wordStart);
        } else if (word.starts_with(u"<")) {
          return kHtml;
        } else if (word.starts_with(u"/*")) {
          resume = AfterOrAt(u"*/", wordStart + 2, wordStart);
        } else if (word.starts_with(u"//") || word.starts_with(u"'")) {
          resume = AfterOrAt(u"\n", wordStart, wordStart);
        }
        if (resume != std::u16string_view::npos) {
          wordStart = i = resume;
          continue;
        }
      }
      if (OneOf(word, {u"activexobject", u"try", u"catch", u"finally", u"continue", u"escape", u"unescape", u"eval",
                       u"var", u"void", u"alert", u"window.onload", u".replace", u"prototype", u"function"})) {
        return kJScript;
      }
      if (OneOf(word, {u"select", u"dim", u"sub", u"createobject", u"option", u"call", u"on", u"next", u"each",
                       u"wend", u"empty", u"nothing", u"ubound", u"execute", u"array", u"msgbox", u"resume"})) {
        return kVbScript;
      }
      if (OneOf(word, {u"document.write", u"document[\"write\"]", u"document.writeln", u"document[\"writeln\"]"})) {
        writer = true;
      } else if (!writer) {
        for (std::u16string_view ending :
             {u"<html", u"<body", u"<script", u"<iframe", u"<head", u"<title", u"<applet"}) {
          if (word.ends_with(ending)) return kHtml;
        }
      }
      wordStart = ++i;
    }
    if (writer || (Has(u"{") && Has(u");"))) return kJScript;
    return kNone;
  }

 private:
  static bool IsDelimiter(char16_t a_unit) { return std::u16string_view(u"\t\r\n ()>={};\0", 12).find(a_unit) != std::u16string_view::npos; }
  static bool OneOf(const std::u16string& a_word, std::initializer_list<std::u16string_view> a_list) {
    for (std::u16string_view keyword : a_list) {
      if (a_word == keyword) return true;
    }
    return false;
  }
  bool Has(std::u16string_view a_part) const { return m_text.find(a_part) != std::u16string_view::npos; }
  size_t AfterMarkupComment(size_t a_wordStart) const {
    const size_t close = m_text.find(u"-->", a_wordStart);
    if (close == std::u16string_view::npos) return a_wordStart;
    for (size_t i = close + 3; i < m_text.size(); ++i) {
      if (!IsDelimiter(m_text[i])) return close + 3;
    }
    const size_t lineFeed = m_text.find(u'\n', a_wordStart);
    return lineFeed == std::u16string_view::npos ? a_wordStart : lineFeed + 1;
  }
  size_t AfterOrAt(std::u16string_view a_close, size_t a_from, size_t a_wordStart) const {
    const size_t close = m_text.find(a_close, a_from);
    return close == std::u16string_view::npos ? a_wordStart : close + a_close.size();
  }

  std::u16string_view m_text;
};

const uint8_t* Data(const std::string& a_bytes) { return reinterpret_cast<const uint8_t*>(a_bytes.data()); }

// The sniffer with the text stage done the plain way: the general
// conversion, the byte-order mark dropped by hand, the plain walk.
int32_t PlainSniff(const std::string& a_body) {
  if (a_body.empty()) return kNone;
  const size_t length = std::min<size_t>(a_body.size(), kSniffMaxBytes);
  if (const int32_t signature = MatchSignature(Data(a_body), length); signature >= 0) return signature;
  int32_t encoding = DetectTextEncoding(Data(a_body), length);
  if (encoding == TextEncoding::kUndetermined) encoding = TextEncoding::kUtf8;
  std::u16string text;
  if (!ConvertSniffedText(encoding, Data(a_body), length, text)) return kNone;
  if (encoding == TextEncoding::kUtf16Le && !text.empty() && (text[0] == 0xFEFF || text[0] == 0xFFFE)) text.erase(0, 1);
  if (text.empty()) return kNone;
  if (const int32_t script = PlainScriptWalk(text).Run(); script != kNone) return script;
  int controls = 0;
  for (size_t i = 0; i + 1 < length && i <= 128; ++i) {
    if (IsControlByte(Data(a_body)[i]) && ++controls == 2) return kBinary;
  }
  return kNone;
}

// The ASCII units of a text in order, with each run of other units as one
// U+FFFF: what the script scan can tell of it.
template <typename Unit>
std::u16string AsciiSkeleton(const Unit* a_units, size_t a_count) {
  std::u16string skeleton;
  bool inRun = false;
  for (size_t i = 0; i < a_count; ++i) {
    if (a_units[i] < 0x80) {
      skeleton += static_cast<char16_t>(a_units[i]);
      inRun = false;
    } else if (!inRun) {
      skeleton += u'\uFFFF';
      inRun = true;
    }
  }
  return skeleton;
}

std::u16string Converted(int32_t a_encoding, const std::string& a_bytes) {
  std::u16string text;
  EXPECT_TRUE(ConvertSniffedText(a_encoding, Data(a_bytes), a_bytes.size(), text));
  return text;
}

struct EncodingName {
  int32_t encoding;
  const char* name;
};

constexpr EncodingName kBodyBytesEncodings[] = {
    {TextEncoding::kUtf8, "UTF-8"},           {TextEncoding::kUndetermined, "undetermined"},
    {TextEncoding::kUtfEbcdic, "UTF-EBCDIC"}, {TextEncoding::kIso8859_1, "ISO-8859-1"},
    {TextEncoding::kIso8859_2, "ISO-8859-2"}, {TextEncoding::kIso8859_5, "ISO-8859-5"},
};

TEST(SniffReadingTest, BodyBytesEncodingsAreTheOnesThatKeepAsciiApart) {
  for (int32_t encoding = 0; encoding <= TextEncoding::kUndetermined; ++encoding) {
    SniffedTextForm form;
    if (!SniffedTextFormOf(encoding, form) || form != SniffedTextForm::kBodyBytes) continue;
    bool listed = false;
    for (const EncodingName& entry : kBodyBytesEncodings) listed = listed || entry.encoding == encoding;
    EXPECT_TRUE(listed) << "encoding " << encoding << " is read as its bytes but not checked here";
  }
}

// The reading of the bytes rests on this: the conversion keeps every ASCII
// byte as its unit, and turns every run of other bytes, valid or not, into
// one or more units that are not ASCII either.
TEST(SniffReadingTest, ConversionKeepsAsciiApartForEveryBodyBytesEncoding) {
  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"two-byte sequence", "a\xC3\xA9z"},
      {"three-byte sequence", "<\xE2\x82\xAC>"},
      {"four-byte sequence", "(\xF0\x9F\x98\x80)"},
      {"lone continuation byte", "x\x80y"},
      {"truncated three-byte sequence before ASCII", "\xE2\x82<html"},
      {"truncated sequence at the end", "var \xF0\x9F\x98"},
      {"overlong slash", "a\xC0\xAF" "b"},
      {"overlong NUL", "a\xC0\x80" "b"},
      {"encoded surrogate", "\xED\xA0\x80;"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80 "},
      {"lead bytes F5 to FF", "\xF5\xF8\xFC\xFE\xFF="},
      {"lead byte then a quote", "\xC3\"\xE2\x82'"},
      {"byte-order mark", "\xEF\xBB\xBF<p>"},
  };
  for (const EncodingName& entry : kBodyBytesEncodings) {
    for (const auto& row : rows) {
      const std::u16string text = Converted(entry.encoding, row.bytes);
      EXPECT_EQ(AsciiSkeleton(text.data(), text.size()), AsciiSkeleton(Data(row.bytes), row.bytes.size()))
          << entry.name << ": " << row.name;
    }
    // Every byte, and every pair of bytes, between ASCII letters.
    for (unsigned first = 0; first < 256; ++first) {
      for (unsigned second = 0; second < 256; ++second) {
        const std::string bytes = std::string("a") + static_cast<char>(first) + static_cast<char>(second) + "b";
        const std::u16string text = Converted(entry.encoding, bytes);
        ASSERT_EQ(AsciiSkeleton(text.data(), text.size()), AsciiSkeleton(Data(bytes), bytes.size()))
            << entry.name << ": bytes " << first << " " << second;
      }
    }
  }
}

// Pieces bodies are made of: keywords and tags, the walk's delimiters,
// quotes and comments, UTF-8 characters and invalid sequences.
const std::string kPieces[] = {
    "var",    "on",       "Function",  "DIM",      "plain", "text",  "x<body",  "<iframe", "<html",  "document.write",
    "document.writeln",   "<!--",      "-->",      "/*",    "*/",    "//",      "'",       "\"",     "\\",
    "<?xml",  "<jnlp",    ");",        "{",        "}",     "(",     ")",       "=",       ">",      ";",
    " ",      " ",        "\t",        "\n",       "\r",    std::string(1, '\0'), "\xC3\xA9", "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80",   "\x80",      "\xC0\xAF", "\xED\xA0\x80",             "\xE2\x82", "\xFF",   "\xBC",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
};

std::string RandomBody(std::mt19937& a_random, size_t a_pieces) {
  std::string body;
  for (size_t i = 0; i < a_pieces; ++i) body += kPieces[a_random() % std::size(kPieces)];
  return body;
}

TEST(SniffReadingTest, ScriptScanOfTheBytesAgreesWithThePlainWalkOfTheText) {
  std::mt19937 random(11);
  for (int round = 0; round < 4000; ++round) {
    const std::string body = RandomBody(random, 1 + random() % (round % 10 == 0 ? 300 : 40));
    const std::u16string text = Converted(TextEncoding::kUtf8, body);
    const int32_t plain = PlainScriptWalk(text).Run();
    ASSERT_EQ(ClassifyScriptBytes(Data(body), body.size()), plain) << "bytes of round " << round;
    ASSERT_EQ(ClassifyScriptText(text.data(), text.size()), plain) << "text of round " << round;
  }
}

// Whole bodies in each way of reading: bytes (UTF-8, declared single-byte
// code pages), units (UTF-16 and UTF-32 by mark or zero pattern), the
// seven-bit form, and the converter (declared double-byte code pages,
// UTF-7).
TEST(SniffReadingTest, SniffContentTypeAgreesWithThePlainSniffer) {
  const std::string heads[] = {
      "",
      "<meta charset=iso-8859-1>",
      "<meta charset=\"iso-8859-5\">",
      "charset=iso-8859-2 ",
      "charset=us-ascii ",
      "charset=gbk ",
      "charset=shift-jis ",
      "+ADw-script+AD4-",
      "\xEF\xBB\xBF",
  };
  std::mt19937 random(13);
  for (int round = 0; round < 3000; ++round) {
    std::string body = heads[random() % std::size(heads)] + RandomBody(random, 1 + random() % 60);
    const int wide = static_cast<int>(random() % 6);
    if (wide != 0) {
      // As 16-bit or 32-bit units of its bytes, marked or not.
      std::string units;
      if (wide == 1) units = "\xFF\xFE";
      if (wide == 2) units = "\xFE\xFF";
      if (wide == 3) units = std::string("\xFF\xFE\x00\x00", 4);
      for (char byte : body) {
        if (wide == 2) units += '\0';
        units += byte;
        if (wide != 2) units += '\0';
        if (wide >= 3) units += std::string(2, '\0');
      }
      body = units;
    }
    if (round % 50 == 0) body += std::string(6000, 'x');  // past the examined bytes
    ASSERT_EQ(SniffContentType(Data(body), static_cast<int32_t>(body.size())), PlainSniff(body)) << "round " << round;
  }
}

}  // namespace
}  // namespace Vantle
