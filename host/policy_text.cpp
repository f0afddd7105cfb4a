/*
 * Parses policy text into sections of key = value entries and lets loaders take out the entries
 * they know. Load() passes each line to Builder, which checks its form and adds it to the section
 * opened last. SectionReader then marks each entry taken from a section; its Finish() must come
 * after all the takes, as it rejects the first unmarked entry, so a misspelt key is reported. The
 * value functions turn an entry's text into a typed value or fail with its line number.
 */
#include "host/policy_text.h"

#include <charconv>
#include <map>

#include "host/bounded_lines.h"
#include "host/policy_error.h"

namespace xrsm::services {

namespace {

std::string Shown(std::string_view a_text) {
  // Keeps messages short: of a text of 45 bytes, the first 40 are shown, followed by three dots.
  constexpr size_t kShown = 40;
  return a_text.size() <= kShown ? std::string(a_text) : std::string(a_text.substr(0, kShown)) + "...";
}

bool IsKeyCharacter(char a_char) {
  return (a_char >= 'a' && a_char <= 'z') || (a_char >= 'A' && a_char <= 'Z') || (a_char >= '0' && a_char <= '9') ||
         a_char == '_' || a_char == '-' || a_char == '.';
}

}  // namespace

std::string_view TrimBlanks(std::string_view a_text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!a_text.empty() && blank(a_text.front())) a_text.remove_prefix(1);
  while (!a_text.empty() && blank(a_text.back())) a_text.remove_suffix(1);
  return a_text;
}

class PolicyText::Builder {
 public:
  // This first section has no name and takes the entries above the first [name] line. It also
  // means that Add() can rely on back().
  explicit Builder(PolicyText& a_text) : m_text(a_text) { m_text.m_sections.push_back({}); }

  void Add(std::string_view a_line, size_t a_number) {
    for (const char c : a_line) {
      // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
      // there and be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') m_text.Fail(a_number, "the line holds a control character");
    }
    const std::string_view line = TrimBlanks(a_line);
    // A # starts a comment only at the front of a line; after a value it is part of the value.
    if (line.empty() || line.front() == '#') return;
    if (line.front() == '[') {
      if (line.back() != ']') m_text.Fail(a_number, "a section line reads [name], not '" + Shown(line) + "'");
      // A line of only '[' has failed the check above, so there are at least two characters here
      // and size() - 2 cannot wrap around.
      const std::string_view name = TrimBlanks(line.substr(1, line.size() - 2));
      if (name.empty()) m_text.Fail(a_number, "the section has no name");
      // emplace leaves an existing entry alone, so for a repeated name previous still holds the
      // line where it was first given.
      const auto [previous, added] = m_lines.emplace(std::string(name), a_number);
      if (!added) {
        m_text.Fail(a_number, "section [" + std::string(name) + "] is given twice (first on line " +
                                  std::to_string(previous->second) + ")");
      }
      m_text.m_sections.push_back({std::string(name), a_number, {}});
      return;
    }
    // The first equals sign splits the line: 'a = b = c' has the key a and the value 'b = c'. An
    // empty value is accepted here, an empty key is not.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) m_text.Fail(a_number, "expected 'key = value', not '" + Shown(line) + "'");
    const std::string_view key = TrimBlanks(line.substr(0, equals));
    if (key.empty()) m_text.Fail(a_number, "the line has no key before '='");
    for (const char c : key) {
      if (!IsKeyCharacter(c)) m_text.Fail(a_number, "'" + Shown(key) + "' is not a key");
    }
    m_text.m_sections.back().entries.push_back(
        {std::string(key), std::string(TrimBlanks(line.substr(equals + 1))), a_number});
  }

  void Finish() {
    // Drops the unnamed section when nothing stood above the first [name] line. This has to wait
    // for the last line, since until then the section may still receive entries.
    if (m_text.m_sections.front().entries.empty()) m_text.m_sections.erase(m_text.m_sections.begin());
  }

 private:
  PolicyText& m_text;
  std::map<std::string, size_t> m_lines;
};

PolicyText PolicyText::Load(const std::filesystem::path& a_path, const std::string& a_shownName) {
  PolicyText text;
  // Set before the first line is read, because Fail() puts this name into its errors.
  text.m_source = a_shownName;
  Builder builder(text);
  BoundedLineReader reader(a_path, a_shownName, kConfigLimits);
  std::string_view line;
  while (reader.Next(line)) builder.Add(line, reader.LineNumber());
  builder.Finish();
  return text;
}

void PolicyText::Fail(size_t a_line, const std::string& a_problem) const {
  throw PolicyError(m_source, a_line, a_problem);
}

SectionReader::SectionReader(const PolicyText& a_text, const PolicySection& a_section)
    : m_text(a_text), m_section(a_section), m_taken(a_section.entries.size(), false) {}

