/* The destination check (component 128): the request, the answer and the
 * record posted for a refused destination. */
#ifndef XRSM_DESTINATION_H
#define XRSM_DESTINATION_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"
#include "xrsm/transaction.h"

XRSM_BEGIN_C

/* The request record of XRSM_REQUEST_DESTINATION: module-owned,
 * zero-filled, valid during CallComponent. */
typedef struct XrsmDestinationRequest {
  char url[2084];                  /* 0: transaction URL (ANSI), at most 2083 bytes */
  XrsmAddressBlock destination;    /* 2084: the record's second address block (offset 6552) */
} XrsmDestinationRequest;
XRSM_ASSERT_SIZE(XrsmDestinationRequest, 2104);
XRSM_ASSERT_OFFSET(XrsmDestinationRequest, url, 0);
XRSM_ASSERT_OFFSET(XrsmDestinationRequest, destination, 2084);

/* The answer: exactly 128 bytes of host-owned output data, valid until
 * FreeOutput. Any other size is a failure. */
typedef struct XrsmDestinationAnswer {
  int32_t status;            /* 0: XRSM_DESTINATION_REFUSE refuses; any other value allows */
  /* 4: the destination address as ANSI text; the module reads at most 48
   * bytes and stops at a NUL. The field runs to offset 56. */
  char addressText[52];
  uint32_t noAddress;        /* 56: non-zero: no address to show ("-" in the log, the no-address page) */
  uint8_t reserved60[65];    /* 60: not read */
  uint8_t noPage;            /* 125: non-zero logs the refusal without a notification page */
  uint8_t reserved126[2];    /* 126: not read */
} XrsmDestinationAnswer;
XRSM_ASSERT_SIZE(XrsmDestinationAnswer, 128);
XRSM_ASSERT_OFFSET(XrsmDestinationAnswer, status, 0);
XRSM_ASSERT_OFFSET(XrsmDestinationAnswer, addressText, 4);
XRSM_ASSERT_OFFSET(XrsmDestinationAnswer, noAddress, 56);
XRSM_ASSERT_OFFSET(XrsmDestinationAnswer, reserved60, 60);
XRSM_ASSERT_OFFSET(XrsmDestinationAnswer, noPage, 125);
XRSM_ASSERT_OFFSET(XrsmDestinationAnswer, reserved126, 126);
#define XRSM_DESTINATION_ADDRESS_MAX 48

/* The record posted with PostRecord (component 128) for a refused
 * destination that has an address. Module-owned, zero-filled, valid during
 * the post. Wide texts are UTF-16, NUL-terminated. */
typedef struct XrsmDestinationRecord {
  xrsm_u16 displayUrl[513];   /* 0: display URL, at most 512 characters */
  uint8_t reserved1026[898];  /* 1026: zero */
  xrsm_u16 host[257];         /* 1924: the URL's host part */
  xrsm_u16 address[49];       /* 2438: the answer's address text */
  uint8_t reserved2536[8];    /* 2536: zero */
} XrsmDestinationRecord;
XRSM_ASSERT_SIZE(XrsmDestinationRecord, 2544);
XRSM_ASSERT_OFFSET(XrsmDestinationRecord, displayUrl, 0);
XRSM_ASSERT_OFFSET(XrsmDestinationRecord, reserved1026, 1026);
XRSM_ASSERT_OFFSET(XrsmDestinationRecord, host, 1924);
XRSM_ASSERT_OFFSET(XrsmDestinationRecord, address, 2438);
XRSM_ASSERT_OFFSET(XrsmDestinationRecord, reserved2536, 2536);

XRSM_END_C

#endif /* XRSM_DESTINATION_H */
