// A request that follows an approval link: the marker, token and answer
// are cut out of its request line, the query marks the link had to hide
// are put back, and the response is acted on before the URL is rated.
//
// Each function edits the request-line piece of one message in place (it
// only ever gets shorter, so the host's buffer is kept) and runs on the
// scan thread of that message. Allocation failures of the URL copies throw
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

#include "http/scan_data.h"
#include "platform/clock.h"
#include "support/host.h"
#include "xrsm/url_filter.h"

namespace Vantle {

// Removes the last "XrpxAuth" of the first in-memory request line that has
// one followed by a space, with everything after it up to that space (the
// one before the protocol version): token and answer go, the "/" before
// the marker stays. 0, or -1 when no piece has such a marker.
int32_t StripApprovalMarker(CHttpScanDataBase& a_message);

// Turns the first "XrpxQM" of the first in-memory request line holding one
// back into "?", then every "XrpxQM" of a_boundUrl. 0, or -1 (a_boundUrl
// unchanged) when no request line holds one.
int32_t RestoreQueryMark(CHttpScanDataBase& a_message, std::string& a_boundUrl);

// What the URL-filter decision does after HandleApprovalResponse.
enum class ApprovalOutcome {
  kPass,  // a valid response: the request passes without a rating
  kRate,  // rate the URL now in the rating request (the bound URL after a stale response)
};

// The approval step of the rating, for a context whose approval links are
// on: checks the URL of a_request (at most 2083 bytes) for a response. A
// valid one is cut from the request line, its query marks restored and,
// for an add-to-list link, its URL added to the approved list: kPass. An
// expired one or one with a missing or wrong answer is cut out likewise,
// and the bound URL replaces the URL in a_request and in the message, so
// that the rating shows a fresh page: kRate. A URL without a usable token,
// or with a token that does not open to it, is left alone: kRate.
ApprovalOutcome HandleApprovalResponse(const Host& a_host, CHttpScanDataBase& a_message,
                                       UrlRatingRequest& a_request, uint32_t a_lifetimeSeconds,
                                       uint32_t a_now = Platform::TickCount());

}  // namespace Vantle
