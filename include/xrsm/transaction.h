/* The records of one scan: message pieces, the 7192-byte per-transaction
 * record, the scan event, the context creation record, and the monitor
 * query, process query and transaction report of the monitor hooks. */
#ifndef XRSM_TRANSACTION_H
#define XRSM_TRANSACTION_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"

XRSM_BEGIN_C

/* One piece of a message: a start line, one header line, or the body.
 * Pieces and the buffers they point to are host-allocated (Allocate) and
 * released with Free; while XrsmScan runs the module owns them and may
 * replace, add or release pieces, and it hands the chain back on return. */
typedef struct MessagePiece {
  struct MessagePiece* next;  /* next piece of the message; null ends the chain */
  int32_t kind;               /* XrsmPieceKind */
  int32_t storage;            /* XrsmPieceStorage */
  void* data;                 /* Memory: the bytes; File: a NUL-terminated path */
  uint32_t length;            /* byte count of a Memory piece, no NUL counted; 0 for File */
  uint32_t reserved;          /* zero */
} MessagePiece;
XRSM_ASSERT_SIZE(MessagePiece, 32);
XRSM_ASSERT_OFFSET(MessagePiece, next, 0);
XRSM_ASSERT_OFFSET(MessagePiece, kind, 8);
XRSM_ASSERT_OFFSET(MessagePiece, storage, 12);
XRSM_ASSERT_OFFSET(MessagePiece, data, 16);
XRSM_ASSERT_OFFSET(MessagePiece, length, 24);
XRSM_ASSERT_OFFSET(MessagePiece, reserved, 28);

/* An address block: family (XrsmAddressFamily), then the address bytes
 * (4 used for IPv4, 16 for IPv6). */
typedef struct XrsmAddressBlock {
  uint32_t family;
  uint8_t address[16];
} XrsmAddressBlock;
XRSM_ASSERT_SIZE(XrsmAddressBlock, 20);
XRSM_ASSERT_OFFSET(XrsmAddressBlock, family, 0);
XRSM_ASSERT_OFFSET(XrsmAddressBlock, address, 4);

#define XRSM_URL_FIELD_SIZE 2085
#define XRSM_URL_MAX_LENGTH 2084
#define XRSM_SITE_TEXT_SIZE 257
#define XRSM_VERDICT_BLOCK_SIZE 280

/* The URL-filter verdict block of the per-transaction record (offset
 * 6912), written in place by the URL-filter decision unless the transaction
 * is excluded (XRSM_TXN_EXCLUDED); bytes the module does not write keep
 * what the host left there. Wide texts are UTF-16, NUL-terminated. */
typedef struct XrsmVerdictBlock {
  int32_t result;           /* 0: 3 when refused, else 0; the flow result when the monitor hooks run */
  uint32_t refused;         /* 4: 1 when refused, else 0 */
  uint32_t blockReason;     /* 8: UrlRating.blockReason */
  int32_t score;            /* 12: UrlRating.score */
  xrsm_u16 groupCode[3];    /* 16: UrlRating.groupCode */
  xrsm_u16 groupName[128];  /* 22: UrlRating.groupName */
  uint8_t reserved278[2];   /* 278: not written */
} XrsmVerdictBlock;
XRSM_ASSERT_SIZE(XrsmVerdictBlock, XRSM_VERDICT_BLOCK_SIZE);
XRSM_ASSERT_OFFSET(XrsmVerdictBlock, result, 0);
XRSM_ASSERT_OFFSET(XrsmVerdictBlock, refused, 4);
XRSM_ASSERT_OFFSET(XrsmVerdictBlock, blockReason, 8);
XRSM_ASSERT_OFFSET(XrsmVerdictBlock, score, 12);
XRSM_ASSERT_OFFSET(XrsmVerdictBlock, groupCode, 16);
XRSM_ASSERT_OFFSET(XrsmVerdictBlock, groupName, 22);
XRSM_ASSERT_OFFSET(XrsmVerdictBlock, reserved278, 278);

/* The per-transaction record: host-owned, read and written in place by the
 * module during one XrsmScan call. Texts are NUL-terminated ANSI. */
