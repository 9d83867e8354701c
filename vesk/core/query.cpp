// Occlusion query pools, their results on the CPU, the begin and end of a query in a command
// buffer, and the reset and copy of results on the GPU, recorded through the transfer-queue
// operations of vesk/core/transfer as query-transfer sub-commands.
//
// Every query has an availability of its own, written in queue order by what recording puts into
// the command buffer:
// - vkCmdResetQueryPool: the updates of the queries' prims to OP_SYNC_PENDING, then fills of their
//   counters and availability words with 0;
// - the end of a query: a fill of its availability word with 1, then the update of its prim to
//   OP_SYNC_DONE. A query ended outside a render pass gets them at vkCmdEndQuery; one ended inside
//   a pass (which cannot be split) when the pass ends, so behind the pass's work.
// The fills are query transfers, which submission orders after the queue's last 3D work; the prim
// updates are an event sub-command of their own (EVENT_SUB_COMMAND_QUERY_AVAILABILITY) that
// submission sends to the transfer context running those fills, so that they land after them.
// Copies of results read the availability words on the GPU. The host reads the prims: only the
// firmware writes them once the pool exists, after the work before them, so a results call reads
// nothing a submission on another thread writes, needs no lock, and sees the counters the work
// before the update left. A results call without VK_QUERY_RESULT_WAIT_BIT looks once; with it, it
// sleeps on the services' global event until its own queries are available, asking after a loss of
// the device at every wake, for at most QUERY_RESULT_WAIT_TIMEOUT_NS, so that a query nothing makes
// available (a timestamp pool's, one never begun) cannot hold the caller forever.
#include "core/query.h"

#include <cstring>

#include "core/buffer.h"
#include "core/command.h"
#include "core/device.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "core/queue.h"
#include "core/sync.h"
#include "core/transfer.h"
#include "svcbridge_tq.h"

#define VESK_SOURCE_PATH "vesk/core/query"

