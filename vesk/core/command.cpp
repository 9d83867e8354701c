// Command pools, command buffers and sub-commands. No lock anywhere: the application synchronises
// a pool with its command buffers. Every word reaches GPU memory through the pool's writer
// (VeskBufferGetSpaceInDwords / VeskBufferWriteDwords); this unit never places a link word.
#include "core/command.h"

#include <cstring>

#include "core/compiler_context.h"
#include "core/framebuffer_state.h"
#include "core/init.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "core/pending.h"
#include "core/transfer.h"

// Records a command buffer as a linked list of typed sub-commands, of which at most one is open.
// Starting a sub-command of another type ends the open one, and ending it writes the closing
// stream words and prepares the kick data and sync primitives its type needs. Recording failures
// go to eBuildError, which keeps the first one and is returned when recording ends. Secondaries
// are replayed in two ways: outside a render pass their sub-commands are mirrored in the primary,
// inside one their deferred records are written again with shifted table indices. Command buffers
// allocate through their pool's allocation context, so the pool must outlive them.
#define VESK_SOURCE_PATH "vesk/core/command"

namespace {

constexpr uint32_t kUsageSimultaneousUse = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
constexpr uint32_t kUsageRenderPassContinue = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;

// Drop size and granule (dwords) of the five pool rows.
constexpr uint32_t kRowPresets[POOL_ROW_COUNT][2] = {{512, 4}, {512, 4}, {512, 1}, {512, 1}, {256, 16}};

// The context is shared by the whole pool, so the label is set immediately before the allocation
// it describes.
void* AllocLabelled(ALLOCATION_CONTEXT* context, const char* label, uint32_t size) {
    context->pszDebugLabel = label;
    return VeskAlloc(context, size);
}

void LogStepFailure(const char* step, VkResult result) {
    VESK_ERROR("%s returned error [%x]!", step, static_cast<uint32_t>(result));
}

// Both types use the sCompute payload and a CDM control stream; code that branches on the payload
// layout has to treat them alike.
bool IsCompute(uint32_t type) {
    return type == SUB_COMMAND_TYPE_COMPUTE || type == SUB_COMMAND_TYPE_COMPUTE_TRANSFER;
}

// The shader is released before its node, because a mid-pass clear keeps the object psShader
// points to inside the node's own allocation. The compiler context is acquired once for the whole
// list, and not at all when the list is empty.
void FreeLoadOpShaders(COMMAND_BUFFER* cb) {
    if (!cb->psLoadOpShaders) return;
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(cb->sObject.psDevice);
    for (LOAD_OP_SHADER_NODE* node = cb->psLoadOpShaders; node;) {
        LOAD_OP_SHADER_NODE* next = node->psNext;
        if (ctx) FreeLoadOpShader(ctx, node->psShader);
        VeskFree(cb->psAllocationContext, node);
        node = next;
    }
    if (ctx) ReleaseCompilerContext(ctx);
    cb->psLoadOpShaders = nullptr;
}

// Node and op array both come from this command buffer's allocation context. That is why
// InheritInPassList duplicates the arrays: a shared one would be freed by two command buffers.
void FreeInPassList(COMMAND_BUFFER* cb, IN_PASS_SYNC_NODE* node) {
    while (node) {
        IN_PASS_SYNC_NODE* next = node->psNext;
        VeskFree(cb->psAllocationContext, node->psSyncOps);
        VeskFree(cb->psAllocationContext, node);
        node = next;
    }
}

// Releases what a sub-command's payload owns. FreeSubCommandList calls it only when bOwnsPayload
// is set; for a payload borrowed from a secondary it would free memory that the secondary frees
// again.
void FreePayload(COMMAND_BUFFER* cb, SUB_COMMAND* sc) {
    switch (sc->eType) {
    case SUB_COMMAND_TYPE_GRAPHICS: {
        SUB_COMMAND_GRAPHICS& g = sc->uPayload.sGraphics;
        FreeInPassList(cb, g.psBarriersInPass);
        FreeInPassList(cb, g.psWaitEventsInPass);
        FreeDeviceMem(g.psScissorTableMem);
        FreeDeviceMem(g.psDepthBiasTableMem);
        break;
    }
    case SUB_COMMAND_TYPE_TRANSFER:
    case SUB_COMMAND_TYPE_QUERY_TRANSFER:
        // The byte count decides whether an array exists: a transfer sub-command without commands
        // carries 0 bytes and has nothing to free.
        if (sc->uPayload.sTransfer.ui32TQCommandBytes != 0) {
            VeskFree(cb->psAllocationContext, sc->uPayload.sTransfer.psTQCommands);
        }
        break;
    case SUB_COMMAND_TYPE_EVENT:
        // Only wait and barrier events carry an op array. For other kinds psSyncOps must not be
        // read as an owned pointer.
        if (sc->uPayload.sEvent.eKind == EVENT_SUB_COMMAND_WAIT ||
            sc->uPayload.sEvent.eKind == EVENT_SUB_COMMAND_BARRIER) {
            VeskFree(cb->psAllocationContext, sc->uPayload.sEvent.psSyncOps);
        }
        break;
    case SUB_COMMAND_TYPE_COMPUTE:
    case SUB_COMMAND_TYPE_COMPUTE_TRANSFER:
        VeskFree(cb->psAllocationContext, sc->uPayload.sCompute.sCDMKick.psSyncOps);
        sc->uPayload.sCompute.sCDMKick.psSyncOps = nullptr;
        break;
    default:
        VESK_ASSERT_FAIL("Invalid sub-command type %d", static_cast<int>(sc->eType));
        break;
    }
}

// On success the sub-command's list owns the primitive and FreeSubCommandList releases it. On
// failure ownership stays with the caller, which has to free the primitive itself.
VkResult PushSyncListItem(COMMAND_BUFFER* cb, SUB_COMMAND* sc, LMCSRV_SYNC_PRIM prim, const char* label) {
    auto* item = static_cast<SYNC_LIST_ITEM*>(AllocLabelled(cb->psAllocationContext, label, sizeof(SYNC_LIST_ITEM)));
    if (!item) return VK_ERROR_OUT_OF_HOST_MEMORY;
    item->psSyncPrim = prim;
    item->psNext = sc->psSyncList;
    sc->psSyncList = item;
    return VK_SUCCESS;
}

// Builds the op that moves a primitive to OP_SYNC_DONE. The kick set-ups put the primitive to
// OP_SYNC_PENDING first, so the two values tell finished work from unfinished.
LMCSRV_CLIENT_SYNC_PRIM_OP UpdateOp(LMCSRV_SYNC_PRIM prim) {
    return LMCSRV_CLIENT_SYNC_PRIM_OP{LMCSRV_SYNC_PRIM_OP_UPDATE, prim, 0, OP_SYNC_DONE};
}

}  // namespace

// Must be the first step of a kick set-up: it assigns the flags and zeroes both op counts, while
// the later steps OR flags in and raise the counts. It also needs the scissor and depth-bias
// tables already uploaded, since it stores their addresses.
void SetupTAKickFixedFields(COMMAND_BUFFER* cb, SUB_COMMAND* sc) {
    const DEVICE* device = cb->sObject.psDevice;
    SUB_COMMAND_GRAPHICS& g = sc->uPayload.sGraphics;
    TA_KICK_DATA& k = g.sTAKick;
    k.ui32Flags = TA_KICK_FLAG_BASE;
    k.ui64VDMControlStreamAddr = g.sControlStreamAddr;
    // This address is an offset from the PDS heap base, unlike the border colour and table
    // addresses below, which are full device addresses. A missing allocation gives 0 in each case.
    k.ui64VDMSyncProgramAddr =
        device->psVDMSyncPDSMem ? device->psVDMSyncPDSMem->sDevVAddr - device->ui64PDSHeapBase : 0;
    k.ui32VDMConfig = 0x80;
    k.ui32Word1604 = 0;
    k.ui64PixelEventCodeAddr = device->ui32PixelEventProgramAddr;
    k.ui32PixelEventDataSize = device->ui32PixelEventDataSizeWord;
    k.ui32ISPConfig = 0x80;
    k.ui32ZLSConfig = 0x202;
    k.ui32TileConfig = 0x2000F;
    k.ui64Reserved448 = 0;
    k.ui64VisTestBase = device->ui64VisTestHeapBase;
    k.ui64BorderColourAddr = device->psBorderColourMem ? device->psBorderColourMem->sDevVAddr : 0;
    k.ui32PixelOutputConfig = 0x20;
    k.ui32Word484 = 0;
    k.ui32Word488 = 0;
    k.ui32Word492 = 4;
    // Zero until SetupTAKickSyncPrims has created the primitives, so a kick whose set-up stops
    // early names no ops.
    k.ui32TAOpCount = 0;
    k.ui323DOpCount = 0;
    std::memset(k.aui32Reserved1556, 0, sizeof(k.aui32Reserved1556));
    k.ui32Word1580 = 4;
    std::memset(k.aui32Reserved1588, 0, sizeof(k.aui32Reserved1588));
    k.ui64ScissorTableAddr = g.psScissorTableMem ? g.psScissorTableMem->sDevVAddr : 0;
    k.ui64DepthBiasTableAddr = g.psDepthBiasTableMem ? g.psDepthBiasTableMem->sDevVAddr : 0;
}

