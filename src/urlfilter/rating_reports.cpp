/*
 * Reports one rating decision: verdict words and group texts go into the transaction record, a
 * notice, a log record and a log line go to the host, and a copy can go to a caller's buffer.
 * RouteOf picks the host call and kind for the notice and the log record from the transaction's
 * flags; the log line uses the context's kind. WideTextsOf must have filled the group texts before
 * they are stored or posted. A failed notice is only traced, while a failed log post is returned
 * to the caller.
 */
#include "urlfilter/rating_reports.h"

#include <cstddef>
#include <cstring>

#include "support/trace.h"
#include "urlfilter/log_line.h"
#include "urlfilter/process_path.h"
#include "urlfilter/record_text.h"
#include "xrsm/settings.h"

XRSM_TRACE_UNIT("urlfilter/rating_reports")

namespace Vantle {
namespace {

// The verdict block's first word for a refusal.
constexpr int32_t kVerdictRefused = 3;

bool IsRefused(const UrlRating& a_rating) { return a_rating.status == XRSM_RATING_REFUSE; }

// Both verdict writers ask this first: a transaction without a record has no block to write, and
// an excluded one keeps its block as it is.
bool MayWriteVerdict(const CHttpScanDataBase& a_message) {
  return a_message.GetRecord() != nullptr && !a_message.TestFlags(XRSM_TXN_EXCLUDED);
}

// Where the records of a decision go.
struct ReportRoute {
  bool viaPostRecord;   // PostRecord to a kind of its own, else PostKindRecord
  int32_t kind;         // host kind of the call
  int32_t recordKind;   // PostKindRecord only
  bool receivesNotice;  // whether anyone takes the notice
};

// Without the second-source flag the other two are not looked at. With it, kind 8 is tested before
// kind 9 and wins if both are set; with neither, the log goes out under a record kind of its own
// and no notice is sent.
ReportRoute RouteOf(const CheckContext& a_checks, const CHttpScanDataBase& a_message) {
  const uint32_t flags = a_message.GetFlags();
  if ((flags & XRSM_TXN_SECOND_SOURCE) == 0) return {false, a_checks.kind, XRSM_RECORD_URLF_LOG, true};
  if ((flags & XRSM_TXN_URLF_KIND_8) != 0) return {true, XRSM_KIND_URLF_SECOND, 0, true};
  if ((flags & XRSM_TXN_URLF_KIND_9) != 0) return {true, XRSM_KIND_URLF_SECOND_ALT, 0, true};
  return {false, a_checks.kind, XRSM_RECORD_URLF_LOG_SECOND_SOURCE, false};
}

std::u16string WideField(std::string_view a_field) { return AnsiToWideText(a_field); }

// The numbers of the common part; NewLog wrote its texts.
void FillLogNumbers(UrlFilterLogCommon& a_common, const UrlRating& a_rating) {
  a_common.logNumber = a_rating.logNumber;
  a_common.credibilityLevel = a_rating.credibilityLevel;
  a_common.score = a_rating.score;
  a_common.blockReason = a_rating.blockReason;
  a_common.refused = IsRefused(a_rating) ? 1u : 0u;
}

void FillProcessIds(UrlFilterLogCommon& a_common, const XrsmTransactionRecord& a_record, uint32_t a_kind) {
  a_common.processPartKind = a_kind;
  a_common.processId = a_record.processId;
  a_common.threadId = a_record.threadId;
}

// The two 64-bit list values lie unaligned in the record: bytes, not words.
void FillList(UrlFilterLogList& a_list, const XrsmTransactionRecord& a_record) {
  const uint64_t count = a_record.listCount;
  std::memcpy(a_list.listCount, &count, sizeof(count));
  // The record carries the list's address, not its items.
  const void* pointer = a_record.list;
  std::memcpy(a_list.listPointer, &pointer, sizeof(pointer));
}

int32_t Post(const CheckContext& a_checks, const ReportRoute& a_route, const void* a_record, uint32_t a_size) {
  if (a_route.viaPostRecord) return a_checks.host.PostRecord(a_route.kind, XRSM_COMPONENT_URL_FILTER, a_record, a_size);
  return a_checks.host.PostKindRecord(a_route.kind, XRSM_COMPONENT_URL_FILTER, a_route.recordKind, a_record, a_size);
}

// The short form is the long one's first 2568 bytes: the same common part
// and the list, with the short form's reserved tail still zero.
static_assert(offsetof(UrlFilterLogRecord, list) == offsetof(UrlFilterLogRecordWithPath, process));
static_assert(sizeof(UrlFilterLogRecord) <= sizeof(UrlFilterLogRecordWithPath));

}  // namespace

// a_texts.displayUrl is not touched; the caller sets it before PostRatingLog or FillVerdictCopy
// reads it.
void WideTextsOf(const UrlRating& a_rating, RatingTexts& a_texts) {
  AnsiToWideText(FieldText(a_rating.groupCode), a_texts.groupCode);
  AnsiToWideText(FieldText(a_rating.groupName), a_texts.groupName);
}

void WriteVerdictWords(CHttpScanDataBase& a_message, const UrlRating& a_rating) {
  if (!MayWriteVerdict(a_message)) return;
  XrsmVerdictBlock& verdict = a_message.GetRecord()->verdict;
  const bool refused = IsRefused(a_rating);
  // Written for a pass too, as 0, so that the words of an earlier refusal do not stay.
  verdict.result = refused ? kVerdictRefused : 0;
  verdict.refused = refused ? 1u : 0u;
  verdict.blockReason = a_rating.blockReason;
  verdict.score = a_rating.score;
}

void WriteVerdictGroup(CHttpScanDataBase& a_message, const RatingTexts& a_texts) {
  if (!MayWriteVerdict(a_message)) return;
  XrsmVerdictBlock& verdict = a_message.GetRecord()->verdict;
  StoreWide(verdict.groupCode, a_texts.groupCode);
  StoreWide(verdict.groupName, a_texts.groupName);
}

void PostRatingNotice(const CheckContext& a_checks, const CHttpScanDataBase& a_message, const UrlRating& a_rating) {
  const ReportRoute route = RouteOf(a_checks, a_message);
  if (!route.receivesNotice) {
    XRSM_TRACE(Trace::kManager, Trace::kVerbose, 1, a_rating.noticeValue);
    return;
  }
  UrlFilterNotice notice{};
  notice.noticeValue = a_rating.noticeValue;
  StoreNarrow(notice.noticeText, FieldText(a_rating.noticeText, sizeof(notice.noticeText) - 1));
  const int32_t result = a_checks.host.PostNotice(route.kind, XRSM_COMPONENT_URL_FILTER, &notice);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 2, route.kind, result);
}

