/* The URL-filter exchange (component 4): the rating request and answer, the
 * log record, the notice, the verdict copy, the download report record and
 * the block-reason values the module tests.
 *
 * Narrow texts are ANSI bytes, wide texts UTF-16; both are NUL-terminated
 * within their field. */
#ifndef XRSM_URL_FILTER_H
#define XRSM_URL_FILTER_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"

XRSM_BEGIN_C

#define XRSM_RATING_URL_SIZE 2084       /* URL fields of the rating request: 2083 bytes and a NUL */
#define XRSM_RATING_USER_AGENT_SIZE 256 /* filled to the last byte; see UrlRatingRequest */
#define XRSM_DISPLAY_URL_SIZE 513       /* wide display URL: 512 characters and a NUL */

/* The request record of XRSM_REQUEST_URL_RATING and
 * XRSM_REQUEST_URL_RATING_PENDING: module-owned, zero-filled, valid during
 * CallComponent. */
typedef struct UrlRatingRequest {
  char url[XRSM_RATING_URL_SIZE];             /* 0: transaction URL, at most 2083 bytes */
  /* 2084: the User-Agent header value, at most 256 bytes copied: a value
   * of 256 bytes or more fills the field without a NUL, and the reserved
   * zero bytes after it end the text. */
  char userAgent[XRSM_RATING_USER_AGENT_SIZE];
  uint8_t reserved2340[4];                    /* 2340: zero */
  uint32_t isPost;                            /* 2344: 1 for a POST request, else 0 */
  uint32_t processId;                         /* 2348: client process id */
  char secondUrl[XRSM_RATING_URL_SIZE];       /* 2352: the record's second URL, at most 2083 bytes */
  uint8_t reserved4436[4];                    /* 4436: zero */
} UrlRatingRequest;
XRSM_ASSERT_SIZE(UrlRatingRequest, 4440);
XRSM_ASSERT_OFFSET(UrlRatingRequest, url, 0);
XRSM_ASSERT_OFFSET(UrlRatingRequest, userAgent, 2084);
XRSM_ASSERT_OFFSET(UrlRatingRequest, reserved2340, 2340);
XRSM_ASSERT_OFFSET(UrlRatingRequest, isPost, 2344);
XRSM_ASSERT_OFFSET(UrlRatingRequest, processId, 2348);
XRSM_ASSERT_OFFSET(UrlRatingRequest, secondUrl, 2352);
XRSM_ASSERT_OFFSET(UrlRatingRequest, reserved4436, 4436);

/* The URL filter's answer: exactly 752 bytes of host-owned output data,
 * valid until FreeOutput. Any other size is a failure. */
