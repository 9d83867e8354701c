/*
 * Framebuffers: the attachments a render pass renders to and, per hardware pass, the data every
 * kick of that pass carries (vesk/core/per_kick_data): PBE words, the end-of-tile program, the
 * pixel-event data, the render target registered with the services at the first begin, the
 * terminate words and the SPM object that reloads every slot. Source unit vesk/core/framebuffer.
 * May call: vesk/util, the object model and metrics, compiler contexts, formats, background
 * objects, the PBE packer, the PDS generator, the shader back end and the services' render targets.
 */
#ifndef VESK_CORE_FRAMEBUFFER_H
#define VESK_CORE_FRAMEBUFFER_H

#include <stdint.h>

#include "core/command.h"
#include "core/render_pass.h"

struct IMAGE_VIEW;

/* The end-of-tile program a kick last generated and the back-end input it was generated from.
 * A kick with the same input writes this code again instead of asking the back end. */
typedef struct END_OF_TILE_CACHE {
    uint32_t* pui32Code; /* the device's allocation context; NULL until a program is kept */
    uint32_t ui32CodeDwords;
    uint32_t ui32CapacityDwords;
    uint32_t ui32TempRegisterCount;
    uint32_t bValid;
    uint32_t bMapped; /* the program was generated with sMap */
    const VARIDEX_RT_SETUP* psSetup;
    VARIDEX_EOT_SLOT_MAP sMap;
    VARIDEX_EOT_INPUT sInput;
} END_OF_TILE_CACHE;

/* The constant block a background object of the pass was last patched with, and what it was built
 * from: the framebuffer's views, the render pass recorded with (by serial) and the clear values of
 * the object's cleared slots. A kick with the same input writes this block again instead of
 * building it. Objects with scratch memory or tile-buffer constants are not kept. */
#define BACKGROUND_CONSTANTS_MAX_DWORDS 64u
typedef struct BACKGROUND_CONSTANTS {
    uint32_t bValid;
    uint32_t ui32MinReg;
    uint32_t ui32MaxReg;
    uint64_t ui64RenderPassSerial;
    uint64_t aui64Views[VLT_MAX_ATTACHMENTS];
    VkClearValue asClear[VLT_MAX_COLOUR_SLOTS];
    uint32_t aui32Block[BACKGROUND_CONSTANTS_MAX_DWORDS];
} BACKGROUND_CONSTANTS;

typedef struct PER_KICK_DATA {
    uint32_t aaui32PBEAddrWords[VLT_MAX_COLOUR_SLOTS][2];
    uint32_t aaui32PBEStateWords[VLT_MAX_COLOUR_SLOTS][6];
    uint64_t ui64PixelEventDataAddr;
    uint64_t ui64EndOfTileCodeAddr;
    QLX_RENDER_TARGET hRenderTarget;
    uint32_t aui32TerminateWords[3];
    LOAD_OP_OBJECT sSPMObject;
    END_OF_TILE_CACHE sEndOfTile;
    /* The render area and views the PBE words and sEndOfTile's input were last made for (valid
     * when bAreaValid): a kick over the same area and views with the same tile buffers makes
     * neither again. */
    int32_t aiArea[4];
    uint64_t aui64Views[VLT_MAX_ATTACHMENTS];
    uint32_t bAreaValid;
    BACKGROUND_CONSTANTS asBackground[2]; /* the SPM object's, then load-op object 0's */
} PER_KICK_DATA;

typedef struct FRAMEBUFFER {
    OBJECT sObject;
    uint32_t ui32HWPassCount;
    PER_KICK_DATA asPerKickData[VLT_MAX_SUB_PASS_COUNT];
    RENDER_PASS* psRenderPass;
    uint32_t ui32AttachmentCount;
    uint64_t aui64Attachments[VLT_MAX_ATTACHMENTS];
    uint32_t ui32Width, ui32Height, ui32Layers;
    uint32_t ui32ReferenceCount; /* atomic */
} FRAMEBUFFER;

/* The record given to QLXAddRenderTarget: 52 bytes on the device, handles native here. */
typedef struct RENDER_TARGET_DESC {
    uint32_t ui32Version;       /* 2 */
    QLX_GLOBAL_PB hGlobalPB;
    LMCSRV_SYNC_PRIM_CONTEXT hSyncPrimContext;
    LMCSRV_DEVMEM_CONTEXT hDevMemContext;
    LMCSRV_EVENT hGlobalEvent;
    uint32_t ui32Reserved20;    /* 0 */
    uint32_t ui32Width;
    uint32_t ui32Height;
    uint32_t ui32SampleGrid;
    uint32_t ui32Word36;        /* 0 */
    uint16_t ui16Word40;        /* 1 */
    uint16_t ui16Reserved42;
    uint32_t ui32Word44;        /* 0x40000 */
    uint32_t ui32Word48;        /* 0 */
} RENDER_TARGET_DESC;
#if defined(__i386__)
static_assert(sizeof(RENDER_TARGET_DESC) == 52, "RENDER_TARGET_DESC is 52 bytes");
#endif

void FramebufferDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

/* The image view of one attachment, NULL past the framebuffer's attachments. */
struct IMAGE_VIEW* FramebufferAttachmentView(const FRAMEBUFFER* psFramebuffer, uint32_t ui32Attachment);
/* The sample count shared by the colour slots of a hardware pass (1 without any); a mismatch is
 * reported as pszFunction's and the last slot's count is taken. */
uint32_t HWPassSamples(const FRAMEBUFFER* psFramebuffer, const HW_PASS& sHWPass, const char* pszFunction);
/* The three PPP state words that end every kick of a framebuffer's hardware pass. */
void FramebufferTerminateWords(uint32_t ui32Width, uint32_t ui32Height, uint32_t aui32Words[3]);
/* The multisample grid word of a render target by sample count. */
uint32_t RenderTargetSampleGrid(uint32_t ui32Samples);

/* Per-kick data (vesk/core/per_kick_data). */
/* Counts a begin of the framebuffer; the first registers its render targets. */
void ReferenceFramebuffer(FRAMEBUFFER* psFramebuffer);
/* Fills the two PBE address words and six state words that write one colour slot (or its
 * resolve) to the view's memory. */
void SetupPBEState(const FRAMEBUFFER* psFramebuffer, uint32_t ui32Index, const VARIDEX_RT_OUTPUT* psOutput,
                   const struct IMAGE_VIEW* psView, uint32_t aui32AddrWords[2], uint32_t aui32StateWords[6],
                   bool bResolve, const int32_t aiArea[4]);
/* Rewrites the hardware pass's per-kick data for one kick: PBE words, the end-of-tile program in
 * pool row 4 and the pixel-event data in row 1. 0, -1 or -2 (or the pool's result). */
int32_t FramebufferGeneratePerKickData(POOL_USAGE* psPool, FRAMEBUFFER* psFramebuffer,
                                       LMCVARIDEX_CONTEXT hContext, uint32_t ui32HWPass,
                                       const int32_t aiArea[4]);
/* Steps of EndSubCommand for a primary's graphics sub-command: the three terminate words of its
 * hardware pass, and the TA kick fields read from the pass, its attachments and per-kick data. */
VkResult PassTerminateStateWords(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand, uint32_t aui32Words[3]);
VkResult SetupTAKickPassState(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand);

VKAPI_ATTR VkResult VKAPI_CALL vkCreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator,
                                                   VkFramebuffer* pFramebuffer);

#endif
