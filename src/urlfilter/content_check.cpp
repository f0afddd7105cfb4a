/*
 * Passes a message to the content-check component piece by piece and turns the answers into one
 * flow result. RunContentCheck picks the pieces by direction and phase, and a ContentExchange
 * gathers the answers while they are sent. Afterwards a report record may be posted and, for a
 * refusal, a page delivered, each under its own option bit. Failures to read or send a piece are
 * not refusals, so the message then passes unless an earlier piece was refused.
 */
#include "urlfilter/content_check.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "http/proxy_engine_output.h"
#include "http/scan_data.h"
#include "support/text_conversion.h"
#include "support/trace.h"
#include "urlfilter/check_context.h"
#include "urlfilter/check_pages.h"
#include "urlfilter/scan_services.h"
#include "xrsm/components.h"
#include "xrsm/constants.h"
#include "xrsm/content_check.h"

XRSM_TRACE_UNIT("urlfilter/content_check")

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kManager;
using Trace::kVerbose;

// One unit less than the field holds, kept for the terminator.
constexpr size_t kReportUrlMax = sizeof(XrsmContentCheckReport::url) / sizeof(char16_t) - 1;

// The answers of one exchange so far: a refusal ends it, a report or a
// refusal asks for the report record.
class ContentExchange {
 public:
  // Keeps a reference, so the context must outlive the exchange.
  explicit ContentExchange(const CheckContext& a_context) : m_context(a_context) {}

  // Sends one piece; false once the component refused.
  bool Send(int32_t a_code, const void* a_bytes, uint32_t a_size) {
    const int32_t answer = SendContentPiece(m_context.host, m_context.contentCheckHandle, a_code, a_bytes, a_size);
    if (answer == XRSM_CONTENT_ANSWER_REPORT) m_reported = true;
    if (answer == XRSM_CONTENT_ANSWER_REFUSE) m_refused = true;
    // A refusal sticks, but Send does not test it beforehand: callers must stop at the first
    // false, or the component gets further pieces.
    return !m_refused;
  }
  bool Send(int32_t a_code, const std::string& a_text) {
    return Send(a_code, a_text.data(), static_cast<uint32_t>(a_text.size()));
  }

  bool Refused() const noexcept { return m_refused; }
  bool Reported() const noexcept { return m_reported || m_refused; }

 private:
  const CheckContext& m_context;
  bool m_refused = false;
  bool m_reported = false;
};

// The message's start line and headers as one block. Nothing when no
// buffer can hold it, which is reported to the host as -7.
bool CopyHeaderBlock(const CheckContext& a_context, const CHttpScanDataBase& a_message, std::string& a_block) {
  // The size can be a marker value instead of a length, so it is tested before the resize.
  const uint32_t size = a_message.GetHeaderBlockSize();
  bool allocated = size != kHeaderBlockTooLarge;
  if (allocated) {
    try {
      a_block.resize(size);
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  }
  if (!allocated) {
    XRSM_TRACE(kManager, kError, 3, size);
    a_context.host.ReportError(a_context.kind, XRSM_COMPONENT_CONTENT_CHECK, XRSM_E_NO_MEMORY);
    return false;
  }
  // Trimmed to the count actually written, so no filler bytes from the resize are sent as headers.
  a_block.resize(a_message.WriteHeaderBlock(a_block.data(), size));
  return true;
}

// The body's bytes. A File body is loaded first, because the data of a File
// piece is its path; one that cannot be loaded is not sent.
struct BodyBytes {
  const void* data = nullptr;
  uint32_t size = 0;
};
bool ReadBodyBytes(CHttpScanDataBase& a_message, BodyBytes& a_body) {
  const ScanStatus loaded = a_message.LoadBodyToMemory();
  // Having no body is not a failure here: the piece then goes out with a null pointer and size 0.
  if (loaded != kScanOk && loaded != kScanNoBody) {
    XRSM_TRACE(kManager, kError, 4, loaded);
    return false;
  }
  if (const MessagePiece* body = a_message.GetBodyPiece(); body != nullptr) {
    a_body.data = body->data;
    a_body.size = body->data != nullptr ? body->length : 0;
  }
  return true;
}

void SendRequestPieces(const CheckContext& a_context, CHttpScanDataBase& a_message, ContentExchange& a_exchange) {
  if (a_message.IsHeaderPhase()) {
    std::string block;
    // The headers are copied before the URL is sent, so when the copy fails the component sees
    // neither piece.
    if (!CopyHeaderBlock(a_context, a_message, block)) return;
    if (!a_exchange.Send(XRSM_CONTENT_PIECE_URL, a_message.GetUrl())) return;
    a_exchange.Send(XRSM_CONTENT_PIECE_REQUEST_HEADERS, block);
  } else if (a_message.IsBodyPhase()) {
    BodyBytes body;
    if (ReadBodyBytes(a_message, body)) a_exchange.Send(XRSM_CONTENT_PIECE_REQUEST_BODY, body.data, body.size);
  }
}

void SendResponsePieces(const CheckContext& a_context, CHttpScanDataBase& a_message, ContentExchange& a_exchange) {
  if (a_message.IsHeaderPhase()) {
    std::string block;
    if (CopyHeaderBlock(a_context, a_message, block)) a_exchange.Send(XRSM_CONTENT_PIECE_RESPONSE_HEADERS, block);
    return;
  }
  if (!a_message.HasBody()) return;
  BodyBytes body;
  if (!ReadBodyBytes(a_message, body)) return;
  // Outside the header and body phases the body goes alone, without the ids before it or the end
  // piece after it.
  if (!a_message.IsBodyPhase()) {
    a_exchange.Send(XRSM_CONTENT_PIECE_RESPONSE_BODY, body.data, body.size);
    return;
  }
  // The body phase of a response: who asked for it, the body, then the end
  // of the body; the first refusal ends the sequence.
  const XrsmTransactionRecord& record = *a_message.GetRecord();
  // The ids travel as decimal text: a process id of 1234 is sent as the four bytes "1234". The end
  // value below is sent as a binary integer instead.
  if (!a_exchange.Send(XRSM_CONTENT_PIECE_PROCESS_ID, std::to_string(record.processId))) return;
  if (!a_exchange.Send(XRSM_CONTENT_PIECE_THREAD_ID, std::to_string(record.threadId))) return;
  if (!a_exchange.Send(XRSM_CONTENT_PIECE_RESPONSE_BODY, body.data, body.size)) return;
  const int32_t endValue = XRSM_CONTENT_END_BODY;
  a_exchange.Send(XRSM_CONTENT_PIECE_END, &endValue, sizeof endValue);
}

void PostReport(const CheckContext& a_context, uint8_t a_options, const CHttpScanDataBase& a_message) {
  XrsmContentCheckReport report{};
  char16_t* wide = nullptr;
  // If the conversion fails, the report is still posted, with an empty URL.
  if (AnsiToWide(a_message.GetUrl().c_str(), &wide)) {
    // Takes ownership before the string is built, because that allocation can throw and would leak
    // the buffer.
    const std::unique_ptr<char16_t[]> owner(wide);
    const std::u16string url(wide);
    // copy writes no terminator; the zeroed record supplies it, even for a URL cut to the limit.
    url.copy(report.url, std::min(url.size(), kReportUrlMax));
  }
  report.reportValue = (a_options & XRSM_CONTENT_OPTION_REPORT_VALUE) != 0 ? 1 : 0;
  const int32_t posted = a_context.host.PostRecord(a_context.kind, XRSM_COMPONENT_CONTENT_CHECK, &report, sizeof report);
  if (posted != 0) XRSM_TRACE(kManager, kError, 5, posted);
}

}  // namespace

