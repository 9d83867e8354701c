/*
 * Occlusion queries: a query pool is a block of 32-bit visibility counters in the device's
 * "VisTest" heap, mapped for the CPU for the pool's life; the GPU adds visible samples into the
 * counter of the active query while draws run. Beginning or ending a query only tells draw
 * recording which counter to use; results are read on the CPU once the device's work is done.
 * Source unit vesk/core/query.
 * May call: vesk/util, the object model and metrics, device-memory sub-allocation, the queue's
 * idle test, the services' CPU mappings.
 */
#ifndef VESK_CORE_QUERY_H
#define VESK_CORE_QUERY_H

#include <stdint.h>

#include "core/object.h"

struct DEVICE;

typedef struct QUERY_POOL {
    OBJECT sObject;
    LMCSRV_DEVMEM_ALLOC* psMemory;      /* query count x 4 bytes of "VisTest", alignment 4 */
    uint32_t* pui32CpuAddress;          /* its CPU mapping */
    uint32_t ui32QueryCount;
    uint32_t ui32FirstVisibilityIndex;  /* (device address - "VisTest" base) >> 2 */
    uint32_t ui32QueryType;             /* only VK_QUERY_TYPE_OCCLUSION is supported */
} QUERY_POOL;

void QueryPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

/* How long vkGetQueryPoolResults with VK_QUERY_RESULT_WAIT_BIT spins for the device's work
 * before it gives up with VK_ERROR_DEVICE_LOST. */
#define QUERY_RESULT_WAIT_TIMEOUT_NS 10000000000ull

/* Spins until the work of every queue of the device is done: VK_SUCCESS, or, once
 * ui64TimeoutNs has passed, VK_NOT_READY (time-out 0: one look, no spin) or
 * VK_ERROR_DEVICE_LOST (any other time-out). */
VkResult WaitForDeviceWork(struct DEVICE* psDevice, uint64_t ui64TimeoutNs);

#endif
