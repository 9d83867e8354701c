// Per-kick data of framebuffers: the render targets registered at the first begin, and for every
// kick the PBE words, the end-of-tile program and pixel-event data of its hardware pass and the TA
// kick fields read from them. These records are shared by every command buffer that records the
// pass: rewrite, patch and the copy into the kick happen under one lock.
#include <pthread.h>

#include <algorithm>

#include <cstring>

#include "core/compiler_context.h"
#include "core/device.h"
#include "core/format.h"
#include "core/framebuffer_state.h"
#include "core/image.h"
#include "core/kick_setup.h"
#include "hwcommon/pixfmt.h"
#include "hwcommon/sizing.h"
#include "hwcommon/tagstate.h"
#include "pds/pds_framework.h"
#include "pds/pds_programs.h"

#define VESK_SOURCE_PATH "vesk/core/per_kick_data"

static_assert(KICK_CLEAR_COLOUR_SLOTS == VLT_MAX_COLOUR_SLOTS, "a kept clear colour per colour slot");

namespace {

// Per-kick data and the state words of first background objects are shared by every command
// buffer recording the same framebuffer or render pass; each kick rewrites them and copies them
// into its record under this lock, so two recordings never interleave their rewrite and copy.
pthread_mutex_t g_sPerKickMutex = PTHREAD_MUTEX_INITIALIZER;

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
}  // namespace

