/*
 * Rewrites the message under scan as a 200 OK answer, and reads the clock as Unix seconds. The
 * version is learnt from the message's own first line, so this has to happen before the pieces are
 * cleared. The new status line, headers and optional page then go in, in the order they are sent.
 */
#include "http/synthetic_response.h"

#include <string>

#include "http/http_parse_util.h"
#include "platform/clock.h"
#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("http/synthetic_response");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kMessageModel;

constexpr int32_t kAnsweringComponents[] = {
    XRSM_COMPONENT_URL_FILTER,
    XRSM_COMPONENT_POSTED_CONTENT,
    XRSM_COMPONENT_DESTINATION,
    XRSM_COMPONENT_CONTENT_CHECK,
};

bool IsAnsweringComponent(int32_t a_component) {
  for (const int32_t component : kAnsweringComponents) {
    if (component == a_component) return true;
  }
  return false;
}

// The protocol version of the message under scan. Some transactions carry a
// request line in the status-line piece of a connection phase.
bool LearnVersion(const CHttpScanDataBase& a_data, CHttpParseUtil& a_parse) {
  if (a_data.GetDirection() == XRSM_DIRECTION_REQUEST) return a_parse.ParseRequestLine(a_data.GetRequestLine());
  const std::string statusLine = a_data.GetStatusLine();
  if (a_parse.ParseStatusLine(statusLine)) return true;
  // Outside a connection phase, a status line that does not parse leaves the version unknown.
  return a_data.TestFlags(XRSM_TXN_CONNECTION_PHASE) && a_parse.ParseRequestLine(statusLine);
}

}  // namespace

bool BuildSyntheticResponse(int32_t a_component, const char* a_page, uint32_t a_length, CHttpScanDataBase& a_data) {
  CHttpParseUtil parse;
  if (!LearnVersion(a_data, parse)) return false;

  a_data.ClearPieces();
  if (!IsAnsweringComponent(a_component) || parse.m_majorVersion != 1) return false;

  // Results of adding lines are not checked: a missing header line still
  // leaves a response the host can deliver.
  const bool http11 = parse.m_minorVersion == 1;
  if (http11) {
    a_data.InsertStatusLine("HTTP/1.1 200 OK\r\n");
    a_data.AddHeaderLine("Connection: close\r\n");
    a_data.AddHeaderLine("Cache-Control: no-cache\r\n");
  } else {
    a_data.InsertStatusLine("HTTP/1.0 200 OK\r\n");
    a_data.AddHeaderLine("Pragma: no-cache\r\n");
  }
  a_data.AddHeaderLine("Expires: 0\r\n");

  bool result = true;
  if (a_page != nullptr) {
    a_data.AddHeaderLine("Content-Type: text/html\r\n");
    // The same a_length sizes the body copy below, so header and body agree; without a page
    // neither is written and a_length is ignored.
    a_data.AddHeaderLine("Content-Length: " + std::to_string(a_length) + "\r\n");
    const ScanStatus status = a_data.SetBodyCopy(a_page, a_length);
    if (status != kScanOk) {
      XRSM_TRACE(kMessageModel, kError, 1, status);
      result = false;
    }
  }
  return result;
}

int64_t GetUnixTime() noexcept {
  const uint64_t now = Platform::CurrentFileTime();
  // Both values are made signed before subtracting, so a clock set before 1970 gives a negative
  // difference instead of wrapping. The division drops the fraction towards zero: 1.9 seconds
  // gives 1.
  const int64_t sinceEpoch = static_cast<int64_t>(now) - static_cast<int64_t>(Platform::kFileTimeUnixEpoch);
  return sinceEpoch / static_cast<int64_t>(Platform::kFileTimeTicksPerSecond);
}

}  // namespace Vantle
