// Event sync-object blocks and the wait for GPU work; see ocl_syncobj.h.
#include "opencl/runtime/ocl_syncobj.h"

#include <cstdlib>
#include <cstring>

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_devmem.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_executor.h"
#include "opencl/runtime/ocl_globalctx.h"

namespace {

void StoreWord(uint32_t* pui32Word, uint32_t ui32Value) { __atomic_store_n(pui32Word, ui32Value, __ATOMIC_RELEASE); }

uint32_t LoadWord(const uint32_t* pui32Word) { return __atomic_load_n(pui32Word, __ATOMIC_ACQUIRE); }

// The stack of blocks with a free slot: a block is on it exactly while it has one.
void PushWithRoom(OCLSyncObjectBlock* psBlock)
{
	if (!psBlock->bWithRoom)
	{
		psBlock->bWithRoom = 1;
		psBlock->psNextWithRoom = psBlock->psContext->psBlocksWithRoom;
		psBlock->psContext->psBlocksWithRoom = psBlock;
	}
}

// The block that filled up is the top one: slots are only taken from there.
void PopFull(OCLSyncObjectBlock* psBlock)
{
	psBlock->psContext->psBlocksWithRoom = psBlock->psNextWithRoom;
	psBlock->psNextWithRoom = nullptr;
	psBlock->bWithRoom = 0;
}

void FreeBlockRecord(OCLSyncObjectBlock* psBlock)
{
	free(psBlock->ppsEvents);
	free(psBlock->pbUsedEntries);
	free(psBlock);
}

// A new block of NumEventsPerBlock free slots, on the context's list; null on failure (reported).
OCLSyncObjectBlock* CreateBlock(OCLContext* psGC, cl_context context)
{
	auto* psBlock = static_cast<OCLSyncObjectBlock*>(calloc(1, sizeof(OCLSyncObjectBlock)));
	if (psBlock == nullptr)
	{
		OCL_Log("Failed to allocate event block.");
		return nullptr;
	}
	const uint32_t n = psGC->aui32AppHints[OCL_APPHINT_NUM_EVENTS_PER_BLOCK];
	OCLDeviceContext* psDC = psGC->psDevContext;
	if (n == 0 || OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, CL_MEM_READ_WRITE, 4ull * n, 4,
	                                 &psBlock->psAlloc, 1, 0) != OCL_DEVMEM_OK)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Failed to create synchronisation block");
		free(psBlock);
		return nullptr;
	}
	void* pvWords = nullptr;
	if (LMCSRVAcquireCPUMapping(psBlock->psAlloc->hMemDesc, &pvWords) != LMCSRV_OK)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Failed to map synchronisation block");
		OCL_FreeDeviceMem(&psBlock->psAlloc);
		free(psBlock);
		return nullptr;
	}
	psBlock->pui32Words = static_cast<uint32_t*>(pvWords);
	std::memset(psBlock->pui32Words, 0xFF, 4ull * n);
	psBlock->ui32Count = n;
	psBlock->ppsEvents = static_cast<_cl_event**>(calloc(n, sizeof(_cl_event*)));
	psBlock->pbUsedEntries = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
	if (psBlock->ppsEvents == nullptr || psBlock->pbUsedEntries == nullptr)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Failed to allocate memory for event lookup table");
		LMCSRVReleaseCPUMapping(psBlock->psAlloc->hMemDesc);
		OCL_FreeDeviceMem(&psBlock->psAlloc);
		FreeBlockRecord(psBlock);
		return nullptr;
	}
	if (!OCL_SyncObjectBlockListAppend(&context->sSyncObjectBlockList, psBlock))
	{
		OCL_Log("Failed to add new sync object block to block list.");
		LMCSRVReleaseCPUMapping(psBlock->psAlloc->hMemDesc);
		OCL_FreeDeviceMem(&psBlock->psAlloc);
		FreeBlockRecord(psBlock);
		return nullptr;
	}
	psBlock->psListEntry = OCL_SyncObjectBlockListTail(context->sSyncObjectBlockList);
	psBlock->psContext = context;
	PushWithRoom(psBlock);
	return psBlock;
}

// A free slot of a block, searched from the one after the slot taken last, or its count when none is.
uint32_t FindFreeSlot(OCLSyncObjectBlock* psBlock)
{
	for (uint32_t n = 0; n < psBlock->ui32Count; n++)
	{
		const uint32_t i = (psBlock->ui32SearchFrom + n) % psBlock->ui32Count;
		if (LoadWord(&psBlock->pui32Words[i]) == OCL_SYNC_OBJECT_UNUSED)
		{
			return i;
		}
		if (!psBlock->pbUsedEntries[i])
		{
			OCL_Log("WARNING: Event status is not OCL_SYNC_OBJECT_UNUSED but pbUsedEntries[i] is VLT_FALSE\n");
			return i;
		}
	}
	return psBlock->ui32Count;
}

// GPU work of the event: a compute command, or a transfer the transfer queue took.
bool OnGPU(const OCLCommand* psCommand)
{
	return psCommand != nullptr && (OCL_IsCDMCommand(psCommand) || OCL_IsTransferOnGPU(psCommand));
}

}  // namespace