int32_t SendContentPiece(const Host& a_host, XrsmHandle a_handle, int32_t a_code, const void* a_bytes,
                         uint32_t a_size) {
  ComponentRequest request{};
  request.type = a_code;
  request.version = XRSM_REQUEST_VERSION;
  request.size = a_size;
  // The request only points at the caller's bytes, which must stay valid until the call returns.
  request.record = a_bytes;
  // Lives until this function returns, so the output is released on every path, whatever the
  // answer was.
  CProxyEngineOutput output(a_handle, a_host.table());
  const int32_t answer = a_host.CallComponent(a_handle, &request, output.GetOutput());
  XRSM_TRACE(kManager, kVerbose, 1, a_code, a_size, answer);
  // Any other code, including a negative failure code, becomes 0, so a component that fails does
  // not block traffic.
  if (answer == XRSM_CONTENT_ANSWER_REFUSE || answer == XRSM_CONTENT_ANSWER_REPORT) return answer;
  return 0;
}

void EndContentCheck(const CheckContext& a_context) {
  if (!a_context.contentCheckOn) return;
  const int32_t endValue = XRSM_CONTENT_END_CONTEXT;
  // The answer is only traced: no message is left that a refusal could apply to.
  const int32_t answer = SendContentPiece(a_context.host, a_context.contentCheckHandle, XRSM_CONTENT_PIECE_END,
                                          &endValue, sizeof(endValue));
  XRSM_TRACE(kManager, kVerbose, 2, answer);
}

bool IsContentCheckApplicable(uint8_t a_options, const CHttpScanDataBase& a_message) {
  return !a_message.IsAlternativeTemplate() || (a_options & XRSM_CONTENT_OPTION_ALTERNATIVE) != 0;
}

int32_t RunContentCheck(const CheckContext& a_context, const CScanServices& a_services,
                        CHttpScanDataBase& a_message) {
  const uint8_t options = a_services.GetContentCheckOptions();
  if (!IsContentCheckApplicable(options, a_message)) return 0;
  // SendResponsePieces dereferences the record without a test of its own and relies on this
  // return.
  if (a_message.GetRecord() == nullptr) return 0;

  ContentExchange exchange(a_context);
  switch (a_message.GetDirection()) {
    case XRSM_DIRECTION_REQUEST:
      SendRequestPieces(a_context, a_message, exchange);
      break;
    case XRSM_DIRECTION_RESPONSE:
      SendResponsePieces(a_context, a_message, exchange);
      break;
    default:
      break;
  }

  int32_t result = 0;
  if (exchange.Refused()) {
    result = a_message.IsAlternativeTemplate() ? XRSM_FLOW_CONTENT_REFUSED_ALT : XRSM_FLOW_CONTENT_REFUSED;
  }
  // Posted before the page is tried, so the report does not depend on whether the page can be
  // delivered.
  if ((options & XRSM_CONTENT_OPTION_REPORT) != 0 && exchange.Reported()) PostReport(a_context, options, a_message);

  if ((options & XRSM_CONTENT_OPTION_PAGE) != 0 && result != 0 && !a_message.IsPageDone()) {
    // Set before the delivery, so a failed attempt is not repeated in a later phase. In that case
    // the result stays 103 or 3 instead of becoming 105, and the refusal still stands.
    a_message.SetPageDone(true);
    if (DeliverContentCheckPage(a_services, a_message)) {
      result = XRSM_FLOW_CONTENT_PAGE;
    } else {
      XRSM_TRACE(kManager, kError, 6, result);
    }
  }
  XRSM_TRACE(kManager, kInformation, 7, result);
  return result;
}

}  // namespace Vantle
