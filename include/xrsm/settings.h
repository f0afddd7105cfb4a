/* The settings blocks as the module reads them.
 *
 * The module keeps no configuration of its own: every setting is a fixed
 * block that the host fills on QueryConfig or QueryConfigEx. The module
 * zero-fills its buffer and presets the size word to the block size before
 * each query, so a host that writes fewer bytes leaves zeros behind. All
 * blocks are module-owned buffers, valid during the query only. Texts are
 * NUL-terminated ANSI bytes within their field. Fields marked "not read"
 * are not read by the module; hosts leave them zero. */
#ifndef XRSM_SETTINGS_H
#define XRSM_SETTINGS_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"

XRSM_BEGIN_C

#define XRSM_SETTINGS_TEXT_SIZE 257
#define XRSM_EXCLUDED_EXTENSION_SLOTS 64
#define XRSM_EXCLUDED_EXTENSION_SIZE 6

/* One set of notification templates: file names relative to the module's
 * folder. The page lists are comma-separated "file<KEY:KEY>" entries with
 * exactly one default entry without keys. */
typedef struct XrsmTemplateFileSet {
  char groupPages[XRSM_SETTINGS_TEXT_SIZE];               /* 0: group page list */
  char reasonPages[XRSM_SETTINGS_TEXT_SIZE];              /* 257: reason page list */
  char destinationPage[XRSM_SETTINGS_TEXT_SIZE];          /* 514 */
  char destinationPageNoAddress[XRSM_SETTINGS_TEXT_SIZE]; /* 771 */
  char formDataPage[XRSM_SETTINGS_TEXT_SIZE];             /* 1028 */
  char unused1285[XRSM_SETTINGS_TEXT_SIZE];               /* 1285: not read */
  char contentCheckPage[XRSM_SETTINGS_TEXT_SIZE];         /* 1542 */
} XrsmTemplateFileSet;
XRSM_ASSERT_SIZE(XrsmTemplateFileSet, 1799);
XRSM_ASSERT_OFFSET(XrsmTemplateFileSet, groupPages, 0);
XRSM_ASSERT_OFFSET(XrsmTemplateFileSet, reasonPages, 257);
XRSM_ASSERT_OFFSET(XrsmTemplateFileSet, destinationPage, 514);
XRSM_ASSERT_OFFSET(XrsmTemplateFileSet, destinationPageNoAddress, 771);
XRSM_ASSERT_OFFSET(XrsmTemplateFileSet, formDataPage, 1028);
XRSM_ASSERT_OFFSET(XrsmTemplateFileSet, unused1285, 1285);
XRSM_ASSERT_OFFSET(XrsmTemplateFileSet, contentCheckPage, 1542);

/* Block 0, the main settings: QueryConfig (0, XRSM_MODULE_COMPONENT,
 * XRSM_BLOCK_MAIN). Its failure stops XrsmInit. */
typedef struct XrsmMainSettings {
  char historyFile[XRSM_SETTINGS_TEXT_SIZE];  /* 0: URL history file name; empty turns the history off */
  /* 257: extensions without dot, at most 5 bytes each; the list ends at
   * the first empty slot. */
  char excludedExtensions[XRSM_EXCLUDED_EXTENSION_SLOTS][XRSM_EXCLUDED_EXTENSION_SIZE];
  XrsmTemplateFileSet primary;                /* 641 */
  XrsmTemplateFileSet alternative;            /* 2440: loaded only with useAlternativeTemplates */
  uint8_t padding4239;                        /* 4239 */
  uint32_t historyMaxEntries;                 /* 4240: URL history capacity; 0 records nothing */
  uint32_t unused4244;                        /* 4244: not read */
  uint32_t logOptions;                        /* 4248: XrsmLogOption bits */
  uint32_t useAlternativeTemplates;           /* 4252: non-zero loads and uses the alternative set */
} XrsmMainSettings;
XRSM_ASSERT_SIZE(XrsmMainSettings, 4256);
XRSM_ASSERT_OFFSET(XrsmMainSettings, historyFile, 0);
XRSM_ASSERT_OFFSET(XrsmMainSettings, excludedExtensions, 257);
XRSM_ASSERT_OFFSET(XrsmMainSettings, primary, 641);
XRSM_ASSERT_OFFSET(XrsmMainSettings, alternative, 2440);
XRSM_ASSERT_OFFSET(XrsmMainSettings, padding4239, 4239);
XRSM_ASSERT_OFFSET(XrsmMainSettings, historyMaxEntries, 4240);
XRSM_ASSERT_OFFSET(XrsmMainSettings, unused4244, 4244);
XRSM_ASSERT_OFFSET(XrsmMainSettings, logOptions, 4248);
XRSM_ASSERT_OFFSET(XrsmMainSettings, useAlternativeTemplates, 4252);

