// Hardware passes: a render pass's subpasses merged at creation (each a pass of its own when the
// "DisableSubpassMerging" hint is not 0, or when its depth/stencil attachment is another than the
// pass's), each with its colour slots, render-target set-up, the load-op objects of its merged
// subpasses and what it loads and stores of its depth/stencil attachment. Runs at render-pass
// creation, on any thread; the only shared state it changes is the device's tile buffers
// (vesk/core/tile_buffer).
#include <cstdio>
#include <cstring>

#include "core/compiler_context.h"
#include "core/device.h"
#include "core/format.h"
#include "core/init.h"
#include "core/render_pass.h"

#define VESK_SOURCE_PATH "vesk/core/hw_pass"

namespace {

uint32_t SlotOf(const HW_PASS& hw, uint32_t attachment) {
    for (uint32_t k = 0; k < hw.ui32ColourSlotCount; ++k) {
        if (hw.aui32ColourSlots[k] == attachment) return k;
    }
    return VESK_ATTACHMENT_NONE;
}

// Whether no subpass before s uses attachment a, in any role.
bool FirstUsedBy(const RENDER_PASS* rp, uint32_t s, uint32_t a) {
    const auto names = [a](const ATTACHMENT_REF* refs, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (refs[i].ui32Attachment == a) return true;
        }
        return false;
    };
    for (uint32_t t = 0; t < s; ++t) {
        const SUBPASS_DESC& sub = rp->psSubpasses[t];
        if (sub.ui32DepthStencil == a || names(sub.asColours, sub.ui32ColourCount) ||
            names(sub.asInputs, sub.ui32InputCount) || names(sub.asResolves, sub.ui32ResolveCount)) {
            return false;
        }
    }
    return true;
}

// An input attachment that subpass s is the first to use, and whose load op clears it, must read
// the clear value, which its memory does not hold: a single-sampled colour attachment takes a slot
// of the pass (after the subpass's colour attachments), which the subpass's load op clears and its
// pipelines read, while the pass has room for a slot (else it is read from memory).
void SlotClearedInputs(const RENDER_PASS* rp, HW_PASS& hw, const SUBPASS_DESC& sub, uint32_t s) {
    for (uint32_t i = 0; i < sub.ui32InputCount; ++i) {
        const uint32_t a = sub.asInputs[i].ui32Attachment;
        if (a >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT || SlotOf(hw, a) != VESK_ATTACHMENT_NONE) continue;
        const VkAttachmentDescription& desc = rp->asAttachments[a];
        if (desc.loadOp != VK_ATTACHMENT_LOAD_OP_CLEAR || desc.samples != VK_SAMPLE_COUNT_1_BIT ||
            FormatHasDepth(desc.format) || FormatHasStencil(desc.format) || !FirstUsedBy(rp, s, a)) {
            continue;
        }
        if (hw.ui32ColourSlotCount >= VLT_MAX_COLOUR_SLOTS) return;
        hw.aui32ColourSlots[hw.ui32ColourSlotCount++] = a;
    }
}

// Subpass s's input attachments, once its colour attachments hold their slots: each is read from
// the slot that holds the same attachment (what s or an earlier subpass of the pass writes is on
// chip), or from memory when none does (VESK_ATTACHMENT_NONE).
void MapInputs(HW_PASS& hw, const SUBPASS_DESC& sub, uint32_t s) {
    for (uint32_t i = 0; i < sub.ui32InputCount; ++i) {
        hw.aaui32Inputs[s][i] = sub.asInputs[i].ui32Attachment;
        hw.aaui32InputToSlot[s][i] = SlotOf(hw, sub.asInputs[i].ui32Attachment);
    }
}

