// Render passes: the create info copied (refused when it is larger than the records), merged into
// hardware passes, and released with them. Creation may run on any thread.
#include <atomic>
#include <cstring>

#include "core/compiler_context.h"
#include "core/device.h"
#include "core/format.h"
#include "core/init.h"
#include "core/metrics.h"
#include "core/render_pass.h"

// Turns a render-pass create info into a record that owns its own copy of the attachments,
// subpasses and dependencies, then has CreateHWPasses merge the subpasses. Creation runs in a
// fixed order: limits are checked before anything is allocated, the records are filled next, and
// the merge comes last because it works from the filled record under a compiler context.
// Destruction releases the hardware passes under such a context too, then frees the arrays and the
// record. The serial counter is the only state shared between creations, and it is atomic.
#define VESK_SOURCE_PATH "vesk/core/render_pass"

namespace {

// Starts at 1 because serial 0 marks a record that vkCreateRenderPass did not make.
std::atomic<uint64_t> g_ui64NextRenderPassSerial{1};

// Copies by value, so the application's arrays need not outlive creation. The loops stop at 16
// entries but the counts are stored as given, so a subpass must have passed SubpassFits first:
// with 20 inputs, 16 would be copied while ui32InputCount said 20.
void CopySubpass(SUBPASS_DESC* d, const VkSubpassDescription& s) {
    auto copyRefs = [](ATTACHMENT_REF* out, const VkAttachmentReference* in, uint32_t n) {
        for (uint32_t i = 0; i < n && i < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT; ++i) {
            out[i] = ATTACHMENT_REF{in[i].attachment, static_cast<uint32_t>(in[i].layout)};
        }
    };
    d->ui32InputCount = s.inputAttachmentCount;
    copyRefs(d->asInputs, s.pInputAttachments, s.inputAttachmentCount);
    d->ui32ColourCount = s.colorAttachmentCount;
    copyRefs(d->asColours, s.pColorAttachments, s.colorAttachmentCount);
    // Vulkan gives the resolve array no count of its own: when present it has one entry per colour
    // attachment, otherwise the count must be 0 so that no one reads asResolves.
    d->ui32ResolveCount = s.pResolveAttachments ? s.colorAttachmentCount : 0;
    if (s.pResolveAttachments) copyRefs(d->asResolves, s.pResolveAttachments, s.colorAttachmentCount);
    // A reference holding VK_ATTACHMENT_UNUSED has the same value as VESK_ATTACHMENT_NONE, so a
    // null pointer and an unused reference end up alike.
    d->ui32DepthStencil = s.pDepthStencilAttachment ? s.pDepthStencilAttachment->attachment : VESK_ATTACHMENT_NONE;
    d->ui32PreserveCount = s.preserveAttachmentCount;
    for (uint32_t i = 0; i < s.preserveAttachmentCount && i < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT; ++i) {
        d->aui32Preserves[i] = s.pPreserveAttachments[i];
    }
}

// Resolves need no test here, since their count is either 0 or the colour count.
bool SubpassFits(const VkSubpassDescription& s) {
    return s.inputAttachmentCount <= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT &&
           s.colorAttachmentCount <= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT &&
           s.preserveAttachmentCount <= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT;
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* pCreateInfo,
                                                  const VkAllocationCallbacks* pAllocator,
                                                  VkRenderPass* pRenderPass) {
    DEVICE* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<unsigned>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO");
    }
    // Extension structures and flags are only logged; creation goes on without them.
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO");
    if (pCreateInfo->flags) VESK_ERROR("Unsupported creation flags");

