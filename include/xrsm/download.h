/* Download scanning (component 256): the record posted for every scanned
 * file. */
#ifndef XRSM_DOWNLOAD_H
#define XRSM_DOWNLOAD_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"

XRSM_BEGIN_C

/* One scanned file, posted with PostDigest (XRSM_KIND_CONTEXT,
 * XRSM_COMPONENT_DOWNLOAD_SCAN, 0, record) from the scan thread of a
 * direct report or from a background task's thread. The record and its
 * texts are module-owned and valid only during the call, and so is the
 * list as far as the host is concerned: the host copies what it keeps.
 * Zero-filled before use. */
typedef struct DownloadFileRecord {
  uint32_t time;              /* 0: transaction time, seconds since 1970-01-01 UTC; 0 before 1970 */
  uint32_t processId;         /* 4: client process id (record offset 6572) */
  uint32_t threadId;          /* 8: client thread id (record offset 6576) */
  uint32_t reserved12;        /* 12: zero */
  uint64_t listCount;         /* 16: entries of list; 0 for files found in a body */
  void* const* list;          /* 24: the record's list (offset 6624) in a direct report, else null */
  uint32_t typeCode;          /* 32: the record's type bits (offset 6580), passed through */
  uint32_t reserved36;        /* 36: zero */
  const xrsm_u16* originUrl;  /* 40: UTF-16 URL that began the redirect chain, or the URL; null if not convertible */
  const xrsm_u16* url;        /* 48: UTF-16 transaction URL; null if not convertible */
  uint8_t sha1[20];           /* 56: SHA-1 of the file; the record's digest block in a direct report */
  uint32_t size;              /* 76: file size in bytes, low 32 bits */
} DownloadFileRecord;
XRSM_ASSERT_SIZE(DownloadFileRecord, 80);
XRSM_ASSERT_OFFSET(DownloadFileRecord, time, 0);
XRSM_ASSERT_OFFSET(DownloadFileRecord, processId, 4);
XRSM_ASSERT_OFFSET(DownloadFileRecord, threadId, 8);
XRSM_ASSERT_OFFSET(DownloadFileRecord, reserved12, 12);
XRSM_ASSERT_OFFSET(DownloadFileRecord, listCount, 16);
XRSM_ASSERT_OFFSET(DownloadFileRecord, list, 24);
XRSM_ASSERT_OFFSET(DownloadFileRecord, typeCode, 32);
XRSM_ASSERT_OFFSET(DownloadFileRecord, reserved36, 36);
XRSM_ASSERT_OFFSET(DownloadFileRecord, originUrl, 40);
XRSM_ASSERT_OFFSET(DownloadFileRecord, url, 48);
XRSM_ASSERT_OFFSET(DownloadFileRecord, sha1, 56);
XRSM_ASSERT_OFFSET(DownloadFileRecord, size, 76);

XRSM_END_C

#endif /* XRSM_DOWNLOAD_H */
