// Start lines and header values as the host hands them over, one line of
// any bytes: the request-line and status-line tokenisers, the version
// parser, the line-end trimmer, header value extraction and the
// Content-Encoding code of a value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http/content_encoding.h"
#include "http/http_header_container.h"
#include "http/http_parse_util.h"

namespace {

using namespace Vantle;

// False for an empty text too, which is why the token checks below test for emptiness separately.
bool HasSeparator(std::string_view a_text) { return a_text.find_first_of(kLineWhitespace) != std::string_view::npos; }

// Accepts 1.0, 1.1 and 0.9 only; a parser that let 1.2 or 2.0 through would fail the checks that
// call this.
bool IsKnownVersion(int32_t a_major, int32_t a_minor) {
  return (a_major == 1 && (a_minor == 0 || a_minor == 1)) || (a_major == 0 && a_minor == 9);
}

// Runs the tokeniser and the parser over the same line and compares them one way: what parses must
// also split, into the same method and target, while a line that splits may still be refused by
// the parser.
void CheckRequestLine(std::string_view a_line) {
  std::string method;
  std::string target;
  std::string version;
  const bool split = SplitRequestLine(a_line, &method, &target, &version);
  // Without the version asked for, the target ends the work.
  FUZZ_CHECK(!split || SplitRequestLine(a_line, nullptr, nullptr, nullptr), "a request line splits only with outputs");
  if (split) {
    FUZZ_CHECK(!method.empty() && !HasSeparator(method), "method is one token");
    FUZZ_CHECK(a_line.substr(0, method.size()) == method, "method starts the line");
    FUZZ_CHECK(!target.empty() && !HasSeparator(target), "target is one token");
    // The search starts behind the method so that the method's own text cannot pass for the
    // target: in "GET GET HTTP/1.1" it starts at offset 3 and finds the target at 4.
    FUZZ_CHECK(a_line.find(target, method.size()) != std::string_view::npos, "target comes from the line");
    FUZZ_CHECK(!version.empty(), "a split line has a version text");
  }
  CHttpParseUtil parse;
  if (parse.ParseRequestLine(a_line)) {
    FUZZ_CHECK(split && parse.m_method == method && parse.m_requestUri == target, "parse agrees with split");
    FUZZ_CHECK(IsKnownVersion(parse.m_majorVersion, parse.m_minorVersion), "version is one of the three");
  }
}

void CheckStatusLine(std::string_view a_line) {
  std::string version;
  uint32_t code = 0;
  // The marker tells a reason the tokeniser left alone from one it wrote. Had the string started
  // empty, an empty phrase written by mistake would look like no phrase at all.
  std::string reason = "untouched";
  const bool split = SplitStatusLine(a_line, &version, &code, &reason);
  if (split) {
    FUZZ_CHECK(!version.empty() && !HasSeparator(version), "version is one token");
    FUZZ_CHECK(a_line.substr(0, version.size()) == version, "version starts the line");
    FUZZ_CHECK(reason == "untouched" || !reason.empty(), "a written reason phrase is not empty");
  }
  CHttpParseUtil parse;
  if (parse.ParseStatusLine(a_line)) {
    FUZZ_CHECK(split && parse.m_statusCode == code, "parse agrees with split");
    FUZZ_CHECK(IsKnownVersion(parse.m_majorVersion, parse.m_minorVersion), "version is one of the three");
  }
}

void CheckTrim(std::string_view a_line) {
  std::string trimmed(a_line);
  TrimLineEnd(trimmed);
  // substr clamps its length, so a trimmed text that had grown would compare unequal here as well.
  FUZZ_CHECK(a_line.substr(0, trimmed.size()) == trimmed, "trimming only cuts the end");
  // Also true for an empty line, which keeps the back() calls below to lines with at least one
  // other byte, where a correct trim leaves something to look at.
  const bool onlyLineEnds = a_line.find_first_not_of("\r\n") == std::string_view::npos;
  if (onlyLineEnds) {
    FUZZ_CHECK(trimmed == a_line, "a text of line ends alone stays");
  } else {
    FUZZ_CHECK(trimmed.back() != '\r' && trimmed.back() != '\n', "no line end is left");
    FUZZ_CHECK(a_line.substr(trimmed.size()).find_first_not_of("\r\n") == std::string_view::npos,
               "only line ends are cut");
  }
}

void CheckHeaderValue(std::string_view a_line) {
  CHttpHeaderContainer container;
  container.AddLine(std::string(a_line));
  std::string value = "untouched";
  const bool found = container.GetValue(value);
  const size_t colon = a_line.find(':');
  // "Host:" counts as found, with an empty value. For that line colon + 1 equals the size, a
  // position where searching for an empty text still succeeds, so the check on the value's origin
  // holds.
  FUZZ_CHECK(found == (colon != std::string_view::npos), "a value is found exactly when there is a colon");
  if (!found) {
    FUZZ_CHECK(value == "untouched", "a missing value leaves the output");
    return;
  }
  FUZZ_CHECK(a_line.find(value, colon + 1) != std::string_view::npos, "the value comes from after the colon");
  if (!value.empty()) {
    FUZZ_CHECK(value.front() != ' ' && value.front() != '\t', "leading blanks are skipped");
  }
  int32_t major = 0;
  int32_t minor = 0;
  if (ParseHttpVersion(value, &major, &minor)) FUZZ_CHECK(IsKnownVersion(major, minor), "version is one of the three");
  const int32_t encoding = ContentEncodingFromHeaderValue(value);
  // Every value, even an empty or unknown one, must map into this range; the test relies on kNone
  // being the lowest code and kDeflate the highest.
  FUZZ_CHECK(encoding >= ContentEncoding::kNone && encoding <= ContentEncoding::kDeflate, "a known encoding code");
  if (IsIdentityEncoding(value)) FUZZ_CHECK(encoding == ContentEncoding::kNone, "identity is no encoding");
}

}  // namespace

// libFuzzer calls this once for each input. The bytes carry no terminator, so the view takes its
// length from a_size and NUL bytes stay part of the line. The four checks share no state and could
// run in any order.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  const std::string_view line(reinterpret_cast<const char*>(a_data), a_size);
  CheckRequestLine(line);
  CheckStatusLine(line);
  CheckTrim(line);
  CheckHeaderValue(line);
  return 0;
}