    // The records have room for the limits only: a larger pass is refused, not overrun.
    bool bFits = true;
    if (pCreateInfo->attachmentCount > VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) {
        VESK_ASSERT_TEXT("pCreateInfo->attachmentCount<=VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT",
                         "pCreateInfo->attachmentCount > %d", VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT);
        bFits = false;
    }
    if (pCreateInfo->subpassCount > VLT_MAX_SUB_PASS_COUNT) {
        VESK_ASSERT_TEXT("pCreateInfo->subpassCount<=VLT_MAX_SUB_PASS_COUNT", "pCreateInfo->subpassCount > %d",
                         VLT_MAX_SUB_PASS_COUNT);
        bFits = false;
    }
    if (pCreateInfo->dependencyCount > VLT_MAX_SUB_PASS_DEPENDENCY_COUNT) {
        VESK_ASSERT_TEXT("pCreateInfo->dependencyCount<=VLT_MAX_SUB_PASS_DEPENDENCY_COUNT",
                         "pCreateInfo->dependencyCount > %d", VLT_MAX_SUB_PASS_DEPENDENCY_COUNT);
        bFits = false;
    }
    // Skipped once a limit above has failed, so an oversized subpass array is not walked.
    for (uint32_t s = 0; bFits && s < pCreateInfo->subpassCount; ++s) {
        if (!SubpassFits(pCreateInfo->pSubpasses[s])) {
            VESK_ERROR("Too many attachment references in subpass %u", s);
            bFits = false;
        }
    }
    // Nothing has been allocated yet, so there is nothing to undo.
    if (!bFits) return VK_ERROR_OUT_OF_HOST_MEMORY;

    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_RENDER_PASS, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* rp = reinterpret_cast<RENDER_PASS*>(psObject);
    // fetch_add returns the old value, so passes created at once on several threads still get
    // distinct serials.
    rp->ui64Serial = g_ui64NextRenderPassSerial.fetch_add(1);
    rp->ui32DepthStencilClearMask = 0;
    for (uint32_t i = 0; i < pCreateInfo->attachmentCount; ++i) {
        const VkAttachmentDescription& a = pCreateInfo->pAttachments[i];
        rp->asAttachments[i] = a;
        if (a.flags) VESK_ERROR("Unsupported creation flags");
        rp->abStoredByEarlierPass[i] = 0;
        // Depth and stencil are judged apart, each by its own load op. For a combined format at
        // index 2 that clears depth but loads stencil, aspects is 0x2 and the mask gains 1 << 2 =
        // 4; a colour format leaves both at 0.
        uint32_t aspects = 0;
        if (FormatHasDepth(a.format) && a.loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR) aspects |= VK_IMAGE_ASPECT_DEPTH_BIT;
        if (FormatHasStencil(a.format) && a.stencilLoadOp == VK_ATTACHMENT_LOAD_OP_CLEAR) {
            aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
        }
        rp->aui32DepthStencilClearAspects[i] = aspects;
        if (aspects) rp->ui32DepthStencilClearMask |= 1u << i;
    }
    rp->ui32SubPassCount = pCreateInfo->subpassCount;
    sContext.pszDebugLabel = "SUBPASS DESCRIPTIONS COPY";
    rp->psSubpasses = static_cast<SUBPASS_DESC*>(VeskAlloc(&sContext, rp->ui32SubPassCount * sizeof(SUBPASS_DESC)));
    // A null result counts as failure only when subpasses were asked for.
    if (!rp->psSubpasses && rp->ui32SubPassCount) {
        VESK_ERROR("Failed to allocate subpass descriptions copy");
        VeskFree(&sContext, rp);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // CopySubpass writes only the entries in use, so this keeps the rest and the reserved words at
    // zero.
    if (rp->psSubpasses) std::memset(rp->psSubpasses, 0, rp->ui32SubPassCount * sizeof(SUBPASS_DESC));
    for (uint32_t s = 0; s < rp->ui32SubPassCount; ++s) CopySubpass(&rp->psSubpasses[s], pCreateInfo->pSubpasses[s]);
    for (uint32_t d = 0; d < pCreateInfo->dependencyCount; ++d) rp->asDependencies[d] = pCreateInfo->pDependencies[d];

    COMPILER_CONTEXT* ctx = AcquireCompilerContext(psDevice);
    eResult = ctx ? CreateHWPasses(psDevice, rp, &sContext, ctx) : VK_ERROR_OUT_OF_HOST_MEMORY;
    // ReleaseHWPasses needs both the context and the psHWPasses array, so it runs before either is
    // given up. The record goes last, as the arrays are reached through it. Whatever error the
    // merge gave, the caller sees VK_ERROR_OUT_OF_HOST_MEMORY.
    if (eResult != VK_SUCCESS) {
        if (ctx && rp->psHWPasses) ReleaseHWPasses(ctx, rp, rp->ui32HWPassCount);
        if (ctx) ReleaseCompilerContext(ctx);
        VeskFree(&sContext, rp->psHWPasses);
        VeskFree(&sContext, rp->psSubpasses);
        VeskFree(&sContext, rp);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    ReleaseCompilerContext(ctx);
    *pRenderPass = VeskToHandle<VkRenderPass>(rp);
    // Registered only once creation can no longer fail, so the error paths above have no metrics
    // entry to remove.
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &rp->sObject);
    return VK_SUCCESS;
}

// The record is freed last: it holds the device pointer, the hardware pass count and both array
// pointers used before that.
void RenderPassDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* rp = static_cast<RENDER_PASS*>(pvObject);
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(rp->sObject.psDevice);
    if (ctx) {
        ReleaseHWPasses(ctx, rp, rp->ui32HWPassCount);
        ReleaseCompilerContext(ctx);
    } else {
        VESK_ERROR("Failed to acquire compiler context");
    }
    VeskFree(psContext, rp->psHWPasses);
    VeskFree(psContext, rp->psSubpasses);
    VeskFree(psContext, rp);
}

// The same for every render pass, so both handles are ignored. A render area whose offset and size
// are multiples of 32 covers whole tiles: 128 wide is four tiles, while 100 wide ends inside the
// fourth.
VKAPI_ATTR void VKAPI_CALL vkGetRenderAreaGranularity(VkDevice, VkRenderPass, VkExtent2D* pGranularity) {
    pGranularity->width = VESK_TILE_SIZE;
    pGranularity->height = VESK_TILE_SIZE;
}
