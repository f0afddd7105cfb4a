#include "http/sniff_script.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#include "http/sniff_codes.h"
#include "http/sniff_search.h"

namespace Vantle {
namespace {

using namespace SniffedType;
using std::u16string_view;

constexpr u16string_view kJScriptWords[] = {
    u"activexobject", u"try",  u"catch", u"finally", u"continue",      u"escape",   u"unescape", u"eval",
    u"var",           u"void", u"alert", u"window.onload", u".replace", u"prototype", u"function",
};
constexpr u16string_view kVbScriptWords[] = {
    u"select", u"dim",     u"sub",    u"createobject", u"option", u"call",  u"on",     u"next",  u"each",
    u"wend",   u"empty",   u"nothing", u"ubound",      u"execute", u"array", u"msgbox", u"resume",
};
constexpr u16string_view kWriterWords[] = {
    u"document.write",
    u"document[\"write\"]",
    u"document.writeln",
    u"document[\"writeln\"]",
};
constexpr u16string_view kTagEndings[] = {
    u"<html", u"<body", u"<script", u"<iframe", u"<head", u"<title", u"<applet",
};

constexpr char16_t kDelimiters[] = {u'\t', u'\r', u'\n', u' ', u'(', u')', u'>', u'=', u'{', u'}', u';', u'\0'};
constexpr char16_t kQuotes[] = {u'"', u'\''};

// The delimiters as byte classes of one OR and one comparison each, for the
// vector walk: pairs that differ in one bit share a matcher.
constexpr SniffSearch::ByteMatcher kDelimiterMatchers[] = {
    {0x20, 0x20},  // NUL and the blank
    {0x01, 0x29},  // "(" and ")"
    {0x04, 0x0D},  // tab and carriage return
    {0x00, 0x0A},  // line feed
    {0x40, 0x7B},  // ";" and "{"
    {0x40, 0x7D},  // "=" and "}"
    {0x00, 0x3E},  // ">"
};
constexpr SniffSearch::ByteMatcher kQuoteMatchers[] = {{0x00, 0x22}, {0x00, 0x27}};

template <size_t N, size_t M>
constexpr bool MatchersTakeExactly(const SniffSearch::ByteMatcher (&a_matchers)[N], const char16_t (&a_units)[M]) {
  for (unsigned value = 0; value < 256; ++value) {
    bool matched = false;
    for (const auto& matcher : a_matchers) matched = matched || matcher.Matches(static_cast<uint8_t>(value));
    bool listed = false;
    for (char16_t unit : a_units) listed = listed || unit == value;
    if (matched != listed) return false;
  }
  return true;
}
static_assert(MatchersTakeExactly(kDelimiterMatchers, kDelimiters));
static_assert(MatchersTakeExactly(kQuoteMatchers, kQuotes));

// Delimiters and quotes are all ASCII: one table look-up per unit tells
// whether the walk has anything to do at it.
constexpr uint8_t kOrdinary = 0;
constexpr uint8_t kDelimiter = 1;
constexpr uint8_t kQuote = 2;

struct UnitTable {
  uint8_t kind[128] = {};
  constexpr UnitTable() {
    for (char16_t delimiter : kDelimiters) kind[delimiter] = kDelimiter;
    for (char16_t quote : kQuotes) kind[quote] = kQuote;
  }
};
constexpr UnitTable kUnitTable;

template <typename Unit>
constexpr uint8_t KindOf(Unit a_unit) noexcept {
  return a_unit < 128 ? kUnitTable.kind[a_unit] : kOrdinary;
}

template <typename Unit>
constexpr bool IsDelimiter(Unit a_unit) noexcept {
  return KindOf(a_unit) == kDelimiter;
}

template <typename Unit>
constexpr bool IsQuote(Unit a_unit) noexcept {
  return KindOf(a_unit) == kQuote;
}

template <typename Unit>
constexpr char16_t Lower(Unit a_unit) noexcept {
  return a_unit >= u'A' && a_unit <= u'Z' ? static_cast<char16_t>(a_unit + (u'a' - u'A')) : a_unit;
}

// The open quotes. A quote is pushed only when it differs from the top, so
// the stack alternates between the two quote characters and its depth and
// bottom describe it whole: no allocation, whatever the text holds.
class QuoteStack {
 public:
  bool Empty() const noexcept { return m_depth == 0; }
  char16_t Top() const noexcept { return m_depth % 2 == 1 ? m_bottom : Other(m_bottom); }
  void Push(char16_t a_quote) noexcept {
    if (m_depth == 0) m_bottom = a_quote;
    ++m_depth;
  }
  void Pop() noexcept { --m_depth; }