/* Bits of XrsmMainSettings.logOptions. */
enum XrsmLogOption {
  XRSM_LOG_OPTION_PROCESS_PATH = 0x1  /* post the 3096-byte UrlFilterLogRecordWithPath */
};

/* Block 2, the approval settings: QueryConfig (0, XRSM_MODULE_COMPONENT,
 * XRSM_BLOCK_APPROVAL). When it cannot be read, approval and challenge are
 * off and the lifetime is 60 seconds. */
typedef struct XrsmApprovalSettings {
  uint32_t approvalEnabled;   /* 0: 1 offers the approval links; any other value is off */
  uint32_t approvalLifetime;  /* 4: token lifetime in seconds; 0 never expires */
  uint32_t challengeEnabled;  /* 8: 1 adds the arithmetic challenge; any other value is off */
  uint32_t challengeDigits;   /* 12: digits of both operands together, clamped to 2..9 */
  uint8_t reserved16[16];     /* 16: not read */
} XrsmApprovalSettings;
XRSM_ASSERT_SIZE(XrsmApprovalSettings, 32);
XRSM_ASSERT_OFFSET(XrsmApprovalSettings, approvalEnabled, 0);
XRSM_ASSERT_OFFSET(XrsmApprovalSettings, approvalLifetime, 4);
XRSM_ASSERT_OFFSET(XrsmApprovalSettings, challengeEnabled, 8);
XRSM_ASSERT_OFFSET(XrsmApprovalSettings, challengeDigits, 12);
XRSM_ASSERT_OFFSET(XrsmApprovalSettings, reserved16, 16);
#define XRSM_DEFAULT_APPROVAL_LIFETIME 60

/* Block 10, the approval token key material: QueryConfig (0,
 * XRSM_MODULE_COMPONENT, XRSM_BLOCK_TOKEN_KEY), read once at start-up and
 * never again. It is optional: a host that does not serve it, or serves it
 * zero-filled, gets the module's built-in values.
 *
 * Approval links carry a token sealed with a 16-byte key that the module
 * builds once per process from three values: a base key, a key text and a
 * 32-bit volume serial. It takes the base key and overwrites its first 11
 * bytes with the first 11 upper-case hexadecimal digits of HMAC-SHA1 over
 * the serial (4 bytes, little-endian) keyed with the key text. The serial
 * is the one of the volume that holds "/"; the fallback serial stands in
 * when that cannot be read. The built-in values are the same in every copy
 * of the module, so anyone who knows the module can make tokens its links
 * accept. A host that serves secret values here makes its tokens its own,
 * and every proxy process that reads the same block builds the same key:
 * on one machine as it is, across machines with XRSM_TOKEN_KEY_FIXED_SERIAL.
 *
 * Each field counts only when its bit is set in parts; a field whose bit is
 * clear keeps the built-in value. The module never logs or traces any of
 * these bytes. */
typedef struct XrsmTokenKeySettings {
  uint32_t parts;         /* 0: XrsmTokenKeyPart bits: which fields below replace the built-in values */
  uint32_t serial;        /* 4: fallback serial (XRSM_TOKEN_KEY_SERIAL); used always with XRSM_TOKEN_KEY_FIXED_SERIAL */
  uint8_t baseKey[16];    /* 8: base key (XRSM_TOKEN_KEY_BASE); its last 5 bytes end up in the key as they are */
  /* 24: key text (XRSM_TOKEN_KEY_TEXT), 1 to 40 bytes, NUL-terminated when
   * shorter; an empty text keeps the built-in one (36 characters in GUID
   * form). */
  char keyText[40];
} XrsmTokenKeySettings;
XRSM_ASSERT_SIZE(XrsmTokenKeySettings, 64);
XRSM_ASSERT_OFFSET(XrsmTokenKeySettings, parts, 0);
XRSM_ASSERT_OFFSET(XrsmTokenKeySettings, serial, 4);
XRSM_ASSERT_OFFSET(XrsmTokenKeySettings, baseKey, 8);
XRSM_ASSERT_OFFSET(XrsmTokenKeySettings, keyText, 24);

