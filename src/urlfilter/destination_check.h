// The destination check: the host's destination component (128) judges the
// address a request goes to. A refused destination is logged and, unless
// the component says otherwise, answered with the destination page.
//
// Runs on the scan thread of the message. Results are flow codes: 0 pass,
// 2 page handed to the host, -1 failure (the message passes).
#pragma once

#include <cstdint>

#include "http/scan_data.h"
#include "urlfilter/check_context.h"
#include "urlfilter/scan_services.h"

namespace Vantle {

// Destination log lines are at most this many characters.
inline constexpr size_t kDestinationLogLineMax = 2215;

int32_t CheckDestination(const CheckContext& a_checks, const CScanServices& a_services, CHttpScanDataBase& a_message);

}  // namespace Vantle
