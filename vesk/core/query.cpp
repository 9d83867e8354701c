// Occlusion query pools, their results on the CPU, the begin and end of a query in a command
// buffer, and the reset and copy of results on the GPU, recorded through the transfer-queue
// operations of vesk/core/transfer as query-transfer sub-commands.
//
// A pool's counters are available once the device's work is done: the results call looks at the
// queues' last kicks and reads the counters through the pool's mapping. Without
// VK_QUERY_RESULT_WAIT_BIT it only looks once (VK_NOT_READY while work is pending); with it, it
// spins for at most QUERY_RESULT_WAIT_TIMEOUT_NS, so that work blocked for good (an event never
// set) cannot hold the caller forever.
#include "core/query.h"

#include <cstring>

#include "core/buffer.h"
#include "core/command.h"
#include "core/device.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "core/queue.h"
#include "core/transfer.h"
#include "svcbridge_tq.h"

#define VESK_SOURCE_PATH "vesk/core/query"

namespace {

bool DeviceWorkIdle(DEVICE* psDevice) {
    for (uint32_t i = 0; i < psDevice->ui32QueueCount; ++i) {
        if (!QueueWorkIdle(&psDevice->psQueues[i])) return false;
    }
    return true;
}

void StoreWord(uint8_t* pui8At, uint32_t ui32Value) { std::memcpy(pui8At, &ui32Value, sizeof(ui32Value)); }

// Bytes one query's results take with these flags: the counter, then the availability word, each
// 32 or 64 bits.
uint64_t ResultBytes(VkQueryResultFlags flags) {
    const uint64_t ui64Word = (flags & VK_QUERY_RESULT_64_BIT) ? 8 : 4;
    return (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) ? 2 * ui64Word : ui64Word;
}

// The constant words of every transfer command: one source unless it is a fill.
TQ_COMMAND TQTemplate() {
    TQ_COMMAND sCommand;
    std::memset(&sCommand, 0, sizeof(sCommand));
    sCommand.ui32Word0 = 4;
    sCommand.ui32Word8 = 0x02010000;
    sCommand.ui32SourceCount = 1;
    return sCommand;
}

// A fill of one 32-bit texel of a buffer with a value.
VkResult AddWordFill(COMMAND_BUFFER* psCommandBuffer, LMCSRV_MEMDESC hMemDesc, uint32_t ui32Offset,
                     uint32_t ui32Value) {
    TQ_COMMAND sCommand = TQTemplate();
    sCommand.ui32Flags = TQ_FLAG_FILL;
    sCommand.ui32FillValue = ui32Value;
    sCommand.ui32SourceCount = 0;
    TQ_SURFACE& sDest = sCommand.sDest;
    sDest.hMemDesc = hMemDesc;
    sDest.ui32ByteOffset = ui32Offset;
    sDest.ui32Width = 1;
    sDest.ui32Height = 1;
    sDest.ui32Stride = 1;
    sDest.ui32PixelFormat = 52;  // the raw 32-bit format (VK_FORMAT_R32_UINT)
    sDest.i32X1 = 1;
    sDest.i32Y1 = 1;
    return AddTQOperation(&sCommand, psCommandBuffer, SUB_COMMAND_TYPE_QUERY_TRANSFER);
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

}  // namespace

VkResult WaitForDeviceWork(DEVICE* psDevice, uint64_t ui64TimeoutNs) {
    if (DeviceWorkIdle(psDevice)) return VK_SUCCESS;
    if (ui64TimeoutNs == 0) return VK_NOT_READY;
    const uint64_t ui64Start = SyncNowNs();
    for (;;) {
        // The clock is read once every so many looks: the looks themselves are plain loads.
        for (uint32_t i = 0; i < 1024; ++i) {
            if (DeviceWorkIdle(psDevice)) return VK_SUCCESS;
            __builtin_ia32_pause();
        }
        if (SyncNowNs() - ui64Start >= ui64TimeoutNs) {
            VESK_ERROR("Device work not done after %lluns", static_cast<unsigned long long>(ui64TimeoutNs));
            return VK_ERROR_DEVICE_LOST;
        }
    }
}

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
    if (pCreateInfo->queryType != VK_QUERY_TYPE_OCCLUSION) {
        VESK_ASSERT_TEXT("pCreateInfo->queryType == VK_QUERY_TYPE_OCCLUSION",
                         "No support for queries other than OCCLUSION");
    }

    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_QUERY_POOL, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psPool = reinterpret_cast<QUERY_POOL*>(psObject);

    // A count whose counters cannot be sized in 32 bits would wrap to a small block that the
    // clearing below and every read would overrun.
    if (pCreateInfo->queryCount > UINT32_MAX / 4) {
        VESK_ERROR("Query count %u too large", pCreateInfo->queryCount);
        VeskFree(&sContext, psPool);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    const uint32_t ui32Bytes = pCreateInfo->queryCount * 4;
    eResult = SubAllocDeviceMem(psDevice->hVisTestHeap, ui32Bytes, 4, &psPool->psMemory, VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) {
        VeskFree(&sContext, psPool);
        return eResult;
    }
    void* pvCpu = nullptr;
    if (LMCSRVAcquireCPUMappingMIW(psPool->psMemory, &pvCpu) != LMCSRV_OK) {
        FreeDeviceMem(psPool->psMemory);
        VeskFree(&sContext, psPool);
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    psPool->pui32CpuAddress = static_cast<uint32_t*>(pvCpu);
    psPool->ui32QueryType = pCreateInfo->queryType;
    psPool->ui32QueryCount = pCreateInfo->queryCount;
    psPool->ui32FirstVisibilityIndex =
        static_cast<uint32_t>((psPool->psMemory->sDevVAddr - psDevice->ui64VisTestHeapBase) >> 2);
    if (ui32Bytes) std::memset(psPool->pui32CpuAddress, 0, ui32Bytes);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &psPool->sObject);
    *pQueryPool = VeskToHandle<VkQueryPool>(psPool);
    return VK_SUCCESS;
}

void QueryPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* psPool = static_cast<QUERY_POOL*>(pvObject);
    if (psPool->psMemory) {
        LMCSRVReleaseCPUMappingMIW(psPool->psMemory);
        FreeDeviceMem(psPool->psMemory);
    }
    VeskFree(psContext, psPool);
}

