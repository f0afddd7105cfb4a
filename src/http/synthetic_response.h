// The module's own answer to a refused message: the message under scan is
// rewritten in place into a complete "200 OK" response that carries a
// notification page, which the host then delivers as the server's.
#pragma once

#include <cstdint>

#include "http/scan_data.h"

namespace Vantle {

// a_component is 4, 8, 128 or 512; a_page may be null (no body). False when
// the message's version cannot be learnt (message untouched), or for another
// component, HTTP/0.9 or a failed body copy (the old pieces are gone then).
bool BuildSyntheticResponse(int32_t a_component, const char* a_page, uint32_t a_length, CHttpScanDataBase& a_data);

// Seconds since 1970-01-01 00:00 UTC.
int64_t GetUnixTime() noexcept;

}  // namespace Vantle