namespace {

void StoreWord(uint8_t* pui8At, uint32_t ui32Value) { std::memcpy(pui8At, &ui32Value, sizeof(ui32Value)); }

// Bytes one query's results take with these flags: the counter, then the availability word, each
// 32 or 64 bits.
uint64_t ResultBytes(VkQueryResultFlags flags) {
    const uint64_t ui64Word = (flags & VK_QUERY_RESULT_64_BIT) ? 8 : 4;
    return (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) ? 2 * ui64Word : ui64Word;
}

// Byte offset of a query's availability word in the pool's memory: behind every counter.
uint32_t AvailabilityOffset(const QUERY_POOL* psPool, uint32_t ui32Query) {
    return 4 * (psPool->ui32QueryCount + ui32Query);
}

bool QueryAvailable(const QUERY_POOL* psPool, uint32_t ui32Query) {
    return SyncPrimRead(psPool->apsAvailability[ui32Query]) == OP_SYNC_DONE;
}

// Fills ui32Count words of the pool's memory from the byte offset with the value, as query
// transfers. Only 0 may take the wider texels of a long range.
VkResult FillPoolWords(COMMAND_BUFFER* psCommandBuffer, const QUERY_POOL* psPool, uint32_t ui32Offset,
                       uint32_t ui32Count, uint32_t ui32Value) {
    TQ_COMMAND sTemplate{};
    sTemplate.ui32Flags = TQ_FLAG_FILL;
    sTemplate.ui32FillValue = ui32Value;
    return AddBufferCopyOps(&sTemplate, psCommandBuffer, nullptr, 0, psPool->psMemory->hMemDesc, ui32Offset,
                            4 * ui32Count, SUB_COMMAND_TYPE_QUERY_TRANSFER, ui32Value ? TQ_COPY_FLAG_WORDS : 0);
}

// The event sub-command that updates the availability prims: submission sends it to the transfer
// context that runs the query transfers, in its place among them. It takes the op array.
void RecordAvailabilityUpdates(COMMAND_BUFFER* psCommandBuffer, LMCSRV_CLIENT_SYNC_PRIM_OP* psOps,
                               uint32_t ui32OpCount) {
    const VkResult eResult = StartSubCommand(psCommandBuffer, SUB_COMMAND_TYPE_EVENT);
    if (eResult != VK_SUCCESS) {
        VeskFree(psCommandBuffer->psAllocationContext, psOps);
        VeskCommandBufferSetError(psCommandBuffer, eResult);
        return;
    }
    SUB_COMMAND_EVENT& sEvent = psCommandBuffer->psCurrentSubCommand->uPayload.sEvent;
    sEvent.eKind = EVENT_SUB_COMMAND_QUERY_AVAILABILITY;
    sEvent.ui32SyncOpCount = ui32OpCount;
    sEvent.psSyncOps = psOps;
    sEvent.ui32StageMask = 0;
    sEvent.psSyncPrim = nullptr;
    VeskCommandBufferSetError(psCommandBuffer, EndSubCommand(psCommandBuffer));
}

// Records a change of the availability of ui32Queries queries, given as runs of one pool by
// forEachRun(run), which calls run(pool, first, count) for each: the fills of their availability
// words (and, on a reset, of their counters) and the updates of their prims. A query turns
// available after its words are written and stops being available before its counter is cleared,
// so that no reader sees a cleared counter as a result. Failures go to the recording's error.
template <typename ForEachRun>
void RecordAvailability(COMMAND_BUFFER* psCommandBuffer, uint32_t ui32Queries, bool bAvailable,
                        ForEachRun&& forEachRun) {
    if (ui32Queries == 0) return;
    auto* psOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(
        VeskAllocLabelled(psCommandBuffer->psAllocationContext, "QUERY AVAILABILITY SYNC LIST",
                          static_cast<uint64_t>(ui32Queries) * sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)));
    if (!psOps) {
        VESK_ERROR("Failed to allocate memory for query availability sync list");
        VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    uint32_t ui32OpCount = 0;
    forEachRun([&](const QUERY_POOL* psPool, uint32_t ui32First, uint32_t ui32Count) {
        for (uint32_t i = 0; i < ui32Count; ++i) {
            psOps[ui32OpCount++] = {LMCSRV_SYNC_PRIM_OP_UPDATE, psPool->apsAvailability[ui32First + i], 0,
                                    bAvailable ? OP_SYNC_DONE : OP_SYNC_PENDING};
        }
    });
    if (!bAvailable) RecordAvailabilityUpdates(psCommandBuffer, psOps, ui32OpCount);
    VkResult eResult = VK_SUCCESS;
    forEachRun([&](const QUERY_POOL* psPool, uint32_t ui32First, uint32_t ui32Count) {
        if (eResult == VK_SUCCESS && !bAvailable) {
            eResult = FillPoolWords(psCommandBuffer, psPool, 4 * ui32First, ui32Count, 0);
        }
        if (eResult == VK_SUCCESS) {
            eResult = FillPoolWords(psCommandBuffer, psPool, AvailabilityOffset(psPool, ui32First), ui32Count,
                                    bAvailable ? 1 : 0);
        }
    });
    if (!bAvailable) return;
    if (eResult != VK_SUCCESS) {
        VeskFree(psCommandBuffer->psAllocationContext, psOps);
        return;
    }
    RecordAvailabilityUpdates(psCommandBuffer, psOps, ui32OpCount);
}

// Keeps a query ended inside the render pass for the pass's end.
VkResult AddEndedQuery(COMMAND_BUFFER* psCommandBuffer, QUERY_POOL* psPool, uint32_t ui32Query) {
    ENDED_QUERIES& sEnded = psCommandBuffer->sEndedInPass;
    if (sEnded.ui32Count == sEnded.ui32Capacity) {
        const uint64_t ui64Capacity = sEnded.ui32Capacity ? 2ull * sEnded.ui32Capacity : 8;
        const uint64_t ui64Bytes = ui64Capacity * sizeof(ENDED_QUERY);
        if (ui64Bytes > UINT32_MAX) return VK_ERROR_OUT_OF_HOST_MEMORY;
        auto* psQueries = static_cast<ENDED_QUERY*>(
            VeskRealloc(psCommandBuffer->psAllocationContext, sEnded.psQueries, static_cast<uint32_t>(ui64Bytes)));
        if (!psQueries) return VK_ERROR_OUT_OF_HOST_MEMORY;
        sEnded.psQueries = psQueries;
        sEnded.ui32Capacity = static_cast<uint32_t>(ui64Capacity);
    }
    sEnded.psQueries[sEnded.ui32Count++] = ENDED_QUERY{psPool, ui32Query};
    return VK_SUCCESS;
}

// Queries first .. first + count - 1 lie in the pool; otherwise the sticky error is set.
bool QueriesInPool(COMMAND_BUFFER* psCommandBuffer, const QUERY_POOL* psPool, uint32_t ui32First,
                   uint32_t ui32Count) {
    if (static_cast<uint64_t>(ui32First) + ui32Count <= psPool->ui32QueryCount) return true;
    VESK_ERROR("Queries %u to %u outside a pool of %u", ui32First, static_cast<uint32_t>(ui32First + ui32Count - 1),
               psPool->ui32QueryCount);
    VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_FEATURE_NOT_PRESENT);
    return false;
}

