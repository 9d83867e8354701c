/*
 * libsvcbridge: the GPU services library that both GPU drivers link against. This header is the
 * whole interface the drivers call: connection and heaps, physical and virtual device memory,
 * sub-allocation, sync primitives, event objects, firmware contexts and kicks, app hints,
 * mutexes, deferred tasks, library loading, host-memory helpers and the debug print.
 *
 * Every call returns LMCSRV_OK (0) for success or a services error unless its comment says
 * otherwise; callers test zero or non-zero only. Handles are opaque pointers of native width.
 * Device-virtual addresses are 64-bit values in a 40-bit address space.
 *
 * Records exchanged with the firmware (kick records, transfer commands, render-target
 * descriptions) are declared here and completed by the headers that define their layout.
 */
#ifndef SVCBRIDGE_H
#define SVCBRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LMCSRV_EXPORT __attribute__((visibility("default")))
#define LMCSRV_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define LMCSRV_EXPORT
#define LMCSRV_PRINTF(f, a)
#endif

/* ---- Results ---------------------------------------------------------------------------- */

typedef int32_t LMCSRV_ERROR;

#define LMCSRV_OK 0
#define LMCSRV_ERROR_OUT_OF_MEMORY 1
#define LMCSRV_ERROR_INVALID_PARAMS 3
#define LMCSRV_ERROR_NOT_FOUND 4
#define LMCSRV_ERROR_INJECTED 5      /* a failure asked for by a test (svcbridge_test.h) */
#define LMCSRV_ERROR_NOT_SUPPORTED 6
#define LMCSRV_ERROR_TIMEOUT 9       /* an event wait ended without progress */
#define LMCSRV_ERROR_RETRY 25        /* a deferred-task body asks to run again */
#define LMCSRV_ERROR_BUSY 26
#define LMCSRV_ERROR_TQ_SUBMIT_FIRST 166 /* QLXQueueTransfer: submit the pending batch first */

/* ---- Handles ---------------------------------------------------------------------------- */

typedef struct LMCSRV_CONNECTION_TAG* LMCSRV_CONNECTION;
typedef struct LMCSRV_DEVMEM_CONTEXT_TAG* LMCSRV_DEVMEM_CONTEXT;
typedef struct LMCSRV_HEAP_TAG* LMCSRV_HEAP;
/* A device mapping goes into either a device-memory context or one of its heaps; the services
 * tell the two apart. Pass a LMCSRV_DEVMEM_CONTEXT or a LMCSRV_HEAP, cast. */
typedef struct LMCSRV_MAPPING_TARGET_TAG* LMCSRV_MAPPING_TARGET;
typedef struct LMCSRV_PHYS_ALLOC_TAG* LMCSRV_PHYS_ALLOC;
typedef struct LMCSRV_VIRT_RANGE_TAG* LMCSRV_VIRT_RANGE;
typedef struct LMCSRV_MEMDESC_TAG* LMCSRV_MEMDESC;
typedef struct LMCSRV_SYNC_PRIM_CONTEXT_TAG* LMCSRV_SYNC_PRIM_CONTEXT;
typedef struct LMCSRV_EVENT_TAG* LMCSRV_EVENT;
typedef struct LMCSRV_MUTEX_TAG* LMCSRV_MUTEX;
typedef struct LMCSRV_DEFERRED_TASK_TAG* LMCSRV_DEFERRED_TASK;
typedef struct LMCSRV_CACHE_BATCH_TAG* LMCSRV_CACHE_BATCH;
typedef void* LMCSRV_APPHINT_STATE;
typedef void* LMCSRV_LIBRARY;

typedef struct QLX_RENDER_CONTEXT_TAG* QLX_RENDER_CONTEXT;
typedef struct QLX_COMPUTE_CONTEXT_TAG* QLX_COMPUTE_CONTEXT;
typedef struct QLX_TRANSFER_CONTEXT_TAG* QLX_TRANSFER_CONTEXT;
typedef struct QLX_GLOBAL_PB_TAG* QLX_GLOBAL_PB;
typedef struct QLX_RENDER_TARGET_TAG* QLX_RENDER_TARGET;

