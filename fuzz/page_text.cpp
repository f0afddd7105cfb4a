// The text operations that fill a notification page, over any page and any
// value: HTML escaping in each code page, placeholder replacement, marker
// sections and the base tag.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/double_byte.h"
#include "support/ascii_case.h"
#include "urlfilter/notification_pages.h"

namespace {

using namespace Vantle;

// Every page listed gets the round trip in CheckEscape, and those for which IsDoubleByteCodePage
// is false get the stricter byte search as well.
constexpr uint32_t kCodePages[] = {65001, 28591, 28592, 28595, 950, 936, 932, 20932, 949, 65000};

struct Markers {
  std::string_view opening;
  std::string_view closing;
};
constexpr Markers kKnownMarkers[] = {
    {kContinueBrowseOpening, kContinueBrowseClosing},
    {kHighSecurityOpening, kHighSecurityClosing},
    {kLowSecurityOpening, kLowSecurityClosing},
};

// Unescape takes the first row that matches. No entity here is a prefix of another, so the order
// of rows does not matter, but an entity that EscapeHtml writes and this table lacks fails the
// round trip.
constexpr std::string_view kEntities[][2] = {
    {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "},
};

// The text an escaped text stands for; false when an "&" starts no entity.
bool Unescape(std::string_view a_escaped, std::string& a_text) {
  a_text.clear();
  for (size_t at = 0; at < a_escaped.size();) {
    if (a_escaped[at] != '&') {
      a_text += a_escaped[at++];
      continue;
    }
    bool known = false;
    for (const auto& entity : kEntities) {
      // Near the end of the text substr returns fewer characters, so a cut-off "&am" compares
      // unequal instead of being read past its end. Decoded text is not scanned again: "&amp;lt;"
      // gives "&lt;", not "<".
      if (a_escaped.substr(at, entity[0].size()) == entity[0]) {
        a_text += entity[1];
        at += entity[0].size();
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  return true;
}

void CheckEscape(const std::string& a_text, uint32_t a_codePage) {
  std::string escaped = a_text;
  EscapeHtml(escaped, a_codePage);
  std::string restored;
  FUZZ_CHECK(Unescape(escaped, restored) && restored == a_text, "escaping loses nothing");
  // In a double-byte page a byte with the value of a special character may belong to a pair, which
  // a search by bytes cannot tell from a character of its own. "&" is not searched for, as
  // entities start with it; a bare one already fails Unescape.
  if (!Platform::IsDoubleByteCodePage(a_codePage)) {
    FUZZ_CHECK(escaped.find_first_of("<>\"' ") == std::string::npos, "no special byte is left");
  }
}

// Left-to-right replacement, each occurrence once.
std::string Replaced(const std::string& a_page, std::string_view a_placeholder, std::string_view a_value) {
  // An empty placeholder is found at every position and would never move the search forward, so
  // the loop would not end.
  if (a_placeholder.empty()) return a_page;
  std::string result;
  size_t from = 0;
  // The search runs over the original page, never over the result, so a value that contains the
  // placeholder is not replaced again. With page "aaa", placeholder "aa" and value "a", the match
  // at 0 adds "a", the search resumes at 2 and the rest gives "aa".
  for (size_t found = a_page.find(a_placeholder); found != std::string::npos;
       found = a_page.find(a_placeholder, from)) {
    result.append(a_page, from, found - from);
    result += a_value;
    from = found + a_placeholder.size();
  }
  return result.append(a_page, from);
}

void CheckReplace(const std::string& a_page, const std::string& a_placeholder, const std::string& a_value) {
  std::string page = a_page;
  FUZZ_CHECK(ReplaceAll(page, a_placeholder.c_str(), a_value.c_str()), "replacement succeeds");
  // The model takes both texts through c_str() too, so each side sees them cut at their first NUL,
  // while the page keeps its NULs.
  FUZZ_CHECK(page == Replaced(a_page, a_placeholder.c_str(), a_value.c_str()), "each occurrence is replaced once");
  page = a_page;
  FUZZ_CHECK(!ReplaceAll(page, nullptr, a_value.c_str()) && !ReplaceAll(page, a_placeholder.c_str(), nullptr),
             "a null text fails");
  FUZZ_CHECK(page == a_page, "a failed replacement leaves the page");
}

void CheckSections(const std::string& a_page, std::string_view a_opening, std::string_view a_closing) {
  std::string page = a_page;
  RemoveSections(page, a_opening, a_closing);
  FUZZ_CHECK(page.size() <= a_page.size(), "removing sections never adds");
  if (a_opening.empty() || a_closing.empty()) {
    FUZZ_CHECK(page == a_page, "empty markers change nothing");
    return;
  }
  const size_t opening = page.find(a_opening);
  // Testing the first opening is enough, since a closing after a later one also follows the first.
  // The search starts past the opening, so markers that overlap, such as "ab" and "b" in "ab",
  // make no section.
  FUZZ_CHECK(opening == std::string::npos || page.find(a_closing, opening + a_opening.size()) == std::string::npos,
             "no complete section is left");
  std::string again = page;
  RemoveSections(again, a_opening, a_closing);
  FUZZ_CHECK(again == page, "removing again changes nothing");
}

void CheckBaseTag(const std::string& a_page, const std::string& a_folder) {
  std::string page = a_page;
  InsertBaseTag(page, a_folder);
  size_t head = std::string::npos;
  // Adding 7 to the position, rather than taking 7 from the size, keeps a page shorter than
  // "</head>" from wrapping round to a huge bound.
  for (size_t at = 0; head == std::string::npos && at + 7 <= a_page.size(); ++at) {
    if (EqualsIgnoringAsciiCase(std::string_view(a_page).substr(at, 7), "</head>")) head = at;
  }
  if (head == std::string::npos) {
    FUZZ_CHECK(page == a_page, "a page without a head end gets no tag");
    return;
  }
  constexpr std::string_view kTagStart = "<base href=\"file://";
  FUZZ_CHECK(page.compare(head, kTagStart.size(), kTagStart) == 0, "the tag goes before the first head end");
  const size_t end = page.find('"', head + kTagStart.size());
  FUZZ_CHECK(end != std::string::npos && page.compare(end, 2, "\">") == 0,
             "a quote in the folder cannot end the attribute");
  // Cutting from the head end through the closing "\">" must give back the original page, so a
  // change anywhere else shows up here.
  FUZZ_CHECK(page.substr(0, head) + page.substr(end + 2) == a_page, "the tag is all that is added");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  FuzzedDataProvider input(a_data, a_size);
  const uint32_t codePage = input.PickValueInArray(kCodePages);
  const Markers known = input.PickValueInArray(kKnownMarkers);
  const bool ownMarkers = input.ConsumeBool();
  // All four texts are read whichever markers are used, so the choice of markers does not shift
  // the bytes that become the page.
  const std::string placeholder = input.ConsumeRandomLengthString(32);
  const std::string value = input.ConsumeRandomLengthString(256);
  const std::string opening = input.ConsumeRandomLengthString(32);
  const std::string closing = input.ConsumeRandomLengthString(32);
  // The page takes all the bytes left, so it has to be read last.
  const std::string page = input.ConsumeRemainingBytesAsString();

  CheckEscape(value, codePage);
  CheckEscape(page, codePage);
  CheckReplace(page, placeholder, value);
  if (ownMarkers) {
    CheckSections(page, opening, closing);
  } else {
    CheckSections(page, known.opening, known.closing);
  }
  CheckBaseTag(page, value);
  return 0;
}
