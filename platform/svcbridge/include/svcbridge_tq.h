/*
 * The transfer-queue command the drivers hand to QLXQueueTransfer, completing the declaration in
 * svcbridge.h: a copy of a rectangle between surfaces (or a fill), and the sync operations the
 * services check before it and update after it. Native C record; on the 32-bit device the byte
 * offsets are those asserted below. Fields the drivers leave 0 are named ...Reserved...
 */
#ifndef SVCBRIDGE_TQ_H
#define SVCBRIDGE_TQ_H

#include <stddef.h>
#include <stdint.h>

#include "svcbridge.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TQ_COMMAND_MAX_SYNC_OPS 32u
#define TQ_COMMAND_MAX_SOURCES 3u

/* TQ_COMMAND operation flags: a fill, or a copy that writes only the depth or only the stencil
 * channels of a depth/stencil destination. */
#define TQ_FLAG_FILL 0x1u
#define TQ_FLAG_DEPTH_ONLY 0x180u
#define TQ_FLAG_STENCIL_ONLY 0x80u
/* TQ_COMMAND filters for rectangles of different sizes. */
#define TQ_FILTER_NEAREST 0u
#define TQ_FILTER_LINEAR 2u

typedef struct TQ_SURFACE {
    uint32_t ui32Reserved0;
    LMCSRV_MEMDESC hMemDesc;               /* offset 0 is the start of the bound memory */
    uint32_t ui32ByteOffset;
    uint32_t aui32Reserved1[6];
    uint32_t ui32Width;
    uint32_t ui32Height;
    uint32_t ui32Depth;
    uint32_t ui32Stride;                   /* in texels */
    uint32_t ui32PixelFormat;              /* VLT_PIXFMT */
    uint32_t ui32MemoryLayout;
    float fZPosition;
    uint32_t ui32Reserved2;
    uint32_t ui32SampleCount;
    int32_t i32X0, i32Y0, i32X1, i32Y1;    /* sRectangle; x1 and y1 exclusive */
    uint32_t ui32CompressionType;          /* of a framebuffer-compressed surface, else 0 */
} TQ_SURFACE;

typedef struct TQ_COMMAND {
    uint32_t ui32Word0;                    /* 4; OpenCL: 4 | pass flags (bit 0, bit 1 first pass) */
    uint32_t ui32Reserved0;
    uint32_t ui32Word8;                    /* 0x02010000; OpenCL: 0x01020000 */
    uint32_t ui32Reserved1;
    uint32_t ui32Flags;
    uint32_t ui32Reserved2;
    uint32_t ui32FillValue;
    uint32_t aui32Reserved3[14];
    uint32_t ui32SourceCount;
    TQ_SURFACE asSources[TQ_COMMAND_MAX_SOURCES];
    uint32_t ui32Filter;
    uint32_t aui32Reserved4[5];
    TQ_SURFACE sDest;
    uint32_t ui32SyncOpCount;
    LMCSRV_CLIENT_SYNC_PRIM_OP asSyncOps[TQ_COMMAND_MAX_SYNC_OPS];
    int32_t i32CheckFence;                 /* written at submission: -1 */
    uint32_t ui32Reserved5;
    uint8_t aui8Submission[516];           /* what QLXSubmitTransfer receives */
    void* pvScratch;                       /* the caller's scratch buffer of the copy, or NULL */
    uint32_t ui32Reserved6;
} TQ_COMMAND;

#if defined(__i386__)
_Static_assert(sizeof(TQ_SURFACE) == 92, "TQ surface");
_Static_assert(offsetof(TQ_COMMAND, asSources) == 88, "TQ sources");
_Static_assert(offsetof(TQ_COMMAND, sDest) == 388, "TQ dest");
_Static_assert(offsetof(TQ_COMMAND, ui32SyncOpCount) == 480, "TQ op count");
_Static_assert(offsetof(TQ_COMMAND, i32CheckFence) == 996, "TQ check fence");
_Static_assert(offsetof(TQ_COMMAND, aui8Submission) == 0x3EC, "TQ submission area");
_Static_assert(offsetof(TQ_COMMAND, pvScratch) == 0x5F0, "TQ scratch pointer");
_Static_assert(sizeof(TQ_COMMAND) == 1528, "TQ command size");
#endif

#ifdef __cplusplus
}
#endif

#endif