/* ---- Records ---------------------------------------------------------------------------- */

/* A sub-allocation: its memory descriptor, its device address and its size. */
typedef struct LMCSRV_DEVMEM_ALLOC {
    LMCSRV_MEMDESC hMemDesc;
    uint64_t sDevVAddr;
    uint64_t uiSize;
} LMCSRV_DEVMEM_ALLOC;

/* A sync primitive: the CPU reads and writes its 32-bit value word directly (atomically). */
typedef struct LMCSRV_SYNC_PRIM_TAG {
    volatile uint32_t* pui32LinAddr;
    uint32_t ui32FWAddr;
} *LMCSRV_SYNC_PRIM;

/* A check and/or update operation carried by every kick. The firmware runs the kick's work once
 * each checked prim holds its check value, and writes each update value when the work is done. */
#define LMCSRV_SYNC_PRIM_OP_CHECK 0x1u
#define LMCSRV_SYNC_PRIM_OP_UPDATE 0x2u
typedef struct LMCSRV_CLIENT_SYNC_PRIM_OP {
    uint32_t ui32Flags;
    LMCSRV_SYNC_PRIM psSyncPrim;
    uint32_t ui32CheckValue;
    uint32_t ui32UpdateValue;
} LMCSRV_CLIENT_SYNC_PRIM_OP;
#if defined(__i386__)
_Static_assert(sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP) == 16, "sync op is 16 bytes on the device");
#endif

/* Creation records of the firmware contexts. Words the drivers leave unset are the services'. */
typedef struct QLX_TRANSFER_CONTEXT_CREATE {
    LMCSRV_DEVMEM_CONTEXT hDevMemContext;
    uint32_t ui32ScratchBufferSize; /* written by the services: bytes of scratch per copy */
    uint32_t ui32Flags;             /* 0 */
} QLX_TRANSFER_CONTEXT_CREATE;

typedef struct QLX_COMPUTE_CONTEXT_CREATE {
    uint32_t ui32Priority;          /* 0 or left unset */
    LMCSRV_DEVMEM_CONTEXT hDevMemContext;
    uint32_t ui32Flags;             /* 0 */
} QLX_COMPUTE_CONTEXT_CREATE;

typedef struct QLX_RENDER_CONTEXT_CREATE {
    uint32_t ui32Priority;          /* 0 */
    uint32_t ui32Reserved;          /* left unset */
    LMCSRV_DEVMEM_CONTEXT hDevMemContext;
    uint32_t ui32Flags;             /* 0 */
    uint32_t ui32FrameNum;          /* 0 */
    uint32_t ui32MaxTAKicks;        /* 1 */
} QLX_RENDER_CONTEXT_CREATE;

/* Records whose layout the kick and transfer headers give. */
struct TA_KICK_DATA;
struct CDM_KICK_DATA;
struct TQ_COMMAND;
struct RENDER_TARGET_DESC;

/* Body of a deferred task: LMCSRV_OK when done, LMCSRV_ERROR_RETRY to run again later. */
typedef LMCSRV_ERROR (*LMCSRV_DEFERRED_TASK_FN)(void* pvData);

/* App-hint value kinds. String values are copied into a buffer of LMCSRV_APPHINT_STRING_MAX
 * bytes, always terminated. */
#define LMCSRV_APPHINT_TYPE_STRING 1
#define LMCSRV_APPHINT_TYPE_BOOL 2
#define LMCSRV_APPHINT_TYPE_UINT32 3
#define LMCSRV_APPHINT_STRING_MAX 1024

/* ---- Connection and heaps ------------------------------------------------------------- */

LMCSRV_EXPORT LMCSRV_ERROR LMCSRVConnect(LMCSRV_CONNECTION* phConnection);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDisconnect(LMCSRV_CONNECTION hConnection);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVCreateDeviceMemContext(LMCSRV_CONNECTION hConnection,
                                                        LMCSRV_DEVMEM_CONTEXT* phContext);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDestroyDeviceMemContext(LMCSRV_DEVMEM_CONTEXT hContext);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVFindHeapByName(LMCSRV_DEVMEM_CONTEXT hContext, const char* pszName,
                                                LMCSRV_HEAP* phHeap);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevmemGetHeapBaseDevVAddr(LMCSRV_HEAP hHeap, uint64_t* psBase);
