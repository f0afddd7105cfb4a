/* The five functions libxrsm.so exports. */
#ifndef XRSM_EXPORTS_H
#define XRSM_EXPORTS_H

#include "xrsm/abi.h"
#include "xrsm/host_interface.h"
#include "xrsm/transaction.h"

XRSM_BEGIN_C

/* Context handle: the address of a module-owned context, opaque to the host. */
typedef uint64_t XrsmContext;

/* Stores the table (kept until XrsmExit), reads the settings and starts the
 * module. 0 on success; -3 for a null table; otherwise a failing step's code. */
int32_t XrsmInit(const HostInterface* host);
/* Stops admission, waits for background tasks and for every context to be
 * freed, and shuts down. Returns 0. */
int32_t XrsmExit(uint64_t unused);
/* A context handle, or 0 on failure. The record is read during the call only. */
XrsmContext XrsmCreateContext(const XrsmContextRecord* record);
/* Pools or destroys a context; XRSM_DRAIN_CONTEXTS drains the pool. */
void XrsmFreeContext(XrsmContext context);
/* Scans one message; returns an XrsmFlowResult. */
int32_t XrsmScan(XrsmContext context, XrsmScanEvent* event);

typedef int32_t (*XrsmInitFn)(const HostInterface*);
typedef int32_t (*XrsmExitFn)(uint64_t);
typedef XrsmContext (*XrsmCreateContextFn)(const XrsmContextRecord*);
typedef void (*XrsmFreeContextFn)(XrsmContext);
typedef int32_t (*XrsmScanFn)(XrsmContext, XrsmScanEvent*);

XRSM_END_C

#endif /* XRSM_EXPORTS_H */