// A query index outside the pool would name another pool's counter (or no prim at all): refused
// with a sticky error.
bool QueryInPool(COMMAND_BUFFER* psCommandBuffer, const QUERY_POOL* psPool, uint32_t ui32Query) {
    if (ui32Query < psPool->ui32QueryCount) return true;
    VESK_ERROR("Query %u outside a pool of %u", ui32Query, psPool->ui32QueryCount);
    VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_FEATURE_NOT_PRESENT);
    return false;
}

}  // namespace

// A query seen available is not looked at again: only a reset takes that back, and the application
// may not reset the queries it waits for.
VkResult WaitForQueries(DEVICE* psDevice, const QUERY_POOL* psPool, uint32_t ui32First, uint32_t ui32Count,
                        uint64_t ui64TimeoutNs) {
    const uint64_t ui64Start = SyncNowNs();
    uint32_t i = 0;
    for (;;) {
        while (i < ui32Count && QueryAvailable(psPool, ui32First + i)) ++i;
        if (i == ui32Count) return VK_SUCCESS;
        if (SyncNowNs() - ui64Start >= ui64TimeoutNs) {
            VESK_ERROR("Query %u not available after %lluns", ui32First + i,
                       static_cast<unsigned long long>(ui64TimeoutNs));
            return VK_ERROR_DEVICE_LOST;
        }
        if (!WaitForProgress(psDevice)) return VK_ERROR_DEVICE_LOST;
    }
}

