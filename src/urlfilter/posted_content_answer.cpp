// The exchange with the posted-content component: the request that carries
// the posted text and the transaction URL, and what its answer asks for.
#include <cstring>
#include <optional>
#include <string>

#include "http/proxy_engine_output.h"
#include "http/scan_data.h"
#include "support/trace.h"
#include "urlfilter/check_context.h"
#include "urlfilter/check_pages.h"
#include "urlfilter/display_url.h"
#include "urlfilter/posted_content.h"
#include "xrsm/components.h"

XRSM_TRACE_UNIT("urlfilter/posted_content_answer");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kPostedContent;
using Trace::kVerbose;

// The answer as the host laid it out: its head and that many entries,
// exactly. Bytes are copied out, as the host promises no alignment.
class PostedContentAnswer {
 public:
  // Nothing when the size does not match the entry count it announces.
  static std::optional<PostedContentAnswer> Read(const void* a_data, uint64_t a_size) {
    // The head must be there in full before its entryCount can be read.
    if (a_size < sizeof(XrsmPostedContentAnswer)) return std::nullopt;
    XrsmPostedContentAnswer head;
    std::memcpy(&head, a_data, sizeof head);
    // Entry does no range check of its own; this match is what keeps an index below Count() within
    // the answer.
    if (a_size != XRSM_POSTED_ANSWER_SIZE(head.entryCount)) return std::nullopt;
    return PostedContentAnswer(static_cast<const uint8_t*>(a_data), head);
  }

  int32_t Status() const noexcept { return m_head.status; }
  uint32_t Count() const noexcept { return m_head.entryCount; }
  PostedContentEntry Entry(uint32_t a_index) const noexcept {
    PostedContentEntry entry;
    // The index is widened before the multiplication, so a high index cannot wrap in 32 bits.
    std::memcpy(&entry, m_data + sizeof(XrsmPostedContentAnswer) + uint64_t{a_index} * sizeof entry, sizeof entry);
    return entry;
  }

 private:
  PostedContentAnswer(const uint8_t* a_data, const XrsmPostedContentAnswer& a_head) : m_data(a_data), m_head(a_head) {}
  // Points into the host's answer, so this object must not be used after the CProxyEngineOutput
  // holding that answer is gone.
  const uint8_t* m_data;
  XrsmPostedContentAnswer m_head;
};

}  // namespace

// Sends one request, then acts on the answer's own status: nothing found logs the matching
// entries, a refusal logs one and delivers the page, and another status is a failure.
int32_t CheckPostedContent(const CheckContext& a_context, const CScanServices& a_services, const char* a_bytes,
                           int32_t a_count, CHttpScanDataBase& a_message) {
  if (a_count == 0) {
    XRSM_TRACE(kPostedContent, kVerbose, 1);
    return 0;
  }
  if (a_count < 0 || a_bytes == nullptr) {
    XRSM_TRACE(kPostedContent, kError, 2, a_count);
    return XRSM_E_FAILED;
  }

  // The request carries bare pointers to this string and to a_bytes, so both must live until the
  // call returns.
  const std::string url = a_message.GetUrl();
  ComponentRequest request{};
  request.type = XRSM_REQUEST_POSTED_CONTENT;
  request.version = XRSM_REQUEST_VERSION;
  request.size = static_cast<uint32_t>(a_count);
  request.record = a_bytes;
  // The size counts the NUL: a 20-character URL is announced as 21.
  request.posted.urlSize = static_cast<uint32_t>(url.size() + 1);
  request.posted.url = url.c_str();
  // Given back when this returns, on every path.
  CProxyEngineOutput output(a_context.postedContentHandle, a_context.host.table());
  const int32_t result = a_context.host.CallComponent(a_context.postedContentHandle, &request, output.GetOutput());
  if (result != 0) {
    XRSM_TRACE(kPostedContent, kError, 3, result);
    return XRSM_E_FAILED;
  }
  // A call that succeeds without data is taken as nothing to report, so the text passes.
  if (output.GetData() == nullptr || output.GetSize() == 0) {
    XRSM_TRACE(kPostedContent, kInformation, 4);
    return 0;
  }
  const std::optional<PostedContentAnswer> answer = PostedContentAnswer::Read(output.GetData(), output.GetSize());
  if (!answer) {
    XRSM_TRACE(kPostedContent, kError, 5, output.GetSize());
    a_context.host.ReportError(a_context.kind, XRSM_MODULE_COMPONENT, XRSM_E_FAILED);
    return XRSM_E_FAILED;
  }

  std::u16string displayUrl = WideUrlOf(a_message, false);
  ShortenForDisplay(displayUrl);
  if (answer->Status() == XRSM_POSTED_CONTENT_NOTHING) {
    for (uint32_t i = 0; i < answer->Count(); ++i) {
      const PostedContentEntry entry = answer->Entry(i);
      // An entry whose status differs from the answer's is traced and left out of the log; the
      // loop goes on.
      if (entry.status != XRSM_POSTED_CONTENT_NOTHING) {
        XRSM_TRACE(kPostedContent, kInformation, 6, i, entry.status);
        continue;
      }
      if (PostPostedContentLog(a_context, entry, displayUrl) != 0) return XRSM_E_FAILED;
    }
    return 0;
  }
  if (answer->Status() == XRSM_POSTED_CONTENT_REFUSE) {
    for (uint32_t i = 0; i < answer->Count(); ++i) {
      const PostedContentEntry entry = answer->Entry(i);
      // Only the first refused entry is logged: with statuses nothing, refuse, refuse the loop
      // logs index 1 and stops. If none is refused, the page is still delivered.
      if (entry.status != XRSM_POSTED_CONTENT_REFUSE) continue;
      // The entry is posted before the page, so a failed post returns with no page delivered.
      if (PostPostedContentLog(a_context, entry, displayUrl) != 0) return XRSM_E_FAILED;
      break;
    }
    if (!DeliverFormDataPage(a_services, a_message)) {
      XRSM_TRACE(kPostedContent, kError, 7);
      return XRSM_E_FAILED;
    }
    XRSM_TRACE(kPostedContent, kInformation, 8);
    return XRSM_FLOW_PAGE;
  }
  XRSM_TRACE(kPostedContent, kError, 9, answer->Status());
  return XRSM_E_FAILED;
}

}  // namespace Vantle
