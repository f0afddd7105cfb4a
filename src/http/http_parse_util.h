// Start-line parsing: the tokenisers of the request line and the status line,
// the HTTP version parser and the line-end trimmer, and CHttpParseUtil, the
// holder of one parse. Text is narrow bytes; nothing here throws. Outputs are
// written as each token is found, so a failed parse leaves the tokens found
// before the failing step in the caller's variables. An absent (null) output
// is not written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantle {

// The separators between start-line tokens.
inline constexpr std::string_view kLineWhitespace = " \t\r\n";

// Removes trailing CR and LF bytes, unless the text holds nothing else.
void TrimLineEnd(std::string& a_text);

// "METHOD target VERSION"; a GET with a target only is an HTTP/0.9 simple
// request and yields the version text "HTTP/0.9".
bool SplitRequestLine(std::string_view a_line, std::string* a_method, std::string* a_target, std::string* a_version);

// The tokens of a request line as views into the line's text, valid while
// that text is. A token not (yet) found when the split ends is empty; every
// token found is not.
struct RequestLineTokens {
  std::string_view method;
  std::string_view target;
  std::string_view version;
};
// SplitRequestLine without copies. Without a_wantVersion the split ends
// after the target, as SplitRequestLine does for an absent version output.
bool SplitRequestLine(std::string_view a_line, bool a_wantVersion, RequestLineTokens& a_tokens);

// "VERSION code [reason]"; the code is three bytes of a base-10 number.
bool SplitStatusLine(std::string_view a_line, std::string* a_version, uint32_t* a_statusCode, std::string* a_reason);

// "HTTP/1.1", "HTTP/1.0" or "HTTP/0.9" (prefix in any letter case).
bool ParseHttpVersion(std::string_view a_text, int32_t* a_major, int32_t* a_minor);

// How the flows tell requests apart by their method (ASCII case ignored).
enum class RequestMethod : uint8_t { kOther, kGet, kPost };
RequestMethod MethodOf(std::string_view a_method) noexcept;

// A request line parsed in place: its method and version, as
// CHttpParseUtil::ParseRequestLine finds them, without copying a token.
// False for a line that CHttpParseUtil::ParseRequestLine does not take.
struct RequestLineSummary {
  RequestMethod method = RequestMethod::kOther;
  int32_t majorVersion = 0;
  int32_t minorVersion = 0;
};
bool ParseRequestLine(std::string_view a_line, RequestLineSummary& a_summary);

class CHttpParseUtil {
 public:
  CHttpParseUtil() = default;
  virtual ~CHttpParseUtil() = default;

  // Fill m_method, m_requestUri and the version.
  bool ParseRequestLine(std::string_view a_line);
  // Fills m_statusCode, m_reasonPhrase and the version.
  bool ParseStatusLine(std::string_view a_line);

  std::string m_method;
  std::string m_requestUri;
  uint32_t m_statusCode = 0;
  std::string m_reasonPhrase;
  int32_t m_majorVersion = 0;
  int32_t m_minorVersion = 0;
};

}  // namespace Vantle
