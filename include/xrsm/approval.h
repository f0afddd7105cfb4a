/* Approval of refused URLs: the sealed token carried in approval links, the
 * link kinds, and the URL filter's approved-list block (component 4,
 * block 1) that the module reads and stores back. The approval settings
 * (block 2) are XrsmApprovalSettings in xrsm/settings.h. */
#ifndef XRSM_APPROVAL_H
#define XRSM_APPROVAL_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"

XRSM_BEGIN_C

/* Link kinds sealed in a token. */
enum XrsmApprovalLinkKind {
  XRSM_LINK_ADD_TO_LIST = 0,    /* "%AddToWhiteList%": approved list 0 */
  XRSM_LINK_ALLOW_ONCE = 1,     /* "%AllowOnce%": passes once, no list changes */
  XRSM_LINK_ADD_TO_LIST_2 = 3,  /* "%AddToWhiteList%" with approval mode 2, block reason bits 0x2a */
  XRSM_LINK_ADD_TO_LIST_3 = 4   /* "%AddToWhiteList%" with approval mode 2, block reason bit 0x04 only */
};

/* ApprovalToken.challengeType. */
enum XrsmChallengeType {
  XRSM_CHALLENGE_NONE = 0,
  XRSM_CHALLENGE_BYTE_1 = 1,      /* accepted when read: the answer is one byte */
  XRSM_CHALLENGE_BYTE_2 = 2,      /* accepted when read: the answer is one byte */
  XRSM_CHALLENGE_ARITHMETIC = 3,  /* made by the module: the answer is a 32-bit sum */
  XRSM_CHALLENGE_INTEGER = 4,     /* accepted when read: the answer is a 32-bit integer */
  XRSM_CHALLENGE_TEXT = 5         /* accepted when read: the answer is text of up to 14 bytes */
};

#define XRSM_CHALLENGE_ANSWER_SIZE 14

/* The 32-byte record sealed into an approval link: encrypted with AES-128
 * in CBC mode (zero IV, exactly two blocks) under the machine-bound token
 * key and written as 64 hexadecimal digits after "XrpxAuth". It never
 * reaches the host as a record; the layout fixes what the sealed bytes
 * mean. Little-endian. */
typedef struct ApprovalToken {
  uint32_t urlDigest;         /* 0: first four bytes of HMAC-SHA1 (token key) over the bound URL */
  uint32_t urlLength;         /* 4: bytes of the bound URL */
  uint32_t issuedAt;          /* 8: tick count in ms when made; 0 when tokens never expire */
  uint8_t kind;               /* 12: XrsmApprovalLinkKind */
  uint8_t reserved13[4];      /* 13: zero */
  uint8_t challengeType;      /* 17: XrsmChallengeType */
  /* 18: types 3 and 4: a little-endian 32-bit integer in the first four
   * bytes; types 1 and 2: one byte; type 5: text; type 0: zero. */
  uint8_t challengeAnswer[XRSM_CHALLENGE_ANSWER_SIZE];
} ApprovalToken;
XRSM_ASSERT_SIZE(ApprovalToken, 32);
XRSM_ASSERT_OFFSET(ApprovalToken, urlDigest, 0);
XRSM_ASSERT_OFFSET(ApprovalToken, urlLength, 4);
XRSM_ASSERT_OFFSET(ApprovalToken, issuedAt, 8);
XRSM_ASSERT_OFFSET(ApprovalToken, kind, 12);
XRSM_ASSERT_OFFSET(ApprovalToken, reserved13, 13);
XRSM_ASSERT_OFFSET(ApprovalToken, challengeType, 17);
XRSM_ASSERT_OFFSET(ApprovalToken, challengeAnswer, 18);

#define XRSM_APPROVAL_MARKER "XrpxAuth"
#define XRSM_APPROVAL_QUERY_MARK "XrpxQM"
#define XRSM_APPROVAL_RESPONSE "?Response="
#define XRSM_APPROVAL_TOKEN_DIGITS 64

/* XrsmApprovedList.selector: which of the URL filter's approved lists. */
enum XrsmApprovedListSelector {
  XRSM_APPROVED_LIST_0 = 0,  /* link kind 0 */
  XRSM_APPROVED_LIST_2 = 2,  /* link kind 3 */
  XRSM_APPROVED_LIST_3 = 3   /* link kind 4 */
};

#define XRSM_APPROVED_LIST_ENTRIES 500
#define XRSM_APPROVED_URL_SIZE 2084

/* The approved-list block: QueryConfig and StoreConfig (0,
 * XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST) with
 * sizeof(XrsmApprovedList). The module allocates it (it is about 1 MB, so
 * never on the stack), sets the selector before the query so the host
 * knows which list to fill, adds one URL and stores it back. Module-owned,
 * valid during each call. */
typedef struct XrsmApprovedList {
  uint32_t selector;  /* 0: XrsmApprovedListSelector */
  uint32_t count;     /* 4: entries in use; at most XRSM_APPROVED_LIST_ENTRIES */
  char urls[XRSM_APPROVED_LIST_ENTRIES][XRSM_APPROVED_URL_SIZE];  /* 8: ANSI, at most 2083 bytes each */
} XrsmApprovedList;
XRSM_ASSERT_SIZE(XrsmApprovedList, 1042008);
XRSM_ASSERT_OFFSET(XrsmApprovedList, selector, 0);
XRSM_ASSERT_OFFSET(XrsmApprovedList, count, 4);
XRSM_ASSERT_OFFSET(XrsmApprovedList, urls, 8);

XRSM_END_C

#endif /* XRSM_APPROVAL_H */
