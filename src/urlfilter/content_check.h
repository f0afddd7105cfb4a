// The exchange with the host's content-check component (512): the pieces of
// a message go to it one at a time, and the result code of each call is its
// answer (3 refuse, 104 report, anything else no objection).
#pragma once

#include <cstdint>

#include "support/host.h"
#include "xrsm/abi.h"

namespace Vantle {

struct CheckContext;

// Sends one piece (the bytes themselves, no terminator) and answers 3, 104
// or 0; a failed call counts as no objection. The component's output is
// always given back with FreeOutput.
int32_t SendContentPiece(const Host& a_host, XrsmHandle a_handle, int32_t a_code, const void* a_bytes, uint32_t a_size);

// Tells the component that the context ended, when the context's content
// check is on.
void EndContentCheck(const CheckContext& a_context);

}  // namespace Vantle
