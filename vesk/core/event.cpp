// Events and pipeline barriers: the event object and its host commands, and the recording of
// set, reset, wait and barrier as event sub-commands (or, inside a render pass, as nodes of the
// graphics sub-command). What submission makes of them lives in vesk/core/queue.
//
// Every host allocation of a recording call goes through the command buffer's allocation context;
// a failing call frees what it allocated and stores its result as the sticky error.
#include "core/event.h"

#include "core/command.h"
#include "core/device.h"
#include "core/metrics.h"
#include "core/queue.h"
#include "core/sync.h"
#include "svcbridge_kick.h"

#define VESK_SOURCE_PATH "vesk/core/event"

namespace {

constexpr uint32_t kSyncTransferFlags = 0x1020000;
constexpr uint32_t kWaitExtraOps = 3;  // own update, then submission's sync command and ordering

void* AllocLabelled(ALLOCATION_CONTEXT* psContext, const char* pszLabel, uint32_t ui32Count, uint32_t ui32Size) {
    psContext->pszDebugLabel = pszLabel;
    return VeskCalloc(psContext, ui32Count, ui32Size);
}

bool AllocOpPrim(COMMAND_BUFFER* psCommandBuffer, const char* pszName, LMCSRV_SYNC_PRIM* ppsPrim) {
    DEVICE* psDevice = psCommandBuffer->sObject.psDevice;
    if (LMCSRVSyncPrimAlloc(psDevice->hSyncPrimContext, ppsPrim, pszName) != LMCSRV_OK) {
        *ppsPrim = nullptr;
        return false;
    }
    LMCSRVSyncPrimSet(*ppsPrim, OP_SYNC_PENDING);
    return true;
}

// The open graphics sub-command of the render pass being recorded, or NULL outside a pass. A pass
// without an open graphics sub-command records its waits as sub-commands of their own: the node
// would otherwise land in the payload of another type.
SUB_COMMAND* InPassSubCommand(COMMAND_BUFFER* psCommandBuffer) {
    if (!psCommandBuffer->sCurrentRenderPassInfo.psRenderPass) return nullptr;
    SUB_COMMAND* psSubCommand = psCommandBuffer->psCurrentSubCommand;
    if (!psSubCommand || psSubCommand->eType != SUB_COMMAND_TYPE_GRAPHICS) return nullptr;
    return psSubCommand;
}

// Everything a wait or barrier made before it found its place.
struct PENDING_SYNC {
    COMMAND_BUFFER* psCommandBuffer;
    LMCSRV_CLIENT_SYNC_PRIM_OP* psOps;
    LMCSRV_SYNC_PRIM psPrim;
    SYNC_LIST_ITEM* psItem;
    void Free() {
        if (psItem) VeskFree(psCommandBuffer->psAllocationContext, psItem);
        if (psPrim) LMCSRVSyncPrimFree(psPrim);
        if (psOps) VeskFree(psCommandBuffer->psAllocationContext, psOps);
        psItem = nullptr;
        psPrim = nullptr;
        psOps = nullptr;
    }
};

// Steps 3 to 6 of a wait or barrier: its own prim, its sync list item, then the in-pass node or
// the event sub-command. sPending.psOps holds ui32OpCount ops; the update op is appended here.
void RecordWaitOrBarrier(PENDING_SYNC sPending, uint32_t ui32OpCount, uint32_t ui32SrcStageMask,
                         uint32_t ui32DstStageMask, EVENT_SUB_COMMAND_KIND eKind) {
    COMMAND_BUFFER* psCommandBuffer = sPending.psCommandBuffer;
    const bool bWait = eKind == EVENT_SUB_COMMAND_WAIT;
    if (!AllocOpPrim(psCommandBuffer, bWait ? "WAIT EVENT" : "GRAPHICS_PIPELINE BARRIER", &sPending.psPrim)) {
        if (bWait) {
            VESK_ERROR("Failed to create wait sync");
        } else {
            VESK_ERROR("Failed to create barrier sync");
        }
        sPending.Free();
        VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_OUT_OF_DEVICE_MEMORY);
        return;
    }
    sPending.psOps[ui32OpCount++] = {LMCSRV_SYNC_PRIM_OP_UPDATE, sPending.psPrim, 0, OP_SYNC_DONE};

