// The settings texts of a policy folder: "key = value" lines, grouped into
// "[name]" sections, '#' starting a comment line. Entries before the first
// section belong to the unnamed section. Reading keeps every entry with its
// line, so whoever interprets a value can refuse it with the line that
// holds it.
//
// SectionReader takes the keys a section may hold one by one; Finish()
// refuses any key left over, so a misspelt key is an error, not a silently
// ignored setting. Values are plain text: the helpers below turn them into
// switches, numbers and lists and refuse what does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xrsm::services {

struct PolicyEntry {
  std::string key;
  std::string value;
  size_t line = 0;
};

struct PolicySection {
  std::string name;  // empty for the entries before the first section
  size_t line = 0;
  std::vector<PolicyEntry> entries;
};

class PolicyText {
 public:
  // Throws PolicyError.
  static PolicyText Load(const std::filesystem::path& a_path, const std::string& a_shownName);

  const std::string& source() const noexcept { return m_source; }
  // In file order; the unnamed section comes first and only when it holds
  // entries. Section names are unique.
  const std::vector<PolicySection>& sections() const noexcept { return m_sections; }
  [[noreturn]] void Fail(size_t a_line, const std::string& a_problem) const;

 private:
  class Builder;
  std::string m_source;
  std::vector<PolicySection> m_sections;
};

// Takes the entries of one section key by key.
class SectionReader {
 public:
  SectionReader(const PolicyText& a_text, const PolicySection& a_section);

  // The value of a key that may appear once; a second entry is an error.
  std::optional<PolicyEntry> Take(std::string_view a_key);
  // Every entry of a key that may repeat, in file order.
  std::vector<PolicyEntry> TakeAll(std::string_view a_key);
  // Refuses the first entry no Take asked for.
  void Finish() const;

  const PolicySection& section() const noexcept { return m_section; }
  [[noreturn]] void Fail(size_t a_line, const std::string& a_problem) const { m_text.Fail(a_line, a_problem); }
  // "[name]" or "the top of the file", for messages.
  std::string Where() const;

 private:
  const PolicyText& m_text;
  const PolicySection& m_section;
  std::vector<bool> m_taken;
};

// Value helpers; each refuses a value that does not fit with the entry's line.
bool SwitchValue(const SectionReader& a_reader, const PolicyEntry& a_entry);
uint64_t NumberValue(const SectionReader& a_reader, const PolicyEntry& a_entry, uint64_t a_max);
int64_t SignedValue(const SectionReader& a_reader, const PolicyEntry& a_entry, int64_t a_min, int64_t a_max);
// Comma-separated items, each trimmed; empty items are refused; an empty
// value is an empty list.
std::vector<std::string> ListValue(const SectionReader& a_reader, const PolicyEntry& a_entry);
// A text of at most a_maxBytes bytes.
std::string TextValue(const SectionReader& a_reader, const PolicyEntry& a_entry, size_t a_maxBytes);

std::string_view TrimBlanks(std::string_view a_text);

}  // namespace xrsm::services