/* The log2 of the heap's page size (12 for 4096-byte pages). */
LMCSRV_EXPORT uint32_t LMCSRVGetHeapLog2PageSize(LMCSRV_HEAP hHeap);

/* ---- Physical pages and virtual ranges ----------------------------------------------- */

LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevMemXAllocPhysical(LMCSRV_DEVMEM_CONTEXT hContext,
                                                      uint32_t ui32Log2PageSize,
                                                      uint32_t ui32PageCount, uint32_t ui32Flags,
                                                      const char* pszName,
                                                      LMCSRV_PHYS_ALLOC* phPhysical);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevMemXReleasePhysical(LMCSRV_PHYS_ALLOC hPhysical);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevMemXMapPhysicalToCPU(LMCSRV_PHYS_ALLOC hPhysical, void** ppvCpu);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevMemXUnmapPhysicalToCPU(LMCSRV_PHYS_ALLOC hPhysical);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevMemXAllocVirtualRange(LMCSRV_DEVMEM_CONTEXT hContext,
                                                          uint32_t ui32PageCount,
                                                          uint32_t ui32Flags, const char* pszName,
                                                          LMCSRV_VIRT_RANGE* phRange,
                                                          uint64_t* psDevVAddr);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevMemXFreeVirtualRange(LMCSRV_VIRT_RANGE hRange);
/* Shows physical pages [ui32PhysPage, +ui32PageCount) at the range's pages [ui32VirtPage, ...). */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevMemXMapVirtualRange(LMCSRV_PHYS_ALLOC hPhysical,
                                                        uint32_t ui32PhysPage,
                                                        LMCSRV_VIRT_RANGE hRange,
                                                        uint32_t ui32VirtPage,
                                                        uint32_t ui32PageCount);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevMemXUnmapVirtualRange(LMCSRV_VIRT_RANGE hRange,
                                                          uint32_t ui32VirtPage,
                                                          uint32_t ui32PageCount);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevMemXCreateDevmemMemDesc(LMCSRV_PHYS_ALLOC hPhysical,
                                                            LMCSRV_VIRT_RANGE hRange,
                                                            LMCSRV_MEMDESC* phMemDesc);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDevMemXFreeDevmemMemDesc(LMCSRV_MEMDESC hMemDesc);

/* ---- Whole allocations, imports and device mappings --------------------------------- */

LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDmaBufImportDevMem(LMCSRV_CONNECTION hConnection, int iFd,
                                                    uint32_t ui32Flags, LMCSRV_MEMDESC* phMemDesc,
                                                    uint64_t* puiSize, const char* pszName);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVMapToDevice(LMCSRV_MEMDESC hMemDesc, LMCSRV_MAPPING_TARGET hTarget,
                                             uint64_t* psDevVAddr);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVReleaseDeviceMapping(LMCSRV_MEMDESC hMemDesc);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVFreeDeviceMem(LMCSRV_MEMDESC hMemDesc);
/* ui32Mode: callers pass 1. ui32Reserved: callers pass 0. */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVSubAllocDeviceMem(uint32_t ui32Mode, LMCSRV_HEAP hHeap,
                                                   uint64_t uiSize, uint32_t ui32Reserved,
                                                   uint32_t ui32Log2Align, uint32_t ui32Flags,
                                                   const char* pszName, LMCSRV_MEMDESC* phMemDesc);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVAllocExportableDevMem(LMCSRV_CONNECTION hConnection,
                                                       uint64_t uiSize, uint32_t ui32Reserved,
                                                       uint32_t ui32Log2Align, uint32_t ui32Flags,
                                                       const char* pszName,
                                                       LMCSRV_MEMDESC* phMemDesc);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVAcquireCPUMapping(LMCSRV_MEMDESC hMemDesc, void** ppvCpu);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVReleaseCPUMapping(LMCSRV_MEMDESC hMemDesc);

