/*
 * The GPU memory pool of a command pool: five rows of fixed-size drops (state and data, PDS,
 * control stream, deferred records, shader code), 64 drops to a puddle, puddles found through two
 * levels of free-bit masks. A command buffer's POOL_USAGE is the one word writer of recording:
 * callers ask it for space in a row and write; it alone knows drop boundaries, the link words that
 * chain control-stream drops and the headers of deferred records.
 * Source unit vesk/core/pool. May call: vesk/util, the services' sub-allocation and CPU mappings.
 */
#ifndef VESK_CORE_POOL_H
#define VESK_CORE_POOL_H

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "svcbridge.h"
#include "util/host_alloc.h"
#include "util/log.h"

struct DEVICE;

typedef enum POOL_ROW {
    POOL_ROW_STATE = 0,          /* state words, descriptor and constant data ("General") */
    POOL_ROW_PDS = 1,            /* data-sequencer programs ("PDS Code and Data") */
    POOL_ROW_CONTROL_STREAM = 2, /* VDM and CDM control streams, chained by link words ("General") */
    POOL_ROW_DEFERRED = 3,       /* deferred records of secondaries, PPP state words (host memory) */
    POOL_ROW_SHADER_CODE = 4,    /* shader-core code ("VSC Code") */
} POOL_ROW;

#define POOL_ROW_COUNT 5
#define POOL_DROPS_PER_PUDDLE 64
#define POOL_PUDDLES_PER_ARRAY 64
#define POOL_PUDDLE_ARRAYS 64

/* Drop size and granule (dwords) of each row, the same in every command pool, which presets its
 * rows from this table before InitPool. Space requests round to these granules and the pool lays
 * out drops by these sizes, so that where the row is a constant both are settled at build. */
static const uint32_t kPoolRowPresets[POOL_ROW_COUNT][2] = {{512, 4}, {512, 4}, {512, 1}, {512, 1}, {256, 16}};

/* Dwords at the end of every control-stream drop held back so that a link always fits. */
#define POOL_LINK_RESERVE_DWORDS 8

/* Flags of a space request. */
#define POOL_FLAG_DEFERRABLE 0x80000000u
#define POOL_FLAG_KIND_MASK 0x00FF0000u
#define POOL_FLAG_KIND_PPP_STATE 0x00010000u
#define POOL_FLAG_KIND_CONTROL_STREAM 0x00020000u
#define POOL_FLAG_KIND_INDIRECT_DRAW 0x00030000u /* a secondary's indirect draw (vesk/core/draw) */
#define POOL_REQUEST_PPP_STATE (POOL_FLAG_DEFERRABLE | POOL_FLAG_KIND_PPP_STATE)       /* 0x80010000 */
#define POOL_REQUEST_CONTROL_STREAM (POOL_FLAG_DEFERRABLE | POOL_FLAG_KIND_CONTROL_STREAM) /* 0x80020000 */
#define POOL_REQUEST_INDIRECT_DRAW (POOL_FLAG_DEFERRABLE | POOL_FLAG_KIND_INDIRECT_DRAW)   /* 0x80030000 */
/* A deferred record's header is its request's flags with the record's length in the low bits. */
#define POOL_DEFERRED_COUNT_MASK 0x0000FFFFu

/* Link pair written at the cursor of a full control-stream drop. */
#define POOL_LINK_WORD0(addr) ((uint32_t)((uint64_t)(addr) >> 32) | 0x80000000u)
#define POOL_LINK_WORD1(addr) ((uint32_t)(addr) & ~3u)

typedef struct POOL_DROP {
    uint32_t* pui32Cursor;     /* next free dword (CPU address) */
    uint32_t ui32ArrayIndex;   /* A */
    uint32_t ui32PuddleIndex;  /* B */
    uint32_t ui32DropIndex;    /* D */
    uint32_t ui32GranulesLeft; /* free granules behind the cursor */
} POOL_DROP;

typedef struct PUDDLE {
    uint64_t ui64DevAddr;           /* row 1: relative to the PDS heap base; row 3: 0 */
    LMCSRV_DEVMEM_ALLOC* psMemory;  /* NULL for row 3 */
    uint64_t ui64FreeMask;          /* bit D: drop D is free */
    uint8_t* pui8CPUBase;           /* CPU mapping (row 3: the host block) */
    POOL_DROP asDrops[POOL_DROPS_PER_PUDDLE];
} PUDDLE;