/* Bits of XrsmTokenKeySettings.parts. */
enum XrsmTokenKeyPart {
  XRSM_TOKEN_KEY_BASE = 0x1,         /* baseKey replaces the built-in base key */
  XRSM_TOKEN_KEY_TEXT = 0x2,         /* keyText replaces the built-in key text */
  XRSM_TOKEN_KEY_SERIAL = 0x4,       /* serial replaces the built-in fallback serial */
  XRSM_TOKEN_KEY_FIXED_SERIAL = 0x8  /* with XRSM_TOKEN_KEY_SERIAL: serial is used instead of the volume's */
};

/* Block 3, the download-scan limits: QueryConfig (0, XRSM_MODULE_COMPONENT,
 * XRSM_BLOCK_DOWNLOAD). A failed query keeps the defaults below. */
typedef struct XrsmDownloadSettings {
  uint32_t downloadScanTypeMask;      /* 0: tested against the record's type bits (default 1) */
  uint32_t maxScanFileSize;           /* 4: bytes; larger files are neither extracted nor reported */
  uint32_t maxCompressedContentSize;  /* 8: bytes; larger gzip bodies are not stored */
  uint32_t maxArchiveItems;           /* 12: items listed per archive; 0 turns the archive route off */
  uint32_t maxPendingScanTasks;       /* 16: background scan tasks admitted at once */
  uint32_t unused20;                  /* 20: not read (hosts send 60000) */
} XrsmDownloadSettings;
XRSM_ASSERT_SIZE(XrsmDownloadSettings, 24);
XRSM_ASSERT_OFFSET(XrsmDownloadSettings, downloadScanTypeMask, 0);
XRSM_ASSERT_OFFSET(XrsmDownloadSettings, maxScanFileSize, 4);
XRSM_ASSERT_OFFSET(XrsmDownloadSettings, maxCompressedContentSize, 8);
XRSM_ASSERT_OFFSET(XrsmDownloadSettings, maxArchiveItems, 12);
XRSM_ASSERT_OFFSET(XrsmDownloadSettings, maxPendingScanTasks, 16);
XRSM_ASSERT_OFFSET(XrsmDownloadSettings, unused20, 20);
#define XRSM_DEFAULT_DOWNLOAD_SCAN_TYPE_MASK 1u
#define XRSM_DEFAULT_MAX_SCAN_FILE_SIZE 0x4000000u
#define XRSM_DEFAULT_MAX_COMPRESSED_CONTENT_SIZE 0x4000000u
#define XRSM_DEFAULT_MAX_ARCHIVE_ITEMS 50u
#define XRSM_DEFAULT_MAX_PENDING_SCAN_TASKS 100u
#define XRSM_DEFAULT_DOWNLOAD_UNUSED20 60000u

/* Block 5: QueryConfig (0, XRSM_MODULE_COMPONENT, XRSM_BLOCK_PENDING). */
typedef struct XrsmPendingSettings {
  uint32_t pendingAllowed;  /* 0: non-zero lets a rating answer pending and finish later */
  uint32_t unused4;         /* 4: not read */
} XrsmPendingSettings;
XRSM_ASSERT_SIZE(XrsmPendingSettings, 8);
XRSM_ASSERT_OFFSET(XrsmPendingSettings, pendingAllowed, 0);
XRSM_ASSERT_OFFSET(XrsmPendingSettings, unused4, 4);

/* Block 6: QueryConfig (0, XRSM_MODULE_COMPONENT, XRSM_BLOCK_POSTED_CONTENT). */
typedef struct XrsmPostedContentSettings {
  uint32_t postedContentTypes;  /* 0: XrsmPostedContentType bits (15 when the block cannot be read) */
} XrsmPostedContentSettings;
XRSM_ASSERT_SIZE(XrsmPostedContentSettings, 4);
XRSM_ASSERT_OFFSET(XrsmPostedContentSettings, postedContentTypes, 0);
#define XRSM_DEFAULT_POSTED_CONTENT_TYPES 15u