// Render targets are added by the first begin; a begin on another thread waits until they are,
// so no kick names a target that is still being added. The count leaves 0 only once they are
// added, and never returns to it: a begin that finds it above 0 counts itself without the lock.
void ReferenceFramebuffer(FRAMEBUFFER* fb) {
    uint32_t count = __atomic_load_n(&fb->ui32ReferenceCount, __ATOMIC_ACQUIRE);
    while (count != 0) {
        if (__atomic_compare_exchange_n(&fb->ui32ReferenceCount, &count, count + 1, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            return;
        }
    }
    pthread_mutex_lock(&g_sPerKickMutex);
    if (__atomic_load_n(&fb->ui32ReferenceCount, __ATOMIC_ACQUIRE) == 0) AddRenderTargets(fb);
    __atomic_fetch_add(&fb->ui32ReferenceCount, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_sPerKickMutex);
}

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

namespace {

// Keeps a generated end-of-tile program with the input it came from. When the copy cannot be
// allocated the cache is left empty: the next kick generates again.
void KeepEndOfTileProgram(DEVICE* psDevice, END_OF_TILE_CACHE* psCache, const VARIDEX_RT_SETUP* psSetup,
                          const VARIDEX_EOT_SLOT_MAP* psMap, const VARIDEX_EOT_INPUT& sInput,
                          const VARIDEX_EOT_OUTPUT& sOutput) {
    psCache->bValid = 0;
    const uint32_t dwords = (sOutput.ui32CodeSizeInBytes + 3) / 4;
    if (dwords > psCache->ui32CapacityDwords) {
        ALLOCATION_CONTEXT context = psDevice->sAllocationContext;
        context.pszDebugLabel = "End-of-tile program";
        auto* code = static_cast<uint32_t*>(VeskAlloc(&context, dwords * sizeof(uint32_t)));
        if (!code) return;
        VeskFree(&psDevice->sAllocationContext, psCache->pui32Code);
        psCache->pui32Code = code;
        psCache->ui32CapacityDwords = dwords;
    }
    // The last dword is zero-padded as the pool write of the back end's bytes would read it.
    if (dwords) psCache->pui32Code[dwords - 1] = 0;
    std::memcpy(psCache->pui32Code, sOutput.pui8Code, sOutput.ui32CodeSizeInBytes);
    psCache->ui32CodeDwords = dwords;
    psCache->ui32TempRegisterCount = sOutput.ui32TempRegisterCount;
    psCache->psSetup = psSetup;
    psCache->bMapped = psMap != nullptr;
    std::memset(&psCache->sMap, 0, sizeof(psCache->sMap));
    if (psMap) psCache->sMap = *psMap;
    psCache->sInput = sInput;
    psCache->bValid = 1;
}

bool SameEndOfTileInput(const END_OF_TILE_CACHE& sCache, const VARIDEX_RT_SETUP* psSetup,
                        const VARIDEX_EOT_SLOT_MAP* psMap, const VARIDEX_EOT_INPUT& sInput) {
    return sCache.bValid && sCache.psSetup == psSetup && (sCache.bMapped != 0) == (psMap != nullptr) &&
           (!psMap || std::memcmp(&sCache.sMap, psMap, sizeof(*psMap)) == 0) &&
           std::memcmp(&sCache.sInput, &sInput, sizeof(sInput)) == 0;
}

// A kick over the area and views the per-kick data was last made for, with the tile buffers its
// end-of-tile input names where they were: the PBE words and the kept program are this kick's.
bool SameAreaAndTileBuffers(const FRAMEBUFFER* fb, const PER_KICK_DATA& p, const HW_PASS& hw, const DEVICE* psDevice,
                            const int32_t aiArea[4]) {
    const END_OF_TILE_CACHE& cache = p.sEndOfTile;
    if (!p.bAreaValid || !cache.bValid || std::memcmp(p.aiArea, aiArea, sizeof(p.aiArea)) != 0 ||
        std::memcmp(p.aui64Views, fb->aui64Attachments, sizeof(p.aui64Views)) != 0) {
        return false;
    }
    if (!cache.psSetup) return true;  // no emits: the input names no tile buffer
    const uint32_t tileBuffers = hw.hMRTSetup ? hw.hMRTSetup->ui32TileBufferCount : 0;
    for (uint32_t t = 0; t < tileBuffers && t < psDevice->ui32TileBufferCount; ++t) {
        const uint64_t addr = psDevice->apsTileBuffers[t]->sDevVAddr;
        if (cache.sInput.aui32TileBufferAddrs[t][0] != static_cast<uint32_t>(addr) ||
            cache.sInput.aui32TileBufferAddrs[t][1] != static_cast<uint32_t>(addr >> 32)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int32_t FramebufferGeneratePerKickData(POOL_USAGE* psPool, FRAMEBUFFER* fb, LMCVARIDEX_CONTEXT hContext,
                                       uint32_t h, const int32_t aiArea[4]) {
    DEVICE* psDevice = fb->sObject.psDevice;
    const RENDER_PASS* rp = fb->psRenderPass;
    const HW_PASS& hw = rp->psHWPasses[h];
    PER_KICK_DATA& p = fb->asPerKickData[h];
    END_OF_TILE_CACHE& cache = p.sEndOfTile;
    VARIDEX_EOT_OUTPUT output{};
    COMPILER_CONTEXT* ctx = nullptr;
    bool generated = false;
    // The PBE words and the end-of-tile input they make: those of the last kick when it covered the
    // same area with the same tile buffers.
    if (!SameAreaAndTileBuffers(fb, p, hw, psDevice, aiArea)) {
        p.bAreaValid = 0;
        // Compared whole with the kept input: every byte, padding included, starts as zero.
        VARIDEX_EOT_INPUT input;
        VARIDEX_EOT_SLOT_MAP map;
        std::memset(&input, 0, sizeof(input));
        std::memset(&map, 0, sizeof(map));
        uint32_t n = 0;
        const VARIDEX_RT_OUTPUT* outputs = hw.hMRTSetup ? hw.hMRTSetup->psOutputs : nullptr;
        for (uint32_t k = 0; k < hw.ui32ColourSlotCount && k < VLT_MAX_COLOUR_SLOTS; ++k) {
            const uint32_t a = hw.aui32ColourSlots[k];
            const IMAGE_VIEW* view = FramebufferAttachmentView(fb, a);
            if (!view || !(hw.ui32ColourStoreMask & (1u << k))) continue;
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
                const IMAGE_VIEW* view = r == VESK_ATTACHMENT_NONE ? nullptr : FramebufferAttachmentView(fb, r);
                const IMAGE_VIEW* source = FramebufferAttachmentView(fb, hw.aui32ColourSlots[k]);
                if (!view || !source) continue;
                if (n >= VARIDEX_EOT_MAX_EMITS) {
                    // The input and the PBE words have room for eight emits.
                    VESK_ERROR("Too many stored and resolved colour slots");
                    return VK_ERROR_OUT_OF_HOST_MEMORY;
                }
                // A resolve averages the samples of its source slot, whether or not that is stored.
                input.ui32SampleCount = source->psImage->sInfo.samples;
                SetupPBEState(fb, n, outputs ? &outputs[k] : nullptr, view, p.aaui32PBEAddrWords[n],
                              p.aaui32PBEStateWords[n], true, aiArea);
                input.asEmits[n].aui32AddrWords[0] = p.aaui32PBEAddrWords[n][0];
                input.asEmits[n].aui32AddrWords[1] = p.aaui32PBEAddrWords[n][1];
                map.aui32Slots[n] = k;
                ++n;
            }
        }
        const VARIDEX_RT_SETUP* setup = nullptr;
        const VARIDEX_EOT_SLOT_MAP* usedMap = nullptr;
        if (n > 0) {
            const uint32_t tileBuffers = hw.hMRTSetup ? hw.hMRTSetup->ui32TileBufferCount : 0;
            for (uint32_t t = 0; t < tileBuffers && t < psDevice->ui32TileBufferCount; ++t) {
                const uint64_t addr = psDevice->apsTileBuffers[t]->sDevVAddr;
                input.aui32TileBufferAddrs[t][0] = static_cast<uint32_t>(addr);
                input.aui32TileBufferAddrs[t][1] = static_cast<uint32_t>(addr >> 32);
            }
            map.ui32EmitCount = n;
            setup = hw.hMRTSetup;
            usedMap = n == hw.ui32ColourSlotCount ? nullptr : &map;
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
        }
        // The program: the kept one when this kick's input is the one it was generated from, else
        // the back end's, kept for the next kick.
        if (!SameEndOfTileInput(cache, setup, usedMap, input)) {
            if (!hContext) {
                ctx = AcquireCompilerContext(psDevice);
                if (!ctx) return VK_ERROR_OUT_OF_HOST_MEMORY;
                hContext = ctx->hVaridexContext;
            }
            if (LMCVaridexGenerateEndOfTileProgram(hContext, setup, usedMap, &input, &output) != 0) {
                VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "FramebufferGeneratePerKickData",
                                "Failed to generate EOT program");
                if (ctx) ReleaseCompilerContext(ctx);
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            }
            generated = true;
            KeepEndOfTileProgram(psDevice, &cache, setup, usedMap, input, output);
        }
        std::memcpy(p.aiArea, aiArea, sizeof(p.aiArea));
        std::memcpy(p.aui64Views, fb->aui64Attachments, sizeof(p.aui64Views));
        p.bAreaValid = 1;
    }
    int32_t result = 0;
    uint64_t codeAddr = 0;
    // The back end's own output only when it could not be kept.
    const bool kept = cache.bValid != 0;
    const uint32_t* code = kept ? cache.pui32Code : reinterpret_cast<const uint32_t*>(output.pui8Code);
    const uint32_t dwords = kept ? cache.ui32CodeDwords : (output.ui32CodeSizeInBytes + 3) / 4;
    const uint32_t temps = kept ? cache.ui32TempRegisterCount : output.ui32TempRegisterCount;
    if (VeskBufferWriteDwords(psPool, POOL_ROW_SHADER_CODE, 0, code, dwords, &codeAddr) != VK_SUCCESS) {
        result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    } else {
        p.ui64EndOfTileCodeAddr = codeAddr;
        PDS_PIXEL_EVENT_PROGRAM program{};
        PDSEncodeVSCTask(program.aui32TaskWords, codeAddr, temps, 0, 0);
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
    if (generated) LMCVaridexCleanupEndOfTileProgram(hContext, &output);
    if (ctx) ReleaseCompilerContext(ctx);
    return result;
}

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
    // Depth/stencil load, store and clear values.
    const IMAGE_VIEW* dsView = hw->ui32DepthStencil == VESK_ATTACHMENT_NONE ? nullptr : FramebufferAttachmentView(fb, hw->ui32DepthStencil);
    uint32_t dsSamples = 1;
    if (dsView) {
        const IMAGE* image = dsView->psImage;
        const VkAttachmentDescription& a = rp->asAttachments[hw->ui32DepthStencil];
        ZLS_INPUT in{};
        in.bHasDepthBits = GetPixelFormatDepthBits(image->eVLTPixFmt) != 0;
        in.bHasStencilBits = GetPixelFormatStencilBits(image->eVLTPixFmt) != 0;
        in.ui64DepthAddr = in.bHasDepthBits ? dsView->ui64SubresourceAddr : 0;
        in.ui64StencilAddr = in.bHasStencilBits ? dsView->ui64SubresourceAddr : 0;
        // Between the hardware passes that use the attachment its contents are kept: the
        // application's ops apply at the first (load) and the last (store) only.
        const bool loaded = hw->bDepthStencilLoadedFromEarlierPass != 0;
        const bool stored = hw->bDepthStencilStoredForLaterPass != 0;
        in.eLoadOp = loaded ? VK_ATTACHMENT_LOAD_OP_LOAD : a.loadOp;
        in.eStoreOp = stored ? VK_ATTACHMENT_STORE_OP_STORE : a.storeOp;
        in.eStencilLoadOp = loaded ? VK_ATTACHMENT_LOAD_OP_LOAD : a.stencilLoadOp;
        in.eStencilStoreOp = stored ? VK_ATTACHMENT_STORE_OP_STORE : a.stencilStoreOp;
        in.bClearedByDraw = info.bDepthStencilClearedByDraw != 0;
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
    if (hw->ui32ColourSlotCount == 0) k.ui32Flags |= TA_KICK_FLAG_NO_COLOUR;
    // This kick's per-kick data and background objects, rewritten and copied under one lock.
    pthread_mutex_lock(&g_sPerKickMutex);
    int32_t result = FramebufferGeneratePerKickData(&cb->sPoolUsage, fb, nullptr, h, info.sRenderArea);
    if (result != 0) {
        pthread_mutex_unlock(&g_sPerKickMutex);
        return static_cast<VkResult>(result);
    }
    // Pixel-event program, PBE words and background objects of the kick.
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
    // Clear colours of the slots that live on chip, by output register: the words of this command
    // buffer's last kick when made from the same pass and colours.
    KICK_CLEAR_COLOUR& kept = cb->sKeptClearColour;
    const uint32_t slots = hw->hMRTSetup ? std::min(hw->ui32ColourSlotCount, hw->hMRTSetup->ui32SlotCount) : 0;
    auto onChip = [&](uint32_t s) { return hw->hMRTSetup->psOutputs[s].ui32Kind == VARIDEX_RT_OUTPUT_ON_CHIP; };
    auto colourOf = [&](uint32_t s) {
        const uint32_t a = hw->aui32ColourSlots[s];
        return a < info.ui32ClearValueCount ? info.asClearValues[a].color : VkClearColorValue{};
    };
    bool same = kept.bValid && rp->ui64Serial != 0 && kept.ui64RenderPassSerial == rp->ui64Serial &&
                kept.ui32HWPass == h;
    for (uint32_t s = 0; same && s < slots && s < KICK_CLEAR_COLOUR_SLOTS; ++s) {
        if (!onChip(s)) continue;
        const VkClearColorValue colour = colourOf(s);
        same = std::memcmp(&kept.asColours[s], &colour, sizeof(colour)) == 0;
    }
    if (same) {
        std::memcpy(k.aui32ClearColour, kept.aui32Words, sizeof(k.aui32ClearColour));
    } else {
        std::memset(k.aui32ClearColour, 0, sizeof(k.aui32ClearColour));
        for (uint32_t s = 0; s < slots; ++s) {
            if (!onChip(s)) continue;
            const VARIDEX_RT_OUTPUT& out = hw->hMRTSetup->psOutputs[s];
            const uint32_t a = hw->aui32ColourSlots[s];
            const FORMAT_INFO* fi = FindFormatInfo(rp->asAttachments[a].format);
            if (!fi) continue;
            uint32_t packed[4] = {0, 0, 0, 0};
            const VkClearColorValue colour = colourOf(s);
            if (FormatIsFloat(static_cast<VkFormat>(fi->eFormat)) ||
                FormatIsNormalised(static_cast<VkFormat>(fi->eFormat))) {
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
        kept.bValid = 0;
        if (rp->ui64Serial != 0 && slots <= KICK_CLEAR_COLOUR_SLOTS) {
            for (uint32_t s = 0; s < KICK_CLEAR_COLOUR_SLOTS; ++s) {
                kept.asColours[s] = s < slots && onChip(s) ? colourOf(s) : VkClearColorValue{};
            }
            std::memcpy(kept.aui32Words, k.aui32ClearColour, sizeof(kept.aui32Words));
            kept.ui64RenderPassSerial = rp->ui64Serial;
            kept.ui32HWPass = h;
            kept.bValid = 1;
        }
    }
    // The sample count the kick reports.
    uint32_t firstSamples = 1;
    if (hw->ui32ColourSlotCount) {
        const IMAGE_VIEW* view = FramebufferAttachmentView(fb, hw->aui32ColourSlots[0]);
        if (view) firstSamples = view->psImage->sInfo.samples;
    }
    k.ui32SampleCountCode =
        TAKickSampleCountCode(TAKickPassSampleCount(hw->ui32ColourSlotCount, firstSamples, dsView != nullptr, dsSamples));
    return VK_SUCCESS;
}

