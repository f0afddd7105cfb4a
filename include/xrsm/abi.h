/* Common definitions of the xrsm host ABI: fixed-width types, the layout
 * assertion used beside every record, and the UTF-16 unit type.
 *
 * Every record that crosses the host boundary is a plain C struct in the
 * x86-64 System V layout. Each one is followed by assertions that pin its
 * size and every field offset, so a wrong layout fails the build in C and
 * in C++ alike. */
#ifndef XRSM_ABI_H
#define XRSM_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define XRSM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define XRSM_BEGIN_C extern "C" {
#define XRSM_END_C }
/* UTF-16 code unit as the host passes it. */
typedef char16_t xrsm_u16;
#else
#define XRSM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define XRSM_BEGIN_C
#define XRSM_END_C
#include <uchar.h>
typedef char16_t xrsm_u16;
#endif

#define XRSM_ASSERT_SIZE(type, size) \
  XRSM_STATIC_ASSERT(sizeof(type) == (size), #type " must be " #size " bytes")
#define XRSM_ASSERT_OFFSET(type, field, offset) \
  XRSM_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " must be at " #offset)

/* A host component handle; 0 means "none". */
typedef uint64_t XrsmHandle;

#endif /* XRSM_ABI_H */