uint32_t OCL_AllocEventSyncObject(_cl_event* psEvent, OCLSyncObjectBlock** ppsBlock, uint32_t* pui32Slot)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	cl_context context = psEvent->psContext;
	OCLSyncObjectBlock* psBlock = context->psBlocksWithRoom;
	if (psBlock == nullptr && (psBlock = CreateBlock(psGC, context)) == nullptr)
	{
		return 0;
	}
	const uint32_t ui32Slot = FindFreeSlot(psBlock);
	if (ui32Slot == psBlock->ui32Count)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_INTERNAL, "Failed to get next free event index");
		return 0;
	}
	psBlock->ppsEvents[ui32Slot] = psEvent;
	psBlock->pbUsedEntries[ui32Slot] = 1;
	StoreWord(&psBlock->pui32Words[ui32Slot], OCL_SYNC_OBJECT_PENDING);
	psBlock->ui32SearchFrom = ui32Slot + 1 < psBlock->ui32Count ? ui32Slot + 1 : 0;
	if (++psBlock->ui32Used == psBlock->ui32Count)
	{
		PopFull(psBlock);
	}
	*ppsBlock = psBlock;
	*pui32Slot = ui32Slot;
	return 1;
}

uint32_t OCL_SetSyncSlotStatus(OCLSyncObjectBlock* psBlock, uint32_t ui32Slot, uint32_t ui32Value)
{
	StoreWord(&psBlock->pui32Words[ui32Slot], ui32Value);
	if (ui32Value == OCL_SYNC_OBJECT_PENDING)
	{
		psBlock->ui32Used++;
	}
	else if (ui32Value == OCL_SYNC_OBJECT_UNUSED)
	{
		psBlock->ui32Used--;
		psBlock->ppsEvents[ui32Slot] = nullptr;
		psBlock->pbUsedEntries[ui32Slot] = 0;
		PushWithRoom(psBlock);
	}
	return 1;
}

uint32_t OCL_GetSyncSlotStatus(const OCLSyncObjectBlock* psBlock, uint32_t ui32Slot)
{
	return LoadWord(&psBlock->pui32Words[ui32Slot]);
}

uint64_t OCL_GetSyncSlotDevAddr(const OCLSyncObjectBlock* psBlock, uint32_t ui32Slot)
{
	return psBlock->psAlloc->uiDevVAddr + 4ull * ui32Slot;
}

uint32_t OCL_FreeSyncSlot(cl_context, OCLSyncObjectBlock*, uint32_t) { return 1; }

uint32_t OCL_FreeSyncObjectBlock(cl_context context, OCLSyncObjectBlock* psBlock)
{
	if (psBlock->psAlloc != nullptr)
	{
		OCL_SyncObjectBlockListRemoveNode(&context->sSyncObjectBlockList, psBlock->psListEntry);
		LMCSRVReleaseCPUMapping(psBlock->psAlloc->hMemDesc);
		OCL_FreeDeviceMem(&psBlock->psAlloc);
	}
	FreeBlockRecord(psBlock);
	return 1;
}

uint32_t OCL_WaitForSyncObjectOrSyncPrim(_cl_event* psEvent)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	OCLCommand* psCommand = psEvent->psCommand;
	for (;;)
	{
		// Read before anything is checked: host progress after this point ends the sleep below.
		const uint64_t ui64Seen = OCL_ProgressStamp();
		// Looked at each time: a copy another thread's flush is running goes to the transfer queue
		// or the CPU while this waits (that flush signals progress when it ends).
		const bool bOnGPU = OnGPU(psCommand);
		if (psEvent->i32Status == CL_COMPLETE || psEvent->i32Status < 0)
		{
			return 1;
		}
		if (bOnGPU && OCL_IsSyncPrimReached(psEvent->psSyncPrim))
		{
			// How transfer-queue copies complete: the prim the transfer queue set.
			if (OCL_IsTransferOnGPU(psCommand) && psEvent->psSyncBlock != nullptr)
			{
				OCL_CountTransferDone(psCommand);
			}
			return 1;
		}
		if (psEvent->psSyncBlock != nullptr &&
		    OCL_GetSyncSlotStatus(psEvent->psSyncBlock, psEvent->ui32SyncSlot) == OCL_SYNC_OBJECT_DONE)
		{
			return 1;  // the GPU's event update, or the host, has written the slot
		}
		// On the worker, what this waits for may be a deferred transfer queued behind the body
		// running (or GPU work checking the primitive such a transfer sets): those run here, in
		// place, and the event is looked at again.
		if (OCL_OnDeferredWorker())
		{
			uint32_t ui32Ran = 0;
			if (!OCL_RunDeferredCommandsInPlace(psGC, &ui32Ran))
			{
				return 0;
			}
			if (ui32Ran != 0)
			{
				continue;
			}
		}
		if (!bOnGPU)
		{
			// Host work in flight (a CPU transfer on the worker): it completes the slot and signals.
			if (!OCL_WaitForProgress(psGC, ui64Seen))
			{
				return 0;
			}
			continue;
		}
		const bool bInterrupts = psGC->aui32AppHints[OCL_APPHINT_USE_INTERRUPTS] != 0;
		OCLDeviceContext* psDC = psGC->psDevContext;
		if (!OCL_WithoutGlobalMutex(psGC, [&] {
			    if (!bInterrupts)
			    {
				    LMCSRVWaitus(1000);
				    return;
			    }
			    const LMCSRV_ERROR eError = LMCSRVEventObjectWait(psDC->hConnection, psDC->hGlobalEvent);
			    if (eError != LMCSRV_OK && eError != LMCSRV_ERROR_TIMEOUT)
			    {
				    OCL_Log("%s() failed (%s) in %s()", "LMCSRVEventObjectWait", LMCSRVGetErrorString(eError),
				            "OCL_WaitForSyncObjectOrSyncPrim");
			    }
		    }))
		{
			return 0;
		}
	}
}
