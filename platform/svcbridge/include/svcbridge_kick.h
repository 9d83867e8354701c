/*
 * The records the kick calls of libsvcbridge take: the TA/3D kick (TA_KICK_DATA), the compute
 * kick (CDM_KICK_DATA) and the transfer-queue command (TQ_COMMAND). They are the services' kick
 * interface, shared by the drivers that fill them and the services that read them.
 *
 * Native C records: fields in the device's order, pointers and handles of native width. The
 * 32-bit device's byte offsets are asserted when built for it. Fields the drivers leave 0 are
 * named ui32Reserved... / aui32Reserved...
 */
#ifndef SVCBRIDGE_KICK_H
#define SVCBRIDGE_KICK_H

#include <stddef.h>
#include <stdint.h>

#include "svcbridge.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TA_KICK_MAX_SYNC_OPS 32u
#define CDM_KICK_MAX_SYNC_OPS 10u
#define TQ_COMMAND_MAX_SYNC_OPS 32u
#define TQ_COMMAND_MAX_SOURCES 3u

/* TA kick flags. */
#define TA_KICK_FLAG_BASE 0x2u
#define TA_KICK_FLAG_NO_COLOUR 0x4u
#define TA_KICK_FLAG_DEPTH 0x200u
#define TA_KICK_FLAG_STENCIL 0x400u
#define TA_KICK_FLAG_COMPLETE 0x21u

typedef struct TA_KICK_DATA {
    uint32_t ui32Reserved0;
    uint32_t ui32Flags;
    uint32_t aui32Reserved1[2];
    uint64_t ui64ControlStreamAddr;        /* first VDM control-stream block */
    uint64_t ui64VDMSyncPDSAddr;           /* relative to the PDS heap base */
    uint64_t ui64Reserved2;
    uint64_t ui64PixelEventCodeAddr;       /* relative to the PDS heap base */
    uint64_t ui64PixelEventDataAddr;
    uint32_t ui32PixelEventDataSizeWord;
    uint32_t aui32PBEStateWords[48];
    uint32_t ui32Word252;                  /* 0x80 */
    uint64_t ui64ZLSControl;
    uint64_t ui64Reserved3;
    uint32_t aui32BackgroundObjectWords[8];
    uint32_t aui32SPMObjectWords[8];
    uint32_t aui32ClearColourWords[8];
    uint32_t ui32Word368;                  /* 0x80 */
    uint32_t ui32StencilOnly0;
    uint32_t ui32StencilOnly1;
    uint64_t ui64DepthLoadAddr;
    uint64_t ui64StencilLoadAddr;
    uint64_t ui64DepthStoreAddr;
    uint64_t ui64StencilStoreAddr;
    uint32_t ui32Word412;                  /* 0x202 */
    uint32_t ui32DepthClearValue;          /* float bits */
    uint32_t ui32StencilClearWord;
    uint32_t ui32SampleCountCode;
    uint32_t ui32Word428;                  /* 0x2000F */
    uint64_t ui64ScissorTableAddr;
    uint64_t ui64DepthBiasTableAddr;
    uint64_t ui64Reserved4;
    uint64_t ui64VisTestHeapBase;
    uint64_t ui64BorderColourAddr;
    uint32_t ui32Word472;                  /* 0x20 */
    uint32_t aui32Reserved5[2];
    uint32_t ui32Word484;                  /* 0 */
    uint32_t ui32Word488;                  /* 0 */
    uint32_t ui32Word492;                  /* 4 */
    uint32_t aui32Reserved6[5];
    uint32_t ui32TASyncOpCount;
    uint32_t ui323DSyncOpCount;
    LMCSRV_CLIENT_SYNC_PRIM_OP asTASyncOps[TA_KICK_MAX_SYNC_OPS];
    LMCSRV_CLIENT_SYNC_PRIM_OP as3DSyncOps[TA_KICK_MAX_SYNC_OPS];
    QLX_RENDER_CONTEXT hRenderContext;     /* written at submission */
    QLX_RENDER_TARGET hRenderTarget;
    uint32_t aui32Reserved7[6];
    uint32_t ui32Word1580;                 /* 4 */
    int32_t i32CheckFence;                 /* written at submission: -1 */
    uint32_t aui32Reserved8[5];
} TA_KICK_DATA;

