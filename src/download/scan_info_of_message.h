// The facts of a download that every report about it carries, taken from
// the message under scan while the scan call still holds it.
#pragma once

#include <cstdint>

#include "http/scan_data.h"
#include "scan/file_scan_info.h"

namespace Vantle {

// Seconds since 1970-01-01 UTC of a Windows file time; 0 for a time at or
// before that day. Later than 32 bits can hold, the value wraps.
uint32_t TransactionSeconds(uint64_t a_fileTime) noexcept;

// time, processId, threadId, typeCode, url and size (the body size) of
// a_message, and a_kind; everything else as a fresh FileScanInfo has it.
FileScanInfo MakeFileScanInfo(const CHttpScanDataBase& a_message, int32_t a_kind);

}  // namespace Vantle