namespace {

// The order matters: fixed fields reset the kick, pass state fills in what depends on the render
// pass, and the sync step comes last because it marks the kick complete.
VkResult SetupTAKick(COMMAND_BUFFER* cb, SUB_COMMAND* sc) {
    SetupTAKickFixedFields(cb, sc);
    VkResult result = SetupTAKickPassState(cb, sc);
    if (result != VK_SUCCESS) return result;
    return SetupTAKickSyncPrims(cb, sc);
}

}  // namespace

/* ---- Sub-commands ------------------------------------------------------------------------ */

VkResult StartSubCommand(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TYPE eType) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    if (SUB_COMMAND* open = cb->psCurrentSubCommand) {
        // An open sub-command of the same type is continued, not replaced. A caller that needs a
        // fresh one has to call EndSubCommand first, as ExecuteSecondaryOutsidePass does.
        if (open->eType == static_cast<uint32_t>(eType)) return VK_SUCCESS;
        const VkResult result = EndSubCommand(cb);
        if (result != VK_SUCCESS) {
            VESK_ERROR("EndSubCommand() returned an error");
            return result;
        }
    }
    auto* sc = static_cast<SUB_COMMAND*>(AllocLabelled(cb->psAllocationContext, "SUB COMMAND", sizeof(SUB_COMMAND)));
    if (!sc) {
        VESK_ERROR("Failed to allocate sub command");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    sc->eType = eType;
    // Ownership is the default; only the replay of a secondary clears it for a payload it borrows.
    sc->bOwnsPayload = 1;
    VkResult result = VK_SUCCESS;
    if (eType == SUB_COMMAND_TYPE_GRAPHICS) {
        // The pass info is copied by value, so later changes to the command buffer's current pass
        // do not reach this sub-command.
        sc->uPayload.sGraphics.sRenderPassInfo = cb->sCurrentRenderPassInfo;
        result = StartControlStream(&cb->sPoolUsage, &sc->uPayload.sGraphics.sControlStreamAddr);
    } else if (IsCompute(eType)) {
        result = StartControlStream(&cb->sPoolUsage, &sc->uPayload.sCompute.sControlStreamAddr);
        sc->uPayload.sCompute.sCDMKick.bFirstKick = 1;
    }
    // The new sub-command is not linked yet, so freeing it is enough. The one that was open before
    // has already been ended and stays in the list.
    if (result != VK_SUCCESS) {
        VeskFree(cb->psAllocationContext, sc);
        return result;
    }
    // Appending at the tail keeps the list in recording order. Head and tail are null together or
    // set together, which the two assertions check.
    if (cb->psSubCommands) {
        VESK_ASSERT((psCommandBuffer->psSubCommandTail!=NULL), "Invalid sub-command list");
        cb->psSubCommandTail->psNext = sc;
    } else {
        VESK_ASSERT((psCommandBuffer->psSubCommandTail==NULL), "Invalid sub-command list");
        cb->psSubCommands = sc;
    }
    cb->psSubCommandTail = sc;
    cb->psCurrentSubCommand = sc;
    return VK_SUCCESS;
}

VkResult EnsureSubCommand(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TYPE eType) {
    // Does the work of StartSubCommand but also stores a failure as the sticky error, for
    // recording commands that return nothing to the application.
    SUB_COMMAND* open = psCommandBuffer->psCurrentSubCommand;
    if (open && open->eType == static_cast<uint32_t>(eType)) return VK_SUCCESS;
    const VkResult result = StartSubCommand(psCommandBuffer, eType);
    if (result != VK_SUCCESS) VeskCommandBufferSetError(psCommandBuffer, result);
    return result;
}

VkResult AddVDMControlStreamReturn(COMMAND_BUFFER* psCommandBuffer) {
    // Ends a secondary's graphics stream. A primary's stream gets AddVDMControlStreamTerminate
    // instead, which also writes a last state update.
    const uint32_t word = VDM_STREAM_RETURN;
    const VkResult result =
        VeskBufferWriteDwords(&psCommandBuffer->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0, &word, 1, nullptr);
    if (result != VK_SUCCESS) VESK_ERROR("Failed to write VDM control stream return");
    return result;
}

VkResult AddVDMControlStreamTerminate(COMMAND_BUFFER* psCommandBuffer, const uint32_t aui32StateWords[3]) {
    POOL_USAGE* usage = &psCommandBuffer->sPoolUsage;
    uint64_t stateAddr = 0;
    // The state words go out first because the control-stream words below need their address.
    VkResult result = VeskBufferWriteDwords(usage, POOL_ROW_STATE, 0, aui32StateWords, 3, &stateAddr);
    if (result != VK_SUCCESS) {
        VESK_ERROR("Failed to write PPP state for terminate");
        return result;
    }
    uint32_t* words = nullptr;
    // The three words are reserved in one request so that they lie next to each other in the
    // stream.
    result = VeskBufferGetSpaceInDwords(usage, POOL_ROW_CONTROL_STREAM, 0, 3, &words, nullptr);
    if (result != VK_SUCCESS) {
        VESK_ERROR("Failed to get space for VDM control stream");
        return result;
    }
    // The address is split over two words: the bits above 32 share the first word with the
    // command, and the low part loses its two lowest bits. For 0x8123456780 the words carry 0x81
    // and 0x23456780.
    words[0] = static_cast<uint32_t>(stateAddr >> 32) | VDM_PPP_STATE_UPDATE_3_WORDS;
    words[1] = static_cast<uint32_t>(stateAddr) & ~3u;
    words[2] = VDM_STREAM_TERMINATE;
    return VK_SUCCESS;
}

VkResult AddCDMControlStreamTerminate(COMMAND_BUFFER* psCommandBuffer) {
    const uint32_t word = CDM_STREAM_TERMINATE;
    const VkResult result =
        VeskBufferWriteDwords(&psCommandBuffer->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0, &word, 1, nullptr);
    if (result != VK_SUCCESS) VESK_ERROR("Failed to write CDM control stream for terminate");
    return result;
}

VkResult CreateScissorDepthBiasTables(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    SUB_COMMAND_GRAPHICS& g = psSubCommand->uPayload.sGraphics;
    LMCSRV_HEAP heap = cb->sObject.psDevice->hGeneralHeap;
    // An end that failed after this step runs it again when retried: tables uploaded then are
    // released rather than lost.
    FreeDeviceMem(g.psDepthBiasTableMem);
    FreeDeviceMem(g.psScissorTableMem);
    g.psDepthBiasTableMem = g.psScissorTableMem = nullptr;
    VkResult result = UploadPPPStateTable(&cb->sDepthBiasTable, heap, &g.psDepthBiasTableMem);
    if (result != VK_SUCCESS) return result;
    result = UploadPPPStateTable(&cb->sScissorTable, heap, &g.psScissorTableMem);
    if (result != VK_SUCCESS) return result;
    // Both host tables are emptied only after both uploads succeeded. If the second upload fails,
    // the entries are still there for a retry; after success the next graphics sub-command starts
    // again at entry 0.
    ClearPPPStateTable(&cb->sDepthBiasTable);
    ClearPPPStateTable(&cb->sScissorTable);
    return VK_SUCCESS;
}

