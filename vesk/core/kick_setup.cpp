// The kick records of closed sub-commands. Every hardware word with named fields is declared
// below and packed through the field descriptors; no lock, the command buffer is the caller's.
#include "core/kick_setup.h"

#include <cstring>

#include "core/device.h"
#include "core/framebuffer_state.h"
#include "hwcommon/hwfield.h"

// Turns a closed sub-command into the record its kick is submitted with. A graphics kick is filled
// in three passes over one TA_KICK_DATA: constant and device-wide fields, then pass state, then
// sync prims. The first pass assigns the flag word and zeroes the op counts, and the later steps
// OR flags in and raise the counts, so the order matters. A compute kick is filled in one go and
// owns a separately allocated op array. The depth/stencil helpers work only on the kick and a
// plain input struct, so they need no command buffer.
#define VESK_SOURCE_PATH "vesk/core/kick_setup"

namespace {

// The depth/stencil load-store control word (ZLS).
constexpr HW_FIELD kZlsLoadEnable{1, 1};
// Each descriptor gives the lowest bit and then the width. The fields must not overlap:
// kZlsTilesXMinus1 takes bits 3 to 12 and the next field starts at 13. kZlsTilesYMinus1 runs from
// bit 27 to 36, which is why the word has to be built in 64 bits.
constexpr HW_FIELD kZlsStoreEnable{2, 1};
constexpr HW_FIELD kZlsTilesXMinus1{3, 10};
constexpr HW_FIELD kZlsLoadTwiddled{13, 1};
constexpr HW_FIELD kZlsStencilLoad{14, 1};
constexpr HW_FIELD kZlsDepthLoad{15, 1};
constexpr HW_FIELD kZlsStoreTwiddled{17, 1};
constexpr HW_FIELD kZlsStencilStore{18, 1};
constexpr HW_FIELD kZlsDepthStore{19, 1};
constexpr HW_FIELD kZlsLoadFormat{23, 2};
constexpr HW_FIELD kZlsStoreFormat{25, 2};
constexpr HW_FIELD kZlsTilesYMinus1{27, 10};
// Values of the two format fields (D32 float is 0).
constexpr uint64_t kZlsFormatD24S8 = 1;
constexpr uint64_t kZlsFormatD16 = 2;

// An aspect's load or store needs two bits, the general enable and the aspect's own, so they are
// combined here and set together. Depth load is bits 1 and 15, 0x8002; depth store is bits 2 and
// 19, 0x80004.
constexpr uint64_t kZlsDepthLoadBits = kZlsLoadEnable.Pack(1) | kZlsDepthLoad.Pack(1);
constexpr uint64_t kZlsDepthStoreBits = kZlsStoreEnable.Pack(1) | kZlsDepthStore.Pack(1);
constexpr uint64_t kZlsStencilLoadBits = kZlsLoadEnable.Pack(1) | kZlsStencilLoad.Pack(1);
constexpr uint64_t kZlsStencilStoreBits = kZlsStoreEnable.Pack(1) | kZlsStencilStore.Pack(1);
constexpr uint64_t kZlsStoreBits = kZlsDepthStoreBits | kZlsStencilStoreBits;
constexpr uint64_t kZlsAllLoadStoreBits = kZlsDepthLoadBits | kZlsStencilLoadBits | kZlsStoreBits;

// Load and store use the same format, since both work on the same memory. Format 1 gives 0x2800000
// (bits 23 and 25), format 2 gives 0x5000000.
constexpr uint64_t ZlsFormatBits(uint64_t format) { return kZlsLoadFormat.Pack(format) | kZlsStoreFormat.Pack(format); }

// The stencil clear word of a TA kick.
constexpr HW_FIELD32 kStencilClearValue{0, 8};
constexpr HW_FIELD32 kStencilClearPresent{8, 1};
constexpr HW_FIELD32 kFastColourClearOff{9, 1};

// Constant configuration words of every TA kick and every CDM kick.
constexpr uint32_t kTAVDMConfig = 0x80;
constexpr uint32_t kTAISPConfig = 0x80;
constexpr uint32_t kTAZLSConfig = 0x202;
constexpr uint32_t kTATileConfig = 0x2000F;
constexpr uint32_t kTAPixelOutputConfig = 0x20;
constexpr uint32_t kCDMStreamConfig = 48;

// An aspect's tile contents are loaded when the pass loads it, or clears it by a draw (which
// leaves what lies outside the render area as it was).
bool LoadsAspect(VkAttachmentLoadOp op, bool clearedByDraw) {
    return op == VK_ATTACHMENT_LOAD_OP_LOAD || (op == VK_ATTACHMENT_LOAD_OP_CLEAR && clearedByDraw);
}

// The op of a kick on its own prim: an update that carries OP_SYNC_DONE.
LMCSRV_CLIENT_SYNC_PRIM_OP UpdateOp(LMCSRV_SYNC_PRIM prim) {
    return LMCSRV_CLIENT_SYNC_PRIM_OP{LMCSRV_SYNC_PRIM_OP_UPDATE, prim, 0, OP_SYNC_DONE};
}

}  // namespace

