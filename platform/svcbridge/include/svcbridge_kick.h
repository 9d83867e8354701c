/*
 * The kick records the drivers hand to QLXKickTA and QLXKickCDM, completing the declarations in
 * svcbridge.h. Native C structs, read by the services during the call only: field order and
 * meaning are the interface's; on the 32-bit device the byte offsets are those asserted below.
 * Values of the configuration words (0x80, 0x202, 0x2000F, 48, 32, ...) are fixed by the
 * interface; the drivers write them as given.
 */
#ifndef SVCBRIDGE_KICK_H
#define SVCBRIDGE_KICK_H

#include <stddef.h>
#include <stdint.h>

#include "svcbridge.h"

#define TA_KICK_MAX_SYNC_OPS 32
#define CDM_KICK_MAX_SYNC_OPS 10

/* Kick flags of a TA kick. */
#define TA_KICK_FLAG_BASE 0x2u
#define TA_KICK_FLAG_NO_COLOUR 0x4u
#define TA_KICK_FLAG_DEPTH 0x200u
#define TA_KICK_FLAG_STENCIL 0x400u
#define TA_KICK_FLAG_COMPLETE 0x21u

typedef struct TA_KICK_DATA {
    uint32_t ui32Reserved0;
    uint32_t ui32Flags;                   /* 4 */
    uint64_t ui64Reserved8;
    uint64_t ui64VDMControlStreamAddr;    /* 16 */
    uint64_t ui64VDMSyncProgramAddr;      /* 24: relative to the PDS heap base */
    uint64_t ui64Reserved32;
    uint64_t ui64PixelEventCodeAddr;      /* 40: relative to the PDS heap base */
    uint64_t ui64PixelEventDataAddr;      /* 48 */
    uint32_t ui32PixelEventDataSize;      /* 56 */
    uint32_t aui32PBEState[48];           /* 60: 8 render targets x 6 words */
    uint32_t ui32VDMConfig;               /* 252: 0x80 */
    uint64_t ui64ZLSControl;              /* 256 */
    uint64_t ui64ZLSExtra;                /* 264: 0 */
    uint32_t aui32BackgroundObject[8];    /* 272 */
    uint32_t aui32SPMBackgroundObject[8]; /* 304 */
    uint32_t aui32ClearColour[8];         /* 336: by output register */
    uint32_t ui32ISPConfig;               /* 368: 0x80 */
    uint32_t ui32StencilOnlyLoad;         /* 372 */
    uint32_t ui32StencilOnlyStore;        /* 376 */
    uint64_t ui64DepthLoadAddr;           /* 380 */
    uint64_t ui64StencilLoadAddr;         /* 388 */
    uint64_t ui64DepthStoreAddr;          /* 396 */
    uint64_t ui64StencilStoreAddr;        /* 404 */
    uint32_t ui32ZLSConfig;               /* 412: 0x202 */
    uint32_t ui32DepthClearValue;         /* 416: float bits */
    uint32_t ui32StencilClearValue;       /* 420 */
    uint32_t ui32SampleCountCode;         /* 424 */
    uint32_t ui32TileConfig;              /* 428: 0x2000F */
    uint64_t ui64ScissorTableAddr;        /* 432 */
    uint64_t ui64DepthBiasTableAddr;      /* 440 */
    uint64_t ui64Reserved448;             /* 448: 0 */
    uint64_t ui64VisTestBase;             /* 456 */
    uint64_t ui64BorderColourAddr;        /* 464 */
    uint32_t ui32PixelOutputConfig;       /* 472: 0x20 */
    uint32_t aui32Reserved476[2];
    uint32_t ui32Word484;                 /* 484: 0 */
    uint32_t ui32Word488;                 /* 488: 0 */
    uint32_t ui32Word492;                 /* 492: 4 */
    uint32_t aui32Reserved496[5];
    uint32_t ui32TAOpCount;               /* 516 */
    uint32_t ui323DOpCount;               /* 520 */
    LMCSRV_CLIENT_SYNC_PRIM_OP asTAOps[TA_KICK_MAX_SYNC_OPS]; /* 524 */
    LMCSRV_CLIENT_SYNC_PRIM_OP as3DOps[TA_KICK_MAX_SYNC_OPS]; /* 1036 */
    QLX_RENDER_CONTEXT hRenderContext;    /* 1548: written at submission */
    QLX_RENDER_TARGET hRenderTarget;      /* 1552 */
    uint32_t aui32Reserved1556[6];        /* 1556: 0 */
    uint32_t ui32Word1580;                /* 1580: 4 */
    int32_t i32FenceFd;                   /* 1584: written at submission (-1) */
    uint32_t aui32Reserved1588[4];        /* 1588: 0 */
    uint32_t ui32Word1604;                /* 1604: 0 */
} TA_KICK_DATA;

typedef struct CDM_KICK_DATA {
    QLX_COMPUTE_CONTEXT hComputeContext;  /* 0: written at submission */
    uint64_t ui64CDMControlStreamAddr;    /* 4 */
    uint64_t ui64BorderColourAddr;        /* 12 */
    uint32_t ui32StreamConfig;            /* 20: 48 */
    uint32_t ui32SyncOpCount;             /* 24 */
    LMCSRV_CLIENT_SYNC_PRIM_OP* psSyncOps; /* 28: CDM_KICK_MAX_SYNC_OPS entries */
    uint32_t ui32Word32;                  /* 32: 0 */
    uint32_t ui32Word36;                  /* 36: 0 */
    uint32_t ui32SharedRegisterSize;      /* 40: largest shared-register load, dwords */
    uint32_t ui32KickNumber;              /* 44 */
    uint32_t ui32Word48;                  /* 48: 1 */
    uint32_t ui32Word52;                  /* 52: 0 */
    uint64_t ui64YUVCoefficientAddr;      /* 56: 0 when none */
    uint32_t aui32Reserved64[2];
    uint32_t ui32Word72;                  /* 72: 32 */
    uint32_t ui32Reserved76;
    uint32_t ui32Word80;                  /* 80: 0 */
    uint8_t bFirstKick;                   /* 84: 1, set when the sub-command starts */
} CDM_KICK_DATA;

#if defined(__i386__)
_Static_assert(offsetof(TA_KICK_DATA, ui64VDMControlStreamAddr) == 16, "TA kick layout");
_Static_assert(offsetof(TA_KICK_DATA, ui32VDMConfig) == 252, "TA kick layout");
_Static_assert(offsetof(TA_KICK_DATA, ui32ZLSConfig) == 412, "TA kick layout");
_Static_assert(offsetof(TA_KICK_DATA, ui32TAOpCount) == 516, "TA kick layout");
_Static_assert(offsetof(TA_KICK_DATA, as3DOps) == 1036, "TA kick layout");
_Static_assert(offsetof(TA_KICK_DATA, hRenderTarget) == 1552, "TA kick layout");
_Static_assert(offsetof(TA_KICK_DATA, ui32Word1604) == 1604, "TA kick layout");
_Static_assert(offsetof(CDM_KICK_DATA, psSyncOps) == 28, "CDM kick layout");
_Static_assert(offsetof(CDM_KICK_DATA, ui32KickNumber) == 44, "CDM kick layout");
_Static_assert(offsetof(CDM_KICK_DATA, ui64YUVCoefficientAddr) == 56, "CDM kick layout");
_Static_assert(offsetof(CDM_KICK_DATA, ui32Word72) == 72, "CDM kick layout");
_Static_assert(offsetof(CDM_KICK_DATA, bFirstKick) == 84, "CDM kick layout");
#endif

#endif