// Fills the compute kick and gives it one sync primitive. Each failure path undoes what was
// allocated here and clears psSyncOps, so that a later free of the sub-command does not release
// the array twice.
VkResult SetupCDMKick(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    const DEVICE* device = cb->sObject.psDevice;
    SUB_COMMAND_COMPUTE& c = psSubCommand->uPayload.sCompute;
    CDM_KICK_DATA& k = c.sCDMKick;
    k.ui64CDMControlStreamAddr = c.sControlStreamAddr;
    k.ui64BorderColourAddr = device->psBorderColourMem ? device->psBorderColourMem->sDevVAddr : 0;
    k.ui32StreamConfig = 48;
    k.ui32Word32 = 0;
    k.ui32Word36 = 0;
    k.ui32Word48 = 1;
    k.ui32Word52 = 0;
    k.ui32Word72 = 32;
    k.ui32Word80 = 0;
    k.psSyncOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(AllocLabelled(
        cb->psAllocationContext, "CDM sync prims", CDM_KICK_MAX_SYNC_OPS * sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)));
    if (!k.psSyncOps) return VK_ERROR_OUT_OF_HOST_MEMORY;
    LMCSRV_SYNC_PRIM prim = nullptr;
    if (LMCSRVSyncPrimAlloc(device->hSyncPrimContext, &prim, "CDM sync") != LMCSRV_OK) {
        VESK_ERROR("Failed to create CDM sync prim");
        VeskFree(cb->psAllocationContext, k.psSyncOps);
        k.psSyncOps = nullptr;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // The primitive is marked pending before it is stored in the op array or published as the last
    // sync, so nobody can find it in an unset state.
    LMCSRVSyncPrimSet(prim, OP_SYNC_PENDING);
    k.psSyncOps[0] = UpdateOp(prim);
    k.ui32SyncOpCount = 1;
    auto* item = static_cast<SYNC_LIST_ITEM*>(
        AllocLabelled(cb->psAllocationContext, "Compute sub-command sync list item", sizeof(SYNC_LIST_ITEM)));
    if (!item) {
        // No list item owns the primitive yet, so it has to be freed here; the op count goes back
        // to 0 because the array is gone as well.
        LMCSRVSyncPrimFree(prim);
        VeskFree(cb->psAllocationContext, k.psSyncOps);
        k.psSyncOps = nullptr;
        k.ui32SyncOpCount = 0;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    item->psSyncPrim = prim;
    item->psNext = nullptr;
    // The list is assigned, not extended, so it must be empty at this point. One compute
    // sub-command has exactly one primitive.
    psSubCommand->psSyncList = item;
    // Transfers done by compute count as transfer work: they update the transfer sync and leave
    // the last compute sync as it was.
    if (psSubCommand->eType == SUB_COMMAND_TYPE_COMPUTE_TRANSFER) {
        cb->psLastTransferSync = prim;
    } else {
        cb->psLastComputeSync = prim;
    }
    return VK_SUCCESS;
}

// Creates one primitive for the TA ops and one for the 3D ops and hands both to the sub-command's
// sync list. The complete flag and the command buffer's last-sync pointers are set only when
// everything worked, so after a failure they never name a freed primitive.
VkResult SetupTAKickSyncPrims(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    const DEVICE* device = cb->sObject.psDevice;
    TA_KICK_DATA& k = psSubCommand->uPayload.sGraphics.sTAKick;
    LMCSRV_SYNC_PRIM ta = nullptr;
    LMCSRV_SYNC_PRIM threeD = nullptr;
    if (LMCSRVSyncPrimAlloc(device->hSyncPrimContext, &ta, "TA sync") != LMCSRV_OK) {
        VESK_ERROR("Failed to create TA sync prim");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    LMCSRVSyncPrimSet(ta, OP_SYNC_PENDING);
    k.asTAOps[0] = UpdateOp(ta);
    k.ui32TAOpCount = 1;
    if (LMCSRVSyncPrimAlloc(device->hSyncPrimContext, &threeD, "TA sync") != LMCSRV_OK) {
        VESK_ERROR("Failed to create 3D sync prim");
        // The TA primitive is not on the list yet. It is freed here and its op is wiped, so the
        // kick does not keep a dangling reference.
        LMCSRVSyncPrimFree(ta);
        k.asTAOps[0] = LMCSRV_CLIENT_SYNC_PRIM_OP{};
        k.ui32TAOpCount = 0;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    LMCSRVSyncPrimSet(threeD, OP_SYNC_PENDING);
    k.as3DOps[0] = UpdateOp(threeD);
    k.ui323DOpCount = 1;
    // Ops that name a freed prim are withdrawn, so a later submission never sends them.
    if (PushSyncListItem(cb, psSubCommand, ta, "Graphics sub-command sync list item") != VK_SUCCESS) {
        LMCSRVSyncPrimFree(ta);
        LMCSRVSyncPrimFree(threeD);
        k.ui32TAOpCount = 0;
        k.ui323DOpCount = 0;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    if (PushSyncListItem(cb, psSubCommand, threeD, "Graphics sub-command sync list item") != VK_SUCCESS) {
        // Only the 3D primitive is freed: the TA primitive already belongs to the sync list, and
        // freeing it here would release it twice when the list is torn down.
        LMCSRVSyncPrimFree(threeD);
        k.ui323DOpCount = 0;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    k.ui32Flags |= TA_KICK_FLAG_COMPLETE;
    cb->psLastTASync = ta;
    cb->psLast3DSync = threeD;
    return VK_SUCCESS;
}

// Builds the load/store control word from the attachment's ops, area, size and format. Depth
// contributes 0x8002 for a load and 0x80004 for a store; stencil contributes 0x4002 and 0x40004.
// The bits 0x2 and 0x4 are common to both, which is why stencil is ORed onto the depth result.
void SetupTAKickZLS(TA_KICK_DATA* psKick, const ZLS_INPUT* in) {
    TA_KICK_DATA& k = *psKick;
    k.ui64ZLSExtra = 0;
    k.ui64DepthLoadAddr = k.ui64DepthStoreAddr = in->ui64DepthAddr;
    k.ui64StencilLoadAddr = k.ui64StencilStoreAddr = in->ui64StencilAddr;
    uint64_t zls = 0;
    if (in->ui64DepthAddr) {
        // A clear op counts as a load only when bClearedByDraw is set; a plain clear sets no load
        // bits here.
        if (in->eLoadOp == VK_ATTACHMENT_LOAD_OP_LOAD ||
            (in->eLoadOp == VK_ATTACHMENT_LOAD_OP_CLEAR && in->bClearedByDraw)) {
            zls = 0x8002;
        }
        if (in->eStoreOp == VK_ATTACHMENT_STORE_OP_STORE) {
            if (in->bFullArea) {
                zls |= 0x80004;
            } else {
                // Storing a partial area forces the load as well: 0x88006 is 0x8002 | 0x80004.
                // Plain assignment is fine because only the depth load bits can be set so far.
                zls = 0x88006;
            }
        }
    }
    if (in->ui64StencilAddr) {
        if (in->eStencilLoadOp == VK_ATTACHMENT_LOAD_OP_LOAD ||
            (in->eStencilLoadOp == VK_ATTACHMENT_LOAD_OP_CLEAR && in->bClearedByDraw)) {
            zls |= 0x4002;
        }
        if (in->eStencilStoreOp == VK_ATTACHMENT_STORE_OP_STORE) {
            zls |= 0x40004;
            // The partial-area rule for stencil: 0x44006 is 0x4002 | 0x40004. It has to be an OR,
            // since assignment would drop the depth bits.
            if (!in->bFullArea) zls |= 0x44006;
        }
    }
    const uint32_t ui32XScale = in->ui32XScale;
    const uint32_t ui32YScale = in->ui32YScale;
    VESK_ASSERT(((ui32XScale!=0) && (ui32YScale!=0)), "Invalid ZLS info");
    // Tile counts are stored minus one, in 64-bit arithmetic. With 40 by 30 tiles, 39 << 3 gives
    // 0x138 and 29 << 27 gives 0xE8000000. Both counts must be at least 1, because 0 would wrap
    // and fill the word with ones.
    zls |= ((in->ui64TilesX - 1) << 3) | ((in->ui64TilesY - 1) << 27);
    if (in->ui32MemoryLayout == 1) zls |= 0x22000;
    k.ui32StencilOnlyLoad = k.ui32StencilOnlyStore = 0;
    if (in->bHasDepthBits && in->bHasStencilBits) {
        if (in->ui32PixFmt == VLT_PIXFMT_D24_UNORM_S8_UINT) {
            // The mask 0xC0004 detects a store of either aspect. For a stored partial area of this
            // combined format, 0xCC006 turns on load and store for both aspects. With only depth
            // stored, zls starts at 0x88006 and gains the stencil bits 0x4002 and 0x40000. A full
            // area, or no store at all, adds just the format bits.
            zls |= (in->bFullArea || (zls & 0xC0004) == 0) ? 0x2800000ull : 0x28CC006ull;
        } else {
            VESK_ASSERT_FAIL("Unsupported ZLS format");
        }
    } else if (in->bHasDepthBits) {
        if (in->ui32PixFmt == VLT_PIXFMT_D16_UNORM) {
            // D16 adds format bits while D32 float needs none, so the branch below only rejects
            // other depth formats.
            zls |= 0x05000000;
        } else if (in->ui32PixFmt != VLT_PIXFMT_D32_FLOAT) {
            VESK_ASSERT_FAIL("Unsupported ZLS format");
        }
    } else if (in->bHasStencilBits) {
        if (in->ui32PixFmt != VLT_PIXFMT_S8_UINT) {
            VESK_ASSERT_TEXT("psAttachment->psImage->eVLTPixFmt == VLT_PIXFMT_S8_UINT",
                             "Unsupported stencil format");
        }
        // Set only for an attachment without depth bits; the earlier assignment clears both fields
        // for the other formats.
        k.ui32StencilOnlyLoad = k.ui32StencilOnlyStore = 1;
    }
    k.ui64ZLSControl = zls;
    // Flags are added, not assigned, so those from SetupTAKickFixedFields survive. An aspect
    // counts as present when its address is non-zero.
    if (in->ui64DepthAddr) k.ui32Flags |= TA_KICK_FLAG_DEPTH;
    if (in->ui64StencilAddr) k.ui32Flags |= TA_KICK_FLAG_STENCIL;
}

// A null input describes a pass without depth/stencil: control words and addresses become 0, and
// the clear values keep the defaults of depth 1.0 and stencil 0xFF.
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
        // The float's bit pattern is copied, not its value converted: a clear to 0.5 is stored as
        // 0x3F000000. Without a depth address the default stays.
        if (psInput->ui64DepthAddr) std::memcpy(&depthClear, &psInput->fDepthClearValue, sizeof(depthClear));
        if (psInput->ui64StencilAddr) stencilClear = psInput->ui32StencilClearValue & 0xFF;
    }
    k.ui32DepthClearValue = depthClear;
    // Bit 0x100 is set in all cases, and 0x200 is set when fast colour clear is off. Stencil value
    // 5 with fast clear off gives 0x305, with it on 0x105.
    k.ui32StencilClearValue = stencilClear | 0x100 | (bEnableFastColourClear ? 0 : 0x200);
}

uint32_t TAKickPassSampleCount(uint32_t ui32ColourAttachmentCount, uint32_t ui32FirstColourSamples,
                               bool bHasDepthStencil, uint32_t ui32DepthStencilSamples) {
    // Colour decides whenever there is a colour attachment; depth/stencil is asked only without
    // one, and a pass with neither counts as single-sampled.
    if (ui32ColourAttachmentCount) return ui32FirstColourSamples;
    return bHasDepthStencil ? ui32DepthStencilSamples : 1;
}

// The code is the base-2 logarithm of the count, so 4 samples give 2. An unsupported count asserts
// and then falls back to the code for one sample.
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

VkResult EndSubCommand(COMMAND_BUFFER* psCommandBuffer) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    SUB_COMMAND* sc = cb->psCurrentSubCommand;
    // Nothing open counts as success, so callers may end unconditionally.
    if (!sc) return VK_SUCCESS;
    if (sc->eType > SUB_COMMAND_TYPE_EVENT) {
        VESK_ASSERT_FAIL("Invalid sub-command type %d", static_cast<int>(sc->eType));
        cb->psCurrentSubCommand = nullptr;
        return VK_SUCCESS;
    }
    const char* step = nullptr;
    VkResult result = VK_SUCCESS;
    switch (sc->eType) {
    case SUB_COMMAND_TYPE_GRAPHICS:
        // A secondary gets neither a kick nor uploaded tables. Its scissor and depth-bias entries
        // stay in the command buffer's host tables, where ExecuteSecondaryInsidePass picks them
        // up.
        if (cb->eLevel == VK_COMMAND_BUFFER_LEVEL_SECONDARY) {
            step = "AddVDMControlStreamReturn";
            result = AddVDMControlStreamReturn(cb);
            break;
        }
        // Tables come before the kick because SetupTAKickFixedFields reads their device addresses.
        // The step name is set before each call so that the common error path can report which one
        // failed.
        step = "CreateScissorDepthBiasTables";
        result = CreateScissorDepthBiasTables(cb, sc);
        if (result != VK_SUCCESS) break;
        step = "AddVDMControlStreamTerminate";
        {
            uint32_t words[3] = {0, 0, 0};
            result = PassTerminateStateWords(cb, sc, words);
            if (result == VK_SUCCESS) result = AddVDMControlStreamTerminate(cb, words);
        }
        if (result != VK_SUCCESS) break;
        step = "SetupTAKick";
        result = SetupTAKick(cb, sc);
        break;
    case SUB_COMMAND_TYPE_COMPUTE:
    case SUB_COMMAND_TYPE_COMPUTE_TRANSFER:
        // The deallocation program has to be in the stream before the terminate word, which ends
        // it.
        step = "AddCDMDeallocProgram";
        result = AddCDMDeallocProgram(cb);
        if (result != VK_SUCCESS) break;
        step = "AddCDMControlStreamTerminate";
        result = AddCDMControlStreamTerminate(cb);
        if (result != VK_SUCCESS) break;
        step = "SetupCDMKick";
        result = SetupCDMKick(cb, sc);
        break;
    case SUB_COMMAND_TYPE_TRANSFER:
    case SUB_COMMAND_TYPE_QUERY_TRANSFER:
        step = "ProcessTQOperations";
        result = ProcessTQOperations(cb->sObject.psDevice, cb, sc);
        break;
    default:
        break;
    }
    // On failure psCurrentSubCommand stays set, so the sub-command remains open and a later end
    // runs the steps again.
    if (result != VK_SUCCESS) {
        LogStepFailure(step, result);
        return result;
    }
    cb->psCurrentSubCommand = nullptr;
    return VK_SUCCESS;
}

/* ---- Recording guard -------------------------------------------------------------------- */

bool VeskCommandBufferRecording(COMMAND_BUFFER* psCommandBuffer, const char* pszFunction) {
    // Gate for recording commands. It logs under the caller's name, so pszFunction should be the
    // command being refused.
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (!psCommandBuffer->bBuilding) {
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, pszFunction,
                        "Command buffer is not in building state");
        return false;
    }
    // Only negative results block recording; in Vulkan these are the errors, while positive values
    // are status codes.
    if (psCommandBuffer->eBuildError < 0) {
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, pszFunction,
                        "Skipping function as command buffer has previous build error");
        return false;
    }
    return true;
}

