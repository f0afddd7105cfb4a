/* The content check (component 512): option bits, the state the module
 * keeps in the per-transaction record, and the report record. The piece
 * codes and answer codes are in xrsm/constants.h (XrsmContentPiece,
 * XrsmContentAnswer). */
#ifndef XRSM_CONTENT_CHECK_H
#define XRSM_CONTENT_CHECK_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"

XRSM_BEGIN_C

/* Bits of the component 512 flags byte (XrsmContentCheckFlags.flags). */
enum XrsmContentCheckOption {
  XRSM_CONTENT_OPTION_BINARY_TYPE = 0x04,    /* also check bodies sniffed as binary */
  XRSM_CONTENT_OPTION_REDIRECT = 0x08,       /* check redirect responses (301, 302, 304, 307) */
  XRSM_CONTENT_OPTION_REPORT_VALUE = 0x10,   /* the value written into XrsmContentCheckReport */
  XRSM_CONTENT_OPTION_PAGE = 0x20,           /* answer a refusal with the content-check page */
  XRSM_CONTENT_OPTION_REPORT = 0x40,         /* post a report when a piece was refused or reported */
  XRSM_CONTENT_OPTION_ALTERNATIVE = 0x80     /* also check transactions whose template selector is 1 */
};

/* Module-written state bits of the per-transaction record at offset 6632
 * (XrsmTransactionRecord.contentCheckState); the sniffed type is kept at
 * 6636 (cachedContentType); later events of the same transaction reuse them. */
enum XrsmContentCheckState {
  XRSM_CONTENT_STATE_TYPE_VALID = 0x1,  /* cachedContentType holds the sniffed type */
  XRSM_CONTENT_STATE_SIZE_JUDGED = 0x2, /* the size of a ZIP or gzip body has been judged */
  XRSM_CONTENT_STATE_TOO_LARGE = 0x4    /* the body is too large to check */
};

/* The report posted with PostRecord (component 512) when
 * XRSM_CONTENT_OPTION_REPORT is set and a piece was refused or reported.
 * Module-owned, zero-filled, valid during the post. */
typedef struct XrsmContentCheckReport {
  xrsm_u16 url[513];        /* 0: transaction URL as UTF-16, cut to 512 characters */
  uint8_t reserved1026[2];  /* 1026: zero */
  uint32_t reportValue;     /* 1028: 1 with XRSM_CONTENT_OPTION_REPORT_VALUE, else 0 */
} XrsmContentCheckReport;
XRSM_ASSERT_SIZE(XrsmContentCheckReport, 1032);
XRSM_ASSERT_OFFSET(XrsmContentCheckReport, url, 0);
XRSM_ASSERT_OFFSET(XrsmContentCheckReport, reserved1026, 1026);
XRSM_ASSERT_OFFSET(XrsmContentCheckReport, reportValue, 1028);

XRSM_END_C

#endif /* XRSM_CONTENT_CHECK_H */