/* ---- Sub-allocation ("MIW": memory with its device address) ----------------------- */

/* ui32Mode: callers pass 1. pszName may be NULL. */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVSubAllocDeviceMemMIW(uint32_t ui32Mode, LMCSRV_HEAP hHeap,
                                                      uint64_t uiSize, uint64_t uiAlign,
                                                      uint32_t ui32Flags, const char* pszName,
                                                      LMCSRV_DEVMEM_ALLOC** ppsAlloc);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVFreeDeviceMemMIW(LMCSRV_DEVMEM_ALLOC* psAlloc);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVAcquireCPUMappingMIW(LMCSRV_DEVMEM_ALLOC* psAlloc, void** ppvCpu);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVReleaseCPUMappingMIW(LMCSRV_DEVMEM_ALLOC* psAlloc);
/* A reserved range of ui32ReservedPages pages of which the listed ones are committed. */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVAllocSparseDeviceMemMIW2(
    LMCSRV_DEVMEM_CONTEXT hContext, LMCSRV_HEAP hHeap, uint64_t uiReservedSize, uint64_t uiPageSize,
    uint32_t ui32CommittedPages, uint32_t ui32ReservedPages, const uint32_t* pui32PageIndices,
    uint32_t ui32Align, uint32_t ui32Reserved, uint32_t ui32Flags, const char* pszName,
    LMCSRV_DEVMEM_ALLOC** ppsAlloc);
/* Commits the first list of pages and releases the second; ui32Flags: callers pass 1. */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVChangeSparseDeviceMemMIW(
    LMCSRV_DEVMEM_ALLOC* psAlloc, uint32_t ui32AllocPageCount, const uint32_t* pui32AllocPages,
    uint32_t ui32FreePageCount, const uint32_t* pui32FreePages, uint32_t ui32Flags,
    uint32_t* pui32Status);

/* ---- CPU cache maintenance batches ------------------------------------------------- */

LMCSRV_EXPORT LMCSRV_ERROR LMCSRVCacheBatchOpCreate(LMCSRV_CONNECTION hConnection,
                                                    LMCSRV_CACHE_BATCH* phBatch);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVCacheBatchOpStart(LMCSRV_CACHE_BATCH hBatch);
/* ui32Op: 1 clean and invalidate now, 3 add to the batch. */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVCacheBatchOpAdd(LMCSRV_CACHE_BATCH hBatch, LMCSRV_MEMDESC hMemDesc,
                                                 uint64_t uiOffset, uint64_t uiSize, uint32_t ui32Op);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVCacheBatchOpExec(LMCSRV_CACHE_BATCH hBatch);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVCacheBatchOpDestroy(LMCSRV_CACHE_BATCH hBatch);

/* ---- Host memory helpers ----------------------------------------------------------- */

LMCSRV_EXPORT void* LMCSRVAllocUserModeMem(size_t uiSize);
LMCSRV_EXPORT void* LMCSRVCallocUserModeMem(size_t uiSize); /* zeroed */
LMCSRV_EXPORT void LMCSRVFreeUserModeMem(void* pvMem);
LMCSRV_EXPORT void LMCSRVMemSet(void* pvDst, int iValue, size_t uiSize);
LMCSRV_EXPORT void LMCSRVMemCopy(void* pvDst, const void* pvSrc, size_t uiSize);

/* ---- Sync primitives, events, waits and time -------------------------------------- */

LMCSRV_EXPORT LMCSRV_ERROR LMCSRVSyncPrimContextCreate(LMCSRV_CONNECTION hConnection,
                                                       LMCSRV_SYNC_PRIM_CONTEXT* phContext);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVSyncPrimContextDestroy(LMCSRV_SYNC_PRIM_CONTEXT hContext);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVSyncPrimAlloc(LMCSRV_SYNC_PRIM_CONTEXT hContext,
                                               LMCSRV_SYNC_PRIM* ppsSyncPrim, const char* pszName);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVSyncPrimSet(LMCSRV_SYNC_PRIM psSyncPrim, uint32_t ui32Value);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVSyncPrimFree(LMCSRV_SYNC_PRIM psSyncPrim);

