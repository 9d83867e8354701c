// Queue submission and idle waits.
//
// Every kick carries client sync operations: the update of the sync command it took from the
// queue's pool, and checks of the sync commands it must follow. Op arrays are bounded records
// (OP_ARRAY): an append that would pass the capacity is refused with the array's assert message
// and fails the kick, so no array is ever overrun. Ops that submission appends to a recorded kick
// record are removed again after the kick, whatever its result. The sync commands a kick takes are
// held by a KickSyncs, which gives them back to the pool (complete, dependencies released) when
// the kick is not sent: the one unwind of every kick.
//
// A wait or barrier holds every later command of the queue on the engines its destination stages
// name, not only the rest of its command buffer: the queue keeps, per engine, the latest such
// kick that has not been seen complete (QUEUE.apsPendingWaits), and each later kick of that engine
// checks it, whatever command buffer or batch it comes from. The check names the kick's sync
// command, whose value no later submission writes again. A barrier's kick follows the queue's last
// work of each engine its source stages name, so it orders against earlier command buffers and
// batches as well as its own. A wait recorded inside a render pass holds that pass's kick and is
// sent once more as a wait kick of its own, which later compute and transfer kicks follow.
//
// The waits for the GPU (idle waits here, fence and query waits in their units) sleep through
// WaitForProgress, which asks after a loss of the device at every wake: work held behind an event
// that nobody sets would otherwise keep them for ever once the device is lost.
#include "core/queue.h"

#include <unistd.h>

#include <initializer_list>

#include "core/command.h"
#include "core/event.h"
#include "core/fence.h"
#include "core/init.h"
#include "core/semaphore.h"
#include "core/sync.h"
#include "core/transfer.h"
#include "hwcommon/fdsync.h"
#include "svcbridge_kick.h"
#include "svcbridge_tq.h"

#define VESK_SOURCE_PATH "vesk/core/queue"

namespace {

constexpr uint32_t kSyncTransferFlags = 0x1020000;
constexpr uint32_t kOrderingOps = 4;
constexpr uint32_t kFenceOps = 9;      // fence, sync command, seven dependencies
constexpr uint32_t kSignalExtraOps = 7;  // the semaphore sync command and six dependencies
constexpr uint32_t kEventSetOps = 9;     // event update, sync command, ordering, five stage deps
constexpr uint32_t kEventExtraOps = 7;   // sync command, ordering and five stage deps (or the pending
                                         // wait), behind the recorded ops
constexpr uint32_t kStackOps = 32;       // larger arrays come from the device's allocator

// Kinds of work a submit contained, for the fence's dependencies.
constexpr uint32_t kHasGraphics = 1u << 0;
constexpr uint32_t kHasTransfer = 1u << 1;
constexpr uint32_t kHasCompute = 1u << 2;
constexpr uint32_t kHasEvent = 1u << 3;
constexpr uint32_t kHasSemaphore = 1u << 4;

// A bounded op array: ops[0, count) are used, capacity is fixed.
struct OP_ARRAY {
    LMCSRV_CLIENT_SYNC_PRIM_OP* psOps;
    uint32_t ui32Count;
    uint32_t ui32Capacity;
    const char* pszName;  // the count's name in the overrun message
};

bool Room(OP_ARRAY* psArray) {
    if (psArray->ui32Count < psArray->ui32Capacity) return true;
    VESK_ASSERT_TEXT("ui32Count<ui32Capacity", "%s exceeded array size", psArray->pszName);
    return false;
}

SYNC_COMMAND*& Slot(QUEUE* psQueue, QUEUE_SYNC_SLOT eSlot) { return psQueue->apsSyncSlots[eSlot]; }

bool Depend(QUEUE* psQueue, SYNC_COMMAND* psDependant, SYNC_COMMAND* psDependency, OP_ARRAY* psArray) {
    if (!psDependency) return true;
    if (!Room(psArray)) return false;
    return AddSyncDependency(psQueue, psDependant, psDependency, psArray->psOps, &psArray->ui32Count);
}

bool AddOp(OP_ARRAY* psArray, uint32_t ui32Flags, LMCSRV_SYNC_PRIM psPrim, uint32_t ui32Check,
           uint32_t ui32Update) {
    if (!Room(psArray)) return false;
    psArray->psOps[psArray->ui32Count++] = {ui32Flags, psPrim, ui32Check, ui32Update};
    return true;
}

// The sync commands one kick takes from the queue's pool. Until the kick is sent they belong to a
// kick that may still fail, and the destructor is the one place a failed kick is unwound: nothing
// will write their values, so each goes back to the pool complete, gives up its dependencies and
// leaves every slot that names it.
class KickSyncs {
public:
    explicit KickSyncs(QUEUE* psQueue) : m_psQueue(psQueue) {}
    ~KickSyncs() {
        if (m_bSent) return;
        for (uint32_t i = 0; i < m_ui32Count; ++i) {
            SYNC_COMMAND* psSync = m_apsTaken[i];
            for (uint32_t d = 0; d < psSync->ui32DependencyCount; ++d) psSync->ppsDependencies[d]->ui32Dependants--;
            psSync->ui32DependencyCount = 0;
            psSync->bComplete = 1;
            for (SYNC_COMMAND*& psSlot : m_psQueue->apsSyncSlots) {
                if (psSlot == psSync) psSlot = nullptr;
            }
        }
    }
    KickSyncs(const KickSyncs&) = delete;
    KickSyncs& operator=(const KickSyncs&) = delete;