    sPending.psItem = static_cast<SYNC_LIST_ITEM*>(
        AllocLabelled(psCommandBuffer->psAllocationContext,
                      bWait ? "Wait event sub-command sync list item" : "Pipeline barrier sub-command sync list item",
                      1, sizeof(SYNC_LIST_ITEM)));
    if (!sPending.psItem) {
        sPending.Free();
        VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    sPending.psItem->psSyncPrim = sPending.psPrim;

    SUB_COMMAND* psSubCommand = InPassSubCommand(psCommandBuffer);
    if (psSubCommand) {
        auto* psNode = static_cast<IN_PASS_SYNC_NODE*>(
            AllocLabelled(psCommandBuffer->psAllocationContext,
                          bWait ? "WaitEvent within pass" : "Pipeline barrier within pass", 1,
                          sizeof(IN_PASS_SYNC_NODE)));
        if (!psNode) {
            sPending.Free();
            VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_OUT_OF_HOST_MEMORY);
            return;
        }
        psNode->ui32SyncOpCount = ui32OpCount;
        psNode->psSyncOps = sPending.psOps;
        psNode->ui32StageMask = ui32DstStageMask;
        SUB_COMMAND_GRAPHICS& sGraphics = psSubCommand->uPayload.sGraphics;
        IN_PASS_SYNC_NODE** ppsHead = bWait ? &sGraphics.psWaitEventsInPass : &sGraphics.psBarriersInPass;
        psNode->psNext = *ppsHead;
        *ppsHead = psNode;
    } else {
        const VkResult eResult = StartSubCommand(psCommandBuffer, SUB_COMMAND_TYPE_EVENT);
        if (eResult != VK_SUCCESS) {
            sPending.Free();
            VeskCommandBufferSetError(psCommandBuffer, eResult);
            return;
        }
        psSubCommand = psCommandBuffer->psCurrentSubCommand;
        SUB_COMMAND_EVENT& sEvent = psSubCommand->uPayload.sEvent;
        sEvent.eKind = eKind;
        sEvent.ui32SyncOpCount = ui32OpCount;
        sEvent.psSyncOps = sPending.psOps;
        sEvent.ui32StageMask = ui32DstStageMask;
        sEvent.psSyncPrim = sPending.psPrim;
        sEvent.ui32SrcStageMask = bWait ? 0 : ui32SrcStageMask;
        // The sub-command owns the array and, through its sync list, the prim from here on, so
        // the item is pushed whatever the end returns.
        const VkResult eEnd = EndSubCommand(psCommandBuffer);
        if (eEnd != VK_SUCCESS) VeskCommandBufferSetError(psCommandBuffer, eEnd);
    }
    sPending.psItem->psNext = psSubCommand->psSyncList;
    psSubCommand->psSyncList = sPending.psItem;
}

// A barrier recorded right after another one outside a render pass, with nothing recorded between,
// joins it: the earlier barrier's sub-command takes the later source and destination stages, so
// back-to-back barriers share one sync prim and allocate nothing.
bool JoinPreviousBarrier(COMMAND_BUFFER* psCommandBuffer, uint32_t ui32SrcStageMask, uint32_t ui32DstStageMask) {
    if (psCommandBuffer->sCurrentRenderPassInfo.psRenderPass || psCommandBuffer->psCurrentSubCommand) return false;
    SUB_COMMAND* psLast = psCommandBuffer->psSubCommandTail;
    if (!psLast || psLast->eType != SUB_COMMAND_TYPE_EVENT || !psLast->bOwnsPayload) return false;
    SUB_COMMAND_EVENT& sEvent = psLast->uPayload.sEvent;
    if (sEvent.eKind != EVENT_SUB_COMMAND_BARRIER) return false;
    sEvent.ui32StageMask |= ui32DstStageMask;
    sEvent.ui32SrcStageMask |= ui32SrcStageMask;
    return true;
}

