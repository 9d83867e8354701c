/*
 * Device memory: the MEMORY_ALLOCATION behind a VkDeviceMemory (physical pages from the GPU
 * services, mapped whole for the CPU), the memory commands, binding of memory to buffers and
 * images (vesk/core/object), and the sub-allocation helpers for driver-internal memory taken from
 * the device heaps. Source unit vesk/core/memory.
 * May call: vesk/util, the object model, the metrics, the services' memory calls.
 */
#ifndef VESK_CORE_MEMORY_H
#define VESK_CORE_MEMORY_H

#include "core/object.h"

typedef struct MEMORY_ALLOCATION {
    OBJECT sObject;
    LMCSRV_PHYS_ALLOC hPhysical;
    uint32_t ui32MemoryTypeIndex; /* copied from the allocate info, not otherwise used */
    uint64_t uiAllocationSize;    /* bytes the application asked for */
    uint8_t bMapped;
    void* pvCpuAddress;           /* the whole allocation's CPU mapping while bMapped */
} MEMORY_ALLOCATION;

/* Pages of 4096 bytes covering ui64Size, computed on 64 bits. */
static inline uint64_t VeskPageCount64(uint64_t ui64Size) {
    return (ui64Size >> 12) + ((ui64Size & 4095) ? 1 : 0);
}

/* Binds memory to a buffer or image (memory NULL unbinds): the object's pages show the memory's
 * pages from ui64MemoryOffset on, and with the extra-page flag the page after them shows the
 * memory's page 0. VK_ERROR_OUT_OF_DEVICE_MEMORY when the services refuse a step; the object is
 * then left unbound. */
VkResult BindObjectMemory(BINDABLE_OBJECT* psObject, MEMORY_ALLOCATION* psMemory,
                          uint64_t ui64MemoryOffset);

/* Driver-internal memory from a device heap. pszSourcePath and ui32Line name the caller; they
 * are not used. FreeDeviceMem(NULL) does nothing. */
VkResult SubAllocDeviceMem(LMCSRV_HEAP hHeap, uint32_t ui32Size, uint32_t ui32Alignment,
                           LMCSRV_DEVMEM_ALLOC** ppsOut, const char* pszSourcePath,
                           uint32_t ui32Line);
/* As SubAllocDeviceMem, then copies ui32Size bytes of pvData in; the memory is left unmapped.
 * VK_ERROR_MEMORY_MAP_FAILED (allocation freed, *ppsOut NULL) when it cannot be mapped. */
VkResult SubAllocDeviceMemAndUpload(LMCSRV_HEAP hHeap, uint32_t ui32Size, uint32_t ui32Alignment,
                                    const void* pvData, LMCSRV_DEVMEM_ALLOC** ppsOut,
                                    const char* pszSourcePath, uint32_t ui32Line);
/* Copies ui32Size bytes of pvData to the start of driver-internal memory through a CPU mapping
 * taken for the copy (VK_ERROR_MEMORY_MAP_FAILED when it cannot be mapped,
 * VK_ERROR_OUT_OF_DEVICE_MEMORY when the bytes do not fit; the memory is unchanged then). */
VkResult UploadToDeviceMem(LMCSRV_DEVMEM_ALLOC* psAlloc, const void* pvData, uint32_t ui32Size);
void FreeDeviceMem(LMCSRV_DEVMEM_ALLOC* psAlloc);

#endif