typedef struct POOL_ROW_RECORD {
    struct DEVICE* psDevice;
    uint32_t ui32PuddleCount;
    uint32_t ui32GranulesPerDrop;
    uint32_t ui32PuddleBytes;
    uint32_t ui32GranuleShift;
    uint32_t ui32DropSize;   /* dwords; preset before InitPool */
    uint32_t ui32Granule;    /* dwords; preset before InitPool */
    uint32_t ui32RowIndex;
    uint32_t ui32NextPuddleId; /* A << 6 | B of psNextPuddle */
    uint64_t ui64HeapBase;   /* row 1 only */
    PUDDLE* psNextPuddle;    /* the puddle the masks' search would give, while known; NULL: search */
    ALLOCATION_CONTEXT sAllocationContext;
    uint64_t ui64ArrayMask;  /* bit A: array A may hold a free drop or an empty puddle slot */
    uint64_t aui64PuddleMasks[POOL_PUDDLE_ARRAYS]; /* bit B: puddle B has a free drop or no record */
    uint64_t ui64ArraysMade;                         /* bit A: array A is allocated */
    uint64_t aui64PuddlesMade[POOL_PUDDLE_ARRAYS];   /* bit B: puddle B of array A exists */
    PUDDLE** apsPuddleArrays[POOL_PUDDLE_ARRAYS];
} POOL_ROW_RECORD;

typedef struct POOL {
    struct DEVICE* psDevice;
    POOL_ROW_RECORD asRows[POOL_ROW_COUNT];
    uint64_t ui64ResetCount;
} POOL;

typedef struct POOL_PUDDLE_USE {
    uint32_t ui32PuddleId; /* A << 6 | B */
    uint64_t ui64DropMask;
} POOL_PUDDLE_USE;

typedef struct POOL_USAGE_ROW {
    POOL_PUDDLE_USE* psPuddlesUsed;
    uint32_t ui32Count;
    uint32_t ui32Capacity;
} POOL_USAGE_ROW;

#define POOL_USAGE_SIMULTANEOUS_USE 0x1u

/* What the inlined common case of a space request needs of a row, kept in the usage itself so that
 * a request is one load of the cursor, the rounded end of the request compared with the end of the
 * room, and one store. The current drop's record (cursor, granules left) is brought up to date from
 * it whenever the slow path runs and when recording finishes; the slow path sets it again from the
 * drop it leaves current. A row without a current drop has a cursor past its end, so that every
 * request, an empty one too, takes the slow path. */
typedef struct POOL_SPAN {
    uintptr_t uiCursor;       /* the current drop's next free dword (CPU address) */
    uintptr_t uiEnd;          /* end of the room a request may take (the link reserve excluded) */
    uint64_t ui64DevAddrBias; /* device address of a CPU address of the drop: the address plus this */
} POOL_SPAN;

typedef struct POOL_USAGE {
    POOL_SPAN asSpans[POOL_ROW_COUNT];
    uint32_t ui32Flags;           /* POOL_USAGE_SIMULTANEOUS_USE: deferrable words go to row 3 */
    uint64_t ui64PoolResetCount;
    POOL* psPool;
    const char* pszDebugLabel;
    uint32_t* pui32DeferredRecords; /* one id A << 12 | B << 6 | D per row-3 drop taken */
    uint32_t ui32DeferredCount;
    uint32_t ui32DeferredCapacity;
    POOL_USAGE_ROW asRows[POOL_ROW_COUNT];
    POOL_DROP* apsCurrentDrop[POOL_ROW_COUNT];
} POOL_USAGE;

VkResult InitPool(ALLOCATION_CONTEXT* psContext, struct DEVICE* psDevice, POOL* psPool);
void ResetPool(POOL* psPool);
void DestroyPool(POOL* psPool);

VkResult InitPoolUsages(POOL* psPool, POOL_USAGE* psUsage);
VkResult ReleasePoolUsages(POOL_USAGE* psUsage);
void DestroyPoolUsages(POOL_USAGE* psUsage);
void FinishPoolUsages(POOL_USAGE* psUsage);

VkResult StartControlStream(POOL_USAGE* psUsage, uint64_t* pui64DevAddr);

/* Everything but the common case of a space request: deferral, oversized requests and new drops. */
VkResult VeskBufferGetSpaceSlow(POOL_USAGE* psUsage, uint32_t ui32Row, uint32_t ui32Flags, uint32_t ui32Count,
                                uint32_t** ppui32CPU, uint64_t* pui64DevAddr);

/* A request that the inline path declined, its row resolved (deferral done): refused when larger
 * than a drop; placed in the current drop when it fits (deferred records, empty requests), else at
 * the start of a new drop; behind the header word when there is one (a deferred record's, never
 * 0); its CPU address returned for the caller to write. The current drop's record is left up to
 * date. One instance per row, so that the row's record and span lie at fixed offsets and the row's
 * own steps (link words, deferred-record ids) are chosen at build. */
template <uint32_t kRow>
VkResult PoolRowRequest(POOL_USAGE* psUsage, uint32_t ui32Header, uint32_t ui32Count, uint32_t** ppui32CPU,
                        uint64_t* pui64DevAddr);

