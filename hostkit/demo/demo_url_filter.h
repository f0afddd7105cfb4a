// The demo host's URL filter (component 4): three fixed rules over the URL
// the module asks about, so that the demo shows each way a rating goes.
//   gambling.example.test  refused (group "GA"), answered with a page and
//                          reported as feedback
//   news.example.test      pending when the module may wait, then allowed
//   anything else          allowed, category "Software"
#pragma once

#include <string>

#include "xrsm/url_filter.h"

namespace xrsm::demo {

inline constexpr const char* kRefusedHost = "gambling.example.test";
inline constexpr const char* kPendingHost = "news.example.test";
// The block reason of its refusals: bit 0x02, one the host wants feedback about.
inline constexpr uint32_t kRefusedBlockReason = 0x02;

// The answer to one rating request; a_mayAnswerLater is true for the
// request type that allows "pending".
UrlRating RateForDemo(const UrlRatingRequest& a_request, bool a_mayAnswerLater);

// One line about an answer, for the demo's call log.
std::string DescribeRating(const UrlRating& a_rating);

}  // namespace xrsm::demo
