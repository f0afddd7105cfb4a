/*
 * Turns the pattern file of a policy folder into a list of patterns and counts their matches in a
 * text. Load creates the object and passes it to the nested Reader, which checks one section at a
 * time and throws at the first setting it refuses. Scan then runs Count over the list, and Count
 * picks the word, card-number or regex search. Nothing changes the list after Load, so Scan takes
 * no lock. No reported count exceeds kMaxCount.
 */
#include "host/posted_patterns.h"

#include <map>

#include "host/policy_error.h"
#include "host/policy_text.h"
#include "host/url_parts.h"

namespace xrsm::services {

namespace {

constexpr const char* kPatternsFile = "patterns.conf";
// The posted-content entry holds 35 UTF-16 units and a NUL; names are ASCII.
constexpr size_t kMaxNameBytes = 35;
// A pattern reports how often it matched; counting stops here.
constexpr uint32_t kMaxCount = 1000;

// Bytes from 0x80 up count as word bytes, so a UTF-8 letter beside a word prevents a match: "caf"
// is not found in "café".
bool IsWordByte(char a_char) {
  const auto byte = static_cast<unsigned char>(a_char);
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' ||
         byte >= 0x80;
}

char Lower(char a_char) { return a_char >= 'A' && a_char <= 'Z' ? static_cast<char>(a_char - 'A' + 'a') : a_char; }

}  // namespace

// Walks from the last digit and doubles every second one; for "59" the 9 stays, the 5 becomes 10
// and then 1, and the sum 10 passes. The caller must pass digits only, as nothing here checks
// them.
bool PassesLuhn(std::string_view a_digits) noexcept {
  unsigned sum = 0;
  bool doubled = false;
  for (size_t i = a_digits.size(); i > 0; --i) {
    unsigned digit = static_cast<unsigned>(a_digits[i - 1] - '0');
    if (doubled) {
      digit *= 2;
      if (digit > 9) digit -= 9;
    }
    sum += digit;
    doubled = !doubled;
  }
  return !a_digits.empty() && sum % 10 == 0;
}

uint32_t CountCardNumbers(std::string_view a_text) noexcept {
  constexpr size_t kMinDigits = 13;
  constexpr size_t kMaxDigits = 19;
  uint32_t count = 0;
  size_t i = 0;
  while (i < a_text.size() && count < kMaxCount) {
    const auto isDigit = [&](size_t a_at) { return a_at < a_text.size() && a_text[a_at] >= '0' && a_text[a_at] <= '9'; };
    // A run may start only at a digit with no word byte before it, so the digits in "id4111" are
    // skipped one by one.
    if (!isDigit(i) || (i > 0 && IsWordByte(a_text[i - 1]))) {
      ++i;
      continue;
    }
    char digits[kMaxDigits + 1];
    size_t length = 0;
    bool tooLong = false;
    size_t at = i;
    while (isDigit(at)) {
      // The 20th digit marks the run as too long and is not stored, which keeps writes inside the
      // array. The scan still goes on to the end of the run, so its tail is not taken for a number
      // of its own.
      if (length == kMaxDigits) tooLong = true;
      if (!tooLong) digits[length++] = a_text[at];
      ++at;
      // One separator between two digits keeps the run going.
      if ((a_text.size() > at) && (a_text[at] == ' ' || a_text[at] == '-') && isDigit(at + 1)) ++at;
    }
    const bool bounded = at == a_text.size() || !IsWordByte(a_text[at]);
    if (!tooLong && bounded && length >= kMinDigits && PassesLuhn(std::string_view(digits, length))) ++count;
    i = at;
  }
  return count;
}

uint32_t CountWord(std::string_view a_text, std::string_view a_word) noexcept {
  // An empty word must not get into the loop: a match at 0 would set i to 0 - 1, and the next step
  // would bring it back to 0.
  if (a_word.empty() || a_text.size() < a_word.size()) return 0;
  uint32_t count = 0;
  for (size_t i = 0; i + a_word.size() <= a_text.size() && count < kMaxCount; ++i) {
    if (i > 0 && IsWordByte(a_text[i - 1])) continue;
    size_t j = 0;
    while (j < a_word.size() && Lower(a_text[i + j]) == a_word[j]) ++j;
    if (j != a_word.size()) continue;
    const size_t end = i + a_word.size();
    if (end < a_text.size() && IsWordByte(a_text[end])) continue;
    ++count;
    // The loop's own ++i then moves to end, so matches never overlap.
    i = end - 1;
  }
  return count;
}

class PostedPatterns::Reader {
 public:
  static void Read(PostedPatterns& a_patterns, const PolicyText& a_text) {
    for (const PolicySection& section : a_text.sections()) {
      SectionReader reader(a_text, section);
      // The unnamed section exists only when it holds entries, so front() has an entry to name.
      if (section.name.empty()) reader.Fail(section.entries.front().line, "settings must follow a [pattern] line");
      if (section.name.size() > kMaxNameBytes) {
        reader.Fail(section.line, "the pattern name '" + section.name + "' is longer than 35 characters");
      }
      for (const char c : section.name) {
        if (static_cast<unsigned char>(c) >= 0x80) reader.Fail(section.line, "pattern names are ASCII");
      }
      Pattern pattern;
      pattern.name = section.name;
      const auto match = reader.Take("match");
      if (!match) reader.Fail(section.line, "[" + section.name + "] needs a match (words, regex or card-number)");
      static const std::map<std::string_view, Kind> kinds = {
          {"words", Kind::kWords}, {"regex", Kind::kRegex}, {"card-number", Kind::kCardNumber}};
      const auto kind = kinds.find(match->value);
      if (kind == kinds.end()) {
        reader.Fail(match->line, "match expects words, regex or card-number, not '" + match->value + "'");
      }
      pattern.kind = kind->second;
      // Without an action line the pattern keeps its default, refuse.
      if (const auto action = reader.Take("action")) {
        if (action->value != "refuse" && action->value != "report") {
          reader.Fail(action->line, "action expects refuse or report, not '" + action->value + "'");
        }
        pattern.refuse = action->value == "refuse";
      }
      // Moved into the policy at once, so the compiled pattern is freed
      // whatever the rest of the section brings.
      a_patterns.m_patterns.push_back(std::move(pattern));
      // This reference holds only while the vector does not grow; the next push_back comes with
      // the next section.
      Pattern& stored = a_patterns.m_patterns.back();
      switch (stored.kind) {
        case Kind::kWords: {
          for (const PolicyEntry& entry : reader.TakeAll("word")) {
            if (entry.value.empty()) reader.Fail(entry.line, "an empty word matches nothing");
            // CountWord lowers only the text's side of the comparison, so a word stored with a
            // capital could never match.
            stored.words.push_back(AsciiLower(entry.value));
          }
          if (stored.words.empty()) reader.Fail(section.line, "[" + section.name + "] lists no word");
          break;
        }
        case Kind::kRegex: {
          const auto regex = reader.Take("regex");
          if (!regex || regex->value.empty()) reader.Fail(section.line, "[" + section.name + "] needs a regex");
          bool ignoreCase = false;
          if (const auto entry = reader.Take("ignore_case")) ignoreCase = SwitchValue(reader, *entry);
          stored.regex = new regex_t;
          const int result = ::regcomp(stored.regex, regex->value.c_str(), REG_EXTENDED | (ignoreCase ? REG_ICASE : 0));
          if (result != 0) {
            char message[256];
            ::regerror(result, stored.regex, message, sizeof(message));
            // regerror reads the regex_t, so it goes first. The pointer must be null before Fail
            // throws, or the destructor would free the expression again.
            delete stored.regex;
            stored.regex = nullptr;
            reader.Fail(regex->line, "bad regular expression '" + regex->value + "': " + message);
          }
          break;
        }
        case Kind::kCardNumber:
          break;
      }
      // Also refuses keys of another kind, such as a word line in a regex section.
      reader.Finish();
    }
  }
};

PostedPatterns::~PostedPatterns() {
  for (Pattern& pattern : m_patterns) {
    if (pattern.regex != nullptr) {
      ::regfree(pattern.regex);
      delete pattern.regex;
    }
  }
}

std::shared_ptr<const PostedPatterns> PostedPatterns::Load(const std::filesystem::path& a_policyFolder) {
  // Owned before Read runs, so a refused policy still releases the expressions compiled so far.
  std::shared_ptr<PostedPatterns> patterns(new PostedPatterns(a_policyFolder));
  const std::filesystem::path path = patterns->m_sources.Record(kPatternsFile);
  if (!Present(path)) return patterns;
  Reader::Read(*patterns, PolicyText::Load(path, kPatternsFile));
  return patterns;
}

uint32_t PostedPatterns::Count(const Pattern& a_pattern, std::string_view a_text) const {
  switch (a_pattern.kind) {
    case Kind::kWords: {
      uint32_t count = 0;
      // Each word adds at most 1000, and the sum is capped again: 600 and 700 give 1000.
      for (const std::string& word : a_pattern.words) count += CountWord(a_text, word);
      return std::min(count, kMaxCount);
    }
    case Kind::kCardNumber:
      return CountCardNumbers(a_text);
    case Kind::kRegex: {
      uint32_t count = 0;
      size_t at = 0;
      // The module's bytes end where their size says, with no NUL after
      // them; regexec is given a terminated copy, so that nothing that
      // treats its text as a C string reads past the end.
      const std::string terminated(a_text);
      const char* text = terminated.c_str();
      // REG_STARTEND searches the given range, NUL bytes included.
      while (at <= a_text.size() && count < kMaxCount) {
        regmatch_t match[1];
        match[0].rm_so = static_cast<regoff_t>(at);
        match[0].rm_eo = static_cast<regoff_t>(a_text.size());
        // Later searches do not start at the beginning of the text, so '^' must not match there;
        // otherwise "^a" would count three times in "aaa" instead of once.
        const int flags = REG_STARTEND | (at > 0 ? REG_NOTBOL : 0);
        if (::regexec(a_pattern.regex, text, 1, match, flags) != 0) break;
        ++count;
        const auto end = static_cast<size_t>(match[0].rm_eo);
        // An empty match moves one byte on, or the loop would find it again at the same place.
        // "x*" in "ab" matches empty at 0, 1 and 2, giving 3.
        at = end > static_cast<size_t>(match[0].rm_so) ? end : end + 1;
      }
      return count;
    }
  }
  return 0;
}

std::vector<PatternMatch> PostedPatterns::Scan(std::string_view a_text) const {
  std::vector<PatternMatch> matches;
  for (const Pattern& pattern : m_patterns) {
    const uint32_t count = Count(pattern, a_text);
    if (count != 0) matches.push_back({pattern.name, pattern.refuse, count});
  }
  return matches;
}

}  // namespace xrsm::services