/* Where the cursor of a span goes after a request of ui32Count dwords, rounded up to whole
 * granules; past the span's end when the request does not fit the room (always, for a row without a
 * current drop). Computed in pointer width, so that no count wraps round to a small one. */
static inline uintptr_t PoolSpanNext(const POOL_SPAN* psSpan, POOL_ROW eRow, uint32_t ui32Count) {
    const size_t uiGranuleMask = (size_t)kPoolRowPresets[eRow][1] - 1u;
    return psSpan->uiCursor + ((((size_t)ui32Count + uiGranuleMask) & ~uiGranuleMask) << 2);
}

/* The common case of a space request, inlined at the call: an ordinary request that fits the room
 * left in the current drop is a cursor bump in the usage's span of the row (a request that fits
 * the room is never larger than a drop, and the room is whole granules). False, with nothing
 * changed, when the request needs the slow path. */
static inline bool PoolSpanTake(POOL_USAGE* psUsage, POOL_ROW eRow, uint32_t ui32Flags, uint32_t ui32Count,
                                uint32_t** ppui32CPU, uint64_t* pui64DevAddr) {
    POOL_SPAN* psSpan = &psUsage->asSpans[eRow];
    const uintptr_t uiCursor = psSpan->uiCursor;
    const uintptr_t uiNext = PoolSpanNext(psSpan, eRow, ui32Count);
    if (__builtin_expect((ui32Flags & POOL_FLAG_DEFERRABLE) || uiNext > psSpan->uiEnd, 0)) return false;
    psSpan->uiCursor = uiNext;
    if (pui64DevAddr) *pui64DevAddr = (uint64_t)uiCursor + psSpan->ui64DevAddrBias;
    *ppui32CPU = (uint32_t*)uiCursor;
    return true;
}

/* The slow path of a request that nothing defers: its row's own instance, which a row that is a
 * constant at the call reaches directly. */
static inline VkResult PoolRowRequestOf(POOL_USAGE* psUsage, POOL_ROW eRow, uint32_t ui32Count, uint32_t** ppui32CPU,
                                        uint64_t* pui64DevAddr) {
    switch (eRow) {
    case POOL_ROW_STATE:
        return PoolRowRequest<POOL_ROW_STATE>(psUsage, 0, ui32Count, ppui32CPU, pui64DevAddr);
    case POOL_ROW_PDS:
        return PoolRowRequest<POOL_ROW_PDS>(psUsage, 0, ui32Count, ppui32CPU, pui64DevAddr);
    case POOL_ROW_CONTROL_STREAM:
        return PoolRowRequest<POOL_ROW_CONTROL_STREAM>(psUsage, 0, ui32Count, ppui32CPU, pui64DevAddr);
    case POOL_ROW_DEFERRED:
        return PoolRowRequest<POOL_ROW_DEFERRED>(psUsage, 0, ui32Count, ppui32CPU, pui64DevAddr);
    default:
        return PoolRowRequest<POOL_ROW_SHADER_CODE>(psUsage, 0, ui32Count, ppui32CPU, pui64DevAddr);
    }
}

/* The slow path through locals of its own, whose values are handed on when it succeeds, so that the
 * caller's pointer and address never escape and stay in registers on the common path. A request
 * that nothing defers, its row a constant at the call, goes straight to the row's instance; any
 * other to VeskBufferGetSpaceSlow, which resolves deferral first. */
static inline VkResult PoolSpanTakeSlow(POOL_USAGE* psUsage, POOL_ROW eRow, uint32_t ui32Flags, uint32_t ui32Count,
                                        uint32_t** ppui32CPU, uint64_t* pui64DevAddr) {
    uint32_t* pui32CPU;
    uint64_t ui64DevAddr;
    uint64_t* pui64Addr = pui64DevAddr ? &ui64DevAddr : NULL;
    const VkResult eResult =
        __builtin_constant_p(eRow) && __builtin_constant_p(ui32Flags) && !(ui32Flags & POOL_FLAG_DEFERRABLE)
            ? PoolRowRequestOf(psUsage, eRow, ui32Count, &pui32CPU, pui64Addr)
            : VeskBufferGetSpaceSlow(psUsage, eRow, ui32Flags, ui32Count, &pui32CPU, pui64Addr);
    if (eResult == VK_SUCCESS) {
        *ppui32CPU = pui32CPU;
        if (pui64DevAddr) *pui64DevAddr = ui64DevAddr;
    }
    return eResult;
}

/* Reserves ui32Count dwords of a row (0, VK_ERROR_OUT_OF_HOST_MEMORY or
 * VK_ERROR_OUT_OF_DEVICE_MEMORY). A request larger than one drop offers is refused.
 * Cost model: PoolSpanTake inlined at the call; everything else is one call to the slow path. */
