// Render passes, hardware passes, tile buffers, framebuffers and per-kick data, and the commands
// that move a command buffer through a render pass. Render-pass creation may run on any thread:
// tile buffers and their table change only under the device's tile-buffer mutex. Framebuffer
// creation and destruction serialise on one process-wide mutex. Recording takes no lock.
#include "core/framebuffer_state.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "core/compiler_context.h"
#include "core/kick_setup.h"
#include "core/device.h"
#include "core/format.h"
#include "core/image.h"
#include "core/init.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "core/clear.h"
#include "core/pending.h"
#include "hwcommon/pixfmt.h"
#include "hwcommon/sizing.h"
#include "hwcommon/tagstate.h"
#include "pds/pds_framework.h"
#include "pds/pds_programs.h"

#define VESK_SOURCE_PATH "vesk/core/framebuffer_state"

namespace {

pthread_mutex_t g_sFramebufferMutex = PTHREAD_MUTEX_INITIALIZER;
// Per-kick data and the state words of first background objects are shared by every command
// buffer recording the same framebuffer or render pass; each kick rewrites them and copies them
// into its record under this lock, so two recordings never interleave their rewrite and copy.
pthread_mutex_t g_sPerKickMutex = PTHREAD_MUTEX_INITIALIZER;

IMAGE_VIEW* AttachmentView(const FRAMEBUFFER* fb, uint32_t attachment) {
    if (attachment >= fb->ui32AttachmentCount) return nullptr;
    return VeskFromHandle<IMAGE_VIEW>(fb->aui64Attachments[attachment]);
}

/* ---- Hardware passes ------------------------------------------------------------------- */

void OpenHWPass(RENDER_PASS* rp, uint32_t s) {
    const SUBPASS_DESC& sub = rp->psSubpasses[s];
    const uint32_t h = rp->ui32HWPassCount;
    HW_PASS& hw = rp->psHWPasses[h];
    hw.ui32SubpassCount = 1;
    hw.aui32Subpasses[0] = s;
    hw.ui32ColourSlotCount = sub.ui32ColourCount;
    for (uint32_t i = 0; i < sub.ui32ColourCount; ++i) {
        hw.aui32ColourSlots[i] = sub.asColours[i].ui32Attachment;
        hw.aaui32ColourToSlot[s][i] = i;
    }
    for (uint32_t i = 0; i < sub.ui32InputCount; ++i) hw.aaui32Inputs[s][i] = sub.asInputs[i].ui32Attachment;
    hw.ui32DepthStencil = sub.ui32DepthStencil;
    hw.bHasResolve = 0;
    for (uint32_t& r : hw.aui32Resolves) r = VESK_ATTACHMENT_NONE;
    for (uint32_t i = 0; i < sub.ui32ResolveCount; ++i) {
        if (sub.asResolves[i].ui32Attachment != VK_ATTACHMENT_UNUSED) {
            hw.aui32Resolves[i] = sub.asResolves[i].ui32Attachment;
            hw.bHasResolve = 1;
        }
    }
    rp->aui32SubpassToHWPass[s] = h;
    rp->ui32HWPassCount += 1;
}

uint32_t SlotOf(const HW_PASS& hw, uint32_t attachment) {
    for (uint32_t k = 0; k < hw.ui32ColourSlotCount; ++k) {
        if (hw.aui32ColourSlots[k] == attachment) return k;
    }
    return VESK_ATTACHMENT_NONE;
}

bool JoinHWPass(RENDER_PASS* rp, uint32_t s) {
    const SUBPASS_DESC& sub = rp->psSubpasses[s];
    const uint32_t h = rp->ui32HWPassCount - 1;
    HW_PASS& hw = rp->psHWPasses[h];
    for (uint32_t i = 0; i < sub.ui32ColourCount; ++i) {
        const uint32_t a = sub.asColours[i].ui32Attachment;
        uint32_t k = SlotOf(hw, a);
        if (k == VESK_ATTACHMENT_NONE) {
            // The slot arrays hold one entry per attachment description.
            if (hw.ui32ColourSlotCount >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) return false;
            k = hw.ui32ColourSlotCount++;
            hw.aui32ColourSlots[k] = a;
        }
        hw.aaui32ColourToSlot[s][i] = k;
    }
    for (uint32_t i = 0; i < sub.ui32InputCount; ++i) {
        hw.aaui32Inputs[s][i] = sub.asInputs[i].ui32Attachment;
        hw.aaui32InputToSlot[s][i] = SlotOf(hw, sub.asInputs[i].ui32Attachment);
    }
    hw.ui32DepthStencil = sub.ui32DepthStencil;
    for (uint32_t i = 0; i < sub.ui32ResolveCount; ++i) {
        if (sub.asResolves[i].ui32Attachment == VESK_ATTACHMENT_NONE) continue;
        hw.aui32Resolves[hw.aaui32ColourToSlot[s][i]] = sub.asResolves[i].ui32Attachment;
        hw.bHasResolve = 1;
    }
    hw.aui32Subpasses[hw.ui32SubpassCount++] = s;
    rp->aui32SubpassToHWPass[s] = h;
    return true;
}

// Grows the device's tile buffers to ui32Needed under the tile-buffer mutex.
bool EnsureTileBuffers(DEVICE* psDevice, uint32_t ui32Needed, uint32_t ui32Size) {
    if (ui32Needed > MAX_TILE_BUFFER_COUNT) {
        // The device's array and table have room for MAX_TILE_BUFFER_COUNT buffers only.
        VESK_ASSERT_TEXT("psDevice->ui32TileBufferCount<=MAX_TILE_BUFFER_COUNT",
                         "Exceeded tile buffer allocation array");
        return false;
    }
    LMCSRVLockMutex(psDevice->hTileBufferMutex);
    bool ok = true;
    while (psDevice->ui32TileBufferCount < ui32Needed) {
        const uint32_t index = psDevice->ui32TileBufferCount;
        LMCSRV_DEVMEM_ALLOC* psBuffer = nullptr;
        if (SubAllocDeviceMem(psDevice->hGeneralHeap, ui32Size, 64, &psBuffer, VESK_SOURCE_PATH, __LINE__) !=
            VK_SUCCESS) {
            VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "CreateHWPasses",
                            "Failed to allocate tile buffer index %d", static_cast<int>(index));
            ok = false;
            break;
        }
        void* pvTable = nullptr;
        if (LMCSRVAcquireCPUMappingMIW(psDevice->psTileBufferTableMem, &pvTable) != LMCSRV_OK || !pvTable) {
            VESK_ASSERT_FAIL("Failed to get CPU mapping for tile buffer table");
            // A buffer whose address the table cannot hold is of no use to any pass.
            FreeDeviceMem(psBuffer);
            ok = false;
            break;
        }
        const uint64_t addr = psBuffer->sDevVAddr;
        std::memcpy(static_cast<uint8_t*>(pvTable) + index * sizeof(uint64_t), &addr, sizeof(addr));
        LMCSRVReleaseCPUMappingMIW(psDevice->psTileBufferTableMem);
        psDevice->apsTileBuffers[index] = psBuffer;
        psDevice->ui32TileBufferCount += 1;
    }
    LMCSRVUnlockMutex(psDevice->hTileBufferMutex);
    return ok;
}