typedef struct UrlRating {
  int32_t status;                /* 0: XrsmRatingStatus; any other value allows */
  uint32_t logNumber;            /* 4: first item of the log line */
  char groupCode[3];             /* 8: two-character category group code; template key */
  char groupName[128];           /* 11: "%CategoryGroup%" */
  char categoryCode[3];          /* 139: empty means no decision */
  char categoryName[128];        /* 142: "%Category%" */
  uint8_t reserved270[2];        /* 270 */
  int32_t credibilityLevel;      /* 272: template key for block reason 16 */
  char credibilityText[128];     /* 276: "%CredibilityLevel%" */
  int32_t score;                 /* 404: "%KSVScore%" */
  char urlIp[257];               /* 408: destination address text */
  uint8_t reserved665[3];        /* 665 */
  uint32_t blockReason;          /* 668: bit set; XrsmBlockReasonBit, XrsmBlockReasonPage */
  uint32_t logLineArgument;      /* 672: passed with the log line */
  char logCodeA[3];              /* 676: third item of the log line */
  char logCodeB[3];              /* 679: fourth item of the log line */
  uint8_t reserved682[2];        /* 682 */
  uint32_t scoreThreshold;       /* 684: feedback only */
  uint32_t approvalMode;         /* 688: XRSM_APPROVAL_MODE_LISTS selects the approved list by block reason */
  char filterVersion[33];        /* 692: feedback only */
  uint8_t hasNotice;             /* 725: non-zero posts a UrlFilterNotice */
  uint8_t reserved726[2];        /* 726 */
  uint32_t noticeValue;          /* 728 */
  uint8_t reserved732[4];        /* 732 */
  /* 736: host-owned text inside the same output, valid until FreeOutput;
   * the module copies at most 256 bytes of it when it keeps an answer. */
  const char* noticeText;
  uint32_t platformMark;         /* 744: compared with the platform availability for the monitor-only mark */
  uint8_t reserved748[4];        /* 748 */
} UrlRating;
XRSM_ASSERT_SIZE(UrlRating, 752);
XRSM_ASSERT_OFFSET(UrlRating, status, 0);
XRSM_ASSERT_OFFSET(UrlRating, logNumber, 4);
XRSM_ASSERT_OFFSET(UrlRating, groupCode, 8);
XRSM_ASSERT_OFFSET(UrlRating, groupName, 11);
XRSM_ASSERT_OFFSET(UrlRating, categoryCode, 139);
XRSM_ASSERT_OFFSET(UrlRating, categoryName, 142);
XRSM_ASSERT_OFFSET(UrlRating, reserved270, 270);
XRSM_ASSERT_OFFSET(UrlRating, credibilityLevel, 272);
XRSM_ASSERT_OFFSET(UrlRating, credibilityText, 276);
XRSM_ASSERT_OFFSET(UrlRating, score, 404);
XRSM_ASSERT_OFFSET(UrlRating, urlIp, 408);
XRSM_ASSERT_OFFSET(UrlRating, reserved665, 665);
XRSM_ASSERT_OFFSET(UrlRating, blockReason, 668);
XRSM_ASSERT_OFFSET(UrlRating, logLineArgument, 672);
XRSM_ASSERT_OFFSET(UrlRating, logCodeA, 676);
XRSM_ASSERT_OFFSET(UrlRating, logCodeB, 679);
XRSM_ASSERT_OFFSET(UrlRating, reserved682, 682);
XRSM_ASSERT_OFFSET(UrlRating, scoreThreshold, 684);
XRSM_ASSERT_OFFSET(UrlRating, approvalMode, 688);
XRSM_ASSERT_OFFSET(UrlRating, filterVersion, 692);
XRSM_ASSERT_OFFSET(UrlRating, hasNotice, 725);
XRSM_ASSERT_OFFSET(UrlRating, reserved726, 726);
XRSM_ASSERT_OFFSET(UrlRating, noticeValue, 728);
XRSM_ASSERT_OFFSET(UrlRating, reserved732, 732);
XRSM_ASSERT_OFFSET(UrlRating, noticeText, 736);
XRSM_ASSERT_OFFSET(UrlRating, platformMark, 744);
XRSM_ASSERT_OFFSET(UrlRating, reserved748, 748);
#define XRSM_NOTICE_TEXT_COPY_SIZE 257

/* Bits of UrlRating.blockReason that the feedback and approval rules test. */
enum XrsmBlockReasonBit {
  XRSM_BLOCK_REASON_APPROVE_LIST_3 = 0x04,       /* with approval mode 2 and no bit of 0x2a: approved list 3 */
  XRSM_BLOCK_REASON_PROCESS_FEEDBACK = 0x20,     /* refusal feedback with the client process path */
  XRSM_BLOCK_REASON_APPROVE_LIST_2_MASK = 0x2a,  /* any bit, with approval mode 2: approved list 2 */
  XRSM_BLOCK_REASON_FEEDBACK_MASK = 0x7a         /* any bit: plain refusal feedback */
};
/* Whole values of UrlRating.blockReason that choose the refusal page; any
 * other value takes the group page of the group code. */
enum XrsmBlockReasonPage {
  XRSM_BLOCK_REASON_PAGE_CREDIBILITY = 16,  /* reason page keyed by the credibility level in decimal */
  XRSM_BLOCK_REASON_PAGE_DEFAULT = 32,      /* the default reason page */
  XRSM_BLOCK_REASON_PAGE_GROUP = 128        /* reason page keyed by the group code */
};
/* UrlRating.approvalMode that selects the approved list by block reason. */
#define XRSM_APPROVAL_MODE_LISTS 2
/* UrlRating.score that, with the monitor-only option, marks a transaction. */
#define XRSM_MONITOR_ONLY_SCORE 81