// A new pool's queries are not available: its prims are made pending and its counters and
// availability words 0 through the mapping, before any kick can name them.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateQueryPool(VkDevice device, const VkQueryPoolCreateInfo* pCreateInfo,
                                                 const VkAllocationCallbacks* pAllocator, VkQueryPool* pQueryPool) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pCreateInfo->sType), "VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO");
    }
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO");
    if (pCreateInfo->flags != 0) VESK_ERROR("Unsupported creation flags");
    // Occlusion pools count; timestamp pools are made as they are (the queue family has no
    // timestamp bits, so nothing writes their queries, which never turn available). Pipeline
    // statistics need a feature the device does not offer, and other types are none it knows:
    // refused, with nothing made.
    if (pCreateInfo->queryType == VK_QUERY_TYPE_PIPELINE_STATISTICS) {
        VESK_ERROR("Pipeline-statistics queries need the pipelineStatisticsQuery feature, which the device does "
                   "not offer");
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    if (pCreateInfo->queryType != VK_QUERY_TYPE_OCCLUSION && pCreateInfo->queryType != VK_QUERY_TYPE_TIMESTAMP) {
        VESK_ERROR("Unknown query type %u", static_cast<unsigned>(pCreateInfo->queryType));
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }

    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_QUERY_POOL, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psPool = reinterpret_cast<QUERY_POOL*>(psObject);

    // A count whose words cannot be sized in 32 bits would wrap to a small block that the
    // clearing below and every read would overrun.
    const uint32_t ui32Count = pCreateInfo->queryCount;
    if (ui32Count > UINT32_MAX / 8) {
        VESK_ERROR("Query count %u too large", ui32Count);
        QueryPoolDestroy(&sContext, psPool);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    const uint32_t ui32Bytes = ui32Count * 8;
    eResult = SubAllocDeviceMem(psDevice->hVisTestHeap, ui32Bytes, 4, &psPool->psMemory, VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) {
        psPool->psMemory = nullptr;
        QueryPoolDestroy(&sContext, psPool);
        return eResult;
    }
    void* pvCpu = nullptr;
    if (LMCSRVAcquireCPUMappingMIW(psPool->psMemory, &pvCpu) != LMCSRV_OK) {
        QueryPoolDestroy(&sContext, psPool);
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    psPool->pui32CpuAddress = static_cast<uint32_t*>(pvCpu);
    psPool->ui32QueryType = pCreateInfo->queryType;
    psPool->ui32QueryCount = ui32Count;
    psPool->ui32FirstVisibilityIndex =
        static_cast<uint32_t>((psPool->psMemory->sDevVAddr - psDevice->ui64VisTestHeapBase) >> 2);
    if (ui32Bytes) std::memset(psPool->pui32CpuAddress, 0, ui32Bytes);
    if (ui32Count) {
        sContext.pszDebugLabel = "QUERY AVAILABILITY";
        psPool->apsAvailability =
            static_cast<LMCSRV_SYNC_PRIM*>(VeskCalloc(&sContext, ui32Count, sizeof(LMCSRV_SYNC_PRIM)));
        if (!psPool->apsAvailability) {
            QueryPoolDestroy(&sContext, psPool);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    for (uint32_t i = 0; i < ui32Count; ++i) {
        if (LMCSRVSyncPrimAlloc(psDevice->hSyncPrimContext, &psPool->apsAvailability[i], "QUERY AVAILABILITY") !=
            LMCSRV_OK) {
            VESK_ERROR("Failed to allocate sync prim for query");
            psPool->apsAvailability[i] = nullptr;
            QueryPoolDestroy(&sContext, psPool);
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        LMCSRVSyncPrimSet(psPool->apsAvailability[i], OP_SYNC_PENDING);
    }
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &psPool->sObject);
    *pQueryPool = VeskToHandle<VkQueryPool>(psPool);
    return VK_SUCCESS;
}

// Also the one unwind of a pool creation that failed half way: whatever was made is released.
void QueryPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* psPool = static_cast<QUERY_POOL*>(pvObject);
    if (psPool->apsAvailability) {
        for (uint32_t i = 0; i < psPool->ui32QueryCount; ++i) {
            if (psPool->apsAvailability[i]) LMCSRVSyncPrimFree(psPool->apsAvailability[i]);
        }
        VeskFree(psContext, psPool->apsAvailability);
    }
    if (psPool->psMemory) {
        if (psPool->pui32CpuAddress) LMCSRVReleaseCPUMappingMIW(psPool->psMemory);
        FreeDeviceMem(psPool->psMemory);
    }
    VeskFree(psContext, psPool);
}

// Queries outside the pool, and results that would not fit in dataSize, are refused with nothing
// written: the counters past the pool belong to other pools, and the application's buffer ends
// at dataSize. A device known lost answers VK_ERROR_DEVICE_LOST, and one is asked for once every
// query reads available: the firmware ends refused work with its updates, so the queries behind
// it turn available all the same.
VKAPI_ATTR VkResult VKAPI_CALL vkGetQueryPoolResults(VkDevice device, VkQueryPool queryPool, uint32_t firstQuery,
                                                     uint32_t queryCount, size_t dataSize, void* pData,
                                                     VkDeviceSize stride, VkQueryResultFlags flags) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    auto* psPool = VeskFromHandle<QUERY_POOL>(queryPool);
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_QUERY_POOL);
    if (static_cast<uint64_t>(firstQuery) + queryCount > psPool->ui32QueryCount) {
        VESK_ERROR("Queries %u to %u outside a pool of %u", firstQuery,
                   static_cast<uint32_t>(firstQuery + queryCount - 1), psPool->ui32QueryCount);
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    if (queryCount == 0) return VK_SUCCESS;
    const uint64_t ui64Need = ResultBytes(flags);
    if (!pData || (stride && queryCount - 1 > (UINT64_MAX - ui64Need) / stride) ||
        (queryCount - 1) * stride + ui64Need > dataSize) {
        VESK_ERROR("Results of %u queries with stride %llu do not fit in %llu bytes", queryCount,
                   static_cast<unsigned long long>(stride), static_cast<unsigned long long>(dataSize));
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    if (DeviceLostSeen(psDevice)) return VK_ERROR_DEVICE_LOST;
    if (flags & VK_QUERY_RESULT_WAIT_BIT) {
        const VkResult eWait = WaitForQueries(psDevice, psPool, firstQuery, queryCount, QUERY_RESULT_WAIT_TIMEOUT_NS);
        if (eWait != VK_SUCCESS) return eWait;
    }

    const bool b64 = (flags & VK_QUERY_RESULT_64_BIT) != 0;
    auto* pui8Data = static_cast<uint8_t*>(pData);
    uint32_t ui32NotAvailable = 0;
    for (uint32_t i = 0; i < queryCount; ++i) {
        const bool bAvailable = QueryAvailable(psPool, firstQuery + i);
        ui32NotAvailable += bAvailable ? 0 : 1;
        uint8_t* pui8At = pui8Data + i * stride;
        // The counter of a query not available is written only when partial results were asked for.
        if (bAvailable || (flags & VK_QUERY_RESULT_PARTIAL_BIT)) {
            StoreWord(pui8At, __atomic_load_n(&psPool->pui32CpuAddress[firstQuery + i], __ATOMIC_RELAXED));
            if (b64) StoreWord(pui8At + 4, 0);
        }
        pui8At += b64 ? 8 : 4;
        if (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) {
            StoreWord(pui8At, bAvailable ? 1 : 0);
            if (b64) StoreWord(pui8At + 4, 0);
        }
    }
    if (ui32NotAvailable) return VK_NOT_READY;
    return DeviceIsLost(psDevice) ? VK_ERROR_DEVICE_LOST : VK_SUCCESS;
}

// A query index outside the pool would point the GPU at another pool's counter: it is refused
// with a sticky error and the query is not begun.
VKAPI_ATTR void VKAPI_CALL vkCmdBeginQuery(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query,
                                           VkQueryControlFlags) {
    auto* psPool = VeskFromHandle<QUERY_POOL>(queryPool);
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_QUERY_POOL);
    auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (!QueryInPool(psCommandBuffer, psPool, query)) return;
    psCommandBuffer->bOcclusionQueryActive = 1;
    psCommandBuffer->ui32OcclusionQueryControl = query + psPool->ui32FirstVisibilityIndex;
    psCommandBuffer->bOcclusionQueryDirty = 1;
}

// The end of a query stops the counting whatever the recording state; what makes the query
// available is recorded: at once outside a render pass, when the pass ends inside one.
VKAPI_ATTR void VKAPI_CALL vkCmdEndQuery(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query) {
    auto* psPool = VeskFromHandle<QUERY_POOL>(queryPool);
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_QUERY_POOL);
    auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    psCommandBuffer->bOcclusionQueryActive = 0;
    psCommandBuffer->bOcclusionQueryDirty = 1;
    if (!VeskCommandBufferRecording(psCommandBuffer, "vkCmdEndQuery")) return;
    if (!QueryInPool(psCommandBuffer, psPool, query)) return;
    if (psCommandBuffer->sCurrentRenderPassInfo.psRenderPass) {
        if (AddEndedQuery(psCommandBuffer, psPool, query) != VK_SUCCESS) {
            VESK_ERROR("Failed to keep the query ended in the render pass");
            VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_OUT_OF_HOST_MEMORY);
        }
        return;
    }
    RecordAvailability(psCommandBuffer, 1, true, [&](auto&& run) { run(psPool, query, 1); });
}

