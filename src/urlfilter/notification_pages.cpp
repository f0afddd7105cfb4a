/*
 * Loads page templates from disk and edits page text in memory. Loading reads the whole file and
 * then adds the base tag, so each copy taken from a loaded template carries it already. The text
 * operations work on the caller's string: escaping and replacing build a second string and swap it
 * in at the end, while cutting sections erases in place. Values must be escaped before they are
 * inserted, because replacing copies them as they are.
 */
#include "urlfilter/notification_pages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/codepage.h"
#include "platform/double_byte.h"
#include "support/ascii_case.h"
#include "support/module_info.h"
#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("urlfilter/notification_pages")

namespace Vantle {
namespace {

constexpr size_t kReadBlock = 512;
constexpr std::string_view kClosingHead = "</head>";

// The unique_ptr calls this only for a non-null file, so a failed fopen needs no special case.
struct FileCloser {
  void operator()(std::FILE* a_file) const noexcept { std::fclose(a_file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The entity that replaces a byte, or empty when the byte stays.
std::string_view EntityOf(char a_byte) noexcept {
  switch (a_byte) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    case ' ':
      return "&nbsp;";
    default:
      return {};
  }
}

}  // namespace

CAltContents::~CAltContents() = default;

int32_t CAltContents::LoadFromFile(const std::string& a_name) {
  m_contents.clear();
  if (a_name.empty()) return XRSM_OK;
  return LoadFromFolder(GetModuleFolder(), a_name);
}

int32_t CAltContents::LoadFromFolder(const std::string& a_folder, const std::string& a_name) {
  m_contents.clear();
  if (a_name.empty()) return XRSM_OK;
  if (a_folder.empty()) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, a_name);
    return XRSM_E_FAILED;
  }
  // No separator is added, so a_folder has to end with one.
  const std::string path = a_folder + a_name;
  errno = 0;
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) {
    // Saved at once, because the trace call could change errno before the return value is chosen.
    const int error = errno;
    XRSM_TRACE(Trace::kManager, Trace::kError, 2, path, static_cast<int32_t>(error));
    return error == ENOENT || error == ENOTDIR ? XRSM_E_NOT_FOUND : XRSM_E_FILE;
  }
  char block[kReadBlock];
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof(block), file.get());
    m_contents.append(block, got);
    // A full block means that more may follow; a short one means end of file or an error, which
    // ferror tells apart. A file of 1024 bytes takes a third read that returns 0.
    if (got == sizeof(block)) continue;
    if (std::ferror(file.get()) != 0) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 3, path, static_cast<int32_t>(errno));
      // Drops the blocks read so far, so that a truncated page is not taken for a template.
      m_contents.clear();
      return XRSM_E_FILE;
    }
    break;
  }
  InsertBaseTag(m_contents, a_folder);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 4, path, static_cast<uint64_t>(m_contents.size()));
  return XRSM_OK;
}

void InsertBaseTag(std::string& a_page, std::string_view a_folder) {
  for (size_t at = a_page.find("</"); at != std::string::npos; at = a_page.find("</", at + 1)) {
    // Seven characters are compared, so "</HEAD>" matches but "</header>" does not, as its seventh
    // is "e". Near the end of the page substr returns fewer, which cannot match.
    if (!EqualsIgnoringAsciiCase(std::string_view(a_page).substr(at, kClosingHead.size()), kClosingHead)) continue;
    std::string tag = "<base href=\"file://";
    for (const char c : a_folder) {
      if (c == '"') {
        tag += "&quot;";
      } else {
        tag += c;
      }
    }
    tag += "\">";
    a_page.insert(at, tag);
    return;
  }
}

void EscapeHtml(std::string& a_text) { EscapeHtml(a_text, Platform::AnsiCodePage()); }

void EscapeHtml(std::string& a_text, uint32_t a_codePage) {
  const bool doubleByte = Platform::IsDoubleByteCodePage(a_codePage);
  // Stays empty until the first byte that needs an entity, so a text without one is not copied.
  // "a<b" is copied from its second byte on and ends as "a&lt;b". Escaping twice is not harmless:
  // "&lt;" would become "&amp;lt;".
  std::string escaped;
  bool changed = false;
  for (size_t at = 0; at < a_text.size(); ++at) {
    const char byte = a_text[at];
    if (doubleByte && at + 1 < a_text.size() &&
        Platform::IsDoubleBytePair(a_codePage, static_cast<uint8_t>(byte), static_cast<uint8_t>(a_text[at + 1]))) {
      if (changed) escaped.append(a_text, at, 2);
      ++at;
      continue;
    }
    const std::string_view entity = EntityOf(byte);
    if (entity.empty()) {
      if (changed) escaped += byte;
      continue;
    }
    if (!changed) {
      // The first replacement: everything before it is copied once.
      escaped.reserve(a_text.size() + a_text.size() / 4 + entity.size());
      escaped.assign(a_text, 0, at);
      changed = true;
    }
    escaped += entity;
  }
  if (changed) a_text.swap(escaped);
}

bool ReplaceAll(std::string& a_page, const char* a_placeholder, const char* a_value) {
  if (a_placeholder == nullptr || a_value == nullptr) return false;
  const std::string_view placeholder(a_placeholder);
  if (placeholder.empty()) return true;
  size_t found = a_page.find(placeholder);
  if (found == std::string::npos) return true;
  const std::string_view value(a_value);
  try {
    std::string filled;
    filled.reserve(a_page.size() + (value.size() > placeholder.size() ? value.size() - placeholder.size() : 0));
    size_t copied = 0;
    // The search runs over the old page and resumes behind the placeholder, so a value that
    // contains the placeholder cannot cause a loop. The page is swapped only after all copying,
    // which keeps it whole if an allocation fails.
    for (; found != std::string::npos; found = a_page.find(placeholder, copied)) {
      filled.append(a_page, copied, found - copied);
      filled += value;
      copied = found + placeholder.size();
    }
    filled.append(a_page, copied, std::string::npos);
    a_page.swap(filled);
  } catch (const std::bad_alloc&) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 5, a_placeholder);
    return false;
  }
  return true;
}

void RemoveSections(std::string& a_page, std::string_view a_opening, std::string_view a_closing) {
  if (a_opening.empty() || a_closing.empty()) return;
  // No opening marker lies before the one found, and text before a cut is
  // never changed: the next search may start where a marker joined across
  // the cut could begin, which gives what a search from the start gives.
  size_t from = 0;
  for (;;) {
    const size_t opening = a_page.find(a_opening, from);
    if (opening == std::string::npos) return;
    // Sections do not nest: the cut ends at the first closing marker after the opening one, even
    // if another opening marker lies between them.
    const size_t closing = a_page.find(a_closing, opening + a_opening.size());
    if (closing == std::string::npos) return;
    a_page.erase(opening, closing + a_closing.size() - opening);
    // With a 22-character opening marker and a cut at 100, the search resumes at 79; a cut at 10
    // resumes at 0, which avoids an unsigned underflow.
    from = opening >= a_opening.size() - 1 ? opening - (a_opening.size() - 1) : 0;
  }
}

}  // namespace Vantle
