/*
 * Answers a rating request from the text of its URL alone: RateForDemo searches for the two fixed
 * host names and Categorised fills the chosen record through Put. Nothing is kept between calls,
 * so the caller's flag decides whether the news host gets a pending answer or its final rating.
 * DescribeRating turns a record into log text.
 */
#include "hostkit/demo/demo_url_filter.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace xrsm::demo {
namespace {

// Clears the whole field, then copies at most N - 1 bytes, so the text stays terminated:
// "Software" in a char[3] becomes "So".
template <size_t N>
void Put(char (&a_field)[N], std::string_view a_text) {
  std::memset(a_field, 0, N);
  std::memcpy(a_field, a_text.data(), std::min(a_text.size(), N - 1));
}

UrlRating Categorised(int32_t a_status, std::string_view a_group, std::string_view a_groupName,
                      std::string_view a_category, std::string_view a_categoryName, int32_t a_score) {
  UrlRating rating{};
  rating.status = a_status;
  // The demo's scores 12, 77 and 64 give 1012, 1077 and 1064.
  rating.logNumber = 1000 + static_cast<uint32_t>(a_score);
  Put(rating.groupCode, a_group);
  Put(rating.groupName, a_groupName);
  Put(rating.categoryCode, a_category);
  Put(rating.categoryName, a_categoryName);
  rating.credibilityLevel = a_status == XRSM_RATING_REFUSE ? 1 : 4;
  Put(rating.credibilityText, a_status == XRSM_RATING_REFUSE ? "low" : "good");
  rating.score = a_score;
  Put(rating.urlIp, "192.0.2.80");
  Put(rating.logCodeA, "DM");
  Put(rating.logCodeB, "01");
  return rating;
}

}  // namespace

UrlRating RateForDemo(const UrlRatingRequest& a_request, bool a_mayAnswerLater) {
  // Bounded by the field's size, since a URL that fills it may have no terminator.
  const std::string_view url(a_request.url, strnlen(a_request.url, sizeof(a_request.url)));
  if (url.find(kRefusedHost) != std::string_view::npos) {
    UrlRating refused = Categorised(XRSM_RATING_REFUSE, "GA", "Gambling & betting", "G1", "Online casinos", 12);
    // A block reason the host wants feedback about, and links that add to
    // the usual approved list.
    refused.blockReason = kRefusedBlockReason;
    refused.scoreThreshold = 40;
    refused.approvalMode = 1;
    Put(refused.filterVersion, "demo-1.0");
    return refused;
  }
  if (url.find(kPendingHost) != std::string_view::npos) {
    if (a_mayAnswerLater) {
      // Carries no category or score: every other field stays zero.
      UrlRating pending{};
      pending.status = XRSM_RATING_PENDING;
      return pending;
    }
    return Categorised(0, "NW", "News", "N1", "Daily news", 77);
  }
  return Categorised(0, "SW", "Software", "S1", "Software downloads", 64);
}

// Any status other than refuse and pending reads as "allow"; a pending record prints an empty
// category.
std::string DescribeRating(const UrlRating& a_rating) {
  const char* status = a_rating.status == XRSM_RATING_REFUSE   ? "refuse"
                       : a_rating.status == XRSM_RATING_PENDING ? "pending"
                                                                : "allow";
  std::string text = std::string(status) + ", category \"" +
                     std::string(a_rating.categoryName, strnlen(a_rating.categoryName, sizeof(a_rating.categoryName))) +
                     "\"";
  return text;
}

}  // namespace xrsm::demo
