// The notification pages that answer a refused URL rating and a refused
// destination: a template of the store, chosen by the answer, filled in and
// handed to the synthetic-response builder in place of the message.
//
// Runs on the scan thread of the message. Results are flow codes: 2 the
// page replaced the message, -1 it could not (the message may have lost its
// pieces by then, as the builder says).
#pragma once

#include <cstdint>
#include <string_view>

#include "http/scan_data.h"
#include "urlfilter/scan_services.h"
#include "xrsm/url_filter.h"

namespace Vantle {

// The page for a refused rating, by its block reason: 16 the reason page of
// its credibility level, 32 the default reason page, 128 the reason page of
// its group code, any other value the group page of its group code. While
// approval is on the page gets its approval links and challenge; while it
// is off, the continue-browsing sections go.
int32_t AnswerWithUrlFilterPage(const CScanServices& a_services, const UrlRating& a_rating,
                                CHttpScanDataBase& a_message);

// The destination page (its no-address form when a_noAddress), with the
// URL and the destination address a_address filled in.
int32_t AnswerWithDestinationPage(const CScanServices& a_services, CHttpScanDataBase& a_message, bool a_noAddress,
                                  std::string_view a_address);

}  // namespace Vantle