void RecordSetOrReset(VkCommandBuffer commandBuffer, VkEvent event, VkPipelineStageFlags stageMask,
                      EVENT_SUB_COMMAND_KIND eKind, const char* pszFunction) {
    auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    if (!VeskCommandBufferRecording(psCommandBuffer, pszFunction)) return;
    auto* psEvent = VeskFromHandle<EVENT>(event);
    VESK_ASSERT_TYPE(psEvent, OBJECT_TYPE_EVENT);
    VkResult eResult = StartSubCommand(psCommandBuffer, SUB_COMMAND_TYPE_EVENT);
    if (eResult == VK_SUCCESS) {
        SUB_COMMAND_EVENT& sEvent = psCommandBuffer->psCurrentSubCommand->uPayload.sEvent;
        sEvent.eKind = eKind;
        sEvent.psSyncPrim = psEvent->psSyncPrim;
        sEvent.ui32StageMask = stageMask;
        eResult = EndSubCommand(psCommandBuffer);
    }
    if (eResult != VK_SUCCESS) VeskCommandBufferSetError(psCommandBuffer, eResult);
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateEvent(VkDevice device, const VkEventCreateInfo* pCreateInfo,
                                             const VkAllocationCallbacks* pAllocator, VkEvent* pEvent) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    VESK_ASSERT(pCreateInfo->flags == 0, "Unknown flag");
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_EVENT_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pCreateInfo->sType), "VK_STRUCTURE_TYPE_EVENT_CREATE_INFO");
    }
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_EVENT_CREATE_INFO");

    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_EVENT, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psEvent = reinterpret_cast<EVENT*>(psObject);
    if (LMCSRVSyncPrimAlloc(psDevice->hSyncPrimContext, &psEvent->psSyncPrim, "VK_EVENT") != LMCSRV_OK) {
        VESK_ERROR("Failed to allocate sync prim for event");
        VeskFree(&sContext, psEvent);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    LMCSRVSyncPrimSet(psEvent->psSyncPrim, EVENT_SYNC_RESET);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &psEvent->sObject);
    *pEvent = VeskToHandle<VkEvent>(psEvent);
    return VK_SUCCESS;
}

void EventDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* psEvent = static_cast<EVENT*>(pvObject);
    if (psEvent->psSyncPrim) LMCSRVSyncPrimFree(psEvent->psSyncPrim);
    VeskFree(psContext, psEvent);
}

// A lost device is reported as soon as it is known, and asked for once the event reads set: the
// firmware ends refused work with its updates, so a set sub-command behind it sets the event all
// the same.
VKAPI_ATTR VkResult VKAPI_CALL vkGetEventStatus(VkDevice device, VkEvent event) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    auto* psEvent = VeskFromHandle<EVENT>(event);
    VESK_ASSERT_TYPE(psEvent, OBJECT_TYPE_EVENT);
    if (DeviceLostSeen(psDevice)) return VK_ERROR_DEVICE_LOST;
    const uint32_t ui32Value = SyncPrimRead(psEvent->psSyncPrim);
    if (ui32Value == EVENT_SYNC_RESET) return VK_EVENT_RESET;
    VESK_ASSERT(ui32Value == EVENT_SYNC_SET, "Event object in unknown state");
    return DeviceIsLost(psDevice) ? VK_ERROR_DEVICE_LOST : VK_EVENT_SET;
}

