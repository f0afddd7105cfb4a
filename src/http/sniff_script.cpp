#include "http/sniff_script.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "http/sniff_codes.h"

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

// Delimiters and quotes are all ASCII: one table look-up per unit tells
// whether the walk has anything to do at it.
constexpr uint8_t kOrdinary = 0;
constexpr uint8_t kDelimiter = 1;
constexpr uint8_t kQuote = 2;

struct UnitTable {
  uint8_t kind[128] = {};
  constexpr UnitTable() {
    for (char16_t delimiter : kDelimiters) kind[delimiter] = kDelimiter;
    kind[u'"'] = kQuote;
    kind[u'\''] = kQuote;
  }
};
constexpr UnitTable kUnitTable;

constexpr uint8_t KindOf(char16_t a_unit) noexcept { return a_unit < 128 ? kUnitTable.kind[a_unit] : kOrdinary; }

constexpr bool IsDelimiter(char16_t a_unit) noexcept { return KindOf(a_unit) == kDelimiter; }

constexpr bool IsQuote(char16_t a_unit) noexcept { return KindOf(a_unit) == kQuote; }

constexpr char16_t Lower(char16_t a_unit) noexcept {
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
    if (word.size() > kLongestKeyword) return false;
  }
  return N < 256;
}
static_assert(AllFitTheIndex(kJScriptWords) && AllFitTheIndex(kVbScriptWords) && AllFitTheIndex(kWriterWords));

constexpr WordList kJScriptList(kJScriptWords);
constexpr WordList kVbScriptList(kVbScriptWords);
constexpr WordList kWriterList(kWriterWords);

// Whether a_units, lower-cased (ASCII letters only), equal a_word.
bool EqualsLowered(const char16_t* a_units, u16string_view a_word) noexcept {
  for (size_t i = 0; i < a_word.size(); ++i) {
    if (Lower(a_units[i]) != a_word[i]) return false;
  }
  return true;
}

// One word of the text, compared as its lower-cased form without making it.
class Word {
 public:
  Word(const char16_t* a_begin, size_t a_length) noexcept : m_begin(a_begin), m_length(a_length) {}

  // The prefixes tested hold no letters, so case does not matter.
  bool StartsWith(u16string_view a_prefix) const noexcept {
    return u16string_view(m_begin, m_length).starts_with(a_prefix);
  }
  template <size_t N>
  bool IsOneOf(const WordList<N>& a_list) const noexcept {
    if (m_length > kLongestKeyword) return false;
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
      const char16_t* tail = m_begin + (m_length - suffix.size());
      if (*tail == u'<' && EqualsLowered(tail, suffix)) return true;
    }
    return false;
  }

 private:
  const char16_t* m_begin;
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

constexpr size_t kNotFound = u16string_view::npos;

bool OnlyDelimitersFrom(u16string_view a_text, size_t a_from) noexcept {
  for (size_t i = a_from; i < a_text.size(); ++i) {
    if (!IsDelimiter(a_text[i])) return false;
  }
  return true;
}

// Where the scan goes on after a leading "<!--" comment: after its "-->",
// unless nothing but delimiters follows (then after the first line feed
// past the word's start); at the word itself when the comment never closes.
size_t AfterMarkupComment(u16string_view a_text, size_t a_wordStart) noexcept {
  const size_t close = a_text.find(u"-->", a_wordStart);
  if (close == kNotFound) return a_wordStart;
  const size_t after = close + 3;
  if (!OnlyDelimitersFrom(a_text, after)) return after;
  const size_t lineFeed = a_text.find(u'\n', a_wordStart);
  return lineFeed == kNotFound ? a_wordStart : lineFeed + 1;
}

size_t AfterOrAt(u16string_view a_text, u16string_view a_close, size_t a_from, size_t a_wordStart) noexcept {
  const size_t close = a_text.find(a_close, a_from);
  return close == kNotFound ? a_wordStart : close + a_close.size();
}

// Whether the text holds both ");" and "{", in one pass.
bool HasCallEndAndBrace(u16string_view a_text) noexcept {
  bool callEnd = false;
  bool brace = false;
  for (size_t i = 0; i < a_text.size(); ++i) {
    const char16_t unit = a_text[i];
    if (unit == u'{') {
      brace = true;
    } else if (unit == u')' && i + 1 < a_text.size() && a_text[i + 1] == u';') {
      callEnd = true;
    } else {
      continue;
    }
    if (callEnd && brace) return true;
  }
  return false;
}

}  // namespace

int32_t ClassifyScriptText(const char16_t* a_text, size_t a_count) noexcept {
  if (a_text == nullptr || a_count == 0) return SniffedType::kNone;
  const u16string_view text(a_text, a_count);
  QuoteStack quotes;
  size_t wordStart = 0;
  bool seenFirstWord = false;
  bool writer = false;

  size_t i = 0;
  while (i < text.size()) {
    // Units that are neither quotes nor (outside quotes) delimiters only
    // extend the current word.
    if (quotes.Empty()) {
      while (i < text.size() && KindOf(text[i]) == kOrdinary) ++i;
    } else {
      while (i < text.size() && KindOf(text[i]) != kQuote) ++i;
    }
    if (i == text.size()) break;
    const char16_t unit = text[i];
    if (IsQuote(unit) && (i == 0 || text[i - 1] != u'\\')) {
      if (!quotes.Empty() && quotes.Top() == unit) {
        quotes.Pop();
      } else {
        quotes.Push(unit);
      }
      if (quotes.Empty()) wordStart = i + 1;
    }
    if (!IsDelimiter(unit) || !quotes.Empty()) {
      ++i;
      continue;
    }
    if (wordStart >= i) {
      wordStart = ++i;
      continue;
    }

    const Word word(text.data() + wordStart, i - wordStart);
    if (!seenFirstWord) {
      // A leading comment is stepped over; the scan may go back to the
      // word's start, but only this once.
      seenFirstWord = true;
      size_t resume = kNotFound;
      if (word.StartsWith(u"<!--")) {
        if (text.find(u"<?xml") != kNotFound) return text.find(u"<jnlp") != kNotFound ? kJnlp : kXml;
        resume = AfterMarkupComment(text, wordStart);
      } else if (word.StartsWith(u"<")) {
        return kHtml;
      } else if (word.StartsWith(u"/*")) {
        resume = AfterOrAt(text, u"*/", wordStart + 2, wordStart);
      } else if (word.StartsWith(u"//") || word.StartsWith(u"'")) {
        resume = AfterOrAt(text, u"\n", wordStart, wordStart);
      }
      if (resume != kNotFound) {
        wordStart = i = resume;
        continue;
      }
    }

    if (word.IsOneOf(kJScriptList)) return kJScript;
    if (word.IsOneOf(kVbScriptList)) return kVbScript;
    if (word.IsOneOf(kWriterList)) {
      writer = true;
    } else if (!writer && word.EndsWithOneOf(kTagEndings)) {
      return kHtml;
    }
    wordStart = ++i;
  }

  if (writer || HasCallEndAndBrace(text)) return kJScript;
  return SniffedType::kNone;
}

}  // namespace Vantle