// Must run before the other TA steps: it assigns the flags rather than ORing them and resets both
// op counts, so a later call would wipe what pass state and sync prims have added.
void SetupTAKickFixedFields(COMMAND_BUFFER* cb, SUB_COMMAND* sc) {
    const DEVICE* device = cb->sObject.psDevice;
    SUB_COMMAND_GRAPHICS& g = sc->uPayload.sGraphics;
    TA_KICK_DATA& k = g.sTAKick;
    k.ui32Flags = TA_KICK_FLAG_BASE;
    k.ui64VDMControlStreamAddr = g.sControlStreamAddr;
    // An offset from the PDS heap base, unlike the table addresses below, which are full device
    // addresses. With the heap at 0x10000 and the program at 0x10400 the field holds 0x400.
    // Without program memory it is 0.
    k.ui64VDMSyncProgramAddr =
        device->psVDMSyncPDSMem ? device->psVDMSyncPDSMem->sDevVAddr - device->ui64PDSHeapBase : 0;
    k.ui32VDMConfig = kTAVDMConfig;
    k.ui32Word1604 = 0;
    k.ui64PixelEventCodeAddr = device->ui32PixelEventProgramAddr;
    k.ui32PixelEventDataSize = device->ui32PixelEventDataSizeWord;
    k.ui32ISPConfig = kTAISPConfig;
    k.ui32ZLSConfig = kTAZLSConfig;
    k.ui32TileConfig = kTATileConfig;
    k.ui64Reserved448 = 0;
    k.ui64VisTestBase = device->ui64VisTestHeapBase;
    k.ui64BorderColourAddr = device->psBorderColourMem ? device->psBorderColourMem->sDevVAddr : 0;
    k.ui32PixelOutputConfig = kTAPixelOutputConfig;
    k.ui32Word484 = 0;
    k.ui32Word488 = 0;
    k.ui32Word492 = 4;
    k.ui32TAOpCount = 0;
    k.ui323DOpCount = 0;
    std::memset(k.aui32Reserved1556, 0, sizeof(k.aui32Reserved1556));
    k.ui32Word1580 = 4;
    std::memset(k.aui32Reserved1588, 0, sizeof(k.aui32Reserved1588));
    // The two tables belong to the sub-command and may be absent, which gives address 0. The
    // addresses are copied now, so table memory attached after this call would not reach the kick.
    k.ui64ScissorTableAddr = g.psScissorTableMem ? g.psScissorTableMem->sDevVAddr : 0;
    k.ui64DepthBiasTableAddr = g.psDepthBiasTableMem ? g.psDepthBiasTableMem->sDevVAddr : 0;
}

VkResult SetupTAKick(COMMAND_BUFFER* cb, SUB_COMMAND* sc) {
    SetupTAKickFixedFields(cb, sc);
    VkResult result = SetupTAKickPassState(cb, sc);
    if (result != VK_SUCCESS) return result;
    return SetupTAKickSyncPrims(cb, sc);
}

// Fills the fixed words first, then takes the two things that can fail, the op array and the sync
// prim. On failure no op array is left behind on the kick.
VkResult SetupCDMKick(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    const DEVICE* device = cb->sObject.psDevice;
    SUB_COMMAND_COMPUTE& c = psSubCommand->uPayload.sCompute;
    CDM_KICK_DATA& k = c.sCDMKick;
    k.ui64CDMControlStreamAddr = c.sControlStreamAddr;
    k.ui64BorderColourAddr = device->psBorderColourMem ? device->psBorderColourMem->sDevVAddr : 0;
    k.ui32StreamConfig = kCDMStreamConfig;
    k.ui32Word32 = 0;
    k.ui32Word36 = 0;
    k.ui32Word48 = 1;
    k.ui32Word52 = 0;
    k.ui32Word72 = 32;
    k.ui32Word80 = 0;
    k.psSyncOps = NewCDMSyncOps(cb);
    if (!k.psSyncOps) return VK_ERROR_OUT_OF_HOST_MEMORY;
    LMCSRV_SYNC_PRIM prim = nullptr;
    const VkResult result = AddSubCommandSyncPrim(cb, psSubCommand, "CDM sync", &prim);
    if (result != VK_SUCCESS) {
        VESK_ERROR("Failed to create CDM sync prim");
        // The array goes back to the context of the command buffer, and the pointer is cleared so
        // that later cleanup cannot free it again.
        VeskFree(cb->psAllocationContext, k.psSyncOps);
        k.psSyncOps = nullptr;
        return result;
    }
    k.psSyncOps[0] = UpdateOp(prim);
    k.ui32SyncOpCount = 1;
    return VK_SUCCESS;
}