/* The parts of the URL-filter log record common to both forms. */
typedef struct UrlFilterLogCommon {
  xrsm_u16 displayUrl[XRSM_DISPLAY_URL_SIZE]; /* 0: display URL, at most 512 characters */
  uint8_t reserved1026[2];                    /* 1026 */
  uint32_t logNumber;                         /* 1028 */
  xrsm_u16 groupCode[3];                      /* 1032 */
  xrsm_u16 groupName[128];                    /* 1038 */
  uint8_t reserved1294[2];                    /* 1294 */
  int32_t credibilityLevel;                   /* 1296 */
  int32_t score;                              /* 1300 */
  char urlIp[257];                            /* 1304 */
  uint8_t reserved1561[3];                    /* 1561 */
  uint32_t blockReason;                       /* 1564 */
  uint32_t refused;                           /* 1568: 1 when the rating refused, else 0 */
  uint8_t reserved1572[964];                  /* 1572: zero */
  uint32_t processPartKind;                   /* 2536: XrsmLogProcessPart */
  uint32_t processId;                         /* 2540: client process id (parts 1 and 2) */
  uint32_t threadId;                          /* 2544: client thread id (parts 1 and 2) */
} UrlFilterLogCommon;
XRSM_ASSERT_SIZE(UrlFilterLogCommon, 2548);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, displayUrl, 0);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, reserved1026, 1026);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, logNumber, 1028);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, groupCode, 1032);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, groupName, 1038);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, reserved1294, 1294);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, credibilityLevel, 1296);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, score, 1300);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, urlIp, 1304);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, reserved1561, 1561);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, blockReason, 1564);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, refused, 1568);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, reserved1572, 1572);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, processPartKind, 2536);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, processId, 2540);
XRSM_ASSERT_OFFSET(UrlFilterLogCommon, threadId, 2544);

/* UrlFilterLogCommon.processPartKind. */
enum XrsmLogProcessPart {
  XRSM_LOG_PROCESS_NONE = 0,       /* second-source transaction: no process data */
  XRSM_LOG_PROCESS_IDS = 1,        /* ids, list count and list pointer */
  XRSM_LOG_PROCESS_IMAGE_PATH = 2  /* ids and the client image path (long form only) */
};

/* The transaction's list as the log record carries it (process part 1).
 * The two 64-bit values lie at offsets that are not 8-byte aligned, so
 * they are little-endian byte arrays: write and read them with memcpy. */
typedef struct UrlFilterLogList {
  uint8_t listCount[8];    /* 0: record offset 6616, zero-extended */
  uint8_t listPointer[8];  /* 8: record offset 6624, passed through; host-owned */
} UrlFilterLogList;
XRSM_ASSERT_SIZE(UrlFilterLogList, 16);
XRSM_ASSERT_OFFSET(UrlFilterLogList, listCount, 0);
XRSM_ASSERT_OFFSET(UrlFilterLogList, listPointer, 8);

/* The log record posted after every decision (PostRecord or PostKindRecord
 * with component 4), 2568 bytes unless XRSM_LOG_OPTION_PROCESS_PATH is
 * set. Module-owned, zero-filled, valid during the post. */
typedef struct UrlFilterLogRecord {
  UrlFilterLogCommon common;  /* 0 */
  UrlFilterLogList list;      /* 2548: process part 1; zero otherwise */
  uint8_t reserved2564[4];    /* 2564: zero */
} UrlFilterLogRecord;
XRSM_ASSERT_SIZE(UrlFilterLogRecord, 2568);
XRSM_ASSERT_OFFSET(UrlFilterLogRecord, common, 0);
XRSM_ASSERT_OFFSET(UrlFilterLogRecord, list, 2548);
XRSM_ASSERT_OFFSET(UrlFilterLogRecord, reserved2564, 2564);

#define XRSM_LOG_IMAGE_PATH_SIZE 261  /* 260 characters and a NUL */

/* The process detail of the long form: the list (part 1) or the client
 * image path (part 2). */
typedef union UrlFilterLogProcessDetail {
  UrlFilterLogList list;
  xrsm_u16 imagePath[XRSM_LOG_IMAGE_PATH_SIZE];  /* empty when the host gave no path */
} UrlFilterLogProcessDetail;
XRSM_ASSERT_SIZE(UrlFilterLogProcessDetail, 522);
XRSM_ASSERT_OFFSET(UrlFilterLogProcessDetail, list, 0);
XRSM_ASSERT_OFFSET(UrlFilterLogProcessDetail, imagePath, 0);

