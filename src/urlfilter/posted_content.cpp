// What the posted-content component is shown: the values of query strings
// and the posted body, by its class.
#include "urlfilter/posted_content.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "http/scan_data.h"
#include "support/ascii_case.h"
#include "support/trace.h"
#include "urlfilter/check_context.h"
#include "urlfilter/posted_values.h"

XRSM_TRACE_UNIT("urlfilter/posted_content");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kPostedContent;

// Content-Type prefixes in the order they are tried, with the switch that
// lets each class through.
struct PostedType {
  // Matched against the start of the header value, so "text/" also takes "text/html;
  // charset=utf-8". No prefix here begins another, so at most one row fits a value.
  std::string_view prefix;
  uint32_t switchBit;
  int8_t postedClass;
};
constexpr PostedType kPostedTypes[] = {
    {"application/x-www-form-urlencoded", 0x1, PostedContentClass::kForm},
    {"multipart/form-data", 0x2, PostedContentClass::kMultipart},
    {"text/", 0x4, PostedContentClass::kText},
    {"application/json", 0x8, PostedContentClass::kJson},
};
static_assert(kPostedTypes[0].prefix.size() == 33 && kPostedTypes[1].prefix.size() == 19 &&
              kPostedTypes[2].prefix.size() == 5 && kPostedTypes[3].prefix.size() == 16);

// Holds the values text and its NUL.
constexpr size_t kValuesBufferSize = XRSM_POSTED_VALUES_MAX + 1;

// Empty without a record, in which CheckQueryValues then finds no "?". The length is bounded by
// the field, so a URL that fills it without a NUL is not read past it.
std::string SecondUrl(const CHttpScanDataBase& a_message) {
  const XrsmTransactionRecord* record = a_message.GetRecord();
  if (record == nullptr) return {};
  return std::string(record->secondUrl, strnlen(record->secondUrl, sizeof record->secondUrl));
}

}  // namespace

bool IsPostedContentApplicable(const CHttpScanDataBase& a_message) { return !a_message.IsAlternativeTemplate(); }

// The first matching row settles the class. kNoType is not kOther: CheckPostedBody goes on with it
// and hands the body over as raw bytes, whatever the switches say.
int8_t ClassifyPostedContent(const CheckContext& a_context, const CHttpScanDataBase& a_message) {
  std::string value;
  if (!a_message.GetHeaderValue("Content-Type:", value)) {
    XRSM_TRACE(kPostedContent, kError, 1);
    return PostedContentClass::kNoType;
  }
  XRSM_TRACE(kPostedContent, kInformation, 2, value, a_context.postedContentTypes);
  for (const PostedType& type : kPostedTypes) {
    if (!StartsWithIgnoringAsciiCase(value, type.prefix)) continue;
    // With switches 0x5, a "multipart/form-data; boundary=x" value meets its row, but 0x5 & 0x2 is
    // 0, so the class is kOther and the body is not sent.
    return (a_context.postedContentTypes & type.switchBit) != 0 ? type.postedClass : PostedContentClass::kOther;
  }
  return PostedContentClass::kOther;
}

// Only XRSM_FLOW_PAGE from the first URL ends the check; 0 or a failure goes on to the second. If
// that one has a "?", its result is returned, else the first one's.
int32_t CheckQueryValues(const CheckContext& a_context, const CScanServices& a_services,
                         CHttpScanDataBase& a_message) {
  int32_t result = 0;
  const std::string url = a_message.GetUrl();
  if (const size_t question = url.find('?'); question != std::string::npos) {
    result = CheckQueryString(a_context, a_services, a_message, std::string_view(url).substr(question));
    if (result == XRSM_FLOW_PAGE) return result;
  }
  const std::string secondUrl = SecondUrl(a_message);
  if (const size_t question = secondUrl.find('?'); question != std::string::npos) {
    return CheckQueryString(a_context, a_services, a_message, std::string_view(secondUrl).substr(question));
  }
  return result;
}

// Splitting comes before percent decoding, so an encoded delimiter stays in its value:
// "?a=x%26y&b=1" gives "x%26y" and "1" on two lines, then "x&y" and "1".
int32_t CheckQueryString(const CheckContext& a_context, const CScanServices& a_services,
                         CHttpScanDataBase& a_message, std::string_view a_query) {
  if (!a_query.empty() && a_query.front() == '?') a_query.remove_prefix(1);
  const std::string values = BuildQueryValuesText(a_query);
  if (values.size() > XRSM_POSTED_VALUES_MAX) {
    XRSM_TRACE(kPostedContent, kError, 3, static_cast<uint64_t>(values.size()));
    return XRSM_E_FAILED;
  }
  char buffer[kValuesBufferSize];
  // The NUL goes along, as DecodePercent stops at it; the size check above keeps both within the
  // buffer.
  std::memcpy(buffer, values.c_str(), values.size() + 1);
  const int32_t length = DecodePercent(buffer, buffer);
  // The count, not a NUL, marks the end: a decoded %00 leaves a zero byte inside the text.
  return CheckPostedContent(a_context, a_services, buffer, length, a_message);
}

int32_t CheckPostedBody(const CheckContext& a_context, const CScanServices& a_services,
                        CHttpScanDataBase& a_message) {
  const int8_t postedClass = ClassifyPostedContent(a_context, a_message);
  if (postedClass == PostedContentClass::kOther) return 0;
  const int64_t size = a_message.GetBodySize();
  if (size == 0) return 0;
  // The count handed over is 32-bit and signed; a body whose file cannot
  // be sized cannot be read either.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) {
    const int32_t status = size < 0 ? XRSM_E_FILE : XRSM_E_TOO_SMALL;
    XRSM_TRACE(kPostedContent, kError, 4, size);
    a_context.host.ReportError(a_context.kind, XRSM_MODULE_COMPONENT, status);
    return XRSM_E_FAILED;
  }
  uint32_t length = static_cast<uint32_t>(size);
  // The size limit above keeps length + 1 from wrapping. The extra char is for the NUL that form
  // decoding needs, and nothrow makes a failed allocation a null pointer to report.
  const std::unique_ptr<char[]> text(new (std::nothrow) char[length + 1]);
  if (!text) {
    XRSM_TRACE(kPostedContent, kError, 5, size);
    a_context.host.ReportError(a_context.kind, XRSM_MODULE_COMPONENT, XRSM_E_NO_MEMORY);
    return XRSM_E_FAILED;
  }
  const ScanStatus read = a_message.ReadBody(text.get(), &length);
  if (read != kScanOk) {
    XRSM_TRACE(kPostedContent, kError, 6, read);
    a_context.host.ReportError(a_context.kind, XRSM_MODULE_COMPONENT, read);
    return XRSM_E_FAILED;
  }
  int32_t count = static_cast<int32_t>(length);
  if (postedClass == PostedContentClass::kForm) {
    // This runs before decoding so that an encoded plus survives: "a=1%2B2+3" becomes "a=1%2B2 3",
    // then "a=1+2 3". Names and delimiters stay in, unlike in a query's values text.
    std::replace(text.get(), text.get() + length, '+', ' ');
    text[length] = '\0';
    count = DecodePercent(text.get(), text.get());
  }
  return CheckPostedContent(a_context, a_services, text.get(), count, a_message);
}

}  // namespace Vantle
