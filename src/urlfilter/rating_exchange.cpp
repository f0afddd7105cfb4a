/*
 * Sends one rating request through the output holder's handle and checks the answer's size before
 * the caller reads it. A failed call and an unusable answer are told apart, and a_answer is left
 * untouched in both cases.
 */
#include "urlfilter/rating_exchange.h"

#include <cstring>

#include "support/trace.h"
#include "xrsm/components.h"

XRSM_TRACE_UNIT("urlfilter/rating_exchange")

namespace Vantle {

RatingExchange ExchangeRating(const Host& a_host, int32_t a_type, const UrlRatingRequest& a_request,
                              CProxyEngineOutput& a_output, UrlRating& a_scratch, const UrlRating*& a_answer) {
  ComponentRequest request{};
  request.type = a_type;
  request.version = XRSM_REQUEST_VERSION;
  request.size = sizeof(UrlRatingRequest);
  request.record = &a_request;
  const int32_t result = a_host.CallComponent(a_output.GetHandle(), &request, a_output.GetOutput());
  if (result != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, a_type, result);
    return RatingExchange::kCallFailed;
  }
  const void* data = a_output.GetData();
  if (data == nullptr || a_output.GetSize() != sizeof(UrlRating)) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2, a_type, a_output.GetSize());
    return RatingExchange::kBadAnswer;
  }
  // Reading a UrlRating through a misaligned pointer is undefined, so such bytes are copied;
  // a_scratch must then live as long as a_answer is used.
  if (reinterpret_cast<uintptr_t>(data) % alignof(UrlRating) != 0) {
    std::memcpy(&a_scratch, data, sizeof(UrlRating));
    a_answer = &a_scratch;
  } else {
    a_answer = static_cast<const UrlRating*>(data);
  }
  return RatingExchange::kAnswered;
}

}  // namespace Vantle
