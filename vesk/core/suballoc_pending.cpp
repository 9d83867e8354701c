// Weak sub-allocation helpers, used until the device-memory unit defines them (a strong
// definition there replaces these).
#include "core/suballoc_pending.h"

#include <cstring>

// Wraps the services' device-memory calls and turns their status codes into Vulkan results. The
// upload helper allocates through SubAllocDeviceMem, so a strong definition of that one serves
// uploads too.
#define WEAK __attribute__((weak))

WEAK VkResult SubAllocDeviceMem(LMCSRV_HEAP hHeap, uint32_t ui32Size, uint32_t ui32Alignment,
                                LMCSRV_DEVMEM_ALLOC** ppsOut, const char*, uint32_t) {
    // Every non-zero status becomes the same out-of-memory result; the cleared handle lets a later
    // FreeDeviceMem do nothing.
    if (LMCSRVSubAllocDeviceMemMIW(1, hHeap, ui32Size, ui32Alignment, 0xB33, nullptr, ppsOut) != 0) {
        *ppsOut = nullptr;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return VK_SUCCESS;
}

WEAK VkResult SubAllocDeviceMemAndUpload(LMCSRV_HEAP hHeap, uint32_t ui32Size,
                                         uint32_t ui32Alignment, const void* pvData,
                                         LMCSRV_DEVMEM_ALLOC** ppsOut, const char* pszFile,
                                         uint32_t ui32Line) {
    VkResult eResult = SubAllocDeviceMem(hHeap, ui32Size, ui32Alignment, ppsOut, pszFile, ui32Line);
    if (eResult != VK_SUCCESS) return eResult;
    void* pvCpu = nullptr;
    if (LMCSRVAcquireCPUMappingMIW(*ppsOut, &pvCpu) != 0) {
        // The allocation had already succeeded, so it is undone here or it would leak.
        LMCSRVFreeDeviceMemMIW(*ppsOut);
        *ppsOut = nullptr;
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    // pvData must hold at least ui32Size readable bytes.
    std::memcpy(pvCpu, pvData, ui32Size);
    LMCSRVReleaseCPUMappingMIW(*ppsOut);
    return VK_SUCCESS;
}

// The caller's own pointer is not cleared and must not be used afterwards.
WEAK void FreeDeviceMem(LMCSRV_DEVMEM_ALLOC* psMem) {
    if (psMem) LMCSRVFreeDeviceMemMIW(psMem);
}
