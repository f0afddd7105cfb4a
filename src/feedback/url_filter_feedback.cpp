/*
 * Reports a refused URL to the host as feedback. SendRefusalFeedback decides from the block reason
 * and the host's features whether a process-aware record, a plain one, both or neither is built.
 * BuildUrlFilterFeedback fills the record from the rating, the message and the client's image,
 * serialises it, and offers it to the queue when the host has queueing on. A record merged there
 * is not sent; otherwise the serialised bytes go to the host at once.
 */
#include "feedback/url_filter_feedback.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "feedback/client_image.h"
#include "support/module_info.h"
#include "support/text_conversion.h"
#include "support/trace.h"
#include "xrsm/constants.h"
#include "xrsm/platform.h"

XRSM_TRACE_UNIT("feedback/url_filter_feedback")

namespace Vantle {
namespace {

// Client programs that are browsers: their refusals need no process-aware
// record when the scanning platform cannot vouch for the process.
constexpr std::u16string_view kBrowserNames[] = {u"iexplore.exe",      u"chrome.exe",
                                                 u"firefox.exe",       u"safari.exe",
                                                 u"MicrosoftEdge.exe", u"MicrosoftEdgeCP.exe"};
// Longer than every listed name, so cutting a file name to this length cannot turn it into a
// match.
constexpr size_t kLongestComparedName = 300;

template <size_t N>
std::string_view FieldText(const char (&a_field)[N]) noexcept {
  // A field may fill its array without a NUL; strnlen then stops at N. The view borrows the
  // field's memory and must not outlive it.
  return {a_field, strnlen(a_field, N)};
}

// UTF-16 text as UTF-8; empty when the conversion fails.
std::string Utf8Of(std::u16string_view a_text) {
  // The converter gets a pointer without a length, and a view need not end in a NUL, hence the
  // terminated copy.
  const std::u16string terminated(a_text);
  char* converted = nullptr;
  if (!WideToUtf8(terminated.c_str(), &converted)) return {};
  std::string text(converted);
  delete[] converted;
  return text;
}

// ANSI text as UTF-8; empty when a conversion fails.
std::string Utf8OfAnsi(std::string_view a_text) {
  const std::string terminated(a_text);
  char16_t* wide = nullptr;
  if (!AnsiToWide(terminated.c_str(), &wide)) return {};
  std::u16string widened(wide);
  delete[] wide;
  return Utf8Of(widened);
}

std::string ModuleVersionText() {
  uint32_t high = 0;
  uint32_t low = 0;
  if (!GetModuleVersion(&high, &low)) high = low = 0;
  char text[64];
  std::snprintf(text, sizeof(text), "EE_Vantle_%u.%u.%u.%u", high >> 16, high & 0xFFFFu, low >> 16, low & 0xFFFFu);
  return text;
}

// The destination address as numeric text, when the record carries one.
std::string AddressText(const XrsmAddressBlock* a_address) {
  if (a_address == nullptr) return {};
  // Sized for the longest IPv6 text with its NUL, which leaves room for IPv4 as well.
  char text[INET6_ADDRSTRLEN] = {};
  if (a_address->family == XRSM_AF_INET) {
    if (inet_ntop(AF_INET, a_address->address, text, sizeof(text)) == nullptr) return {};
  } else if (a_address->family == XRSM_AF_INET6) {
    if (inet_ntop(AF_INET6, a_address->address, text, sizeof(text)) == nullptr) return {};
  } else {
    return {};
  }
  return text;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a_left, std::u16string_view a_right) noexcept {
  // Folds A to Z only, so the result does not depend on a locale; other characters must match
  // exactly.
  const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  if (a_left.size() != a_right.size()) return false;
  for (size_t i = 0; i < a_left.size(); ++i) {
    if (fold(a_left[i]) != fold(a_right[i])) return false;
  }
  return true;
}

bool IsKnownBrowser(const std::u16string& a_path) {
  const size_t slash = a_path.find_last_of(u'/');
  std::u16string_view name(a_path);
  // Only the last path component counts: "/opt/x/Chrome.EXE" leaves "Chrome.EXE", which matches
  // "chrome.exe". A path without a slash is compared whole.
  if (slash != std::u16string::npos) name.remove_prefix(slash + 1);
  name = name.substr(0, kLongestComparedName);
  for (const auto browser : kBrowserNames) {
    if (EqualsIgnoringAsciiCase(name, browser)) return true;
  }
  return false;
}

// The scanning platform's view of the client: true when it says the
// process needs no process-aware record; no handle or a failed command
// does not say so.
bool PlatformVouchesForProcess(const Host& a_host, uint32_t a_processId) {
  const auto started = std::chrono::steady_clock::now();
  const XrsmHandle handle =
      a_host.OpenPlatformHandle(XRSM_PLATFORM_PROCESS_VERDICT_ID, XRSM_PLATFORM_PROCESS_VERDICT_SUB_ID);
  if (handle == 0) {
    XRSM_TRACE(Trace::kFeedback, Trace::kWarning, 1, a_processId);
    return false;
  }
  auto query = std::make_unique<XrsmProcessVerdictQuery>();
  std::memset(query.get(), 0, sizeof(*query));
  query->processId = a_processId;
  query->selector = XRSM_PROCESS_VERDICT_SELECTOR;
  auto answer = std::make_unique<XrsmProcessVerdictAnswer>();
  std::memset(answer.get(), 0, sizeof(*answer));
  uint32_t returned = 0;
  const int32_t result = a_host.PlatformControl(handle, XRSM_PLATFORM_PROCESS_VERDICT_COMMAND, query.get(),
                                                sizeof(*query), answer.get(), sizeof(*answer), &returned);
  // Closed before the result is examined, so a failed command releases the handle too.
  a_host.ClosePlatformHandle(handle);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  XRSM_TRACE(Trace::kFeedback, Trace::kVerbose, 2, result, answer->verdict, static_cast<int64_t>(elapsed));
  // The verdict counts only when the command succeeded, which here is any result from 0 up.
  return result >= 0 &&
         (answer->verdict == XRSM_PROCESS_VERDICT_QUIET || answer->verdict == XRSM_PROCESS_VERDICT_QUIET_ALT);
}

}  // namespace

int32_t BuildUrlFilterFeedback(const Host& a_host, const UrlRating& a_rating, const CHttpScanDataBase& a_message,
                               std::u16string_view a_displayUrl, bool a_withProcessPath, FeedbackQueue& a_queue) {
  auto record = std::make_unique<UrlFilterFeedback>();
  record->set_moduleid(kUrlFilterFeedbackModuleId);
  record->set_moduleversion(ModuleVersionText());
  record->set_url(Utf8Of(a_displayUrl));
  const std::string_view ratedAddress = FieldText(a_rating.urlIp);
  // The address in the rating wins; the message's second address is used only when that field is
  // empty.
  record->set_urlip(ratedAddress.empty() ? AddressText(a_message.GetSecondAddress()) : Utf8OfAnsi(ratedAddress));

  const uint32_t processId = a_message.GetProcessId();
  const std::u16string path = QueryClientImagePath(a_host, processId);
  record->set_processimagefilepath(Utf8Of(path));
  const uint64_t size = ClientImageSize(path);
  record->set_processimagesize(size);
  const ImageDigest digest = ClientImageDigest(a_host, processId, path, size);
  // Set even when no digest was found; the field then holds 20 zero bytes.
  record->set_processimagesha1(digest.data(), digest.size());

  const XrsmTransactionRecord* transaction = a_message.GetRecord();
  record->set_processid(processId);
  record->set_blockreason(a_rating.blockReason);
  const std::string_view category = FieldText(a_rating.categoryCode);
  record->set_categorycode(category.data(), category.size());
  record->set_ksvscore(static_cast<uint32_t>(a_rating.score));
  record->set_ksvscorethreshold(a_rating.scoreThreshold);
  record->set_credlevel(static_cast<uint32_t>(a_rating.credibilityLevel));
  record->set_threadid(transaction != nullptr ? transaction->threadId : 0);
  const std::string_view filterVersion = FieldText(a_rating.filterVersion);
  record->set_xrufever(filterVersion.data(), filterVersion.size());

  std::string bytes;
  if (a_host.IsFeedbackQueued(kUrlFilterFeedbackType)) {
    // The first sighting goes out with a count of 1; a later summary overwrites this with the
    // number of repeats. Without queueing the field stays unset.
    record->set_hitcount(1);
    // Serialised before the move below empties the pointer; a record that cannot be serialised is
    // not queued either.
    if (!SerializeFeedback(*record, bytes)) return XRSM_E_FAILED;
    // Both other results, stored and not running, fall through to the direct send.
    if (a_queue.Queue(std::move(record), kUrlFilterFeedbackName) == FeedbackQueue::QueueResult::kMerged) {
      XRSM_TRACE(Trace::kFeedback, Trace::kVerbose, 3, processId);
      return XRSM_OK;
    }
  } else if (!SerializeFeedback(*record, bytes)) {
    return XRSM_E_FAILED;
  }
  // An unknown path is passed as empty text rather than null, so the flag alone picks the host
  // call.
  return SubmitFeedbackBytes(a_host, bytes, kUrlFilterFeedbackName, a_withProcessPath ? path.c_str() : nullptr);
}

void SendRefusalFeedback(const Host& a_host, const UrlRating& a_rating, const CHttpScanDataBase& a_message,
                         std::u16string_view a_displayUrl, FeedbackQueue& a_queue) {
  if (a_rating.status != XRSM_RATING_REFUSE) return;
  if ((a_rating.blockReason & XRSM_BLOCK_REASON_PROCESS_FEEDBACK) != 0 &&
      a_host.IsFeatureOn(XRSM_FEATURE_URLF_PROCESS_FEEDBACK)) {
    const uint32_t processId = a_message.GetProcessId();
    // With a platform its verdict decides alone, and a failed query means the record is wanted.
    // The browser list serves only hosts without one.
    const bool wanted = a_host.IsPlatformAvailable() ? !PlatformVouchesForProcess(a_host, processId)
                                                     : !IsKnownBrowser(QueryClientImagePath(a_host, processId));
    if (wanted) BuildUrlFilterFeedback(a_host, a_rating, a_message, a_displayUrl, true, a_queue);
  }
  // Decided independently of the block above, so one refusal can build two records. With the queue
  // running, the second merges into the first when URL and client image agree.
  if (a_host.IsFeatureOn(XRSM_FEATURE_URLF_FEEDBACK) && (a_rating.blockReason & XRSM_BLOCK_REASON_FEEDBACK_MASK) != 0) {
    BuildUrlFilterFeedback(a_host, a_rating, a_message, a_displayUrl, false, a_queue);
  }
}

}  // namespace Vantle
