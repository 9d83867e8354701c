/*
 * Render passes merged into hardware passes, the device's tile buffers, framebuffers with their
 * per-kick data (render targets, PBE words, end-of-tile programs, SPM objects), and the recording
 * commands that enter, move through and leave a render pass. Source unit vesk/core/framebuffer_state.
 * May call: vesk/util, the object model and metrics, device memory, the GPU memory pool, compiler
 * contexts, formats, the PBE packer, the PDS generator, background objects, the shader back end and
 * the services' render targets.
 */
#ifndef VESK_CORE_FRAMEBUFFER_STATE_H
#define VESK_CORE_FRAMEBUFFER_STATE_H

#include <stdint.h>

#include "core/background.h"
#include "core/command.h"
#include "core/object.h"

#define VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT 16
#define VLT_MAX_SUB_PASS_COUNT 16
#define VLT_MAX_SUB_PASS_DEPENDENCY_COUNT 16
#define VLT_MAX_COLOUR_SLOTS 8
#define VESK_ATTACHMENT_NONE 0xFFFFFFFFu
/* Render-area granularity: one tile. */
#define VESK_TILE_SIZE 32u

typedef struct ATTACHMENT_REF {
    uint32_t ui32Attachment;
    uint32_t ui32Layout;
} ATTACHMENT_REF;

typedef struct SUBPASS_DESC {
    uint32_t aui32Reserved0[2];
    uint32_t ui32InputCount;
    ATTACHMENT_REF asInputs[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint32_t ui32ColourCount;
    ATTACHMENT_REF asColours[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint32_t ui32ResolveCount;
    ATTACHMENT_REF asResolves[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint32_t ui32DepthStencil; /* VESK_ATTACHMENT_NONE when none */
    uint32_t ui32Reserved1;
    uint32_t ui32PreserveCount;
    uint32_t aui32Preserves[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
} SUBPASS_DESC;

typedef struct HW_PASS {
    uint32_t ui32SubpassCount;
    uint32_t aui32Subpasses[VLT_MAX_SUB_PASS_COUNT];
    LOAD_OP_OBJECT asLoadOps[VLT_MAX_SUB_PASS_COUNT];
    uint32_t aaui32Inputs[VLT_MAX_SUB_PASS_COUNT][VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint32_t aaui32InputToSlot[VLT_MAX_SUB_PASS_COUNT][VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint32_t aaui32ColourToSlot[VLT_MAX_SUB_PASS_COUNT][VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint32_t ui32ColourSlotCount;
    uint32_t aui32ColourSlots[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint8_t bHasResolve;
    uint32_t aui32Resolves[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint32_t ui32DepthStencil;
    uint8_t bEnableFastColourClear;
    VARIDEX_RT_SETUP* hMRTSetup;
    SPECIAL_OBJECT_DESC sLoadOpDesc;
} HW_PASS;

typedef struct RENDER_PASS {
    OBJECT sObject;
    VkAttachmentDescription asAttachments[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint8_t abStoredByEarlierPass[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint8_t bDepthStencilClearedByDraw;
    SUBPASS_DESC* psSubpasses;
    uint32_t ui32SubPassCount;
    VkSubpassDependency asDependencies[VLT_MAX_SUB_PASS_DEPENDENCY_COUNT];
    HW_PASS* psHWPasses;
    uint32_t ui32HWPassCount;
    uint32_t aui32SubpassToHWPass[VLT_MAX_SUB_PASS_COUNT];
} RENDER_PASS;

typedef struct PER_KICK_DATA {
    uint32_t aaui32PBEAddrWords[VLT_MAX_COLOUR_SLOTS][2];
    uint32_t aaui32PBEStateWords[VLT_MAX_COLOUR_SLOTS][6];
    uint64_t ui64PixelEventDataAddr;
    uint64_t ui64EndOfTileCodeAddr;
    QLX_RENDER_TARGET hRenderTarget;
    uint32_t aui32TerminateWords[3];
    LOAD_OP_OBJECT sSPMObject;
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

void RenderPassDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void FramebufferDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

/* The clear and load masks of one merged subpass's load op (step f of the merge); the two
 * carried masks are updated in place. Exposed for tests. */
void RenderPassLoadOpMasks(const RENDER_PASS* psRenderPass, const HW_PASS* psHWPass, uint32_t ui32Subpass,
                           uint32_t* pui32ClearOnce, uint32_t* pui32Stored, uint32_t* pui32ClearMask,
                           uint32_t* pui32LoadMask);
/* The three PPP state words that end every kick of a framebuffer's hardware pass. */
void FramebufferTerminateWords(uint32_t ui32Width, uint32_t ui32Height, uint32_t aui32Words[3]);
/* The multisample grid word of a render target by sample count. */
uint32_t RenderTargetSampleGrid(uint32_t ui32Samples);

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

/* Background objects of a kick (the SPM object, then load-op object 0), patched for this kick. */
int32_t PatchPassBackgroundObjects(POOL_USAGE* psPool, SUB_COMMAND* psSubCommand, uint32_t ui32HWPass);
/* Records a mid-pass load op; 0 or the pool's error. */
VkResult PatchLoadOpObject(HW_PASS* psHWPass, SUB_COMMAND* psSubCommand, LOAD_OP_OBJECT* psObject, POOL_USAGE* psPool,
                           const VkClearValue* psClear);

VKAPI_ATTR VkResult VKAPI_CALL vkCreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* pCreateInfo,
                                                  const VkAllocationCallbacks* pAllocator,
                                                  VkRenderPass* pRenderPass);
VKAPI_ATTR void VKAPI_CALL vkGetRenderAreaGranularity(VkDevice device, VkRenderPass renderPass,
                                                      VkExtent2D* pGranularity);
VKAPI_ATTR VkResult VKAPI_CALL vkCreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator,
                                                   VkFramebuffer* pFramebuffer);
VKAPI_ATTR void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer commandBuffer,
                                                const VkRenderPassBeginInfo* pRenderPassBegin,
                                                VkSubpassContents contents);
VKAPI_ATTR void VKAPI_CALL vkCmdNextSubpass(VkCommandBuffer commandBuffer, VkSubpassContents contents);
VKAPI_ATTR void VKAPI_CALL vkCmdEndRenderPass(VkCommandBuffer commandBuffer);

#endif
