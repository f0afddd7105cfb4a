#include "http/sniff_script.h"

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

constexpr bool IsDelimiter(char16_t a_unit) noexcept {
  switch (a_unit) {
    case u'\t':
    case u'\r':
    case u'\n':
    case u' ':
    case u'(':
    case u')':
    case u'>':
    case u'=':
    case u'{':
    case u'}':
    case u';':
    case u'\0':
      return true;
    default:
      return false;
  }
}

constexpr bool IsQuote(char16_t a_unit) noexcept { return a_unit == u'"' || a_unit == u'\''; }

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

// One word, lower-cased only as far as the tests read it: its head covers
// every keyword and prefix, its tail every tag ending.
class LoweredWord {
 public:
  static constexpr size_t kHead = 24;
  static constexpr size_t kTail = 8;

  LoweredWord(const char16_t* a_begin, size_t a_length) noexcept : m_length(a_length) {
    m_headLength = a_length < kHead ? a_length : kHead;
    for (size_t i = 0; i < m_headLength; ++i) m_head[i] = Lower(a_begin[i]);
    m_tailLength = a_length < kTail ? a_length : kTail;
    const char16_t* tail = a_begin + a_length - m_tailLength;
    for (size_t i = 0; i < m_tailLength; ++i) m_tail[i] = Lower(tail[i]);
  }

  bool Is(u16string_view a_word) const noexcept {
    return m_length == a_word.size() && u16string_view(m_head, m_headLength) == a_word;
  }
  template <size_t N>
  bool IsOneOf(const u16string_view (&a_words)[N]) const noexcept {
    for (u16string_view word : a_words) {
      if (Is(word)) return true;
    }
    return false;
  }
  bool StartsWith(u16string_view a_prefix) const noexcept {
    return u16string_view(m_head, m_headLength).starts_with(a_prefix);
  }
  template <size_t N>
  bool EndsWithOneOf(const u16string_view (&a_suffixes)[N]) const noexcept {
    const u16string_view tail(m_tail, m_tailLength);
    for (u16string_view suffix : a_suffixes) {
      if (tail.ends_with(suffix)) return true;
    }
    return false;
  }

 private:
  size_t m_length;
  size_t m_headLength;
  size_t m_tailLength;
  char16_t m_head[kHead];
  char16_t m_tail[kTail];
};

template <size_t N>
constexpr bool AllFit(const u16string_view (&a_words)[N], size_t a_limit) {
  for (u16string_view word : a_words) {
    if (word.size() > a_limit) return false;
  }
  return true;
}
static_assert(AllFit(kJScriptWords, LoweredWord::kHead) && AllFit(kVbScriptWords, LoweredWord::kHead) &&
              AllFit(kWriterWords, LoweredWord::kHead) && AllFit(kTagEndings, LoweredWord::kTail));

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

    const LoweredWord word(text.data() + wordStart, i - wordStart);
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

    if (word.IsOneOf(kJScriptWords)) return kJScript;
    if (word.IsOneOf(kVbScriptWords)) return kVbScript;
    if (word.IsOneOf(kWriterWords)) {
      writer = true;
    } else if (!writer && word.EndsWithOneOf(kTagEndings)) {
      return kHtml;
    }
    wordStart = ++i;
  }

  if (writer || (text.find(u");") != kNotFound && text.find(u'{') != kNotFound)) return kJScript;
  return SniffedType::kNone;
}

}  // namespace Vantle