// Queries outside the pool, and results that would not fit in dataSize, are refused with nothing
// written: the counters past the pool belong to other pools, and the application's buffer ends
// at dataSize.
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

    const VkResult eWait =
        WaitForDeviceWork(psDevice, (flags & VK_QUERY_RESULT_WAIT_BIT) ? QUERY_RESULT_WAIT_TIMEOUT_NS : 0);
    if (eWait == VK_ERROR_DEVICE_LOST) return eWait;
    const bool bAvailable = eWait == VK_SUCCESS;
    const bool b64 = (flags & VK_QUERY_RESULT_64_BIT) != 0;
    auto* pui8Data = static_cast<uint8_t*>(pData);
    for (uint32_t i = 0; i < queryCount; ++i) {
        uint8_t* pui8At = pui8Data + i * stride;
        // Pending counters are written only when partial results were asked for.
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
    return bAvailable ? VK_SUCCESS : VK_NOT_READY;
}

// A query index outside the pool would point the GPU at another pool's counter: it is refused
// with a sticky error and the query is not begun.
VKAPI_ATTR void VKAPI_CALL vkCmdBeginQuery(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query,
                                           VkQueryControlFlags) {
    auto* psPool = VeskFromHandle<QUERY_POOL>(queryPool);
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_QUERY_POOL);
    auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (query >= psPool->ui32QueryCount) {
        VESK_ERROR("Query %u outside a pool of %u", query, psPool->ui32QueryCount);
        VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    psCommandBuffer->bOcclusionQueryActive = 1;
    psCommandBuffer->ui32OcclusionQueryControl = query + psPool->ui32FirstVisibilityIndex;
    psCommandBuffer->bOcclusionQueryDirty = 1;
}

VKAPI_ATTR void VKAPI_CALL vkCmdEndQuery(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t) {
    auto* psPool = VeskFromHandle<QUERY_POOL>(queryPool);
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_QUERY_POOL);
    auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    psCommandBuffer->bOcclusionQueryActive = 0;
    psCommandBuffer->bOcclusionQueryDirty = 1;
}

// Queries outside the pool are refused: the fills would clear other pools' counters.
VKAPI_ATTR void VKAPI_CALL vkCmdResetQueryPool(VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t firstQuery,
                                               uint32_t queryCount) {
    auto* psPool = VeskFromHandle<QUERY_POOL>(queryPool);
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_QUERY_POOL);
    auto* psCommandBuffer = VeskFromHandle<COMMAND_BUFFER>(commandBuffer);
    if (!VeskCommandBufferRecording(psCommandBuffer, "vkCmdResetQueryPool")) return;
    if (!QueriesInPool(psCommandBuffer, psPool, firstQuery, queryCount)) return;
    TQ_COMMAND sTemplate = TQTemplate();
    sTemplate.ui32Flags = TQ_FLAG_FILL;
    sTemplate.ui32FillValue = 0;
    sTemplate.ui32SourceCount = 0;
    const VkResult eResult = AddBufferCopyOps(&sTemplate, psCommandBuffer, nullptr, 0, psPool->psMemory->hMemDesc,
                                              4 * firstQuery, 4 * queryCount, SUB_COMMAND_TYPE_QUERY_TRANSFER, 0);
    if (eResult < 0) VeskCommandBufferSetError(psCommandBuffer, eResult);
}

// Queries outside the pool, and results that would reach past the end of the destination buffer
// (or past 32-bit offsets), are refused with a sticky error and nothing recorded. With 64-bit
// results the availability word's upper half is written 0 by a fill of its own, so the 64-bit
// value reads 1 rather than whatever the buffer held.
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
    const TQ_COMMAND sTemplate = TQTemplate();
    VkResult eResult = VK_SUCCESS;
    if (stride == 4) {
        eResult = AddBufferCopyOps(&sTemplate, psCommandBuffer, hPoolMem, 4 * firstQuery, hDstMem, ui32DstOffset,
                                   4 * queryCount, SUB_COMMAND_TYPE_QUERY_TRANSFER, 0);
        if (eResult < 0) VeskCommandBufferSetError(psCommandBuffer, eResult);
        return;
    }
    for (uint32_t i = 0; i < queryCount && eResult >= 0; ++i) {
        eResult = AddBufferCopyOps(&sTemplate, psCommandBuffer, hPoolMem, 4 * (firstQuery + i), hDstMem,
                                   ui32DstOffset + static_cast<uint32_t>(stride * i), 4,
                                   SUB_COMMAND_TYPE_QUERY_TRANSFER, b64 ? 1u : 0u);
    }
    for (uint32_t i = 0; bAvailability && i < queryCount && eResult >= 0; ++i) {
        const uint32_t ui32At = ui32DstOffset + static_cast<uint32_t>(stride * i) + (b64 ? 8 : 4);
        eResult = AddWordFill(psCommandBuffer, hDstMem, ui32At, 1);
        if (eResult >= 0 && b64) eResult = AddWordFill(psCommandBuffer, hDstMem, ui32At + 4, 0);
    }
    if (eResult < 0) VeskCommandBufferSetError(psCommandBuffer, eResult);
}