 private:
  static constexpr char16_t Other(char16_t a_quote) noexcept { return a_quote == u'"' ? u'\'' : u'"'; }
  size_t m_depth = 0;
  char16_t m_bottom = 0;
};

// A keyword list ordered by length, with where each length's words begin:
// a word is compared only with the keywords of its own length.
constexpr size_t kLongestKeyword = 31;

template <size_t N>
struct WordList {
  std::array<u16string_view, N> words{};
  std::array<uint8_t, kLongestKeyword + 2> begin{};  // words of length n: [begin[n], begin[n + 1])

  constexpr explicit WordList(const u16string_view (&a_words)[N]) {
    for (size_t i = 0; i < N; ++i) words[i] = a_words[i];
    std::sort(words.begin(), words.end(), [](u16string_view a, u16string_view b) { return a.size() < b.size(); });
    size_t next = 0;
    for (size_t length = 0; length <= kLongestKeyword + 1; ++length) {
      while (next < N && words[next].size() < length) ++next;
      begin[length] = static_cast<uint8_t>(next);
    }
  }
};

template <size_t N>
constexpr bool AllFitTheIndex(const u16string_view (&a_words)[N]) {
  for (u16string_view word : a_words) {
    if (word.empty() || word.size() > kLongestKeyword || word[0] >= 128 || Lower(word[0]) != word[0]) return false;
  }
  return N < 256;
}
static_assert(AllFitTheIndex(kJScriptWords) && AllFitTheIndex(kVbScriptWords) && AllFitTheIndex(kWriterWords));

constexpr WordList kJScriptList(kJScriptWords);
constexpr WordList kVbScriptList(kVbScriptWords);
constexpr WordList kWriterList(kWriterWords);

// Which lists hold a word of a given length and first unit: most words of
// a text are neither, and one look-up settles it.
constexpr uint8_t kInJScript = 1;
constexpr uint8_t kInVbScript = 2;
constexpr uint8_t kInWriter = 4;

struct KeywordStarts {
  uint8_t lists[kLongestKeyword + 1][128] = {};
  template <size_t N>
  constexpr void Add(const u16string_view (&a_words)[N], uint8_t a_list) {
    for (u16string_view word : a_words) lists[word.size()][word[0]] |= a_list;
  }
  constexpr KeywordStarts() {
    Add(kJScriptWords, kInJScript);
    Add(kVbScriptWords, kInVbScript);
    Add(kWriterWords, kInWriter);
  }
};
constexpr KeywordStarts kKeywordStarts;

// Whether a_units, lower-cased (ASCII letters only), equal a_word.
template <typename Unit>
bool EqualsLowered(const Unit* a_units, u16string_view a_word) noexcept {
  for (size_t i = 0; i < a_word.size(); ++i) {
    if (Lower(a_units[i]) != a_word[i]) return false;
  }
  return true;
}

// One word of the text, compared as its lower-cased form without making it.
template <typename Unit>
class Word {
 public:
  Word(const Unit* a_begin, size_t a_length) noexcept : m_begin(a_begin), m_length(a_length) {}

