/* The host ABI seen from C11: including the umbrella header compiles every
 * layout assertion as C, and the program checks at run time the values a
 * host written in C must agree on. Exits non-zero on any mismatch, naming
 * the row. */
#include "xrsm/xrsm.h"

#include <stdio.h>
#include <string.h>

typedef struct ValueRow {
  const char* name;
  long long actual;
  long long expected;
} ValueRow;

#define ROW(value, expected) {#value, (long long)(value), (long long)(expected)}

static const ValueRow kValues[] = {
    /* Module identity and call kinds. */
    ROW(XRSM_MODULE_COMPONENT, 0x20000),
    ROW(XRSM_KIND_CONTEXT, 3),
    ROW(XRSM_KIND_SWITCHES, 10003),
    ROW(XRSM_CONFIG_EX_KEY_SWITCH, 3),
    /* Component exchanges. */
    ROW(XRSM_REQUEST_URL_RATING, 2),
    ROW(XRSM_REQUEST_URL_RATING_PENDING, 16),
    ROW(XRSM_REQUEST_DESTINATION, 7),
    ROW(XRSM_REQUEST_POSTED_CONTENT, 3),
    ROW(XRSM_REQUEST_HEADER_REWRITE, 17),
    ROW(XRSM_CONTENT_PIECE_URL, 2),
    ROW(XRSM_CONTENT_PIECE_REQUEST_HEADERS, 11),
    ROW(XRSM_CONTENT_PIECE_RESPONSE_BODY, 14),
    ROW(XRSM_CONTENT_PIECE_PROCESS_ID, 18),
    ROW(XRSM_CONTENT_PIECE_THREAD_ID, 19),
    ROW(XRSM_CONTENT_PIECE_END, 4),
    ROW(XRSM_CONTENT_ANSWER_REFUSE, 3),
    ROW(XRSM_CONTENT_ANSWER_REPORT, 104),
    ROW(XRSM_POSTED_CONTENT_REFUSE, 101),
    ROW(XRSM_RECORD_URLF_LOG, 3),
    ROW(XRSM_RECORD_URLF_LOG_SECOND_SOURCE, 5),
    ROW(XRSM_RECORD_DOWNLOAD_REPORT, 7),
    ROW(XRSM_FEATURE_URLF_FEEDBACK, 2),
    ROW(XRSM_FEATURE_URLF_PROCESS_FEEDBACK, 4),
    /* Scanning platform. */
    ROW(XRSM_PLATFORM_PROCESS_VERDICT_ID, 10015),
    ROW(XRSM_PLATFORM_PROCESS_VERDICT_SUB_ID, 100151),
    ROW(XRSM_PLATFORM_PROCESS_VERDICT_COMMAND, 0x20320005),
    ROW(XRSM_PLATFORM_IMAGE_DIGEST_ID, 40002),
    ROW(XRSM_PLATFORM_IMAGE_DIGEST_SUB_ID, 400021),
    ROW(XRSM_PLATFORM_IMAGE_DIGEST_COMMAND, 0x23200001),
    ROW(XRSM_PLATFORM_RESULT_OUTPUT_TOO_SMALL, (int32_t)XRSM_PLATFORM_OUTPUT_TOO_SMALL),
    /* Settings blocks: ids and the sizes the module presets. */
    ROW(XRSM_BLOCK_SCANNED_STATUS, 9527),
    ROW(sizeof(XrsmMainSettings), 4256),
    ROW(sizeof(XrsmUrlFilterSettings), 3720),
    ROW(offsetof(XrsmUrlFilterSettings, options), 2128),
    ROW(sizeof(XrsmApprovedList), 1042008),
    /* Records whose size travels with them. */
    ROW(sizeof(UrlRating), 752),
    ROW(sizeof(UrlFilterLogRecord), 2568),
    ROW(sizeof(UrlFilterLogRecordWithPath), 3096),
    ROW(sizeof(XrsmVerdictCopy), XRSM_VERDICT_COPY_SIZE),
    ROW(sizeof(XrsmVerdictBlock), XRSM_VERDICT_BLOCK_SIZE),
    ROW(sizeof(DownloadFileRecord), 80),
    ROW(XRSM_POSTED_ANSWER_SIZE(3), 248),
    ROW(XRSM_POSTED_ANSWER_SIZE(0xFFFFFFFFu), 8 + 80 * 4294967295LL),
};

/* A 64-bit value written through the unaligned byte arrays of the log
 * record must land little-endian at the byte offsets the host reads. */
static int CheckLogListBytes(void) {
  UrlFilterLogRecord record;
  const uint64_t count = 0x0102030405060708ull;
  const unsigned char* bytes = (const unsigned char*)&record;
  memset(&record, 0, sizeof record);
  memcpy(record.list.listCount, &count, sizeof count);
  if (bytes[2548] != 0x08 || bytes[2555] != 0x01 || bytes[2556] != 0) {
    fprintf(stderr, "UrlFilterLogRecord list count bytes misplaced\n");
    return 1;
  }
  return 0;
}

int main(void) {
  int failures = 0;
  size_t i;
  for (i = 0; i < sizeof kValues / sizeof kValues[0]; ++i) {
    if (kValues[i].actual != kValues[i].expected) {
      fprintf(stderr, "%s is %lld, expected %lld\n", kValues[i].name, kValues[i].actual, kValues[i].expected);
      ++failures;
    }
  }
  failures += CheckLogListBytes();
  return failures == 0 ? 0 : 1;
}
