// The posted-content check: the values a user sends in a query string or a
// form body go to the host's posted-content component (8) as text; what it
// reports is logged, and a refusal answers the request with the form-data
// page.
//
// Every check runs on the scan thread of its request with the context's
// handles and switches lent for the call (CheckContext) and the process's
// templates lent through CScanServices; none keeps state. Each answers 0
// (let pass), 2 (the form-data page replaced the message) or -1 (failure:
// the message passes); every component answer is given back once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xrsm/posted_content.h"

namespace Vantle {

struct CheckContext;
class CScanServices;
class CHttpScanDataBase;

// Classes of a posted body, by its Content-Type.
namespace PostedContentClass {
inline constexpr int8_t kOther = -1;  // another type, or one whose switch is off
inline constexpr int8_t kNoType = 0;  // no Content-Type header
inline constexpr int8_t kForm = 1;    // application/x-www-form-urlencoded, switch 0x1
inline constexpr int8_t kMultipart = 2;  // multipart/form-data, switch 0x2
inline constexpr int8_t kText = 3;    // text/..., switch 0x4
inline constexpr int8_t kJson = 4;    // application/json, switch 0x8
}  // namespace PostedContentClass

// True without a record or when the transaction does not ask for the
// alternative templates.
bool IsPostedContentApplicable(const CHttpScanDataBase& a_message);

// The class of the message's body by the start of its Content-Type value,
// ASCII case ignored, and the context's posted-content switches.
int8_t ClassifyPostedContent(const CheckContext& a_context, const CHttpScanDataBase& a_message);

// The query strings of the transaction URL and of its second URL, in turn;
// a page delivered for the first ends the check.
int32_t CheckQueryValues(const CheckContext& a_context, const CScanServices& a_services,
                         CHttpScanDataBase& a_message);

// One query string, a_query starting at its "?". A values text of more
// than XRSM_POSTED_VALUES_MAX bytes is refused (-1) without asking.
int32_t CheckQueryString(const CheckContext& a_context, const CScanServices& a_services,
                         CHttpScanDataBase& a_message, std::string_view a_query);

// The request body, when its class is switched on: a form is decoded, any
// other class is handed over as its raw bytes.
int32_t CheckPostedBody(const CheckContext& a_context, const CScanServices& a_services,
                        CHttpScanDataBase& a_message);

// Hands a_count bytes to the component and acts on its answer. A count of 0
// asks nothing; a negative count is a failure.
int32_t CheckPostedContent(const CheckContext& a_context, const CScanServices& a_services, const char* a_bytes,
                           int32_t a_count, CHttpScanDataBase& a_message);

// Logs one entry of an answer: the line "name|status|URL|" with the URL's
// delimiters escaped, and for an entry whose status is not 0 also its
// PostedContentRecord. 0, or the first non-zero result of the host.
int32_t PostPostedContentLog(const CheckContext& a_context, const PostedContentEntry& a_entry,
                             const std::u16string& a_displayUrl);

}  // namespace Vantle