typedef struct XrsmTransactionRecord {
  MessagePiece* pieces;                    /* 0: first piece of the message */
  int32_t direction;                       /* 8: XrsmDirection */
  uint32_t flags;                          /* 12: XrsmTransactionFlag bits */
  char url[XRSM_URL_FIELD_SIZE];           /* 16 */
  char secondUrl[XRSM_URL_FIELD_SIZE];     /* 2101 */
  char redirectTarget[2342];               /* 4186: empty when none */
  uint16_t firstPort;                      /* 6528 */
  uint16_t secondPort;                     /* 6530 */
  XrsmAddressBlock firstAddress;           /* 6532: copied into the transaction report only */
  XrsmAddressBlock secondAddress;          /* 6552: the destination address */
  uint32_t processId;                      /* 6572: client process */
  uint32_t threadId;                       /* 6576: client thread */
  uint32_t typeBits;                       /* 6580: tested against the download type mask */
  uint8_t digest[20];                      /* 6584: 16 bytes, then the 4 bytes at 6600 */
  uint8_t reserved6604[4];                 /* 6604 */
  uint64_t transactionTime;                /* 6608: Windows file time, 100 ns since 1601-01-01 UTC */
  uint32_t listCount;                      /* 6616 */
  uint8_t reserved6620[4];                 /* 6620 */
  void** list;                             /* 6624: listCount pointers, passed through to reports */
  uint32_t contentCheckState;              /* 6632: module-written content-check state bits */
  int32_t cachedContentType;               /* 6636: module-written sniffed type */
  uint32_t hostValue;                      /* 6640: XRSM_HOST_VALUE_SITE_RULES asks for site rules */
  char siteText[XRSM_SITE_TEXT_SIZE];      /* 6644: last host name checked by the monitor hooks */
  uint8_t reserved6901[3];                 /* 6901 */
  int32_t pendingRatings;                  /* 6904: decremented atomically by the module */
  int32_t templateSelector;                /* 6908: 1 asks for the alternative templates */
  XrsmVerdictBlock verdict;                /* 6912: URL-filter verdict block; word 0 gets the flow result */
} XrsmTransactionRecord;
XRSM_ASSERT_SIZE(XrsmTransactionRecord, 7192);
XRSM_ASSERT_SIZE(XrsmTransactionRecord, XRSM_TRANSACTION_RECORD_SIZE);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, pieces, 0);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, direction, 8);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, flags, 12);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, url, 16);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, secondUrl, 2101);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, redirectTarget, 4186);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, firstPort, 6528);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, secondPort, 6530);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, firstAddress, 6532);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, secondAddress, 6552);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, processId, 6572);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, threadId, 6576);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, typeBits, 6580);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, digest, 6584);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, reserved6604, 6604);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, transactionTime, 6608);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, listCount, 6616);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, reserved6620, 6620);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, list, 6624);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, contentCheckState, 6632);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, cachedContentType, 6636);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, hostValue, 6640);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, siteText, 6644);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, reserved6901, 6901);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, pendingRatings, 6904);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, templateSelector, 6908);
XRSM_ASSERT_OFFSET(XrsmTransactionRecord, verdict, 6912);

/* The scan event handed to XrsmScan. On return, record holds the record
 * the module gives back. */
typedef struct XrsmScanEvent {
  int32_t type;                   /* 0: XrsmScanEventType */
  int32_t version;                /* 4: XRSM_EVENT_VERSION */
  int32_t recordSize;             /* 8: XRSM_TRANSACTION_RECORD_SIZE */
  uint8_t reserved12[4];          /* 12 */
  XrsmTransactionRecord* record;  /* 16 */
  uint8_t reserved24[24];         /* 24: not read */
  char* verdictCopy;              /* 48: host-owned XrsmVerdictCopy (2084 bytes) the URL filter fills, or null */
} XrsmScanEvent;
XRSM_ASSERT_SIZE(XrsmScanEvent, 56);
XRSM_ASSERT_OFFSET(XrsmScanEvent, type, 0);
XRSM_ASSERT_OFFSET(XrsmScanEvent, version, 4);
XRSM_ASSERT_OFFSET(XrsmScanEvent, recordSize, 8);
XRSM_ASSERT_OFFSET(XrsmScanEvent, reserved12, 12);
XRSM_ASSERT_OFFSET(XrsmScanEvent, record, 16);
XRSM_ASSERT_OFFSET(XrsmScanEvent, reserved24, 24);
XRSM_ASSERT_OFFSET(XrsmScanEvent, verdictCopy, 48);

#define XRSM_VERDICT_COPY_SIZE 2084

/* Context-creation bits of XrsmContextRecord.components. */
enum XrsmContextComponentBit {
  XRSM_CONTEXT_URL_FILTER = 0x4,
  XRSM_CONTEXT_POSTED_CONTENT = 0x8,
  XRSM_CONTEXT_DESTINATION = 0x80,
  XRSM_CONTEXT_DOWNLOAD_SCAN = 0x100,
  XRSM_CONTEXT_CONTENT_CHECK = 0x200,
  XRSM_CONTEXT_HEADER_REWRITE = 0x400
};

/* The record passed to XrsmCreateContext. */
typedef struct XrsmContextRecord {
  int32_t kind;         /* 0: a new context is built only for XRSM_KIND_CONTEXT */
  uint32_t components;  /* 4: XrsmContextComponentBit */
  int32_t reload;       /* 8: non-zero re-reads every setting */
} XrsmContextRecord;
XRSM_ASSERT_SIZE(XrsmContextRecord, 12);
XRSM_ASSERT_OFFSET(XrsmContextRecord, kind, 0);
XRSM_ASSERT_OFFSET(XrsmContextRecord, components, 4);
XRSM_ASSERT_OFFSET(XrsmContextRecord, reload, 8);

