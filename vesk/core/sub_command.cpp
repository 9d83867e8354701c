// Sub-commands: opening one of a type (closing the open one first), closing it with its
// control-stream end words and kick record, and freeing a command buffer's list. Every word reaches
// GPU memory through the pool's writer; this unit never places a link word. No lock: the command
// buffer is the caller's.
#include "core/command.h"

#include <cstddef>
#include <cstring>

#include "core/compiler_context.h"
#include "core/compute.h"
#include "core/device.h"
#include "core/framebuffer_state.h"
#include "core/kick_setup.h"
#include "core/memory.h"
#include "core/transfer.h"

// Keeps a command buffer's sub-commands as a linked list with a head, a tail and one current
// record. A record is linked once its opening has fully succeeded, and stays current when a
// closing step fails. Releasing the list moves records, reusable sync prims, table memory and CDM
// sync-op arrays to bounded spare stores on the command buffer, which later recordings draw from
// before allocating. FreeSpareSubCommandRecords empties those stores, so it has to run after
// FreeSubCommandList if nothing is to stay held.
#define VESK_SOURCE_PATH "vesk/core/sub_command"

namespace {

bool IsCompute(uint32_t type) {
    return type == SUB_COMMAND_TYPE_COMPUTE || type == SUB_COMMAND_TYPE_COMPUTE_TRANSFER;
}

void FreeInPassList(COMMAND_BUFFER* cb, IN_PASS_SYNC_NODE* node) {
    while (node) {
        // The link is read before the node is freed. Each node owns its sync-op array, so both go.
        IN_PASS_SYNC_NODE* next = node->psNext;
        VeskFree(cb->psAllocationContext, node->psSyncOps);
        VeskFree(cb->psAllocationContext, node);
        node = next;
    }
}

// Table memory with the CPU mapping it holds (NULL: none) released, then freed.
void FreeTableMem(LMCSRV_DEVMEM_ALLOC* psMemory, void* pvCpu) {
    // The mapping is given back while the memory still exists, hence before the free.
    if (psMemory && pvCpu) LMCSRVReleaseCPUMappingMIW(psMemory);
    FreeDeviceMem(psMemory);
}

// Memory and mapping sit at the same index of two parallel arrays. A kept mapping stays live while
// the memory is spare, so the next table written there needs no new one; NULL records that it was
// never mapped.
void KeepOrFreeTableMem(COMMAND_BUFFER* cb, LMCSRV_DEVMEM_ALLOC* psMemory, void* pvCpu) {
    if (!psMemory) return;
    if (cb->ui32SpareTableMemCount >= COMMAND_BUFFER_SPARE_TABLE_MEMS) {
        FreeTableMem(psMemory, pvCpu);
        return;
    }
    // The mapping is stored first because the next statement moves the count that both stores use
    // as index.
    cb->apvSpareTableMemCpu[cb->ui32SpareTableMemCount] = pvCpu;
    cb->apsSpareTableMems[cb->ui32SpareTableMemCount++] = psMemory;
}

// The smallest kept table memory of at least ui32Bytes (its mapping in *ppvCpu), taken from the
// spares, or NULL.
LMCSRV_DEVMEM_ALLOC* TakeSpareTableMem(COMMAND_BUFFER* cb, uint32_t ui32Bytes, void** ppvCpu) {
    // An index equal to the count means none found. With spares of 4096, 1024 and 2048 bytes and
    // 1500 wanted, best goes from 3 to 0, skips the 1024 entry and ends at 2, the 2048 one.
    uint32_t best = cb->ui32SpareTableMemCount;
    for (uint32_t i = 0; i < cb->ui32SpareTableMemCount; ++i) {
        const uint64_t size = cb->apsSpareTableMems[i]->uiSize;
        if (size >= ui32Bytes && (best == cb->ui32SpareTableMemCount || size < cb->apsSpareTableMems[best]->uiSize)) {
            best = i;
        }
    }
    if (best == cb->ui32SpareTableMemCount) return nullptr;
    LMCSRV_DEVMEM_ALLOC* psMemory = cb->apsSpareTableMems[best];
    *ppvCpu = cb->apvSpareTableMemCpu[best];
    --cb->ui32SpareTableMemCount;
    // The last spare fills the hole in both arrays, which keeps them dense: taking index 0 of
    // three moves entry 2 to 0 and leaves a count of two. Spare order is therefore not preserved.
    cb->apsSpareTableMems[best] = cb->apsSpareTableMems[cb->ui32SpareTableMemCount];
    cb->apvSpareTableMemCpu[best] = cb->apvSpareTableMemCpu[cb->ui32SpareTableMemCount];
    return psMemory;
}

// A table's entries in device memory: kept memory of an ended recording when some is large
// enough, written through the mapping it keeps from its first reuse on, else a new
// sub-allocation. Nothing when the table is empty.
VkResult UploadTable(COMMAND_BUFFER* cb, const PPP_STATE_TABLE* psTable, LMCSRV_HEAP hHeap,
                     LMCSRV_DEVMEM_ALLOC** ppsMemory, void** ppvCpu) {
    *ppsMemory = nullptr;
    *ppvCpu = nullptr;
    if (psTable->ui32EntryCount == 0) return VK_SUCCESS;
    const uint32_t bytes = psTable->ui32EntryCount * psTable->ui32WordsPerEntry * 4;
    void* cpu = nullptr;
    LMCSRV_DEVMEM_ALLOC* kept = TakeSpareTableMem(cb, bytes, &cpu);
    // This path leaves *ppvCpu NULL, which is how memory can later come back from the spares
    // without a mapping and need the one acquired below.
    if (!kept) return UploadPPPStateTable(psTable, hHeap, ppsMemory);
    if (!cpu && LMCSRVAcquireCPUMappingMIW(kept, &cpu) != LMCSRV_OK) {
        // The memory has already left the spare arrays and no caller holds it yet, so it would be
        // lost if it were not freed here.
        FreeDeviceMem(kept);
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    // Kept memory may be larger than the table. Bytes beyond this copy still hold entries of an
    // earlier recording.
    std::memcpy(cpu, psTable->pui32Entries, bytes);
    *ppsMemory = kept;
    *ppvCpu = cpu;
    return VK_SUCCESS;
}

// Releases what the payload points to, not the record itself. The payload is a union, so eType
// decides which member may be read and must still be the type the record was opened with.
void FreePayload(COMMAND_BUFFER* cb, SUB_COMMAND* sc) {
    switch (sc->eType) {
    case SUB_COMMAND_TYPE_GRAPHICS: {
        SUB_COMMAND_GRAPHICS& g = sc->uPayload.sGraphics;
        FreeInPassList(cb, g.psBarriersInPass);
        FreeInPassList(cb, g.psWaitEventsInPass);
        KeepOrFreeTableMem(cb, g.psScissorTableMem, g.pvScissorTableCpu);
        KeepOrFreeTableMem(cb, g.psDepthBiasTableMem, g.pvDepthBiasTableCpu);
        break;
    }
    case SUB_COMMAND_TYPE_TRANSFER:
    case SUB_COMMAND_TYPE_QUERY_TRANSFER:
        FreeTQRecords(cb, &sc->uPayload.sTransfer);
        break;
    case SUB_COMMAND_TYPE_EVENT:
        // For these three kinds the payload owns psSyncOps. A new kind that allocates the array
        // has to be added here, or the array is never released.
        if (sc->uPayload.sEvent.eKind == EVENT_SUB_COMMAND_WAIT ||
            sc->uPayload.sEvent.eKind == EVENT_SUB_COMMAND_BARRIER ||
            sc->uPayload.sEvent.eKind == EVENT_SUB_COMMAND_QUERY_AVAILABILITY) {
            VeskFree(cb->psAllocationContext, sc->uPayload.sEvent.psSyncOps);
        }
        break;
    case SUB_COMMAND_TYPE_COMPUTE:
    case SUB_COMMAND_TYPE_COMPUTE_TRANSFER:
        KeepOrFreeCDMSyncOps(cb, sc->uPayload.sCompute.sCDMKick.psSyncOps);
        // The array may now be handed to another kick while this record waits among the spares, so
        // the record must not keep pointing at it.
        sc->uPayload.sCompute.sCDMKick.psSyncOps = nullptr;
        break;
    default:
        VESK_ASSERT_FAIL("Invalid sub-command type %d", static_cast<int>(sc->eType));
        break;
    }
}

// The bytes of the payload a sub-command of a type uses: its own member of the union.
size_t PayloadBytes(uint32_t eType) {
    switch (eType) {
    case SUB_COMMAND_TYPE_GRAPHICS:
        return sizeof(SUB_COMMAND_GRAPHICS);
    case SUB_COMMAND_TYPE_COMPUTE:
    case SUB_COMMAND_TYPE_COMPUTE_TRANSFER:
        return sizeof(SUB_COMMAND_COMPUTE);
    case SUB_COMMAND_TYPE_TRANSFER:
    case SUB_COMMAND_TYPE_QUERY_TRANSFER:
        return sizeof(SUB_COMMAND_TRANSFER);
    case SUB_COMMAND_TYPE_EVENT:
        return sizeof(SUB_COMMAND_EVENT);
    default:
        // A type without a case gets the size of the whole union, so clearing for it covers every
        // member.
        return sizeof(SUB_COMMAND{}.uPayload);
    }
}

// ClearPayload skips both arrays as a single span and resumes at hRenderContext. A field or
// padding placed between them would be left uncleared, so the build stops instead.
static_assert(offsetof(TA_KICK_DATA, as3DOps) == offsetof(TA_KICK_DATA, asTAOps) + sizeof(TA_KICK_DATA{}.asTAOps) &&
                  offsetof(TA_KICK_DATA, hRenderContext) ==
                      offsetof(TA_KICK_DATA, as3DOps) + sizeof(TA_KICK_DATA{}.as3DOps),
              "the kick's two sync-op arrays lie together");

// Clears the payload member of the type. A graphics kick's two sync-op arrays, most of its
// bytes, are left: only the ops below the counts are read, and the kick set-up writes those.
void ClearPayload(SUB_COMMAND* sc, uint32_t eType) {
    if (eType != SUB_COMMAND_TYPE_GRAPHICS) {
        std::memset(&sc->uPayload, 0, PayloadBytes(eType));
        return;
    }
    auto* base = reinterpret_cast<uint8_t*>(&sc->uPayload.sGraphics);
    // The cleared ranges are the bytes before asTAOps and those after as3DOps. If the arrays
    // started at offset 200 and took 1000 bytes each, ops would be 200 and rest 2200, and bytes
    // 200 to 2199 would keep their old contents.
    const size_t ops = static_cast<size_t>(reinterpret_cast<uint8_t*>(sc->uPayload.sGraphics.sTAKick.asTAOps) - base);
    const size_t rest = ops + sizeof(TA_KICK_DATA{}.asTAOps) + sizeof(TA_KICK_DATA{}.as3DOps);
    std::memset(base, 0, ops);
    std::memset(base + rest, 0, sizeof(SUB_COMMAND_GRAPHICS) - rest);
}

// A cleared record for a sub-command of the type: a new one zeroed, a kept one with its fields
// and the payload member of the type cleared (a compute or transfer record does not clear a
// graphics kick's bytes).
SUB_COMMAND* NewSubCommandRecord(COMMAND_BUFFER* cb, uint32_t eType) {
    SUB_COMMAND* sc = cb->psSpareSubCommands;
    if (!sc) return static_cast<SUB_COMMAND*>(VeskAllocLabelled(cb->psAllocationContext, "SUB COMMAND", sizeof(SUB_COMMAND)));
    cb->psSpareSubCommands = sc->psNext;
    --cb->ui32SpareSubCommandCount;
    // Fields are reset one at a time so that the large payload is not touched needlessly. A field
    // added to SUB_COMMAND must be reset here as well, or a reused record carries its old value
    // into the next recording.
    sc->eType = 0;
    sc->bOwnsPayload = 0;
    // The size follows the new type, not the one the record had before. Leftovers of a larger old
    // payload may remain beyond it, so code must read just the member that belongs to eType.
    ClearPayload(sc, eType);
    sc->bSubmitted = 0;
    sc->psSyncList = nullptr;
    sc->psNext = nullptr;
    return sc;
}

// The caller must have released the payload and sync list already, and must have read psNext,
// which is overwritten when the record is kept.
void KeepOrFreeSubCommandRecord(COMMAND_BUFFER* cb, SUB_COMMAND* sc) {
    if (cb->ui32SpareSubCommandCount >= COMMAND_BUFFER_SPARE_SUB_COMMANDS) {
        VeskFree(cb->psAllocationContext, sc);
        return;
    }
    sc->psNext = cb->psSpareSubCommands;
    cb->psSpareSubCommands = sc;
    ++cb->ui32SpareSubCommandCount;
}

void KeepOrFreeSyncItem(COMMAND_BUFFER* cb, SYNC_LIST_ITEM* item) {
    // An item without bReusable gives up its prim even when there is room. A kept item holds on to
    // its prim, so reuse saves both allocations.
    if (!item->bReusable || cb->ui32SpareSyncItemCount >= COMMAND_BUFFER_SPARE_SYNC_ITEMS) {
        LMCSRVSyncPrimFree(item->psSyncPrim);
        VeskFree(cb->psAllocationContext, item);
        return;
    }
    item->psNext = cb->psSpareSyncItems;
    cb->psSpareSyncItems = item;
    ++cb->ui32SpareSyncItemCount;
}

}  // namespace

// The returned prim stays owned by the list item and is released with the sub-command. A name is
// given to a newly allocated prim; one taken from the spares ignores pszName. Items are pushed at
// the front, so the list runs from newest to oldest.
VkResult AddSubCommandSyncPrim(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND* psSubCommand, const char* pszName,
                               LMCSRV_SYNC_PRIM* ppsPrim) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    SYNC_LIST_ITEM* item = cb->psSpareSyncItems;
    if (item) {
        cb->psSpareSyncItems = item->psNext;
        --cb->ui32SpareSyncItemCount;
    } else {
        item = static_cast<SYNC_LIST_ITEM*>(
            VeskAllocLabelled(cb->psAllocationContext, "Sub-command sync list item", sizeof(SYNC_LIST_ITEM)));
        if (!item) return VK_ERROR_OUT_OF_HOST_MEMORY;
        if (LMCSRVSyncPrimAlloc(cb->sObject.psDevice->hSyncPrimContext, &item->psSyncPrim, pszName) != LMCSRV_OK) {
            VESK_ERROR("LMCSRVSyncPrimAlloc failed");
            // The item is not on a list yet, so freeing it here leaves nothing behind.
            VeskFree(cb->psAllocationContext, item);
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        item->bReusable = 1;
    }
    // A kept prim no kick has updated since it was last taken still reads pending; only the
    // command buffer's own kicks write it, and none is in flight while it records.
    if (__atomic_load_n(item->psSyncPrim->pui32LinAddr, __ATOMIC_ACQUIRE) != OP_SYNC_PENDING) {
        LMCSRVSyncPrimSet(item->psSyncPrim, OP_SYNC_PENDING);
    }
    item->psNext = psSubCommand->psSyncList;
    psSubCommand->psSyncList = item;
    *ppsPrim = item->psSyncPrim;
    return VK_SUCCESS;
}

VkResult StartSubCommand(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TYPE eType) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    if (SUB_COMMAND* open = cb->psCurrentSubCommand) {
        // Consecutive work of one type gathers in the same sub-command. The comparison is exact:
        // going from compute to compute transfer closes the open one although both use a compute
        // control stream.
        if (open->eType == static_cast<uint32_t>(eType)) return VK_SUCCESS;
        const VkResult result = EndSubCommand(cb);
        if (result != VK_SUCCESS) {
            VESK_ERROR("EndSubCommand() returned an error");
            return result;
        }
    }
    SUB_COMMAND* sc = NewSubCommandRecord(cb, eType);
    if (!sc) {
        VESK_ERROR("Failed to allocate sub command");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    sc->eType = eType;
    sc->bOwnsPayload = 1;
    VkResult result = VK_SUCCESS;
    if (eType == SUB_COMMAND_TYPE_GRAPHICS) {
        // The render pass state is taken at opening, so sCurrentRenderPassInfo must be filled in
        // before a graphics sub-command starts.
        sc->uPayload.sGraphics.sRenderPassInfo = cb->sCurrentRenderPassInfo;
        result = StartControlStream(&cb->sPoolUsage, &sc->uPayload.sGraphics.sControlStreamAddr);
    } else if (IsCompute(eType)) {
        result = StartControlStream(&cb->sPoolUsage, &sc->uPayload.sCompute.sControlStreamAddr);
        sc->uPayload.sCompute.sCDMKick.bFirstKick = 1;
    }
    if (result != VK_SUCCESS) {
        // The record is not linked yet and owns nothing to release, so it can go straight back to
        // the spares.
        KeepOrFreeSubCommandRecord(cb, sc);
        return result;
    }
    // Head and tail are either both set or both NULL; appending relies on that to reach the last
    // record without walking the list.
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

// Does the same as StartSubCommand but also stores a failure in the command buffer. Callers of
// StartSubCommand itself have to handle the returned error.
VkResult OpenSubCommand(COMMAND_BUFFER* psCommandBuffer, SUB_COMMAND_TYPE eType) {
    const VkResult result = StartSubCommand(psCommandBuffer, eType);
    if (result != VK_SUCCESS) VeskCommandBufferSetError(psCommandBuffer, result);
    return result;
}

VkResult AddVDMControlStreamReturn(COMMAND_BUFFER* psCommandBuffer) {
    const uint32_t word = VDM_STREAM_RETURN;
    const VkResult result =
        VeskBufferWriteDwords(&psCommandBuffer->sPoolUsage, POOL_ROW_CONTROL_STREAM, 0, &word, 1, nullptr);
    if (result != VK_SUCCESS) VESK_ERROR("Failed to write VDM control stream return");
    return result;
}

VkResult AddVDMControlStreamTerminate(COMMAND_BUFFER* psCommandBuffer, const uint32_t aui32StateWords[3]) {
    POOL_USAGE* usage = &psCommandBuffer->sPoolUsage;
    uint64_t stateAddr = 0;
    // The state words go to the state row first because the control stream refers to them by
    // device address, which is known after this write.
    VkResult result = VeskBufferWriteDwords(usage, POOL_ROW_STATE, 0, aui32StateWords, 3, &stateAddr);
    if (result != VK_SUCCESS) {
        VESK_ERROR("Failed to write PPP state for terminate");
        return result;
    }
    uint32_t* words = nullptr;
    // All three stream words are reserved in one request so that they are contiguous: the state
    // update comes first and words[2] holds the terminate directly behind it.
    result = VeskBufferGetSpaceInDwords(usage, POOL_ROW_CONTROL_STREAM, 0, 3, &words, nullptr);
    if (result != VK_SUCCESS) {
        VESK_ERROR("Failed to get space for VDM control stream");
        return result;
    }
    VDMStateUpdateWords(stateAddr, 3, words);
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
    FreeTableMem(g.psDepthBiasTableMem, g.pvDepthBiasTableCpu);
    FreeTableMem(g.psScissorTableMem, g.pvScissorTableCpu);
    // If the depth-bias upload fails, the scissor upload is never reached. Without this reset the
    // payload would still point at the scissor memory just released, and FreePayload would release
    // it again.
    g.psDepthBiasTableMem = g.psScissorTableMem = nullptr;
    g.pvDepthBiasTableCpu = g.pvScissorTableCpu = nullptr;
    VkResult result = UploadTable(cb, &cb->sDepthBiasTable, heap, &g.psDepthBiasTableMem, &g.pvDepthBiasTableCpu);
    if (result != VK_SUCCESS) return result;
    result = UploadTable(cb, &cb->sScissorTable, heap, &g.psScissorTableMem, &g.pvScissorTableCpu);
    if (result != VK_SUCCESS) return result;
    // The recorded tables are emptied after both uploads have succeeded, so a retry still finds
    // every entry.
    ClearPPPStateTable(&cb->sDepthBiasTable);
    ClearPPPStateTable(&cb->sScissorTable);
    return VK_SUCCESS;
}

VkResult EndSubCommand(COMMAND_BUFFER* psCommandBuffer) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    SUB_COMMAND* sc = cb->psCurrentSubCommand;
    // With nothing open this succeeds, so callers need not check first.
    if (!sc) return VK_SUCCESS;
    // Relies on SUB_COMMAND_TYPE_EVENT being the highest type value; a type numbered above it
    // would be turned away here without being closed.
    if (sc->eType > SUB_COMMAND_TYPE_EVENT) {
        VESK_ASSERT_FAIL("Invalid sub-command type %d", static_cast<int>(sc->eType));
        cb->psCurrentSubCommand = nullptr;
        return VK_SUCCESS;
    }
    // Names the call being tried, for the shared error message below, so it is set before each
    // call that can fail. Event sub-commands leave it NULL, but their result stays VK_SUCCESS and
    // the message is not reached.
    const char* step = nullptr;
    VkResult result = VK_SUCCESS;
    switch (sc->eType) {
    case SUB_COMMAND_TYPE_GRAPHICS:
        // A secondary's graphics stream ends in a return word instead of a terminate. Its tables
        // stay in the command buffer's recording state, and no kick is set up here.
        if (cb->eLevel == VK_COMMAND_BUFFER_LEVEL_SECONDARY) {
            step = "AddVDMControlStreamReturn";
            result = AddVDMControlStreamReturn(cb);
            break;
        }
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
        // The kick is set up last, when the tables are in device memory and the stream has its end
        // words.
        step = "SetupTAKick";
        result = SetupTAKick(cb, sc);
        break;
    case SUB_COMMAND_TYPE_COMPUTE:
    case SUB_COMMAND_TYPE_COMPUTE_TRANSFER:
        // The terminate word closes the stream, so the deallocation program has to be added ahead
        // of it.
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
    if (result != VK_SUCCESS) {
        VESK_ERROR("%s returned error [%x]!", step, static_cast<uint32_t>(result));
        // psCurrentSubCommand is left set, so another call begins again at the first step for this
        // type.
        return result;
    }
    cb->psCurrentSubCommand = nullptr;
    return VK_SUCCESS;
}

void FreeSubCommandList(COMMAND_BUFFER* psCommandBuffer) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    for (SUB_COMMAND* sc = cb->psSubCommands; sc;) {
        // Read now because keeping or freeing the record below destroys its link.
        SUB_COMMAND* next = sc->psNext;
        if (sc->bOwnsPayload) {
            FreePayload(cb, sc);
        } else if (IsCompute(sc->eType)) {
            // A compute record gives back its sync-op array even when it does not own the rest of
            // its payload. Such a record therefore needs an array of its own: one shared by two
            // records would enter the spares twice and be handed to two kicks.
            KeepOrFreeCDMSyncOps(cb, sc->uPayload.sCompute.sCDMKick.psSyncOps);
        }
        // The sync list belongs to the record itself, so it is released whether or not the payload
        // is owned.
        for (SYNC_LIST_ITEM* item = sc->psSyncList; item;) {
            SYNC_LIST_ITEM* nextItem = item->psNext;
            KeepOrFreeSyncItem(cb, item);
            item = nextItem;
        }
        KeepOrFreeSubCommandRecord(cb, sc);
        sc = next;
    }
    // These allocations belong to the command buffer as a whole rather than to one sub-command,
    // and they are freed outright instead of being kept.
    for (SUB_ALLOCATION_NODE* node = cb->psSubAllocations; node;) {
        SUB_ALLOCATION_NODE* next = node->psNext;
        FreeDeviceMem(node->psMemory);
        VeskFree(cb->psAllocationContext, node);
        node = next;
    }
    cb->psSubAllocations = nullptr;
    cb->psSubCommands = nullptr;
}

void FreeSpareSubCommandRecords(COMMAND_BUFFER* psCommandBuffer) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    for (SYNC_LIST_ITEM* item = cb->psSpareSyncItems; item;) {
        SYNC_LIST_ITEM* next = item->psNext;
        LMCSRVSyncPrimFree(item->psSyncPrim);
        VeskFree(cb->psAllocationContext, item);
        item = next;
    }
    for (SUB_COMMAND* sc = cb->psSpareSubCommands; sc;) {
        SUB_COMMAND* next = sc->psNext;
        // Payload and sync list were released before the record became a spare, so the record
        // alone is left to free.
        VeskFree(cb->psAllocationContext, sc);
        sc = next;
    }
    cb->psSpareSyncItems = nullptr;
    cb->ui32SpareSyncItemCount = 0;
    cb->psSpareSubCommands = nullptr;
    cb->ui32SpareSubCommandCount = 0;
    for (uint32_t i = 0; i < cb->ui32SpareTableMemCount; ++i) {
        // Spare table memory may still be mapped, so it goes through the helper that releases the
        // mapping first.
        FreeTableMem(cb->apsSpareTableMems[i], cb->apvSpareTableMemCpu[i]);
    }
    cb->ui32SpareTableMemCount = 0;
    for (uint32_t i = 0; i < cb->ui32SpareCDMSyncOpsCount; ++i) {
        VeskFree(cb->psAllocationContext, cb->apsSpareCDMSyncOps[i]);
    }
    cb->ui32SpareCDMSyncOpsCount = 0;
}

