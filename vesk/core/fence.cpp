// Fences: creation, status, reset, the wait with its deadline, destruction.
//
// A fence's state lives in its sync prim, which the fence kick of vkQueueSubmit sets to 0x222, or
// in a native fence fd once it is fd-backed. The host reads the prim through its CPU word and
// sleeps on the services' global event between polls.
#include "core/fence.h"

#include <unistd.h>

#include "core/device.h"
#include "core/init.h"
#include "core/metrics.h"
#include "core/queue.h"
#include "core/sync.h"
#include "hwcommon/fdsync.h"

#define VESK_SOURCE_PATH "vesk/core/fence"

namespace {

// The signalled cache. Vulkan lets several threads read one fence's status and wait on it at
// once, so the status reads load and set it atomically: a thread that finds it set (acquire) sees
// what the thread that set it (release) saw of the fence's work. Only a read that finds the fence
// signalled writes it, so polling an unsignalled fence writes nothing; creation, reset and
// re-backing (which Vulkan makes the application synchronise) clear it.
bool SeenSignalled(const FENCE* psFence) { return __atomic_load_n(&psFence->bSignalled, __ATOMIC_ACQUIRE) != 0; }
void NoteSignalled(FENCE* psFence) { __atomic_store_n(&psFence->bSignalled, uint8_t{1}, __ATOMIC_RELEASE); }

// A new prim at 0x111 for the fence; false (after the creation message) when none can be had.
bool AllocFencePrim(DEVICE* psDevice, LMCSRV_SYNC_PRIM* ppsPrim) {
    if (LMCSRVSyncPrimAlloc(psDevice->hSyncPrimContext, ppsPrim, "VK_FENCE") != LMCSRV_OK) {
        *ppsPrim = nullptr;
        VESK_ERROR("Failed to allocate sync prim for fence");
        return false;
    }
    return true;
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateFence(VkDevice device, const VkFenceCreateInfo* pCreateInfo,
                                             const VkAllocationCallbacks* pAllocator,
                                             VkFence* pFence) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_FENCE_CREATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pCreateInfo->sType), "VK_STRUCTURE_TYPE_FENCE_CREATE_INFO");
    }
    if (pCreateInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_FENCE_CREATE_INFO");

    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_FENCE, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psFence = reinterpret_cast<FENCE*>(psObject);
    psFence->bFdBacked = 0;
    psFence->iNativeFenceFd = -1;
    if (!AllocFencePrim(psDevice, &psFence->psSyncPrim)) {
        VeskFree(&sContext, psFence);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    if (pCreateInfo->flags & VK_FENCE_CREATE_SIGNALED_BIT) {
        LMCSRVSyncPrimSet(psFence->psSyncPrim, FENCE_SYNC_SIGNALLED);
        psFence->bSignalled = 1;
    } else {
        LMCSRVSyncPrimSet(psFence->psSyncPrim, FENCE_SYNC_RESET);
        psFence->bSignalled = 0;
    }
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &psFence->sObject);
    *pFence = VeskToHandle<VkFence>(psFence);
    return VK_SUCCESS;
}

void FenceDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* psFence = static_cast<FENCE*>(pvObject);
    if (psFence->bFdBacked) {
        if (psFence->iNativeFenceFd != -1) close(psFence->iNativeFenceFd);
    } else if (psFence->psSyncPrim) {
        LMCSRVSyncPrimFree(psFence->psSyncPrim);
    }
    VeskFree(psContext, psFence);
}

uint32_t GetFenceStatus(FENCE* psFence) {
    if (SeenSignalled(psFence)) return LMCFDSYNC_OK;
    if (psFence->bFdBacked) {
        const uint32_t ui32Result = LMCFDSyncCheck(psFence->iNativeFenceFd, "GetFenceStatus");
        if (ui32Result == LMCFDSYNC_OK) {
            NoteSignalled(psFence);
        } else if (ui32Result != LMCFDSYNC_ERROR_NOT_SIGNALLED) {
            VESK_ERROR("Error encountered checking native fence '%d' (eError = 0x%x)",
                       psFence->iNativeFenceFd, ui32Result);
        }
        return ui32Result;
    }
    if (SyncPrimRead(psFence->psSyncPrim) != FENCE_SYNC_SIGNALLED) return LMCFDSYNC_ERROR_NOT_SIGNALLED;
    NoteSignalled(psFence);
    return LMCFDSYNC_OK;
}

