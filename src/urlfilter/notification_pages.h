// Notification page templates and the text operations that fill them.
//
// A template is an HTML file in the module's own folder, read as raw bytes
// (no character-set conversion: the page goes out in the file's own
// encoding). At refusal time a copy of it has its placeholders replaced and
// its marker sections kept or cut; values put into a page are escaped
// first. Everything here works on caller-owned strings and holds no lock:
// the template store (template_store.h) guards the loaded copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantle {

// Placeholders and marker sections the module fills in a page.
inline constexpr char kPlaceholderUrl[] = "%URL%";
inline constexpr char kPlaceholderCategory[] = "%Category%";
inline constexpr char kPlaceholderCategoryGroup[] = "%CategoryGroup%";
inline constexpr char kPlaceholderCredibilityLevel[] = "%CredibilityLevel%";
inline constexpr char kPlaceholderScore[] = "%KSVScore%";
inline constexpr char kPlaceholderDestinationAddress[] = "%DestIP%";
inline constexpr char kPlaceholderChallenge[] = "%Challenge%";
inline constexpr char kPlaceholderAddToWhiteList[] = "%AddToWhiteList%";
inline constexpr char kPlaceholderAllowOnce[] = "%AllowOnce%";

inline constexpr std::string_view kContinueBrowseOpening = "<!--XrpxContinueBrowse-->";
inline constexpr std::string_view kContinueBrowseClosing = "<!--/XrpxContinueBrowse-->";
inline constexpr std::string_view kHighSecurityOpening = "<!--XrpxHighSecurity-->";
inline constexpr std::string_view kHighSecurityClosing = "<!--/XrpxHighSecurity-->";
inline constexpr std::string_view kLowSecurityOpening = "<!--XrpxLowSecurity-->";
inline constexpr std::string_view kLowSecurityClosing = "<!--/XrpxLowSecurity-->";

// One loaded template: the file's bytes as read, plus a base tag inserted
// before the first closing head tag so that relative links of the page
// (pictures, style sheets) resolve to files in the module's folder.
// Copied by value into the template store.
class CAltContents {
 public:
  CAltContents() = default;
  CAltContents(const CAltContents&) = default;
  CAltContents& operator=(const CAltContents&) = default;
  CAltContents(CAltContents&&) noexcept = default;
  CAltContents& operator=(CAltContents&&) noexcept = default;
  virtual ~CAltContents();

  // Reads a_name from the module's folder (no other search path). The
  // contents are cleared first. 0, or -1 when the module folder is
  // unknown, -6 when there is no such file, -8 when it cannot be opened
  // for another reason or a read fails (the contents are then empty).
  // An empty name gives 0 and empty contents.
  int32_t LoadFromFile(const std::string& a_name);
  // The same with the folder given, for the store and for tests.
  int32_t LoadFromFolder(const std::string& a_folder, const std::string& a_name);

  const std::string& GetContents() const noexcept { return m_contents; }

  std::string m_contents;
};

// Inserts the base tag naming a_folder before the first "</head>" (any
// letter case) of a_page; a page without one is left as it is. A double
// quote in the folder is written as "&quot;" so that it cannot end the
// attribute.
void InsertBaseTag(std::string& a_page, std::string_view a_folder);

// In place: & < > " ' and space become &amp; &lt; &gt; &quot; &#39; &nbsp;.
// In a double-byte ANSI code page the two bytes of a character are copied
// as they are; a lead byte not followed by a valid second byte is a byte
// of its own, so a character the escaping must change is never swallowed.
void EscapeHtml(std::string& a_text);
// The same rule for a code page given, for tests and callers that know it.
void EscapeHtml(std::string& a_text, uint32_t a_codePage);

// Replaces every occurrence of a_placeholder, left to right; the inserted
// value is not searched again. False when either text is null or memory
// runs out (the page is then unchanged). An empty placeholder changes
// nothing.
bool ReplaceAll(std::string& a_page, const char* a_placeholder, const char* a_value);

// Removes every section from an opening marker to the end of the next
// closing marker after it, markers included, until no opening marker or
// only one without a later closing marker is left.
void RemoveSections(std::string& a_page, std::string_view a_opening, std::string_view a_closing);

}  // namespace Vantle
