// Reading a body that the host keeps in a file.
#pragma once

#include <cstdint>

#include "http/scan_data.h"

namespace Vantle {

struct BodyFileRead {
  ScanStatus status = kScanOk;  // -8 when the file cannot be opened or a read fails
  uint32_t bytesRead = 0;
  bool atEnd = false;  // no byte follows the ones read
};

// Reads up to a_size bytes of the file into a_buffer.
BodyFileRead ReadBodyFile(const char* a_path, void* a_buffer, uint32_t a_size) noexcept;

}  // namespace Vantle
