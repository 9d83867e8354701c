/*
 * The kick records a closed sub-command hands to submission: the TA kick of a primary's graphics
 * sub-command (fixed fields, depth/stencil load and store, its TA and 3D sync prims) and the CDM
 * kick of a compute sub-command. Source unit vesk/core/kick_setup.
 * May call: vesk/util, the services' sync prims, the per-kick data of framebuffers.
 */
#ifndef VESK_CORE_KICK_SETUP_H
#define VESK_CORE_KICK_SETUP_H

#include <stdint.h>

#include "core/command.h"

/* The whole TA kick of a primary's graphics sub-command: fixed fields, pass state, sync prims. */
VkResult SetupTAKick(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand);
/* The CDM kick of a compute sub-command with its own sync prim and op array. */
VkResult SetupCDMKick(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand);
/* The TA kick fields that need no pass state: addresses of the device's programs and tables and
 * the constant configuration words. */
void SetupTAKickFixedFields(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand);
/* The TA and 3D sync prims of the kick, their update ops and their list items. */
VkResult SetupTAKickSyncPrims(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand);

/* The depth/stencil load-store control word of a TA kick. */
typedef struct ZLS_INPUT {
    uint64_t ui64DepthAddr;   /* 0 when the attachment's format has no depth */
    uint64_t ui64StencilAddr; /* 0 when it has no stencil */
    VkAttachmentLoadOp eLoadOp;
    VkAttachmentStoreOp eStoreOp;
    VkAttachmentLoadOp eStencilLoadOp;
    VkAttachmentStoreOp eStencilStoreOp;
    bool bClearedByDraw;      /* the render pass recorded its depth/stencil clear as a draw */
    bool bFullArea;           /* the render area covers the whole framebuffer */
    uint64_t ui64TilesX;      /* tile grid of the attachment (CalculateTileGrid) */
    uint64_t ui64TilesY;
    uint32_t ui32XScale;
    uint32_t ui32YScale;
    uint32_t ui32MemoryLayout; /* of the image: 1 twiddled */
    uint32_t ui32PixFmt;       /* VLT_PIXFMT of the image */
    bool bHasDepthBits;        /* of the format */
    bool bHasStencilBits;
    float fDepthClearValue;    /* the attachment's clear value */
    uint32_t ui32StencilClearValue;
} ZLS_INPUT;


/* Fills ZLS, the stencil-only words, the load/store addresses and the depth and stencil kick
 * flags of a TA kick for one depth/stencil attachment. */
void SetupTAKickZLS(TA_KICK_DATA* psKick, const ZLS_INPUT* psInput);
/* The depth/stencil fields with the clear values: psInput NULL when the hardware pass has no
 * depth/stencil attachment (ZLS, its addresses and stencil-only words 0, clear values 1.0 and
 * 0xFF). */
void SetupTAKickDepthStencil(TA_KICK_DATA* psKick, const ZLS_INPUT* psInput, bool bEnableFastColourClear);
/* Sample count 1, 2, 4, 8 -> 0-3; another count asserts and gives 0. */
uint32_t TAKickSampleCountCode(uint32_t ui32Samples);
/* The sample count a TA kick reports: its first colour attachment's; a pass without colour
 * attachments has none to read, so its depth/stencil attachment's, or 1 without either. */
uint32_t TAKickPassSampleCount(uint32_t ui32ColourAttachmentCount, uint32_t ui32FirstColourSamples,
                               bool bHasDepthStencil, uint32_t ui32DepthStencilSamples);

#endif
