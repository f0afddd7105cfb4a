#include "urlfilter/content_check.h"

#include "http/proxy_engine_output.h"
#include "support/trace.h"
#include "urlfilter/check_context.h"
#include "xrsm/components.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("urlfilter/content_check")

namespace Vantle {

int32_t SendContentPiece(const Host& a_host, XrsmHandle a_handle, int32_t a_code, const void* a_bytes,
                         uint32_t a_size) {
  ComponentRequest request{};
  request.type = a_code;
  request.version = XRSM_REQUEST_VERSION;
  request.size = a_size;
  request.record = a_bytes;
  CProxyEngineOutput output(a_handle, a_host.table());
  const int32_t answer = a_host.CallComponent(a_handle, &request, output.GetOutput());
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 1, a_code, a_size, answer);
  if (answer == XRSM_CONTENT_ANSWER_REFUSE || answer == XRSM_CONTENT_ANSWER_REPORT) return answer;
  return 0;
}

void EndContentCheck(const CheckContext& a_context) {
  if (!a_context.contentCheckOn) return;
  const int32_t endValue = XRSM_CONTENT_END_CONTEXT;
  const int32_t answer = SendContentPiece(a_context.host, a_context.contentCheckHandle, XRSM_CONTENT_PIECE_END,
                                          &endValue, sizeof(endValue));
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 2, answer);
}

}  // namespace Vantle
