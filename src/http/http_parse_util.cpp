#include "http/http_parse_util.h"

#include <cerrno>
#include <cstdlib>

#include "support/ascii_case.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("http/http_parse_util");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kMessageModel;

constexpr size_t kNone = std::string_view::npos;
constexpr size_t kStatusCodeLength = 3;
constexpr std::string_view kVersionPrefix = "HTTP/";
constexpr std::string_view kSimpleRequestMethod = "GET";
constexpr std::string_view kSimpleRequestVersion = "HTTP/0.9";

// The separators of a start line (kLineWhitespace), tested byte by byte:
// the library's find_first_of searches the set once per byte of the line.
constexpr bool IsSeparator(char a_byte) noexcept {
  return a_byte == ' ' || a_byte == '\t' || a_byte == '\r' || a_byte == '\n';
}
static_assert(kLineWhitespace.size() == 4 && IsSeparator(kLineWhitespace[0]) && IsSeparator(kLineWhitespace[1]) &&
              IsSeparator(kLineWhitespace[2]) && IsSeparator(kLineWhitespace[3]));

size_t FindSeparator(std::string_view a_line, size_t a_from = 0) noexcept {
  for (size_t at = a_from; at < a_line.size(); ++at) {
    if (IsSeparator(a_line[at])) return at;
  }
  return kNone;
}

size_t FindNonSeparator(std::string_view a_line, size_t a_from) noexcept {
  for (size_t at = a_from; at < a_line.size(); ++at) {
    if (!IsSeparator(a_line[at])) return at;
  }
  return kNone;
}

// The rest of the line from a_from with its line end removed.
std::string RestOfLine(std::string_view a_line, size_t a_from) {
  std::string rest(a_line.substr(a_from));
  TrimLineEnd(rest);
  return rest;
}

struct KnownVersion {
  std::string_view number;
  int32_t major;
  int32_t minor;
};
constexpr KnownVersion kKnownVersions[] = {
    {"1.1", 1, 1},
    {"1.0", 1, 0},
    {"0.9", 0, 9},
};

}  // namespace

void TrimLineEnd(std::string& a_text) {
  const size_t last = a_text.find_last_not_of("\r\n");
  if (last == std::string::npos) return;
  a_text.erase(last + 1);
}

bool SplitRequestLine(std::string_view a_line, std::string* a_method, std::string* a_target, std::string* a_version) {
  const size_t methodEnd = FindSeparator(a_line);
  if (methodEnd == kNone || methodEnd == 0) {
    XRSM_TRACE(kMessageModel, kError, 1, a_line.size());
    return false;
  }
  const std::string_view method = a_line.substr(0, methodEnd);
  if (a_method != nullptr) a_method->assign(method);

  const size_t targetStart = FindNonSeparator(a_line, methodEnd);
  if (targetStart == kNone) {
    XRSM_TRACE(kMessageModel, kError, 2, a_line.size());
    return false;
  }
  const size_t targetEnd = FindSeparator(a_line, targetStart);
  if (targetEnd == kNone) {
    // HTTP/0.9 simple request: "GET target" and nothing else.
    if (method != kSimpleRequestMethod) {
      XRSM_TRACE(kMessageModel, kError, 3, std::string(method));
      return false;
    }
    std::string target = RestOfLine(a_line, targetStart);
    if (target.empty()) {
      XRSM_TRACE(kMessageModel, kError, 4, a_line.size());
      return false;
    }
    if (a_target != nullptr) *a_target = std::move(target);
    if (a_version != nullptr) a_version->assign(kSimpleRequestVersion);
    return true;
  }

  if (a_target != nullptr) a_target->assign(a_line.substr(targetStart, targetEnd - targetStart));
  if (a_version == nullptr) return true;
  const size_t versionStart = FindNonSeparator(a_line, targetEnd);
  if (versionStart == kNone) {
    XRSM_TRACE(kMessageModel, kError, 5, a_line.size());
    return false;
  }
  *a_version = RestOfLine(a_line, versionStart);
  return true;
}

bool SplitStatusLine(std::string_view a_line, std::string* a_version, uint32_t* a_statusCode, std::string* a_reason) {
  const size_t versionEnd = FindSeparator(a_line);
  if (versionEnd == kNone || versionEnd == 0) {
    XRSM_TRACE(kMessageModel, kError, 6, a_line.size());
    return false;
  }
  if (a_version != nullptr) a_version->assign(a_line.substr(0, versionEnd));

  const size_t codeStart = FindNonSeparator(a_line, versionEnd);
  if (codeStart == kNone) {
    XRSM_TRACE(kMessageModel, kError, 7, a_line.size());
    return false;
  }
  // The code runs to the next separator; without one it runs to the end of
  // the line (which then holds no CR or LF, both being separators).
  const size_t codeEnd = FindSeparator(a_line, codeStart);
  const std::string code(a_line.substr(codeStart, codeEnd == kNone ? kNone : codeEnd - codeStart));
  if (code.size() != kStatusCodeLength) {
    XRSM_TRACE(kMessageModel, kError, 8, code);
    return false;
  }
  // Parsed as the C library's string-to-unsigned conversion does; every byte
  // of the token must be consumed.
  char* parsedEnd = nullptr;
  errno = 0;
  const unsigned long number = std::strtoul(code.c_str(), &parsedEnd, 10);
  if (parsedEnd != code.c_str() + code.size()) {
    XRSM_TRACE(kMessageModel, kError, 9, code);
    return false;
  }
  if (a_statusCode != nullptr) *a_statusCode = static_cast<uint32_t>(number);
  // Hosts hand lines over with or without their CR LF: a code followed by
  // nothing but the line end ends the line, as one without it does. A blank
  // after the code still asks for a reason phrase.
  if (codeEnd == kNone || a_line.find_first_not_of("\r\n", codeEnd) == kNone) return true;

  const size_t reasonStart = FindNonSeparator(a_line, codeEnd);
  if (reasonStart == kNone) {
    XRSM_TRACE(kMessageModel, kError, 10, a_line.size());
    return false;
  }
  if (a_reason != nullptr) *a_reason = RestOfLine(a_line, reasonStart);
  return true;
}

bool ParseHttpVersion(std::string_view a_text, int32_t* a_major, int32_t* a_minor) {
  if (a_text.size() <= kVersionPrefix.size()) return false;
  if (!EqualsIgnoringAsciiCase(a_text.substr(0, kVersionPrefix.size()), kVersionPrefix)) {
    XRSM_TRACE(kMessageModel, kError, 11, std::string(a_text));
    return false;
  }
  if (a_major == nullptr || a_minor == nullptr) return true;
  const std::string_view number = a_text.substr(kVersionPrefix.size());
  for (const KnownVersion& known : kKnownVersions) {
    if (number == known.number) {
      *a_major = known.major;
      *a_minor = known.minor;
      return true;
    }
  }
  XRSM_TRACE(kMessageModel, kError, 12, std::string(a_text));
  return false;
}

bool CHttpParseUtil::ParseRequestLine(std::string_view a_line) {
  std::string version;
  if (!SplitRequestLine(a_line, &m_method, &m_requestUri, &version)) return false;
  return ParseHttpVersion(version, &m_majorVersion, &m_minorVersion);
}

bool CHttpParseUtil::ParseStatusLine(std::string_view a_line) {
  std::string version;
  if (!SplitStatusLine(a_line, &version, &m_statusCode, &m_reasonPhrase)) return false;
  return ParseHttpVersion(version, &m_majorVersion, &m_minorVersion);
}

}  // namespace Vantle
