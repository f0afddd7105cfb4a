/*
 * Holds the vector searches to what a plain unit-by-unit search gives, at 16 bytes and, where the
 * processor runs it, at 32. Tables with hand-counted positions cover matches that cross a
 * boundary, the end of the text and 16-bit units. Random texts then go through both kinds of
 * search and the answers are compared. The stop masks are checked bit by bit against two small
 * predicates, past the end of the text too.
 */
#include "http/sniff_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace Vantle::SniffSearch {
namespace {

// The widths this processor runs; the 32-byte one is left out where it
// would only fall back to 16.
std::vector<VectorWidth> Widths() {
  std::vector<VectorWidth> widths{VectorWidth::k16};
  if (Runs(VectorWidth::k32)) widths.push_back(VectorWidth::k32);
  return widths;
}

const char* NameOf(VectorWidth a_width) { return a_width == VectorWidth::k16 ? "16-byte" : "32-byte"; }

// Exact-size copies, so that a read past the end is caught where the build
// checks memory.
std::vector<uint8_t> Bytes(std::string_view a_text) { return std::vector<uint8_t>(a_text.begin(), a_text.end()); }

// XOR leaves the bits in which unit and pattern byte differ, and the mask drops 0x20 from them.
// 'C' (0x43) against 'c' (0x63) leaves 0x20 and counts as equal; so does a carriage return (0x0D)
// against '-' (0x2D), since letters are not treated apart.
template <typename Unit>
bool SameUnit(Unit a_unit, char a_pattern, bool a_ignoringBit5) {
  // Where char is signed, '\x80' is -128 and would not equal a text byte of 128; the cast puts
  // both on the same range.
  const auto pattern = static_cast<unsigned char>(a_pattern);
  // In 16-bit text a unit from 0x80 up matches no pattern byte, not even 0x80 itself. Byte text
  // skips this test, so its high bytes still match themselves.
  if (sizeof(Unit) > 1 && a_unit >= 0x80) return false;
  return a_ignoringBit5 ? ((a_unit ^ pattern) & ~0x20u) == 0 : a_unit == pattern;
}

// The plain search the vector ones must agree with.
template <typename Unit>
size_t PlainFind(const std::vector<Unit>& a_text, size_t a_from, std::string_view a_pattern, bool a_ignoringBit5) {
  if (a_pattern.size() > a_text.size()) return kNotFound;
  // The sum is compared, not a difference, so nothing wraps below zero when a_from is past the
  // end. An empty pattern matches at the very end: in "abc", start 3 passes 3 + 0 <= 3 and is
  // returned, while start 4 finds nothing.
  for (size_t start = a_from; start + a_pattern.size() <= a_text.size(); ++start) {
    size_t k = 0;
    while (k < a_pattern.size() && SameUnit(a_text[start + k], a_pattern[k], a_ignoringBit5)) ++k;
    if (k == a_pattern.size()) return start;
  }
  return kNotFound;
}

// a_head at a_offset in a_length filler bytes.
std::string Placed(size_t a_length, size_t a_offset, std::string_view a_head, char a_fill = 'x') {
  std::string text(a_length, a_fill);
  text.replace(a_offset, a_head.size(), a_head);
  return text;
}

struct FindCase {
  const char* name;
  std::string text;
  size_t from;
  std::string pattern;
  size_t position;
};

TEST(SniffSearchTest, FindTable) {
  // The offsets are picked so that a match straddles a boundary: "char" at 62 covers units 62 to
  // 65 and at 30 covers 30 to 33. "%PD" at 297 fills the last three of 300 units, so the fourth
  // pattern unit would have to come from beyond the end.
  const FindCase cases[] = {
      {"at the start", "%PDF-1.4", 0, "%PDF", 0},
      {"at the very end of a long text", Placed(300, 296, "%PDF"), 0, "%PDF", 296},
      {"one unit short of the end", Placed(300, 297, "%PD"), 0, "%PDF", kNotFound},
      {"across a 64-unit group", Placed(200, 62, "char"), 0, "char", 62},
      {"across a 32-unit vector", Placed(200, 30, "char"), 0, "char", 30},
      {"first and last unit match, middle does not", Placed(200, 40, "cXXr") + "char", 0, "char", 200},
      {"many candidates before the match", std::string(150, 'c') + "char", 0, "char", 150},
      {"from skips an earlier match", Placed(200, 10, "ab") + "ab", 11, "ab", 200},
      {"from at the match", Placed(100, 70, "ab"), 70, "ab", 70},
      {"from past every start", "abab", 3, "ab", kNotFound},
      {"from at the end, empty pattern", "abc", 3, "", 3},
      {"from past the end, empty pattern", "abc", 4, "", kNotFound},
      {"one-unit pattern", Placed(130, 129, "<"), 0, "<", 129},
      {"pattern longer than the text", "ab", 0, "abc", kNotFound},
      {"pattern as long as the text", "abc", 0, "abc", 0},
      {"NUL bytes are units like others", std::string("a\0b\0c", 5), 0, std::string("\0c", 2), 3},
      {"bytes from 0x80 up match themselves", Placed(100, 90, "\xEF\xBB\xBF"), 0, "\xEF\xBB\xBF", 90},
  };
  for (VectorWidth width : Widths()) {
    for (const FindCase& row : cases) {
      const std::vector<uint8_t> text = Bytes(row.text);
      EXPECT_EQ(Find(width, text.data(), text.size(), row.from, row.pattern), row.position)
          << NameOf(width) << ": " << row.name;
    }
  }
}

// 16-bit text narrows every unit from 0x80 up to one byte: none of them may
// match an ASCII pattern, whatever its low byte (0x3C is "<") or however
// large it is (a naive saturating pack turns units from 0x8000 up into 0).
TEST(SniffSearchTest, FindInSixteenBitTextMatchesOnlyAsciiUnits) {
  struct Row {
    const char* name;
    std::u16string text;
    std::string pattern;
    size_t position;
  };
  // In the first row 70 + 1 + 4 units precede the real "<html", hence 75; a search on low bytes
  // alone would take U+013C for "<" and answer 70.
  const Row rows[] = {
      {"low byte of a unit equals the pattern", std::u16string(70, u'x') + u"\u013Chtml<html", "<html", 75},
      {"units from 0x8000 up are not NUL", std::u16string(70, u'\uAC00') + u'\0', std::string("\0", 1), 70},
      {"unit 0x80 is not the byte 0x80's match", std::u16string(40, u'\u0080') + u"x", "x", 40},
      {"ASCII found among CJK text", std::u16string(100, u'\u4E2D') + u"var ", "var ", 100},
  };
  for (VectorWidth width : Widths()) {
    for (const Row& row : rows) {
      // A u16string keeps a zero unit after its last one, which would hide a read of one unit too
      // many; the vector ends exactly with the text.
      const std::vector<char16_t> text(row.text.begin(), row.text.end());
      EXPECT_EQ(Find(width, text.data(), text.size(), 0, row.pattern), row.position) << NameOf(width) << ": " << row.name;
    }
  }
}

TEST(SniffSearchTest, FindIgnoringBit5Table) {
  const FindCase cases[] = {
      {"other case", Placed(100, 80, "CharSet"), 0, "charset", 80},
      {"carriage return stands for the hyphen", Placed(100, 3, "utf\r8"), 0, "utf-8", 3},
      {"at sign and backquote", "x`y", 0, "@y", 1},
      {"NUL and the blank", std::string("a\0", 2), 0, "a ", 0},
      {"absent", Placed(100, 0, "charse"), 0, "charset", kNotFound},
      {"from after the first", Placed(100, 10, "GBK") + "gbk", 11, "gbk", 100},
  };
  for (VectorWidth width : Widths()) {
    for (const FindCase& row : cases) {
      const std::vector<uint8_t> text = Bytes(row.text);
      EXPECT_EQ(FindIgnoringBit5(width, text.data(), text.size(), row.from, row.pattern), row.position)
          << NameOf(width) << ": " << row.name;
    }
  }
}

// Random texts over a small alphabet, so that candidates and matches are
// frequent, at every length around the vector and group sizes.
TEST(SniffSearchTest, FindAgreesWithThePlainSearch) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated. The widths share
  // the generator, so the second one sees other texts than the first.
  std::mt19937 random(7);
  const std::string alphabet = "ab<\x80\xC3";
  const std::string patterns[] = {"a", "ab", "ba<", "abab", "a\x80", "<\xC3" "a", "aaaaaaaa"};
  for (VectorWidth width : Widths()) {
    for (size_t length = 0; length < 200; ++length) {
      std::vector<uint8_t> bytes(length);
      std::vector<char16_t> units(length);
      for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
        // Every unit narrows to a byte the patterns hold or to 0x80.
        units[i] = bytes[i] < 0x80 ? bytes[i] : static_cast<char16_t>(0x100 * (random() % 256) + bytes[i]);
      }
      for (const std::string& pattern : patterns) {
        const size_t from = length == 0 ? 0 : random() % (length + 1);
        ASSERT_EQ(Find(width, bytes.data(), bytes.size(), from, pattern), PlainFind(bytes, from, pattern, false))
            << NameOf(width) << " bytes, length " << length << ", pattern " << pattern;
        ASSERT_EQ(FindIgnoringBit5(width, bytes.data(), bytes.size(), from, pattern), PlainFind(bytes, from, pattern, true))
            << NameOf(width) << " bytes ignoring bit 5, length " << length << ", pattern " << pattern;
        if (pattern.find('\x80') != std::string::npos || pattern.find('\xC3') != std::string::npos) continue;
        ASSERT_EQ(Find(width, units.data(), units.size(), from, pattern), PlainFind(units, from, pattern, false))
            << NameOf(width) << " units, length " << length << ", pattern " << pattern;
      }
    }
  }
}

