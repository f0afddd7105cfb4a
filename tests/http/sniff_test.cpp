/*
 * Runs the sniffer and the steps it exposes over tables of small bodies with the expected answer
 * next to them. The first tests give raw bytes to the whole sniffer: binary signatures, the
 * 5000-byte limit, bad arguments and then text. Later ones take the steps apart: finding a text's
 * encoding, turning its bytes into UTF-16, judging the words of UTF-16 text, and the search that
 * ignores bit 0x20. Bodies are counted strings, since many hold NUL bytes.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace Vantle {
namespace {

// Bytes from a literal, embedded NULs kept.
template <size_t N>
std::string B(const char (&a_literal)[N]) {
  // N counts the literal's terminator, which is left off: "MZP\x00" has N = 5 and gives 4 bytes.
  // Built from the pointer alone, the string would stop at the first NUL.
  return std::string(a_literal, N - 1);
}

// a_head, then blanks up to a_length bytes.
std::string Padded(const std::string& a_head, size_t a_length, char a_fill = ' ') {
  std::string bytes = a_head;
  // The fill starts right behind the head, so a_length is the index of whatever is appended next:
  // the GIF row padded to 127 has its control byte at 127. A head longer than a_length would be
  // cut.
  bytes.resize(a_length, a_fill);
  return bytes;
}

// a_head placed at a_offset in a_length blanks.
std::string At(size_t a_offset, const std::string& a_head, size_t a_length) {
  std::string bytes(a_length, ' ');
  // A head that runs over the end lengthens the result: "LP" at 34 in 35 blanks gives 36 bytes,
  // which is why the row that wants 35 cuts it afterwards.
  bytes.replace(a_offset, a_head.size(), a_head);
  return bytes;
}

int32_t Sniff(const std::string& a_bytes) {
  return SniffContentType(reinterpret_cast<const uint8_t*>(a_bytes.data()), static_cast<int32_t>(a_bytes.size()));
}

std::string Utf16Le(std::u16string_view a_text) {
  std::string bytes;
  // Low byte first whatever the host's own order, and without a mark. Byte-swapped units therefore
  // give big-endian text: U+3C00 becomes 00 3C, a UTF-16BE "<".
  for (char16_t unit : a_text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string Utf32Be(std::u16string_view a_text) {
  std::string bytes;
  // One four-byte unit per char16_t with the upper half zero, so U+FEFF becomes 00 00 FE FF.
  // Surrogate pairs are not joined.
  for (char16_t unit : a_text) {
    bytes += std::string(2, '\0');
    bytes += static_cast<char>(unit >> 8);
    bytes += static_cast<char>(unit & 0xFF);
  }
  return bytes;
}

struct SniffCase {
  const char* name;
  std::string bytes;
  int32_t type;
};

TEST(SniffContentTypeTest, SignatureCascade) {
  using namespace SniffedType;
  const std::string jfif = B("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00");
  // Many signatures come with a row one byte short, which fixes the length they need: the tar
  // marker is complete at 262 bytes, yet 263 are asked for. A row that misses its signature goes
  // on to be judged as text, hence kNone or kBinary. Literals are split where a letter after a hex
  // escape would be read as a hex digit, as in "\x7F" "ELF".
  const SniffCase cases[] = {
      {"PDF at the start", B("%PDF-1.7\n"), kPdf},
      {"PDF after other bytes", B("junk\x01\x02%PDF"), kPdf},
      {"PDF wins over an executable", B("MZ\x90\x00 %PDF"), kPdf},
      {"SWF C", B("CWS\x0A"), kSwf},
      {"SWF F", B("FWS"), kSwf},
      {"SWF Z", B("ZWS"), kSwf},
      {"not SWF", B("AWS"), kNone},
      {"10 00 2E 00", B("\x10\x00\x2E\x00"), kBytes10002E00},
      {"CA FE BA BE", B("\xCA\xFE\xBA\xBE"), kBytesCafeBabe},
      {"MP4", Padded(B("\x00\x00\x00\x20" "ftypmp42"), 33, '\x01'), kMp4},
      {"MP4 one byte short", Padded(B("    ftypmp42"), 32), kNone},
      {"ARJ", B("\x60\xEA"), kArj},
      {"CAB", B("MSCF\x00\x00\x00\x00"), kCab},
      {"CAB without the zero bytes", B("MSCF\x00\x00\x00\x01  "), kBinary},
      {"CHM", B("ITSF"), kChm},
      {"ELF", B("\x7F" "ELF\x02\x01 char *x;"), kElf},
      {"RAR", B("Rar!\x1A\x07\x00"), kRar},
      {"RAR one byte short", B("Rar!\x1A\x07"), kNone},
      {"RAR 5", B("Rar!\x1A\x07\x01\x00"), kRar},
      {"RAR 5 one byte short", B("Rar!\x1A\x07\x01"), kBinary},
      {"gzip", B("\x1F\x8B\x08"), kGzip},
      {"HLP", B("\x3F\x5F\x03\x00"), kHlp},
      {"LZH", B("-lh5-"), kLzh},
      {"registry export", B("REGEDIT4\r\n"), kRegistryExport},
      {"RPM", B("\xED\xAB\xEE\xDB"), kRpm},
      {"RTF", B("{\\rtf1"), kRtf},
      {"D0 CF 11 E0 66", B("\xD0\xCF\x11\xE0\x66"), kBytesD0CF11E066},
      {"placeable metafile", B("\xD7\xCD\xC6\x9A\x00\x00"), kPlaceableMetafile},
      {"bzip2", B("BZh9"), kBzip2},
      {"MZP", B("MZP\x00"), kDosExecutableMzp},
      {"MZ", B("MZ"), kExecutable},
      {"MZ with more", B("MZ\x90\x00\x03"), kExecutable},
      {"Office ZIP", B("\x50\x4B\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00\x21\x00"), kOfficeDocument},
      {"Office ZIP header cut short", B("\x50\x4B\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00\x21"), kZip},
      {"plain ZIP", B("\x50\x4B\x03\x04\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00"), kZip},
      {"tar", At(257, "ustar", 263), kTar},
      {"tar marker but one byte short", At(257, "ustar", 262), kNone},
      {"OLE compound file", B("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), kOfficeDocument},
      {"GIF89a with a control byte", B("GIF89a\x10\x00"), kGif},
      {"GIF87a with a control byte", B("GIF87a\x10\x00"), kGif},
      {"GIF control byte at 127", Padded(B("GIF89a"), 127, 'x') + B("\x01"), kGif},
      // The control byte at 128 is past the window: the header alone is text.
      {"GIF control byte at 128", Padded(B("GIF89a"), 128, 'x') + B("\x01"), kNone},
      {"GIF header, printable only", Padded(B("GIF89a"), 200, 'x'), kNone},
      {"GIF version 88", B("GIF88a\x10\x00"), kNone},
      {"JPEG JFIF", jfif, kJpeg},
      {"JPEG Exif", B("\xFF\xD8\xFF\xE1\x00\x10" "Exif\x00\x01\x01\x00"), kJpeg},
      {"JPEG without a control byte after 10", Padded(B("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"), 40, 'x'), kBinary},
      {"JPEG without the zero byte at 10", B("\xFF\xD8\xFF\xE0\x00\x10JFIFx\x01\x01\x00"), kBinary},
      {"BMP", B("BM\x36\x00\x0C\x00\x00\x00\x00\x00\x36"), kBmp},
      {"BMP one byte short", B("BM\x36\x00\x0C\x00\x00\x00\x00\x00"), kBinary},
      {"PNG", B("\x89PNG\x0D\x0A\x1A\x0A\x00\x00\x00\x0DIHDR\x00"), kPng},
      {"PNG without IHDR", B("\x89PNG\x0D\x0A\x1A\x0A\x00\x00\x00\x0DIDAT\x00"), kBinary},
      {"C source", B("int main(char *argv)"), kCSource},
      {"C source, no blank", B("void f(wchar_t*p) "), kCSource},
      {"C marker in a body under 10 bytes", B("char* p; "), kNone},
      {"C declaration at the start", B("char *argv;"), kCSource},
      {"wide C declaration at the start", B("wchar_t* p;"), kCSource},
      {"char without a pointer", B("int xx; char "), kNone},
      {"C marker cut by the end", B("int xx; wchar_t"), kNone},
      {"WOFF", B("wOFF"), kWoff},
      {"EOT", At(34, "LP", 36), kEot},
      {"EOT one byte short", At(34, "LP", 35).substr(0, 35), kNone},
      {"7z", B("7z\xBC\xAF\x27\x1C"), k7z},
  };
  for (const SniffCase& row : cases) {
    EXPECT_EQ(Sniff(row.bytes), row.type) << row.name;
  }
}

TEST(SniffContentTypeTest, OnlyTheFirst5000BytesAreExamined) {
  using namespace SniffedType;
  // A marker that would cross the limit is not seen; one wholly inside is.
  EXPECT_EQ(Sniff(At(4998, "%PDF", 6000)), kNone);
  // Bytes 4996 to 4999 are the last four inside the limit; at 4998 the marker would need bytes
  // 5000 and 5001.
  EXPECT_EQ(Sniff(At(4996, "%PDF", 6000)), kPdf);
  EXPECT_EQ(Sniff(At(5000, "%PDF", 6000)), kNone);
  // The text stage is cut at the same place.
  EXPECT_EQ(Sniff(At(4993, "then var ", 6000)), kNone);
  // At 4980 the blank after "var" is byte 4988. At 4993 the "r" would be byte 5000, so the text
  // stops inside the word.
  EXPECT_EQ(Sniff(At(4980, "then var ", 6000)), kJScript);
}

TEST(SniffContentTypeTest, EmptyAndInvalidArguments) {
  // The array holds a whole marker and no terminator, so a kNone below comes from the length or
  // pointer passed, and a read too far would leave the array.
  const uint8_t bytes[] = {'%', 'P', 'D', 'F'};
  EXPECT_EQ(SniffContentType(bytes, 0), SniffedType::kNone);
  // The length is signed; turned into a size_t, -4 would be a huge count, so it has to be refused
  // first.
  EXPECT_EQ(SniffContentType(bytes, -4), SniffedType::kNone);
  EXPECT_EQ(SniffContentType(nullptr, 4), SniffedType::kNone);
  // Three bytes cannot hold the marker: nothing past the length is read.
  EXPECT_EQ(SniffContentType(bytes, 3), SniffedType::kNone);
}

TEST(SniffContentTypeTest, TextStage) {
  using namespace SniffedType;
  // The first word that decides wins: "on" precedes "var" in the VBScript row and follows it in
  // the JScript one. Script rows end in a delimiter because a last word without one is not
  // examined. Control bytes matter where no word decides: two NULs before "abc" give kBinary and
  // one control byte gives kNone, while "ab" with two at its end counts one of them. UTF-16 "hello
  // world" is full of NULs and binary, but the tag in "<p>hello</p>" decides before they count.
  const SniffCase cases[] = {
      {"XML prolog then html element", B("<?xml version=\"1.0\"?>\n<html><body/></html>"), kHtml},
      {"XML prolog then doctype", B("<?xml version=\"1.0\"?><!DOCTYPE html><p/>"), kHtml},
      {"XML prolog then JNLP", B("<?xml version=\"1.0\"?><jnlp codebase=\"http://example.test/\"/>"), kJnlp},
      {"XML prolog, JNLP in under 13 bytes", B("<?xml <jnlp"), kXml},
      {"XML prolog, other root", B("<?xml version=\"1.0\"?><feed/>"), kXml},
      {"XML prolog without the blank is text with a tag first", B("<?xml?><root/>\n"), kHtml},
      {"doctype first", B("<!DOCTYPE html>\n<p>hello</p>"), kHtml},
      {"English with on first", B("Come on in, the var is fine. "), kVbScript},
      {"English with var first", B("Please var this on time. "), kJScript},
      {"function first", B("function f() { return 1; }"), kJScript},
      {"writer before iframe", B("hello document.write (x) <iframe src=a>"), kJScript},
      {"iframe without writer", B("hello print (x) <iframe src=a>"), kHtml},
      {"UTF-16LE with a byte-order mark", B("\xFF\xFE") + Utf16Le(u"<p>hello</p>"), kHtml},
      {"UTF-16LE mark alone", B("\xFF\xFE"), kNone},
      {"UTF-16LE plain text is binary by its NUL bytes", B("\xFF\xFE") + Utf16Le(u"hello world"), kBinary},
      {"UTF-7 script", B("+ADw-script+AD4-alert(1)+ADw-/script+AD4-"), kHtml},
      {"UTF-7 marker without a tag", B("+ADw-p+AD4-alert(1)"), kNone},
      {"two NULs then abc", B("\x00\x00" "abc"), kBinary},
      {"abc", B("abc"), kNone},
      {"one control byte then abc", B("\x01" "abc"), kNone},
      {"last byte not counted", B("ab\x01\x01"), kNone},
      // Its mark stays in front of the first word, as with UTF-32LE; its
      // NUL bytes make it binary unless a word decides.
      {"UTF-32BE text", Utf32Be(u"\uFEFFx <p>"), kBinary},
      {"UTF-32BE tag", Utf32Be(u"\uFEFFx <body>"), kHtml},
  };
  for (const SniffCase& row : cases) {
    EXPECT_EQ(Sniff(row.bytes), row.type) << row.name;
  }
}

struct EncodingCase {
  const char* name;
  std::string bytes;
  int32_t encoding;
};

// Longer marks go before shorter ones that begin them: FF FE 00 00 is UTF-32LE, but FF FE 00 is
// UTF-16LE. Charset names are tried in a fixed order, not in the order of the text, so "gbk,
// us-ascii, utf-7" gives UTF-7.
TEST(DetectTextEncodingTest, MarksPatternsAndCharsets) {
  using namespace TextEncoding;
  const std::string zeros16(16, '\0');
  // The charset search covers 575 bytes. 563 bytes and the 12 of "charset=big5" end exactly there;
  // after 566 the text is cut to "charset=b". In the UTF-16LE rows sixteen characters make 32
  // bytes, while "<html> " makes 14 and is too short for a pattern.
  const EncodingCase cases[] = {
      {"empty", "", kUndetermined},
      {"FE FF", B("\xFE\xFF\x00<"), kUtf16Be},
      {"00 00 FE FF", B("\x00\x00\xFE\xFF"), kUtf32Be},
      {"FF FE 00 00", B("\xFF\xFE\x00\x00"), kUtf32Le},
      {"FF FE then text", B("\xFF\xFE<\x00"), kUtf16Le},
      {"FF FE with one more byte", B("\xFF\xFE\x00"), kUtf16Le},
      {"EF BB BF", B("\xEF\xBB\xBFx"), kUtf8},
      {"+/v", B("+/v8-"), kUtf7},
      {"DD 73 66 73", B("\xDD\x73\x66\x73"), kUtfEbcdic},
      {"UTF-16BE pattern", Utf16Le(u"\u3c00\u6800\u7400\u6d00\u6c00\u3e00\u2000\u2000"), kUtf16Be},
      {"UTF-16LE pattern", Utf16Le(u"<html> a charset"), kUtf16Le},
      {"UTF-16LE pattern needs 16 bytes", Utf16Le(u"<html> "), kUndetermined},
      {"UTF-32BE pattern", B("\x00\x00\x00<\x00\x00\x00h\x00\x00\x00t\x00\x00\x00m"), kUtf32Be},
      {"UTF-32LE pattern", B("<\x00\x00\x00h\x00\x00\x00t\x00\x00\x00m\x00\x00\x00"), kUtf32Le},
      {"all zero", zeros16, kUndetermined},
      {"UTF-7 tag", B("x +ADw-script+AD4-"), kUtf7},
      {"UTF-7 upper-case tag", B("+ADw-HTML+AD4-"), kUtf7},
      {"UTF-7 encoded letters", B("+ADw-+AGg-+AHQ-+AG0-+AGw-"), kUtf7},
      {"UTF-7 marker alone", B("+ADw-b+AD4-"), kUndetermined},
      {"charset=utf-8", B("<meta charset=utf-8>"), kUtf8},
      {"quoted charset", B("<meta charset=\"iso-8859-5\">"), kIso8859_5},
      {"charset in capitals", B("CHARSET=BIG5"), kBig5},
      {"charset with blanks before the sign", B("charset : = shift-jis"), kShiftJis},
      {"charset without a sign", B("charset utf-8"), kUndetermined},
      {"no charset", B("<html>"), kUndetermined},
      {"names are tried in order", B("charset=gbk, us-ascii, utf-7"), kUtf7},
      {"name anywhere after the sign", B("charset=x; see gb2312"), kGb2312},
      {"euc-kr", B("charset=euc-kr"), kEucKr},
      {"euc-jp", B("charset=EUC-JP"), kEucJp},
      {"iso-8859-1", B("charset=iso-8859-1"), kIso8859_1},
      {"iso-8859-2", B("charset=iso-8859-2"), kIso8859_2},
      {"unknown charset", B("charset=koi8-r"), kUndetermined},
      {"NUL hides the charset", B("<p>\x00 charset=big5"), kUndetermined},
      {"charset past 575 bytes", Padded("<p>", 575) + "charset=big5", kUndetermined},
      {"charset name cut at 575 bytes", Padded("<p>", 566) + "charset=big5", kUndetermined},
      {"charset wholly within 575 bytes", Padded("<p>", 563) + "charset=big5", kBig5},
  };
  for (const EncodingCase& row : cases) {
    EXPECT_EQ(DetectTextEncoding(reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size()), row.encoding)
        << row.name;
  }
  EXPECT_EQ(DetectTextEncoding(nullptr, 4), kUndetermined);
}

struct ConversionCase {
  const char* name;
  int32_t encoding;
  std::string bytes;
  std::u16string text;
};

TEST(ConvertSniffedTextTest, EachEncodingsConversion) {
  using namespace TextEncoding;
  // UTF-32 keeps the low 16 bits of a unit, so 00 01 04 10 gives U+0410 and not U+10410, and a
  // tail shorter than a unit is dropped. US-ASCII clears bit 7: 0xC1 becomes 0x41, "A". The long
  // ASCII runs put the first other byte at offset 13 or 9, so the conversion has to change over in
  // the middle of a text.
  const ConversionCase cases[] = {
      {"UTF-16LE", kUtf16Le, B("A\x00\x10\x04"), u"A\u0410"},
      {"UTF-16LE odd byte dropped", kUtf16Le, B("A\x00" "B"), u"A"},
      {"UTF-16BE", kUtf16Be, B("\x00" "A\x04\x10"), u"A\u0410"},
      {"UTF-32LE low half", kUtf32Le, B("A\x00\x00\x00\x10\x04\x01\x00"), u"A\u0410"},
      {"UTF-32BE low half", kUtf32Be, B("\x00\x00\x00" "A\x00\x01\x04\x10"), u"A\u0410"},
      {"UTF-32BE partial unit dropped", kUtf32Be, B("\x00\x00\x00" "A\x00\x00"), u"A"},
      {"US-ASCII top bit cleared", kUsAscii, B("\xC1" "b"), u"Ab"},
      {"UTF-8", kUtf8, B("\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9"},
      {"UTF-8 invalid byte", kUtf8, B("a\xFF" "b"), u"a\uFFFDb"},
      {"UTF-8 after a long ASCII run", kUtf8, B("abcdefghijklm\xC3\xA9z"), u"abcdefghijklm\u00E9z"},
      {"ISO-8859-1 after a long ASCII run", kIso8859_1, B("abcdefghi\xE9"), u"abcdefghi\u00E9"},
      {"undetermined is UTF-8", kUndetermined, B("\xC3\xA9"), u"\u00E9"},
      {"ISO-8859-5", kIso8859_5, B("\xB0\xD0"), u"\u0410\u0430"},
      {"ISO-8859-1", kIso8859_1, B("\xE9"), u"\u00E9"},
      {"UTF-7", kUtf7, B("+ADw-script+AD4-"), u"<script>"},
      {"Shift-JIS", kShiftJis, B("\x82\xA0"), u"\u3042"},
  };
  for (const ConversionCase& row : cases) {
    std::u16string text;
    // This one ends the test on failure, since the text compared next means nothing after a failed
    // conversion.
    ASSERT_TRUE(ConvertSniffedText(row.encoding, reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size(),
                                   text))
        << row.name;
    EXPECT_EQ(text, row.text) << row.name;
  }
  // Filled beforehand, so that a refused conversion that cleared or overwrote the caller's text
  // would show in the last check.
  std::u16string text = u"kept";
  const uint8_t bytes[] = {'a'};
  EXPECT_FALSE(ConvertSniffedText(14, bytes, 1, text));
  EXPECT_FALSE(ConvertSniffedText(31, bytes, 1, text));
  EXPECT_EQ(text, u"kept");
}

struct ScriptCase {
  const char* name;
  std::u16string text;
  int32_t type;
};

TEST(ClassifyScriptTextTest, WordByWord) {
  using namespace SniffedType;
  // Comments and quoted parts are passed over, but an unclosed comment is read from its start, so
  // the "var" in it counts. If nothing but delimiters follows a closed markup comment, reading
  // goes back to the point after its first line feed, and "var b" inside the comment decides. A
  // word is looked at when a delimiter ends it, hence "x VAR " is JScript and "x var" is nothing.
  // A tag such as "<body>" counts at a later word too; a plain "<b>" does not.
  const ScriptCase cases[] = {
      {"empty", u"", kNone},
      {"tag first", u"<p>hi", kHtml},
      {"tag ending later", u"hello <body>", kHtml},
      {"tag ending in capitals", u"x <HTML ", kHtml},
      {"JScript word in capitals", u"x VAR ", kJScript},
      {"VBScript word", u"x dim y ", kVbScript},
      {"last word without a delimiter is not examined", u"x var", kNone},
      {"leading markup comment skipped", u"<!-- var --> plain ", kNone},
      {"after the markup comment", u"<!-- x --> on ", kVbScript},
      {"markup comment followed by delimiters only: after its first line feed", u"<!-- a\nvar b -->  ", kJScript},
      {"unclosed markup comment read from its start", u"<!-- unclosed var x", kJScript},
      {"markup comment and XML prolog: JNLP", u"<!-- x --><?xml <jnlp ", kJnlp},
      {"markup comment and XML prolog: XML", u"<!-- x --><?xml <a ", kXml},
      {"block comment skipped", u"/* var */ plain text", kNone},
      {"unclosed block comment read from its start", u"/* unclosed var x", kJScript},
      {"line comment skipped", u"// var\nplain text", kNone},
      {"after the line comment", u"// x\non ", kVbScript},
      {"quoted words skipped", u"say \"var on\" done ", kNone},
      {"nested quotes skipped", u"say \"a 'var' on\" done ", kNone},
      {"escaped quote opens nothing", u"say \\\"x var ", kJScript},
      {"braces and call end", u"a = b); c {", kJScript},
      {"writer word alone", u"a document.writeln (b)", kJScript},
      {"only the first word may be a tag", u"plain <b> text ", kNone},
  };
  for (const ScriptCase& row : cases) {
    EXPECT_EQ(ClassifyScriptText(row.text.data(), row.text.size()), row.type) << row.name;
  }
  EXPECT_EQ(ClassifyScriptText(nullptr, 3), kNone);
}

