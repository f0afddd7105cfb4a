// The URL-filter decision for one request: ask the host's URL-filter
// component (4) for a rating, then act on the answer. A refused request
// is answered with a notification page; a pending answer is finished on
// the context's deferred-rating worker and applied in a later phase.
//
// Runs on the scan thread of the message. Results are flow codes: 0 pass,
// 2 page handed to the host, -1 failure (the message passes).
#pragma once

#include <cstdint>

#include "http/http_parse_util.h"
#include "http/scan_data.h"
#include "urlfilter/check_context.h"
#include "urlfilter/deferred_rating.h"
#include "urlfilter/rating_records.h"
#include "urlfilter/scan_services.h"
#include "xrsm/url_filter.h"

namespace Vantle {

// Rates the request of a_message, whose request line the caller has parsed
// for a_method (a line that does not parse is the caller's -1), in the
// context's records. a_verdictCopy is the scan event's 2084-byte verdict
// copy buffer, or null.
int32_t RateUrl(const CheckContext& a_checks, const CScanServices& a_services, CDeferredRating& a_deferred,
                CRatingRecords& a_records, CHttpScanDataBase& a_message, RequestMethod a_method,
                char* a_verdictCopy);

// Acts on one answer: the verdict block, the notice, the log record and
// line, and for a refusal the page. Also called with a deferred answer and
// no verdict copy.
int32_t ApplyRating(const CheckContext& a_checks, const CScanServices& a_services, CRatingRecords& a_records,
                    const UrlRating& a_rating, CHttpScanDataBase& a_message, char* a_verdictCopy);
}  // namespace Vantle