LMCSRV_EXPORT LMCSRV_ERROR LMCSRVAcquireGlobalEventHandle(LMCSRV_CONNECTION hConnection,
                                                          LMCSRV_EVENT* phEvent);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVReleaseGlobalEventHandle(LMCSRV_CONNECTION hConnection,
                                                          LMCSRV_EVENT hEvent);
/* Returns LMCSRV_OK after GPU progress, or LMCSRV_ERROR_TIMEOUT after a bounded time. */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVEventObjectWait(LMCSRV_CONNECTION hConnection, LMCSRV_EVENT hEvent);
/* Waits until *pui32Addr equals ui32Value; ui32TimeoutUs 0xFFFFFFFF waits without limit. */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVWaitForValue(LMCSRV_CONNECTION hConnection, LMCSRV_EVENT hEvent,
                                              volatile uint32_t* pui32Addr, uint32_t ui32Value,
                                              uint32_t ui32TimeoutUs);
/* Polls until (*pui32Addr & ui32Mask) == ui32Value, up to ui32Tries times ui32WaitUs. */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVPollForValue(LMCSRV_CONNECTION hConnection, LMCSRV_EVENT hEvent,
                                              volatile uint32_t* pui32Addr, uint32_t ui32Value,
                                              uint32_t ui32Mask, uint32_t ui32WaitUs,
                                              uint32_t ui32Tries);
LMCSRV_EXPORT void LMCSRVWaitus(uint32_t ui32Us);
/* A wrapping 32-bit microsecond clock. */
LMCSRV_EXPORT uint32_t LMCSRVClockus(void);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVClientEvent(uint32_t ui32Event, LMCSRV_CONNECTION hConnection,
                                             void* pvData);
LMCSRV_EXPORT const char* LMCSRVGetErrorString(LMCSRV_ERROR eError);
/* Non-zero on success, with the GPU clock in hertz. */
LMCSRV_EXPORT uint32_t LMCSRVGetDevClockSpeed(LMCSRV_CONNECTION hConnection, uint32_t* pui32Hz);

/* ---- Firmware contexts ------------------------------------------------------------- */

LMCSRV_EXPORT LMCSRV_ERROR QLXCreateRenderContext(LMCSRV_CONNECTION hConnection,
                                                  QLX_RENDER_CONTEXT_CREATE* psCreate,
                                                  QLX_RENDER_CONTEXT* phContext);
LMCSRV_EXPORT LMCSRV_ERROR QLXDestroyRenderContext(LMCSRV_CONNECTION hConnection,
                                                   QLX_RENDER_CONTEXT hContext);
LMCSRV_EXPORT LMCSRV_ERROR QLXCreateComputeContext(LMCSRV_CONNECTION hConnection,
                                                   QLX_COMPUTE_CONTEXT_CREATE* psCreate,
                                                   QLX_COMPUTE_CONTEXT* phContext);
LMCSRV_EXPORT LMCSRV_ERROR QLXDestroyComputeContext(LMCSRV_CONNECTION hConnection,
                                                    QLX_COMPUTE_CONTEXT hContext);
LMCSRV_EXPORT LMCSRV_ERROR QLXCreateTransferContext(LMCSRV_CONNECTION hConnection,
                                                    QLX_TRANSFER_CONTEXT_CREATE* psCreate,
                                                    QLX_TRANSFER_CONTEXT* phContext);
LMCSRV_EXPORT LMCSRV_ERROR QLXDestroyTransferContext(QLX_TRANSFER_CONTEXT hContext);
LMCSRV_EXPORT LMCSRV_ERROR QLXCreateGlobalPB(LMCSRV_CONNECTION hConnection,
                                             LMCSRV_DEVMEM_CONTEXT hDevMemContext,
                                             uint32_t ui32InitialSize, uint32_t ui32MaxSize,
                                             LMCSRV_EVENT hEvent,
                                             LMCSRV_SYNC_PRIM_CONTEXT hSyncPrimContext,
                                             QLX_GLOBAL_PB* phGlobalPB);
