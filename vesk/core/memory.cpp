// Application device memory (vkAllocateMemory and the other memory commands) and the
// sub-allocation helpers for driver-internal memory. The one memory type is host coherent, so
// flush and invalidate have nothing to do.
#include "core/memory.h"

#include <string.h>

#include "core/device.h"
#include "core/init.h"
#include "core/metrics.h"

// Backs each VkDeviceMemory with a wrapper object and a set of physical pages, and gives the
// driver small suballocations for its own use. An application allocation goes from allocate
// through map and unmap to free, with bMapped and pvCpuAddress on the wrapper recording whether a
// CPU mapping exists. That state has no lock: Vulkan makes the application synchronise access to a
// memory object. Driver-internal memory is separate and keeps no mapping; an upload takes one for
// the copy and releases it at once.
#define VESK_SOURCE_PATH "vesk/core/memory"

namespace {

constexpr uint32_t kPhysicalAllocFlags = 0x830;
constexpr uint32_t kSubAllocFlags = 0xB33;

}  // namespace

// Creates the wrapper first and the pages second, so a failure to get pages only has the wrapper
// to undo. *pMemory is written on success alone.
VKAPI_ATTR VkResult VKAPI_CALL vkAllocateMemory(VkDevice device,
                                                const VkMemoryAllocateInfo* pAllocateInfo,
                                                const VkAllocationCallbacks* pAllocator,
                                                VkDeviceMemory* pMemory) {
    DEVICE* psDevice = VeskFromHandle<DEVICE>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pAllocateInfo->sType != VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                         static_cast<unsigned>(pAllocateInfo->sType),
                         "VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO");
    }
    if (pAllocateInfo->pNext) {
        VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO");
    }

    // vkFreeMemory rebuilds this context from its own pAllocator, so the two allocators must be
    // compatible, as Vulkan requires.
    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, &sContext, OBJECT_TYPE_MEMORY_ALLOCATION, &psObject);
    if (eResult != VK_SUCCESS) {
        VESK_ERROR("Could not allocate MEMORY_ALLOCATION wrapper for VkDeviceMemory");
        return eResult;
    }
    auto* psAllocation = reinterpret_cast<MEMORY_ALLOCATION*>(psObject);

    const uint64_t uiSize = pAllocateInfo->allocationSize;
    // Rounds up to whole 4096-byte pages: 5000 bytes need 2. The count stays in 64 bits for the
    // check below, since 16 TiB is 2^32 pages and would be cut to 0 by the cast.
    const uint64_t ui64Pages = VeskPageCount64(uiSize);
    const uint32_t ui32Log2PageSize = LMCSRVGetHeapLog2PageSize(psDevice->hGeneralHeap);
    LMCSRV_PHYS_ALLOC hPhysical = nullptr;
    // A page count that does not fit the services' 32 bits would allocate less than was asked.
    if (ui64Pages > UINT32_MAX ||
        LMCSRVDevMemXAllocPhysical(psDevice->hDevMemContext, ui32Log2PageSize,
                                   static_cast<uint32_t>(ui64Pages), kPhysicalAllocFlags,
                                   "VK PHYSICAL ALLOCATION", &hPhysical) != LMCSRV_OK) {
        VESK_ERROR("Failed to allocate %lu bytes of physical memory",
                   static_cast<unsigned long>(static_cast<uint32_t>(uiSize)));
        VeskFree(&sContext, psAllocation);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }

    // Clears whole pages, not just the requested bytes: for 5000 bytes it writes 8192. The
    // temporary mapping is dropped again, which keeps bMapped = 0 true for the new allocation.
    if (VeskAppHints().ui32ClearOnAllocate) {
        void* pvCpu = nullptr;
        if (LMCSRVDevMemXMapPhysicalToCPU(hPhysical, &pvCpu) == LMCSRV_OK) {
            memset(pvCpu, 0, static_cast<size_t>(ui64Pages << 12));
            LMCSRVDevMemXUnmapPhysicalToCPU(hPhysical);
        }
    }

    psAllocation->hPhysical = hPhysical;
    psAllocation->ui32MemoryTypeIndex = pAllocateInfo->memoryTypeIndex;
    psAllocation->uiAllocationSize = uiSize;
    psAllocation->bMapped = 0;
    *pMemory = VeskToHandle<VkDeviceMemory>(psAllocation);
    // Counted only once nothing can fail any more, so the error paths above have no metrics to
    // take back.
    VeskMetricsAddObject(InstanceOfDevice(psDevice), &psAllocation->sObject);
    return VK_SUCCESS;
}

