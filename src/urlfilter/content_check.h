// The exchange with the host's content-check component (512): the pieces of
// a message go to it one at a time, and the result code of each call is its
// answer (3 refuse, 104 report, anything else no objection). A refusal can
// be reported to the host and answered with the content-check page.
//
// Runs on the scan thread of the message with the context's handles lent
// for the call; the only state it keeps is the message's one-shot page
// marker, which keeps a second page from replacing the first when the
// exchange runs in several phases of one message.
#pragma once

#include <cstdint>

#include "support/host.h"
#include "xrsm/abi.h"

namespace Vantle {

struct CheckContext;
class CScanServices;
class CHttpScanDataBase;

// Sends one piece (the bytes themselves, no terminator) and answers 3, 104
// or 0; a failed call counts as no objection. The component's output is
// always given back with FreeOutput.
int32_t SendContentPiece(const Host& a_host, XrsmHandle a_handle, int32_t a_code, const void* a_bytes, uint32_t a_size);

// Tells the component that the context ended, when the context's content
// check is on.
void EndContentCheck(const CheckContext& a_context);

// True without a record, for a transaction that does not ask for the
// alternative templates, or when the options (XrsmContentCheckOption) take
// those transactions in too.
bool IsContentCheckApplicable(uint8_t a_options, const CHttpScanDataBase& a_message);

// Sends the pieces of the message's direction and phase, stopping at the
// first refusal. 0 no objection (also for every failure), 3 refused for a
// transaction that asks for the alternative templates, 103 refused, 105
// refused and the content-check page handed over as the response.
int32_t RunContentCheck(const CheckContext& a_context, const CScanServices& a_services, CHttpScanDataBase& a_message);

}  // namespace Vantle
