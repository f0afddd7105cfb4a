// Settings as a proxy developer writes them: a small "key = value" text that
// turns into one ModuleSettings, so a host can keep the module's blocks in a
// file a person reads and edits instead of in binary records.
//
// Format, one setting per line:
//   # a comment (only on a line of its own: a value may hold '#')
//   history_file = url_history.txt
//   excluded_extensions = gif, jpg, png
//   url_filter = on
// Keys are listed in settings_file.cpp; every key is optional, a key not
// given keeps the ModuleSettings default, a key given twice is an error.
// Numbers are decimal or 0x-prefixed hexadecimal; switches are on/off
// (also yes/no, true/false, 1/0); lists are comma-separated.
//
// The text is host configuration, yet nothing in it is trusted to fit: the
// file, every line, every text and every list are bounded, and a value that
// does not fit its block field is refused with the line that holds it rather
// than cut.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "hostkit/settings.h"

namespace xrsm::hostkit {

// Bounds of a settings text.
inline constexpr size_t kMaxSettingsFileBytes = 64 * 1024;
inline constexpr size_t kMaxSettingsLineBytes = 1024;

// What is wrong and where: what() reads "<source>:<line>: <problem>"; line
// is 0 for a problem of the file as a whole (missing, too large).
class SettingsFileError : public std::runtime_error {
 public:
  SettingsFileError(const std::string& a_source, size_t a_line, const std::string& a_problem);
  size_t line() const noexcept { return m_line; }
  const std::string& problem() const noexcept { return m_problem; }

 private:
  size_t m_line;
  std::string m_problem;
};

// Throws SettingsFileError. a_source names the text in messages.
ModuleSettings ParseSettingsText(std::string_view a_text, const std::string& a_source = "settings");
// Reads at most kMaxSettingsFileBytes of the file and parses it; the file
// name is the source in messages.
ModuleSettings LoadSettingsFile(const std::filesystem::path& a_path);

}  // namespace xrsm::hostkit
