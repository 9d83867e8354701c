// Hardware passes: a render pass's subpasses merged at creation (each a pass of its own when the
// "DisableSubpassMerging" hint is not 0, or when it cannot join the pass before it: see CanJoin),
// each with its colour slots, render-target set-up, the load-op objects of its merged subpasses
// and what it loads and stores of its colour and depth/stencil attachments, carried from each
// hardware pass to the next through memory. Runs at render-pass creation, on any thread; the only
// shared state it changes is the device's tile buffers (vesk/core/tile_buffer).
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

// The sample count of a subpass's colour attachments, or of its depth/stencil attachment without
// any; 0 for a subpass with neither.
uint32_t SubpassSamples(const RENDER_PASS* rp, const SUBPASS_DESC& sub) {
    for (uint32_t i = 0; i < sub.ui32ColourCount; ++i) {
        const uint32_t a = sub.asColours[i].ui32Attachment;
        if (a < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) return rp->asAttachments[a].samples;
    }
    const uint32_t ds = sub.ui32DepthStencil;
    return ds < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT ? rp->asAttachments[ds].samples : 0;
}

// An input attachment that subpass s is the first to use, and whose load op clears it, must read
// the clear value, which its memory does not hold: a single-sampled colour attachment takes a slot
// of a single-sampled pass (after the subpass's colour attachments), which the subpass's load op
// clears and its pipelines read, while the pass has room for a slot (else it is read from memory).
void SlotClearedInputs(const RENDER_PASS* rp, HW_PASS& hw, const SUBPASS_DESC& sub, uint32_t s) {
    for (uint32_t i = 0; i < sub.ui32InputCount; ++i) {
        const uint32_t a = sub.asInputs[i].ui32Attachment;
        if (a >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT || SlotOf(hw, a) != VESK_ATTACHMENT_NONE) continue;
        const VkAttachmentDescription& desc = rp->asAttachments[a];
        if (desc.loadOp != VK_ATTACHMENT_LOAD_OP_CLEAR || desc.samples != VK_SAMPLE_COUNT_1_BIT ||
            hw.ui32SampleCount > 1 || FormatHasDepth(desc.format) || FormatHasStencil(desc.format) ||
            !FirstUsedBy(rp, s, a)) {
            continue;
        }
        if (hw.ui32ColourSlotCount >= VLT_MAX_COLOUR_SLOTS) return;
        hw.aui32ColourSlots[hw.ui32ColourSlotCount++] = a;
        hw.ui32SampleCount = 1;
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
    hw.ui32SampleCount = SubpassSamples(rp, sub);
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
    if (!hw.ui32SampleCount) hw.ui32SampleCount = SubpassSamples(rp, sub);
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

// Whether a subpass of the hardware pass resolves into attachment a.
bool ResolvesInto(const HW_PASS& hw, uint32_t a) {
    for (uint32_t k = 0; hw.bHasResolve && k < hw.ui32ColourSlotCount; ++k) {
        if (hw.aui32Resolves[k] == a) return true;
    }
    return false;
}

// Whether subpass s can join hardware pass hw. One pass loads and stores one depth/stencil
// attachment and renders at one sample count. It writes its resolves, and its depth/stencil
// attachment, to memory only at its end, where the resolves take its slots as they are then: a
// subpass that draws into or reads what an earlier subpass of the pass resolves into, draws into a
// slot that one resolves from, or reads the pass's depth/stencil attachment as an input
// attachment, starts a pass of its own.
bool CanJoin(const RENDER_PASS* rp, const HW_PASS& hw, const SUBPASS_DESC& sub) {
    if (sub.ui32DepthStencil != VESK_ATTACHMENT_NONE && hw.ui32DepthStencil != VESK_ATTACHMENT_NONE &&
        sub.ui32DepthStencil != hw.ui32DepthStencil) {
        return false;
    }
    const uint32_t samples = SubpassSamples(rp, sub);
    if (samples && hw.ui32SampleCount && samples != hw.ui32SampleCount) return false;
    for (uint32_t i = 0; i < sub.ui32ColourCount; ++i) {
        const uint32_t a = sub.asColours[i].ui32Attachment;
        if (a == VK_ATTACHMENT_UNUSED) continue;
        const uint32_t k = SlotOf(hw, a);
        if (ResolvesInto(hw, a) || (k != VESK_ATTACHMENT_NONE && hw.aui32Resolves[k] != VESK_ATTACHMENT_NONE)) {
            return false;
        }
    }
    for (uint32_t i = 0; i < sub.ui32InputCount; ++i) {
        const uint32_t a = sub.asInputs[i].ui32Attachment;
        if (a == VK_ATTACHMENT_UNUSED) continue;
        if (ResolvesInto(hw, a) || a == hw.ui32DepthStencil) return false;
    }
    return true;
}

// Whether a subpass of a hardware pass after h uses attachment a as a colour or depth/stencil
// attachment or reads it as an input attachment: it needs what earlier passes left in memory. (A
// resolve into it overwrites it.)
bool UsedAfterHWPass(const RENDER_PASS* rp, uint32_t h, uint32_t a) {
    const auto names = [a](const ATTACHMENT_REF* refs, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (refs[i].ui32Attachment == a) return true;
        }
        return false;
    };
    for (uint32_t s = 0; s < rp->ui32SubPassCount; ++s) {
        if (rp->aui32SubpassToHWPass[s] <= h) continue;
        const SUBPASS_DESC& sub = rp->psSubpasses[s];
        if (sub.ui32DepthStencil == a || names(sub.asColours, sub.ui32ColourCount) ||
            names(sub.asInputs, sub.ui32InputCount)) {
            return true;
        }
    }
    return false;
}

// The attachments (a bit each) that hardware pass hw writes to memory: the slots it stores, the
// targets it resolves into, and its depth/stencil attachment when it stores that for a later pass.
uint32_t WrittenToMemory(const HW_PASS& hw) {
    uint32_t written = 0;
    for (uint32_t k = 0; k < hw.ui32ColourSlotCount; ++k) {
        const uint32_t a = hw.aui32ColourSlots[k];
        if ((hw.ui32ColourStoreMask >> k & 1u) && a < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) written |= 1u << a;
        const uint32_t r = hw.aui32Resolves[k];
        if (hw.bHasResolve && r < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) written |= 1u << r;
    }
    if (hw.bDepthStencilStoredForLaterPass) written |= 1u << hw.ui32DepthStencil;
    return written;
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
        if (s == 0 || !bMerge || !CanJoin(rp, rp->psHWPasses[rp->ui32HWPassCount - 1], rp->psSubpasses[s])) {
            OpenHWPass(rp, s);
        } else if (!JoinHWPass(rp, s)) {
            HWPASS_ERROR("Too many colour slots in one hardware pass");
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    // A colour or depth/stencil attachment that a later hardware pass uses is stored by the pass,
    // whatever its store ops, and marked; otherwise the pass keeps the application's store ops (so
    // the last pass that uses it applies them). A resolve target that a later pass uses is marked:
    // the resolve writes it.
    for (uint32_t h = 0; h < rp->ui32HWPassCount; ++h) {
        HW_PASS& hw = rp->psHWPasses[h];
        hw.ui32ColourStoreMask = 0;
        for (uint32_t k = 0; k < hw.ui32ColourSlotCount; ++k) {
            const uint32_t a = hw.aui32ColourSlots[k];
            const uint32_t r = hw.aui32Resolves[k];
            if (hw.bHasResolve && r < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT && UsedAfterHWPass(rp, h, r)) {
                rp->abStoredByEarlierPass[r] = 1;
            }
            if (a >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) continue;
            const bool later = UsedAfterHWPass(rp, h, a);
            if (later || rp->asAttachments[a].storeOp == VK_ATTACHMENT_STORE_OP_STORE) {
                hw.ui32ColourStoreMask |= 1u << k;
            }
            if (later) rp->abStoredByEarlierPass[a] = 1;
        }
        const uint32_t a = hw.ui32DepthStencil;
        hw.bDepthStencilStoredForLaterPass = a < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT && UsedAfterHWPass(rp, h, a);
        if (hw.bDepthStencilStoredForLaterPass) rp->abStoredByEarlierPass[a] = 1;
    }
    uint32_t clearOnce = 0;
    uint32_t stored = 0;  // the attachments that earlier hardware passes wrote to memory
    for (uint32_t h = 0; h < rp->ui32HWPassCount; ++h) {
        HW_PASS& hw = rp->psHWPasses[h];
        // A depth/stencil attachment an earlier hardware pass stored is loaded, whatever its load
        // ops: the first pass that uses it applies them.
        const uint32_t ds = hw.ui32DepthStencil;
        const uint32_t dsBit = ds < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT ? 1u << ds : 0;
        hw.bDepthStencilLoadedFromEarlierPass = (stored & dsBit) != 0;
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
        uint32_t onChip = 0;
        for (uint32_t j = 0; j < hw.ui32SubpassCount; ++j) {
            uint32_t clearMask = 0;
            uint32_t loadMask = 0;
            RenderPassLoadOpMasks(rp, &hw, hw.aui32Subpasses[j], stored, &clearOnce, &onChip, &clearMask, &loadMask);
            desc.ui32ClearMask = clearMask;
            desc.ui32LoadMask = loadMask;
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
        }
        stored |= WrittenToMemory(hw);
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

void RenderPassLoadOpMasks(const RENDER_PASS* rp, const HW_PASS* hw, uint32_t s, uint32_t ui32Stored,
                           uint32_t* pui32ClearOnce, uint32_t* pui32OnChip, uint32_t* pui32ClearMask,
                           uint32_t* pui32LoadMask) {
    const SUBPASS_DESC& sub = rp->psSubpasses[s];
    // A slot that an earlier merged subpass holds stays as that left it: loading or clearing it
    // would drop what was drawn since. Any other slot loads what an earlier hardware pass wrote to
    // memory; failing that, the attachment's load op applies at its first use, and a later use
    // loads the memory a loading op leaves as it was.
    for (uint32_t i = 0; i < sub.ui32ColourCount; ++i) {
        const uint32_t k = hw->aaui32ColourToSlot[s][i];
        if (k >= hw->ui32ColourSlotCount) continue;  // an unused reference
        const uint32_t a = hw->aui32ColourSlots[k];
        if (a >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) continue;
        const uint32_t bit = 1u << a;
        const uint32_t slot = 1u << k;
        if (!(*pui32OnChip & slot)) {
            const VkAttachmentLoadOp op = rp->asAttachments[a].loadOp;
            if ((ui32Stored & bit) || op == VK_ATTACHMENT_LOAD_OP_LOAD) {
                *pui32LoadMask |= slot;
            } else if (op == VK_ATTACHMENT_LOAD_OP_CLEAR && !(*pui32ClearOnce & bit)) {
                *pui32ClearMask |= slot;
            }
            *pui32OnChip |= slot;
        }
        *pui32ClearOnce |= bit;
    }
    // An input attachment that holds a slot and meets its clearing load op here for the first time
    // (one that the subpass is the first to use) is cleared.
    for (uint32_t i = 0; i < sub.ui32InputCount; ++i) {
        const uint32_t k = hw->aaui32InputToSlot[s][i];
        if (k >= hw->ui32ColourSlotCount) continue;
        const uint32_t a = hw->aui32ColourSlots[k];
        if (a >= VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) continue;
        const uint32_t bit = 1u << a;
        if (!(*pui32OnChip & (1u << k)) && rp->asAttachments[a].loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR &&
            !(*pui32ClearOnce & bit)) {
            *pui32ClearMask |= 1u << k;
            *pui32OnChip |= 1u << k;
            *pui32ClearOnce |= bit;
        }
    }
    // A resolve is its target's first use: a later subpass finds what the resolve wrote.
    for (uint32_t i = 0; i < sub.ui32ResolveCount; ++i) {
        const uint32_t r = sub.asResolves[i].ui32Attachment;
        if (r < VLT_MAX_ATTACHMENT_DESCRIPTION_COUNT) *pui32ClearOnce |= 1u << r;
    }
}