/* The query of WantsMonitoring (passed with the size argument 32). */
typedef struct XrsmMonitorQuery {
  uint32_t one;          /* 1 */
  uint32_t source;       /* 2 with XRSM_TXN_SECOND_SOURCE, else 1 */
  uint32_t hostValue;    /* record offset 6640 */
  uint32_t mask;         /* 0x2FFFF */
  uint8_t reserved[8];   /* zero */
} XrsmMonitorQuery;
XRSM_ASSERT_SIZE(XrsmMonitorQuery, 24);
XRSM_ASSERT_OFFSET(XrsmMonitorQuery, one, 0);
XRSM_ASSERT_OFFSET(XrsmMonitorQuery, source, 4);
XRSM_ASSERT_OFFSET(XrsmMonitorQuery, hostValue, 8);
XRSM_ASSERT_OFFSET(XrsmMonitorQuery, mask, 12);
XRSM_ASSERT_OFFSET(XrsmMonitorQuery, reserved, 16);
#define XRSM_MONITOR_QUERY_SIZE_ARGUMENT 32
#define XRSM_MONITOR_MASK 0x2FFFF

/* The query of IsProcessExcluded: zero-filled, the client's file name twice. */
typedef struct XrsmProcessQuery {
  uint8_t reserved[8];
  xrsm_u16 fileName[200];
  xrsm_u16 fileNameLong[300];
} XrsmProcessQuery;
XRSM_ASSERT_SIZE(XrsmProcessQuery, 1008);
XRSM_ASSERT_OFFSET(XrsmProcessQuery, reserved, 0);
XRSM_ASSERT_OFFSET(XrsmProcessQuery, fileName, 8);
XRSM_ASSERT_OFFSET(XrsmProcessQuery, fileNameLong, 408);

/* The report of ReportTransaction: zero-filled, then filled from the record. */
typedef struct XrsmTransactionReport {
  uint64_t reportSize;             /* 0: 184 */
  uint64_t totalSize;              /* 8: 184 + URL length with terminator + 280 with the verdict */
  uint32_t processId;              /* 16 */
  uint32_t threadId;               /* 20 */
  uint64_t transactionTime;        /* 24 */
  XrsmAddressBlock firstAddress;   /* 32 */
  XrsmAddressBlock secondAddress;  /* 52 */
  uint32_t firstPort;              /* 72 */
  uint32_t secondPort;             /* 76 */
  int32_t flowResult;              /* 80 */
  uint32_t source;                 /* 84: 2 with XRSM_TXN_SECOND_SOURCE, else 1 */
  uint32_t hostValue;              /* 88 */
  uint32_t urlFilterMark;          /* 92: 4 when the URL filter gave a non-zero result */
  uint32_t urlFilterMark2;         /* 96: 3 when the URL filter gave a non-zero result */
  uint8_t reserved100[4];          /* 100 */
  uint64_t urlSize;                /* 104: URL length + 1; 0 for an empty URL */
  const char* url;                 /* 112: the record's URL text */
  uint32_t protocol;               /* 120 */
  uint32_t port;                   /* 124 */
  uint64_t hostLength;             /* 128 */
  uint64_t hostOffset;             /* 136 */
  uint64_t pathLength;             /* 144 */
  uint64_t pathOffset;             /* 152 */
  uint64_t verdictSize;            /* 160: 280 when the verdict block is attached */
  const void* verdict;             /* 168: the record's verdict block when attached */
  uint32_t siteUnmatched;          /* 176: bit 0 set when XRSM_TXN_SITE_MATCHED is clear */
  uint8_t reserved180[4];          /* 180 */
} XrsmTransactionReport;
XRSM_ASSERT_SIZE(XrsmTransactionReport, 184);
XRSM_ASSERT_SIZE(XrsmTransactionReport, XRSM_TRANSACTION_REPORT_SIZE);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, reportSize, 0);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, totalSize, 8);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, processId, 16);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, threadId, 20);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, transactionTime, 24);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, firstAddress, 32);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, secondAddress, 52);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, firstPort, 72);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, secondPort, 76);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, flowResult, 80);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, source, 84);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, hostValue, 88);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, urlFilterMark, 92);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, urlFilterMark2, 96);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, reserved100, 100);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, urlSize, 104);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, url, 112);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, protocol, 120);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, port, 124);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, hostLength, 128);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, hostOffset, 136);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, pathLength, 144);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, pathOffset, 152);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, verdictSize, 160);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, verdict, 168);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, siteUnmatched, 176);
XRSM_ASSERT_OFFSET(XrsmTransactionReport, reserved180, 180);

XRSM_END_C

#endif /* XRSM_TRANSACTION_H */