// A null handle is ignored. Errors from the services are logged and the teardown goes on, so the
// wrapper is released in any case.
VKAPI_ATTR void VKAPI_CALL vkFreeMemory(VkDevice device, VkDeviceMemory memory,
                                        const VkAllocationCallbacks* pAllocator) {
    if (memory == VK_NULL_HANDLE) return;
    DEVICE* psDevice = VeskFromHandle<DEVICE>(device);
    auto* psAllocation = VeskFromHandle<MEMORY_ALLOCATION>(memory);
    VESK_ASSERT_TYPE(psAllocation, OBJECT_TYPE_MEMORY_ALLOCATION);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    // Vulkan lets memory be freed while still mapped, so the mapping is dropped here before the
    // pages are released.
    if (psAllocation->bMapped && LMCSRVDevMemXUnmapPhysicalToCPU(psAllocation->hPhysical) != LMCSRV_OK) {
        VESK_ERROR("LMCSRVUnmapPhysicalToVirtualCPU failed");
    }
    if (LMCSRVDevMemXReleasePhysical(psAllocation->hPhysical) != LMCSRV_OK) {
        VESK_ERROR("LMCSRVFreePhysicalDevMem failed");
    }
    // Has to come before the wrapper is freed, because the metrics read the object's type and its
    // record pointer.
    VeskMetricsRemoveObject(InstanceOfDevice(psDevice), &psAllocation->sObject);
    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    VeskFree(&sContext, psAllocation);
}

