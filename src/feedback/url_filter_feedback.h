// The feedback record of a refused URL (XrProxy_URLF_ADV_INFO): which
// refusals are reported, how the record is filled from the rating, the
// transaction and the client program, and how it reaches the host, at
// once or through the feedback queue.
//
// Runs on the scan thread of the refused request. Allocation failures of
// the record are raised to the caller as std::bad_alloc.
#pragma once

#include <cstdint>
#include <string_view>

#include "feedback/feedback_queue.h"
#include "http/scan_data.h"
#include "support/host.h"
#include "xrsm/url_filter.h"

namespace Vantle {

inline constexpr uint32_t kUrlFilterFeedbackModuleId = 6;

// Builds the record for one refusal and sends it: with HitCount 1 through
// a_queue when the host queues URL-filter feedback (a repeat is only
// counted there and not sent), without HitCount otherwise.
// a_displayUrl is the display URL before its 512-character shortening.
// With a_withProcessPath the record goes to SubmitFeedbackEx with the
// client's image path, else to SubmitFeedback. The host's result, or 0
// when the queue counted the record as a repeat.
int32_t BuildUrlFilterFeedback(const Host& a_host, const UrlRating& a_rating, const CHttpScanDataBase& a_message,
                               std::u16string_view a_displayUrl, bool a_withProcessPath,
                               FeedbackQueue& a_queue = ProcessFeedbackQueue());

// Which feedback a refused rating gets, and sending it: the process-aware
// record (block reason bit 0x20, feature 4) unless the scanning platform
// vouches for the client process, or, without the platform, the client is
// one of the known browsers; and the plain record (feature 2, any block
// reason bit of 0x7a). Both can be sent for one refusal; a rating that
// does not refuse gets none.
void SendRefusalFeedback(const Host& a_host, const UrlRating& a_rating, const CHttpScanDataBase& a_message,
                         std::u16string_view a_displayUrl, FeedbackQueue& a_queue = ProcessFeedbackQueue());

}  // namespace Vantle
