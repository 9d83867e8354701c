/*
 * Occlusion queries: a query pool is a block of 32-bit visibility counters in the device's
 * "VisTest" heap, mapped for the CPU for the pool's life; the GPU adds visible samples into the
 * counter of the active query while draws run. Beginning a query only tells draw recording which
 * counter to use. Each query has its own availability, kept twice: a sync prim the host reads
 * (OP_SYNC_PENDING not available, OP_SYNC_DONE available) and a word beside the counters that
 * copies of results read on the GPU (0 or 1). A new pool starts with every query not available;
 * the commands that reset queries and the commands recorded behind the work that ended a query
 * write both, in queue order. Source unit vesk/core/query.
 * May call: vesk/util, the object model and metrics, device-memory sub-allocation, the transfer-
 * queue operations and sub-commands, the services' sync prims, CPU mappings and global event, the
 * queue's lost-device test.
 */
#ifndef VESK_CORE_QUERY_H
#define VESK_CORE_QUERY_H

#include <stdint.h>

#include "core/object.h"

struct COMMAND_BUFFER;
struct DEVICE;

typedef struct QUERY_POOL {
    OBJECT sObject;
    LMCSRV_DEVMEM_ALLOC* psMemory;      /* query count x 8 bytes of "VisTest", alignment 4: the
                                         * counters, then the availability words */
    uint32_t* pui32CpuAddress;          /* its CPU mapping */
    uint32_t ui32QueryCount;
    uint32_t ui32FirstVisibilityIndex;  /* (device address - "VisTest" base) >> 2 */
    uint32_t ui32QueryType;             /* occlusion, or timestamp (never written) */
    LMCSRV_SYNC_PRIM* apsAvailability;  /* one prim per query */
} QUERY_POOL;

void QueryPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

/* How long vkGetQueryPoolResults with VK_QUERY_RESULT_WAIT_BIT waits for its queries before it
 * gives up with VK_ERROR_DEVICE_LOST. */
#define QUERY_RESULT_WAIT_TIMEOUT_NS 10000000000ull

/* The wait of vkGetQueryPoolResults: sleeps through WaitForProgress until queries first ..
 * first + count - 1 are available: VK_SUCCESS, or VK_ERROR_DEVICE_LOST once the device is found
 * lost or ui64TimeoutNs has passed. */
VkResult WaitForQueries(struct DEVICE* psDevice, const QUERY_POOL* psPool, uint32_t ui32First, uint32_t ui32Count,
                        uint64_t ui64TimeoutNs);

/* vkCmdEndRenderPass: records what makes the queries ended inside the pass available, behind the
 * pass's work, and forgets them. */
void RecordEndedQueries(struct COMMAND_BUFFER* psCommandBuffer);
/* vkCmdExecuteCommands inside a render pass: the queries the secondary ended become the primary's
 * to make available when its pass ends. VK_ERROR_OUT_OF_HOST_MEMORY when the list cannot grow. */
VkResult InheritEndedQueries(struct COMMAND_BUFFER* psPrimary, const struct COMMAND_BUFFER* psSecondary);

#endif
