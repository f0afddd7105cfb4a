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
/* The same code as PlatformControl returns it (int32_t), for comparisons
 * without a signedness mismatch. */
#define XRSM_PLATFORM_RESULT_OUTPUT_TOO_SMALL (-0x1FCDFFFD)
/* RegisterClient and UnregisterClient take this as their second argument. */
#define XRSM_PLATFORM_REGISTER_ONE 1

/* Platform handles and commands (OpenPlatformHandle id and sub-id, then the
 * PlatformControl command). The records are in xrsm/platform.h. */
#define XRSM_PLATFORM_PROCESS_VERDICT_ID 10015u
#define XRSM_PLATFORM_PROCESS_VERDICT_SUB_ID 100151u
#define XRSM_PLATFORM_PROCESS_VERDICT_COMMAND 0x20320005u
#define XRSM_PLATFORM_IMAGE_DIGEST_ID 40002u
#define XRSM_PLATFORM_IMAGE_DIGEST_SUB_ID 400021u
#define XRSM_PLATFORM_IMAGE_DIGEST_COMMAND 0x23200001u

/* The transaction source as the monitor query and the transaction report
 * give it. */
enum XrsmTransactionSource {
  XRSM_SOURCE_FIRST = 1,
  XRSM_SOURCE_SECOND = 2   /* the transaction carries XRSM_TXN_SECOND_SOURCE */
};
/* The transaction report: its own size (offset 0), and the two marks at
 * offsets 92 and 96 when the URL filter gave a non-zero result. */
#define XRSM_TRANSACTION_REPORT_SIZE 184
#define XRSM_REPORT_URLF_MARK 4
#define XRSM_REPORT_URLF_MARK2 3

/* Buffer sizes the module offers: GetDataFolder (bytes) and the first
 * GetProcessPath call (UTF-16 units); a host that needs more for the path
 * raises *size and answers false. */
#define XRSM_DATA_FOLDER_SIZE 260
#define XRSM_PROCESS_PATH_FIRST_SIZE 261

/* Bit 0 of the GetSiteRules result: an excluded site also excludes the
 * transaction from the monitor hooks. */
#define XRSM_SITE_RULES_ACT 0x1

/* The type word of ComponentRequest for the URL filter (component 4), the
 * destination check (128), the posted-content check (8), the header
 * rewriting (1024) and the one-time start request of the content check
 * (512). The content check's piece codes are XrsmContentPiece. */
enum XrsmRequestType {
  XRSM_REQUEST_URL_RATING = 2,          /* UrlRatingRequest; the answer must be final */
  XRSM_REQUEST_POSTED_CONTENT = 3,      /* the posted bytes; URL in the reserved area */
  XRSM_REQUEST_CONTENT_CHECK_START = 4, /* int32_t 2, sent once per process */
  XRSM_REQUEST_DESTINATION = 7,         /* XrsmDestinationRequest */
  XRSM_REQUEST_URL_RATING_PENDING = 16, /* UrlRatingRequest; the answer may be pending */
  XRSM_REQUEST_HEADER_REWRITE = 17      /* the request header block and one NUL */
};

/* Pieces sent to the content check (component 512) as ComponentRequest
 * type; the record is the bytes themselves, no terminator counted. */
enum XrsmContentPiece {
  XRSM_CONTENT_PIECE_URL = 2,              /* transaction URL, ANSI */
  XRSM_CONTENT_PIECE_END = 4,              /* int32_t XrsmContentEndValue */
  XRSM_CONTENT_PIECE_REQUEST_HEADERS = 11, /* start line and headers, each with CR LF, then CR LF */
  XRSM_CONTENT_PIECE_REQUEST_BODY = 12,
  XRSM_CONTENT_PIECE_RESPONSE_HEADERS = 13,
  XRSM_CONTENT_PIECE_RESPONSE_BODY = 14,
  XRSM_CONTENT_PIECE_PROCESS_ID = 18,      /* client process id, unsigned decimal text */
  XRSM_CONTENT_PIECE_THREAD_ID = 19        /* client thread id, unsigned decimal text */
};