void VeskCommandBufferSetError(COMMAND_BUFFER* psCommandBuffer, VkResult eResult) {
    // The first error wins, so the application is told the original cause and not a follow-up
    // failure.
    if (psCommandBuffer->eBuildError == VK_SUCCESS) psCommandBuffer->eBuildError = eResult;
}

/* ---- Command buffers ------------------------------------------------------------------- */

void FreeSubCommandList(COMMAND_BUFFER* psCommandBuffer) {
    // Frees every sub-command with its payload, sync primitives and list items, then the
    // sub-allocations. The tail and current pointers still refer to freed memory afterwards:
    // ResetCommandBufferState nulls them, and FreeCommandBuffer frees the whole object.
    COMMAND_BUFFER* cb = psCommandBuffer;
    for (SUB_COMMAND* sc = cb->psSubCommands; sc;) {
        SUB_COMMAND* next = sc->psNext;
        if (sc->bOwnsPayload) {
            FreePayload(cb, sc);
        } else if (IsCompute(sc->eType)) {
            VeskFree(cb->psAllocationContext, sc->uPayload.sCompute.sCDMKick.psSyncOps);
        }
        // Primitives belong to the sub-command even when its payload is borrowed, because each
        // copy creates its own when it is ended.
        for (SYNC_LIST_ITEM* item = sc->psSyncList; item;) {
            SYNC_LIST_ITEM* nextItem = item->psNext;
            LMCSRVSyncPrimFree(item->psSyncPrim);
            VeskFree(cb->psAllocationContext, item);
            item = nextItem;
        }
        VeskFree(cb->psAllocationContext, sc);
        sc = next;
    }
    for (SUB_ALLOCATION_NODE* node = cb->psSubAllocations; node;) {
        SUB_ALLOCATION_NODE* next = node->psNext;
        FreeDeviceMem(node->psMemory);
        VeskFree(cb->psAllocationContext, node);
        node = next;
    }
    cb->psSubAllocations = nullptr;
    cb->psSubCommands = nullptr;
}