// The size argument is not used: the mapping always covers the whole allocation and the result is
// its start plus offset. An offset of 256 into a mapping at 0x7000 gives 0x7100. The offset is not
// checked against the allocation size.
VKAPI_ATTR VkResult VKAPI_CALL vkMapMemory(VkDevice, VkDeviceMemory memory, VkDeviceSize offset,
                                           VkDeviceSize, VkMemoryMapFlags flags, void** ppData) {
    auto* psAllocation = VeskFromHandle<MEMORY_ALLOCATION>(memory);
    VESK_ASSERT_TYPE(psAllocation, OBJECT_TYPE_MEMORY_ALLOCATION);
    if (psAllocation->bMapped) {
        VESK_ASSERT_TEXT("psAllocation->bMapped==false", "%p Already mapped",
                         static_cast<void*>(psAllocation));
    }
    if (flags) VESK_ASSERT_TEXT("!flags", "flags are unsupported");

    // The whole allocation is mapped once, whatever the range; a second map reuses the mapping
    // instead of taking another that nobody would unmap.
    if (!psAllocation->bMapped) {
        void* pvCpu = nullptr;
        if (LMCSRVDevMemXMapPhysicalToCPU(psAllocation->hPhysical, &pvCpu) != LMCSRV_OK) {
            VESK_ERROR("LMCSRVMapPhysicalToVirtualCPU failed");
            return VK_ERROR_MEMORY_MAP_FAILED;
        }
        // Kept on the wrapper so that a repeated map can be answered without the services, and so
        // that unmap and free know there is a mapping to drop.
        psAllocation->pvCpuAddress = pvCpu;
        psAllocation->bMapped = 1;
    }
    *ppData = static_cast<uint8_t*>(psAllocation->pvCpuAddress) + offset;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkUnmapMemory(VkDevice, VkDeviceMemory memory) {
    auto* psAllocation = VeskFromHandle<MEMORY_ALLOCATION>(memory);
    VESK_ASSERT_TYPE(psAllocation, OBJECT_TYPE_MEMORY_ALLOCATION);
    if (!psAllocation->bMapped) {
        VESK_ASSERT_TEXT("psAllocation->bMapped==true", "%p Not mapped",
                         static_cast<void*>(psAllocation));
    }
    if (LMCSRVDevMemXUnmapPhysicalToCPU(psAllocation->hPhysical) != LMCSRV_OK) {
        VESK_ERROR("LMCSRVUnmapPhysicalToVirtualCPU failed");
    }
    // Resetting both fields makes the next vkMapMemory take a fresh mapping instead of handing out
    // the old address.
    psAllocation->bMapped = 0;
    psAllocation->pvCpuAddress = nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL vkFlushMappedMemoryRanges(VkDevice, uint32_t,
                                                         const VkMappedMemoryRange*) {
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkInvalidateMappedMemoryRanges(VkDevice, uint32_t,
                                                              const VkMappedMemoryRange*) {
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkGetDeviceMemoryCommitment(VkDevice, VkDeviceMemory, VkDeviceSize*) {
    VESK_ERROR("Unimplemented entry point!");
}

VKAPI_ATTR VkResult VKAPI_CALL vkQueueBindSparse(VkQueue, uint32_t, const VkBindSparseInfo*,
                                                 VkFence) {
    VESK_ERROR("Unimplemented entry point!");
    return VK_SUCCESS;
}

// The caller's name and line are accepted but ignored. Every failure of the services is reported
// as VK_ERROR_OUT_OF_DEVICE_MEMORY. The caller owns the result and returns it through
// FreeDeviceMem.
VkResult SubAllocDeviceMem(LMCSRV_HEAP hHeap, uint32_t ui32Size, uint32_t ui32Alignment,
                           LMCSRV_DEVMEM_ALLOC** ppsOut, const char*, uint32_t) {
    if (LMCSRVSubAllocDeviceMemMIW(1, hHeap, ui32Size, ui32Alignment, kSubAllocFlags, nullptr,
                                   ppsOut) != LMCSRV_OK) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return VK_SUCCESS;
}

// Either hands back memory that already holds the data or hands back an error and no memory; the
// caller has nothing to free after a failure.
VkResult SubAllocDeviceMemAndUpload(LMCSRV_HEAP hHeap, uint32_t ui32Size, uint32_t ui32Alignment,
                                    const void* pvData, LMCSRV_DEVMEM_ALLOC** ppsOut,
                                    const char* pszSourcePath, uint32_t ui32Line) {
    VkResult eResult =
        SubAllocDeviceMem(hHeap, ui32Size, ui32Alignment, ppsOut, pszSourcePath, ui32Line);
    if (eResult != VK_SUCCESS) return eResult;
    eResult = UploadToDeviceMem(*ppsOut, pvData, ui32Size);
    if (eResult != VK_SUCCESS) {
        // The allocation succeeded but the copy did not. The pointer is cleared after the free so
        // that the caller's own cleanup finds NULL, which FreeDeviceMem accepts.
        LMCSRVFreeDeviceMemMIW(*ppsOut);
        *ppsOut = nullptr;
    }
    return eResult;
}

// The size is checked before the mapping is taken, so a refused upload needs no cleanup. Data of
// exactly uiSize bytes fits, and shorter data leaves the rest of the memory as it was.
VkResult UploadToDeviceMem(LMCSRV_DEVMEM_ALLOC* psAlloc, const void* pvData, uint32_t ui32Size) {
    if (ui32Size > psAlloc->uiSize) {
        VESK_ERROR("Upload of %u bytes into %llu", ui32Size, static_cast<unsigned long long>(psAlloc->uiSize));
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    void* pvCpu = nullptr;
    if (LMCSRVAcquireCPUMappingMIW(psAlloc, &pvCpu) != LMCSRV_OK) return VK_ERROR_MEMORY_MAP_FAILED;
    memcpy(pvCpu, pvData, ui32Size);
    // The mapping lasts only for the copy; no CPU pointer to the memory outlives this call.
    LMCSRVReleaseCPUMappingMIW(psAlloc);
    return VK_SUCCESS;
}

void FreeDeviceMem(LMCSRV_DEVMEM_ALLOC* psAlloc) {
    if (psAlloc) LMCSRVFreeDeviceMemMIW(psAlloc);
}