/* The int32_t record of XRSM_CONTENT_PIECE_END and of the start request. */
enum XrsmContentEndValue {
  XRSM_CONTENT_END_BODY = 0,      /* after a response body in the body phase */
  XRSM_CONTENT_END_CONTEXT = 1,   /* the scan context ended */
  XRSM_CONTENT_START_VALUE = 2    /* record of XRSM_REQUEST_CONTENT_CHECK_START */
};

/* CallComponent results of the content check; any other value is no objection. */
enum XrsmContentAnswer {
  XRSM_CONTENT_ANSWER_REFUSE = 3,
  XRSM_CONTENT_ANSWER_REPORT = 104
};

/* UrlRating.status; any other value allows. */
enum XrsmRatingStatus {
  XRSM_RATING_REFUSE = 1,
  XRSM_RATING_PENDING = 2
};

/* XrsmDestinationAnswer.status; any other value allows. */
#define XRSM_DESTINATION_REFUSE 1

/* XrsmPostedContentAnswer.status and PostedContentEntry.status; any other
 * answer status is a failure. */
enum XrsmPostedContentStatus {
  XRSM_POSTED_CONTENT_NOTHING = 0,
  XRSM_POSTED_CONTENT_REFUSE = 101
};

/* Record kinds of PostKindRecord (component 4). */
enum XrsmRecordKind {
  XRSM_RECORD_URLF_LOG = 3,                /* UrlFilterLogRecord of a first-source transaction */
  XRSM_RECORD_URLF_LOG_SECOND_SOURCE = 5,  /* UrlFilterLogRecord, flag 0x200 without 0x100 or 0x1000 */
  XRSM_RECORD_DOWNLOAD_REPORT = 7          /* XrsmDownloadReportRecord */
};

/* Features asked with IsFeatureOn. */
enum XrsmFeature {
  XRSM_FEATURE_URLF_FEEDBACK = 2,          /* feedback for refusals with block reason bits 0x7a */
  XRSM_FEATURE_URLF_PROCESS_FEEDBACK = 4   /* feedback with the process path, block reason bit 0x20 */
};

/* Record types of IsFeedbackQueued and IsSummarySendOn. */
enum XrsmFeedbackRecordType {
  XRSM_FEEDBACK_URL_FILTER = 1
};
/* The record name passed with every URL-filter feedback record (UTF-8). */
#define XRSM_FEEDBACK_URLF_RECORD_NAME "QDR_XrProxy_URLF_002"

/* Block ids of QueryConfig and StoreConfig. Module blocks are asked with
 * kind 0 and XRSM_MODULE_COMPONENT; the layouts are in xrsm/settings.h. */
enum XrsmSettingsBlockId {
  XRSM_BLOCK_MAIN = 0,
  XRSM_BLOCK_APPROVAL = 2,
  XRSM_BLOCK_DOWNLOAD = 3,
  XRSM_BLOCK_PENDING = 5,
  XRSM_BLOCK_POSTED_CONTENT = 6,
  XRSM_BLOCK_DOWNLOAD_REPORT_SWITCH = 7,
  XRSM_BLOCK_URL_TRACE = 8,
  XRSM_BLOCK_DOWNLOAD_REPORT_LIST = 9,
  XRSM_BLOCK_TOKEN_KEY = 10,               /* optional: XrsmTokenKeySettings */
  XRSM_BLOCK_SCANNED_STATUS = 9527,
  /* Component blocks (kind 0, the component number as component). */
  XRSM_BLOCK_COMPONENT_DEFAULT = 0,        /* flags 512 */
  XRSM_BLOCK_URLF_APPROVED_LIST = 1,       /* component 4: XrsmApprovedList, read and stored */
  XRSM_BLOCK_URLF_SETTINGS = 7             /* component 4: XrsmUrlFilterSettings */
};
/* Switch blocks: QueryConfig (XRSM_KIND_SWITCHES, component, 0), except
 * component 4's, which is QueryConfigEx (XRSM_KIND_SWITCHES, 4, key, 0). */
#define XRSM_BLOCK_SWITCH 0
#define XRSM_CONFIG_EX_KEY_SWITCH 3

#endif /* XRSM_CONSTANTS_H */
