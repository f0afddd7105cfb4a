// The gate in front of the content check, and the monitor-only test that
// the flows ask before every action a monitor-only transaction skips.
//
// Nothing here keeps state of its own: what is remembered between the
// scan events of one transaction lives in its record. Runs on the scan
// thread of the message.
#pragma once

#include <cstdint>

#include "http/scan_data.h"

namespace Vantle {

// Bit 0 of the component 4 options: transactions the URL filter marks are
// only watched, not acted on.
inline constexpr uint32_t kMonitorOnlyOption = 0x1;

// True when a record is held, its flags carry the monitor-only mark and the
// context's options (a_options) switch monitor-only handling on. A null
// message answers false.
bool IsMonitorOnly(const CHttpScanDataBase* a_message, uint32_t a_options);

}  // namespace Vantle
