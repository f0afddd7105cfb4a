/*
 * Sends a request's header block to the host's component and applies the lines it answers with to
 * the message. The answer is checked completely before the first line is applied. The text is then
 * handled as views, not copies: they point into the local answer or into host memory, so both the
 * answer and the output object have to live until ApplyLines is done. The log line comes last.
 */
#include "urlfilter/header_rewrite.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "http/proxy_engine_output.h"
#include "http/scan_data.h"
#include "support/ascii_case.h"
#include "support/format_bounded.h"
#include "support/trace.h"
#include "urlfilter/check_context.h"
#include "xrsm/components.h"
#include "xrsm/header_rewrite.h"

XRSM_TRACE_UNIT("urlfilter/header_rewrite");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kManager;
using Trace::kVerbose;

// A line of the new block becomes a piece, whose length is 32 bits.
constexpr uint64_t kMaxHeaderTextLength = UINT32_MAX;

// The text the answer's text object holds, or false when the object cannot
// be read: a length beyond its capacity (or, inline, beyond the inline
// bytes), beyond what a piece can hold, or a null pointer.
bool ReadHeaderText(const XrsmHeaderRewriteAnswer& a_answer, std::string_view& a_text) {
  const XrsmTextObject& object = a_answer.headers;
  // Together with the next test this bounds an inline text: its length is at most the capacity,
  // which is below the inline size.
  if (object.length > object.capacity || object.length > kMaxHeaderTextLength) return false;
  if (object.capacity < XRSM_TEXT_INLINE_CAPACITY) {
    a_text = std::string_view(object.storage.inlineText, static_cast<size_t>(object.length));
    return true;
  }
  // A null pointer is refused even when the length is 0.
  if (object.storage.pointer == nullptr) return false;
  a_text = std::string_view(object.storage.pointer, static_cast<size_t>(object.length));
  return true;
}

// Maximal runs of bytes other than CR and LF; there are no empty lines.
std::vector<std::string_view> SplitLines(std::string_view a_text) {
  // For example, "GET / HTTP/1.1\r\nA: 1\r\n\r\n" gives two lines, bytes 0 to 13 and 16 to 19; the
  // search from byte 20 finds only line ends and stops.
  std::vector<std::string_view> lines;
  size_t position = 0;
  while (position < a_text.size()) {
    const size_t start = a_text.find_first_not_of("\r\n", position);
    if (start == std::string_view::npos) break;
    size_t end = a_text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = a_text.size();
    lines.push_back(a_text.substr(start, end - start));
    position = end;
  }
  return lines;
}

void ApplyLines(const std::vector<std::string_view>& a_lines, CHttpScanDataBase& a_message) {
  if (a_lines.empty()) return;
  const std::string_view first = a_lines.front();
  // The request line is replaced only by a GET line with something after the blank. Another first
  // line is traced and dropped, and is not tried as a header either.
  if (first.size() > 4 && StartsWithIgnoringAsciiCase(first, "GET ")) {
    a_message.ReplaceRequestLine(std::string(first));
  } else {
    XRSM_TRACE(kManager, kInformation, 1, std::string(first));
  }
  for (size_t i = 1; i < a_lines.size(); ++i) {
    const std::string_view line = a_lines[i];
    // The name is passed with its colon: "Host: a" looks for "Host:". A line without a colon is
    // skipped.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // A header the message lacks is not added: the replace finds nothing.
    a_message.ReplaceHeaderLine(line.substr(0, colon + 1), std::string(line));
  }
}

int32_t PostRewriteLog(const CheckContext& a_context, size_t a_newLength) {
  // The fixed text takes 38 characters and a 64-bit size at most 20 digits, so 96 bytes hold the
  // line and its terminator.
  char narrow[96];
  const int written = FormatBounded(narrow, sizeof narrow, "Modify headers. Size changed to %zu bytes", a_newLength);
  if (written < 0) return XRSM_E_FAILED;
  // Widening byte by byte is correct here because the text is pure ASCII.
  const std::u16string line(narrow, narrow + written);
  return a_context.host.PostLogLine(a_context.kind, XRSM_COMPONENT_HEADER_REWRITE, line.c_str(), 0);
}

}  // namespace

int32_t RewriteRequestHeaders(const CheckContext& a_context, CHttpScanDataBase& a_message) {
  if (a_message.IsAlternativeTemplate()) return XRSM_OK;
  if (a_message.GetDirection() != XRSM_DIRECTION_REQUEST || !a_message.IsHeaderPhase()) return XRSM_OK;

  const uint32_t blockSize = a_message.GetHeaderBlockSize();
  // The size is a marker in this case, not a length to allocate. The request goes on unchanged, as
  // it does when memory runs out below.
  if (blockSize == kHeaderBlockTooLarge) {
    XRSM_TRACE(kManager, kError, 2, blockSize);
    return XRSM_OK;
  }
  std::string block;
  try {
    // The extra byte is for the terminating zero, which request.size does not count.
    block.resize(static_cast<size_t>(blockSize) + 1);
  } catch (const std::bad_alloc&) {
    XRSM_TRACE(kManager, kError, 2, blockSize);
    return XRSM_OK;
  }
  const uint32_t written = a_message.WriteHeaderBlock(block.data(), blockSize);
  block[written] = '\0';

  ComponentRequest request{};
  request.type = XRSM_REQUEST_HEADER_REWRITE;
  request.version = XRSM_REQUEST_VERSION;
  request.size = written;
  request.record = block.data();
  CProxyEngineOutput output(a_context.headerRewriteHandle, a_context.host.table());
  const int32_t result = a_context.host.CallComponent(a_context.headerRewriteHandle, &request, output.GetOutput());
  if (result != XRSM_OK) {
    XRSM_TRACE(kManager, kError, 3, result);
    return XRSM_E_FAILED;
  }
  if (output.GetData() == nullptr || output.GetSize() != sizeof(XrsmHeaderRewriteAnswer)) {
    XRSM_TRACE(kManager, kError, 4, output.GetSize());
    a_context.host.ReportError(a_context.kind, XRSM_MODULE_COMPONENT, XRSM_E_FAILED);
    return XRSM_E_FAILED;
  }
  // The host's bytes carry no alignment promise: read them as a copy.
  XrsmHeaderRewriteAnswer answer;
  // The output is not released after this copy, since a text that is not inline still lies behind
  // a host pointer.
  std::memcpy(&answer, output.GetData(), sizeof answer);
  if (answer.changed == 0) {
    XRSM_TRACE(kManager, kVerbose, 5);
    return XRSM_OK;
  }
  std::string_view text;
  if (!ReadHeaderText(answer, text)) {
    XRSM_TRACE(kManager, kError, 6, answer.headers.length, answer.headers.capacity);
    a_context.host.ReportError(a_context.kind, XRSM_MODULE_COMPONENT, XRSM_E_FAILED);
    return XRSM_E_FAILED;
  }
  ApplyLines(SplitLines(text), a_message);

  // The logged size is that of the component's text, line ends included, not of the resulting
  // message. The message is already changed at this point, so a refused log line returns failure
  // with the new lines in place.
  const int32_t posted = PostRewriteLog(a_context, text.size());
  if (posted != XRSM_OK) {
    XRSM_TRACE(kManager, kError, 7, posted);
    return XRSM_E_FAILED;
  }
  return XRSM_FLOW_HEADERS_REWRITTEN;
}

}  // namespace Vantle