bool IsStopDelimiter(uint32_t a_unit) {
  if (a_unit == 0) return true;
  // strchr converts its argument to char, so without the range test U+013D would be looked up as
  // '=' (0x3D).
  return a_unit < 0x80 && std::strchr("\t\r\n ()>={};", static_cast<int>(a_unit)) != nullptr;
}

bool IsStopQuote(uint32_t a_unit) { return a_unit == '"' || a_unit == '\''; }

template <typename Unit>
void ExpectStopsOfEachUnit(VectorWidth a_width, const std::vector<Unit>& a_text, const char* a_what) {
  // With 507 bytes and blocks of 64 this makes 9: seven full ones, one with 59 units and one past
  // the end.
  const size_t blocks = a_text.size() / kBlockUnits + 2;  // the last one wholly past the end
  std::vector<BlockStops> stops(blocks);
  FindStops(a_width, a_text.data(), a_text.size(), 0, blocks, stops.data());
  for (size_t block = 0; block < blocks; ++block) {
    for (size_t bit = 0; bit < kBlockUnits; ++bit) {
      const size_t at = block * kBlockUnits + bit;
      // Bits past the end must be clear, although a zero unit inside the text is a delimiter. The
      // test on the position keeps the two apart and keeps a_text from being read there.
      const bool inText = at < a_text.size();
      const uint32_t unit = inText ? a_text[at] : 0;
      ASSERT_EQ((stops[block].delimiters >> bit & 1) != 0, inText && IsStopDelimiter(unit))
          << NameOf(a_width) << " " << a_what << ": delimiter bit of unit " << at << " (" << unit << ")";
      ASSERT_EQ((stops[block].quotes >> bit & 1) != 0, inText && IsStopQuote(unit))
          << NameOf(a_width) << " " << a_what << ": quote bit of unit " << at << " (" << unit << ")";
    }
  }
}

