// The content sniffer: what a body is, decided from its first bytes rather
// than from its declared content type. The codes are in http/sniff_codes.h.
#pragma once

#include <cstdint>

#include "http/sniff_codes.h"
#include "http/sniff_script.h"
#include "http/sniff_text.h"

namespace Vantle {

// The SniffedType code of a_bytes[0, a_length). Only the first 5000 bytes
// are examined. Null bytes or a length of 0 or less give kNone.
int32_t SniffContentType(const uint8_t* a_bytes, int32_t a_length);

}  // namespace Vantle
