// Occlusion query pools, their results on the CPU, and the begin and end of a query in a command
// buffer. Resetting and copying results on the GPU are transfers (vesk/core/transfer).
//
// A pool's counters are available once the device's work is done: the results call looks at the
// queues' last kicks and reads the counters through the pool's mapping. Without
// VK_QUERY_RESULT_WAIT_BIT it only looks once (VK_NOT_READY while work is pending); with it, it
// spins for at most QUERY_RESULT_WAIT_TIMEOUT_NS, so that work blocked for good (an event never
// set) cannot hold the caller forever.
#include "core/query.h"

#include <time.h>

#include <cstring>

#include "core/command.h"
#include "core/device.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "core/queue.h"

#define VESK_SOURCE_PATH "vesk/core/query"

namespace {

uint64_t NowNs() {
    timespec sNow;
    clock_gettime(CLOCK_MONOTONIC, &sNow);
    return static_cast<uint64_t>(sNow.tv_sec) * 1000000000ull + static_cast<uint64_t>(sNow.tv_nsec);
}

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

}  // namespace

VkResult WaitForDeviceWork(DEVICE* psDevice, uint64_t ui64TimeoutNs) {
    if (DeviceWorkIdle(psDevice)) return VK_SUCCESS;
    if (ui64TimeoutNs == 0) return VK_NOT_READY;
    const uint64_t ui64Start = NowNs();
    for (;;) {
        // The clock is read once every so many looks: the looks themselves are plain loads.
        for (uint32_t i = 0; i < 1024; ++i) {
            if (DeviceWorkIdle(psDevice)) return VK_SUCCESS;
            __builtin_ia32_pause();
        }
        if (NowNs() - ui64Start >= ui64TimeoutNs) {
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
        return VK_ERROR_VALIDATION_FAILED_EXT;
    }
    if (queryCount == 0) return VK_SUCCESS;
    const uint64_t ui64Need = ResultBytes(flags);
    if (!pData || (stride && queryCount - 1 > (UINT64_MAX - ui64Need) / stride) ||
        (queryCount - 1) * stride + ui64Need > dataSize) {
        VESK_ERROR("Results of %u queries with stride %llu do not fit in %llu bytes", queryCount,
                   static_cast<unsigned long long>(stride), static_cast<unsigned long long>(dataSize));
        return VK_ERROR_VALIDATION_FAILED_EXT;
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
        VeskCommandBufferSetError(psCommandBuffer, VK_ERROR_VALIDATION_FAILED_EXT);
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