/* The long form of the log record (3096 bytes), posted when
 * XRSM_LOG_OPTION_PROCESS_PATH is set. Module-owned, zero-filled, valid
 * during the post. */
typedef struct UrlFilterLogRecordWithPath {
  UrlFilterLogCommon common;          /* 0 */
  UrlFilterLogProcessDetail process;  /* 2548 */
  uint8_t reserved3070[26];           /* 3070: zero */
} UrlFilterLogRecordWithPath;
XRSM_ASSERT_SIZE(UrlFilterLogRecordWithPath, 3096);
XRSM_ASSERT_OFFSET(UrlFilterLogRecordWithPath, common, 0);
XRSM_ASSERT_OFFSET(UrlFilterLogRecordWithPath, process, 2548);
XRSM_ASSERT_OFFSET(UrlFilterLogRecordWithPath, reserved3070, 3070);

/* The notice handed to PostNotice (component 4, then 0) when the rating
 * has hasNotice set. Module-owned, valid during the call. */
typedef struct UrlFilterNotice {
  uint32_t noticeValue;  /* 0: UrlRating.noticeValue */
  char noticeText[260];  /* 4: UrlRating.noticeText, at most 259 bytes and a NUL */
} UrlFilterNotice;
XRSM_ASSERT_SIZE(UrlFilterNotice, 264);
XRSM_ASSERT_OFFSET(UrlFilterNotice, noticeValue, 0);
XRSM_ASSERT_OFFSET(UrlFilterNotice, noticeText, 4);

/* The verdict copy: the host's 2084-byte buffer of XrsmScanEvent
 * (verdictCopy), zero-filled and filled by the module for second-source
 * transactions. Host-owned; the module writes it during XrsmScan only. */
typedef struct XrsmVerdictCopy {
  xrsm_u16 displayUrl[XRSM_DISPLAY_URL_SIZE]; /* 0 */
  uint8_t reserved1026[2];                    /* 1026 */
  uint32_t logNumber;                         /* 1028 */
  int32_t credibilityLevel;                   /* 1032 */
  int32_t score;                              /* 1036 */
  uint32_t blockReason;                       /* 1040 */
  uint32_t refused;                           /* 1044: 1 when the rating refused, else 0 */
  xrsm_u16 categoryName[128];                 /* 1048 */
  xrsm_u16 groupCode[3];                      /* 1304 */
  xrsm_u16 groupName[128];                    /* 1310 */
  xrsm_u16 credibilityText[128];              /* 1566 */
  char urlIp[257];                            /* 1822 */
  uint8_t reserved2079[1];                    /* 2079 */
  uint32_t approvalMode;                      /* 2080 */
} XrsmVerdictCopy;
XRSM_ASSERT_SIZE(XrsmVerdictCopy, 2084);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, displayUrl, 0);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, reserved1026, 1026);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, logNumber, 1028);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, credibilityLevel, 1032);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, score, 1036);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, blockReason, 1040);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, refused, 1044);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, categoryName, 1048);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, groupCode, 1304);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, groupName, 1310);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, credibilityText, 1566);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, urlIp, 1822);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, reserved2079, 2079);
XRSM_ASSERT_OFFSET(XrsmVerdictCopy, approvalMode, 2080);

/* The download report (PostKindRecord, component 4,
 * XRSM_RECORD_DOWNLOAD_REPORT) for a URL whose extension is on the
 * download report list. Module-owned, zero-filled, valid during the post. */
typedef struct XrsmDownloadReportRecord {
  uint32_t time;           /* 0: seconds since 1970-01-01 UTC, truncated to 32 bits */
  xrsm_u16 url[2085];      /* 4: transaction URL */
  uint8_t reserved4174[2]; /* 4174: zero */
} XrsmDownloadReportRecord;
XRSM_ASSERT_SIZE(XrsmDownloadReportRecord, 4176);
XRSM_ASSERT_OFFSET(XrsmDownloadReportRecord, time, 0);
XRSM_ASSERT_OFFSET(XrsmDownloadReportRecord, url, 4);
XRSM_ASSERT_OFFSET(XrsmDownloadReportRecord, reserved4174, 4174);

XRSM_END_C

#endif /* XRSM_URL_FILTER_H */