// Any spare fits any kick, since each array has room for CDM_KICK_MAX_SYNC_OPS. A reused array
// still holds old operations, so entries must be written before they are counted. The result is
// NULL when a new allocation fails.
LMCSRV_CLIENT_SYNC_PRIM_OP* NewCDMSyncOps(COMMAND_BUFFER* psCommandBuffer) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    if (cb->ui32SpareCDMSyncOpsCount) return cb->apsSpareCDMSyncOps[--cb->ui32SpareCDMSyncOpsCount];
    return static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(VeskAllocLabelled(
        cb->psAllocationContext, "CDM sync prims", CDM_KICK_MAX_SYNC_OPS * sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)));
}

// The array must have the full size NewCDMSyncOps allocates, because it is handed out again
// without a size check. NULL is accepted, which covers a compute sub-command whose kick never got
// an array.
void KeepOrFreeCDMSyncOps(COMMAND_BUFFER* psCommandBuffer, LMCSRV_CLIENT_SYNC_PRIM_OP* psOps) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    if (!psOps) return;
    if (cb->ui32SpareCDMSyncOpsCount >= COMMAND_BUFFER_SPARE_CDM_SYNC_OPS) {
        VeskFree(cb->psAllocationContext, psOps);
        return;
    }
    cb->apsSpareCDMSyncOps[cb->ui32SpareCDMSyncOpsCount++] = psOps;
}