typedef struct CDM_KICK_DATA {
    QLX_COMPUTE_CONTEXT hComputeContext;   /* written at submission */
    uint64_t ui64ControlStreamAddr;        /* first CDM control-stream block */
    uint64_t ui64BorderColourAddr;
    uint32_t ui32Word20;                   /* 48 */
    uint32_t ui32SyncOpCount;
    LMCSRV_CLIENT_SYNC_PRIM_OP* pasSyncOps; /* CDM_KICK_MAX_SYNC_OPS entries */
    uint32_t ui32Word32;                   /* 0 */
    uint32_t ui32Word36;                   /* 0 */
    uint32_t aui32Reserved0[2];
    uint32_t ui32Word48;                   /* 1 */
    uint32_t ui32Word52;                   /* 0 */
    uint32_t aui32Reserved1[4];
    uint32_t ui32Word72;                   /* 32 */
    uint32_t ui32Reserved2;
    uint32_t ui32Word80;                   /* 0 */
    uint8_t ui8Started;                    /* 1 once the sub-command started */
} CDM_KICK_DATA;

/* TQ_COMMAND operation flags. */
#define TQ_FLAG_FILL 0x1u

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
    uint32_t ui32Reserved3;
} TQ_SURFACE;

typedef struct TQ_COMMAND {
    uint32_t ui32Word0;                    /* 4 */
    uint32_t ui32Reserved0;
    uint32_t ui32Word8;                    /* 0x02010000 */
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
    uint32_t aui32Reserved5[132];
} TQ_COMMAND;

#if defined(__i386__)
_Static_assert(offsetof(TA_KICK_DATA, ui32Flags) == 4, "TA flags");
_Static_assert(offsetof(TA_KICK_DATA, ui64ControlStreamAddr) == 16, "TA stream");
_Static_assert(offsetof(TA_KICK_DATA, aui32PBEStateWords) == 60, "TA PBE words");
_Static_assert(offsetof(TA_KICK_DATA, ui64ZLSControl) == 256, "TA ZLS");
_Static_assert(offsetof(TA_KICK_DATA, ui64DepthLoadAddr) == 380, "TA depth load");
_Static_assert(offsetof(TA_KICK_DATA, ui64ScissorTableAddr) == 432, "TA scissor table");
_Static_assert(offsetof(TA_KICK_DATA, ui32TASyncOpCount) == 516, "TA op count");
_Static_assert(offsetof(TA_KICK_DATA, asTASyncOps) == 524, "TA ops");
_Static_assert(offsetof(TA_KICK_DATA, as3DSyncOps) == 1036, "3D ops");
_Static_assert(offsetof(TA_KICK_DATA, hRenderContext) == 1548, "TA render context");
_Static_assert(offsetof(TA_KICK_DATA, i32CheckFence) == 1584, "TA check fence");
_Static_assert(sizeof(TA_KICK_DATA) == 1608, "TA kick size");
_Static_assert(offsetof(CDM_KICK_DATA, ui32SyncOpCount) == 24, "CDM op count");
_Static_assert(offsetof(CDM_KICK_DATA, pasSyncOps) == 28, "CDM ops");
_Static_assert(offsetof(CDM_KICK_DATA, ui8Started) == 84, "CDM started");
_Static_assert(sizeof(TQ_SURFACE) == 92, "TQ surface");
_Static_assert(offsetof(TQ_COMMAND, asSources) == 88, "TQ sources");
_Static_assert(offsetof(TQ_COMMAND, sDest) == 388, "TQ dest");
_Static_assert(offsetof(TQ_COMMAND, ui32SyncOpCount) == 480, "TQ op count");
_Static_assert(offsetof(TQ_COMMAND, i32CheckFence) == 996, "TQ check fence");
_Static_assert(sizeof(TQ_COMMAND) == 1528, "TQ command size");
#endif

#ifdef __cplusplus
}
#endif

#endif
