// The posted-content check (component 8): patterns looked for in the
// values a user sends in query strings and posted bodies.
//
// patterns.conf holds one section per pattern; the section name is the
// name reported for it (at most 35 characters). A pattern matches
//   - words:        whole words, ignoring ASCII case ("word = ...", repeatable);
//   - regex:        a POSIX extended regular expression ("regex = ...",
//                   "ignore_case = on" optional);
//   - card-number:  runs of 13 to 19 digits, single spaces or dashes
//                   allowed between them, that pass the Luhn test.
// Its action is refuse (the request is answered with the form-data page) or
// report (logged, the request passes). Every matching pattern is one entry
// of the answer, its value the number of matches.
//
// Loaded by one thread, then shared read-only; a compiled regular
// expression is searched by several threads at once, which the C library
// allows.
#pragma once

#include <regex.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/policy_sources.h"

namespace xrsm::services {

struct PatternMatch {
  std::string name;
  bool refuse = false;
  uint32_t count = 0;
};

class PostedPatterns {
 public:
  // Without patterns.conf nothing matches. Throws PolicyError.
  static std::shared_ptr<const PostedPatterns> Load(const std::filesystem::path& a_policyFolder);

  // The patterns found in a text, in policy order.
  std::vector<PatternMatch> Scan(std::string_view a_text) const;

  const PolicySources& sources() const noexcept { return m_sources; }
  size_t size() const noexcept { return m_patterns.size(); }

  PostedPatterns(const PostedPatterns&) = delete;
  PostedPatterns& operator=(const PostedPatterns&) = delete;
  ~PostedPatterns();

 private:
  enum class Kind { kWords, kRegex, kCardNumber };
  struct Pattern {
    std::string name;
    Kind kind = Kind::kWords;
    bool refuse = true;
    std::vector<std::string> words;  // lower case
    regex_t* regex = nullptr;        // owned
  };
  class Reader;
  explicit PostedPatterns(std::filesystem::path a_root) : m_sources(std::move(a_root)) {}
  uint32_t Count(const Pattern& a_pattern, std::string_view a_text) const;

  std::vector<Pattern> m_patterns;
  PolicySources m_sources;
};

// Whether a digit string passes the Luhn test.
bool PassesLuhn(std::string_view a_digits) noexcept;
// The card numbers in a text (see above).
uint32_t CountCardNumbers(std::string_view a_text) noexcept;
// Whole-word occurrences of a lower-case word, ignoring ASCII case.
uint32_t CountWord(std::string_view a_text, std::string_view a_word) noexcept;

}  // namespace xrsm::services