// Builds the record in a_records and posts it in the short or the long form, as the log options
// say. Process data goes in only when there is a transaction record and it is not from the second
// source; otherwise that part stays zero.
int32_t PostRatingLog(const CheckContext& a_checks, const CScanServices& a_services, CRatingRecords& a_records,
                      const CHttpScanDataBase& a_message, const UrlRating& a_rating, const RatingTexts& a_texts) {
  const XrsmTransactionRecord* record = a_message.GetRecord();
  const bool withProcessData = record != nullptr && !a_message.TestFlags(XRSM_TXN_SECOND_SOURCE);
  const bool longForm = (a_services.GetLogOptions() & XRSM_LOG_OPTION_PROCESS_PATH) != 0;

  const uint32_t size = longForm ? sizeof(UrlFilterLogRecordWithPath) : sizeof(UrlFilterLogRecord);
  // NewLog clears the record, so numbers, ids and list must be filled in after it.
  UrlFilterLogRecordWithPath& log =
      a_records.NewLog({a_texts.displayUrl, a_texts.groupCode, a_texts.groupName, FieldText(a_rating.urlIp)});
  FillLogNumbers(log.common, a_rating);
  if (longForm) {
    if (withProcessData) {
      FillProcessIds(log.common, *record, XRSM_LOG_PROCESS_IDS);
      FillList(log.process.list, *record);
      // Ids and list are already in place and stay when the host offers no path. When it does, the
      // kind changes and the path takes the list's place, even if the query came back empty.
      if (a_checks.host.OffersProcessPath()) {
        const std::u16string path = QueryProcessPath(a_checks.host, record->processId);
        FillProcessIds(log.common, *record, XRSM_LOG_PROCESS_IMAGE_PATH);
        a_records.SetImagePath(path);
      }
    }
  } else if (withProcessData) {
    FillProcessIds(log.common, *record, XRSM_LOG_PROCESS_IDS);
    FillList(log.process.list, *record);
  }
  // The buffer is the long record in both forms; size alone tells the host how much of it counts.
  const int32_t result = Post(a_checks, RouteOf(a_checks, a_message), &log, size);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 3, size, result);
  return result == 0 ? XRSM_OK : XRSM_E_FAILED;
}