std::string SectionReader::Where() const {
  return m_section.name.empty() ? std::string("the top of the file") : "[" + m_section.name + "]";
}

std::optional<PolicyEntry> SectionReader::Take(std::string_view a_key) {
  std::optional<PolicyEntry> found;
  for (size_t i = 0; i < m_section.entries.size(); ++i) {
    const PolicyEntry& entry = m_section.entries[i];
    if (entry.key != a_key) continue;
    // The loop runs on after a match so that a second entry with the same key is reported with
    // both line numbers, instead of one silently winning.
    if (found) {
      Fail(entry.line, std::string(a_key) + " is given twice in " + Where() + " (first on line " +
                           std::to_string(found->line) + ")");
    }
    m_taken[i] = true;
    found = entry;
  }
  return found;
}

// For keys that may be repeated: returns every match in file order, and an empty vector when there
// is none.
std::vector<PolicyEntry> SectionReader::TakeAll(std::string_view a_key) {
  std::vector<PolicyEntry> entries;
  for (size_t i = 0; i < m_section.entries.size(); ++i) {
    if (m_section.entries[i].key != a_key) continue;
    m_taken[i] = true;
    entries.push_back(m_section.entries[i]);
  }
  return entries;
}

void SectionReader::Finish() const {
  for (size_t i = 0; i < m_section.entries.size(); ++i) {
    if (!m_taken[i]) {
      const PolicyEntry& entry = m_section.entries[i];
      Fail(entry.line, "unknown key '" + Shown(entry.key) + "' in " + Where());
    }
  }
}

bool SwitchValue(const SectionReader& a_reader, const PolicyEntry& a_entry) {
  static const std::map<std::string_view, bool> words = {{"on", true},  {"off", false}, {"yes", true},
                                                         {"no", false}, {"true", true}, {"false", false},
                                                         {"1", true},   {"0", false}};
  // The match is exact and case-sensitive, so On is refused.
  const auto found = words.find(a_entry.value);
  if (found == words.end()) {
    a_reader.Fail(a_entry.line, a_entry.key + " expects on or off, not '" + Shown(a_entry.value) + "'");
  }
  return found->second;
}

uint64_t NumberValue(const SectionReader& a_reader, const PolicyEntry& a_entry, uint64_t a_max) {
  std::string_view text = a_entry.value;
  int base = 10;
  // 0x1F is read as 31. A bare 0x is too short for the prefix; it stays decimal, parsing stops at
  // the x and the entry fails.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // For an unsigned value from_chars accepts neither a sign nor leading blanks, and it reports
  // overflow as an error. Comparing stop with end refuses trailing text, as in 10k.
  if (text.empty() || error != std::errc() || stop != end || value > a_max) {
    a_reader.Fail(a_entry.line, a_entry.key + " expects a number from 0 to " + std::to_string(a_max) + ", not '" +
                                    Shown(a_entry.value) + "'");
  }
  return value;
}

int64_t SignedValue(const SectionReader& a_reader, const PolicyEntry& a_entry, int64_t a_min, int64_t a_max) {
  std::string_view text = a_entry.value;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  // Decimal only, with an optional minus: +5 fails because from_chars takes no plus, and 0x10
  // because parsing stops after the 0. Both limits are allowed values.
  if (text.empty() || error != std::errc() || stop != end || value < a_min || value > a_max) {
    a_reader.Fail(a_entry.line, a_entry.key + " expects a number from " + std::to_string(a_min) + " to " +
                                    std::to_string(a_max) + ", not '" + Shown(a_entry.value) + "'");
  }
  return value;
}

std::vector<std::string> ListValue(const SectionReader& a_reader, const PolicyEntry& a_entry) {
  std::vector<std::string> items;
  const std::string_view text = a_entry.value;
  // An empty value is an empty list; without this it would fail below as a list with one empty
  // entry.
  if (text.empty()) return items;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    const std::string_view item =
        TrimBlanks(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (item.empty()) a_reader.Fail(a_entry.line, a_entry.key + " has an empty entry");
    items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    // After a trailing comma start equals text.size(), where substr is still valid and gives an
    // empty item, so 'a,' fails just as 'a,,b' does.
    start = comma + 1;
  }
  return items;
}

std::string TextValue(const SectionReader& a_reader, const PolicyEntry& a_entry, size_t a_maxBytes) {
  // The limit counts bytes, not characters, so an accented letter in UTF-8 uses two or more. A
  // longer value is refused, not cut.
  if (a_entry.value.size() > a_maxBytes) {
    a_reader.Fail(a_entry.line, a_entry.key + " takes at most " + std::to_string(a_maxBytes) + " bytes, this value has " +
                                    std::to_string(a_entry.value.size()));
  }
  return a_entry.value;
}

}  // namespace xrsm::services