/* Bits of XrsmPostedContentSettings.postedContentTypes: the posted bodies
 * handed to the posted-content check, by Content-Type. */
enum XrsmPostedContentType {
  XRSM_POSTED_URL_ENCODED = 0x1,  /* application/x-www-form-urlencoded */
  XRSM_POSTED_MULTIPART = 0x2,    /* multipart/form-data */
  XRSM_POSTED_TEXT = 0x4,         /* text/ */
  XRSM_POSTED_JSON = 0x8          /* application/json */
};

/* Block 7: QueryConfig (0, XRSM_MODULE_COMPONENT, XRSM_BLOCK_DOWNLOAD_REPORT_SWITCH). */
typedef struct XrsmDownloadReportSwitch {
  uint8_t downloadReportOn;  /* 0: non-zero reports downloads to the URL filter */
} XrsmDownloadReportSwitch;
XRSM_ASSERT_SIZE(XrsmDownloadReportSwitch, 1);
XRSM_ASSERT_OFFSET(XrsmDownloadReportSwitch, downloadReportOn, 0);

/* Block 8: QueryConfig (0, XRSM_MODULE_COMPONENT, XRSM_BLOCK_URL_TRACE). */
typedef struct XrsmUrlTraceSettings {
  int32_t capacity;  /* 0: redirect origins kept, clamped to 2..3600 (100 when the block cannot be read) */
} XrsmUrlTraceSettings;
XRSM_ASSERT_SIZE(XrsmUrlTraceSettings, 4);
XRSM_ASSERT_OFFSET(XrsmUrlTraceSettings, capacity, 0);
#define XRSM_DEFAULT_URL_TRACE_CAPACITY 100

/* Block 9: QueryConfig (0, XRSM_MODULE_COMPONENT, XRSM_BLOCK_DOWNLOAD_REPORT_LIST). */
typedef struct XrsmDownloadReportList {
  char extensions[XRSM_SETTINGS_TEXT_SIZE];  /* 0: comma-separated extensions; empty means "exe" */
} XrsmDownloadReportList;
XRSM_ASSERT_SIZE(XrsmDownloadReportList, 257);
XRSM_ASSERT_OFFSET(XrsmDownloadReportList, extensions, 0);

/* Block 9527: QueryConfig (0, XRSM_MODULE_COMPONENT, XRSM_BLOCK_SCANNED_STATUS).
 * Its failure stops XrsmInit. */
#define XRSM_SCANNED_STATUS_SLOTS 16
typedef struct XrsmScannedStatusCodes {
  int32_t codes[XRSM_SCANNED_STATUS_SLOTS];  /* 0: response status codes to scan; zeros are skipped, none means {200} */
} XrsmScannedStatusCodes;
XRSM_ASSERT_SIZE(XrsmScannedStatusCodes, 64);
XRSM_ASSERT_OFFSET(XrsmScannedStatusCodes, codes, 0);

/* A component switch block (components 4, 256, 512 and 1024). */
typedef struct XrsmSwitchBlock {
  uint8_t on;              /* 0: non-zero switches the component on */
  uint8_t reserved1[259];  /* 1: not read */
} XrsmSwitchBlock;
XRSM_ASSERT_SIZE(XrsmSwitchBlock, 260);
XRSM_ASSERT_OFFSET(XrsmSwitchBlock, on, 0);
XRSM_ASSERT_OFFSET(XrsmSwitchBlock, reserved1, 1);

/* Flags 512: QueryConfig (0, XRSM_COMPONENT_CONTENT_CHECK,
 * XRSM_BLOCK_COMPONENT_DEFAULT), read with switch 512. */
typedef struct XrsmContentCheckFlags {
  uint8_t flags;           /* 0: XrsmContentCheckOption bits (xrsm/content_check.h); 12 when not readable */
  uint8_t reserved1[7];    /* 1: not read */
} XrsmContentCheckFlags;
XRSM_ASSERT_SIZE(XrsmContentCheckFlags, 8);
XRSM_ASSERT_OFFSET(XrsmContentCheckFlags, flags, 0);
XRSM_ASSERT_OFFSET(XrsmContentCheckFlags, reserved1, 1);
#define XRSM_DEFAULT_CONTENT_CHECK_FLAGS 12u