// A line that cannot be formatted is dropped and still answers XRSM_OK; only a failed post is a
// failure. The URL goes in as given, so a "|" in it must already be escaped.
int32_t PostRatingLogLine(const CheckContext& a_checks, const UrlRating& a_rating,
                          const std::u16string& a_escapedUrl) {
  const std::string url = WideToUtf8Text(a_escapedUrl);
  const std::string codeA = WideToUtf8Text(WideField(FieldText(a_rating.logCodeA)));
  const std::string codeB = WideToUtf8Text(WideField(FieldText(a_rating.logCodeB)));
  std::u16string line;
  // For logNumber 7 the line reads 7|URL|codeA|codeB, with no "|" at its end.
  if (!FormatLogLine(line, kRatingLogLineMax, "%lu%s%s%s%s%s%s", static_cast<unsigned long>(a_rating.logNumber), "|",
                     url.c_str(), "|", codeA.c_str(), "|", codeB.c_str())) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 4);
    return XRSM_OK;
  }
  const int32_t result =
      a_checks.host.PostLogLine(a_checks.kind, XRSM_COMPONENT_URL_FILTER, line.c_str(), a_rating.logLineArgument);
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 5, result);
  return result == 0 ? XRSM_OK : XRSM_E_FAILED;
}

// A null buffer means no copy is made. Otherwise it must have room for sizeof(XrsmVerdictCopy)
// bytes, as the whole struct is written.
void FillVerdictCopy(char* a_verdictCopy, const UrlRating& a_rating, const RatingTexts& a_texts) {
  if (a_verdictCopy == nullptr) return;
  XrsmVerdictCopy copy;
  // Clears padding and the ends of the text fields too, so no leftover stack bytes go out with the
  // copy.
  std::memset(&copy, 0, sizeof(copy));
  StoreWide(copy.displayUrl, a_texts.displayUrl);
  copy.logNumber = a_rating.logNumber;
  copy.credibilityLevel = a_rating.credibilityLevel;
  copy.score = a_rating.score;
  copy.blockReason = a_rating.blockReason;
  copy.refused = IsRefused(a_rating) ? 1u : 0u;
  StoreWide(copy.categoryName, WideField(FieldText(a_rating.categoryName)));
  StoreWide(copy.groupCode, a_texts.groupCode);
  StoreWide(copy.groupName, a_texts.groupName);
  StoreWide(copy.credibilityText, WideField(FieldText(a_rating.credibilityText)));
  StoreNarrow(copy.urlIp, FieldText(a_rating.urlIp));
  copy.approvalMode = a_rating.approvalMode;
  // The host's buffer has no alignment of its own.
  std::memcpy(a_verdictCopy, &copy, sizeof(copy));
}

}  // namespace Vantle