    // A new sync command of the kind whose update op goes at the end of the array.
    SYNC_COMMAND* Take(OP_ARRAY* psArray, SYNC_COMMAND_KIND eKind) {
        if (!Room(psArray) || m_ui32Count == kMaxTaken) return nullptr;
        SYNC_COMMAND* psSync = AddSyncCommand(m_psQueue, &psArray->psOps[psArray->ui32Count], eKind);
        if (!psSync) return nullptr;
        psArray->ui32Count++;
        m_apsTaken[m_ui32Count++] = psSync;
        return psSync;
    }
    // The kick is with the firmware: a full pool may wait for its sync commands from now on.
    void Sent() {
        m_bSent = true;
        for (uint32_t i = 0; i < m_ui32Count; ++i) SyncCommandSent(m_apsTaken[i]);
    }

private:
    static constexpr uint32_t kMaxTaken = 2;  // a TA kick takes one for each of its two steps
    QUEUE* m_psQueue;
    SYNC_COMMAND* m_apsTaken[kMaxTaken] = {};
    uint32_t m_ui32Count = 0;
    bool m_bSent = false;
};

// The end of a sub-command's kick: a sent one becomes the slot's latest, a failed one is unwound
// when its KickSyncs goes.
VkResult Settle(KickSyncs* psSyncs, QUEUE* psQueue, SYNC_COMMAND* psSync, VkResult eResult, QUEUE_SYNC_SLOT eSlot) {
    if (eResult != VK_SUCCESS) return eResult;
    psSyncs->Sent();
    Slot(psQueue, eSlot) = psSync;
    return VK_SUCCESS;
}

// Keeps a sync command in a submission-owned slot, held so no scan reuses it while it is there.
void Keep(SYNC_COMMAND** ppsSlot, SYNC_COMMAND* psSync) {
    SyncCommandRelease(*ppsSlot);
    *ppsSlot = psSync;
    SyncCommandHold(psSync);
}

// Whether the GPU has written the sync command's value; seen once, it is marked complete.
bool SyncDone(SYNC_COMMAND* psSync) {
    if (psSync->bComplete) return true;
    if (SyncPrimRead(psSync->psSyncPrim) != psSync->ui32ExpectedValue) return false;
    psSync->bComplete = 1;
    return true;
}

// The wait or barrier that a kick of the engine must still follow; NULL when none is pending. One
// seen complete is let go: no later kick needs to check it.
SYNC_COMMAND* PendingWait(QUEUE* psQueue, QUEUE_WAIT_ENGINE eEngine) {
    SYNC_COMMAND** ppsSlot = &psQueue->apsPendingWaits[eEngine];
    if (*ppsSlot && SyncDone(*ppsSlot)) Keep(ppsSlot, nullptr);
    return *ppsSlot;
}

// Makes the kick's sync command follow the pending wait of the engine.
bool FollowPendingWait(QUEUE* psQueue, SYNC_COMMAND* psSync, QUEUE_WAIT_ENGINE eEngine, OP_ARRAY* psArray) {
    if (Depend(psQueue, psSync, PendingWait(psQueue, eEngine), psArray)) return true;
    VESK_ERROR("Failed to add fence on wait sync");
    return false;
}

// The queue's last work of each engine whose stages the source mask names: what a set, reset or
// barrier kick follows. Transfer stages cover the query transfers too, which copy results into
// buffers on the same engine; the bottom of the pipe covers every engine.
bool FollowSourceStages(QUEUE* psQueue, SYNC_COMMAND* psSync, uint32_t ui32Mask, OP_ARRAY* psArray) {
    const struct {
        uint32_t ui32Stages;
        QUEUE_SYNC_SLOT eSlot;
    } asSources[] = {
        {EVENT_SOURCE_STAGES_TA, QUEUE_SYNC_LAST_TA},
        {EVENT_SOURCE_STAGES_3D, QUEUE_SYNC_LAST_3D},
        {EVENT_SOURCE_STAGES_COMPUTE, QUEUE_SYNC_LAST_COMPUTE},
        {EVENT_SOURCE_STAGES_TRANSFER, QUEUE_SYNC_LAST_TRANSFER},
        {EVENT_SOURCE_STAGES_TRANSFER, QUEUE_SYNC_LAST_QUERY_TRANSFER},
    };
    for (const auto& sSource : asSources) {
        if ((ui32Mask & sSource.ui32Stages) && !Depend(psQueue, psSync, Slot(psQueue, sSource.eSlot), psArray)) {
            return false;
        }
    }
    return true;
}

// A wait or barrier kick that was sent becomes the pending wait of each engine its destination
// stages name; being the latest there, it also stands for the earlier ones, which ran before it
// on the event context.
void HoldLaterKicks(QUEUE* psQueue, SYNC_COMMAND* psSync, uint32_t ui32DstStageMask) {
    static constexpr uint32_t aui32Stages[QUEUE_WAIT_ENGINE_COUNT] = {
        EVENT_WAIT_STAGES_TA, EVENT_WAIT_STAGES_3D, EVENT_WAIT_STAGES_COMPUTE, EVENT_WAIT_STAGES_TRANSFER};
    for (uint32_t e = 0; e < QUEUE_WAIT_ENGINE_COUNT; ++e) {
        if (ui32DstStageMask & aui32Stages[e]) Keep(&psQueue->apsPendingWaits[e], psSync);
    }
}

// Op storage of a kick: on the stack up to kStackOps, else from the device's allocator.
class OpStorage {
public:
    OpStorage(DEVICE* psDevice, uint32_t ui32Capacity) : m_psDevice(psDevice) {
        if (ui32Capacity <= kStackOps) {
            for (LMCSRV_CLIENT_SYNC_PRIM_OP& sOp : m_asStack) sOp = {};
            m_psOps = m_asStack;
            return;
        }
        ALLOCATION_CONTEXT sContext = Context();
        m_psOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(
            VeskCalloc(&sContext, ui32Capacity, sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)));
        m_bHeap = true;
    }
    ~OpStorage() {
        if (!m_bHeap || !m_psOps) return;
        ALLOCATION_CONTEXT sContext = Context();
        VeskFree(&sContext, m_psOps);
    }
    OpStorage(const OpStorage&) = delete;
    OpStorage& operator=(const OpStorage&) = delete;
    LMCSRV_CLIENT_SYNC_PRIM_OP* Ops() const { return m_psOps; }

private:
    ALLOCATION_CONTEXT Context() const {
        ALLOCATION_CONTEXT sContext = m_psDevice->sAllocationContext;
        sContext.pszDebugLabel = "vkQueueSubmit sync ops";
        sContext.eScope = VK_SYSTEM_ALLOCATION_SCOPE_COMMAND;
        return sContext;
    }
    DEVICE* m_psDevice;
    LMCSRV_CLIENT_SYNC_PRIM_OP m_asStack[kStackOps];
    LMCSRV_CLIENT_SYNC_PRIM_OP* m_psOps = nullptr;
    bool m_bHeap = false;
};