// Every byte value, and 16-bit units whose low byte is a stop or whose
// value a narrowing could confuse with one, across whole and partial
// blocks.
TEST(SniffSearchTest, FindStopsMarksExactlyTheDelimitersAndQuotes) {
  std::vector<uint8_t> everyByte;
  for (int round = 0; round < 2; ++round) {
    for (unsigned value = 0; value < 256; ++value) everyByte.push_back(static_cast<uint8_t>(value));
  }
  everyByte.resize(everyByte.size() - 5);  // ends inside a block
  std::vector<char16_t> units;
  for (unsigned value = 0; value < 256; ++value) {
    for (char16_t high : {char16_t{0}, char16_t{0x100}, char16_t{0x7F00}, char16_t{0x8000}, char16_t{0xFF00}}) {
      units.push_back(static_cast<char16_t>(high | value));
    }
  }
  units.resize(units.size() - 9);
  for (VectorWidth width : Widths()) {
    ExpectStopsOfEachUnit(width, everyByte, "bytes");
    ExpectStopsOfEachUnit(width, units, "units");
  }
}

TEST(SniffSearchTest, FindStopsFromALaterBlock) {
  const std::vector<uint8_t> text = Bytes(Placed(200, 130, "a b\"c"));
  for (VectorWidth width : Widths()) {
    BlockStops stops[3];
    // Block 2 starts at unit 128, so the blank at 131 is bit 3 and the quote at 133 is bit 5 of
    // stops[0]: results are stored from index 0 whatever the first block. Block 3 holds the last
    // eight filler units and block 4 lies past the end.
    FindStops(width, text.data(), text.size(), 2, 3, stops);
    EXPECT_EQ(stops[0].delimiters, uint64_t{1} << 3) << NameOf(width);
    EXPECT_EQ(stops[0].quotes, uint64_t{1} << 5) << NameOf(width);
    EXPECT_EQ(stops[1].delimiters | stops[1].quotes | stops[2].delimiters | stops[2].quotes, 0u) << NameOf(width);
  }
}

}  // namespace
}  // namespace Vantle::SniffSearch
