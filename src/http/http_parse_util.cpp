#include "http/http_parse_util.h"

#include <cerrno>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Sixteen bytes at a time where the line has them: a request target is
// long enough for a byte loop to show.
size_t FindSeparator(std::string_view a_line, size_t a_from = 0) noexcept {
  size_t at = a_from;
#if defined(__SSE2__)
  constexpr size_t kBlock = sizeof(__m128i);
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  for (; at < a_line.size() && a_line.size() - at >= kBlock; at += kBlock) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a_line.data() + at));
    const __m128i blanks = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab));
    const __m128i lineEnds = _mm_or_si128(_mm_cmpeq_epi8(bytes, carriageReturn), _mm_cmpeq_epi8(bytes, lineFeed));
    const int found = _mm_movemask_epi8(_mm_or_si128(blanks, lineEnds));
    if (found != 0) return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
#endif
  for (; at < a_line.size(); ++at) {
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

// RestOfLine for a rest that starts with a non-separator, so that trimming
// never meets a text of line-end bytes only.
std::string_view RestOfLineView(std::string_view a_line, size_t a_from) noexcept {
  std::string_view rest = a_line.substr(a_from);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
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
constexpr bool AreDigitDotDigit() {
  for (const KnownVersion& known : kKnownVersions) {
    if (known.number.size() != 3 || known.number[1] != '.') return false;
  }
  return true;
}
static_assert(AreDigitDotDigit());

}  // namespace

void TrimLineEnd(std::string& a_text) {
  const size_t last = a_text.find_last_not_of("\r\n");
  if (last == std::string::npos) return;
  a_text.erase(last + 1);
}

bool SplitRequestLine(std::string_view a_line, bool a_wantVersion, RequestLineTokens& a_tokens) {
  const size_t methodEnd = FindSeparator(a_line);
  if (methodEnd == kNone || methodEnd == 0) {
    XRSM_TRACE(kMessageModel, kError, 1, a_line.size());
    return false;
  }
  const std::string_view method = a_line.substr(0, methodEnd);
  a_tokens.method = method;

  const size_t targetStart = FindNonSeparator(a_line, methodEnd);
  if (targetStart == kNone) {
    XRSM_TRACE(kMessageModel, kError, 2, a_line.size());
    return false;
  }
  const size_t targetEnd = FindSeparator(a_line, targetStart);
  if (targetEnd == kNone) {
    // HTTP/0.9 simple request: "GET target" and nothing else. The target
    // runs to the end of the line, which then holds no line end (CR and LF
    // are separators) and is not empty (it starts with a non-separator).
    if (method != kSimpleRequestMethod) {
      XRSM_TRACE(kMessageModel, kError, 3, std::string(method));
      return false;
    }
    a_tokens.target = a_line.substr(targetStart);
    if (a_wantVersion) a_tokens.version = kSimpleRequestVersion;
    return true;
  }

  a_tokens.target = a_line.substr(targetStart, targetEnd - targetStart);
  if (!a_wantVersion) return true;
  const size_t versionStart = FindNonSeparator(a_line, targetEnd);
  if (versionStart == kNone) {
    XRSM_TRACE(kMessageModel, kError, 5, a_line.size());
    return false;
  }
  a_tokens.version = RestOfLineView(a_line, versionStart);
  return true;
}

bool SplitRequestLine(std::string_view a_line, std::string* a_method, std::string* a_target, std::string* a_version) {
  RequestLineTokens tokens;
  const bool split = SplitRequestLine(a_line, a_version != nullptr, tokens);
  // Every token found is written, also when a later step failed.
  if (a_method != nullptr && !tokens.method.empty()) a_method->assign(tokens.method);
  if (a_target != nullptr && !tokens.target.empty()) a_target->assign(tokens.target);
  if (a_version != nullptr && !tokens.version.empty()) a_version->assign(tokens.version);
  return split;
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
  // Every known number is "d.d": two bytes tell them apart.
  const std::string_view number = a_text.substr(kVersionPrefix.size());
  if (number.size() == 3 && number[1] == '.') {
    for (const KnownVersion& known : kKnownVersions) {
      if (number[0] == known.number[0] && number[2] == known.number[2]) {
        *a_major = known.major;
        *a_minor = known.minor;
        return true;
      }
    }
  }
  XRSM_TRACE(kMessageModel, kError, 12, std::string(a_text));
  return false;
}

RequestMethod MethodOf(std::string_view a_method) noexcept {
  if (EqualsIgnoringAsciiCase(a_method, "GET")) return RequestMethod::kGet;
  if (EqualsIgnoringAsciiCase(a_method, "POST")) return RequestMethod::kPost;
  return RequestMethod::kOther;
}

bool ParseRequestLine(std::string_view a_line, RequestLineSummary& a_summary) {
  RequestLineTokens tokens;
  if (!SplitRequestLine(a_line, true, tokens)) return false;
  a_summary.method = MethodOf(tokens.method);
  return ParseHttpVersion(tokens.version, &a_summary.majorVersion, &a_summary.minorVersion);
}

bool CHttpParseUtil::ParseRequestLine(std::string_view a_line) {
  RequestLineTokens tokens;
  const bool split = SplitRequestLine(a_line, true, tokens);
  if (!tokens.method.empty()) m_method.assign(tokens.method);
  if (!tokens.target.empty()) m_requestUri.assign(tokens.target);
  if (!split) return false;
  return ParseHttpVersion(tokens.version, &m_majorVersion, &m_minorVersion);
}

bool CHttpParseUtil::ParseStatusLine(std::string_view a_line) {
  std::string version;
  if (!SplitStatusLine(a_line, &version, &m_statusCode, &m_reasonPhrase)) return false;
  return ParseHttpVersion(version, &m_majorVersion, &m_minorVersion);
}

}  // namespace Vantle