// Gives the kick one prim for its TA part and one for its 3D part. Any failure is returned as
// VK_ERROR_OUT_OF_HOST_MEMORY, whatever the prim call gave, and leaves both counts at the 0 set by
// the fixed fields.
VkResult SetupTAKickSyncPrims(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    TA_KICK_DATA& k = psSubCommand->uPayload.sGraphics.sTAKick;
    LMCSRV_SYNC_PRIM ta = nullptr;
    LMCSRV_SYNC_PRIM threeD = nullptr;
    // A prim taken before a failure stays listed on the sub-command, which frees or keeps it; the
    // ops are set only once both prims are had.
    if (AddSubCommandSyncPrim(cb, psSubCommand, "TA sync", &ta) != VK_SUCCESS) {
        VESK_ERROR("Failed to create TA sync prim");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    if (AddSubCommandSyncPrim(cb, psSubCommand, "TA sync", &threeD) != VK_SUCCESS) {
        VESK_ERROR("Failed to create 3D sync prim");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    k.asTAOps[0] = UpdateOp(ta);
    k.ui32TAOpCount = 1;
    k.as3DOps[0] = UpdateOp(threeD);
    k.ui323DOpCount = 1;
    // Set last, so a kick that lacks either prim never carries the flag.
    k.ui32Flags |= TA_KICK_FLAG_COMPLETE;
    return VK_SUCCESS;
}

// The addresses decide which aspects are loaded and stored, while the format bits decide how the
// word is encoded. A full-area D32 pass that loads and stores depth gets 0x8002 | 0x80004 =
// 0x88006 before the tile and layout fields are added.
void SetupTAKickZLS(TA_KICK_DATA* psKick, const ZLS_INPUT* in) {
    TA_KICK_DATA& k = *psKick;
    k.ui64ZLSExtra = 0;
    // An attachment is loaded from and stored back to the same place, so each aspect has one
    // address for both directions.
    k.ui64DepthLoadAddr = k.ui64DepthStoreAddr = in->ui64DepthAddr;
    k.ui64StencilLoadAddr = k.ui64StencilStoreAddr = in->ui64StencilAddr;
    uint64_t zls = 0;
    // A partial area keeps what lies outside it: whatever is stored is loaded first.
    if (in->ui64DepthAddr) {
        if (LoadsAspect(in->eLoadOp, in->bClearedByDraw)) zls |= kZlsDepthLoadBits;
        if (in->eStoreOp == VK_ATTACHMENT_STORE_OP_STORE) {
            zls |= in->bFullArea ? kZlsDepthStoreBits : kZlsDepthLoadBits | kZlsDepthStoreBits;
        }
    }
    if (in->ui64StencilAddr) {
        if (LoadsAspect(in->eStencilLoadOp, in->bClearedByDraw)) zls |= kZlsStencilLoadBits;
        if (in->eStencilStoreOp == VK_ATTACHMENT_STORE_OP_STORE) {
            zls |= in->bFullArea ? kZlsStencilStoreBits : kZlsStencilLoadBits | kZlsStencilStoreBits;
        }
    }
    const uint32_t ui32XScale = in->ui32XScale;
    const uint32_t ui32YScale = in->ui32YScale;
    VESK_ASSERT(((ui32XScale!=0) && (ui32YScale!=0)), "Invalid ZLS info");
    // The hardware fields hold the tile count less one: a grid 60 tiles wide is written as 59. The
    // grid must therefore be at least 1 by 1, as a count of 0 would wrap around.
    zls |= kZlsTilesXMinus1.Trunc(in->ui64TilesX - 1) | kZlsTilesYMinus1.Trunc(in->ui64TilesY - 1);
    if (in->ui32MemoryLayout == 1) zls |= kZlsLoadTwiddled.Pack(1) | kZlsStoreTwiddled.Pack(1);
    k.ui32StencilOnlyLoad = k.ui32StencilOnlyStore = 0;
    if (in->bHasDepthBits && in->bHasStencilBits) {
        if (in->ui32PixFmt == VLT_PIXFMT_D24_UNORM_S8_UINT) {
            // Depth and stencil share each word: a partial area that stores either aspect loads
            // and stores both.
            const bool stores = (zls & kZlsStoreBits) != 0;
            zls |= ZlsFormatBits(kZlsFormatD24S8);
            // A partial pass that stores only depth would otherwise write back words whose stencil
            // bits were never loaded. All six bits are set instead, 0xCC006.
            if (!in->bFullArea && stores) zls |= kZlsAllLoadStoreBits;
        } else {
            VESK_ASSERT_FAIL("Unsupported ZLS format");
        }
    } else if (in->bHasDepthBits) {
        // D32 float needs no format bits because its code is 0, so it only has to pass the check.
        if (in->ui32PixFmt == VLT_PIXFMT_D16_UNORM) {
            zls |= ZlsFormatBits(kZlsFormatD16);
        } else if (in->ui32PixFmt != VLT_PIXFMT_D32_FLOAT) {
            VESK_ASSERT_FAIL("Unsupported ZLS format");
        }
    } else if (in->bHasStencilBits) {
        if (in->ui32PixFmt != VLT_PIXFMT_S8_UINT) {
            VESK_ASSERT_TEXT("psAttachment->psImage->eVLTPixFmt == VLT_PIXFMT_S8_UINT",
                             "Unsupported stencil format");
        }
        k.ui32StencilOnlyLoad = k.ui32StencilOnlyStore = 1;
    }
    k.ui64ZLSControl = zls;
    // Flags are only added here, so ui32Flags must already hold its base value.
    if (in->ui64DepthAddr) k.ui32Flags |= TA_KICK_FLAG_DEPTH;
    if (in->ui64StencilAddr) k.ui32Flags |= TA_KICK_FLAG_STENCIL;
}

// The entry point for both cases. Every depth/stencil field is written even without an attachment,
// so nothing stale stays in the kick. A clear value replaces its default only when that aspect has
// an address.
void SetupTAKickDepthStencil(TA_KICK_DATA* psKick, const ZLS_INPUT* psInput, bool bEnableFastColourClear) {
    TA_KICK_DATA& k = *psKick;
    uint32_t depthClear = 0x3F800000u; /* 1.0 */
    uint32_t stencilClear = 0xFF;
    if (!psInput) {
        k.ui64ZLSControl = 0;
        k.ui64ZLSExtra = 0;
        k.ui32StencilOnlyLoad = k.ui32StencilOnlyStore = 0;
        k.ui64DepthLoadAddr = k.ui64StencilLoadAddr = k.ui64DepthStoreAddr = k.ui64StencilStoreAddr = 0;
    } else {
        SetupTAKickZLS(psKick, psInput);
        // Copies the bit pattern of the float, not its integer value: a clear to 0.5 becomes
        // 0x3F000000.
        if (psInput->ui64DepthAddr) std::memcpy(&depthClear, &psInput->fDepthClearValue, sizeof(depthClear));
        if (psInput->ui64StencilAddr) stencilClear = psInput->ui32StencilClearValue & 0xFF;
    }
    k.ui32DepthClearValue = depthClear;
    // The present bit is set even for the default value. Without stencil the word is 0x1FF with
    // fast colour clear enabled and 0x3FF with it off, as the last bit is inverted.
    k.ui32StencilClearValue = kStencilClearValue.Trunc(stencilClear) | kStencilClearPresent.Pack(1) |
                              kFastColourClearOff.Pack(bEnableFastColourClear ? 0 : 1);
}

uint32_t TAKickPassSampleCount(uint32_t ui32ColourAttachmentCount, uint32_t ui32FirstColourSamples,
                               bool bHasDepthStencil, uint32_t ui32DepthStencilSamples) {
    if (ui32ColourAttachmentCount) return ui32FirstColourSamples;
    return bHasDepthStencil ? ui32DepthStencilSamples : 1;
}

// The code is the base-2 logarithm of the count, so 4 samples give 2.
uint32_t TAKickSampleCountCode(uint32_t ui32Samples) {
    switch (ui32Samples) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        VESK_ASSERT_FAIL("Invalid sample count");
        return 0;
    }
}