// The kick that follows the host's write only makes the firmware look again at kicks that wait on
// the event; it carries no update of the event. An update would land whenever the kick runs, and
// so could turn an event back to set after a later vkResetEvent or a reset sub-command.
VKAPI_ATTR VkResult VKAPI_CALL vkSetEvent(VkDevice device, VkEvent event) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    auto* psEvent = VeskFromHandle<EVENT>(event);
    VESK_ASSERT_TYPE(psEvent, OBJECT_TYPE_EVENT);
    LMCSRVSyncPrimSet(psEvent->psSyncPrim, EVENT_SYNC_SET);
    if (QLXKickSyncTransfer(psDevice->hConnection, psDevice->hWakeUpContext, nullptr, 0, -1, -1, nullptr,
                            nullptr, kSyncTransferFlags, 0) != LMCSRV_OK) {
        VESK_ERROR("QLXKickSyncTransfer failed");
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetEvent(VkDevice device, VkEvent event) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    auto* psEvent = VeskFromHandle<EVENT>(event);
    VESK_ASSERT_TYPE(psEvent, OBJECT_TYPE_EVENT);
    LMCSRVSyncPrimSet(psEvent->psSyncPrim, EVENT_SYNC_RESET);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkCmdSetEvent(VkCommandBuffer commandBuffer, VkEvent event,
                                         VkPipelineStageFlags stageMask) {
    RecordSetOrReset(commandBuffer, event, stageMask, EVENT_SUB_COMMAND_SET, "vkCmdSetEvent");
}

VKAPI_ATTR void VKAPI_CALL vkCmdResetEvent(VkCommandBuffer commandBuffer, VkEvent event,
                                           VkPipelineStageFlags stageMask) {
    RecordSetOrReset(commandBuffer, event, stageMask, EVENT_SUB_COMMAND_RESET, "vkCmdResetEvent");
}

VKAPI_ATTR void VKAPI_CALL vkCmdWaitEvents(VkCommandBuffer commandBuffer, uint32_t eventCount,
                                           const VkEvent* pEvents, VkPipelineStageFlags,
                                           VkPipelineStageFlags dstStageMask, uint32_t,
                                           const VkMemoryBarrier*, uint32_t, const VkBufferMemoryBarrier*,
                                           uint32_t, const VkImageMemoryBarrier*) {
    auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    if (!VeskCommandBufferRecording(psCommandBuffer, "vkCmdWaitEvents")) return;
    PENDING_SYNC sPending{psCommandBuffer, nullptr, nullptr, nullptr};
    // A count whose op array cannot be sized in 32 bits is refused like a failed allocation.
    if (eventCount <= UINT32_MAX / sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP) - kWaitExtraOps) {
        sPending.psOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(
            AllocLabelled(psCommandBuffer->psAllocationContext, "EVENT OBJECT SYNC LIST", eventCount + kWaitExtraOps,
                          sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)));
    }
    if (!sPending.psOps) {
        VESK_ERROR("Failed to allocate memory for event sync list");
        VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    for (uint32_t i = 0; i < eventCount; ++i) {
        auto* psEvent = VeskFromHandle<EVENT>(pEvents[i]);
        VESK_ASSERT_TYPE(psEvent, OBJECT_TYPE_EVENT);
        sPending.psOps[i] = {LMCSRV_SYNC_PRIM_OP_CHECK, psEvent->psSyncPrim, EVENT_SYNC_SET, 0};
    }
    RecordWaitOrBarrier(sPending, eventCount, 0, dstStageMask, EVENT_SUB_COMMAND_WAIT);
}

VKAPI_ATTR void VKAPI_CALL vkCmdPipelineBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
                                                VkPipelineStageFlags dstStageMask, VkDependencyFlags, uint32_t,
                                                const VkMemoryBarrier*, uint32_t, const VkBufferMemoryBarrier*,
                                                uint32_t, const VkImageMemoryBarrier*) {
    if (srcStageMask == 0) return;
    auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    if (!VeskCommandBufferRecording(psCommandBuffer, "vkCmdPipelineBarrier")) return;
    if (JoinPreviousBarrier(psCommandBuffer, srcStageMask, dstStageMask)) return;
    // The barrier's one op is its own update. Outside a render pass what it follows is checked at
    // submission, where each source stage names the queue's last kick of its engine: a check of
    // the command buffer's own prims would read a value that a resubmission of the command buffer
    // sets back to pending (a first run's barrier still waiting would then wait for the second
    // run's work, which waits for it), and in a secondary would name a prim that only the
    // secondary's own copy of the work updates. Inside a pass a barrier orders the work of its
    // subpass only, which is the one kick it joins.
    PENDING_SYNC sPending{psCommandBuffer, nullptr, nullptr, nullptr};
    sPending.psOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(AllocLabelled(
        psCommandBuffer->psAllocationContext, "GRAPHICS_PIPELINE EVENT SYNC LIST", 1,
        sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)));
    if (!sPending.psOps) {
        VESK_ERROR("Failed to allocate memory for pipeline event sync list");
        VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    RecordWaitOrBarrier(sPending, 0, srcStageMask, dstStageMask, EVENT_SUB_COMMAND_BARRIER);
}
