/*
 * Asks the host's component about the destination of a message and turns a refusal into a log
 * line, a record and a page, in that order. The answer is copied out of the host's output first,
 * and the rest works on that copy. When the host does not accept the log line or the record, the
 * check ends with the failure code and the later steps do not run.
 */
#include "urlfilter/destination_check.h"

#include <cstring>
#include <string>

#include "http/proxy_engine_output.h"
#include "support/delimiter_changer.h"
#include "support/trace.h"
#include "urlfilter/display_url.h"
#include "urlfilter/refusal_pages.h"
#include "urlfilter/log_line.h"
#include "urlfilter/record_text.h"
#include "urlfilter/url_string.h"
#include "xrsm/components.h"
#include "xrsm/destination.h"

XRSM_TRACE_UNIT("urlfilter/destination_check")

namespace Vantle {
namespace {

// What the log line shows for a destination without an address.
constexpr const char* kNoAddressText = "-";

int32_t PostDestinationRecord(const CheckContext& a_checks, const CHttpScanDataBase& a_message,
                              const std::u16string& a_displayUrl, const std::u16string& a_address) {
  // Zeroed first, so that no uninitialised stack bytes reach the host in the unused part of a
  // field or in padding.
  XrsmDestinationRecord record;
  std::memset(&record, 0, sizeof(record));
  StoreWide(record.displayUrl, a_displayUrl);
  StoreWide(record.host, WideUrlOf(a_message, true));
  StoreWide(record.address, a_address);
  return a_checks.host.PostRecord(a_checks.kind, XRSM_COMPONENT_DESTINATION, &record, sizeof(record));
}

}  // namespace

int32_t CheckDestination(const CheckContext& a_checks, const CScanServices& a_services, CHttpScanDataBase& a_message) {
  const XrsmTransactionRecord* record = a_message.GetRecord();
  if (record == nullptr) return XRSM_FLOW_FAILED;

  XrsmDestinationRequest request;
  std::memset(&request, 0, sizeof(request));
  StoreNarrow(request.url, FieldText(record->url));
  request.destination = record->secondAddress;
  ComponentRequest descriptor{};
  descriptor.type = XRSM_REQUEST_DESTINATION;
  descriptor.version = XRSM_REQUEST_VERSION;
  descriptor.size = sizeof(request);
  // The descriptor only points at request, which therefore has to stay in scope until
  // CallComponent has returned.
  descriptor.record = &request;

  CProxyEngineOutput output(a_checks.destinationHandle, a_checks.host.table());
  const int32_t called = a_checks.host.CallComponent(a_checks.destinationHandle, &descriptor, output.GetOutput());
  if (called != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, called);
    return XRSM_FLOW_FAILED;
  }
  // The size must match exactly before the memcpy below may read that many bytes. Unlike a failed
  // call, a malformed answer is also reported to the host.
  if (output.GetData() == nullptr || output.GetSize() != sizeof(XrsmDestinationAnswer)) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2, output.GetSize());
    a_checks.host.ReportError(a_checks.kind, XRSM_MODULE_COMPONENT, XRSM_E_FAILED);
    return XRSM_FLOW_FAILED;
  }
  XrsmDestinationAnswer answer;
  std::memcpy(&answer, output.GetData(), sizeof(answer));
  output.Release();
  // Any status other than a refusal lets the message pass, without a log line.
  if (answer.status != XRSM_DESTINATION_REFUSE) return XRSM_FLOW_PASS;

  const std::string address(FieldText(answer.addressText, XRSM_DESTINATION_ADDRESS_MAX));
  const bool noAddress = answer.noAddress != 0;
  std::u16string displayUrl = WideUrlOf(a_message, false);
  ShortenForDisplay(displayUrl);
  const std::u16string wideAddress = AnsiToWideText(address);
  std::u16string escapedUrl;
  // A failure here is only traced. The log line uses the changed text, while the record further
  // down gets displayUrl as it was.
  if (DelimiterChanger().ChangeDelimiters(escapedUrl, displayUrl) != 0) XRSM_TRACE(Trace::kManager, Trace::kWarning, 3);

  std::u16string line;
  const std::string url = WideToUtf8Text(escapedUrl);
  const std::string shownAddress = noAddress ? kNoAddressText : WideToUtf8Text(wideAddress);
  // For a URL text U without an address and a noAddress value of 1, the line reads "U|-|1".
  if (FormatLogLine(line, kDestinationLogLineMax, "%s%s%s%s%d", url.c_str(), "|", shownAddress.c_str(), "|",
                    static_cast<int>(answer.noAddress))) {
    const int32_t posted = a_checks.host.PostLogLine(a_checks.kind, XRSM_COMPONENT_DESTINATION, line.c_str(), 0);
    if (posted != 0) return XRSM_FLOW_FAILED;
  } else {
    // A line that cannot be formatted does not stop the check: the record and the page still
    // follow.
    XRSM_TRACE(Trace::kManager, Trace::kError, 4);
  }
  if (!noAddress && PostDestinationRecord(a_checks, a_message, displayUrl, wideAddress) != 0) {
    return XRSM_FLOW_FAILED;
  }
  // The refusal is logged and recorded by now; noPage only keeps the page from being sent, so the
  // message passes.
  if (answer.noPage != 0) return XRSM_FLOW_PASS;
  return AnswerWithDestinationPage(a_services, a_message, noAddress, address);
}

}  // namespace Vantle