void ResetCommandBufferState(COMMAND_BUFFER* psCommandBuffer) {
    // Returns the object to an empty recording but keeps its level and usage flags;
    // vkBeginCommandBuffer sets the flags before it calls this.
    COMMAND_BUFFER* cb = psCommandBuffer;
    ResetPPPState(&cb->sPPPState);
    ClearPPPStateTable(&cb->sDepthBiasTable);
    ClearPPPStateTable(&cb->sScissorTable);
    FreeSubCommandList(cb);
    cb->psSubCommands = nullptr;
    cb->psSubCommandTail = nullptr;
    cb->psCurrentSubCommand = nullptr;
    // These point at primitives that FreeSubCommandList has just freed, so they are cleared along
    // with the list.
    cb->psLastTASync = nullptr;
    cb->psLast3DSync = nullptr;
    cb->psLastTransferSync = nullptr;
    cb->psLastComputeSync = nullptr;
    ReleasePoolUsages(&cb->sPoolUsage);
    FreeLoadOpShaders(cb);
    // A buffer reset or begun again inside a render pass must not carry that pass into its next
    // recording.
    std::memset(&cb->sCurrentRenderPassInfo, 0, sizeof(cb->sCurrentRenderPassInfo));
    cb->bOcclusionQueryActive = 0;
    cb->eBuildError = VK_SUCCESS;
}

// bUnlink is false only while the whole pool is being destroyed: that loop has already saved the
// next pointer and drops the list head afterwards. In other cases the buffer must leave the list,
// or the pool would later free it again.
void FreeCommandBuffer(COMMAND_BUFFER* psCommandBuffer, COMMAND_POOL* psPool, DEVICE* psDevice, bool bUnlink) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    FreeSubCommandList(cb);
    FreeLoadOpShaders(cb);
    FreePPPStateTable(&cb->sDepthBiasTable);
    FreePPPStateTable(&cb->sScissorTable);
    DestroyPoolUsages(&cb->sPoolUsage);
    if (bUnlink) {
        // A buffer without a predecessor is the list head, so the pool's head pointer moves on
        // instead of a neighbour's link.
        if (cb->psPrevInPool) {
            cb->psPrevInPool->psNextInPool = cb->psNextInPool;
        } else {
            psPool->psCommandBuffers = cb->psNextInPool;
        }
        if (cb->psNextInPool) cb->psNextInPool->psPrevInPool = cb->psPrevInPool;
    }
    VeskMetricsRemoveObject(InstanceOfDevice(psDevice), &cb->sObject);
    VeskFree(&psPool->sAllocationContext, cb);
}

/* ---- Command pools --------------------------------------------------------------------- */

void CommandPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    // Buffers go first because their pool usages draw on sPool, which is destroyed afterwards. The
    // passed context frees the pool object itself, while the buffers are freed through the context
    // stored in the pool.
    auto* pool = static_cast<COMMAND_POOL*>(pvObject);
    for (COMMAND_BUFFER* cb = pool->psCommandBuffers; cb;) {
        COMMAND_BUFFER* next = cb->psNextInPool;
        FreeCommandBuffer(cb, pool, pool->sObject.psDevice, false);
        cb = next;
    }
    pool->psCommandBuffers = nullptr;
    DestroyPool(&pool->sPool);
    VeskFree(psContext, pool);
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateCommandPool(VkDevice device, const VkCommandPoolCreateInfo* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator,
                                                   VkCommandPool* pCommandPool) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO");
    }
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO");
    // Holds the instance, device and call-site callbacks. It is copied into the pool below, since
    // command buffers allocate from it long after this call.
    ALLOCATION_CONTEXT context{psDevice->sAllocationContext.psInstanceCallbacks,
                               psDevice->sAllocationContext.psDeviceCallbacks, pAllocator, nullptr,
                               VK_SYSTEM_ALLOCATION_SCOPE_OBJECT};
    OBJECT* object = nullptr;
    const VkResult result = CreateObject(psDevice, &context, OBJECT_TYPE_COMMAND_POOL, &object);
    if (result != VK_SUCCESS) return result;
    auto* pool = reinterpret_cast<COMMAND_POOL*>(object);
    pool->psCommandBuffers = nullptr;
    pool->sAllocationContext = context;
    // The application's callback struct need only exist during the call, so it is copied and the
    // stored context is pointed at the copy.
    if (pAllocator) {
        pool->sAllocationCallbacks = *pAllocator;
        pool->sAllocationContext.psCallSiteCallbacks = &pool->sAllocationCallbacks;
    }
    // Vulkan's transient and reset bits are 1 and 2, so a value of 4 or more contains something
    // else. It is logged and creation continues.
    if (pCreateInfo->flags >= 4) VESK_ERROR("Unsupported creation flags");
    // The row presets are written before InitPool receives the pool.
    for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
        pool->sPool.asRows[r].ui32DropSize = kRowPresets[r][0];
        pool->sPool.asRows[r].ui32Granule = kRowPresets[r][1];
    }
    InitPool(&pool->sAllocationContext, psDevice, &pool->sPool);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), object);
    *pCommandPool = VeskToHandle<VkCommandPool>(pool);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetCommandPool(VkDevice, VkCommandPool commandPool, VkCommandPoolResetFlags) {
    ResetPool(&VeskFromHandle<COMMAND_POOL>(commandPool)->sPool);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkAllocateCommandBuffers(VkDevice device, const VkCommandBufferAllocateInfo* pAllocateInfo,
                                                        VkCommandBuffer* pCommandBuffers) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pAllocateInfo->sType != VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(pAllocateInfo->sType),
                         "VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO");
    }
    if (pAllocateInfo->pNext) {
        VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO");
    }
    const uint32_t count = pAllocateInfo->commandBufferCount;
    if (count == 0) return VK_SUCCESS;
    auto* psPool = VeskFromHandle<COMMAND_POOL>(pAllocateInfo->commandPool);
    // All outputs are nulled first, so after a failure the application finds no stale handle in
    // any entry.
    for (uint32_t i = 0; i < count; ++i) pCommandBuffers[i] = VK_NULL_HANDLE;
    if (!psPool) {
        VESK_ASSERT(psPool, "Command buffer must be created with a pool!");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_COMMAND_POOL);
    for (uint32_t i = 0; i < count; ++i) {
        OBJECT* object = nullptr;
        VkResult result = CreateObject(psDevice, &psPool->sAllocationContext, OBJECT_TYPE_COMMAND_BUFFER, &object);
        auto* cb = reinterpret_cast<COMMAND_BUFFER*>(object);
        if (result == VK_SUCCESS) {
            result = InitPoolUsages(&psPool->sPool, &cb->sPoolUsage);
            // This buffer is not yet in the pool's list or the metrics, so the bare object is
            // freed; FreeCommandBuffer would try to remove it from both.
            if (result != VK_SUCCESS) VeskFree(&psPool->sAllocationContext, cb);
        }
        if (result != VK_SUCCESS) {
            // Nothing of a failed call stays behind: the buffers made so far are freed.
            for (uint32_t j = 0; j < i; ++j) {
                // If the third allocation fails (i is 2), buffers 0 and 1 are complete and linked,
                // so they take the full path with unlinking.
                FreeCommandBuffer(reinterpret_cast<COMMAND_BUFFER*>(pCommandBuffers[j]), psPool, psDevice, true);
                pCommandBuffers[j] = VK_NULL_HANDLE;
            }
            return result;
        }
        cb->sPoolUsage.pszDebugLabel = "cmdbuf";
        // Points into the pool instead of copying, so the buffer uses the same callbacks as the
        // pool and must not outlive it.
        cb->psAllocationContext = &psPool->sAllocationContext;
        cb->bBuilding = 0;
        cb->eBuildError = VK_SUCCESS;
        if (pAllocateInfo->level > VK_COMMAND_BUFFER_LEVEL_SECONDARY) {
            VESK_ASSERT_FAIL("Unsupported command buffer level (%d)", static_cast<int>(pAllocateInfo->level));
        }
        InitPPPStateTable(&cb->sDepthBiasTable, cb->psAllocationContext, 3);
        InitPPPStateTable(&cb->sScissorTable, cb->psAllocationContext, 2);
        cb->eLevel = pAllocateInfo->level;
        cb->psLoadOpShaders = nullptr;
        cb->psSubCommands = nullptr;
        std::memset(&cb->sCurrentRenderPassInfo, 0, sizeof(cb->sCurrentRenderPassInfo));
        cb->bOcclusionQueryActive = 0;
        cb->psPrevInPool = nullptr;
        // New buffers go to the front, so the list runs from the newest to the oldest.
        cb->psNextInPool = psPool->psCommandBuffers;
        if (psPool->psCommandBuffers) psPool->psCommandBuffers->psPrevInPool = cb;
        psPool->psCommandBuffers = cb;
        pCommandBuffers[i] = reinterpret_cast<VkCommandBuffer>(cb);
        VeskMetricsAddObject(InstanceOfDevice(psDevice), object);
    }
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkFreeCommandBuffers(VkDevice device, VkCommandPool commandPool, uint32_t commandBufferCount,
                                                const VkCommandBuffer* pCommandBuffers) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    auto* psCommandPool = VeskFromHandle<COMMAND_POOL>(commandPool);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    VESK_ASSERT_TYPE(psCommandPool, OBJECT_TYPE_COMMAND_POOL);
    for (uint32_t i = 0; i < commandBufferCount; ++i) {
        // Vulkan allows null entries in this array; they are skipped.
        if (!pCommandBuffers[i]) continue;
        FreeCommandBuffer(reinterpret_cast<COMMAND_BUFFER*>(pCommandBuffers[i]), psCommandPool, psDevice, true);
    }
}