LMCSRV_EXPORT LMCSRV_ERROR QLXDestroyGlobalPB(LMCSRV_CONNECTION hConnection,
                                              QLX_GLOBAL_PB hGlobalPB);
LMCSRV_EXPORT LMCSRV_ERROR QLXAddRenderTarget(LMCSRV_CONNECTION hConnection,
                                              const struct RENDER_TARGET_DESC* psDesc,
                                              QLX_RENDER_TARGET* phRenderTarget);
LMCSRV_EXPORT LMCSRV_ERROR QLXRemoveRenderTarget(LMCSRV_CONNECTION hConnection,
                                                 QLX_RENDER_TARGET hRenderTarget);

/* ---- Kicks (records are read during the call only) -------------------------------- */

/* piUnused is written by the services and not read by callers. iTimeline is the fd-sync
 * timeline for the out fence, *piOutFence receives a native fence fd or -1. */
LMCSRV_EXPORT LMCSRV_ERROR QLXKickTA(LMCSRV_CONNECTION hConnection, struct TA_KICK_DATA* psKick,
                                     int* piUnused, int iTimeline, int* piOutFence,
                                     const char* pszFenceName);
LMCSRV_EXPORT LMCSRV_ERROR QLXKickCDM(LMCSRV_CONNECTION hConnection, struct CDM_KICK_DATA* psKick);
/* ui32Reserved0 and ui32Reserved1: callers pass 0. */
LMCSRV_EXPORT LMCSRV_ERROR QLXQueueTransfer(QLX_TRANSFER_CONTEXT hContext, struct TQ_COMMAND* psCommand,
                                            uint32_t ui32Reserved0, uint32_t ui32Reserved1);
LMCSRV_EXPORT LMCSRV_ERROR QLXSubmitTransfer(QLX_TRANSFER_CONTEXT hContext, void* pvSubmission,
                                             uint32_t ui32Reserved0, uint32_t ui32Reserved1);
/* iCheckFence -1: none; iUpdateTimeline -1: none; piOutFence NULL: no out fence.
 * ui32Flags: callers pass 0x1020000; ui32Reserved: 0. */
LMCSRV_EXPORT LMCSRV_ERROR QLXKickSyncTransfer(LMCSRV_CONNECTION hConnection,
                                               QLX_TRANSFER_CONTEXT hContext,
                                               LMCSRV_CLIENT_SYNC_PRIM_OP* pasOps,
                                               uint32_t ui32OpCount, int iCheckFence,
                                               int iUpdateTimeline, int* piOutFence,
                                               const char* pszFenceName, uint32_t ui32Flags,
                                               uint32_t ui32Reserved);
LMCSRV_EXPORT LMCSRV_ERROR QLXFlushComputeData(LMCSRV_CONNECTION hConnection,
                                               QLX_COMPUTE_CONTEXT hContext);
/* The last reset of a context, one query per kind of context: *pui32Reason 0 when it was never
 * reset; otherwise the reason and, in *pui32JobRef, the job that was ended. The firmware ends
 * work it cannot do by resetting the context the work ran on: none of the work is done, but the
 * job is over all the same (its update values are written, those of a TA kick's 3D half too, and
 * its out fence signals), so that nothing waits on it for ever, and the reset is answered here
 * from then on. The job of a compute kick is the kick number its record gave; that of a TA kick or
 * a transfer command is its place in the firmware's submission order (the low 32 bits). */
LMCSRV_EXPORT LMCSRV_ERROR QLXGetLastRenderContextResetReason(LMCSRV_CONNECTION hConnection,
                                                              QLX_RENDER_CONTEXT hContext,
                                                              uint32_t* pui32Reason,
                                                              uint32_t* pui32JobRef);
LMCSRV_EXPORT LMCSRV_ERROR QLXGetLastComputeContextResetReason(LMCSRV_CONNECTION hConnection,
                                                               QLX_COMPUTE_CONTEXT hContext,
                                                               uint32_t* pui32Reason,
                                                               uint32_t* pui32JobRef);