// A sync kick on one of the queue's transfer contexts. A sent kick hands its sync commands to the
// queue; a refused one is logged and its KickSyncs unwinds them.
VkResult KickSync(DEVICE* psDevice, QUEUE* psQueue, QUEUE_TRANSFER_CONTEXT eContext, const OP_ARRAY& sOps,
                  KickSyncs* psSyncs) {
    if (QLXKickSyncTransfer(psDevice->hConnection, psQueue->ahTransferContexts[eContext], sOps.psOps,
                            sOps.ui32Count, -1, -1, nullptr, nullptr, kSyncTransferFlags, 0) != LMCSRV_OK) {
        VESK_ERROR("QLXKickSyncTransfer failed");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    psSyncs->Sent();
    return VK_SUCCESS;
}

// The kick of a wait, a barrier or a query-availability update: the recorded ops, copied behind
// room for those this kick adds (a recorded array has none to spare), its sync command and the
// ordering check. A barrier also follows the queue's last work of the engines its source stages
// name; a wait or barrier that was sent then holds the later kicks its destination stages name.
// Query-availability updates run on the plain transfer context behind the query transfers recorded
// before them (and so behind the 3D work those follow), and stand for the queue's last query
// transfer: the next 3D work, fences and idle waits follow them. The others run on the event context.
VkResult KickRecordedOps(DEVICE* psDevice, QUEUE* psQueue, const LMCSRV_CLIENT_SYNC_PRIM_OP* psRecorded,
                         uint32_t ui32RecordedCount, EVENT_SUB_COMMAND_KIND eKind, uint32_t ui32SrcStageMask,
                         uint32_t ui32DstStageMask) {
    const bool bQueries = eKind == EVENT_SUB_COMMAND_QUERY_AVAILABILITY;
    const uint32_t ui32Capacity = ui32RecordedCount + kEventExtraOps;
    OpStorage sStorage(psDevice, ui32Capacity);
    if (!sStorage.Ops()) return VK_ERROR_OUT_OF_HOST_MEMORY;
    OP_ARRAY sOps{sStorage.Ops(), ui32RecordedCount, ui32Capacity, "ui32NumSyncPrimOps"};
    for (uint32_t i = 0; i < ui32RecordedCount; ++i) sOps.psOps[i] = psRecorded[i];
    const SYNC_COMMAND_KIND eSyncKind = eKind == EVENT_SUB_COMMAND_WAIT ? SYNC_COMMAND_KIND_WAIT_EVENT
                                        : bQueries                      ? SYNC_COMMAND_KIND_TRANSFER
                                                                        : SYNC_COMMAND_KIND_BARRIER;
    KickSyncs sSyncs(psQueue);
    SYNC_COMMAND* psSync = sSyncs.Take(&sOps, eSyncKind);
    VkResult eResult = VK_SUCCESS;
    if (!psSync) {
        VESK_ERROR("Failed to add operation sync");
        eResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    } else if (!Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_CURRENT_ORDERING), &sOps)) {
        VESK_ERROR("Failed to add fence on ordering sync");
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else if (eKind == EVENT_SUB_COMMAND_BARRIER && !FollowSourceStages(psQueue, psSync, ui32SrcStageMask, &sOps)) {
        VESK_ERROR("Failed to add fence on sync");
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else if (bQueries && !FollowPendingWait(psQueue, psSync, QUEUE_WAIT_TRANSFER, &sOps)) {
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else {
        eResult = KickSync(psDevice, psQueue, bQueries ? QUEUE_TRANSFER_PLAIN : QUEUE_TRANSFER_EVENT, sOps, &sSyncs);
    }
    if (eResult == VK_SUCCESS && !bQueries) HoldLaterKicks(psQueue, psSync, ui32DstStageMask);
    return Settle(&sSyncs, psQueue, psSync, eResult, bQueries ? QUEUE_SYNC_LAST_QUERY_TRANSFER : QUEUE_SYNC_LAST_EVENT);
}

// ---- Per-sub-command kicks ---------------------------------------------------------------------

// Waits and pipeline barriers recorded inside the render pass go on the TA half of its kick: the
// whole pass then waits for the events, and their own prims read done once it has run. Without
// them such a wait would hold nothing of the pass on the GPU.
bool AddInPassOps(const SUB_COMMAND* psSubCommand, OP_ARRAY* psArray) {
    const SUB_COMMAND_GRAPHICS& sGraphics = psSubCommand->uPayload.sGraphics;
    for (const IN_PASS_SYNC_NODE* psList : {sGraphics.psWaitEventsInPass, sGraphics.psBarriersInPass}) {
        for (const IN_PASS_SYNC_NODE* psNode = psList; psNode; psNode = psNode->psNext) {
            for (uint32_t i = 0; i < psNode->ui32SyncOpCount; ++i) {
                const LMCSRV_CLIENT_SYNC_PRIM_OP& sOp = psNode->psSyncOps[i];
                if (!AddOp(psArray, sOp.ui32Flags, sOp.psSyncPrim, sOp.ui32CheckValue, sOp.ui32UpdateValue)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The TA kick itself: its sync commands, their checks and the in-pass ops, then the call.
VkResult SendTAKick(SUB_COMMAND* psSubCommand, DEVICE* psDevice, QUEUE* psQueue, KickSyncs* psSyncs,
                    SYNC_COMMAND** ppsTASync, SYNC_COMMAND** pps3DSync, int* piOutFence) {
    TA_KICK_DATA* psKick = &psSubCommand->uPayload.sGraphics.sTAKick;
    OP_ARRAY sTA{psKick->asTAOps, psKick->ui32TAOpCount, TA_KICK_MAX_SYNC_OPS, "ui32NumClientsSyncs"};
    OP_ARRAY s3D{psKick->as3DOps, psKick->ui323DOpCount, TA_KICK_MAX_SYNC_OPS, "ui32NumClientsSyncs"};
    if (!AddInPassOps(psSubCommand, &sTA)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    SYNC_COMMAND* psTASync = psSyncs->Take(&sTA, SYNC_COMMAND_KIND_TA);
    if (!psTASync) {
        VESK_ERROR("Failed to add operation sync");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    if (!Depend(psQueue, psTASync, Slot(psQueue, QUEUE_SYNC_CURRENT_ORDERING), &sTA)) {
        VESK_ERROR("Failed to add fence on ordering sync");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    if (!FollowPendingWait(psQueue, psTASync, QUEUE_WAIT_TA, &sTA)) return VK_ERROR_OUT_OF_HOST_MEMORY;
    SYNC_COMMAND* ps3DSync = psSyncs->Take(&s3D, SYNC_COMMAND_KIND_3D);
    if (!ps3DSync) {
        VESK_ERROR("Failed to add operation sync");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // The 3D step follows the TA step: a wait the TA step checks holds it too.
    if (PendingWait(psQueue, QUEUE_WAIT_3D) != PendingWait(psQueue, QUEUE_WAIT_TA) &&
        !FollowPendingWait(psQueue, ps3DSync, QUEUE_WAIT_3D, &s3D)) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    if (!Depend(psQueue, ps3DSync, Slot(psQueue, QUEUE_SYNC_LAST_QUERY_TRANSFER), &s3D)) {
        VESK_ERROR("Failed to add fence on last occlussion_query");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    psKick->ui32TAOpCount = sTA.ui32Count;
    psKick->ui323DOpCount = s3D.ui32Count;
    psKick->hRenderContext = psQueue->hRenderContext;
    psKick->i32FenceFd = -1;
    psKick->ui32Word1604 = 0;
    int iUnused = 0;
    if (QLXKickTA(psDevice->hConnection, psKick, &iUnused, psQueue->iTimelineFd, piOutFence, "3D") != LMCSRV_OK) {
        VESK_ERROR("QLXKickTA failed");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    *ppsTASync = psTASync;
    *pps3DSync = ps3DSync;
    return VK_SUCCESS;
}

// Vulkan lets a wait inside a render pass name any stages. The pass's kick waits for it; later
// passes follow that kick on the render context, but later compute and transfer kicks do not. A
// wait whose destination stages name those engines is therefore sent again as a wait kick of its
// own, after the pass's, and holds them as a wait outside a pass does. It checks the events
// itself rather than the pass's kick: it then runs behind the earlier waits on the event context,
// and so stands for them as the engines' latest pending wait, while the pass waits for none of them.
VkResult CarryInPassWaits(const SUB_COMMAND* psSubCommand, DEVICE* psDevice, QUEUE* psQueue) {
    for (const IN_PASS_SYNC_NODE* psNode = psSubCommand->uPayload.sGraphics.psWaitEventsInPass; psNode;
         psNode = psNode->psNext) {
        if (!(psNode->ui32StageMask & (EVENT_WAIT_STAGES_COMPUTE | EVENT_WAIT_STAGES_TRANSFER))) continue;
        const VkResult eResult = KickRecordedOps(psDevice, psQueue, psNode->psSyncOps, psNode->ui32SyncOpCount,
                                                 EVENT_SUB_COMMAND_WAIT, 0, psNode->ui32StageMask);
        if (eResult != VK_SUCCESS) return eResult;
    }
    return VK_SUCCESS;
}

VkResult ProcessGraphicsSubCommand(SUB_COMMAND* psSubCommand, DEVICE* psDevice, QUEUE* psQueue) {
    TA_KICK_DATA* psKick = &psSubCommand->uPayload.sGraphics.sTAKick;
    const uint32_t ui32TACount = psKick->ui32TAOpCount;
    const uint32_t ui323DCount = psKick->ui323DOpCount;
    if (ui32TACount > TA_KICK_MAX_SYNC_OPS || ui323DCount > TA_KICK_MAX_SYNC_OPS) {
        VESK_ASSERT_TEXT("ui32Count<=ui32Capacity", "%s exceeded array size", "ui32NumClientsSyncs");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    KickSyncs sSyncs(psQueue);
    SYNC_COMMAND* psTASync = nullptr;
    SYNC_COMMAND* ps3DSync = nullptr;
    int iOutFence = -1;
    const VkResult eResult = SendTAKick(psSubCommand, psDevice, psQueue, &sSyncs, &psTASync, &ps3DSync, &iOutFence);
    psKick->ui32TAOpCount = ui32TACount;
    psKick->ui323DOpCount = ui323DCount;
    if (eResult != VK_SUCCESS) return eResult;
    sSyncs.Sent();
    // The queue's completion fence takes in this kick's. A merge that fails must not lose the
    // fence: graphics kicks finish in order, so the newer fence alone still covers the older ones.
    if (iOutFence >= 0) {
        if (psQueue->iLastNativeFenceFd < 0) {
            psQueue->iLastNativeFenceFd = iOutFence;
        } else {
            const int iKeep = dup(iOutFence);
            int iMerged = -1;
            if (LMCFDSyncMergeAndClose("last_on_q", iOutFence, psQueue->iLastNativeFenceFd, &iMerged,
                                       "ProcessGraphicsSubCommand") == LMCFDSYNC_OK &&
                iMerged >= 0) {
                if (iKeep >= 0) close(iKeep);
                psQueue->iLastNativeFenceFd = iMerged;
            } else {
                psQueue->iLastNativeFenceFd = iKeep;
            }
        }
    }
    Slot(psQueue, QUEUE_SYNC_LAST_TA) = psTASync;
    Slot(psQueue, QUEUE_SYNC_LAST_3D) = ps3DSync;
    return CarryInPassWaits(psSubCommand, psDevice, psQueue);
}

VkResult ProcessTQSubCommand(SUB_COMMAND* psSubCommand, DEVICE*, QUEUE* psQueue) {
    SUB_COMMAND_TRANSFER& sTransfer = psSubCommand->uPayload.sTransfer;
    const bool bQuery = psSubCommand->eType == SUB_COMMAND_TYPE_QUERY_TRANSFER;
    // Each command is built from its record into one TQ_COMMAND, which the services copy; the
    // ops submission adds go only into that build.
    TQ_COMMAND sCommand;
    uint32_t ui32Sent = 0;
    for (const TQ_RECORD_CHUNK* psChunk = sTransfer.psTQCommands; psChunk; psChunk = psChunk->psNext) {
        for (uint32_t r = 0; r < psChunk->ui32Count; ++r) {
            BuildTQCommand(&sTransfer, &psChunk->asRecords[r], ++ui32Sent == sTransfer.ui32TQCommandCount, &sCommand);
            const uint32_t ui32Own = sCommand.ui32SyncOpCount;
            if (ui32Own > TQ_COMMAND_MAX_SYNC_OPS) {
                VESK_ASSERT_TEXT("ui32Count<=ui32Capacity", "%s exceeded array size", "ui32NumClientsSyncs");
                return VK_ERROR_OUT_OF_DEVICE_MEMORY;
            }
            OP_ARRAY sOps{sCommand.asSyncOps, ui32Own, TQ_COMMAND_MAX_SYNC_OPS, "ui32NumClientsSyncs"};
            VkResult eResult = VK_SUCCESS;
            KickSyncs sSyncs(psQueue);
            SYNC_COMMAND* psSync = sSyncs.Take(&sOps, SYNC_COMMAND_KIND_TRANSFER);
            if (!psSync) {
                VESK_ERROR("Failed to add operation sync");
                eResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
            } else if (!Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_CURRENT_ORDERING), &sOps) ||
                       !Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_LAST_TRANSFER), &sOps) ||
                       (bQuery && !Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_LAST_3D), &sOps))) {
                VESK_ERROR("Failed to add fence on ordering sync");
                eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
            } else if (!FollowPendingWait(psQueue, psSync, QUEUE_WAIT_TRANSFER, &sOps)) {
                eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
            } else {
                sCommand.ui32SyncOpCount = sOps.ui32Count;
                sCommand.i32CheckFence = -1;
                if (QLXQueueTransfer(psQueue->ahTransferContexts[QUEUE_TRANSFER_PLAIN], &sCommand, 0, 0) !=
                    LMCSRV_OK) {
                    VESK_ERROR("QLXQueueTransfer failed");
                    eResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
                }
            }
            eResult = Settle(&sSyncs, psQueue, psSync, eResult,
                             bQuery ? QUEUE_SYNC_LAST_QUERY_TRANSFER : QUEUE_SYNC_LAST_TRANSFER);
            if (eResult != VK_SUCCESS) return eResult;
        }
    }
    return VK_SUCCESS;
}

// Sets and resets run on the event context, behind the queue's last work of the engines their
// source stages name; waits, barriers and query-availability updates are KickRecordedOps.
VkResult ProcessEventSubCommand(SUB_COMMAND* psSubCommand, DEVICE* psDevice, QUEUE* psQueue) {
    SUB_COMMAND_EVENT& sEvent = psSubCommand->uPayload.sEvent;
    if (sEvent.eKind != EVENT_SUB_COMMAND_SET && sEvent.eKind != EVENT_SUB_COMMAND_RESET) {
        return KickRecordedOps(psDevice, psQueue, sEvent.psSyncOps, sEvent.ui32SyncOpCount,
                               static_cast<EVENT_SUB_COMMAND_KIND>(sEvent.eKind), sEvent.ui32SrcStageMask,
                               sEvent.ui32StageMask);
    }
    const bool bSet = sEvent.eKind == EVENT_SUB_COMMAND_SET;
    LMCSRV_CLIENT_SYNC_PRIM_OP asOps[kEventSetOps] = {};
    OP_ARRAY sOps{asOps, 0, kEventSetOps, "ui32NumSyncPrimOps"};
    AddOp(&sOps, LMCSRV_SYNC_PRIM_OP_UPDATE, sEvent.psSyncPrim, 0, bSet ? 0x666u : 0x555u);
    KickSyncs sSyncs(psQueue);
    SYNC_COMMAND* psSync = sSyncs.Take(&sOps, bSet ? SYNC_COMMAND_KIND_EVENT_SET : SYNC_COMMAND_KIND_EVENT_RESET);
    VkResult eResult = VK_SUCCESS;
    if (!psSync) {
        VESK_ERROR("Failed to add operation sync");
        eResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    } else if (!Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_CURRENT_ORDERING), &sOps)) {
        VESK_ERROR("Failed to add fence on ordering sync");
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else if (!FollowSourceStages(psQueue, psSync, sEvent.ui32StageMask, &sOps)) {
        VESK_ERROR("Failed to add fence for set event");
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else {
        eResult = KickSync(psDevice, psQueue, QUEUE_TRANSFER_EVENT, sOps, &sSyncs);
    }
    return Settle(&sSyncs, psQueue, psSync, eResult, QUEUE_SYNC_LAST_EVENT);
}

// ---- Submission steps --------------------------------------------------------------------------

// The wait-semaphore kick. *ppsSemaphoreSync receives its sync command (held) on success.
VkResult KickWaitSemaphores(DEVICE* psDevice, QUEUE* psQueue, const VkSubmitInfo* psInfo,
                            SYNC_COMMAND** ppsSemaphoreSync) {
    const uint32_t ui32Capacity = psInfo->waitSemaphoreCount + 1;
    OpStorage sStorage(psDevice, ui32Capacity);
    if (!sStorage.Ops()) return VK_ERROR_OUT_OF_HOST_MEMORY;
    OP_ARRAY sOps{sStorage.Ops(), 0, ui32Capacity, "ui32NumClientsSyncs"};
    KickSyncs sSyncs(psQueue);
    SYNC_COMMAND* psSync = sSyncs.Take(&sOps, SYNC_COMMAND_KIND_SEMAPHORE);
    if (!psSync) {
        VESK_ERROR("Failed to get semaphore sync");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    int iMerged = -1;
    for (uint32_t i = 0; i < psInfo->waitSemaphoreCount; ++i) {
        auto* psSemaphore = VeskFromHandle<SEMAPHORE>(psInfo->pWaitSemaphores[i]);
        VESK_ASSERT_TYPE(psSemaphore, OBJECT_TYPE_SEMAPHORE);
        if (!psSemaphore->bFdBacked) {
            AddOp(&sOps, LMCSRV_SYNC_PRIM_OP_CHECK | LMCSRV_SYNC_PRIM_OP_UPDATE, psSemaphore->psSyncPrim,
                  SEMAPHORE_SYNC_SIGNALLED, SEMAPHORE_SYNC_UNSIGNALLED);
            continue;
        }
        if (psSemaphore->iNativeFenceFd < 0) continue;  // nothing to wait for
        int iOut = -1;
        if (LMCFDSyncMerge("semaphore", iMerged, psSemaphore->iNativeFenceFd, &iOut, "vkQueueSubmit") ==
                LMCFDSYNC_OK &&
            iOut >= 0) {
            if (iMerged >= 0) close(iMerged);
            iMerged = iOut;
        } else {
            // Without a merged fence the kick could not wait for this one: wait for it here.
            LMCFDSyncWait(psSemaphore->iNativeFenceFd, "vkQueueSubmit");
        }
    }
    int iOutFence = -1;
    const LMCSRV_ERROR eError = QLXKickSyncTransfer(
        psDevice->hConnection, psQueue->ahTransferContexts[QUEUE_TRANSFER_SEMAPHORE], sOps.psOps,
        sOps.ui32Count, iMerged, psQueue->iTimelineFd, &iOutFence, "semaphore", kSyncTransferFlags, 0);
    if (iOutFence >= 0) close(iOutFence);
    if (iMerged >= 0) close(iMerged);
    if (eError != LMCSRV_OK) {
        VESK_ERROR("QLXKickSyncTransfer failed");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    sSyncs.Sent();
    Keep(&psQueue->psLastSemaphoreSync, psSync);
    SyncCommandHold(psSync);
    *ppsSemaphoreSync = psSync;
    return VK_SUCCESS;
}

VkResult KickSignalSemaphores(DEVICE* psDevice, QUEUE* psQueue, const VkSubmitInfo* psInfo) {
    const uint32_t ui32Capacity = psInfo->signalSemaphoreCount + kSignalExtraOps;
    OpStorage sStorage(psDevice, ui32Capacity);
    if (!sStorage.Ops()) return VK_ERROR_OUT_OF_HOST_MEMORY;
    OP_ARRAY sOps{sStorage.Ops(), 0, ui32Capacity, "ui32NumClientsSyncs"};
    KickSyncs sSyncs(psQueue);
    SYNC_COMMAND* psSync = sSyncs.Take(&sOps, SYNC_COMMAND_KIND_SEMAPHORE);
    if (!psSync) {
        VESK_ERROR("Failed to get semaphore sync");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    for (QUEUE_SYNC_SLOT eSlot : {QUEUE_SYNC_LAST_TA, QUEUE_SYNC_LAST_3D, QUEUE_SYNC_LAST_TRANSFER,
                                  QUEUE_SYNC_LAST_COMPUTE, QUEUE_SYNC_LAST_EVENT, QUEUE_SYNC_LAST_QUERY_TRANSFER}) {
        if (!Depend(psQueue, psSync, Slot(psQueue, eSlot), &sOps)) {
            VESK_ERROR("Failed to add fence on sync");
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    for (uint32_t i = 0; i < psInfo->signalSemaphoreCount; ++i) {
        auto* psSemaphore = VeskFromHandle<SEMAPHORE>(psInfo->pSignalSemaphores[i]);
        VESK_ASSERT_TYPE(psSemaphore, OBJECT_TYPE_SEMAPHORE);
        // A semaphore that holds a native fence gets a prim again: the kick can only update prims.
        if (SemaphoreBackWithSyncPrim(psSemaphore) != VK_SUCCESS) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        AddOp(&sOps, LMCSRV_SYNC_PRIM_OP_UPDATE, psSemaphore->psSyncPrim, 0, SEMAPHORE_SYNC_SIGNALLED);
    }
    const VkResult eKicked = KickSync(psDevice, psQueue, QUEUE_TRANSFER_SEMAPHORE, sOps, &sSyncs);
    if (eKicked != VK_SUCCESS) return eKicked;
    Keep(&psQueue->psLastSemaphoreSync, psSync);
    return VK_SUCCESS;
}

VkResult KickFence(DEVICE* psDevice, QUEUE* psQueue, FENCE* psFence, uint32_t ui32Contained) {
    // A fence that holds a native fence gets a prim again: the kick can only update prims.
    if (FenceBackWithSyncPrim(psFence) != VK_SUCCESS) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // The fence's update goes in front of the sync command's: the firmware writes updates in op
    // order, so once the idle wait sees the sync command complete the fence reads signalled too.
    LMCSRV_CLIENT_SYNC_PRIM_OP asOps[kFenceOps] = {};
    OP_ARRAY sOps{asOps, 0, kFenceOps, "ui32NumSyncsForFence"};
    AddOp(&sOps, LMCSRV_SYNC_PRIM_OP_UPDATE, psFence->psSyncPrim, 0, FENCE_SYNC_SIGNALLED);
    KickSyncs sSyncs(psQueue);
    SYNC_COMMAND* psSync = sSyncs.Take(&sOps, SYNC_COMMAND_KIND_FENCE);
    if (!psSync) {
        VESK_ERROR("Failed to get fence sync");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    bool bOk = true;
    if (ui32Contained & kHasGraphics) {
        bOk = bOk && Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_LAST_TA), &sOps) &&
              Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_LAST_3D), &sOps);
    }
    if (ui32Contained & kHasTransfer) {
        bOk = bOk && Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_LAST_TRANSFER), &sOps) &&
              Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_LAST_QUERY_TRANSFER), &sOps);
    }
    if (ui32Contained & kHasCompute) bOk = bOk && Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_LAST_COMPUTE), &sOps);
    if (ui32Contained & kHasEvent) bOk = bOk && Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_LAST_EVENT), &sOps);
    // Semaphore kicks run on their own context: without this check the fence could signal while
    // a semaphore the submit waits on or signals is still to be written, and the application may
    // destroy it once the fence has signalled.
    if (ui32Contained & kHasSemaphore) bOk = bOk && Depend(psQueue, psSync, psQueue->psLastSemaphoreSync, &sOps);
    if (!bOk) {
        VESK_ERROR("Failed to add fence on sync");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    const VkResult eKicked = KickSync(psDevice, psQueue, QUEUE_TRANSFER_FENCE, sOps, &sSyncs);
    if (eKicked != VK_SUCCESS) return eKicked;
    Keep(&psQueue->psLastFenceSync, psSync);
    return VK_SUCCESS;
}

// The ordering kick in front of a sub-command; *ppsPrior (the wait-semaphore sync command) is
// consumed by the first sub-command after the waits.
VkResult KickOrdering(DEVICE* psDevice, QUEUE* psQueue, SYNC_COMMAND** ppsPrior) {
    LMCSRV_CLIENT_SYNC_PRIM_OP asOps[kOrderingOps] = {};
    OP_ARRAY sOps{asOps, 0, kOrderingOps, "ui32NumOrderingSyncs"};
    KickSyncs sSyncs(psQueue);
    SYNC_COMMAND* psSync = sSyncs.Take(&sOps, SYNC_COMMAND_KIND_ORDERING);
    if (!psSync) {
        VESK_ERROR("Failed to add ordering sync");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    Slot(psQueue, QUEUE_SYNC_CURRENT_ORDERING) = psSync;
    if (*ppsPrior) {
        const bool bOk = Depend(psQueue, psSync, *ppsPrior, &sOps);
        SyncCommandRelease(*ppsPrior);
        *ppsPrior = nullptr;
        if (!bOk) {
            VESK_ERROR("Failed to add fence on semaphore sync");
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    const VkResult eKicked = KickSync(psDevice, psQueue, QUEUE_TRANSFER_ORDERING, sOps, &sSyncs);
    if (eKicked != VK_SUCCESS) return eKicked;
    return VK_SUCCESS;
}

VkResult SubmitSubCommand(DEVICE* psDevice, QUEUE* psQueue, SUB_COMMAND* psSubCommand,
                          SYNC_COMMAND** ppsPrior, uint32_t* pui32Contained) {
    if (psSubCommand->bSubmitted) {
        for (SYNC_LIST_ITEM* psItem = psSubCommand->psSyncList; psItem; psItem = psItem->psNext) {
            LMCSRVSyncPrimSet(psItem->psSyncPrim, OP_SYNC_PENDING);
        }
    }
    VkResult eResult = KickOrdering(psDevice, psQueue, ppsPrior);
    if (eResult != VK_SUCCESS) return eResult;
    switch (psSubCommand->eType) {
    case SUB_COMMAND_TYPE_GRAPHICS:
        eResult = ProcessGraphicsSubCommand(psSubCommand, psDevice, psQueue);
        // In-pass waits may have been sent again on the event context (CarryInPassWaits).
        *pui32Contained |= psSubCommand->uPayload.sGraphics.psWaitEventsInPass ? kHasGraphics | kHasEvent : kHasGraphics;
        break;
    case SUB_COMMAND_TYPE_COMPUTE:
        eResult = ProcessComputeSubCommand(psSubCommand, psDevice, psQueue);
        *pui32Contained |= kHasCompute;
        break;
    case SUB_COMMAND_TYPE_COMPUTE_TRANSFER:
        eResult = ProcessComputeSubCommand(psSubCommand, psDevice, psQueue);
        *pui32Contained |= kHasTransfer;
        break;
    case SUB_COMMAND_TYPE_TRANSFER:
    case SUB_COMMAND_TYPE_QUERY_TRANSFER:
        eResult = ProcessTQSubCommand(psSubCommand, psDevice, psQueue);
        *pui32Contained |= kHasTransfer;
        break;
    case SUB_COMMAND_TYPE_EVENT:
        eResult = ProcessEventSubCommand(psSubCommand, psDevice, psQueue);
        *pui32Contained |= kHasEvent;
        break;
    default:
        VESK_ERROR("Invalid sub-command type %d", static_cast<int>(psSubCommand->eType));
        eResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
        break;
    }
    if (eResult != VK_SUCCESS) {
        VESK_ERROR("Sub-command type %d failed", static_cast<int>(psSubCommand->eType));
        return eResult;
    }
    if (psSubCommand->psSyncList) psSubCommand->bSubmitted = 1;
    if (VeskAppHints().ui32Serialize && !WaitForQueueIdle(psQueue)) return VK_ERROR_DEVICE_LOST;
    return VK_SUCCESS;
}

// Waits until the sync command (if any) is seen complete; false when the device is lost first.
bool WaitFor(DEVICE* psDevice, SYNC_COMMAND* psSync) {
    if (!psSync) return true;
    while (!SyncDone(psSync)) {
        if (!WaitForProgress(psDevice)) return false;
    }
    return true;
}

}  // namespace

VkResult ProcessComputeSubCommand(SUB_COMMAND* psSubCommand, DEVICE* psDevice, QUEUE* psQueue) {
    CDM_KICK_DATA* psKick = &psSubCommand->uPayload.sCompute.sCDMKick;
    const bool bTransfer = psSubCommand->eType == SUB_COMMAND_TYPE_COMPUTE_TRANSFER;
    const uint32_t ui32Saved = psKick->ui32SyncOpCount;
    if (!psKick->psSyncOps || ui32Saved > CDM_KICK_MAX_SYNC_OPS) {
        VESK_ASSERT_TEXT("ui32Count<=ui32Capacity", "%s exceeded array size", "ui32NumClientsSyncs");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    OP_ARRAY sOps{psKick->psSyncOps, ui32Saved, CDM_KICK_MAX_SYNC_OPS, "ui32NumClientsSyncs"};
    VkResult eResult = VK_SUCCESS;
    KickSyncs sSyncs(psQueue);
    SYNC_COMMAND* psSync = sSyncs.Take(&sOps, bTransfer ? SYNC_COMMAND_KIND_TRANSFER : SYNC_COMMAND_KIND_COMPUTE);
    if (!psSync) {
        VESK_ERROR("Failed to add operation sync");
        eResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    } else if (!Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_CURRENT_ORDERING), &sOps) ||
               (bTransfer && !Depend(psQueue, psSync, Slot(psQueue, QUEUE_SYNC_LAST_TRANSFER), &sOps))) {
        VESK_ERROR("Failed to add fence on ordering sync");
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else if (!FollowPendingWait(psQueue, psSync, bTransfer ? QUEUE_WAIT_TRANSFER : QUEUE_WAIT_COMPUTE, &sOps)) {
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else {
        psKick->ui32SyncOpCount = sOps.ui32Count;
        psKick->hComputeContext = psQueue->hComputeContext;
        if (QLXKickCDM(psDevice->hConnection, psKick) != LMCSRV_OK) {
            VESK_ERROR("QLXKickCDM failed");
            eResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
    }
    psKick->ui32SyncOpCount = ui32Saved;
    return Settle(&sSyncs, psQueue, psSync, eResult, bTransfer ? QUEUE_SYNC_LAST_TRANSFER : QUEUE_SYNC_LAST_COMPUTE);
}

bool WaitForQueueIdle(QUEUE* psQueue) {
    DEVICE* psDevice = psQueue->sObject.psDevice;
    for (QUEUE_SYNC_SLOT eSlot : {QUEUE_SYNC_LAST_TA, QUEUE_SYNC_LAST_3D, QUEUE_SYNC_LAST_TRANSFER,
                                  QUEUE_SYNC_LAST_COMPUTE, QUEUE_SYNC_LAST_EVENT, QUEUE_SYNC_LAST_QUERY_TRANSFER}) {
        if (!WaitFor(psDevice, Slot(psQueue, eSlot))) return false;
    }
    // Fence and semaphore kicks run on their own contexts: the idle wait covers them too.
    return WaitFor(psDevice, psQueue->psLastSemaphoreSync) && WaitFor(psDevice, psQueue->psLastFenceSync);
}

bool QueueWorkIdle(QUEUE* psQueue) {
    for (QUEUE_SYNC_SLOT eSlot : {QUEUE_SYNC_LAST_TA, QUEUE_SYNC_LAST_3D, QUEUE_SYNC_LAST_TRANSFER,
                                  QUEUE_SYNC_LAST_COMPUTE, QUEUE_SYNC_LAST_EVENT, QUEUE_SYNC_LAST_QUERY_TRANSFER}) {
        SYNC_COMMAND* psSync = Slot(psQueue, eSlot);
        if (!psSync || psSync->bComplete) continue;
        if (SyncPrimRead(psSync->psSyncPrim) != psSync->ui32ExpectedValue) return false;
        psSync->bComplete = 1;
    }
    return true;
}

bool DeviceLostSeen(const DEVICE* psDevice) { return __atomic_load_n(&psDevice->ui32Lost, __ATOMIC_ACQUIRE) != 0; }

namespace {

// The first context of the queue that the firmware reset ("transfer", "compute" or "render"), with
// the reset's reason and job; null when none was. The plain transfer context runs the transfer
// commands, the compute context the compute kicks and the render context the TA kicks; the other
// contexts run sync kicks only, which do no work the firmware could refuse.
const char* ResetContextOf(LMCSRV_CONNECTION hConnection, const QUEUE* psQueue, uint32_t* pui32Reason,
                           uint32_t* pui32Job) {
    const auto Reset = [pui32Reason](LMCSRV_ERROR eError) { return eError == LMCSRV_OK && *pui32Reason != 0; };
    if (Reset(QLXGetLastTransferContextResetReason(hConnection, psQueue->ahTransferContexts[QUEUE_TRANSFER_PLAIN],
                                                   pui32Reason, pui32Job))) {
        return "transfer";
    }
    if (Reset(QLXGetLastComputeContextResetReason(hConnection, psQueue->hComputeContext, pui32Reason, pui32Job))) {
        return "compute";
    }
    if (Reset(QLXGetLastRenderContextResetReason(hConnection, psQueue->hRenderContext, pui32Reason, pui32Job))) {
        return "render";
    }
    return nullptr;
}

}  // namespace

bool DeviceIsLost(DEVICE* psDevice) {
    if (DeviceLostSeen(psDevice)) return true;
    for (uint32_t i = 0; i < psDevice->ui32QueueCount; ++i) {
        uint32_t ui32Reason = 0, ui32Job = 0;
        const char* pszContext = ResetContextOf(psDevice->hConnection, &psDevice->psQueues[i], &ui32Reason, &ui32Job);
        if (!pszContext) continue;
        // Only the thread that marks the device lost reports it.
        if (__atomic_exchange_n(&psDevice->ui32Lost, 1u, __ATOMIC_ACQ_REL) == 0) {
            VESK_ERROR("Device lost: the GPU reset the %s context of queue %u (reason %u, job %u)", pszContext, i,
                       ui32Reason, ui32Job);
        }
        return true;
    }
    return false;
}

// The sleep comes first and the question after it, so that a wait reads its condition right
// before sleeping: progress made while the services are asked is seen by that read, not slept
// through.
bool WaitForProgress(DEVICE* psDevice) {
    if (DeviceLostSeen(psDevice)) return false;
    LMCSRVEventObjectWait(psDevice->hConnection, psDevice->hGlobalEvent);
    return !DeviceIsLost(psDevice);
}

void QueueReleaseSubmitState(QUEUE* psQueue) {
    Keep(&psQueue->psLastFenceSync, nullptr);
    Keep(&psQueue->psLastSemaphoreSync, nullptr);
    for (SYNC_COMMAND*& psWait : psQueue->apsPendingWaits) Keep(&psWait, nullptr);
}

namespace {

VkResult SubmitBatches(DEVICE* psDevice, QUEUE* psQueue, uint32_t submitCount, const VkSubmitInfo* pSubmits,
                       FENCE* psFence) {
    uint32_t ui32Contained = 0;
    for (uint32_t s = 0; s < submitCount; ++s) {
        const VkSubmitInfo* psInfo = &pSubmits[s];
        if (psInfo->sType != VK_STRUCTURE_TYPE_SUBMIT_INFO) {
            VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                             static_cast<unsigned>(psInfo->sType), "VK_STRUCTURE_TYPE_SUBMIT_INFO");
        }
        if (psInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_SUBMIT_INFO");

        SYNC_COMMAND* psPrior = nullptr;
        VkResult eResult = VK_SUCCESS;
        if (psInfo->waitSemaphoreCount > 0) {
            eResult = KickWaitSemaphores(psDevice, psQueue, psInfo, &psPrior);
            if (eResult != VK_SUCCESS) return eResult;
            ui32Contained |= kHasSemaphore;
        }
        for (uint32_t c = 0; c < psInfo->commandBufferCount && eResult == VK_SUCCESS; ++c) {
            auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(psInfo->pCommandBuffers[c]);
            VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
            if (psCommandBuffer->sObject.psDevice != psDevice) {
                VESK_ASSERT_TEXT("psCommandBuffer->sObject.psDevice==psDevice",
                                 "Mismatching device for command buffer %d and queue", static_cast<int>(c));
            }
            for (SUB_COMMAND* psSub = psCommandBuffer->psSubCommands; psSub && eResult == VK_SUCCESS;
                 psSub = psSub->psNext) {
                eResult = SubmitSubCommand(psDevice, psQueue, psSub, &psPrior, &ui32Contained);
            }
        }
        // A wait with no sub-command behind it has nothing left to order.
        SyncCommandRelease(psPrior);
        if (eResult != VK_SUCCESS) return eResult;
        if (psInfo->signalSemaphoreCount > 0) {
            eResult = KickSignalSemaphores(psDevice, psQueue, psInfo);
            if (eResult != VK_SUCCESS) return eResult;
            ui32Contained |= kHasSemaphore;
        }
    }
    if (psFence) return KickFence(psDevice, psQueue, psFence, ui32Contained);
    return VK_SUCCESS;
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkQueueSubmit(VkQueue queue, uint32_t submitCount,
                                             const VkSubmitInfo* pSubmits, VkFence fence) {
    auto* psQueue = VeskFromHandle<QUEUE>(queue);
    VESK_ASSERT_TYPE(psQueue, OBJECT_TYPE_QUEUE);
    DEVICE* psDevice = psQueue->sObject.psDevice;
    auto* psFence = VeskFromHandle<FENCE>(fence);
    if (psFence) VESK_ASSERT_TYPE(psFence, OBJECT_TYPE_FENCE);
    // Nothing is sent to a device known to be lost: nothing of the submission is touched. The
    // services are asked for resets by the waits, not by every submit.
    if (DeviceLostSeen(psDevice)) return VK_ERROR_DEVICE_LOST;
    // A submit that stops because a wait inside it (a full sync pool) found the device lost says so.
    const VkResult eResult = SubmitBatches(psDevice, psQueue, submitCount, pSubmits, psFence);
    return eResult != VK_SUCCESS && DeviceLostSeen(psDevice) ? VK_ERROR_DEVICE_LOST : eResult;
}

VKAPI_ATTR VkResult VKAPI_CALL vkQueueWaitIdle(VkQueue queue) {
    auto* psQueue = VeskFromHandle<QUEUE>(queue);
    VESK_ASSERT_TYPE(psQueue, OBJECT_TYPE_QUEUE);
    if (!WaitForQueueIdle(psQueue)) return VK_ERROR_DEVICE_LOST;
    return DeviceIsLost(psQueue->sObject.psDevice) ? VK_ERROR_DEVICE_LOST : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkDeviceWaitIdle(VkDevice device) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    for (uint32_t i = 0; i < psDevice->ui32QueueCount; ++i) {
        if (!WaitForQueueIdle(&psDevice->psQueues[i])) return VK_ERROR_DEVICE_LOST;
    }
    return DeviceIsLost(psDevice) ? VK_ERROR_DEVICE_LOST : VK_SUCCESS;
}
