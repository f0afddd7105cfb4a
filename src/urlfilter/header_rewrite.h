// Header rewriting: the host's header-rewriting component (1024) sees the
// request line and headers of an outgoing request and may answer with a new
// header block, whose lines then replace the matching lines of the message.
//
// Runs on the scan thread of the request, with the context's handles lent
// for the call; it keeps no state.
#pragma once

#include <cstdint>

namespace Vantle {

struct CheckContext;
class CHttpScanDataBase;

// 0 when nothing changed or the message does not qualify (a transaction
// that asks for the alternative templates, anything but a request in its
// header phase), 1 when the message was changed and the log line accepted,
// -1 when the component failed, its answer was malformed or the log line
// was refused. A malformed answer is reported (ReportError -1) and leaves
// the message untouched.
int32_t RewriteRequestHeaders(const CheckContext& a_context, CHttpScanDataBase& a_message);

}  // namespace Vantle
