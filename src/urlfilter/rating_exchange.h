// One exchange with the host's URL-filter component (4): the rating
// request goes out, and an answer counts only when it is exactly one
// UrlRating. The answer stays the host's and is read in place until the
// output holder gives it back.
#pragma once

#include <cstdint>

#include "http/proxy_engine_output.h"
#include "support/host.h"
#include "xrsm/url_filter.h"

namespace Vantle {

enum class RatingExchange {
  kAnswered,    // a_answer points at the rating
  kCallFailed,  // CallComponent gave a non-zero result
  kBadAnswer,   // no answer, or one whose size is not that of a UrlRating
};

// Sends a_request with a_type (XRSM_REQUEST_URL_RATING or
// XRSM_REQUEST_URL_RATING_PENDING) through a_output's handle. An answer the
// host placed at an address unfit for the record is read from a copy in
// a_scratch. a_answer is set only for kAnswered and is valid while a_output
// holds the answer.
RatingExchange ExchangeRating(const Host& a_host, int32_t a_type, const UrlRatingRequest& a_request,
                              CProxyEngineOutput& a_output, UrlRating& a_scratch, const UrlRating*& a_answer);

}  // namespace Vantle