TEST(ClassifyScriptTextTest, HostileTextsEndTheWalk) {
  // Deep quote nesting, a long word and delimiter runs: no allocation per
  // quote or word, and the walk stays bounded.
  std::u16string quotes;
  // Double and single quotes alternate, so each differs from the one before it and opens a further
  // level instead of closing one. The "var" behind 4000 of them must not decide.
  for (int i = 0; i < 4000; ++i) quotes += (i % 2 == 0) ? u'"' : u'\'';
  quotes += u" var ";
  EXPECT_EQ(ClassifyScriptText(quotes.data(), quotes.size()), SniffedType::kNone);
  // The tag is the tail of one word of 5005 units, so the end of a word has to be looked at
  // however long the word is.
  std::u16string longWord(5000, u'x');
  longWord += u"<html ";
  EXPECT_EQ(ClassifyScriptText(longWord.data(), longWord.size()), SniffedType::kHtml);
  // Nothing follows the comment, so the text is read again after its first line feed: 2999 more
  // line feeds and the "-->" must be walked without a verdict.
  const std::u16string comment = u"<!--" + std::u16string(3000, u'\n') + u"-->";
  EXPECT_EQ(ClassifyScriptText(comment.data(), comment.size()), SniffedType::kNone);
}

struct FindCase {
  const char* name;
  const char* text;
  const char* pattern;
  int position;  // -1 for none
};

