// Command pools: creation with the GPU memory pool's row presets, reset and destruction with every
// command buffer still allocated from the pool. No lock: the application synchronises a pool.
#include "core/command.h"

#include "core/device.h"
#include "core/init.h"
#include "core/metrics.h"

#define VESK_SOURCE_PATH "vesk/core/command_pool"

void CommandPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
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
    ALLOCATION_CONTEXT context{psDevice->sAllocationContext.psInstanceCallbacks,
                               psDevice->sAllocationContext.psDeviceCallbacks, pAllocator, nullptr,
                               VK_SYSTEM_ALLOCATION_SCOPE_OBJECT};
    OBJECT* object = nullptr;
    const VkResult result = CreateObject(psDevice, &context, OBJECT_TYPE_COMMAND_POOL, &object);
    if (result != VK_SUCCESS) return result;
    auto* pool = reinterpret_cast<COMMAND_POOL*>(object);
    pool->psCommandBuffers = nullptr;
    pool->sAllocationContext = context;
    if (pAllocator) {
        pool->sAllocationCallbacks = *pAllocator;
        pool->sAllocationContext.psCallSiteCallbacks = &pool->sAllocationCallbacks;
    }
    if (pCreateInfo->flags >= 4) VESK_ERROR("Unsupported creation flags");
    for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
        pool->sPool.asRows[r].ui32DropSize = kPoolRowPresets[r][0];
        pool->sPool.asRows[r].ui32Granule = kPoolRowPresets[r][1];
    }
    InitPool(&pool->sAllocationContext, psDevice, &pool->sPool);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), object);
    *pCommandPool = VeskToHandle<VkCommandPool>(pool);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetCommandPool(VkDevice, VkCommandPool commandPool,
                                                  VkCommandPoolResetFlags flags) {
    auto* pool = VeskFromHandle<COMMAND_POOL>(commandPool);
    ResetPool(&pool->sPool);
    // Every buffer of the pool is back in its initial state: a recording one records no more until
    // it is begun again. Their records go at their next begin, reset or free, which see the pool's
    // new reset count.
    for (COMMAND_BUFFER* cb = pool->psCommandBuffers; cb; cb = cb->psNextInPool) {
        cb->bBuilding = 0;
        if (flags & VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT) ReleaseCommandBufferResources(cb);
    }
    return VK_SUCCESS;
}
