// Framebuffers: creation with an SPM object and terminate words per hardware pass, destruction
// with the render targets the first begin registered. Creation and destruction serialise on one
// process-wide mutex.
#include <pthread.h>

#include <cstring>

#include "core/compiler_context.h"
#include "core/device.h"
#include "core/format.h"
#include "core/framebuffer.h"
#include "core/image.h"
#include "core/init.h"
#include "core/metrics.h"
#include "hwcommon/hwfield.h"

// Turns a render pass and a list of attachment handles into a framebuffer with one per-kick record
// per hardware pass, and takes it apart again. Creation stores the handles and size first, because
// the per-pass loop reads them back: for each pass it checks sample counts, builds the SPM object
// from the colour slots' formats and computes the terminate words. A failing pass sends creation
// through the same ReleaseFramebufferPasses that FramebufferDestroy uses. The compiler context is
// borrowed for one pass at a time in creation and for the whole teardown in destruction.
#define VESK_SOURCE_PATH "vesk/core/framebuffer"

namespace {

pthread_mutex_t g_sFramebufferMutex = PTHREAD_MUTEX_INITIALIZER;

// The second terminate word: the framebuffer's size in tiles, less one.
constexpr uint32_t kTerminateWord0 = 0x2000000u;
// The two fields fill the word: rows in the low 18 bits, columns in the 14 bits above them.
constexpr HW_FIELD32 kTerminateTilesYMinus1{0, 18};
constexpr HW_FIELD32 kTerminateTilesXMinus1{18, 14};
// A render target's sample grid: samples across and down a pixel.
constexpr HW_FIELD32 kSampleGridX{0, 16};
constexpr HW_FIELD32 kSampleGridY{16, 16};

// Rounds up, so a partly covered tile counts: a width of exactly one tile gives 1, one pixel more
// gives 2.
uint32_t Tiles(uint32_t ui32Pixels) { return (ui32Pixels + VESK_TILE_SIZE - 1) / VESK_TILE_SIZE; }

}  // namespace

// Answers null for an index at or past the attachment count, which callers treat as a colour slot
// without a view.
IMAGE_VIEW* FramebufferAttachmentView(const FRAMEBUFFER* fb, uint32_t attachment) {
    if (attachment >= fb->ui32AttachmentCount) return nullptr;
    return VeskFromHandle<IMAGE_VIEW>(fb->aui64Attachments[attachment]);
}

// Depends on the size alone, so every hardware pass of a framebuffer gets the same three words.
// For a width of two tiles plus one pixel and a height of one tile, the columns field holds 2 and
// the rows field 0, giving 2 << 18 = 0x80000 in the second word.
void FramebufferTerminateWords(uint32_t ui32Width, uint32_t ui32Height, uint32_t aui32Words[3]) {
    aui32Words[0] = kTerminateWord0;
    aui32Words[1] = kTerminateTilesXMinus1.Trunc(Tiles(ui32Width) - 1) | kTerminateTilesYMinus1.Trunc(Tiles(ui32Height) - 1);
    aui32Words[2] = 0;
}

// Two samples stack vertically and eight form a grid 2 across and 4 down, so 8 packs to 0x00040002
// and 2 to 0x00020001. Any count other than 2, 4 or 8 falls back to a 1 by 1 grid.
uint32_t RenderTargetSampleGrid(uint32_t ui32Samples) {
    uint32_t across = 1, down = 1;
    switch (ui32Samples) {
    case 2:
        down = 2;
        break;
    case 4:
        across = down = 2;
        break;
    case 8:
        across = 2;
        down = 4;
        break;
    default:
        break;
    }
    return kSampleGridX.Pack(across) | kSampleGridY.Pack(down);
}