static inline VkResult VeskBufferGetSpaceInDwords(POOL_USAGE* psUsage, POOL_ROW eRow, uint32_t ui32Flags,
                                                  uint32_t ui32Count, uint32_t** ppui32CPU, uint64_t* pui64DevAddr) {
    if (__builtin_expect(PoolSpanTake(psUsage, eRow, ui32Flags, ui32Count, ppui32CPU, pui64DevAddr), 1)) {
        return VK_SUCCESS;
    }
    return PoolSpanTakeSlow(psUsage, eRow, ui32Flags, ui32Count, ppui32CPU, pui64DevAddr);
}

/* Four dwords moved as one value (a vector register where the machine has them). */
typedef uint32_t VeskDwords4 __attribute__((vector_size(16)));

/* Copies dwords: up to 16 with fixed-size moves (two overlapping runs of 2, 4 or 8 dwords) rather
 * than a call, more with one memcpy. The moves go through values, not arrays, so that they stay in
 * registers. */
static inline void VeskCopyDwords(uint32_t* pui32Dest, const uint32_t* pui32Source, uint32_t ui32Count) {
    if (ui32Count > 16) {
        memcpy(pui32Dest, pui32Source, (size_t)ui32Count * sizeof(uint32_t));
    } else if (ui32Count > 8) {
        VeskDwords4 sHead0, sHead1, sTail0, sTail1;
        memcpy(&sHead0, pui32Source, sizeof(sHead0));
        memcpy(&sHead1, pui32Source + 4, sizeof(sHead1));
        memcpy(&sTail0, pui32Source + ui32Count - 8, sizeof(sTail0));
        memcpy(&sTail1, pui32Source + ui32Count - 4, sizeof(sTail1));
        memcpy(pui32Dest, &sHead0, sizeof(sHead0));
        memcpy(pui32Dest + 4, &sHead1, sizeof(sHead1));
        memcpy(pui32Dest + ui32Count - 8, &sTail0, sizeof(sTail0));
        memcpy(pui32Dest + ui32Count - 4, &sTail1, sizeof(sTail1));
    } else if (ui32Count >= 2 && ui32Count <= 4) {
        uint64_t ui64Head, ui64Tail;
        memcpy(&ui64Head, pui32Source, sizeof(ui64Head));
        memcpy(&ui64Tail, pui32Source + ui32Count - 2, sizeof(ui64Tail));
        memcpy(pui32Dest, &ui64Head, sizeof(ui64Head));
        memcpy(pui32Dest + ui32Count - 2, &ui64Tail, sizeof(ui64Tail));
    } else if (ui32Count >= 5) {
        VeskDwords4 sHead, sTail;
        memcpy(&sHead, pui32Source, sizeof(sHead));
        memcpy(&sTail, pui32Source + ui32Count - 4, sizeof(sTail));
        memcpy(pui32Dest, &sHead, sizeof(sHead));
        memcpy(pui32Dest + ui32Count - 4, &sTail, sizeof(sTail));
    } else if (ui32Count == 1) {
        *pui32Dest = *pui32Source;
    }
}

/* VeskBufferGetSpaceInDwords, then the words copied in: on the common path one room check and one
 * copy. The copy is the caller's on both paths; the out-of-line path only finds the place. */
static inline VkResult VeskBufferWriteDwords(POOL_USAGE* psUsage, POOL_ROW eRow, uint32_t ui32Flags,
                                             const uint32_t* pui32Source, uint32_t ui32Count,
                                             uint64_t* pui64DevAddr) {
    uint32_t* pui32CPU;
    if (__builtin_expect(!PoolSpanTake(psUsage, eRow, ui32Flags, ui32Count, &pui32CPU, pui64DevAddr), 0)) {
        const VkResult eResult = PoolSpanTakeSlow(psUsage, eRow, ui32Flags, ui32Count, &pui32CPU, pui64DevAddr);
        if (eResult != VK_SUCCESS) return eResult;
    }
    VeskCopyDwords(pui32CPU, pui32Source, ui32Count);
    return VK_SUCCESS;
}

/* Internal, exposed for tests: hands out a free drop of a row. */
VkResult AllocateDrop(POOL_ROW_RECORD* psRow, POOL_DROP** ppsDrop, uint64_t* pui64DevAddr);

/* The drop with id A << 12 | B << 6 | D of a row, NULL when it has no puddle (replay of deferred
 * records walks these). */
POOL_DROP* PoolFindDrop(POOL* psPool, POOL_ROW eRow, uint32_t ui32DropId);
/* The exponent of the largest power of two not above the value; 0 and 1 both give 0. */
uint32_t VeskFloorLog2(uint32_t ui32Value);
/* CPU start of a drop. */
uint32_t* PoolDropStart(POOL* psPool, POOL_ROW eRow, const POOL_DROP* psDrop);

#endif
