/* The host's callback table, handed to XrsmInit and kept until XrsmExit.
 *
 * Every slot is a plain function pointer at a fixed byte offset. A null slot
 * means "not offered": the module never calls through a null slot. Unless a
 * slot says otherwise, pointers passed to the host are module-owned and valid
 * only during the call; the host copies what it keeps. */
#ifndef XRSM_HOST_INTERFACE_H
#define XRSM_HOST_INTERFACE_H

#include "xrsm/abi.h"

XRSM_BEGIN_C

struct ComponentRequest;

/* The answer descriptor a component fills in CallComponent. The data is
 * host-owned and stays valid until the module calls FreeOutput with it. */
typedef struct ComponentOutput {
  uint64_t size;
  void* data;
} ComponentOutput;
XRSM_ASSERT_SIZE(ComponentOutput, 16);
XRSM_ASSERT_OFFSET(ComponentOutput, size, 0);
XRSM_ASSERT_OFFSET(ComponentOutput, data, 8);

typedef void (*XrsmReportErrorFn)(int32_t kind, int32_t component, int32_t code);
/* Writes the data folder into buffer; the result points at the text, null means empty. */
typedef const char* (*XrsmGetDataFolderFn)(char* buffer, uint32_t size);
/* *size is preset to the buffer size; 0 means the buffer was filled. */
typedef int32_t (*XrsmQueryConfigFn)(int32_t kind, int32_t component, int32_t block, void* buffer, uint64_t* size);
typedef int32_t (*XrsmStoreConfigFn)(int32_t kind, int32_t component, int32_t block, const void* buffer, uint64_t size);
typedef int32_t (*XrsmQueryConfigExFn)(int32_t kind, int32_t component, int32_t key, int32_t reserved, void* buffer, uint64_t* size);
/* Host memory: blocks travel to the host and are released with Free. */
typedef void* (*XrsmAllocateFn)(uint64_t size);
typedef void (*XrsmFreeFn)(void* block);
typedef int32_t (*XrsmPostRecordFn)(int32_t kind, int32_t component, const void* record, uint32_t size);
typedef int32_t (*XrsmPostKindRecordFn)(int32_t kind, int32_t component, int32_t recordKind, const void* record, uint32_t size);
/* record80: a DownloadFileRecord. */
typedef int32_t (*XrsmPostDigestFn)(int32_t kind, int32_t component, int32_t reserved, const void* record80);
/* record264: a UrlFilterNotice. */
typedef int32_t (*XrsmPostNoticeFn)(int32_t kind, int32_t component, int32_t reserved, const void* record264);
typedef int32_t (*XrsmPostLogLineFn)(int32_t kind, int32_t component, const xrsm_u16* line, uint32_t argument);
/* 0 means failure. */
typedef XrsmHandle (*XrsmOpenComponentFn)(int32_t kind, int32_t component);
typedef void (*XrsmCloseComponentFn)(XrsmHandle handle);
typedef int32_t (*XrsmCallComponentFn)(XrsmHandle handle, const struct ComponentRequest* request, ComponentOutput* output);
typedef void (*XrsmFreeOutputFn)(XrsmHandle handle, ComponentOutput* output);
typedef uint8_t (*XrsmIsConfigChangedFn)(int32_t kind, int32_t component);
typedef int32_t (*XrsmSubmitFeedbackFn)(const uint8_t* data, uint32_t length, const char* recordName);
/* 0 means computed. */
typedef int32_t (*XrsmComputeFileSha1Fn)(const xrsm_u16* path, uint8_t* digest20);
/* size in characters; false with *size raised above the given size means "buffer too small". */
typedef uint8_t (*XrsmGetProcessPathFn)(uint32_t pid, xrsm_u16* buffer, uint32_t* size);
typedef uint8_t (*XrsmCanHashFileFn)(uint64_t fileSize, uint64_t* out);
typedef uint8_t (*XrsmIsFeatureOnFn)(int32_t feature);
typedef uint8_t (*XrsmIsFeedbackQueuedFn)(int32_t recordType);
typedef uint8_t (*XrsmIsSummarySendOnFn)(int32_t recordType);
typedef void (*XrsmGetFeedbackSettingsFn)(uint32_t* maxEntries, uint32_t* intervalSeconds);
/* query1008: an XrsmProcessQuery. */
typedef uint8_t (*XrsmIsProcessExcludedFn)(const void* query1008);
typedef int32_t (*XrsmGetSiteRulesFn)(void);
typedef uint8_t (*XrsmIsSiteExcludedFn)(uint32_t pid, const char* host);
/* query24: an XrsmMonitorQuery, passed with size 32. */
typedef int32_t (*XrsmWantsMonitoringFn)(int32_t size, const void* query24);
/* report184: an XrsmTransactionReport. */
typedef int32_t (*XrsmReportTransactionFn)(const void* report184);
typedef int32_t (*XrsmSubmitFeedbackExFn)(const uint8_t* data, uint32_t length, const char* recordName, const xrsm_u16* processPath);
/* record32: an XrsmPlatformClient. */
typedef int32_t (*XrsmRegisterClientFn)(const void* record32, int32_t one);
typedef int32_t (*XrsmUnregisterClientFn)(const void* record32, int32_t one);
typedef XrsmHandle (*XrsmOpenPlatformHandleFn)(uint32_t id, uint32_t subId);
typedef void (*XrsmClosePlatformHandleFn)(XrsmHandle handle);
/* When the result is 0xE0320003 (output too small), *returned holds the size needed. */
typedef int32_t (*XrsmPlatformControlFn)(XrsmHandle handle, uint32_t command, const void* input, uint32_t inputSize,
                                         void* output, uint32_t outputSize, uint32_t* returned);