// Slots without a view are skipped, and a pass with no colour view at all counts as
// single-sampled. A mismatch is only logged: the loop goes on and the last view's count is
// returned, so views of 4 and then 2 samples give 2.
uint32_t HWPassSamples(const FRAMEBUFFER* fb, const HW_PASS& hw, const char* pszFunction) {
    uint32_t samples = 0;
    for (uint32_t k = 0; k < hw.ui32ColourSlotCount; ++k) {
        const IMAGE_VIEW* view = FramebufferAttachmentView(fb, hw.aui32ColourSlots[k]);
        if (!view) continue;
        const uint32_t n = view->psImage->sInfo.samples;
        if (samples && samples != n) {
            VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, pszFunction,
                            "<VeskAssert> (%s) Mismatching number of samples in colour attachments",
                            "ui32NumSamples == psAttachment->psImage->sInfo.samples");
        }
        samples = n;
    }
    return samples ? samples : 1;
}


namespace {

// Describes the pass's colour slots to ProcessLoadOpShader, which fills the object inside the
// framebuffer's own per-kick record. A negative result is handed back before the state words are
// set up, and the caller returns it as the VkResult.
int32_t SetupSPMObject(DEVICE* psDevice, FRAMEBUFFER* fb, uint32_t h, COMPILER_CONTEXT* ctx) {
    const HW_PASS& hw = fb->psRenderPass->psHWPasses[h];
    SPECIAL_OBJECT_DESC desc{};
    desc.eKind = SPECIAL_OBJECT_TEXTURED;
    for (uint32_t k = 0; k < hw.ui32ColourSlotCount && k < VLT_MAX_COLOUR_SLOTS; ++k) {
        // The bit is set before the view is looked up, so a slot without a view stays in the mask
        // with pixel format and accumulator kind 0. Three slots give mask 0x7 whether or not all
        // have views.
        desc.ui32SlotMask |= 1u << k;
        const IMAGE_VIEW* view = FramebufferAttachmentView(fb, hw.aui32ColourSlots[k]);
        if (!view) continue;
        desc.aui32PixFmt[k] = view->psImage->eVLTPixFmt;
        const FORMAT_INFO* info = FindFormatInfo(view->psImage->sInfo.format);
        // A format missing from the table gets kind 0, which is ACCUM_KIND_NONE.
        desc.aui32AccumKind[k] = info ? info->ui32AccumKind : 0;
    }
    desc.hBackEndContext = ctx->hVaridexContext;
    desc.hMRTSetup = hw.hMRTSetup;
    LOAD_OP_OBJECT& obj = fb->asPerKickData[h].sSPMObject;
    const int32_t result = ProcessLoadOpShader(psDevice, &desc, &obj, "SPM");
    if (result < 0) return result;
    SetupLoadOpObjectStateWords(&obj, true);
    obj.bTextured = 1;
    return 0;
}

// Handles the first ui32Count passes, which lets creation undo a partial setup and destruction
// cover them all. The framebuffer itself stays allocated for the caller to free.
void ReleaseFramebufferPasses(FRAMEBUFFER* fb, COMPILER_CONTEXT* ctx, uint32_t ui32Count) {
    DEVICE* psDevice = fb->sObject.psDevice;
    for (uint32_t h = 0; h < ui32Count; ++h) {
        PER_KICK_DATA& p = fb->asPerKickData[h];
        // Releasing an SPM object needs a compiler context, so this step is skipped when ctx is
        // null. Either a shader or owned memory is enough to call for the release.
        if (ctx && (p.sSPMObject.psHWShader || p.sSPMObject.bOwnsMemory)) ReleaseLoadOpObject(ctx, &p.sSPMObject);
        if (fb->ui32ReferenceCount && p.hRenderTarget) {
            QLXRemoveRenderTarget(psDevice->hConnection, p.hRenderTarget);
            p.hRenderTarget = nullptr;
        }
        // This code is freed through the device's allocation context, whereas the framebuffer goes
        // back through the context its caller passes.
        VeskFree(&psDevice->sAllocationContext, p.sEndOfTile.pui32Code);
        p.sEndOfTile.pui32Code = nullptr;
    }
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator,
                                                   VkFramebuffer* pFramebuffer) {
    DEVICE* psDevice = VeskFromHandle<DEVICE>(device);
    pthread_mutex_lock(&g_sFramebufferMutex);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<unsigned>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO");
    }
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO");
    auto* rp = VeskFromHandle<RENDER_PASS>(pCreateInfo->renderPass);
    if (pCreateInfo->attachmentCount > VLT_MAX_ATTACHMENTS) {
        VESK_ASSERT_TEXT("pCreateInfo->attachmentCount <= VLT_MAX_ATTACHMENTS",
                         "Only (up to) %d attachments currently supported", VLT_MAX_ATTACHMENTS);
        // The handle array has room for VLT_MAX_ATTACHMENTS views.
        pthread_mutex_unlock(&g_sFramebufferMutex);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_FRAMEBUFFER, &psObject);
    if (eResult != VK_SUCCESS) {
        pthread_mutex_unlock(&g_sFramebufferMutex);
        return eResult;
    }
    auto* fb = reinterpret_cast<FRAMEBUFFER*>(psObject);
    if (pCreateInfo->flags) VESK_ERROR("Unsupported creation flags");
    fb->psRenderPass = rp;
    if (rp->sObject.eType != OBJECT_TYPE_RENDER_PASS) {
        VESK_ASSERT_TEXT("(((OBJECT *)psFramebuffer->psRenderPass)->eType==OBJECT_TYPE_RENDER_PASS)",
                         "Invalid internal object type");
    }
    fb->ui32AttachmentCount = pCreateInfo->attachmentCount;
    // Kept as raw 64-bit handles; FramebufferAttachmentView converts them on each use.
    for (uint32_t i = 0; i < pCreateInfo->attachmentCount; ++i) {
        fb->aui64Attachments[i] = reinterpret_cast<uint64_t>(pCreateInfo->pAttachments[i]);
    }
    fb->ui32Width = pCreateInfo->width;
    fb->ui32Height = pCreateInfo->height;
    fb->ui32Layers = pCreateInfo->layers;
    // Copied so that destruction can walk the passes without reading the render pass.
    fb->ui32HWPassCount = rp->ui32HWPassCount;
    for (uint32_t h = 0; h < fb->ui32HWPassCount; ++h) {
        COMPILER_CONTEXT* ctx = AcquireCompilerContext(psDevice);
        // This value stands when no compiler context can be acquired; being negative, it takes the
        // failure path below.
        int32_t result = VK_ERROR_OUT_OF_HOST_MEMORY;
        if (ctx) {
            // Called for its mismatch message; the returned count is not used here.
            HWPassSamples(fb, rp->psHWPasses[h], "SetupFramebuffer");
            result = SetupSPMObject(psDevice, fb, h, ctx);
        }
        if (result < 0) {
            // The count is h + 1 so that the failing pass, whose object may be partly built, is
            // covered too.
            VESK_ERROR("%s returned error [%x]!", "SetupFramebuffer", static_cast<uint32_t>(result));
            // SPM objects of the passes set up before this one are released with the object.
            ReleaseFramebufferPasses(fb, ctx, h + 1);
            if (ctx) ReleaseCompilerContext(ctx);
            VeskFree(&sContext, fb);
            pthread_mutex_unlock(&g_sFramebufferMutex);
            return static_cast<VkResult>(result);
        }
        FramebufferTerminateWords(fb->ui32Width, fb->ui32Height, fb->asPerKickData[h].aui32TerminateWords);
        ReleaseCompilerContext(ctx);
    }
    // While this is zero, ReleaseFramebufferPasses leaves render targets alone.
    fb->ui32ReferenceCount = 0;
    *pFramebuffer = VeskToHandle<VkFramebuffer>(fb);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &fb->sObject);
    pthread_mutex_unlock(&g_sFramebufferMutex);
    return VK_SUCCESS;
}

// The context is kept in a local and handed back last, since the framebuffer that led to the
// device is already freed by then. Passes are released before the framebuffer because their
// records live inside it.
void FramebufferDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* fb = static_cast<FRAMEBUFFER*>(pvObject);
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(fb->sObject.psDevice);
    pthread_mutex_lock(&g_sFramebufferMutex);
    ReleaseFramebufferPasses(fb, ctx, fb->ui32HWPassCount);
    VeskFree(psContext, fb);
    pthread_mutex_unlock(&g_sFramebufferMutex);
    if (ctx) ReleaseCompilerContext(ctx);
}