// Consecutive queries of one pool are filled as one run.
void RecordEndedQueries(COMMAND_BUFFER* psCommandBuffer) {
    ENDED_QUERIES& sEnded = psCommandBuffer->sEndedInPass;
    const uint32_t ui32Count = sEnded.ui32Count;
    sEnded.ui32Count = 0;
    RecordAvailability(psCommandBuffer, ui32Count, true, [&](auto&& run) {
        for (uint32_t i = 0; i < ui32Count;) {
            const ENDED_QUERY& sFirst = sEnded.psQueries[i];
            uint32_t ui32Run = 1;
            while (i + ui32Run < ui32Count && sEnded.psQueries[i + ui32Run].psPool == sFirst.psPool &&
                   sEnded.psQueries[i + ui32Run].ui32Query == sFirst.ui32Query + ui32Run) {
                ++ui32Run;
            }
            run(sFirst.psPool, sFirst.ui32Query, ui32Run);
            i += ui32Run;
        }
    });
}

VkResult InheritEndedQueries(COMMAND_BUFFER* psPrimary, const COMMAND_BUFFER* psSecondary) {
    const ENDED_QUERIES& sEnded = psSecondary->sEndedInPass;
    for (uint32_t i = 0; i < sEnded.ui32Count; ++i) {
        const VkResult eResult = AddEndedQuery(psPrimary, sEnded.psQueries[i].psPool, sEnded.psQueries[i].ui32Query);
        if (eResult != VK_SUCCESS) return eResult;
    }
    return VK_SUCCESS;
}

// Queries outside the pool are refused: the fills would clear other pools' counters.
VKAPI_ATTR void VKAPI_CALL vkCmdResetQueryPool(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t firstQuery,
                                               uint32_t queryCount) {
    auto* psPool = VeskFromHandle<QUERY_POOL>(queryPool);
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_QUERY_POOL);
    auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    if (!VeskCommandBufferRecording(psCommandBuffer, "vkCmdResetQueryPool")) return;
    if (!QueriesInPool(psCommandBuffer, psPool, firstQuery, queryCount)) return;
    RecordAvailability(psCommandBuffer, queryCount, false, [&](auto&& run) { run(psPool, firstQuery, queryCount); });
}