void ReleaseHWPasses(COMPILER_CONTEXT* ctx, RENDER_PASS* rp, uint32_t ui32Count) {
    for (uint32_t h = 0; h < ui32Count; ++h) {
        HW_PASS& hw = rp->psHWPasses[h];
        for (uint32_t j = 0; j < hw.ui32SubpassCount; ++j) {
            if (hw.asLoadOps[j].psHWShader || hw.asLoadOps[j].bOwnsMemory) ReleaseLoadOpObject(ctx, &hw.asLoadOps[j]);
        }
        if (hw.hMRTSetup) LMCVaridexDestroyRenderTargetSetup(ctx->hVaridexContext, hw.hMRTSetup);
        hw.hMRTSetup = nullptr;
    }
}

VkResult CreateHWPasses(DEVICE* psDevice, RENDER_PASS* rp, const ALLOCATION_CONTEXT* psContext,
                        COMPILER_CONTEXT* ctx) {
#define HWPASS_ERROR(...) \
    VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "CreateHWPasses", __VA_ARGS__)
    ALLOCATION_CONTEXT sContext = *psContext;
    sContext.pszDebugLabel = "COLLAPSED SUBPASS DESCRIPTIONS COPY";
    rp->psHWPasses = static_cast<HW_PASS*>(VeskAlloc(&sContext, rp->ui32SubPassCount * sizeof(HW_PASS)));
    if (!rp->psHWPasses && rp->ui32SubPassCount) {
        HWPASS_ERROR("Failed to allocate collapsed sub passes");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    rp->ui32HWPassCount = 0;
    const bool bMerge = g_sVeskAppHints.ui32DisableSubpassMerging == 0;
    for (uint32_t s = 0; s < rp->ui32SubPassCount; ++s) {
        if (s == 0 || !bMerge) {
            OpenHWPass(rp, s);
        } else if (!JoinHWPass(rp, s)) {
            HWPASS_ERROR("Too many colour slots in one hardware pass");
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    for (uint32_t h = 0; h + 1 < rp->ui32HWPassCount; ++h) {
        const HW_PASS& hw = rp->psHWPasses[h];
        for (uint32_t k = 0; k < hw.ui32ColourSlotCount; ++k) {
            const uint32_t a = hw.aui32ColourSlots[k];
            if (a >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) continue;
            rp->asAttachments[a].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            rp->abStoredByEarlierPass[a] = 1;
        }
    }
    uint32_t clearOnce = 0;
    uint32_t stored = 0;
    for (uint32_t h = 0; h < rp->ui32HWPassCount; ++h) {
        HW_PASS& hw = rp->psHWPasses[h];
        SPECIAL_OBJECT_DESC& desc = hw.sLoadOpDesc;
        desc.eKind = SPECIAL_OBJECT_RENDER_PASS_LOAD_OP;
        if (hw.ui32ColourSlotCount > VLT_MAX_COLOUR_SLOTS) {
            // Per-slot state (load-op description, PBE words, emits) has room for eight slots.
            HWPASS_ERROR("Too many colour slots in one hardware pass");
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        VARIDEX_RT_SLOT_DESC slots[VLT_MAX_COLOUR_SLOTS] = {};
        const FORMAT_INFO* infos[VLT_MAX_COLOUR_SLOTS] = {};
        for (uint32_t k = 0; k < hw.ui32ColourSlotCount; ++k) {
            const uint32_t a = hw.aui32ColourSlots[k];
            infos[k] = a < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT ? FindFormatInfo(rp->asAttachments[a].format) : nullptr;
            if (!infos[k]) {
                HWPASS_ERROR("Invalid colour attachment %u", a);
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            }
            slots[k].ui32AccumBytesPerPixel = infos[k]->ui32AccumBytes;
        }
        hw.hMRTSetup = LMCVaridexCreateRenderTargetSetup(ctx->hVaridexContext, slots, hw.ui32ColourSlotCount, 0);
        if (!hw.hMRTSetup) {
            HWPASS_ERROR("Failed to create MRTSetup");
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        if (hw.hMRTSetup->ui32TileBufferCount &&
            !EnsureTileBuffers(psDevice, hw.hMRTSetup->ui32TileBufferCount, hw.hMRTSetup->ui32TileBufferSize)) {
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        hw.bEnableFastColourClear = 0;
        for (uint32_t k = 0; k < hw.ui32ColourSlotCount; ++k) {
            const uint32_t dwords = (infos[k]->ui32AccumBytes + 3) >> 2;
            desc.aui8DwordCount[k] = static_cast<uint8_t>(dwords);
            desc.aui8DwordMask[k] = static_cast<uint8_t>((1u << dwords) - 1);
            desc.aui32PixFmt[k] = infos[k]->ePixFmt;
            desc.aui32AccumKind[k] = infos[k]->ui32AccumKind;
            desc.aui32ChannelMask[k] = (1u << infos[k]->ui32ChannelCount) - 1;
        }
        desc.ui32ImageParamMask = desc.ui32PerSampleMask = desc.ui32SampleCount = desc.ui32PositionMode = 0;
        desc.hBackEndContext = ctx->hVaridexContext;
        desc.hMRTSetup = hw.hMRTSetup;
        uint32_t remainingClear = ~0u;
        uint32_t remainingLoad = ~0u;
        for (uint32_t j = 0; j < hw.ui32SubpassCount; ++j) {
            uint32_t clearMask = 0;
            uint32_t loadMask = 0;
            RenderPassLoadOpMasks(rp, &hw, hw.aui32Subpasses[j], &clearOnce, &stored, &clearMask, &loadMask);
            desc.ui32ClearMask = clearMask & remainingClear;
            desc.ui32LoadMask = loadMask & remainingLoad;
            LOAD_OP_OBJECT& obj = hw.asLoadOps[j];
            if (!desc.ui32ClearMask && !desc.ui32LoadMask) {
                obj.psHWShader = nullptr;
                continue;
            }
            char name[32];
            snprintf(name, sizeof(name), "hw_pass[%u].subpass[%u]", h, j);
            // A load op that cannot be built would leave its slots undefined: the pass fails.
            if (ProcessLoadOpShader(psDevice, &desc, &obj, name) != 0) return VK_ERROR_OUT_OF_HOST_MEMORY;
            obj.bTextured = 0;
            obj.ui32ClearMask = desc.ui32ClearMask;
            obj.ui32LoadMask = desc.ui32LoadMask;
            SetupLoadOpObjectStateWords(&obj, j == 0);
            remainingClear &= ~desc.ui32ClearMask;
            remainingLoad &= ~desc.ui32LoadMask;
        }
    }
    if (rp->ui32HWPassCount < rp->ui32SubPassCount) {
        void* pvShrunk = VeskRealloc(&sContext, rp->psHWPasses, rp->ui32HWPassCount * sizeof(HW_PASS));
        if (!pvShrunk) {
            HWPASS_ERROR("Failed to shrink collapsed sub passes");
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        rp->psHWPasses = static_cast<HW_PASS*>(pvShrunk);
    }
    return VK_SUCCESS;
#undef HWPASS_ERROR
}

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
    d->ui32ResolveCount = s.pResolveAttachments ? s.colorAttachmentCount : 0;
    if (s.pResolveAttachments) copyRefs(d->asResolves, s.pResolveAttachments, s.colorAttachmentCount);
    d->ui32DepthStencil = s.pDepthStencilAttachment ? s.pDepthStencilAttachment->attachment : VESK_ATTACHMENT_NONE;
    d->ui32PreserveCount = s.preserveAttachmentCount;
    for (uint32_t i = 0; i < s.preserveAttachmentCount && i < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT; ++i) {
        d->aui32Preserves[i] = s.pPreserveAttachments[i];
    }
}

bool SubpassFits(const VkSubpassDescription& s) {
    return s.inputAttachmentCount <= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT &&
           s.colorAttachmentCount <= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT &&
           s.preserveAttachmentCount <= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT;
}

}  // namespace

void RenderPassLoadOpMasks(const RENDER_PASS* rp, const HW_PASS* hw, uint32_t s, uint32_t* pui32ClearOnce,
                           uint32_t* pui32Stored, uint32_t* pui32ClearMask, uint32_t* pui32LoadMask) {
    const SUBPASS_DESC& sub = rp->psSubpasses[s];
    for (uint32_t i = 0; i < sub.ui32ColourCount; ++i) {
        const uint32_t k = hw->aaui32ColourToSlot[s][i];
        const uint32_t a = hw->aui32ColourSlots[k];
        if (a >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) continue;
        const VkAttachmentDescription& desc = rp->asAttachments[a];
        const uint32_t bit = 1u << a;
        if (desc.loadOp == VK_ATTACHMENT_LOAD_OP_LOAD ||
            (rp->abStoredByEarlierPass[a] && (*pui32Stored & bit))) {
            *pui32LoadMask |= 1u << k;
        }
        if (desc.loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR) {
            if (!(*pui32ClearOnce & bit)) {
                *pui32ClearMask |= 1u << k;
                *pui32ClearOnce |= bit;
            } else {
                *pui32LoadMask |= 1u << k;
            }
        }
        if (desc.storeOp == VK_ATTACHMENT_STORE_OP_STORE) *pui32Stored |= bit;
    }
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* pCreateInfo,
                                                  const VkAllocationCallbacks* pAllocator,
                                                  VkRenderPass* pRenderPass) {
    DEVICE* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<unsigned>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO");
    }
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
    for (uint32_t s = 0; bFits && s < pCreateInfo->subpassCount; ++s) {
        if (!SubpassFits(pCreateInfo->pSubpasses[s])) {
            VESK_ERROR("Too many attachment references in subpass %u", s);
            bFits = false;
        }
    }
    if (!bFits) return VK_ERROR_OUT_OF_HOST_MEMORY;

    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_RENDER_PASS, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* rp = reinterpret_cast<RENDER_PASS*>(psObject);
    for (uint32_t i = 0; i < pCreateInfo->attachmentCount; ++i) {
        rp->asAttachments[i] = pCreateInfo->pAttachments[i];
        if (pCreateInfo->pAttachments[i].flags) VESK_ERROR("Unsupported creation flags");
        rp->abStoredByEarlierPass[i] = 0;
    }
    rp->ui32SubPassCount = pCreateInfo->subpassCount;
    sContext.pszDebugLabel = "SUBPASS DESCRIPTIONS COPY";
    rp->psSubpasses = static_cast<SUBPASS_DESC*>(VeskAlloc(&sContext, rp->ui32SubPassCount * sizeof(SUBPASS_DESC)));
    if (!rp->psSubpasses && rp->ui32SubPassCount) {
        VESK_ERROR("Failed to allocate subpass descriptions copy");
        VeskFree(&sContext, rp);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    if (rp->psSubpasses) std::memset(rp->psSubpasses, 0, rp->ui32SubPassCount * sizeof(SUBPASS_DESC));
    for (uint32_t s = 0; s < rp->ui32SubPassCount; ++s) CopySubpass(&rp->psSubpasses[s], pCreateInfo->pSubpasses[s]);
    for (uint32_t d = 0; d < pCreateInfo->dependencyCount; ++d) rp->asDependencies[d] = pCreateInfo->pDependencies[d];

    COMPILER_CONTEXT* ctx = AcquireCompilerContext(psDevice);
    eResult = ctx ? CreateHWPasses(psDevice, rp, &sContext, ctx) : VK_ERROR_OUT_OF_HOST_MEMORY;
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
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &rp->sObject);
    return VK_SUCCESS;
}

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

VKAPI_ATTR void VKAPI_CALL vkGetRenderAreaGranularity(VkDevice, VkRenderPass, VkExtent2D* pGranularity) {
    pGranularity->width = VESK_TILE_SIZE;
    pGranularity->height = VESK_TILE_SIZE;
}

/* ---- Framebuffers ---------------------------------------------------------------------- */

void FramebufferTerminateWords(uint32_t ui32Width, uint32_t ui32Height, uint32_t aui32Words[3]) {
    aui32Words[0] = 0x2000000u;
    aui32Words[1] = (((ui32Width * 0x2000u + 0x3E000u) & 0xFFFC0000u) - 0x40000u) | (((ui32Height + 0x1Fu) >> 5) - 1);
    aui32Words[2] = 0;
}

uint32_t RenderTargetSampleGrid(uint32_t ui32Samples) {
    switch (ui32Samples) {
    case 2:
        return 0x20001u;
    case 4:
        return 0x20002u;
    case 8:
        return 0x40002u;
    default:
        return 0x10001u;
    }
}

namespace {

// The sample count shared by the colour slots of a hardware pass (1 without any); a mismatch is
// reported and the last slot's count is taken.
uint32_t HWPassSamples(const FRAMEBUFFER* fb, const HW_PASS& hw, const char* pszFunction) {
    uint32_t samples = 0;
    for (uint32_t k = 0; k < hw.ui32ColourSlotCount; ++k) {
        const IMAGE_VIEW* view = AttachmentView(fb, hw.aui32ColourSlots[k]);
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

int32_t SetupSPMObject(DEVICE* psDevice, FRAMEBUFFER* fb, uint32_t h, COMPILER_CONTEXT* ctx) {
    const HW_PASS& hw = fb->psRenderPass->psHWPasses[h];
    SPECIAL_OBJECT_DESC desc{};
    desc.eKind = SPECIAL_OBJECT_TEXTURED;
    for (uint32_t k = 0; k < hw.ui32ColourSlotCount && k < VLT_MAX_COLOUR_SLOTS; ++k) {
        desc.ui32SlotMask |= 1u << k;
        const IMAGE_VIEW* view = AttachmentView(fb, hw.aui32ColourSlots[k]);
        if (!view) continue;
        desc.aui32PixFmt[k] = view->psImage->eVLTPixFmt;
        const FORMAT_INFO* info = FindFormatInfo(view->psImage->sInfo.format);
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

void ReleaseFramebufferPasses(FRAMEBUFFER* fb, COMPILER_CONTEXT* ctx, uint32_t ui32Count) {
    DEVICE* psDevice = fb->sObject.psDevice;
    for (uint32_t h = 0; h < ui32Count; ++h) {
        PER_KICK_DATA& p = fb->asPerKickData[h];
        if (ctx && (p.sSPMObject.psHWShader || p.sSPMObject.bOwnsMemory)) ReleaseLoadOpObject(ctx, &p.sSPMObject);
        if (fb->ui32ReferenceCount && p.hRenderTarget) {
            QLXRemoveRenderTarget(psDevice->hConnection, p.hRenderTarget);
            p.hRenderTarget = nullptr;
        }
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
    for (uint32_t i = 0; i < pCreateInfo->attachmentCount; ++i) {
        fb->aui64Attachments[i] = reinterpret_cast<uint64_t>(pCreateInfo->pAttachments[i]);
    }
    fb->ui32Width = pCreateInfo->width;
    fb->ui32Height = pCreateInfo->height;
    fb->ui32Layers = pCreateInfo->layers;
    fb->ui32HWPassCount = rp->ui32HWPassCount;
    for (uint32_t h = 0; h < fb->ui32HWPassCount; ++h) {
        COMPILER_CONTEXT* ctx = AcquireCompilerContext(psDevice);
        int32_t result = VK_ERROR_OUT_OF_HOST_MEMORY;
        if (ctx) {
            HWPassSamples(fb, rp->psHWPasses[h], "SetupFramebuffer");
            result = SetupSPMObject(psDevice, fb, h, ctx);
        }
        if (result < 0) {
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
    fb->ui32ReferenceCount = 0;
    *pFramebuffer = VeskToHandle<VkFramebuffer>(fb);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &fb->sObject);
    pthread_mutex_unlock(&g_sFramebufferMutex);
    return VK_SUCCESS;
}

void FramebufferDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* fb = static_cast<FRAMEBUFFER*>(pvObject);
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(fb->sObject.psDevice);
    pthread_mutex_lock(&g_sFramebufferMutex);
    ReleaseFramebufferPasses(fb, ctx, fb->ui32HWPassCount);
    VeskFree(psContext, fb);
    pthread_mutex_unlock(&g_sFramebufferMutex);
    if (ctx) ReleaseCompilerContext(ctx);
}

/* ---- Recording ------------------------------------------------------------------------- */

namespace {

// Render targets are added by the first begin; a begin on another thread waits until they are,
// so no kick names a target that is still being added.
void AddRenderTargets(FRAMEBUFFER* fb);

void ReferenceFramebuffer(FRAMEBUFFER* fb) {
    pthread_mutex_lock(&g_sPerKickMutex);
    if (__atomic_fetch_add(&fb->ui32ReferenceCount, 1, __ATOMIC_SEQ_CST) == 0) AddRenderTargets(fb);
    pthread_mutex_unlock(&g_sPerKickMutex);
}

void AddRenderTargets(FRAMEBUFFER* fb) {
    DEVICE* psDevice = fb->sObject.psDevice;
    const RENDER_PASS* rp = fb->psRenderPass;
    for (uint32_t h = 0; h < fb->ui32HWPassCount; ++h) {
        RENDER_TARGET_DESC desc{};
        desc.ui32Version = 2;
        desc.hGlobalPB = psDevice->hGlobalPB;
        desc.hSyncPrimContext = psDevice->hSyncPrimContext;
        desc.hDevMemContext = psDevice->hDevMemContext;
        desc.hGlobalEvent = psDevice->hGlobalEvent;
        desc.ui32Width = fb->ui32Width;
        desc.ui32Height = fb->ui32Height;
        desc.ui32SampleGrid = RenderTargetSampleGrid(HWPassSamples(fb, rp->psHWPasses[h], "ReferenceFramebuffer"));
        desc.ui16Word40 = 1;
        desc.ui32Word44 = 0x40000u;
        if (QLXAddRenderTarget(psDevice->hConnection, &desc, &fb->asPerKickData[h].hRenderTarget) != LMCSRV_OK) {
            return;
        }
    }
}

const HW_PASS* CurrentHWPass(const RENDER_PASS_INFO& info, uint32_t* pui32Index) {
    const RENDER_PASS* rp = info.psRenderPass;
    if (!rp || !info.psFramebuffer || info.ui32Subpass >= rp->ui32SubPassCount) return nullptr;
    const uint32_t h = rp->aui32SubpassToHWPass[info.ui32Subpass];
    if (h >= rp->ui32HWPassCount) return nullptr;
    *pui32Index = h;
    return &rp->psHWPasses[h];
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer commandBuffer,
                                                const VkRenderPassBeginInfo* pRenderPassBegin,
                                                VkSubpassContents contents) {
    auto* cb = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    auto* rp = VeskFromHandle<RENDER_PASS>(pRenderPassBegin->renderPass);
    auto* fb = VeskFromHandle<FRAMEBUFFER>(pRenderPassBegin->framebuffer);
    if (rp->sObject.eType != OBJECT_TYPE_RENDER_PASS) {
        VESK_ASSERT_TEXT("(((OBJECT *)psRenderPass)->eType==OBJECT_TYPE_RENDER_PASS)", "Invalid internal object type");
    }
    if (fb->sObject.eType != OBJECT_TYPE_FRAMEBUFFER) {
        VESK_ASSERT_TEXT("(((OBJECT *)psFramebuffer)->eType==OBJECT_TYPE_FRAMEBUFFER)", "Invalid internal object type");
    }
    if (pRenderPassBegin->sType != VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pRenderPassBegin->sType), "VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO");
    }
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    if (cb->sCurrentRenderPassInfo.psRenderPass != nullptr) {
        VESK_ASSERT_TEXT("psCommandBuffer->sCurrentRenderPassInfo.psRenderPass==NULL",
                         "vkCmdBeginRenderPass called inside render pass");
    }
    if (cb->eLevel != VK_COMMAND_BUFFER_LEVEL_PRIMARY) {
        VESK_ASSERT_FAIL("vkCmdBeginRenderPass called in non-primary command buffer");
    }
    VkResult eResult = StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS);
    VeskCommandBufferSetError(cb, eResult);
    if (eResult != VK_SUCCESS) return;

    RENDER_PASS_INFO& info = cb->sCurrentRenderPassInfo;
    const VkRect2D& area = pRenderPassBegin->renderArea;
    info.psRenderPass = rp;
    info.psFramebuffer = fb;
    info.ui32Subpass = 0;
    info.ui32SubpassInHWPass = 0;
    if (area.offset.x < 0) VESK_ASSERT_FAIL("Negative render area offset in x");
    if (area.offset.y < 0) VESK_ASSERT_FAIL("Negative render area offset in y");
    info.sRenderArea[0] = area.offset.x < 0 ? 0 : area.offset.x;
    info.sRenderArea[1] = area.offset.y < 0 ? 0 : area.offset.y;
    info.sRenderArea[2] = area.offset.x + static_cast<int32_t>(area.extent.width);
    info.sRenderArea[3] = area.offset.y + static_cast<int32_t>(area.extent.height);
    // The record holds VLT_MAX_ATTACHMENTS clear values; the framebuffer has no more attachments.
    const uint32_t clearCount =
        pRenderPassBegin->clearValueCount < VLT_MAX_ATTACHMENTS ? pRenderPassBegin->clearValueCount : VLT_MAX_ATTACHMENTS;
    info.ui32ClearValueCount = clearCount;

    ReferenceFramebuffer(fb);

    if (clearCount) std::memcpy(info.asClearValues, pRenderPassBegin->pClearValues, clearCount * sizeof(VkClearValue));
    // Shared by every command buffer recording the pass; stored and read atomically.
    __atomic_store_n(&rp->bDepthStencilClearedByDraw, 0, __ATOMIC_RELAXED);
    for (uint32_t i = 0; i < fb->ui32AttachmentCount && i < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT; ++i) {
        const IMAGE_VIEW* view = AttachmentView(fb, i);
        if (!view || rp->asAttachments[i].loadOp != VK_ATTACHMENT_LOAD_OP_CLEAR) continue;
        const bool partial = area.offset.x != 0 || area.offset.y != 0 ||
                             area.extent.width != view->sSubresource.ui32Width ||
                             area.extent.height != view->sSubresource.ui32Height;
        if (!partial) continue;
        const VkFormat format = rp->asAttachments[i].format;
        const uint32_t aspect = 2u * FormatHasDepth(format) + 4u * FormatHasStencil(format);
        if (!aspect) continue;
        __atomic_store_n(&rp->bDepthStencilClearedByDraw, 1, __ATOMIC_RELAXED);
        VkClearAttachment clear{aspect, i, i < clearCount ? info.asClearValues[i] : VkClearValue{}};
        VkClearRect rect{area, 0, 1};
        eResult = ClearAttachments(cb, 1, &clear, 1, &rect);
        if (eResult != VK_SUCCESS) {
            VeskCommandBufferSetError(cb, eResult);
            break;
        }
    }
    if (cb->psCurrentSubCommand && cb->psCurrentSubCommand->eType == SUB_COMMAND_TYPE_GRAPHICS) {
        cb->psCurrentSubCommand->uPayload.sGraphics.sRenderPassInfo = info;
    }
    if (contents >= 2) VESK_ASSERT_FAIL("Unsupported render pass contents (%d)", static_cast<int>(contents));
}

VKAPI_ATTR void VKAPI_CALL vkCmdNextSubpass(VkCommandBuffer commandBuffer, VkSubpassContents contents) {
    auto* cb = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    if (cb->eLevel != VK_COMMAND_BUFFER_LEVEL_PRIMARY) {
        VESK_ASSERT_FAIL("vkCmdNextSubpass called on non-primary command buffer");
    }
    RENDER_PASS_INFO& info = cb->sCurrentRenderPassInfo;
    const RENDER_PASS* rp = info.psRenderPass;
    // Moving past the last subpass (or outside a pass) has no hardware pass to go to.
    if (!rp || info.ui32Subpass + 1 >= rp->ui32SubPassCount) {
        VESK_ERROR("No next subpass");
        VeskCommandBufferSetError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    const uint32_t s = info.ui32Subpass;
    if (rp->aui32SubpassToHWPass[s] == rp->aui32SubpassToHWPass[s + 1]) {
        const uint32_t j = ++info.ui32SubpassInHWPass;
        HW_PASS* hw = &rp->psHWPasses[rp->aui32SubpassToHWPass[s]];
        if (hw->ui32ColourSlotCount) {
            const VkResult eResult =
                PatchLoadOpObject(hw, cb->psCurrentSubCommand, &hw->asLoadOps[j], &cb->sPoolUsage, nullptr);
            if (eResult != VK_SUCCESS) {
                VeskCommandBufferSetError(cb, eResult);
                return;
            }
        }
    } else {
        VkResult eResult = EndSubCommand(cb);
        if (eResult == VK_SUCCESS) eResult = StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS);
        if (eResult != VK_SUCCESS) {
            VeskCommandBufferSetError(cb, eResult);
            return;
        }
        cb->psCurrentSubCommand->uPayload.sGraphics.sRenderPassInfo = info;
        cb->psCurrentSubCommand->uPayload.sGraphics.sRenderPassInfo.ui32Subpass += 1;
        info.ui32SubpassInHWPass = 0;
    }
    info.ui32Subpass += 1;
    if (contents >= 2) VESK_ASSERT_FAIL("Unsupported render pass contents (%d)", static_cast<int>(contents));
}

VKAPI_ATTR void VKAPI_CALL vkCmdEndRenderPass(VkCommandBuffer commandBuffer) {
    auto* cb = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    if (!VeskCommandBufferRecording(cb, __func__)) return;
    if (cb->sCurrentRenderPassInfo.psRenderPass == nullptr) {
        VESK_ASSERT_TEXT("psCommandBuffer->sCurrentRenderPassInfo.psRenderPass!=NULL",
                         "vkCmdEndRenderPass called outside render pass");
    }
    if (cb->sCurrentRenderPassInfo.psFramebuffer == nullptr) {
        VESK_ASSERT_TEXT("psCommandBuffer->sCurrentRenderPassInfo.psFramebuffer!=NULL",
                         "vkCmdEndRenderPass called outside render pass");
    }
    const VkResult eResult = EndSubCommand(cb);
    if (eResult != VK_SUCCESS) {
        VeskCommandBufferSetError(cb, eResult);
        return;
    }
    std::memset(&cb->sCurrentRenderPassInfo, 0, sizeof(cb->sCurrentRenderPassInfo));
}

/* ---- Per-kick data --------------------------------------------------------------------- */

void SetupPBEState(const FRAMEBUFFER* fb, uint32_t ui32Index, const VARIDEX_RT_OUTPUT* psOutput,
                   const IMAGE_VIEW* psView, uint32_t aui32AddrWords[2], uint32_t aui32StateWords[6],
                   bool bResolve, const int32_t aiArea[4]) {
    const IMAGE* image = psView->psImage;
    const FORMAT_INFO* info = FindFormatInfo(image->sInfo.format);
    PBE_STATE_DESC desc{};
    desc.ePixFmt = image->eVLTPixFmt;
    desc.bEightBitAccum = info && (info->ui32AccumKind == 1 || info->ui32AccumKind == 2);
    desc.ui64DevAddr = psView->ui64SubresourceAddr;
    desc.ui32MemLayout = image->eMemLayout;
    const uint32_t bpp = GetPixelFormatBitsPerPixel(image->eVLTPixFmt);
    desc.ui32Stride = bpp ? psView->sSubresource.ui32RowPitch * 8 / bpp : 0;
    desc.ui32Width = psView->sSubresource.ui32Width;
    desc.ui32Height = psView->sSubresource.ui32Height;
    desc.bStateWordFlag = bResolve ? 1 : 0;
    PBE_REGION region{};
    region.ui32XOrigin = static_cast<uint32_t>(aiArea[0]);
    region.ui32YOrigin = static_cast<uint32_t>(aiArea[1]);
    // Compared less one as unsigned: a bound of 0 counts as no bound.
    const uint32_t fbX = fb->ui32Width - 1, areaX = static_cast<uint32_t>(aiArea[2]) - 1;
    const uint32_t fbY = fb->ui32Height - 1, areaY = static_cast<uint32_t>(aiArea[3]) - 1;
    region.ui32LastX = fbX < areaX ? fbX : areaX;
    region.ui32LastY = fbY < areaY ? fbY : areaY;
    uint32_t reg = psOutput ? (psOutput->ui32Kind == VARIDEX_RT_OUTPUT_TILE_BUFFER ? psOutput->ui32TileBufferRegister
                                                                                    : psOutput->ui32OutputRegister)
                            : 0;
    if (reg > 3) {
        VESK_ASSERT_FAIL("Invalid output register");
        reg = 0;
    }
    region.ui32OutputReg = reg;
    region.ui16Target = static_cast<uint16_t>(ui32Index);
    PackPBEStateWords(&desc, &region, aui32AddrWords, aui32StateWords);
}

int32_t FramebufferGeneratePerKickData(POOL_USAGE* psPool, FRAMEBUFFER* fb, LMCVARIDEX_CONTEXT hContext,
                                       uint32_t h, const int32_t aiArea[4]) {
    DEVICE* psDevice = fb->sObject.psDevice;
    COMPILER_CONTEXT* ctx = nullptr;
    if (!hContext) {
        ctx = AcquireCompilerContext(psDevice);
        if (!ctx) return VK_ERROR_OUT_OF_HOST_MEMORY;
        hContext = ctx->hVaridexContext;
    }
    auto finish = [&](int32_t result) {
        if (ctx) ReleaseCompilerContext(ctx);
        return result;
    };
    const RENDER_PASS* rp = fb->psRenderPass;
    const HW_PASS& hw = rp->psHWPasses[h];
    PER_KICK_DATA& p = fb->asPerKickData[h];
    VARIDEX_EOT_INPUT input{};
    VARIDEX_EOT_SLOT_MAP map{};
    uint32_t n = 0;
    const VARIDEX_RT_OUTPUT* outputs = hw.hMRTSetup ? hw.hMRTSetup->psOutputs : nullptr;
    for (uint32_t k = 0; k < hw.ui32ColourSlotCount && k < VLT_MAX_COLOUR_SLOTS; ++k) {
        const uint32_t a = hw.aui32ColourSlots[k];
        const IMAGE_VIEW* view = AttachmentView(fb, a);
        if (!view || rp->asAttachments[a].storeOp != VK_ATTACHMENT_STORE_OP_STORE) continue;
        input.ui32SampleCount = view->psImage->sInfo.samples;
        SetupPBEState(fb, k, outputs ? &outputs[k] : nullptr, view, p.aaui32PBEAddrWords[k], p.aaui32PBEStateWords[k],
                      false, aiArea);
        input.asEmits[n].aui32AddrWords[0] = p.aaui32PBEAddrWords[k][0];
        input.asEmits[n].aui32AddrWords[1] = p.aaui32PBEAddrWords[k][1];
        map.aui32Slots[n] = k;
        ++n;
    }
    if (hw.bHasResolve) {
        for (uint32_t k = 0; k < hw.ui32ColourSlotCount && k < VLT_MAX_COLOUR_SLOTS; ++k) {
            const uint32_t r = hw.aui32Resolves[k];
            const IMAGE_VIEW* view = r == VESK_ATTACHMENT_NONE ? nullptr : AttachmentView(fb, r);
            if (!view) continue;
            if (n >= VARIDEX_EOT_MAX_EMITS) {
                // The input and the PBE words have room for eight emits.
                VESK_ERROR("Too many stored and resolved colour slots");
                return finish(VK_ERROR_OUT_OF_HOST_MEMORY);
            }
            SetupPBEState(fb, n, outputs ? &outputs[k] : nullptr, view, p.aaui32PBEAddrWords[n],
                          p.aaui32PBEStateWords[n], true, aiArea);
            input.asEmits[n].aui32AddrWords[0] = p.aaui32PBEAddrWords[n][0];
            input.asEmits[n].aui32AddrWords[1] = p.aaui32PBEAddrWords[n][1];
            map.aui32Slots[n] = k;
            ++n;
        }
    }
    VARIDEX_EOT_OUTPUT output{};
    int backEndResult = 0;
    if (n > 0) {
        const uint32_t tileBuffers = hw.hMRTSetup ? hw.hMRTSetup->ui32TileBufferCount : 0;
        for (uint32_t t = 0; t < tileBuffers && t < psDevice->ui32TileBufferCount; ++t) {
            const uint64_t addr = psDevice->apsTileBuffers[t]->sDevVAddr;
            input.aui32TileBufferAddrs[t][0] = static_cast<uint32_t>(addr);
            input.aui32TileBufferAddrs[t][1] = static_cast<uint32_t>(addr >> 32);
        }
        map.ui32EmitCount = n;
        backEndResult = LMCVaridexGenerateEndOfTileProgram(hContext, hw.hMRTSetup,
                                                           n == hw.ui32ColourSlotCount ? nullptr : &map, &input, &output);
    } else {
        PBE_STATE_DESC desc{};
        desc.ui32Stride = 1;
        desc.ui32Width = fb->ui32Width;
        desc.ui32Height = fb->ui32Height;
        desc.bAddressWordFlag = 1;
        PBE_REGION region{0, 0, fb->ui32Width - 1, 0, fb->ui32Height - 1, 0, 0, 0};
        PackPBEStateWords(&desc, &region, p.aaui32PBEAddrWords[0], p.aaui32PBEStateWords[0]);
        input.asEmits[0].aui32AddrWords[0] = p.aaui32PBEAddrWords[0][0];
        input.asEmits[0].aui32AddrWords[1] = p.aaui32PBEAddrWords[0][1];
        backEndResult = LMCVaridexGenerateEndOfTileProgram(hContext, nullptr, nullptr, &input, &output);
    }
    if (backEndResult != 0) {
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "FramebufferGeneratePerKickData",
                        "Failed to generate EOT program");
        return finish(VK_ERROR_OUT_OF_HOST_MEMORY);
    }
    int32_t result = 0;
    uint64_t codeAddr = 0;
    if (VeskBufferWriteDwords(psPool, POOL_ROW_SHADER_CODE, 0, reinterpret_cast<const uint32_t*>(output.pui8Code),
                              (output.ui32CodeSizeInBytes + 3) / 4, &codeAddr) != VK_SUCCESS) {
        result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    } else {
        p.ui64EndOfTileCodeAddr = codeAddr;
        PDS_PIXEL_EVENT_PROGRAM program{};
        PDSEncodeVSCTask(program.aui32TaskWords, codeAddr, output.ui32TempRegisterCount, 0, 0);
        uint32_t* data = nullptr;
        uint64_t dataAddr = 0;
        const VkResult eResult = VeskBufferGetSpaceInDwords(psPool, POOL_ROW_PDS, 0, psDevice->ui32PixelEventDataSizeDwords,
                                                            &data, &dataAddr);
        if (eResult != VK_SUCCESS) {
            result = eResult;
        } else {
            p.ui64PixelEventDataAddr = dataAddr;
            PDSGeneratePixelEventProgram(&program, data, PDS_GENERATE_DATA_SEGMENT);
        }
    }
    LMCVaridexCleanupEndOfTileProgram(hContext, &output);
    return finish(result);
}

/* ---- Steps of EndSubCommand ------------------------------------------------------------- */

VkResult PassTerminateStateWords(COMMAND_BUFFER*, SUB_COMMAND* psSubCommand, uint32_t aui32Words[3]) {
    const RENDER_PASS_INFO& info = psSubCommand->uPayload.sGraphics.sRenderPassInfo;
    uint32_t h = 0;
    if (!CurrentHWPass(info, &h)) {
        // A primary's graphics work always belongs to a hardware pass.
        VESK_ERROR("Graphics sub-command outside a render pass");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    std::memcpy(aui32Words, info.psFramebuffer->asPerKickData[h].aui32TerminateWords, 3 * sizeof(uint32_t));
    return VK_SUCCESS;
}

VkResult SetupTAKickPassState(COMMAND_BUFFER* cb, SUB_COMMAND* sc) {
    SUB_COMMAND_GRAPHICS& g = sc->uPayload.sGraphics;
    TA_KICK_DATA& k = g.sTAKick;
    const RENDER_PASS_INFO& info = g.sRenderPassInfo;
    uint32_t h = 0;
    const HW_PASS* hw = CurrentHWPass(info, &h);
    if (!hw) {
        VESK_ERROR("Graphics sub-command outside a render pass");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const RENDER_PASS* rp = info.psRenderPass;
    FRAMEBUFFER* fb = info.psFramebuffer;
    const DEVICE* device = cb->sObject.psDevice;
    const bool fullArea = info.sRenderArea[0] == 0 && info.sRenderArea[1] == 0 &&
                          info.sRenderArea[2] == static_cast<int32_t>(fb->ui32Width) &&
                          info.sRenderArea[3] == static_cast<int32_t>(fb->ui32Height);
    // b: depth/stencil.
    const IMAGE_VIEW* dsView = hw->ui32DepthStencil == VESK_ATTACHMENT_NONE ? nullptr : AttachmentView(fb, hw->ui32DepthStencil);
    uint32_t dsSamples = 1;
    if (dsView) {
        const IMAGE* image = dsView->psImage;
        const VkAttachmentDescription& a = rp->asAttachments[hw->ui32DepthStencil];
        ZLS_INPUT in{};
        in.bHasDepthBits = GetPixelFormatDepthBits(image->eVLTPixFmt) != 0;
        in.bHasStencilBits = GetPixelFormatStencilBits(image->eVLTPixFmt) != 0;
        in.ui64DepthAddr = in.bHasDepthBits ? dsView->ui64SubresourceAddr : 0;
        in.ui64StencilAddr = in.bHasStencilBits ? dsView->ui64SubresourceAddr : 0;
        in.eLoadOp = a.loadOp;
        in.eStoreOp = a.storeOp;
        in.eStencilLoadOp = a.stencilLoadOp;
        in.eStencilStoreOp = a.stencilStoreOp;
        in.bClearedByDraw = __atomic_load_n(&rp->bDepthStencilClearedByDraw, __ATOMIC_RELAXED) != 0;
        in.bFullArea = fullArea;
        CalculateTileGrid(image->sInfo.samples, (dsView->sSubresource.ui32Width + 31) & ~31u,
                          (dsView->sSubresource.ui32Height + 31) & ~31u, &in.ui64TilesX, &in.ui64TilesY, &in.ui32XScale,
                          &in.ui32YScale);
        in.ui32MemoryLayout = image->eMemLayout;
        in.ui32PixFmt = image->eVLTPixFmt;
        if (hw->ui32DepthStencil < info.ui32ClearValueCount) {
            in.fDepthClearValue = info.asClearValues[hw->ui32DepthStencil].depthStencil.depth;
            in.ui32StencilClearValue = info.asClearValues[hw->ui32DepthStencil].depthStencil.stencil;
        }
        dsSamples = image->sInfo.samples;
        SetupTAKickDepthStencil(&k, &in, hw->bEnableFastColourClear != 0);
    } else {
        SetupTAKickDepthStencil(&k, nullptr, hw->bEnableFastColourClear != 0);
    }
    // c.
    if (hw->ui32ColourSlotCount == 0) k.ui32Flags |= TA_KICK_FLAG_NO_COLOUR;
    // d.
    pthread_mutex_lock(&g_sPerKickMutex);
    int32_t result = FramebufferGeneratePerKickData(&cb->sPoolUsage, fb, nullptr, h, info.sRenderArea);
    if (result != 0) {
        pthread_mutex_unlock(&g_sPerKickMutex);
        return static_cast<VkResult>(result);
    }
    // e.
    PER_KICK_DATA& p = fb->asPerKickData[h];
    k.ui64PixelEventCodeAddr = device->ui32PixelEventProgramAddr;
    k.ui64PixelEventDataAddr = p.ui64PixelEventDataAddr;
    k.ui32PixelEventDataSize = device->ui32PixelEventDataSizeWord;
    std::memcpy(k.aui32PBEState, p.aaui32PBEStateWords, sizeof(k.aui32PBEState));
    if (hw->ui32ColourSlotCount) {
        result = PatchPassBackgroundObjects(&cb->sPoolUsage, sc, h);
        if (result != 0) {
            pthread_mutex_unlock(&g_sPerKickMutex);
            return static_cast<VkResult>(result);
        }
    }
    const LOAD_OP_OBJECT& first = hw->asLoadOps[0];
    std::memcpy(k.aui32BackgroundObject, first.psHWShader ? first.aui32StateWords : p.sSPMObject.aui32StateWords,
                sizeof(k.aui32BackgroundObject));
    std::memcpy(k.aui32SPMBackgroundObject, p.sSPMObject.aui32StateWords, sizeof(k.aui32SPMBackgroundObject));
    k.hRenderTarget = p.hRenderTarget;
    pthread_mutex_unlock(&g_sPerKickMutex);
    // g: clear colours of the slots that live on chip, by output register.
    std::memset(k.aui32ClearColour, 0, sizeof(k.aui32ClearColour));
    for (uint32_t s = 0; hw->hMRTSetup && s < hw->ui32ColourSlotCount && s < hw->hMRTSetup->ui32SlotCount; ++s) {
        const VARIDEX_RT_OUTPUT& out = hw->hMRTSetup->psOutputs[s];
        if (out.ui32Kind != VARIDEX_RT_OUTPUT_ON_CHIP) continue;
        const uint32_t a = hw->aui32ColourSlots[s];
        const FORMAT_INFO* fi = FindFormatInfo(rp->asAttachments[a].format);
        if (!fi) continue;
        uint32_t packed[4] = {0, 0, 0, 0};
        const VkClearColorValue colour = a < info.ui32ClearValueCount ? info.asClearValues[a].color : VkClearColorValue{};
        if (FormatIsFloat(static_cast<VkFormat>(fi->eFormat)) || FormatIsNormalised(static_cast<VkFormat>(fi->eFormat))) {
            ConvertFloatToAccum(fi, colour.float32, packed);
        } else {
            ConvertRawToAccum(fi, colour.uint32, packed);
        }
        const uint32_t dwords = (fi->ui32AccumBytes + 3) / 4;
        // Only the eight words of the kick are written, whatever register the set-up names.
        for (uint32_t w = 0; w < dwords && w < 4 && out.ui32OutputRegister + w < 8; ++w) {
            k.aui32ClearColour[out.ui32OutputRegister + w] = packed[w];
        }
    }
    // h.
    uint32_t firstSamples = 1;
    if (hw->ui32ColourSlotCount) {
        const IMAGE_VIEW* view = AttachmentView(fb, hw->aui32ColourSlots[0]);
        if (view) firstSamples = view->psImage->sInfo.samples;
    }
    k.ui32SampleCountCode =
        TAKickSampleCountCode(TAKickPassSampleCount(hw->ui32ColourSlotCount, firstSamples, dsView != nullptr, dsSamples));
    return VK_SUCCESS;
}
