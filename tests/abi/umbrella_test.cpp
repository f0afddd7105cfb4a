// The umbrella header alone is enough for a C++ host: it is included first
// here, and everything a host needs is used through it.
#include "xrsm/xrsm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace {

// The export typedefs a host resolves with dlsym must match the exports.
static_assert(std::is_same_v<decltype(&XrsmInit), XrsmInitFn>);
static_assert(std::is_same_v<decltype(&XrsmExit), XrsmExitFn>);
static_assert(std::is_same_v<decltype(&XrsmCreateContext), XrsmCreateContextFn>);
static_assert(std::is_same_v<decltype(&XrsmFreeContext), XrsmFreeContextFn>);
static_assert(std::is_same_v<decltype(&XrsmScan), XrsmScanFn>);

// Hosts zero-fill records with memset and copy them byte for byte, so each
// record must stay plain data in C++ too (no member initialisers, no
// constructors), and no alignment beyond what the C layout assumes.
template <typename Record>
constexpr bool IsPlainRecord() {
  static_assert(std::is_trivial_v<Record>, "a host record must be trivial");
  static_assert(std::is_standard_layout_v<Record>, "a host record must be standard layout");
  static_assert(alignof(Record) <= 8, "a host record must not need more than 8-byte alignment");
  return true;
}

template <typename... Records>
constexpr bool ArePlainRecords() {
  return (IsPlainRecord<Records>() && ...);
}

static_assert(ArePlainRecords<
              HostInterface, ComponentOutput, XrsmPlatformClient, MessagePiece, XrsmAddressBlock, XrsmVerdictBlock,
              XrsmTransactionRecord, XrsmScanEvent, XrsmContextRecord, XrsmMonitorQuery, XrsmProcessQuery,
              XrsmTransactionReport, ComponentRequestUrl, ComponentRequest, XrsmTemplateFileSet, XrsmMainSettings,
              XrsmApprovalSettings, XrsmDownloadSettings, XrsmPendingSettings, XrsmPostedContentSettings,
              XrsmDownloadReportSwitch, XrsmUrlTraceSettings, XrsmDownloadReportList, XrsmScannedStatusCodes,
              XrsmSwitchBlock, XrsmContentCheckFlags, XrsmUrlFilterSettings, XrsmTokenKeySettings, UrlRatingRequest,
              UrlRating, UrlFilterLogCommon, UrlFilterLogList, UrlFilterLogRecord, UrlFilterLogProcessDetail,
              UrlFilterLogRecordWithPath, UrlFilterNotice, XrsmVerdictCopy, XrsmDownloadReportRecord,
              XrsmDestinationRequest, XrsmDestinationAnswer, XrsmDestinationRecord, ApprovalToken, XrsmApprovedList,
              XrsmContentCheckReport, PostedContentEntry, XrsmPostedContentAnswer, PostedContentRecord,
              XrsmTextStorage, XrsmTextObject, XrsmHeaderRewriteAnswer, DownloadFileRecord, XrsmProcessVerdictQuery,
              XrsmProcessVerdictAnswer, XrsmImageDigestQuery, XrsmImageDigestAnswer>());

// The verdict block is a typed part of the transaction record; the report
// points at it and counts exactly its bytes.
TEST(AbiTransaction, VerdictBlockIsTheRecordsBytesAt6912) {
  static XrsmTransactionRecord record;
  std::memset(&record, 0, sizeof record);
  record.verdict.result = XRSM_FLOW_PAGE;
  record.verdict.groupCode[0] = u'A';
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  int32_t word = 0;
  std::memcpy(&word, bytes + 6912, sizeof word);
  EXPECT_EQ(word, XRSM_FLOW_PAGE);
  EXPECT_EQ(bytes[6912 + 16], 'A');
  EXPECT_EQ(sizeof record.verdict, static_cast<size_t>(XRSM_VERDICT_BLOCK_SIZE));
}

}  // namespace
