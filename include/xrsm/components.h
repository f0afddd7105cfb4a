/* Requests to host components (CallComponent). */
#ifndef XRSM_COMPONENTS_H
#define XRSM_COMPONENTS_H

#include "xrsm/abi.h"

XRSM_BEGIN_C

/* The descriptor passed to CallComponent. The record is module-owned and
 * valid during the call; the answer comes back in the ComponentOutput and is
 * released with FreeOutput. */
typedef struct ComponentRequest {
  int32_t type;          /* 0: XrsmRequestType */
  int32_t version;       /* 4: always 1 */
  uint32_t size;         /* 8: size of the record in bytes */
  uint32_t reserved12;   /* 12: zero */
  const void* record;    /* 16: the request record */
  uint8_t reserved[32];  /* 24: zero unless a request type names fields here */
} ComponentRequest;
XRSM_ASSERT_SIZE(ComponentRequest, 56);
XRSM_ASSERT_OFFSET(ComponentRequest, type, 0);
XRSM_ASSERT_OFFSET(ComponentRequest, version, 4);
XRSM_ASSERT_OFFSET(ComponentRequest, size, 8);
XRSM_ASSERT_OFFSET(ComponentRequest, reserved12, 12);
XRSM_ASSERT_OFFSET(ComponentRequest, record, 16);
XRSM_ASSERT_OFFSET(ComponentRequest, reserved, 24);

#define XRSM_REQUEST_VERSION 1

XRSM_END_C

#endif /* XRSM_COMPONENTS_H */
