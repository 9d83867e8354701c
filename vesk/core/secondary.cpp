// Secondary command buffers executed into a primary: inside a render pass their deferred records
// are written again into the primary's open stream, outside one each of their sub-commands becomes
// a closed sub-command of the primary. No lock: both command buffers are the caller's.
#include "core/command.h"

#include <cstring>

#include "core/draw.h"
#include "core/query.h"
#include "core/transfer.h"

#define VESK_SOURCE_PATH "vesk/core/secondary"

namespace {


// A secondary that cannot be replayed safely: said once, the primary fails and the call ends.
void RefuseSecondary(COMMAND_BUFFER* primary, VkResult result) { VeskCommandBufferSetError(primary, result); }

// Copies one in-pass list of the secondary onto the primary's, each node with its own sync-op
// array so that each command buffer frees only what it allocated.
VkResult InheritInPassList(COMMAND_BUFFER* primary, const IN_PASS_SYNC_NODE* source,
                           IN_PASS_SYNC_NODE** ppsHead, const char* label) {
    for (const IN_PASS_SYNC_NODE* node = source; node; node = node->psNext) {
        auto* copy = static_cast<IN_PASS_SYNC_NODE*>(
            VeskAllocLabelled(primary->psAllocationContext, label, sizeof(IN_PASS_SYNC_NODE)));
        if (!copy) return VK_ERROR_OUT_OF_HOST_MEMORY;
        copy->ui32SyncOpCount = node->ui32SyncOpCount;
        copy->psSyncOps = nullptr;
        copy->ui32StageMask = node->ui32StageMask;
        copy->ui32Extra = node->ui32Extra;
        if (node->ui32SyncOpCount != 0 && node->psSyncOps) {
            const uint32_t bytes = node->ui32SyncOpCount * static_cast<uint32_t>(sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP));
            copy->psSyncOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(VeskAllocLabelled(primary->psAllocationContext, label, bytes));
            if (!copy->psSyncOps) {
                VeskFree(primary->psAllocationContext, copy);
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            }
            std::memcpy(copy->psSyncOps, node->psSyncOps, bytes);
        } else {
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
        c->bOwnsPayload = 0;
        switch (s->eType) {
        case SUB_COMMAND_TYPE_COMPUTE:
        case SUB_COMMAND_TYPE_COMPUTE_TRANSFER:
            c->uPayload.sCompute.sControlStreamAddr = s->uPayload.sCompute.sControlStreamAddr;
            break;
        case SUB_COMMAND_TYPE_TRANSFER:
        case SUB_COMMAND_TYPE_QUERY_TRANSFER:
        {
            // Ending the copy appends its final-op update to the last command's ops. In a shared
            // payload those updates would pile up past the op bound with every execution and
            // outlive the primaries whose prims they name, so each copy gets, and owns, records
            // and ops of its own.
            if (CopyTQRecords(primary->psAllocationContext, &s->uPayload.sTransfer, &c->uPayload.sTransfer) !=
                VK_SUCCESS) {
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            }
            c->bOwnsPayload = 1;
            break;
        }
        default:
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
    POOL_USAGE* target = &psPrimary->sPoolUsage;
    POOL* pool = psSecondary->sPoolUsage.psPool;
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
            const uint32_t count = header & POOL_DEFERRED_COUNT_MASK;
            // A record never reaches past the drop's cursor; one that claims to is not read.
            if (count > static_cast<size_t>(end - word)) {
                VESK_ERROR("Deferred record of %u words runs past its drop", count);
                return VK_ERROR_INITIALIZATION_FAILED;
            }
            if (header & POOL_FLAG_DEFERRABLE) {
                const uint32_t kind = header & POOL_FLAG_KIND_MASK;
                VkResult result = VK_SUCCESS;
                if (kind == POOL_FLAG_KIND_CONTROL_STREAM) {
                    result = VeskBufferWriteDwords(target, POOL_ROW_CONTROL_STREAM, POOL_REQUEST_CONTROL_STREAM, word,
                                                   count, nullptr);
                } else if (kind == POOL_FLAG_KIND_PPP_STATE) {
                    if (count < 1) {
                        VESK_ERROR("PPP state record without its index word");
                        return VK_ERROR_INITIALIZATION_FAILED;
                    }
                    const uint32_t w = word[0];
                    const uint32_t state[2] = {
                        PPP_BLOCK_TABLE_INDICES_ONLY,
                        kPPPScissorIndex.Trunc(kPPPScissorIndex.Get(w) + scissorBase) |
                            kPPPDepthBiasIndex.Trunc(kPPPDepthBiasIndex.Get(w) + depthBiasBase)};
                    uint64_t addr = 0;
                    result = VeskBufferWriteDwords(target, POOL_ROW_STATE, 0, state, 2, &addr);
                    if (result == VK_SUCCESS) {
                        uint32_t update[2];
                        VDMStateUpdateWords(addr, 2, update);
                        result = VeskBufferWriteDwords(target, POOL_ROW_CONTROL_STREAM, POOL_REQUEST_CONTROL_STREAM,
                                                       update, 2, nullptr);
                    }
                } else if (kind == POOL_FLAG_KIND_INDIRECT_DRAW) {
                    // Programs, main-stream words and side stream of the primary's own, linked
                    // back into its stream where this execution puts them (the record was checked
                    // when the secondary recorded it).
                    if (count != VDM_INDIRECT_RECORD_WORDS) {
                        VESK_ERROR("Indirect draw record of %u words", count);
                        return VK_ERROR_INITIALIZATION_FAILED;
                    }
                    VDM_INDIRECT_DRAW draw;
                    UnpackIndirectDrawRecord(word, &draw);
                    result = WriteIndirectDraws(target, &draw);
                } else {
                    VESK_ASSERT_FAIL("Invalid ALLOC_TYPE for an ALLOC_DEFERRABLE: %x\n", kind >> 16);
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
// appended to the primary's, its in-pass waits and barriers inherited by O, and the queries it
// ended by the primary, which makes them available when its pass ends.
VkResult ExecuteSecondaryInsidePass(COMMAND_BUFFER* primary, SUB_COMMAND* open, COMMAND_BUFFER* secondary) {
    SUB_COMMAND* psSubCommandForSecondary = secondary->psSubCommands;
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
    VkResult result = ExecuteDeferredCommandBuffer(primary, secondary);
    if (result != VK_SUCCESS) return result;
    if (AppendPPPStateTable(&primary->sDepthBiasTable, &secondary->sDepthBiasTable) != VK_SUCCESS ||
        AppendPPPStateTable(&primary->sScissorTable, &secondary->sScissorTable) != VK_SUCCESS) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // The tables now end with the secondary's entries: the primary's next draw compares with
    // nothing it appended.
    ForgetPPPChangeDetection(&primary->sPPPState);
    const SUB_COMMAND_GRAPHICS& s = psSubCommandForSecondary->uPayload.sGraphics;
    SUB_COMMAND_GRAPHICS& o = open->uPayload.sGraphics;
    if (InheritInPassList(primary, s.psBarriersInPass, &o.psBarriersInPass,
                          "Inherited pipeline barrier within pass") != VK_SUCCESS ||
        InheritInPassList(primary, s.psWaitEventsInPass, &o.psWaitEventsInPass, "Inherited wait event within pass") !=
            VK_SUCCESS ||
        InheritEndedQueries(primary, secondary) != VK_SUCCESS) {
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
            RefuseSecondary(primary, psSecondaryCommandBuffer->eBuildError);
            return;
        }
        const VkResult result = inPass ? ExecuteSecondaryInsidePass(primary, open, psSecondaryCommandBuffer)
                                       : ExecuteSecondaryOutsidePass(primary, psSecondaryCommandBuffer);
        if (result != VK_SUCCESS) {
            VeskCommandBufferSetError(primary, result);
            return;
        }
    }
}