  // The prefixes tested hold no letters, so case does not matter.
  bool StartsWith(std::string_view a_prefix) const noexcept {
    return m_length >= a_prefix.size() && SniffSearch::MatchesAt(m_begin, a_prefix);
  }
  // The lists (kInJScript, kInVbScript, kInWriter) that may hold the word.
  uint8_t CandidateLists() const noexcept {
    if (m_length > kLongestKeyword) return 0;
    const char16_t first = Lower(m_begin[0]);
    return first < 128 ? kKeywordStarts.lists[m_length][first] : 0;
  }
  template <size_t N>
  bool IsOneOf(const WordList<N>& a_list) const noexcept {
    for (size_t i = a_list.begin[m_length]; i < a_list.begin[m_length + 1]; ++i) {
      if (EqualsLowered(m_begin, a_list.words[i])) return true;
    }
    return false;
  }
  // Every tag ending starts with "<": only words with one at the right
  // place are compared.
  template <size_t N>
  bool EndsWithOneOf(const u16string_view (&a_suffixes)[N]) const noexcept {
    for (u16string_view suffix : a_suffixes) {
      if (m_length < suffix.size()) continue;
      const Unit* tail = m_begin + (m_length - suffix.size());
      if (*tail == u'<' && EqualsLowered(tail, suffix)) return true;
    }
    return false;
  }

 private:
  const Unit* m_begin;
  size_t m_length;
};

template <size_t N>
constexpr bool AllStartWithTagOpen(const u16string_view (&a_words)[N]) {
  for (u16string_view word : a_words) {
    if (word.empty() || word[0] != u'<') return false;
  }
  return true;
}
static_assert(AllStartWithTagOpen(kTagEndings));

// Where the walk stops, 64 units at a time: bit k of a block's masks is set
// when unit 64 * block + k is a delimiter or a quote (stops) or a quote.
// The block last asked for is kept, as the walk mostly moves forwards.
template <typename Unit>
class StopMasks {
 public:
  StopMasks(const Unit* a_text, size_t a_count) noexcept : m_text(a_text), m_count(a_count) {}

  // The first position at or after a_from that holds a stop (a quote only,
  // when a_quotesOnly), or the text's length.
  size_t Next(size_t a_from, bool a_quotesOnly) noexcept {
    while (a_from < m_count) {
      const size_t block = a_from / kBlock;
      if (block != m_block) Load(block);
      const uint64_t bits = (a_quotesOnly ? m_quotes : m_stops) >> (a_from % kBlock);
      if (bits != 0) return a_from + static_cast<size_t>(std::countr_zero(bits));
      a_from = (block + 1) * kBlock;
    }
    return m_count;
  }

 private:
  static constexpr size_t kBlock = 64;

  void Load(size_t a_block) noexcept {
    m_block = a_block;
    m_stops = 0;
    m_quotes = 0;
    const size_t begin = a_block * kBlock;
    if (m_count - begin >= kBlock) {
      for (size_t part = 0; part < kBlock / 16; ++part) {
        const __m128i bytes = SniffSearch::Load16(m_text + begin + 16 * part);
        const uint64_t quotes = SniffSearch::MatchMask(bytes, kQuoteMatchers);
        const uint64_t delimiters = SniffSearch::MatchMask(bytes, kDelimiterMatchers);
        m_quotes |= quotes << (16 * part);
        m_stops |= (quotes | delimiters) << (16 * part);
      }
      return;
    }
    for (size_t i = begin; i < m_count; ++i) {
      const uint8_t kind = KindOf(m_text[i]);
      if (kind != kOrdinary) m_stops |= uint64_t{1} << (i - begin);
      if (kind == kQuote) m_quotes |= uint64_t{1} << (i - begin);
    }
  }