void OpenHWPass(RENDER_PASS* rp, uint32_t s) {
    const SUBPASS_DESC& sub = rp->psSubpasses[s];
    const uint32_t h = rp->ui32HWPassCount;
    HW_PASS& hw = rp->psHWPasses[h];
    hw.ui32SubpassCount = 1;
    hw.aui32Subpasses[0] = s;
    // The colour slots are the subpass's colour references in order; an unused reference
    // (VK_ATTACHMENT_UNUSED) takes no slot and maps to none.
    hw.ui32ColourSlotCount = 0;
    for (uint32_t i = 0; i < sub.ui32ColourCount; ++i) {
        const uint32_t a = sub.asColours[i].ui32Attachment;
        if (a == VK_ATTACHMENT_UNUSED) {
            hw.aaui32ColourToSlot[s][i] = VESK_ATTACHMENT_NONE;
            continue;
        }
        const uint32_t k = hw.ui32ColourSlotCount++;
        hw.aui32ColourSlots[k] = a;
        hw.aaui32ColourToSlot[s][i] = k;
    }
    SlotClearedInputs(rp, hw, sub, s);
    MapInputs(hw, sub, s);
    hw.ui32DepthStencil = sub.ui32DepthStencil;
    hw.bHasResolve = 0;
    for (uint32_t& r : hw.aui32Resolves) r = VESK_ATTACHMENT_NONE;
    for (uint32_t i = 0; i < sub.ui32ResolveCount; ++i) {
        const uint32_t k = hw.aaui32ColourToSlot[s][i];
        if (sub.asResolves[i].ui32Attachment != VK_ATTACHMENT_UNUSED && k != VESK_ATTACHMENT_NONE) {
            hw.aui32Resolves[k] = sub.asResolves[i].ui32Attachment;
            hw.bHasResolve = 1;
        }
    }
    rp->aui32SubpassToHWPass[s] = h;
    rp->ui32HWPassCount += 1;
}

bool JoinHWPass(RENDER_PASS* rp, uint32_t s) {
    const SUBPASS_DESC& sub = rp->psSubpasses[s];
    const uint32_t h = rp->ui32HWPassCount - 1;
    HW_PASS& hw = rp->psHWPasses[h];
    for (uint32_t i = 0; i < sub.ui32ColourCount; ++i) {
        const uint32_t a = sub.asColours[i].ui32Attachment;
        if (a == VK_ATTACHMENT_UNUSED) {
            hw.aaui32ColourToSlot[s][i] = VESK_ATTACHMENT_NONE;
            continue;
        }
        uint32_t k = SlotOf(hw, a);
        if (k == VESK_ATTACHMENT_NONE) {
            // The slot arrays hold one entry per attachment description.
            if (hw.ui32ColourSlotCount >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) return false;
            k = hw.ui32ColourSlotCount++;
            hw.aui32ColourSlots[k] = a;
        }
        hw.aaui32ColourToSlot[s][i] = k;
    }
    SlotClearedInputs(rp, hw, sub, s);
    MapInputs(hw, sub, s);
    // A subpass without a depth/stencil attachment leaves the pass's attached.
    if (sub.ui32DepthStencil != VESK_ATTACHMENT_NONE) hw.ui32DepthStencil = sub.ui32DepthStencil;
    for (uint32_t i = 0; i < sub.ui32ResolveCount; ++i) {
        if (sub.asResolves[i].ui32Attachment == VESK_ATTACHMENT_NONE) continue;
        if (hw.aaui32ColourToSlot[s][i] == VESK_ATTACHMENT_NONE) continue;
        hw.aui32Resolves[hw.aaui32ColourToSlot[s][i]] = sub.asResolves[i].ui32Attachment;
        hw.bHasResolve = 1;
    }
    hw.aui32Subpasses[hw.ui32SubpassCount++] = s;
    rp->aui32SubpassToHWPass[s] = h;
    return true;
}

// One hardware pass loads and stores one depth/stencil attachment: a subpass with another one
// cannot join the pass.
bool SharesDepthStencil(const HW_PASS& hw, const SUBPASS_DESC& sub) {
    return sub.ui32DepthStencil == VESK_ATTACHMENT_NONE || hw.ui32DepthStencil == VESK_ATTACHMENT_NONE ||
           sub.ui32DepthStencil == hw.ui32DepthStencil;
}