/* Block 4/7, the URL filter's own settings: QueryConfig (0,
 * XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_SETTINGS). The module reads
 * only the options word; the rest belongs to the URL filter. */
typedef struct XrsmUrlFilterSettings {
  uint8_t reserved0[2128];    /* 0: not read */
  uint32_t options;           /* 2128: XrsmUrlFilterOption bits (0 when the block cannot be read) */
  uint8_t reserved2132[1588]; /* 2132: not read */
} XrsmUrlFilterSettings;
XRSM_ASSERT_SIZE(XrsmUrlFilterSettings, 3720);
XRSM_ASSERT_OFFSET(XrsmUrlFilterSettings, reserved0, 0);
XRSM_ASSERT_OFFSET(XrsmUrlFilterSettings, options, 2128);
XRSM_ASSERT_OFFSET(XrsmUrlFilterSettings, reserved2132, 2132);

/* Bits of XrsmUrlFilterSettings.options. */
enum XrsmUrlFilterOption {
  XRSM_URLF_OPTION_MONITOR_ONLY = 0x1  /* honour the monitor-only mark (transaction flag 0x100000) */
};

/* Block sizes, as the size word of each query is preset. */
#define XRSM_BLOCK_MAIN_SIZE 4256
#define XRSM_BLOCK_APPROVAL_SIZE 32
#define XRSM_BLOCK_DOWNLOAD_SIZE 24
#define XRSM_BLOCK_PENDING_SIZE 8
#define XRSM_BLOCK_POSTED_CONTENT_SIZE 4
#define XRSM_BLOCK_DOWNLOAD_REPORT_SWITCH_SIZE 1
#define XRSM_BLOCK_URL_TRACE_SIZE 4
#define XRSM_BLOCK_DOWNLOAD_REPORT_LIST_SIZE 257
#define XRSM_BLOCK_SCANNED_STATUS_SIZE 64
#define XRSM_BLOCK_SWITCH_SIZE 260
#define XRSM_BLOCK_CONTENT_CHECK_FLAGS_SIZE 8
#define XRSM_BLOCK_URLF_SETTINGS_SIZE 3720
#define XRSM_BLOCK_TOKEN_KEY_SIZE 64
XRSM_ASSERT_SIZE(XrsmMainSettings, XRSM_BLOCK_MAIN_SIZE);
XRSM_ASSERT_SIZE(XrsmApprovalSettings, XRSM_BLOCK_APPROVAL_SIZE);
XRSM_ASSERT_SIZE(XrsmDownloadSettings, XRSM_BLOCK_DOWNLOAD_SIZE);
XRSM_ASSERT_SIZE(XrsmPendingSettings, XRSM_BLOCK_PENDING_SIZE);
XRSM_ASSERT_SIZE(XrsmPostedContentSettings, XRSM_BLOCK_POSTED_CONTENT_SIZE);
XRSM_ASSERT_SIZE(XrsmDownloadReportSwitch, XRSM_BLOCK_DOWNLOAD_REPORT_SWITCH_SIZE);
XRSM_ASSERT_SIZE(XrsmUrlTraceSettings, XRSM_BLOCK_URL_TRACE_SIZE);
XRSM_ASSERT_SIZE(XrsmDownloadReportList, XRSM_BLOCK_DOWNLOAD_REPORT_LIST_SIZE);
XRSM_ASSERT_SIZE(XrsmScannedStatusCodes, XRSM_BLOCK_SCANNED_STATUS_SIZE);
XRSM_ASSERT_SIZE(XrsmSwitchBlock, XRSM_BLOCK_SWITCH_SIZE);
XRSM_ASSERT_SIZE(XrsmContentCheckFlags, XRSM_BLOCK_CONTENT_CHECK_FLAGS_SIZE);
XRSM_ASSERT_SIZE(XrsmUrlFilterSettings, XRSM_BLOCK_URLF_SETTINGS_SIZE);
XRSM_ASSERT_SIZE(XrsmTokenKeySettings, XRSM_BLOCK_TOKEN_KEY_SIZE);

XRSM_END_C

#endif /* XRSM_SETTINGS_H */