  const Unit* m_text;
  size_t m_count;
  size_t m_block = SIZE_MAX;
  uint64_t m_stops = 0;
  uint64_t m_quotes = 0;
};

constexpr size_t kNotFound = SniffSearch::kNotFound;

template <typename Unit>
class Text {
 public:
  Text(const Unit* a_units, size_t a_count) noexcept : m_units(a_units), m_count(a_count) {}
  size_t Find(std::string_view a_pattern, size_t a_from = 0) const noexcept {
    return SniffSearch::Find(m_units, m_count, a_from, a_pattern);
  }
  bool OnlyDelimitersFrom(size_t a_from) const noexcept {
    for (size_t i = a_from; i < m_count; ++i) {
      if (!IsDelimiter(m_units[i])) return false;
    }
    return true;
  }
  // Where the scan goes on after a leading "<!--" comment: after its "-->",
  // unless nothing but delimiters follows (then after the first line feed
  // past the word's start); at the word itself when the comment never closes.
  size_t AfterMarkupComment(size_t a_wordStart) const noexcept {
    const size_t close = Find("-->", a_wordStart);
    if (close == kNotFound) return a_wordStart;
    const size_t after = close + 3;
    if (!OnlyDelimitersFrom(after)) return after;
    const size_t lineFeed = Find("\n", a_wordStart);
    return lineFeed == kNotFound ? a_wordStart : lineFeed + 1;
  }
  size_t AfterOrAt(std::string_view a_close, size_t a_from, size_t a_wordStart) const noexcept {
    const size_t close = Find(a_close, a_from);
    return close == kNotFound ? a_wordStart : close + a_close.size();
  }
  // Whether the text holds both ");" and "{".
  bool HasCallEndAndBrace() const noexcept { return Find("{") != kNotFound && Find(");") != kNotFound; }

 private:
  const Unit* m_units;
  size_t m_count;
};

template <typename Unit>
int32_t Classify(const Unit* a_text, size_t a_count) noexcept {
  if (a_text == nullptr || a_count == 0) return SniffedType::kNone;
  const Text<Unit> text(a_text, a_count);
  StopMasks<Unit> stops(a_text, a_count);
  QuoteStack quotes;
  size_t wordStart = 0;
  bool seenFirstWord = false;
  bool writer = false;

  size_t i = 0;
  while (true) {
    // Units that are neither quotes nor (outside quotes) delimiters only
    // extend the current word.
    i = stops.Next(i, !quotes.Empty());
    if (i == a_count) break;
    const Unit unit = a_text[i];
    if (IsQuote(unit)) {
      if (i == 0 || a_text[i - 1] != u'\\') {
        if (!quotes.Empty() && quotes.Top() == unit) {
          quotes.Pop();
        } else {
          quotes.Push(unit);
        }
        if (quotes.Empty()) wordStart = i + 1;
      }
      ++i;
      continue;
    }
    if (wordStart >= i) {
      wordStart = ++i;
      continue;
    }

    const Word<Unit> word(a_text + wordStart, i - wordStart);
    if (!seenFirstWord) {
      // A leading comment is stepped over; the scan may go back to the
      // word's start, but only this once.
      seenFirstWord = true;
      size_t resume = kNotFound;
      if (word.StartsWith("<!--")) {
        if (text.Find("<?xml") != kNotFound) return text.Find("<jnlp") != kNotFound ? kJnlp : kXml;
        resume = text.AfterMarkupComment(wordStart);
      } else if (word.StartsWith("<")) {
        return kHtml;
      } else if (word.StartsWith("/*")) {
        resume = text.AfterOrAt("*/", wordStart + 2, wordStart);
      } else if (word.StartsWith("//") || word.StartsWith("'")) {
        resume = text.AfterOrAt("\n", wordStart, wordStart);
      }
      if (resume != kNotFound) {
        wordStart = i = resume;
        continue;
      }
    }

    const uint8_t lists = word.CandidateLists();
    if ((lists & kInJScript) != 0 && word.IsOneOf(kJScriptList)) return kJScript;
    if ((lists & kInVbScript) != 0 && word.IsOneOf(kVbScriptList)) return kVbScript;
    if ((lists & kInWriter) != 0 && word.IsOneOf(kWriterList)) {
      writer = true;
    } else if (!writer && word.EndsWithOneOf(kTagEndings)) {
      return kHtml;
    }
    wordStart = ++i;
  }

  if (writer || text.HasCallEndAndBrace()) return kJScript;
  return SniffedType::kNone;
}

}  // namespace

int32_t ClassifyScriptText(const char16_t* a_text, size_t a_count) noexcept { return Classify(a_text, a_count); }

int32_t ClassifyScriptBytes(const uint8_t* a_bytes, size_t a_length) noexcept { return Classify(a_bytes, a_length); }

}  // namespace Vantle
