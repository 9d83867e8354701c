// Event sync-object blocks: every event owns one 32-bit status word in GPU-visible memory, its
// sync slot, handed out from blocks of NumEventsPerBlock words that each context keeps. The GPU's
// event-update program, a transfer-queue wait or the host writes 1 there when the command has
// finished; the retirement pass reads it. Also the wait that sleeps until a command's GPU work has
// finished.
//
// Slot words are read and written as the GPU does: one aligned 32-bit atomic access each. Runs
// under the global mutex, which the wait drops around each sleep. May call: device memory, the
// context unit (notification), the events unit, the GPU services.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_list.h"

struct OCLDeviceAlloc;

// Slot word values.
#define OCL_SYNC_OBJECT_UNUSED 0xFFFFFFFFu
#define OCL_SYNC_OBJECT_PENDING 0u
#define OCL_SYNC_OBJECT_DONE 1u

struct OCLSyncObjectBlock
{
	OCLDeviceAlloc* psAlloc;
	uint32_t* pui32Words;     // CPU mapping of the status words
	_cl_event** ppsEvents;    // the event owning each slot
	uint32_t ui32Used;
	uint32_t ui32Count;
	uint32_t* pbUsedEntries;  // 1 while a slot is taken
	// Free-slot hints, so that taking a slot never walks the context's blocks: the blocks with a
	// free slot form a stack on the context (the next one below this), a slot search starts after
	// the slot taken last, and the block knows its entry in the context's list.
	cl_context psContext;
	OCLSyncObjectBlock* psNextWithRoom;
	uint32_t bWithRoom;
	uint32_t ui32SearchFrom;
	OCLListNode* psListEntry;
};

// Takes a slot for the event in its context's blocks, making a block when all are full: 1, or 0
// (logged or notified) with nothing taken.
uint32_t OCL_AllocEventSyncObject(_cl_event* psEvent, OCLSyncObjectBlock** ppsBlock, uint32_t* pui32Slot);
// Writes a slot word: 0 takes the slot, OCL_SYNC_OBJECT_UNUSED gives it back. 1.
uint32_t OCL_SetSyncSlotStatus(OCLSyncObjectBlock* psBlock, uint32_t ui32Slot, uint32_t ui32Value);
uint32_t OCL_GetSyncSlotStatus(const OCLSyncObjectBlock* psBlock, uint32_t ui32Slot);
uint64_t OCL_GetSyncSlotDevAddr(const OCLSyncObjectBlock* psBlock, uint32_t ui32Slot);
uint32_t OCL_FreeSyncSlot(cl_context context, OCLSyncObjectBlock* psBlock, uint32_t ui32Slot);
// Frees a block (when its context goes). 1.
uint32_t OCL_FreeSyncObjectBlock(cl_context context, OCLSyncObjectBlock* psBlock);
// Sleeps until the event's work is over: complete or in error, its slot word written, or (GPU
// work) its primitive reached. The global mutex is held on entry and exit and dropped while
// sleeping: on the services' event object for GPU work, on the progress condition for host work (a
// CPU transfer on the worker). Every waiter only looks at the event, so any number may wait for it
// at once; nothing here takes the event's deferred task. On the services' worker (inside a runtime
// task body) it first runs in place the deferred transfers listed, which are queued behind the body
// running and may be what it waits for. The caller holds a reference on the event. 1, or 0 when
// the runtime was torn down meanwhile (nothing is held then).
uint32_t OCL_WaitForSyncObjectOrSyncPrim(_cl_event* psEvent);
