/* Requests to host components (CallComponent). */
#ifndef XRSM_COMPONENTS_H
#define XRSM_COMPONENTS_H

#include "xrsm/abi.h"

XRSM_BEGIN_C

/* The reserved area of ComponentRequest as the posted-content request
 * (XRSM_REQUEST_POSTED_CONTENT) fills it; every other request leaves it
 * zero. */
typedef struct ComponentRequestUrl {
  uint32_t urlSize;        /* 0 (request 24): length of url plus its NUL */
  uint32_t reserved4;      /* 4 (request 28): zero */
  const char* url;         /* 8 (request 32): NUL-terminated transaction URL, empty without a record;
                              module-owned, valid during the call */
  uint8_t reserved16[16];  /* 16 (request 40): zero */
} ComponentRequestUrl;
XRSM_ASSERT_SIZE(ComponentRequestUrl, 32);
XRSM_ASSERT_OFFSET(ComponentRequestUrl, urlSize, 0);
XRSM_ASSERT_OFFSET(ComponentRequestUrl, reserved4, 4);
XRSM_ASSERT_OFFSET(ComponentRequestUrl, url, 8);
XRSM_ASSERT_OFFSET(ComponentRequestUrl, reserved16, 16);

/* The descriptor passed to CallComponent. The record is module-owned and
 * valid during the call; the answer comes back in the ComponentOutput and is
 * released with FreeOutput. */
typedef struct ComponentRequest {
  int32_t type;          /* 0: XrsmRequestType, or XrsmContentPiece for component 512 */
  int32_t version;       /* 4: always 1 */
  uint32_t size;         /* 8: size of the record in bytes */
  uint32_t reserved12;   /* 12: zero */
  const void* record;    /* 16: the request record */
  union {                /* 24: zero unless a request type names fields here */
    uint8_t reserved[32];
    ComponentRequestUrl posted;  /* XRSM_REQUEST_POSTED_CONTENT */
  };
} ComponentRequest;
XRSM_ASSERT_SIZE(ComponentRequest, 56);
XRSM_ASSERT_OFFSET(ComponentRequest, type, 0);
XRSM_ASSERT_OFFSET(ComponentRequest, version, 4);
XRSM_ASSERT_OFFSET(ComponentRequest, size, 8);
XRSM_ASSERT_OFFSET(ComponentRequest, reserved12, 12);
XRSM_ASSERT_OFFSET(ComponentRequest, record, 16);
XRSM_ASSERT_OFFSET(ComponentRequest, reserved, 24);
XRSM_ASSERT_OFFSET(ComponentRequest, posted, 24);

#define XRSM_REQUEST_VERSION 1

XRSM_END_C

#endif /* XRSM_COMPONENTS_H */