TEST(FindTextNoCaseTest, Bit0x20Equality) {
  // The terminator (0x00) and a blank (0x20) differ in the ignored bit alone, so the end has to be
  // tested before characters are compared: "c " must not match the end of "abc". In "aab" the try
  // at 0 fails on the second "a" and the next start, 1, succeeds.
  const FindCase cases[] = {
      {"same case", "a charset=x", "charset", 2},
      {"other case", "a CharSet=x", "charset", 2},
      {"at sign and backquote", "x`y", "@y", 1},
      {"first occurrence", "abab", "AB", 0},
      {"later start", "aab", "ab", 1},
      {"absent", "abc", "abd", -1},
      {"pattern longer than text", "ab", "abc", -1},
      {"blank does not match the end", "abc", "c ", -1},
      {"empty pattern", "abc", "", 0},
      {"empty text", "", "a", -1},
  };
  for (const FindCase& row : cases) {
    const char* found = FindTextNoCase(row.text, row.pattern);
    // Null is tested first because a difference from a null pointer has no meaning; otherwise the
    // distance gives the position.
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - row.text), row.position) << row.name;
  }
  EXPECT_EQ(FindTextNoCase(nullptr, "a"), nullptr);
  EXPECT_EQ(FindTextNoCase("a", nullptr), nullptr);
}

}  // namespace
}  // namespace Vantle