VkResult FenceBackWithSyncPrim(FENCE* psFence) {
    if (!psFence->bFdBacked) return VK_SUCCESS;
    LMCSRV_SYNC_PRIM psPrim = nullptr;
    if (!AllocFencePrim(psFence->sObject.psDevice, &psPrim)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    LMCSRVSyncPrimSet(psPrim, FENCE_SYNC_RESET);
    if (psFence->iNativeFenceFd != -1) close(psFence->iNativeFenceFd);
    psFence->iNativeFenceFd = -1;
    psFence->psSyncPrim = psPrim;
    psFence->bFdBacked = 0;
    psFence->bSignalled = 0;
    return VK_SUCCESS;
}

// A lost device is reported as soon as it is known, and asked for once a fence reads signalled:
// the firmware ends refused work with its updates, so a fence behind it signals all the same.
VKAPI_ATTR VkResult VKAPI_CALL vkGetFenceStatus(VkDevice device, VkFence fence) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    auto* psFence = VeskFromHandle<FENCE>(fence);
    VESK_ASSERT_TYPE(psFence, OBJECT_TYPE_FENCE);
    if (DeviceLostSeen(psDevice)) return VK_ERROR_DEVICE_LOST;
    const uint32_t ui32Result = GetFenceStatus(psFence);
    if (ui32Result == LMCFDSYNC_OK) return DeviceIsLost(psDevice) ? VK_ERROR_DEVICE_LOST : VK_SUCCESS;
    if (ui32Result != LMCFDSYNC_ERROR_NOT_SIGNALLED) {
        VESK_ERROR("Unexpected error getting fence status: %d", static_cast<int>(ui32Result));
    }
    return VK_NOT_READY;
}

// A fence that holds a native fd goes back to a reset prim: leaving it fd-backed would keep it
// signalled after the reset, and an fd-backed fence has no prim for the next submit to update.
VKAPI_ATTR VkResult VKAPI_CALL vkResetFences(VkDevice device, uint32_t fenceCount,
                                             const VkFence* pFences) {
    VESK_ASSERT_TYPE(VeskFromHandle<OBJECT>(device), OBJECT_TYPE_DEVICE);
    VkResult eResult = VK_SUCCESS;
    for (uint32_t i = 0; i < fenceCount; ++i) {
        auto* psFence = VeskFromHandle<FENCE>(pFences[i]);
        VESK_ASSERT_TYPE(psFence, OBJECT_TYPE_FENCE);
        if (psFence->bFdBacked) {
            if (FenceBackWithSyncPrim(psFence) != VK_SUCCESS) eResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
            continue;
        }
        LMCSRVSyncPrimSet(psFence->psSyncPrim, FENCE_SYNC_RESET);
        psFence->bSignalled = 0;
    }
    return eResult;
}

// The deadline is tested after every wake of the services' event, whatever the wait returned,
// and also when no fence was looked at in a pass (wait-any over no fences), so a finite time-out
// always ends the wait. Wait-any looks at every fence of a pass before it tests the deadline: a
// later fence that is signalled must not be reported as a time-out. A wait whose condition holds
// asks whether the device was lost on the way (a fault ends its work with the updates that signal
// the fences behind it), a pass stops at a loss already seen, and every wake asks for a loss
// (WaitForProgress): a fence behind work that an event nobody sets holds never signals.
VKAPI_ATTR VkResult VKAPI_CALL vkWaitForFences(VkDevice device, uint32_t fenceCount,
                                               const VkFence* pFences, VkBool32 waitAll,
                                               uint64_t timeout) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    const uint64_t ui64Start = SyncNowNs();
    const double dTimeout = static_cast<double>(timeout);
    auto TimedOut = [&]() {
        if (static_cast<double>(SyncNowNs() - ui64Start) < dTimeout) return false;
        VESK_WARNING("Returning VK_TIMEOUT after %lluns", static_cast<unsigned long long>(timeout));
        return true;
    };

    const auto Satisfied = [psDevice]() { return DeviceIsLost(psDevice) ? VK_ERROR_DEVICE_LOST : VK_SUCCESS; };
    for (;;) {
        if (DeviceLostSeen(psDevice)) return VK_ERROR_DEVICE_LOST;
        bool bAllSignalled = true;
        for (uint32_t i = 0; i < fenceCount; ++i) {
            auto* psFence = VeskFromHandle<FENCE>(pFences[i]);
            VESK_ASSERT_TYPE(psFence, OBJECT_TYPE_FENCE);
            const uint32_t ui32Result = GetFenceStatus(psFence);
            if (ui32Result != LMCFDSYNC_OK && ui32Result != LMCFDSYNC_ERROR_NOT_SIGNALLED) {
                VESK_ERROR("Error encountered checking fence (eError = 0x%x)", ui32Result);
                return VK_TIMEOUT;
            }
            if (ui32Result == LMCFDSYNC_OK) {
                if (!waitAll) return Satisfied();
                continue;
            }
            bAllSignalled = false;
            if (waitAll && TimedOut()) return VK_TIMEOUT;
        }
        if (waitAll && bAllSignalled) return Satisfied();
        if (!waitAll && TimedOut()) return VK_TIMEOUT;
        if (!WaitForProgress(psDevice)) return VK_ERROR_DEVICE_LOST;
    }
}
