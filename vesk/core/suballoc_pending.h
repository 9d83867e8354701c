/*
 * Sub-allocation helpers of driver-internal device memory (programs, constants, tables).
 * Defined weak in suballoc_pending.cpp until the device-memory unit provides them; the
 * signatures are that unit's.
 */
#ifndef VESK_CORE_SUBALLOC_PENDING_H
#define VESK_CORE_SUBALLOC_PENDING_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "svcbridge.h"

/* 0 or VK_ERROR_OUT_OF_DEVICE_MEMORY. */
VkResult SubAllocDeviceMem(LMCSRV_HEAP hHeap, uint32_t ui32Size, uint32_t ui32Alignment,
                           LMCSRV_DEVMEM_ALLOC** ppsOut, const char* pszFile, uint32_t ui32Line);
/* As SubAllocDeviceMem, then copies ui32Size bytes of pvData; VK_ERROR_MEMORY_MAP_FAILED when
 * the memory cannot be mapped (nothing stays allocated). */
VkResult SubAllocDeviceMemAndUpload(LMCSRV_HEAP hHeap, uint32_t ui32Size, uint32_t ui32Alignment,
                                    const void* pvData, LMCSRV_DEVMEM_ALLOC** ppsOut,
                                    const char* pszFile, uint32_t ui32Line);
/* A NULL handle does nothing. */
void FreeDeviceMem(LMCSRV_DEVMEM_ALLOC* psMem);

#endif
