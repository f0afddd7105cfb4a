/* Scanning-platform commands sent through PlatformControl: the process
 * verdict (handle XRSM_PLATFORM_PROCESS_VERDICT_ID / _SUB_ID, command
 * XRSM_PLATFORM_PROCESS_VERDICT_COMMAND) and the process image digest
 * (XRSM_PLATFORM_IMAGE_DIGEST_ID / _SUB_ID, XRSM_PLATFORM_IMAGE_DIGEST_COMMAND).
 * Inputs are module-owned and valid during the call; outputs are
 * module-owned buffers the platform fills during the call. The
 * registration record is XrsmPlatformClient in xrsm/host_interface.h. */
#ifndef XRSM_PLATFORM_H
#define XRSM_PLATFORM_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"

XRSM_BEGIN_C

/* Input of the process verdict command: zero-filled. */
typedef struct XrsmProcessVerdictQuery {
  uint32_t reserved0;         /* 0: zero */
  uint32_t reserved4;         /* 4: zero */
  uint64_t processId;         /* 8: client process id, zero-extended */
  uint8_t reserved16[556];    /* 16: zero */
  uint32_t selector;          /* 572: XRSM_PROCESS_VERDICT_SELECTOR */
  uint8_t reserved576[8];     /* 576: zero */
} XrsmProcessVerdictQuery;
XRSM_ASSERT_SIZE(XrsmProcessVerdictQuery, 584);
XRSM_ASSERT_OFFSET(XrsmProcessVerdictQuery, reserved0, 0);
XRSM_ASSERT_OFFSET(XrsmProcessVerdictQuery, reserved4, 4);
XRSM_ASSERT_OFFSET(XrsmProcessVerdictQuery, processId, 8);
XRSM_ASSERT_OFFSET(XrsmProcessVerdictQuery, reserved16, 16);
XRSM_ASSERT_OFFSET(XrsmProcessVerdictQuery, selector, 572);
XRSM_ASSERT_OFFSET(XrsmProcessVerdictQuery, reserved576, 576);
#define XRSM_PROCESS_VERDICT_SELECTOR 1087u

/* Output of the process verdict command. Only the verdict word is read. */
typedef struct XrsmProcessVerdictAnswer {
  uint8_t reserved0[560];    /* 0: not read */
  uint32_t verdict;          /* 560: XrsmProcessVerdict */
  uint8_t reserved564[532];  /* 564: not read */
} XrsmProcessVerdictAnswer;
XRSM_ASSERT_SIZE(XrsmProcessVerdictAnswer, 1096);
XRSM_ASSERT_OFFSET(XrsmProcessVerdictAnswer, reserved0, 0);
XRSM_ASSERT_OFFSET(XrsmProcessVerdictAnswer, verdict, 560);
XRSM_ASSERT_OFFSET(XrsmProcessVerdictAnswer, reserved564, 564);

/* XrsmProcessVerdictAnswer.verdict values after which no process-aware
 * feedback is sent; any other value, or a failed command, sends it. */
enum XrsmProcessVerdict {
  XRSM_PROCESS_VERDICT_QUIET = 1,
  XRSM_PROCESS_VERDICT_QUIET_ALT = 3
};

/* Input of the image digest command. */
typedef struct XrsmImageDigestQuery {
  uint32_t processId;  /* 0: client process id */
  uint32_t selector;   /* 4: XRSM_IMAGE_DIGEST_SELECTOR */
} XrsmImageDigestQuery;
XRSM_ASSERT_SIZE(XrsmImageDigestQuery, 8);
XRSM_ASSERT_OFFSET(XrsmImageDigestQuery, processId, 0);
XRSM_ASSERT_OFFSET(XrsmImageDigestQuery, selector, 4);
#define XRSM_IMAGE_DIGEST_SELECTOR 2u

/* Output of the image digest command, in the size the module offers first.
 * When the command answers XRSM_PLATFORM_OUTPUT_TOO_SMALL the module retries
 * once with a buffer of the size the platform reported; the digest stays at
 * offset 24 of it. Only the digest is read. */
typedef struct XrsmImageDigestAnswer {
  uint8_t reserved0[24];  /* 0: not read */
  uint8_t sha1[20];       /* 24: SHA-1 of the client process image */
} XrsmImageDigestAnswer;
XRSM_ASSERT_SIZE(XrsmImageDigestAnswer, 44);
XRSM_ASSERT_OFFSET(XrsmImageDigestAnswer, reserved0, 0);
XRSM_ASSERT_OFFSET(XrsmImageDigestAnswer, sha1, 24);

XRSM_END_C

#endif /* XRSM_PLATFORM_H */