LMCSRV_EXPORT LMCSRV_ERROR QLXGetLastTransferContextResetReason(LMCSRV_CONNECTION hConnection,
                                                                QLX_TRANSFER_CONTEXT hContext,
                                                                uint32_t* pui32Reason,
                                                                uint32_t* pui32JobRef);
/* Reasons of the resets the firmware makes itself: a command the transfer engine refused (an
 * unknown format or layout, formats it has no conversion between, memory outside the surfaces'
 * descriptors, ...), and a control stream the compute or vertex data master refused (an unknown
 * word, an address outside the memory of the kick's connection, a link out of its heap, ...). */
#define QLX_RESET_REASON_TRANSFER_REFUSED 1u
#define QLX_RESET_REASON_STREAM_REFUSED 2u

/* ---- Deferred tasks (bodies run on the services' worker thread) ------------------- */

LMCSRV_EXPORT LMCSRV_ERROR LMCSRVCreateDeferredTask(LMCSRV_DEFERRED_TASK* phTask,
                                                    LMCSRV_DEFERRED_TASK_FN pfnBody, void* pvData,
                                                    uint32_t ui32Persistent, uint32_t ui32Reserved,
                                                    const char* pszName);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVQueueDeferredTask(LMCSRV_CONNECTION hConnection,
                                                   LMCSRV_DEFERRED_TASK hTask);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVQueueOneTimeDeferredTask(LMCSRV_CONNECTION hConnection,
                                                          LMCSRV_DEFERRED_TASK_FN pfnBody,
                                                          void* pvData, uint32_t ui32Option0,
                                                          uint32_t ui32Option1,
                                                          const char* pszName);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVWaitDeferredTask(LMCSRV_DEFERRED_TASK hTask);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDestroyDeferredTask(LMCSRV_DEFERRED_TASK hTask);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVKillDeferredWorker(LMCSRV_CONNECTION hConnection);

/* ---- Mutexes ---------------------------------------------------------------------- */

LMCSRV_EXPORT LMCSRV_ERROR LMCSRVCreateMutex(LMCSRV_MUTEX* phMutex);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVDestroyMutex(LMCSRV_MUTEX hMutex);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVLockMutex(LMCSRV_MUTEX hMutex);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVUnlockMutex(LMCSRV_MUTEX hMutex);
/* One mutex per process, shared by every user of the library. */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVLockProcessGlobalMutex(void);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVUnlockProcessGlobalMutex(void);

/* ---- App hints -------------------------------------------------------------------- */

/* Opens the hints of one module and section; pszSection NULL reads the global hints only. */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVCreateAppHintState(uint32_t ui32Module, const char* pszSection,
                                                    LMCSRV_APPHINT_STATE* phState);
/* Non-zero when the hint is set (its value is written to pvValue); zero when it is absent
 * (the default pointed to by pvDefault is written). For LMCSRV_APPHINT_TYPE_STRING, pvDefault
 * is the default text and pvValue a buffer of LMCSRV_APPHINT_STRING_MAX bytes. */
LMCSRV_EXPORT uint32_t LMCSRVGetAppHint(LMCSRV_APPHINT_STATE hState, const char* pszName,
                                        uint32_t ui32Type, const void* pvDefault, void* pvValue);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVFreeAppHintState(uint32_t ui32Module, LMCSRV_APPHINT_STATE hState);

/* ---- Libraries -------------------------------------------------------------------- */

LMCSRV_EXPORT LMCSRV_LIBRARY LMCSRVLoadLibrary(const char* pszName); /* NULL on failure */
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVGetLibFuncAddr(LMCSRV_LIBRARY hLibrary, const char* pszName,
                                                void** ppvAddr);
LMCSRV_EXPORT LMCSRV_ERROR LMCSRVUnloadLibrary(LMCSRV_LIBRARY hLibrary);

/* ---- Debug print ------------------------------------------------------------------ */

/* Level 0 error, 1 warning, 2 message. pszFile may be empty. */
LMCSRV_EXPORT void LMCSRVDebugPrintf(uint32_t ui32Level, const char* pszFile, uint32_t ui32Line,
                                     const char* pszFormat, ...) LMCSRV_PRINTF(4, 5);

#ifdef __cplusplus
}
#endif

#endif
