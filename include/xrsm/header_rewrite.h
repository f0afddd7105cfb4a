/* Header rewriting (component 1024): the answer to a request of type
 * XRSM_REQUEST_HEADER_REWRITE, whose record is the request header block
 * followed by one NUL (the size excludes the NUL). */
#ifndef XRSM_HEADER_REWRITE_H
#define XRSM_HEADER_REWRITE_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"

XRSM_BEGIN_C

/* Texts of this many bytes or more live outside the text object. */
#define XRSM_TEXT_INLINE_CAPACITY 16

/* Where a text object's bytes are: inline when the capacity is below
 * XRSM_TEXT_INLINE_CAPACITY, else behind the pointer. */
typedef union XrsmTextStorage {
  char inlineText[XRSM_TEXT_INLINE_CAPACITY];  /* capacity below 16: the text itself */
  const char* pointer;                         /* capacity 16 or more: the text */
} XrsmTextStorage;
XRSM_ASSERT_SIZE(XrsmTextStorage, 16);
XRSM_ASSERT_OFFSET(XrsmTextStorage, inlineText, 0);
XRSM_ASSERT_OFFSET(XrsmTextStorage, pointer, 0);

/* A host text: a plain record of a byte string, never a C++ library string.
 * The bytes are host-owned, valid until FreeOutput of the answer that
 * holds the object; length bytes are read, a NUL is not required. */
typedef struct XrsmTextObject {
  XrsmTextStorage storage;  /* 0 */
  uint64_t length;          /* 16: bytes of text; at most capacity */
  uint64_t capacity;        /* 24: selects the storage */
} XrsmTextObject;
XRSM_ASSERT_SIZE(XrsmTextObject, 32);
XRSM_ASSERT_OFFSET(XrsmTextObject, storage, 0);
XRSM_ASSERT_OFFSET(XrsmTextObject, length, 16);
XRSM_ASSERT_OFFSET(XrsmTextObject, capacity, 24);

/* The answer: exactly 40 bytes of host-owned output data, valid until
 * FreeOutput. Any other size is a failure. */
typedef struct XrsmHeaderRewriteAnswer {
  XrsmTextObject headers;  /* 0: the new start line and headers, separated by CR and/or LF */
  uint8_t changed;         /* 32: 0 leaves the message unchanged */
  uint8_t reserved33[7];   /* 33: not read */
} XrsmHeaderRewriteAnswer;
XRSM_ASSERT_SIZE(XrsmHeaderRewriteAnswer, 40);
XRSM_ASSERT_OFFSET(XrsmHeaderRewriteAnswer, headers, 0);
XRSM_ASSERT_OFFSET(XrsmHeaderRewriteAnswer, changed, 32);
XRSM_ASSERT_OFFSET(XrsmHeaderRewriteAnswer, reserved33, 33);

XRSM_END_C

#endif /* XRSM_HEADER_REWRITE_H */