typedef struct HostInterface {
  XrsmReportErrorFn ReportError;                 /* 0x00 */
  XrsmGetDataFolderFn GetDataFolder;             /* 0x08 */
  XrsmQueryConfigFn QueryConfig;                 /* 0x10 */
  XrsmStoreConfigFn StoreConfig;                 /* 0x18 */
  XrsmQueryConfigExFn QueryConfigEx;             /* 0x20 */
  void* unused28;                                /* 0x28 */
  XrsmAllocateFn Allocate;                       /* 0x30 */
  XrsmFreeFn Free;                               /* 0x38 */
  XrsmPostRecordFn PostRecord;                   /* 0x40 */
  XrsmPostKindRecordFn PostKindRecord;           /* 0x48 */
  XrsmPostDigestFn PostDigest;                   /* 0x50 */
  XrsmPostNoticeFn PostNotice;                   /* 0x58 */
  XrsmPostLogLineFn PostLogLine;                 /* 0x60 */
  void* unused68;                                /* 0x68 */
  XrsmOpenComponentFn OpenComponent;             /* 0x70 */
  void* unused78;                                /* 0x78 */
  XrsmCloseComponentFn CloseComponent;           /* 0x80 */
  XrsmCallComponentFn CallComponent;             /* 0x88 */
  XrsmFreeOutputFn FreeOutput;                   /* 0x90 */
  XrsmIsConfigChangedFn IsConfigChanged;         /* 0x98 */
  XrsmSubmitFeedbackFn SubmitFeedback;           /* 0xa0 */
  XrsmComputeFileSha1Fn ComputeFileSha1;         /* 0xa8 */
  XrsmGetProcessPathFn GetProcessPath;           /* 0xb0 */
  XrsmCanHashFileFn CanHashFile;                 /* 0xb8 */
  XrsmIsFeatureOnFn IsFeatureOn;                 /* 0xc0 */
  XrsmIsFeedbackQueuedFn IsFeedbackQueued;       /* 0xc8 */
  XrsmIsSummarySendOnFn IsSummarySendOn;         /* 0xd0 */
  XrsmGetFeedbackSettingsFn GetFeedbackSettings; /* 0xd8 */
  XrsmIsProcessExcludedFn IsProcessExcluded;     /* 0xe0 */
  void* unusedE8;                                /* 0xe8 */
  XrsmGetSiteRulesFn GetSiteRules;               /* 0xf0 */
  XrsmIsSiteExcludedFn IsSiteExcluded;           /* 0xf8 */
  XrsmWantsMonitoringFn WantsMonitoring;         /* 0x100 */
  XrsmReportTransactionFn ReportTransaction;     /* 0x108 */
  void* unused110;                               /* 0x110 */
  XrsmSubmitFeedbackExFn SubmitFeedbackEx;       /* 0x118 */
  /* The scanning-platform table: offered only when all five are set. */
  XrsmRegisterClientFn RegisterClient;           /* 0x120 */
  XrsmUnregisterClientFn UnregisterClient;       /* 0x128 */
  XrsmOpenPlatformHandleFn OpenPlatformHandle;   /* 0x130 */
  XrsmClosePlatformHandleFn ClosePlatformHandle; /* 0x138 */
  XrsmPlatformControlFn PlatformControl;         /* 0x140 */
} HostInterface;

