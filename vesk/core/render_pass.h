/*
 * Render passes: the application's attachments, subpasses and dependencies, and the hardware
 * passes they are merged into at creation (vesk/core/hw_pass), with the device's tile buffers the
 * render-target set-ups spill to (vesk/core/tile_buffer). Source unit vesk/core/render_pass.
 * May call: vesk/util, the object model and metrics, compiler contexts, formats, background
 * objects, the shader back end, device memory.
 */
#ifndef VESK_CORE_RENDER_PASS_H
#define VESK_CORE_RENDER_PASS_H

#include <stdint.h>

#include "core/background.h"
#include "core/object.h"

struct DEVICE;
struct COMPILER_CONTEXT;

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
    /* per subpass, the slot that holds its input attachment i once the subpass's colour
     * attachments have theirs (read on chip); VESK_ATTACHMENT_NONE when none does (read from
     * memory) */
    uint32_t aaui32InputToSlot[VLT_MAX_SUB_PASS_COUNT][VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    /* per subpass, its colour reference i's slot; VESK_ATTACHMENT_NONE for an unused reference */
    uint32_t aaui32ColourToSlot[VLT_MAX_SUB_PASS_COUNT][VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint32_t ui32ColourSlotCount;
    uint32_t aui32ColourSlots[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint8_t bHasResolve;
    uint32_t aui32Resolves[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint32_t ui32DepthStencil;
    /* the depth/stencil attachment is loaded, whatever its load ops, since an earlier hardware
     * pass stored it; it is stored, whatever its store ops, since a later one uses it */
    uint8_t bDepthStencilLoadedFromEarlierPass;
    uint8_t bDepthStencilStoredForLaterPass;
    /* the colour slots its end-of-tile program stores: those whose attachment a later hardware
     * pass uses, and those whose store op stores; the application's descriptions stay as given */
    uint32_t ui32ColourStoreMask;
    /* the sample count of its colour attachments (of its depth/stencil attachment without any);
     * 0 while none of its subpasses has either */
    uint32_t ui32SampleCount;
    uint8_t bEnableFastColourClear;
    VARIDEX_RT_SETUP* hMRTSetup;
    SPECIAL_OBJECT_DESC sLoadOpDesc;
} HW_PASS;

typedef struct RENDER_PASS {
    OBJECT sObject;
    VkAttachmentDescription asAttachments[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    /* 1 for an attachment that a hardware pass writes to memory (stores or resolves into) for a
     * later one, which loads it */
    uint8_t abStoredByEarlierPass[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    /* The aspects (VkImageAspectFlags) of each attachment whose own load op clears them, depth
     * and stencil only, and the attachments with any: what a begin over a partial area clears by
     * a draw. */
    uint32_t aui32DepthStencilClearAspects[VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT];
    uint32_t ui32DepthStencilClearMask;
    SUBPASS_DESC* psSubpasses;
    uint32_t ui32SubPassCount;
    VkSubpassDependency asDependencies[VLT_MAX_SUB_PASS_DEPENDENCY_COUNT];
    HW_PASS* psHWPasses;
    uint32_t ui32HWPassCount;
    uint32_t aui32SubpassToHWPass[VLT_MAX_SUB_PASS_COUNT];
    /* Unique among the render passes the process made (from 1); 0 for a record not made by
     * vkCreateRenderPass, which nothing keeps patched words for. */
    uint64_t ui64Serial;
} RENDER_PASS;

void RenderPassDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

/* Hardware passes (vesk/core/hw_pass): the render pass's subpasses merged into rp->psHWPasses,
 * each with its render-target set-up and load-op objects; on failure what was made stays for
 * ReleaseHWPasses. */
VkResult CreateHWPasses(struct DEVICE* psDevice, RENDER_PASS* psRenderPass, const ALLOCATION_CONTEXT* psContext,
                        struct COMPILER_CONTEXT* psCompilerContext);
void ReleaseHWPasses(struct COMPILER_CONTEXT* psCompilerContext, RENDER_PASS* psRenderPass, uint32_t ui32Count);
/* The clear and load masks (colour slots) of one merged subpass's load op. ui32Stored: the
 * attachments earlier hardware passes left in memory. *pui32ClearOnce: the attachments whose load
 * op an earlier subpass met (as a colour attachment, a resolve target or an input attachment its
 * pass holds in a slot); *pui32OnChip: the slots of the pass that earlier merged subpasses hold.
 * Both are updated in place. Exposed for tests. */
void RenderPassLoadOpMasks(const RENDER_PASS* psRenderPass, const HW_PASS* psHWPass, uint32_t ui32Subpass,
                           uint32_t ui32Stored, uint32_t* pui32ClearOnce, uint32_t* pui32OnChip,
                           uint32_t* pui32ClearMask, uint32_t* pui32LoadMask);

/* Tile buffers (vesk/core/tile_buffer): grows the device's tile buffers to ui32Needed of
 * ui32Size bytes each, and their address table with them, under the tile-buffer mutex. */
bool EnsureTileBuffers(struct DEVICE* psDevice, uint32_t ui32Needed, uint32_t ui32Size);

VKAPI_ATTR VkResult VKAPI_CALL vkCreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* pCreateInfo,
                                                  const VkAllocationCallbacks* pAllocator,
                                                  VkRenderPass* pRenderPass);
VKAPI_ATTR void VKAPI_CALL vkGetRenderAreaGranularity(VkDevice device, VkRenderPass renderPass,
                                                      VkExtent2D* pGranularity);

#endif
