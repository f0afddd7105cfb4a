// What a URL-filter decision writes and posts besides its page: the
// verdict block of the transaction record, the notice, the log record and
// the log line for the host, and the verdict copy of the scan event.
//
// Where a record goes depends on the transaction's source: a transaction of
// the second source (XRSM_TXN_SECOND_SOURCE) reports to host kind 8 or 9
// when it carries XRSM_TXN_URLF_KIND_8 or XRSM_TXN_URLF_KIND_9, and
// otherwise under its own record kind; every other transaction reports
// under the context's kind.
#pragma once

#include <cstdint>
#include <string>

#include "http/scan_data.h"
#include "urlfilter/check_context.h"
#include "urlfilter/rating_records.h"
#include "urlfilter/scan_services.h"
#include "xrsm/url_filter.h"

namespace Vantle {

// Log lines are at most this many characters.
inline constexpr size_t kRatingLogLineMax = 2161;

// The group code and name of the rating into a_texts.
void WideTextsOf(const UrlRating& a_rating, RatingTexts& a_texts);

// The words of the verdict block: the refusal mark, the block reason and
// the score. Nothing for an excluded transaction or without a record.
void WriteVerdictWords(CHttpScanDataBase& a_message, const UrlRating& a_rating);
// The group code and name of the verdict block, in UTF-16; same rule.
void WriteVerdictGroup(CHttpScanDataBase& a_message, const RatingTexts& a_texts);

// Posts the rating's notice (PostNotice, component 4) to the host kind the
// transaction reports to; a second-source transaction without a kind mark
// has no one to receive it. The result is not used.
void PostRatingNotice(const CheckContext& a_checks, const CHttpScanDataBase& a_message, const UrlRating& a_rating);

// Builds the log record (the long form with the client image path when the
// log options ask for it) in a_records and posts it. 0, or -1 when the host
// refused it.
int32_t PostRatingLog(const CheckContext& a_checks, const CScanServices& a_services, CRatingRecords& a_records,
                      const CHttpScanDataBase& a_message, const UrlRating& a_rating, const RatingTexts& a_texts);

// "logNumber|URL|logCodeA|logCodeB" with the URL's delimiters escaped,
// posted with PostLogLine (component 4). A line that cannot be formatted is
// not posted (0); -1 when the host refused it.
int32_t PostRatingLogLine(const CheckContext& a_checks, const UrlRating& a_rating, const std::u16string& a_escapedUrl);

// Zero-fills the 2084-byte verdict copy and writes the decision into it.
void FillVerdictCopy(char* a_verdictCopy, const UrlRating& a_rating, const RatingTexts& a_texts);

}  // namespace Vantle