// Whether a subpass of a hardware pass after h uses attachment a as its depth/stencil attachment or
// reads it as an input attachment (from memory).
bool UsedAfterHWPass(const RENDER_PASS* rp, uint32_t h, uint32_t a) {
    for (uint32_t s = 0; s < rp->ui32SubPassCount; ++s) {
        if (rp->aui32SubpassToHWPass[s] <= h) continue;
        const SUBPASS_DESC& sub = rp->psSubpasses[s];
        if (sub.ui32DepthStencil == a) return true;
        for (uint32_t i = 0; i < sub.ui32InputCount; ++i) {
            if (sub.asInputs[i].ui32Attachment == a) return true;
        }
    }
    return false;
}

}  // namespace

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
    const bool bMerge = VeskAppHints().ui32DisableSubpassMerging == 0;
    for (uint32_t s = 0; s < rp->ui32SubPassCount; ++s) {
        if (s == 0 || !bMerge || !SharesDepthStencil(rp->psHWPasses[rp->ui32HWPassCount - 1], rp->psSubpasses[s])) {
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
    // A depth/stencil attachment that a later hardware pass uses is stored by the pass, whatever
    // its store ops, and marked as the colour attachments are; the last pass that uses it keeps the
    // application's store ops.
    for (uint32_t h = 0; h < rp->ui32HWPassCount; ++h) {
        HW_PASS& hw = rp->psHWPasses[h];
        const uint32_t a = hw.ui32DepthStencil;
        hw.bDepthStencilStoredForLaterPass = a < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT && UsedAfterHWPass(rp, h, a);
        if (hw.bDepthStencilStoredForLaterPass) rp->abStoredByEarlierPass[a] = 1;
    }
    uint32_t clearOnce = 0;
    uint32_t stored = 0;
    for (uint32_t h = 0; h < rp->ui32HWPassCount; ++h) {
        HW_PASS& hw = rp->psHWPasses[h];
        // A depth/stencil attachment an earlier hardware pass stored is loaded, whatever its load
        // ops: the first pass that uses it applies them.
        const uint32_t ds = hw.ui32DepthStencil;
        const uint32_t dsBit = ds < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT ? 1u << ds : 0;
        hw.bDepthStencilLoadedFromEarlierPass = (stored & dsBit) != 0;
        if (hw.bDepthStencilStoredForLaterPass) stored |= dsBit;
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
            // A slot an earlier merged subpass cleared is on chip: loading it would drop what was
            // drawn since.
            desc.ui32LoadMask = loadMask & remainingLoad & remainingClear;
            LOAD_OP_OBJECT& obj = hw.asLoadOps[j];
            if (!desc.ui32ClearMask && !desc.ui32LoadMask) {
                obj.psHWShader = nullptr;
                continue;
            }
            char name[48];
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

void RenderPassLoadOpMasks(const RENDER_PASS* rp, const HW_PASS* hw, uint32_t s, uint32_t* pui32ClearOnce,
                           uint32_t* pui32Stored, uint32_t* pui32ClearMask, uint32_t* pui32LoadMask) {
    const SUBPASS_DESC& sub = rp->psSubpasses[s];
    for (uint32_t i = 0; i < sub.ui32ColourCount; ++i) {
        const uint32_t k = hw->aaui32ColourToSlot[s][i];
        if (k >= hw->ui32ColourSlotCount) continue;  // an unused reference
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
    // An input attachment that holds a slot and meets its clearing load op here for the first time
    // (one that the subpass is the first to use) is cleared.
    for (uint32_t i = 0; i < sub.ui32InputCount; ++i) {
        const uint32_t k = hw->aaui32InputToSlot[s][i];
        if (k >= hw->ui32ColourSlotCount) continue;
        const uint32_t a = hw->aui32ColourSlots[k];
        const uint32_t bit = 1u << a;
        if (rp->asAttachments[a].loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR && !(*pui32ClearOnce & bit)) {
            *pui32ClearMask |= 1u << k;
            *pui32ClearOnce |= bit;
        }
    }
}