// Queries outside the pool, and results that would reach past the end of the destination buffer
// (or past 32-bit offsets), are refused with a sticky error and nothing recorded. Each query's
// availability is a copy of its availability word as the queue left it, widened to 64 bits with
// a zero upper half when asked.
VKAPI_ATTR void VKAPI_CALL vkCmdCopyQueryPoolResults(VkCommandBuffer commandBuffer, VkQueryPool queryPool,
                                                     uint32_t firstQuery, uint32_t queryCount, VkBuffer dstBuffer,
                                                     VkDeviceSize dstOffset, VkDeviceSize stride,
                                                     VkQueryResultFlags flags) {
    auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    if (!VeskCommandBufferRecording(psCommandBuffer, "vkCmdCopyQueryPoolResults")) return;
    auto* psPool = VeskFromHandle<QUERY_POOL>(queryPool);
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_QUERY_POOL);
    auto* psDstBuffer = VeskFromHandle<BUFFER>(dstBuffer);
    VESK_ASSERT_TYPE(psDstBuffer, OBJECT_TYPE_BUFFER);
    VESK_ASSERT(psDstBuffer->sObject.sVirtAddr.uiAddr!=0, "No memory bound to destBuffer");
    if (!psDstBuffer->sObject.hMemDesc) {
        // A buffer has its address from creation; only a memory descriptor says memory is bound.
        VESK_ERROR("No memory bound to the destination buffer");
        VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    if (!QueriesInPool(psCommandBuffer, psPool, firstQuery, queryCount) || queryCount == 0) return;
    const bool b64 = (flags & VK_QUERY_RESULT_64_BIT) != 0;
    const bool bAvailability = (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) != 0;
    const uint64_t ui64Need = stride == 4 ? 4ull * queryCount : ResultBytes(flags);
    const uint64_t ui64Steps = stride == 4 ? 0 : queryCount - 1;
    const uint64_t ui64Size = psDstBuffer->sObject.uiSize;
    const bool bFits = dstOffset <= ui64Size && (!stride || ui64Steps <= (ui64Size - dstOffset) / stride) &&
                       ui64Steps * stride + ui64Need <= ui64Size - dstOffset &&
                       dstOffset + ui64Steps * stride + ui64Need <= (1ull << 32);
    if (!bFits) {
        VESK_ERROR("Results of %u queries with stride %llu do not fit in the buffer", queryCount,
                   static_cast<unsigned long long>(stride));
        VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    const LMCSRV_MEMDESC hPoolMem = psPool->psMemory->hMemDesc;
    const LMCSRV_MEMDESC hDstMem = psDstBuffer->sObject.hMemDesc;
    const uint32_t ui32DstOffset = static_cast<uint32_t>(dstOffset);
    const TQ_COMMAND sTemplate{};  // a plain copy: no flags
    VkResult eResult = VK_SUCCESS;
    if (stride == 4) {
        eResult = AddBufferCopyOps(&sTemplate, psCommandBuffer, hPoolMem, 4 * firstQuery, hDstMem, ui32DstOffset,
                                   4 * queryCount, SUB_COMMAND_TYPE_QUERY_TRANSFER, 0);
        if (eResult < 0) VeskCommandBufferSetError(psCommandBuffer, eResult);
        return;
    }
    const uint32_t ui32CopyFlags = b64 ? TQ_COPY_FLAG_DEST_64BIT : 0u;
    for (uint32_t i = 0; i < queryCount && eResult >= 0; ++i) {
        eResult = AddBufferCopyOps(&sTemplate, psCommandBuffer, hPoolMem, 4 * (firstQuery + i), hDstMem,
                                   ui32DstOffset + static_cast<uint32_t>(stride * i), 4,
                                   SUB_COMMAND_TYPE_QUERY_TRANSFER, ui32CopyFlags);
    }
    for (uint32_t i = 0; bAvailability && i < queryCount && eResult >= 0; ++i) {
        eResult = AddBufferCopyOps(&sTemplate, psCommandBuffer, hPoolMem, AvailabilityOffset(psPool, firstQuery + i),
                                   hDstMem, ui32DstOffset + static_cast<uint32_t>(stride * i) + (b64 ? 8 : 4), 4,
                                   SUB_COMMAND_TYPE_QUERY_TRANSFER, ui32CopyFlags);
    }
    if (eResult < 0) VeskCommandBufferSetError(psCommandBuffer, eResult);
}