VKAPI_ATTR VkResult VKAPI_CALL vkBeginCommandBuffer(VkCommandBuffer commandBuffer,
                                                    const VkCommandBufferBeginInfo* pBeginInfo) {
    auto* psCommandBuffer = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    COMMAND_BUFFER* cb = psCommandBuffer;
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (cb->bBuilding) VESK_ASSERT_TEXT("!psCommandBuffer->bBuilding", "Command buffer already in building state");
    if (pBeginInfo->sType != VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(pBeginInfo->sType),
                         "VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO");
    }
    if (pBeginInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO");
    // The three usage bits of Vulkan 1.0 are 1, 2 and 4, so 7 is the largest valid combination.
    if (pBeginInfo->flags > 7) VESK_ASSERT_TEXT("pBeginInfo->flags <= 7", "Unknown optimisation flag");
    const bool secondary = cb->eLevel == VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    cb->ui32UsageFlags = pBeginInfo->flags;
    if (secondary) {
        // A secondary is treated as usable several times at once whatever the application asked
        // for. The pool-usage flag is set before StartSubCommand below requests the first stream
        // space.
        cb->ui32UsageFlags |= kUsageSimultaneousUse;
        cb->sPoolUsage.ui32Flags |= POOL_USAGE_SIMULTANEOUS_USE;
    }
    // Beginning implies a reset. It has to come before the inheritance handling, because it zeroes
    // the pass info that is filled in there.
    ResetCommandBufferState(cb);
    RENDER_PASS_INFO& info = cb->sCurrentRenderPassInfo;
    // The continue bit matters only for secondaries; a primary that sets it takes neither branch.
    if (secondary && (pBeginInfo->flags & kUsageRenderPassContinue)) {
        const VkCommandBufferInheritanceInfo* psInheritanceInfo = pBeginInfo->pInheritanceInfo;
        if (!psInheritanceInfo) {
            VESK_ASSERT(psInheritanceInfo,
                        "VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT set, but pInheritanceInfo is NULL");
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        if (psInheritanceInfo->sType != VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO) {
            VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                             static_cast<uint32_t>(psInheritanceInfo->sType),
                             "VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO");
        }
        if (psInheritanceInfo->pNext) {
            VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO");
        }
        auto* psRenderPass = VeskFromHandle<OBJECT>(psInheritanceInfo->renderPass);
        auto* psFramebuffer = VeskFromHandle<OBJECT>(psInheritanceInfo->framebuffer);
        // The type is checked only for a handle that was given; a framebuffer may be null in the
        // inheritance info.
        if (psRenderPass) {
            VESK_ASSERT_TYPE(psRenderPass, OBJECT_TYPE_RENDER_PASS);
        }
        if (psFramebuffer) {
            VESK_ASSERT_TYPE(psFramebuffer, OBJECT_TYPE_FRAMEBUFFER);
        }
        info.psRenderPass = reinterpret_cast<RENDER_PASS*>(psRenderPass);
        info.psFramebuffer = reinterpret_cast<FRAMEBUFFER*>(psFramebuffer);
        info.ui32Subpass = psInheritanceInfo->subpass;
        // The area and clear values are cleared before the sub-command takes its copy, so that
        // it never carries values of an earlier recording.
        std::memset(info.sRenderArea, 0, sizeof(info.sRenderArea));
        info.ui32ClearValueCount = 0;
        // No render pass begin will be recorded in this buffer, so its graphics sub-command is
        // opened now, with the inherited pass already in the info that it copies.
        const VkResult result = StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS);
        if (result != VK_SUCCESS) return result;
        cb->psCurrentSubCommand->uPayload.sGraphics.sRenderPassInfo = info;
        cb->bOcclusionQueryActive = psInheritanceInfo->occlusionQueryEnable ? 1 : 0;
    } else if (secondary) {
        cb->bOcclusionQueryActive = 0;
        info.psRenderPass = nullptr;
        info.psFramebuffer = nullptr;
        info.ui32Subpass = 0;
        info.ui32SubpassInHWPass = 0;
    }
    if (secondary) {
        cb->ui32OcclusionQueryControl = 0;
    } else {
        cb->bOcclusionQueryActive = 0;
    }
    // Set last, so a begin that returned early leaves the buffer outside the recording state.
    cb->bBuilding = 1;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkEndCommandBuffer(VkCommandBuffer commandBuffer) {
    auto* psCommandBuffer = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (!psCommandBuffer->bBuilding) {
        VESK_ASSERT_TEXT("psCommandBuffer->bBuilding", "Command buffer not in building state");
    }
    // Cleared before anything can fail, so recording is over even when this call returns an error.
    psCommandBuffer->bBuilding = 0;
    // After a build error the open sub-command is neither closed nor given a kick;
    // vkCmdExecuteCommands refuses such a buffer through the same field.
    if (psCommandBuffer->eBuildError != VK_SUCCESS) return psCommandBuffer->eBuildError;
    const VkResult result = EndSubCommand(psCommandBuffer);
    if (result != VK_SUCCESS) {
        LogStepFailure("EndSubCommand", result);
        return result;
    }
    // Reached only once the last sub-command has written its closing words.
    FinishPoolUsages(&psCommandBuffer->sPoolUsage);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetCommandBuffer(VkCommandBuffer commandBuffer, VkCommandBufferResetFlags) {
    ResetCommandBufferState(reinterpret_cast<COMMAND_BUFFER*>(commandBuffer));
    return VK_SUCCESS;
}

/* ---- Secondary command buffers -------------------------------------------------------- */

namespace {

// Layout of a deferred record's header: bit 31 marks a record to replay, bits 16 to 23 hold its
// kind and the low 16 bits its length in words. 0x80020003 is thus a control-stream record of
// three words.
constexpr uint32_t kDeferredHeaderBit = 0x80000000u;
constexpr uint32_t kDeferredKindPPPState = 1;
constexpr uint32_t kDeferredKindControlStream = 2;
constexpr uint32_t kPPPBlockTableIndicesOnly = 0x20;
constexpr uint32_t kVDMPPPStateUpdate2Words = 0x200;

// A secondary that cannot be replayed safely: said once, the primary fails and the call ends.
void RefuseSecondary(COMMAND_BUFFER* primary, VkResult result) { VeskCommandBufferSetError(primary, result); }

// Copies one in-pass list of the secondary onto the primary's, each node with its own sync-op
// array so that each command buffer frees only what it allocated.
VkResult InheritInPassList(COMMAND_BUFFER* primary, const IN_PASS_SYNC_NODE* source,
                           IN_PASS_SYNC_NODE** ppsHead, const char* label) {
    // Each copy is pushed at the head, so a source list a, b, c arrives as c, b, a in front of
    // what the primary already had. Copies made before a failure stay linked and are freed with
    // the primary.
    for (const IN_PASS_SYNC_NODE* node = source; node; node = node->psNext) {
        auto* copy = static_cast<IN_PASS_SYNC_NODE*>(
            AllocLabelled(primary->psAllocationContext, label, sizeof(IN_PASS_SYNC_NODE)));
        if (!copy) return VK_ERROR_OUT_OF_HOST_MEMORY;
        copy->ui32SyncOpCount = node->ui32SyncOpCount;
        copy->psSyncOps = nullptr;
        copy->ui32StageMask = node->ui32StageMask;
        copy->ui32Extra = node->ui32Extra;
        if (node->ui32SyncOpCount != 0 && node->psSyncOps) {
            const uint32_t bytes = node->ui32SyncOpCount * static_cast<uint32_t>(sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP));
            copy->psSyncOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(AllocLabelled(primary->psAllocationContext, label, bytes));
            if (!copy->psSyncOps) {
                // The node is not linked yet, so it is freed here; no other cleanup would find it.
                VeskFree(primary->psAllocationContext, copy);
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            }
            std::memcpy(copy->psSyncOps, node->psSyncOps, bytes);
        } else {
            // Without an array the count is forced to 0, so the two fields never disagree for
            // whoever walks the ops.
            copy->ui32SyncOpCount = 0;
        }
        copy->psNext = *ppsHead;
        *ppsHead = copy;
    }
    return VK_SUCCESS;
}

// One secondary outside a render pass: each of its sub-commands becomes a closed sub-command of
// the primary that shares the secondary's payload.
VkResult ExecuteSecondaryOutsidePass(COMMAND_BUFFER* primary, COMMAND_BUFFER* secondary) {
    for (SUB_COMMAND* psSubCommandForSecondary = secondary->psSubCommands; psSubCommandForSecondary;
         psSubCommandForSecondary = psSubCommandForSecondary->psNext) {
        SUB_COMMAND* s = psSubCommandForSecondary;
        // Graphics work cannot be mirrored this way: a secondary's graphics stream ends in a
        // return word and has no kick data of its own.
        if (s->eType == SUB_COMMAND_TYPE_GRAPHICS) {
            VESK_ASSERT_TEXT("psSubCommandForSecondary->eType!=SUB_COMMAND_TYPE_GRAPHICS",
                             "Graphics secondary execution not within a renderpass");
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        if (s->eType < SUB_COMMAND_TYPE_COMPUTE || s->eType > SUB_COMMAND_TYPE_EVENT) {
            VESK_ASSERT_FAIL("vkCmdExecuteCommands: unsupported command (%d)", static_cast<int>(s->eType));
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        // A primary's open sub-command of the same type would otherwise be reused and its own
        // payload overwritten: the copy is always a sub-command of its own.
        VkResult result = EndSubCommand(primary);
        if (result != VK_SUCCESS) return result;
        result = StartSubCommand(primary, static_cast<SUB_COMMAND_TYPE>(s->eType));
        if (result != VK_SUCCESS) return result;
        SUB_COMMAND* c = primary->psCurrentSubCommand;
        // Compute and event copies keep using the secondary's memory, so the secondary must not be
        // reset or freed while the primary is in use. The transfer case below sets the flag again.
        c->bOwnsPayload = 0;
        switch (s->eType) {
        case SUB_COMMAND_TYPE_COMPUTE:
        case SUB_COMMAND_TYPE_COMPUTE_TRANSFER:
            // Replaces the address of the stream that StartSubCommand opened. EndSubCommand still
            // writes its closing words into that new stream, but the kick reads the secondary's
            // stream, which was terminated when the secondary ended.
            c->uPayload.sCompute.sControlStreamAddr = s->uPayload.sCompute.sControlStreamAddr;
            break;
        case SUB_COMMAND_TYPE_TRANSFER:
        case SUB_COMMAND_TYPE_QUERY_TRANSFER:
        {
            // Ending the copy appends its final-op update to the last command. In a shared array
            // those updates would pile up past the op bound with every execution and outlive the
            // primaries whose prims they name, so each copy gets, and owns, an array of its own.
            const SUB_COMMAND_TRANSFER& from = s->uPayload.sTransfer;
            SUB_COMMAND_TRANSFER& to = c->uPayload.sTransfer;
            // Computed in 64 bits because AllocLabelled takes a 32-bit size: a product that does
            // not fit is treated as a failed allocation, not truncated.
            const uint64_t bytes = static_cast<uint64_t>(from.ui32TQCommandCount) * sizeof(TQ_COMMAND);
            TQ_COMMAND* commands = nullptr;
            if (bytes != 0) {
                commands = bytes <= UINT32_MAX ? static_cast<TQ_COMMAND*>(AllocLabelled(
                                                     primary->psAllocationContext, "TQ commands of an executed secondary",
                                                     static_cast<uint32_t>(bytes)))
                                               : nullptr;
                // The copy still has bOwnsPayload at 0 and no array attached, so the later
                // teardown finds nothing to free in its payload.
                if (!commands) return VK_ERROR_OUT_OF_HOST_MEMORY;
                std::memcpy(commands, from.psTQCommands, static_cast<size_t>(bytes));
            }
            to.ui32TQCommandCount = from.ui32TQCommandCount;
            to.ui32TQCommandBytes = static_cast<uint32_t>(bytes);
            to.psTQCommands = commands;
            to.psFinalOpSync = from.psFinalOpSync;
            // Ownership is claimed only after the private array is in place, so FreePayload
            // releases the copy and never the secondary's array.
            c->bOwnsPayload = 1;
            break;
        }
        default:
            // The whole event payload is shared, including any op array; the cleared ownership
            // flag keeps the primary from freeing it.
            c->uPayload.sEvent = s->uPayload.sEvent;
            break;
        }
        result = EndSubCommand(primary);
        if (result != VK_SUCCESS) return result;
    }
    return VK_SUCCESS;
}

}  // namespace

VkResult ExecuteDeferredCommandBuffer(COMMAND_BUFFER* psPrimary, COMMAND_BUFFER* psSecondary) {
    // Replays a secondary's deferred records into the primary's open stream, drop by drop and in
    // recorded order. Control-stream words are copied as they are, while state records are rebuilt
    // because their table indices count from the start of the secondary's own tables.
    POOL_USAGE* target = &psPrimary->sPoolUsage;
    POOL* pool = psSecondary->sPoolUsage.psPool;
    // The primary's entry counts before its tables grow. The secondary's entry 0 will land at this
    // index, so the caller may append the tables only after the replay.
    const uint32_t scissorBase = psPrimary->sScissorTable.ui32EntryCount;
    const uint32_t depthBiasBase = psPrimary->sDepthBiasTable.ui32EntryCount;
    for (uint32_t i = 0; i < psSecondary->sPoolUsage.ui32DeferredCount; ++i) {
        const uint32_t id = psSecondary->sPoolUsage.pui32DeferredRecords[i];
        const POOL_DROP* drop = PoolFindDrop(pool, POOL_ROW_DEFERRED, id);
        if (!drop) {
            VESK_ERROR("Deferred record drop %x has no puddle", id);
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        const uint32_t* word = PoolDropStart(pool, POOL_ROW_DEFERRED, drop);
        const uint32_t* end = drop->pui32Cursor;
        while (word < end) {
            const uint32_t header = *word++;
            const uint32_t count = header & 0xFFFF;
            // A record never reaches past the drop's cursor; one that claims to is not read.
            if (count > static_cast<size_t>(end - word)) {
                VESK_ERROR("Deferred record of %u words runs past its drop", count);
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            // A record without the flag is not replayed, only stepped over by its length.
            if (header & kDeferredHeaderBit) {
                const uint32_t kind = (header >> 16) & 0xFF;
                VkResult result = VK_SUCCESS;
                if (kind == kDeferredKindControlStream) {
                    result = VeskBufferWriteDwords(target, POOL_ROW_CONTROL_STREAM, POOL_REQUEST_CONTROL_STREAM, word,
                                                   count, nullptr);
                } else if (kind == kDeferredKindPPPState) {
                    if (count < 1) {
                        VESK_ERROR("PPP state record without its index word");
                        return VK_ERROR_INITIALIZATION_FAILED;
                    }
                    const uint32_t w = word[0];
                    // The low half of w is the scissor index and the high half the depth-bias
                    // index. With w = 0x00010002 and bases of 4 scissor and 3 depth-bias entries,
                    // the result is 0x00040006.
                    const uint32_t state[2] = {kPPPBlockTableIndicesOnly,
                                               ((w & 0xFFFF) + scissorBase) | (((w >> 16) + depthBiasBase) << 16)};
                    uint64_t addr = 0;
                    result = VeskBufferWriteDwords(target, POOL_ROW_STATE, 0, state, 2, &addr);
                    if (result == VK_SUCCESS) {
                        // The state now has a new address in the primary, so a new update is
                        // written for it. It goes into the stream at the record's own position,
                        // ahead of the words of the records that follow.
                        const uint32_t update[2] = {static_cast<uint32_t>(addr >> 32) | kVDMPPPStateUpdate2Words,
                                                    static_cast<uint32_t>(addr) & ~3u};
                        result = VeskBufferWriteDwords(target, POOL_ROW_CONTROL_STREAM, POOL_REQUEST_CONTROL_STREAM,
                                                       update, 2, nullptr);
                    }
                } else {
                    // An unknown kind writes nothing; result is still success, so after the
                    // assertion the walk goes on behind the record.
                    VESK_ASSERT_FAIL("Invalid ALLOC_TYPE for an ALLOC_DEFERRABLE: %x\n", kind);
                }
                if (result != VK_SUCCESS) return result;
            }
            word += count;
        }
    }
    return VK_SUCCESS;
}

namespace {

// One secondary inside a render pass: its deferred records re-emitted into O, its tables
// appended to the primary's, its in-pass waits and barriers inherited by O.
VkResult ExecuteSecondaryInsidePass(COMMAND_BUFFER* primary, SUB_COMMAND* open, COMMAND_BUFFER* secondary) {
    SUB_COMMAND* psSubCommandForSecondary = secondary->psSubCommands;
    // A secondary that recorded nothing is valid and leaves the primary unchanged.
    if (!psSubCommandForSecondary) return VK_SUCCESS;
    if (psSubCommandForSecondary->eType != SUB_COMMAND_TYPE_GRAPHICS) {
        VESK_ASSERT_TEXT("psSubCommandForSecondary->eType==SUB_COMMAND_TYPE_GRAPHICS",
                         "Only graphics secondary execution supported within a renderpass");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (psSubCommandForSecondary->psNext != nullptr) {
        // The deferred records of the other sub-commands would land in this pass's stream.
        VESK_ASSERT_TEXT("psSubCommandForSecondary->psNext==NULL", "Multiple sub commands in the secondary command buffer");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Has to run before the appends below: the replay takes the primary's current table sizes as
    // index bases, and appending first would shift every index by the secondary's own entry count.
    VkResult result = ExecuteDeferredCommandBuffer(primary, secondary);
    if (result != VK_SUCCESS) return result;
    if (AppendPPPStateTable(&primary->sDepthBiasTable, &secondary->sDepthBiasTable) != VK_SUCCESS ||
        AppendPPPStateTable(&primary->sScissorTable, &secondary->sScissorTable) != VK_SUCCESS) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    const SUB_COMMAND_GRAPHICS& s = psSubCommandForSecondary->uPayload.sGraphics;
    SUB_COMMAND_GRAPHICS& o = open->uPayload.sGraphics;
    // The primary's open sub-command gets its own copies of these lists, since both command
    // buffers free theirs separately.
    if (InheritInPassList(primary, s.psBarriersInPass, &o.psBarriersInPass,
                          "Inherited pipeline barrier within pass") != VK_SUCCESS ||
        InheritInPassList(primary, s.psWaitEventsInPass, &o.psWaitEventsInPass, "Inherited wait event within pass") !=
            VK_SUCCESS) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    return VK_SUCCESS;
}

}  // namespace

VKAPI_ATTR void VKAPI_CALL vkCmdExecuteCommands(VkCommandBuffer commandBuffer, uint32_t commandBufferCount,
                                                const VkCommandBuffer* pCommandBuffers) {
    auto* psCommandBuffer = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (!VeskCommandBufferRecording(psCommandBuffer, __func__)) return;
    COMMAND_BUFFER* primary = psCommandBuffer;
    const bool inPass = primary->sCurrentRenderPassInfo.psRenderPass != nullptr;
    // Read once for all secondaries. This holds because the path inside a pass neither starts nor
    // ends a sub-command; the path outside one does, but it does not use this pointer.
    SUB_COMMAND* open = primary->psCurrentSubCommand;
    if (inPass && (!open || open->eType != SUB_COMMAND_TYPE_GRAPHICS)) {
        VESK_ERROR("No open graphics sub-command to execute secondaries into");
        RefuseSecondary(primary, VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    for (uint32_t i = 0; i < commandBufferCount; ++i) {
        auto* psSecondaryCommandBuffer = reinterpret_cast<COMMAND_BUFFER*>(pCommandBuffers[i]);
        // Anything but an ended, error-free secondary is refused rather than replayed: its
        // sub-commands could be open, incomplete or of a primary's kind.
        if (!psSecondaryCommandBuffer ||
            ((OBJECT*)psSecondaryCommandBuffer)->eType != OBJECT_TYPE_COMMAND_BUFFER) {
            VESK_ASSERT_TEXT("(((OBJECT *)psSecondaryCommandBuffer)->eType==OBJECT_TYPE_COMMAND_BUFFER)",
                             "Invalid internal object type");
            RefuseSecondary(primary, VK_ERROR_INITIALIZATION_FAILED);
            return;
        }
        if (psSecondaryCommandBuffer->eLevel != VK_COMMAND_BUFFER_LEVEL_SECONDARY) {
            VESK_ASSERT_TEXT("psSecondaryCommandBuffer->eLevel==VK_COMMAND_BUFFER_LEVEL_SECONDARY",
                             "Called command buffers must be secondaries");
            RefuseSecondary(primary, VK_ERROR_INITIALIZATION_FAILED);
            return;
        }
        if (psSecondaryCommandBuffer->bBuilding) {
            VESK_ERROR("Secondary command buffer is still in building state");
            RefuseSecondary(primary, VK_ERROR_INITIALIZATION_FAILED);
            return;
        }
        if (psSecondaryCommandBuffer->eBuildError != VK_SUCCESS) {
            VESK_ERROR("Secondary command buffer has build error [%x]",
                       static_cast<uint32_t>(psSecondaryCommandBuffer->eBuildError));
            // The secondary's own error is passed on, so the application sees the original cause
            // when it ends the primary.
            RefuseSecondary(primary, psSecondaryCommandBuffer->eBuildError);
            return;
        }
        const VkResult result = inPass ? ExecuteSecondaryInsidePass(primary, open, psSecondaryCommandBuffer)
                                       : ExecuteSecondaryOutsidePass(primary, psSecondaryCommandBuffer);
        if (result != VK_SUCCESS) {
            // Secondaries executed before the failing one stay recorded, but the sticky error
            // makes vkEndCommandBuffer fail for the whole primary.
            VeskCommandBufferSetError(primary, result);
            return;
        }
    }
}
