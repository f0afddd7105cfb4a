/* The posted-content check (component 8): the answer with its entries and
 * the record posted for a reported entry. The request is a
 * ComponentRequest of type XRSM_REQUEST_POSTED_CONTENT whose record is the
 * posted text and whose reserved area is a ComponentRequestUrl
 * (xrsm/components.h). */
#ifndef XRSM_POSTED_CONTENT_H
#define XRSM_POSTED_CONTENT_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"

XRSM_BEGIN_C

/* The longest values text handed over, in bytes; a longer one is refused
 * without asking the component. */
#define XRSM_POSTED_VALUES_MAX 2083
#define XRSM_POSTED_NAME_SIZE 36

/* One entry of the answer. */
typedef struct PostedContentEntry {
  uint32_t status;                       /* 0: XrsmPostedContentStatus; logged as unsigned decimal */
  xrsm_u16 name[XRSM_POSTED_NAME_SIZE];  /* 4: UTF-16, NUL-terminated */
  uint32_t value;                        /* 76: copied into PostedContentRecord */
} PostedContentEntry;
XRSM_ASSERT_SIZE(PostedContentEntry, 80);
XRSM_ASSERT_OFFSET(PostedContentEntry, status, 0);
XRSM_ASSERT_OFFSET(PostedContentEntry, name, 4);
XRSM_ASSERT_OFFSET(PostedContentEntry, value, 76);

/* The head of the answer: host-owned output data, valid until FreeOutput.
 * entryCount PostedContentEntry records follow it directly; the output size
 * must be exactly XRSM_POSTED_ANSWER_SIZE(entryCount), anything else is a
 * failure. */
typedef struct XrsmPostedContentAnswer {
  int32_t status;       /* 0: XrsmPostedContentStatus; any other value is a failure */
  uint32_t entryCount;  /* 4 */
} XrsmPostedContentAnswer;
XRSM_ASSERT_SIZE(XrsmPostedContentAnswer, 8);
XRSM_ASSERT_OFFSET(XrsmPostedContentAnswer, status, 0);
XRSM_ASSERT_OFFSET(XrsmPostedContentAnswer, entryCount, 4);
/* Computed in 64 bits, so no 32-bit count overflows it. */
#define XRSM_POSTED_ANSWER_SIZE(count) \
  ((uint64_t)sizeof(XrsmPostedContentAnswer) + (uint64_t)sizeof(PostedContentEntry) * (uint64_t)(count))

/* The record posted with PostRecord (component 8) for an entry whose status
 * is not 0. Module-owned, zero-filled, valid during the post. */
typedef struct PostedContentRecord {
  xrsm_u16 url[513];                     /* 0: display URL, at most 512 characters */
  uint8_t reserved1026[822];             /* 1026: zero */
  xrsm_u16 name[XRSM_POSTED_NAME_SIZE];  /* 1848: the entry's name, at most 35 characters */
  uint32_t value;                        /* 1920: the entry's value */
  uint8_t reserved1924[620];             /* 1924: zero */
} PostedContentRecord;
XRSM_ASSERT_SIZE(PostedContentRecord, 2544);
XRSM_ASSERT_OFFSET(PostedContentRecord, url, 0);
XRSM_ASSERT_OFFSET(PostedContentRecord, reserved1026, 1026);
XRSM_ASSERT_OFFSET(PostedContentRecord, name, 1848);
XRSM_ASSERT_OFFSET(PostedContentRecord, value, 1920);
XRSM_ASSERT_OFFSET(PostedContentRecord, reserved1924, 1924);

XRSM_END_C

#endif /* XRSM_POSTED_CONTENT_H */