XRSM_ASSERT_SIZE(HostInterface, 0x148);
XRSM_ASSERT_OFFSET(HostInterface, ReportError, 0x00);
XRSM_ASSERT_OFFSET(HostInterface, GetDataFolder, 0x08);
XRSM_ASSERT_OFFSET(HostInterface, QueryConfig, 0x10);
XRSM_ASSERT_OFFSET(HostInterface, StoreConfig, 0x18);
XRSM_ASSERT_OFFSET(HostInterface, QueryConfigEx, 0x20);
XRSM_ASSERT_OFFSET(HostInterface, unused28, 0x28);
XRSM_ASSERT_OFFSET(HostInterface, Allocate, 0x30);
XRSM_ASSERT_OFFSET(HostInterface, Free, 0x38);
XRSM_ASSERT_OFFSET(HostInterface, PostRecord, 0x40);
XRSM_ASSERT_OFFSET(HostInterface, PostKindRecord, 0x48);
XRSM_ASSERT_OFFSET(HostInterface, PostDigest, 0x50);
XRSM_ASSERT_OFFSET(HostInterface, PostNotice, 0x58);
XRSM_ASSERT_OFFSET(HostInterface, PostLogLine, 0x60);
XRSM_ASSERT_OFFSET(HostInterface, unused68, 0x68);
XRSM_ASSERT_OFFSET(HostInterface, OpenComponent, 0x70);
XRSM_ASSERT_OFFSET(HostInterface, unused78, 0x78);
XRSM_ASSERT_OFFSET(HostInterface, CloseComponent, 0x80);
XRSM_ASSERT_OFFSET(HostInterface, CallComponent, 0x88);
XRSM_ASSERT_OFFSET(HostInterface, FreeOutput, 0x90);
XRSM_ASSERT_OFFSET(HostInterface, IsConfigChanged, 0x98);
XRSM_ASSERT_OFFSET(HostInterface, SubmitFeedback, 0xa0);
XRSM_ASSERT_OFFSET(HostInterface, ComputeFileSha1, 0xa8);
XRSM_ASSERT_OFFSET(HostInterface, GetProcessPath, 0xb0);
XRSM_ASSERT_OFFSET(HostInterface, CanHashFile, 0xb8);
XRSM_ASSERT_OFFSET(HostInterface, IsFeatureOn, 0xc0);
XRSM_ASSERT_OFFSET(HostInterface, IsFeedbackQueued, 0xc8);
XRSM_ASSERT_OFFSET(HostInterface, IsSummarySendOn, 0xd0);
XRSM_ASSERT_OFFSET(HostInterface, GetFeedbackSettings, 0xd8);
XRSM_ASSERT_OFFSET(HostInterface, IsProcessExcluded, 0xe0);
XRSM_ASSERT_OFFSET(HostInterface, unusedE8, 0xe8);
XRSM_ASSERT_OFFSET(HostInterface, GetSiteRules, 0xf0);
XRSM_ASSERT_OFFSET(HostInterface, IsSiteExcluded, 0xf8);
XRSM_ASSERT_OFFSET(HostInterface, WantsMonitoring, 0x100);
XRSM_ASSERT_OFFSET(HostInterface, ReportTransaction, 0x108);
XRSM_ASSERT_OFFSET(HostInterface, unused110, 0x110);
XRSM_ASSERT_OFFSET(HostInterface, SubmitFeedbackEx, 0x118);
XRSM_ASSERT_OFFSET(HostInterface, RegisterClient, 0x120);
XRSM_ASSERT_OFFSET(HostInterface, UnregisterClient, 0x128);
XRSM_ASSERT_OFFSET(HostInterface, OpenPlatformHandle, 0x130);
XRSM_ASSERT_OFFSET(HostInterface, ClosePlatformHandle, 0x138);
XRSM_ASSERT_OFFSET(HostInterface, PlatformControl, 0x140);

/* The record passed to RegisterClient and UnregisterClient: 32 bytes,
 * client id 10005, the rest zero. */
typedef struct XrsmPlatformClient {
  uint32_t clientId;
  uint8_t reserved[28];
} XrsmPlatformClient;
XRSM_ASSERT_SIZE(XrsmPlatformClient, 32);
XRSM_ASSERT_OFFSET(XrsmPlatformClient, clientId, 0);
XRSM_ASSERT_OFFSET(XrsmPlatformClient, reserved, 4);

XRSM_END_C

#endif /* XRSM_HOST_INTERFACE_H */
