/*
 * Primitive-processing state: the growable per-command-buffer tables of scissor rectangles and
 * depth-bias values that PPP state blocks name by index, uploaded to device memory at the end of
 * each graphics sub-command. Source unit vesk/core/pppstate.
 * May call: vesk/util, the services' sub-allocation.
 */
#ifndef VESK_CORE_PPPSTATE_H
#define VESK_CORE_PPPSTATE_H

#include <stdint.h>

#include "svcbridge.h"
#include "util/misc.h"

typedef struct PPP_STATE_TABLE {
    ALLOCATION_CONTEXT* psAllocationContext;
    uint32_t ui32WordsPerEntry;
    uint32_t* pui32Entries;
    uint32_t ui32EntryCount;
    uint32_t ui32Capacity; /* entries */
} PPP_STATE_TABLE;

void InitPPPStateTable(PPP_STATE_TABLE* psTable, ALLOCATION_CONTEXT* psContext, uint32_t ui32WordsPerEntry);
void ClearPPPStateTable(PPP_STATE_TABLE* psTable);
void FreePPPStateTable(PPP_STATE_TABLE* psTable);
/* 0, or -1 when the table cannot grow (the old entries stay). */
VkResult AppendPPPStateTableEntry(PPP_STATE_TABLE* psTable, const uint32_t* pui32Words);
VkResult AppendPPPStateTable(PPP_STATE_TABLE* psTable, const PPP_STATE_TABLE* psOther);
/* With entries: one sub-allocation of the heap holding them (alignment 64). Without: NULL, 0. */
VkResult UploadPPPStateTable(const PPP_STATE_TABLE* psTable, LMCSRV_HEAP hHeap,
                             LMCSRV_DEVMEM_ALLOC** ppsMemory);

#endif
