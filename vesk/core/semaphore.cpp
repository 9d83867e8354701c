// Semaphores and the Android window-system commands.
//
// A semaphore's state lives in its sync prim (0xBBB, 0xCCC after a signal kick) or, once the
// window system handed over a native fence, in that fd. vkAcquireImageANDROID makes the given
// fence and semaphore fd-backed; vkQueueSignalReleaseImageANDROID hands out the queue's merged
// completion fence.
#include "core/semaphore.h"

#include <unistd.h>
#include <vulkan/vk_android_native_buffer.h>

#include "core/device.h"
#include "core/fence.h"
#include "core/init.h"
#include "core/metrics.h"
#include "core/sync.h"
#include "hwcommon/fdsync.h"

#define VESK_SOURCE_PATH "vesk/core/semaphore"

namespace {

bool AllocSemaphorePrim(DEVICE* psDevice, LMCSRV_SYNC_PRIM* ppsPrim) {
    if (LMCSRVSyncPrimAlloc(psDevice->hSyncPrimContext, ppsPrim, "VK_SEMAPHORE") != LMCSRV_OK) {
        *ppsPrim = nullptr;
        VESK_ERROR("Failed to allocate sync prim for semaphore");
        return false;
    }
    return true;
}

// What backs a fence or semaphore before it takes a new native fence: its fd, or its prim.
void ReleaseBacking(uint8_t bFdBacked, int* piFd, LMCSRV_SYNC_PRIM* ppsPrim) {
    if (bFdBacked) {
        if (*piFd != -1) close(*piFd);
    } else if (*ppsPrim) {
        LMCSRVSyncPrimFree(*ppsPrim);
    }
    *piFd = -1;
    *ppsPrim = nullptr;
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateSemaphore(VkDevice device,
                                                 const VkSemaphoreCreateInfo* pCreateInfo,
                                                 const VkAllocationCallbacks* pAllocator,
                                                 VkSemaphore* pSemaphore) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO");
    }
    if (pCreateInfo->pNext) {
        VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO");
    }
    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_SEMAPHORE, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psSemaphore = reinterpret_cast<SEMAPHORE*>(psObject);
    psSemaphore->bFdBacked = 0;
    psSemaphore->iNativeFenceFd = -1;
    if (!AllocSemaphorePrim(psDevice, &psSemaphore->psSyncPrim)) {
        VeskFree(&sContext, psSemaphore);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VESK_ASSERT(pCreateInfo->flags==0, "Unsupported flags");
    LMCSRVSyncPrimSet(psSemaphore->psSyncPrim, SEMAPHORE_SYNC_UNSIGNALLED);
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &psSemaphore->sObject);
    *pSemaphore = VeskToHandle<VkSemaphore>(psSemaphore);
    return VK_SUCCESS;
}

void SemaphoreDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* psSemaphore = static_cast<SEMAPHORE*>(pvObject);
    ReleaseBacking(psSemaphore->bFdBacked, &psSemaphore->iNativeFenceFd, &psSemaphore->psSyncPrim);
    VeskFree(psContext, psSemaphore);
}

VkResult SemaphoreBackWithSyncPrim(SEMAPHORE* psSemaphore) {
    if (!psSemaphore->bFdBacked) return VK_SUCCESS;
    LMCSRV_SYNC_PRIM psPrim = nullptr;
    if (!AllocSemaphorePrim(psSemaphore->sObject.psDevice, &psPrim)) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    LMCSRVSyncPrimSet(psPrim, SEMAPHORE_SYNC_UNSIGNALLED);
    if (psSemaphore->iNativeFenceFd != -1) close(psSemaphore->iNativeFenceFd);
    psSemaphore->iNativeFenceFd = -1;
    psSemaphore->psSyncPrim = psPrim;
    psSemaphore->bFdBacked = 0;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetSwapchainGrallocUsageANDROID(VkDevice, VkFormat, VkImageUsageFlags,
                                                                 int* grallocUsage) {
    *grallocUsage = 0;
    return VK_SUCCESS;
}

// A duplicate of the caller's fence. When the descriptor cannot be duplicated the fence is waited
// for here instead, so the object reads signalled rather than holding no fence at all.
static int DupOrWait(int iFd, bool* pbSignalled) {
    *pbSignalled = false;
    if (iFd == -1) {
        *pbSignalled = true;
        return -1;
    }
    const int iDup = LMCFDSyncDup(iFd, "vkAcquireImageANDROID");
    if (iDup < 0) {
        LMCFDSyncWait(iFd, "vkAcquireImageANDROID");
        *pbSignalled = true;
    }
    return iDup;
}

VKAPI_ATTR VkResult VKAPI_CALL vkAcquireImageANDROID(VkDevice, VkImage, int nativeFenceFd,
                                                     VkSemaphore semaphore, VkFence fence) {
    if (fence != VK_NULL_HANDLE) {
        auto* psFence = VeskFromHandle<FENCE>(fence);
        VESK_ASSERT_TYPE(psFence, OBJECT_TYPE_FENCE);
        ReleaseBacking(psFence->bFdBacked, &psFence->iNativeFenceFd, &psFence->psSyncPrim);
        psFence->bFdBacked = 1;
        bool bSignalled = false;
        psFence->iNativeFenceFd = DupOrWait(nativeFenceFd, &bSignalled);
        psFence->bSignalled = bSignalled ? 1 : 0;
    }
    if (semaphore != VK_NULL_HANDLE) {
        auto* psSemaphore = VeskFromHandle<SEMAPHORE>(semaphore);
        VESK_ASSERT_TYPE(psSemaphore, OBJECT_TYPE_SEMAPHORE);
        ReleaseBacking(psSemaphore->bFdBacked, &psSemaphore->iNativeFenceFd, &psSemaphore->psSyncPrim);
        psSemaphore->bFdBacked = 1;
        bool bSignalled = false;
        psSemaphore->iNativeFenceFd = DupOrWait(nativeFenceFd, &bSignalled);
    }
    if (nativeFenceFd != -1) close(nativeFenceFd);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkQueueSignalReleaseImageANDROID(VkQueue queue, uint32_t,
                                                                const VkSemaphore*, VkImage,
                                                                int* pNativeFenceFd) {
    auto* psQueue = VeskFromHandle<QUEUE>(queue);
    *pNativeFenceFd = -1;
    if (psQueue->iLastNativeFenceFd < 0) return VK_SUCCESS;
    *pNativeFenceFd = dup(psQueue->iLastNativeFenceFd);
    // -1 tells the window system the image is ready: without a duplicate, make that true first.
    if (*pNativeFenceFd < 0) LMCFDSyncWait(psQueue->iLastNativeFenceFd, "vkQueueSignalReleaseImageANDROID");
    return VK_SUCCESS;
}
