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

// The vector searches find the stops by their own byte classes, which must
// take exactly these units.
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
static_assert(MatchersTakeExactly(SniffSearch::kDelimiterMatchers, kDelimiters));
static_assert(MatchersTakeExactly(SniffSearch::kQuoteMatchers, kQuotes));

// Delimiters are all ASCII: one table look-up per unit tells them.
struct DelimiterTable {
  bool delimiter[128] = {};
  constexpr DelimiterTable() {
    for (char16_t unit : kDelimiters) delimiter[unit] = true;
  }
};
constexpr DelimiterTable kDelimiterTable;

template <typename Unit>
constexpr bool IsDelimiter(Unit a_unit) noexcept {
  return a_unit < 128 && kDelimiterTable.delimiter[a_unit];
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

// The keywords are lower-case ASCII (the filter below relies on it).
template <size_t N>
constexpr bool AllFitTheFilter(const u16string_view (&a_words)[N]) {
  for (u16string_view word : a_words) {
    if (word.empty() || word.size() > kLongestKeyword) return false;
    for (char16_t unit : word) {
      if (unit >= 128 || Lower(unit) != unit) return false;
    }
  }
  return N < 256;
}
static_assert(AllFitTheFilter(kJScriptWords) && AllFitTheFilter(kVbScriptWords) && AllFitTheFilter(kWriterWords));

constexpr WordList kJScriptList(kJScriptWords);
constexpr WordList kVbScriptList(kVbScriptWords);
constexpr WordList kWriterList(kWriterWords);

// Which lists may hold a word, by its length and its first and last units in
// either case: most words of a text are in none, and two look-ups settle
// it. A row is indexed by a unit below 256 (ByteIndex); the low bits of an
// entry are the lists with a word starting with that unit, the high bits
// (shifted by kLastShift) those with a word ending with it.
constexpr uint8_t kInJScript = 1;
constexpr uint8_t kInVbScript = 2;
constexpr uint8_t kInWriter = 4;
constexpr unsigned kLastShift = 3;

struct KeywordFilter {
  uint8_t entries[kLongestKeyword + 1][256] = {};

  constexpr void Set(size_t a_length, char16_t a_unit, uint8_t a_bits) {
    entries[a_length][a_unit] |= a_bits;
    if (a_unit >= u'a' && a_unit <= u'z') entries[a_length][a_unit - (u'a' - u'A')] |= a_bits;
  }
  template <size_t N>
  constexpr void Add(const u16string_view (&a_words)[N], uint8_t a_list) {
    for (u16string_view word : a_words) {
      Set(word.size(), word.front(), a_list);
      Set(word.size(), word.back(), static_cast<uint8_t>(a_list << kLastShift));
    }
  }
  constexpr KeywordFilter() {
    Add(kJScriptWords, kInJScript);
    Add(kVbScriptWords, kInVbScript);
    Add(kWriterWords, kInWriter);
  }
};
constexpr KeywordFilter kKeywordFilter;

// The filter's column for a unit: units from 256 up share the last one,
// which no keyword uses.
template <typename Unit>
constexpr size_t ByteIndex(Unit a_unit) noexcept {
  return a_unit < 256 ? static_cast<size_t>(a_unit) : 255;
}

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
    if (m_length < a_prefix.size()) return false;
    for (size_t i = 0; i < a_prefix.size(); ++i) {
      if (m_begin[i] != static_cast<unsigned char>(a_prefix[i])) return false;
    }
    return true;
  }
  // The lists (kInJScript, kInVbScript, kInWriter) that may hold the word.
  uint8_t CandidateLists() const noexcept {
    if (m_length > kLongestKeyword) return 0;
    const uint8_t* row = kKeywordFilter.entries[m_length];
    return static_cast<uint8_t>(row[ByteIndex(m_begin[0])] & (row[ByteIndex(m_begin[m_length - 1])] >> kLastShift));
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

constexpr size_t kNotFound = SniffSearch::kNotFound;
constexpr size_t kBlock = SniffSearch::kBlockUnits;
using SniffSearch::BlockStops;

// The text with the searches the first word's rules make.
template <typename Unit>
class Text {
 public:
  Text(const Unit* a_units, size_t a_count) noexcept : m_units(a_units), m_count(a_count) {}

  const Unit* Units() const noexcept { return m_units; }
  size_t Count() const noexcept { return m_count; }
  Unit operator[](size_t a_at) const noexcept { return m_units[a_at]; }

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

// The walk over the text, word by word. Words end at delimiters outside
// quotes; a quote that is not escaped opens or closes a quoted part, and a
// word starts again after the quote that closes the last open one. The
// walk goes through the stop masks of one block at a time and spends work
// only at the stops; what most words need (their length and two table
// look-ups) stays in the loop, the rest is called out of it.
template <typename Unit>
class ScriptWalk {
 public:
  ScriptWalk(const Unit* a_units, size_t a_count) noexcept : m_text(a_units, a_count) {}

  int32_t Run() noexcept {
    Place place;
    // The first word has rules of its own: the walk up to it is a copy of
    // the main one that asks for them, so that the main one need not.
    if (const int32_t type = Walk<true>(place); type != kGoOn) return type;
    if (const int32_t type = Walk<false>(place); type != kGoOn) return type;
    if (m_writer || m_text.HasCallEndAndBrace()) return kJScript;
    return SniffedType::kNone;
  }

 private:
  // Where the walk is: the unit it goes on from and where the current word
  // starts. No "<" lies from the start of the last search for one up to
  // tagOpen; words come in order (the walk goes back only after the first
  // word, which resets it), so a text without one is searched once.
  struct Place {
    size_t next = 0;
    size_t wordStart = 0;
    size_t tagOpen = 0;
  };

  // Walks from a_place to the end of the text, or with kFirstWord only up
  // to the first word and its rules; a type, or kGoOn with a_place where
  // the walk goes on from.
  template <bool kFirstWord>
  int32_t Walk(Place& a_place) noexcept {
    const Unit* const units = m_text.Units();
    const size_t count = m_text.Count();
    size_t wordStart = a_place.wordStart;
    size_t tagOpen = a_place.tagOpen;
    size_t i = a_place.next;
    while (i < count) {
      const size_t begin = i - i % kBlock;
      const BlockStops block = BlockAt(i / kBlock);
      size_t next = begin + kBlock;
      // The walk through the block, from unit `from` of it on, a quote at
      // a time: inside quotes only the quotes count, outside them the
      // delimiters up to the next quote.
      for (unsigned from = static_cast<unsigned>(i - begin); from < kBlock;) {
        const uint64_t quotes = block.quotes >> from << from;
        if (!m_quotes.Empty()) {
          if (quotes == 0) break;
          const unsigned at = static_cast<unsigned>(std::countr_zero(quotes));
          TakeQuote(begin + at, wordStart);
          from = at + 1;
          continue;
        }
        const uint64_t firstQuote = quotes & (~quotes + 1);
        uint64_t delimiters = block.delimiters >> from << from;
        if (firstQuote != 0) delimiters &= firstQuote - 1;
        while (delimiters != 0) {
          const size_t at = begin + static_cast<unsigned>(std::countr_zero(delimiters));
          delimiters &= delimiters - 1;
          if (wordStart < at) {
            const Word<Unit> word(units + wordStart, at - wordStart);
            if constexpr (kFirstWord) {
              const int32_t type = TakeFirstWord(word, wordStart);
              if (type == kResume) {
                a_place = {wordStart, wordStart, 0};
                return kGoOn;
              }
              if (type != kGoOn) return type;
            }
            if (const uint8_t lists = word.CandidateLists(); lists != 0) {
              if (const int32_t type = TakeKeyword(word, lists); type != kGoOn) return type;
            }
            if (tagOpen < at && !m_writer) {
              if (tagOpen < wordStart) tagOpen = m_text.Find("<", wordStart);
              if (tagOpen < at && word.EndsWithOneOf(kTagEndings)) return kHtml;
            }
            if constexpr (kFirstWord) {
              a_place = {at + 1, at + 1, tagOpen};
              return kGoOn;
            }
          }
          wordStart = at + 1;
        }
        if (firstQuote == 0) break;
        const unsigned at = static_cast<unsigned>(std::countr_zero(firstQuote));
        TakeQuote(begin + at, wordStart);
        from = at + 1;
      }
      i = next;
    }
    a_place = {count, wordStart, tagOpen};
    return kGoOn;
  }

  // What the word rules answer besides a type: go on with the next stop,
  // or go on from the word start they set.
  static constexpr int32_t kGoOn = -1;
  static constexpr int32_t kResume = -2;

  // The stops of block a_block. They are found a few blocks at a time, so
  // that a walk that ends early does not pay for the whole text, and kept,
  // as quotes make the walk come back to a block.
  const BlockStops& BlockAt(size_t a_block) noexcept {
    if (a_block < m_firstBlock || a_block >= m_firstBlock + kBlocksAtOnce) {
      m_firstBlock = a_block;
      SniffSearch::FindStops(m_text.Units(), m_text.Count(), a_block, kBlocksAtOnce, m_blocks);
    }
    return m_blocks[a_block - m_firstBlock];
  }

  void TakeQuote(size_t a_at, size_t& a_wordStart) noexcept {
    const Unit quote = m_text[a_at];
    if (a_at != 0 && m_text[a_at - 1] == u'\\') return;
    if (!m_quotes.Empty() && m_quotes.Top() == quote) {
      m_quotes.Pop();
    } else {
      m_quotes.Push(quote);
    }
    if (m_quotes.Empty()) a_wordStart = a_at + 1;
  }

  // The rules of the first word. A leading comment is stepped over: the
  // walk goes on from after it, or from the word's own start.
  int32_t TakeFirstWord(const Word<Unit>& a_word, size_t& a_wordStart) const noexcept {
    size_t resume = kNotFound;
    if (a_word.StartsWith("<!--")) {
      if (m_text.Find("<?xml") != kNotFound) return m_text.Find("<jnlp") != kNotFound ? kJnlp : kXml;
      resume = m_text.AfterMarkupComment(a_wordStart);
    } else if (a_word.StartsWith("<")) {
      return kHtml;
    } else if (a_word.StartsWith("/*")) {
      resume = m_text.AfterOrAt("*/", a_wordStart + 2, a_wordStart);
    } else if (a_word.StartsWith("//") || a_word.StartsWith("'")) {
      resume = m_text.AfterOrAt("\n", a_wordStart, a_wordStart);
    }
    if (resume == kNotFound) return kGoOn;
    a_wordStart = resume;
    return kResume;
  }

  // A word the filter lets through, compared with the lists it may be in.
  int32_t TakeKeyword(const Word<Unit>& a_word, uint8_t a_lists) noexcept {
    if ((a_lists & kInJScript) != 0 && a_word.IsOneOf(kJScriptList)) return kJScript;
    if ((a_lists & kInVbScript) != 0 && a_word.IsOneOf(kVbScriptList)) return kVbScript;
    if ((a_lists & kInWriter) != 0 && a_word.IsOneOf(kWriterList)) m_writer = true;
    return kGoOn;
  }

  static constexpr size_t kBlocksAtOnce = 8;

  const Text<Unit> m_text;
  size_t m_firstBlock = kNotFound;  // m_blocks holds the blocks from it on
  BlockStops m_blocks[kBlocksAtOnce];
  QuoteStack m_quotes;
  bool m_writer = false;
};

template <typename Unit>
int32_t Classify(const Unit* a_text, size_t a_count) noexcept {
  if (a_text == nullptr || a_count == 0) return SniffedType::kNone;
  return ScriptWalk<Unit>(a_text, a_count).Run();
}

}  // namespace

int32_t ClassifyScriptText(const char16_t* a_text, size_t a_count) noexcept { return Classify(a_text, a_count); }

int32_t ClassifyScriptBytes(const uint8_t* a_bytes, size_t a_length) noexcept { return Classify(a_bytes, a_length); }

}  // namespace Vantle
