/* Named constants of the xrsm host ABI: call kinds, component numbers,
 * status codes, flow results, transaction flags, piece kinds and event
 * types. */
#ifndef XRSM_CONSTANTS_H
#define XRSM_CONSTANTS_H

#include "xrsm/abi.h"

/* The "kind" argument of host calls. */
enum XrsmKind {
  XRSM_KIND_PROCESS = 0,          /* process-wide code */
  XRSM_KIND_CONTEXT = 3,          /* the only kind a new context is built for */
  XRSM_KIND_URLF_SECOND = 8,      /* URL-filter records of the second source */
  XRSM_KIND_URLF_SECOND_ALT = 9,
  XRSM_KIND_SWITCHES = 10003      /* component switch blocks */
};

/* The component number that names this module in host calls. */
#define XRSM_MODULE_COMPONENT 0x20000

/* Host components the module consults; also the context-creation bits. */
enum XrsmComponent {
  XRSM_COMPONENT_URL_FILTER = 4,
  XRSM_COMPONENT_POSTED_CONTENT = 8,
  XRSM_COMPONENT_DESTINATION = 128,
  XRSM_COMPONENT_DOWNLOAD_SCAN = 256,
  XRSM_COMPONENT_CONTENT_CHECK = 512,
  XRSM_COMPONENT_HEADER_REWRITE = 1024
};

/* Status codes: 0 success, negative failure. Host results pass unchanged. */
enum XrsmStatus {
  XRSM_OK = 0,
  XRSM_E_FAILED = -1,             /* generic failure; also "no body" for message operations */
  XRSM_E_TOO_SMALL = -2,          /* buffer too small, or body too large to hold */
  XRSM_E_INVALID = -3,            /* invalid or missing argument, unregistered handle */
  XRSM_E_NOT_FOUND = -6,          /* template or history file not found */
  XRSM_E_NO_MEMORY = -7,          /* allocation failure */
  XRSM_E_FILE = -8,               /* a file cannot be opened, sized, read or written */
  XRSM_E_DECODE = -14,            /* content decoding failure */
  XRSM_E_PLATFORM = -45           /* scanning-platform registration failure */
};

/* Results of XrsmScan. */
enum XrsmFlowResult {
  XRSM_FLOW_FAILED = -1,          /* failure; the message passes */
  XRSM_FLOW_PASS = 0,
  XRSM_FLOW_HEADERS_REWRITTEN = 1,
  XRSM_FLOW_PAGE = 2,             /* replaced by a notification page */
  XRSM_FLOW_CONTENT_REFUSED_ALT = 3,
  XRSM_FLOW_CONTENT_REFUSED = 103,
  XRSM_FLOW_CONTENT_PAGE = 105
};

/* Transaction flags of the per-transaction record (offset 12). "Module"
 * marks the bits the module sets; the host sets the others. */
enum XrsmTransactionFlag {
  XRSM_TXN_CANNOT_HOLD = 0x1,
  XRSM_TXN_HOLD = 0x2,                  /* module */
  XRSM_TXN_BODY_PHASE = 0x4,
  XRSM_TXN_HEADER_PHASE = 0x8,
  XRSM_TXN_COMPLETED_BODY = 0x10,
  XRSM_TXN_TRACED = 0x20,
  XRSM_TXN_SCANNED_STATUS = 0x40,       /* module */
  XRSM_TXN_DIRECT_DOWNLOAD = 0x80,      /* module */
  XRSM_TXN_URLF_KIND_8 = 0x100,
  XRSM_TXN_SECOND_SOURCE = 0x200,
  XRSM_TXN_URL_CUT = 0x400,             /* module */
  XRSM_TXN_URLF_KIND_9 = 0x1000,
  XRSM_TXN_REQUEST_DONE = 0x2000,       /* module */
  XRSM_TXN_PROCESS_LOOKED_UP = 0x4000,  /* module */
  XRSM_TXN_CONNECTION_PHASE = 0x8000,
  XRSM_TXN_URLF_DECIDED = 0x10000,      /* module */
  XRSM_TXN_EXCLUDED = 0x20000,          /* module */
  XRSM_TXN_PROCESS_EXCLUDED = 0x40000,  /* module */
  XRSM_TXN_SITE_MATCHED = 0x80000,      /* module */
  XRSM_TXN_MONITOR_ONLY = 0x100000,     /* module */
  XRSM_TXN_BINARY_CHECK = 0x200000,
  XRSM_TXN_REPORT_DOWNLOAD = 0x400000
};

/* Direction of the per-transaction record (offset 8). */
enum XrsmDirection {
  XRSM_DIRECTION_REQUEST = 1,
  XRSM_DIRECTION_RESPONSE = 2
};

/* Piece kinds and storages of MessagePiece. */
enum XrsmPieceKind {
  XRSM_PIECE_REQUEST_LINE = 1,
  XRSM_PIECE_STATUS_LINE = 2,
  XRSM_PIECE_HEADER_LINE = 3,
  XRSM_PIECE_BODY = 4
};
enum XrsmPieceStorage {
  XRSM_STORAGE_MEMORY = 1,
  XRSM_STORAGE_FILE = 2
};

/* Scan event types accepted by XrsmScan, and the record constants. */
enum XrsmScanEventType {
  XRSM_EVENT_TYPE_3 = 3,
  XRSM_EVENT_TYPE_10 = 10,
  XRSM_EVENT_TYPE_15 = 15
};
#define XRSM_EVENT_VERSION 1
#define XRSM_TRANSACTION_RECORD_SIZE 7192

/* XrsmFreeContext with this value drains the context pool. */
#define XRSM_DRAIN_CONTEXTS ((uint64_t)0xFFF1)

/* Host value (record offset 6640) that asks for the site rules. */
#define XRSM_HOST_VALUE_SITE_RULES 0x10004
/* Host value reported when no record is held. */
#define XRSM_HOST_VALUE_NONE 65536

/* Address families of the address blocks. */
enum XrsmAddressFamily {
  XRSM_AF_INET = 2,
  XRSM_AF_INET6 = 23
};

/* Scanning-platform constants. */
#define XRSM_PLATFORM_CLIENT_ID 10005
#define XRSM_PLATFORM_OUTPUT_TOO_SMALL 0xE0320003u

#endif /* XRSM_CONSTANTS_H */
