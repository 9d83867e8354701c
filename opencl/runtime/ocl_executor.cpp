// The command executor; see ocl_executor.h. Built paths: kernel launches and markers (compute work
// completed by the GPU's event update), buffer and image reads, writes and fills (the CPU, now or
// on the deferred-task worker), copies between buffers and images (the transfer queue when it
// takes a copy, else the CPU), maps, user events, EGL and gralloc acquire and release, barriers,
// waits for events and migrations.
#include "opencl/runtime/ocl_executor.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_graph.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_image_transfer.h"
#include "opencl/runtime/ocl_map.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_pool.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_simulate.h"
#include "opencl/runtime/ocl_submit.h"
#include "opencl/runtime/ocl_syncobj.h"
#include "opencl/runtime/ocl_transfer.h"
#include "opencl/runtime/ocl_transfer_queue.h"

namespace {

// Where a deferred command's body is. Queued: not started. Started: the worker (or an in-place
// run) has entered the body, which may wait for the global mutex. Running: the body has the
// wrapper and runs the operation without the mutex; nothing waits for it under the mutex. Handed:
// the event's free came while the operation ran; the body ends its task and frees the event once
// done. Dropped: its event went first; the body runs nothing and frees the wrapper (and ends its
// task, when it still holds one).
//
// Who frees the wrapper: while listed, whoever takes it off the global context's list (the body
// when it starts, the event's free of one not started). One taken off by a tear-down, which
// destroys the task itself, and one whose body runs the operation are "owned by their body": kept
// in the list below, where the event's free finds them by their number, and freed by the body
// alone. One dropped with its event leaves the list then: its command goes, and a command made
// later may get its address.
enum : uint32_t
{
	kDeferredQueued = 0,
	kDeferredStarted = 1,
	kDeferredDropped = 2,
	kDeferredRunning = 3,
	kDeferredHanded = 4,
};

// The wrapper a deferred CPU operation runs in on the worker (a block of the runtime's pool, freed
// once on every path). hTask is null once a tear-down took the task to destroy it itself.
struct OCLDeferredCommand
{
	OCLCommand* psCommand;
	OCL_CPU_OPERATION pfnOperation;
	LMCSRV_DEFERRED_TASK hTask;
	std::atomic<uint32_t> ui32State;
	uint64_t ui64Number; // its command's ui64DeferredNumber
};

// The number of the latest deferred run. Under the global mutex.
uint64_t g_ui64LastDeferredNumber = 0;

// Deferred command bodies begun and not yet returned, in the whole process: a body past its
// operation (which completed its event) still takes the global mutex once, so a tear-down off the
// worker waits for them before the runtime goes.
std::atomic<uint32_t> g_ui32BodiesInFlight{0};

struct BodyInFlight
{
	BodyInFlight() { g_ui32BodiesInFlight++; }
	~BodyInFlight()
	{
		g_ui32BodiesInFlight--;
		OCL_SignalProgress();
	}
	BodyInFlight(const BodyInFlight&) = delete;
	BodyInFlight& operator=(const BodyInFlight&) = delete;
};

// The wrappers owned by their body (above). Under the global mutex.
std::vector<OCLDeferredCommand*>& OwnedByBody()
{
	static auto* const psOwned = new std::vector<OCLDeferredCommand*>;  // outlives static destructors
	return *psOwned;
}

void OwnByBody(OCLDeferredCommand* psDeferred)
{
	std::vector<OCLDeferredCommand*>& rOwned = OwnedByBody();
	for (OCLDeferredCommand* psOwned : rOwned)
	{
		if (psOwned == psDeferred)
		{
			return;
		}
	}
	rOwned.push_back(psDeferred);
}

void DisownByBody(OCLDeferredCommand* psDeferred)
{
	std::vector<OCLDeferredCommand*>& rOwned = OwnedByBody();
	for (auto it = rOwned.begin(); it != rOwned.end(); ++it)
	{
		if (*it == psDeferred)
		{
			rOwned.erase(it);
			return;
		}
	}
}

OCLDeferredCommand* FindOwnedByBody(const OCLCommand* psCommand)
{
	if (psCommand == nullptr || psCommand->ui64DeferredNumber == 0)
	{
		return nullptr;
	}
	for (OCLDeferredCommand* psOwned : OwnedByBody())
	{
		if (psOwned->ui64Number == psCommand->ui64DeferredNumber)
		{
			return psOwned;
		}
	}
	return nullptr;
}

// Stamps a profiling time of the command's event; false on a clock error.
bool Stamp(const OCLCommand* psCommand, uint64_t* pui64Time)
{
	if (!OCL_IsProfilingQueue(psCommand->psQueue))
	{
		return true;
	}
	cl_int eError = CL_SUCCESS;
	*pui64Time = OCL_GetTimestampNs(&eError);
	return eError == CL_SUCCESS;
}

// The event goes to CL_RUNNING, with its start time on a profiling queue.
cl_int Running(OCLCommand* psCommand)
{
	cl_event event = psCommand->psEvent;
	if (event == nullptr)
	{
		return CL_SUCCESS;
	}
	OCL_SetEventStatus(event, CL_RUNNING);
	return Stamp(psCommand, &event->ui64Start) ? CL_SUCCESS : CL_OUT_OF_RESOURCES;
}

cl_int CompleteNow(OCLCommand* psCommand)
{
	if (psCommand->psEvent != nullptr)
	{
		OCL_CompleteEventNow(psCommand->psEvent);
	}
	return CL_SUCCESS;
}

cl_int ForEachMemObj(OCLCommand* psCommand, cl_int (*pfnAction)(cl_mem))
{
	for (OCLListNode* psEntry = psCommand->sMemObjList.head; psEntry != nullptr; psEntry = psEntry->next)
	{
		const cl_int eError = pfnAction(static_cast<cl_mem>(psEntry->value));
		if (eError != CL_SUCCESS)
		{
			return eError;
		}
	}
	return CL_SUCCESS;
}

cl_int SetCPURead(cl_mem memobj)
{
	if (OCL_IsMemObjWritable(memobj))
	{
		OCL_SetMemObjHostState(memobj, OCL_MEM_CPU_READ, 1);
	}
	return CL_SUCCESS;
}

cl_int SetCPUWritten(cl_mem memobj)
{
	if (OCL_IsMemObjReadable(memobj))
	{
		OCL_SetMemObjHostState(memobj, OCL_MEM_CPU_WRITTEN, 1);
	}
	return CL_SUCCESS;
}

// ---- CPU operations ----------------------------------------------------------------------------

const OCLTransferData* TransferData(const OCLCommand* psCommand)
{
	return static_cast<const OCLTransferData*>(psCommand->psData);
}

// A transfer whose memory objects could not all be attached at enqueue time has no data to move.
bool HasTransferObjects(const OCLCommand* psCommand)
{
	const OCLTransferData* d = TransferData(psCommand);
	return d != nullptr && (d->psSrcMem != nullptr || d->psDstMem != nullptr);
}

void FlushComputeData()
{
	OCLDeviceContext* psDC = (*OCL_GetGlobalContextPtr())->psDevContext;
	QLXFlushComputeData(psDC->hConnection, psDC->hComputeContext);
}

// Before the CPU reads what the GPU may have written: false when the compute data could not be
// flushed (the read would see stale data).
bool FlushComputeDataForRead()
{
	OCLDeviceContext* psDC = (*OCL_GetGlobalContextPtr())->psDevContext;
	return QLXFlushComputeData(psDC->hConnection, psDC->hComputeContext) == LMCSRV_OK;
}

uint32_t SimulateRead(const OCLTransferData* d, cl_int* peError)
{
	return OCL_SimulateReadBufferRect(d->pvDstHost, d->psSrcMem, d->auSrcOrigin, d->auDstOrigin, d->auRegion,
	                                  d->uSrcRowPitch, d->uSrcSlicePitch, d->uDstRowPitch, d->uDstSlicePitch, peError);
}

uint32_t SimulateWrite(const OCLTransferData* d, cl_int* peError)
{
	return OCL_SimulateWriteBufferRect(d->psDstMem, d->pvSrcHost, d->auDstOrigin, d->auSrcOrigin, d->auRegion,
	                                   d->uDstRowPitch, d->uDstSlicePitch, d->uSrcRowPitch, d->uSrcSlicePitch, peError);
}

uint32_t SimulateCopy(const OCLTransferData* d, cl_int* peError)
{
	return OCL_SimulateCopyBufferRect(d->psDstMem, d->psSrcMem, d->auDstOrigin, d->auSrcOrigin, d->auRegion,
	                                  d->uDstRowPitch, d->uDstSlicePitch, d->uSrcRowPitch, d->uSrcSlicePitch, peError);
}

uint32_t SimulateFill(const OCLTransferData* d, cl_int* peError)
{
	return OCL_SimulateFillBuffer(d->psDstMem, d->pvSrcHost, d->uPatternSize, d->auDstOrigin[0], d->auRegion[0],
	                              peError);
}

template <int32_t eType>
uint32_t SimulateImage(const OCLTransferData* d, cl_int* peError)
{
	return OCL_SimulateImageTransfer(eType, d, peError);
}

bool IsEmptyRegion(const OCLTransferData* d) { return d->auRegion[0] == 0 || d->auRegion[1] == 0 || d->auRegion[2] == 0; }

// The CPU operation of each transfer kind: its routine, the text logged when it fails (null: the
// routine's code is returned without a text), whether the compute data is flushed first (reads of
// what the GPU may have written) and whether an empty region completes without the routine.
struct CPUOperation
{
	int32_t aeTypes[2];
	uint32_t (*pfnSimulate)(const OCLTransferData* d, cl_int* peError);
	const char* pszFailure;
	bool bFlushFirst;
	bool bEmptyCompletes;
};

constexpr CPUOperation kCPUOperations[] = {
	{{OCL_COMMAND_READ_BUFFER, OCL_COMMAND_READ_BUFFER_RECT}, SimulateRead, "Failed to simulate read buffer rect", true, false},
	{{OCL_COMMAND_WRITE_BUFFER, OCL_COMMAND_WRITE_BUFFER_RECT}, SimulateWrite, "Failed to simulate write buffer rect", false, false},
	{{OCL_COMMAND_COPY_BUFFER, OCL_COMMAND_COPY_BUFFER_RECT}, SimulateCopy, "Failed to simulate copy buffer rect", false, false},
	{{OCL_COMMAND_FILL_BUFFER, OCL_COMMAND_FILL_BUFFER}, SimulateFill, nullptr, false, false},
	{{OCL_COMMAND_READ_IMAGE, OCL_COMMAND_READ_IMAGE}, SimulateImage<OCL_COMMAND_READ_IMAGE>, "Failed to simulate read image", true, true},
	{{OCL_COMMAND_WRITE_IMAGE, OCL_COMMAND_WRITE_IMAGE}, SimulateImage<OCL_COMMAND_WRITE_IMAGE>, nullptr, false, false},
	{{OCL_COMMAND_COPY_IMAGE, OCL_COMMAND_COPY_IMAGE}, SimulateImage<OCL_COMMAND_COPY_IMAGE>, "Failed to simulate copying image", false, false},
	{{OCL_COMMAND_FILL_IMAGE, OCL_COMMAND_FILL_IMAGE}, SimulateImage<OCL_COMMAND_FILL_IMAGE>, "Failed to simulate fill image, continuing...", false, false},
	{{OCL_COMMAND_COPY_IMAGE_TO_BUFFER, OCL_COMMAND_COPY_IMAGE_TO_BUFFER}, SimulateImage<OCL_COMMAND_COPY_IMAGE_TO_BUFFER>, "Failed to simulate copying image to buffer", false, false},
	{{OCL_COMMAND_COPY_BUFFER_TO_IMAGE, OCL_COMMAND_COPY_BUFFER_TO_IMAGE}, SimulateImage<OCL_COMMAND_COPY_BUFFER_TO_IMAGE>, nullptr, false, false},
};

const CPUOperation* FindCPUOperation(int32_t eType)
{
	for (const CPUOperation& sOp : kCPUOperations)
	{
		if (sOp.aeTypes[0] == eType || sOp.aeTypes[1] == eType)
		{
			return &sOp;
		}
	}
	return nullptr;
}

// Runs the command's CPU operation and completes its event: 0 or the operation's error.
cl_int RunCPUOperation(OCLCommand* psCommand)
{
	const CPUOperation* psOp = FindCPUOperation(psCommand->eCommandType);
	if (psOp == nullptr || !HasTransferObjects(psCommand))
	{
		OCL_Log("Transfer command %s has nothing to move", OCL_GetCommandTypeName(psCommand));
		return CL_OUT_OF_RESOURCES;
	}
	const OCLTransferData* d = TransferData(psCommand);
	if (psOp->bFlushFirst && !FlushComputeDataForRead())
	{
		OCL_Log("Could not flush compute data");
		return CL_OUT_OF_RESOURCES;
	}
	cl_int eError = CL_SUCCESS;
	if (!(psOp->bEmptyCompletes && IsEmptyRegion(d)) && !psOp->pfnSimulate(d, &eError))
	{
		if (psOp->pszFailure != nullptr)
		{
			OCL_Log("%s", psOp->pszFailure);
		}
		return eError != CL_SUCCESS ? eError : CL_OUT_OF_RESOURCES;
	}
	if (psCommand->psEvent != nullptr && !OCL_CompleteEventNow(psCommand->psEvent))
	{
		OCL_Log("Could not set event status to complete");
		return CL_OUT_OF_RESOURCES;
	}
	return CL_SUCCESS;
}

// The body of a deferred command on the worker. A failed operation ends its command in error
// under the global mutex rather than running again, so that a waiter is never held for ever.
LMCSRV_ERROR DeferredBody(void* pvData)
{
	const BodyInFlight sInFlight;
	auto* psDeferred = static_cast<OCLDeferredCommand*>(pvData);
	uint32_t ui32State = kDeferredQueued;
	if (!psDeferred->ui32State.compare_exchange_strong(ui32State, kDeferredStarted))
	{
		// Dropped with its event before it started. A listed one: the event's free destroys the task,
		// which waits for this return, and then frees the wrapper; nothing here is touched any more.
		// One a tear-down took to run or wait for (its task gone) is this body's to free.
		if (psDeferred->hTask == nullptr)
		{
			OCLContext* psGC = *OCL_GetGlobalContextPtr();
			const bool bLocked = psGC != nullptr && OCL_LockGlobalMutex(psGC);
			DisownByBody(psDeferred);
			if (bLocked)
			{
				OCL_UnlockGlobalMutex(psGC);
			}
			OCL_PoolFree(psDeferred);
		}
		return LMCSRV_OK;
	}
	// Off the global context's deferred-task list before the operation can complete the event, so
	// that a tear-down that sees the work finished finds no such task listed. One no longer listed
	// was taken off by a tear-down (which holds its task and took it off the event), or by the free
	// of its event while this body waited for the mutex.
	if (OCLContext* psGC = *OCL_GetGlobalContextPtr(); psGC != nullptr && OCL_LockGlobalMutex(psGC))
	{
		OCL_UnlistDeferredTaskOf(psGC, psDeferred);
		if (psDeferred->ui32State.load() == kDeferredDropped)
		{
			// Its command went with the event: the operation is not run, and this body ends its
			// own task (freed once it returns) and frees the wrapper.
			DisownByBody(psDeferred);
			OCL_UnlockGlobalMutex(psGC);
			if (psDeferred->hTask != nullptr)
			{
				LMCSRVDestroyDeferredTask(psDeferred->hTask);
			}
			OCL_PoolFree(psDeferred);
			return LMCSRV_OK;
		}
		// From here the wrapper and the task are this body's: an event freed while the operation
		// runs is left to it, and nothing waits for it under the mutex.
		psDeferred->ui32State.store(kDeferredRunning);
		OwnByBody(psDeferred);
		OCL_UnlockGlobalMutex(psGC);
	}
	OCLCommand* psCommand = psDeferred->psCommand;
	const cl_int eError = psDeferred->pfnOperation(psCommand);
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr || !OCL_LockGlobalMutex(psGC))
	{
		DisownByBody(psDeferred);
		OCL_PoolFree(psDeferred);
		return LMCSRV_OK;
	}
	DisownByBody(psDeferred);
	if (psDeferred->ui32State.load() == kDeferredHanded)
	{
		// The event's free found the operation running and left the event to this body: it holds
		// the task no more (this body ends it, freed once it returns), and goes now. With deferred
		// freeing the event's list task frees it, trying again until it can.
		cl_event event = psCommand->psEvent;
		if (event != nullptr && event->hDeferredTask == psDeferred->hTask)
		{
			event->hDeferredTask = nullptr;
		}
		if (psDeferred->hTask != nullptr)
		{
			LMCSRVDestroyDeferredTask(psDeferred->hTask);
		}
		OCL_PoolFree(psDeferred);
		if (event != nullptr && !event->bDeferredFreeQueued && !OCL_FreeUnusedEvent_Immediate(event, nullptr))
		{
			OCL_Log("Failed to free unused event %p.", static_cast<void*>(event));
		}
		OCL_UnlockGlobalMutex(psGC);
		return LMCSRV_OK;
	}
	OCL_PoolFree(psDeferred);
	if (eError != CL_SUCCESS)
	{
		OCL_MarkCommandAbnormal(psCommand, nullptr);
	}
	OCL_UnlockGlobalMutex(psGC);
	return LMCSRV_OK;
}

// Runs the CPU operation now for a blocking transfer, a command without an event or when
// EnableDeferredRWBuffers is off; otherwise queues it on the deferred-task worker. Its objects are
// mapped for the CPU first, here under the global mutex (a device-only object has no mapping
// until then).
cl_int RunOrDefer(OCLCommand* psCommand, OCL_CPU_OPERATION pfnOperation)
{
	const OCLContext* psGC = *OCL_GetGlobalContextPtr();
	const OCLTransferData* d = TransferData(psCommand);
	if (d != nullptr)
	{
		for (cl_mem memobj : {d->psSrcMem, d->psDstMem})
		{
			if (memobj != nullptr)
			{
				OCL_MapMemObjStorageForCPU(memobj);
			}
		}
	}
	if ((d != nullptr && d->bBlocking) || psGC->aui32AppHints[OCL_APPHINT_ENABLE_DEFERRED_RW_BUFFERS] == 0 ||
	    psCommand->psEvent == nullptr)
	{
		return pfnOperation(psCommand);
	}
	return OCL_QueueDeferredCommand(psCommand, pfnOperation);
}

// Waits for the GPU work of every event on the kick-check list, so that a copy or CPU operation
// starts after the kernels it may read from or write over. The wait fails only when the runtime
// went away while it slept; nothing could be retried then.
void WaitForKickEvents()
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	for (OCLListNode* psEntry = psGC->sKickEventList.head; psEntry != nullptr; psEntry = psEntry->next)
	{
		if (!OCL_WaitForSyncObjectOrSyncPrim(static_cast<_cl_event*>(psEntry->value)))
		{
			return;
		}
	}
}

// The transfer-queue copy of each copy kind, and whether the kind's objects qualify.
uint32_t BufferCopyHW(const OCLTransferData* d, OCLEventSyncPrim* psSyncPrim)
{
	if (d->auRegion[1] == 1 && d->auRegion[2] == 1)
	{
		auto offset = [](const size_t* o, size_t uiRowPitch, size_t uiSlicePitch) {
			return o[2] * uiSlicePitch + o[1] * uiRowPitch + o[0];
		};
		return OCL_CopyBufferHW(d->psDstMem, d->psSrcMem, offset(d->auDstOrigin, d->uDstRowPitch, d->uDstSlicePitch),
		                        offset(d->auSrcOrigin, d->uSrcRowPitch, d->uSrcSlicePitch), d->auRegion[0], psSyncPrim);
	}
	return OCL_CopyBufferRectHW(d->psDstMem, d->psSrcMem, d->auDstOrigin, d->auSrcOrigin, d->auRegion, d->uDstRowPitch,
	                            d->uDstSlicePitch, d->uSrcRowPitch, d->uSrcSlicePitch, psSyncPrim);
}

uint32_t ImageCopyHW(const OCLTransferData* d, OCLEventSyncPrim* psSyncPrim)
{
	return OCL_CopyImageHW(d->psDstMem, d->psSrcMem, d->auDstOrigin, d->auSrcOrigin, d->auRegion, psSyncPrim);
}

uint32_t ImageToBufferHW(const OCLTransferData* d, OCLEventSyncPrim* psSyncPrim)
{
	return OCL_CopyImageToBufferHW(d->psDstMem, d->psSrcMem, d->auDstOrigin[0], d->auSrcOrigin, d->auRegion,
	                               psSyncPrim);
}

uint32_t BufferToImageHW(const OCLTransferData* d, OCLEventSyncPrim* psSyncPrim)
{
	return OCL_CopyBufferToImageHW(d->psDstMem, d->psSrcMem, d->auDstOrigin, d->auSrcOrigin[0], d->auRegion,
	                               psSyncPrim);
}

bool BuffersQualify(const OCLTransferData* d)
{
	return OCL_CanBufferUseTransferQueue(d->psSrcMem) && OCL_CanBufferUseTransferQueue(d->psDstMem);
}

bool ImagesQualify(const OCLTransferData* d)
{
	return OCL_CanImageUseTransferQueue(d->psSrcMem) && OCL_CanImageUseTransferQueue(d->psDstMem);
}

bool ImageToBufferQualifies(const OCLTransferData* d)
{
	return OCL_CanImageBufferCopyUseTransferQueue(d->psSrcMem, d->psDstMem);
}

bool BufferToImageQualifies(const OCLTransferData* d)
{
	return OCL_CanImageBufferCopyUseTransferQueue(d->psDstMem, d->psSrcMem);
}

struct HWCopy
{
	int32_t aeTypes[2];
	bool bEmptyCompletes;  // an empty region completes at once
	bool (*pfnQualifies)(const OCLTransferData* d);
	uint32_t (*pfnCopy)(const OCLTransferData* d, OCLEventSyncPrim* psSyncPrim);
};

constexpr HWCopy kHWCopies[] = {
	{{OCL_COMMAND_COPY_BUFFER, OCL_COMMAND_COPY_BUFFER_RECT}, false, BuffersQualify, BufferCopyHW},
	{{OCL_COMMAND_COPY_IMAGE, OCL_COMMAND_COPY_IMAGE}, true, ImagesQualify, ImageCopyHW},
	{{OCL_COMMAND_COPY_IMAGE_TO_BUFFER, OCL_COMMAND_COPY_IMAGE_TO_BUFFER}, true, ImageToBufferQualifies, ImageToBufferHW},
	{{OCL_COMMAND_COPY_BUFFER_TO_IMAGE, OCL_COMMAND_COPY_BUFFER_TO_IMAGE}, true, BufferToImageQualifies, BufferToImageHW},
};

// Copies between memory objects: on the transfer queue when it takes them, else on the CPU.
cl_int ExecuteCopy(OCLCommand* psCommand)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	const HWCopy* psCopy = nullptr;
	for (const HWCopy& sCopy : kHWCopies)
	{
		if (sCopy.aeTypes[0] == psCommand->eCommandType || sCopy.aeTypes[1] == psCommand->eCommandType)
		{
			psCopy = &sCopy;
		}
	}
	// The copy starts after the GPU work it depends on.
	WaitForKickEvents();
	const OCLTransferData* d = TransferData(psCommand);
	cl_event event = psCommand->psEvent;
	cl_int eError = CL_SUCCESS;
	if (psCopy->bEmptyCompletes && d != nullptr && IsEmptyRegion(d))
	{
		eError = CompleteNow(psCommand);
	}
	else
	{
		FlushComputeData();
		// The queue completes the command through the event's own sync primitive.
		if (psGC->aui32AppHints[OCL_APPHINT_USE_TRANSFER_QUEUE] != 0 && HasTransferObjects(psCommand) &&
		    event != nullptr && event->psSyncPrim != nullptr && psCopy->pfnQualifies(d) &&
		    psCopy->pfnCopy(d, event->psSyncPrim) != 0)
		{
			event->bSentToGPU = 1;
			psCommand->ui32JobRef = ++psGC->psDevContext->ui32TransferCopies;
		}
		else
		{
			eError = RunOrDefer(psCommand, RunCPUOperation);
		}
	}
	OCL_ClearKickLists(psGC);
	return eError;
}

// Runs the command's path: 0 or the error that ends it.
cl_int Execute(OCLCommand* psCommand)
{
	cl_int eError = CL_SUCCESS;
	switch (psCommand->eCommandType)
	{
	case OCL_COMMAND_USER: return CompleteNow(psCommand);
	case OCL_COMMAND_ACQUIRE_EGL_OBJECTS:
	case OCL_COMMAND_RELEASE_EGL_OBJECTS:
	{
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		const bool bAcquire = psCommand->eCommandType == OCL_COMMAND_ACQUIRE_EGL_OBJECTS;
		for (OCLListNode* psEntry = psCommand->sMemObjList.head; psEntry != nullptr && eError == CL_SUCCESS;
		     psEntry = psEntry->next)
		{
			auto memobj = static_cast<cl_mem>(psEntry->value);
			eError = bAcquire ? OCL_AcquireEGLMemObj(memobj, psCommand) : OCL_ReleaseEGLMemObj(memobj, psCommand);
		}
		// A failure ends the command in error instead (OCL_ExecuteCommand).
		return eError == CL_SUCCESS ? CompleteNow(psCommand) : eError;
	}
	case OCL_COMMAND_ACQUIRE_GRALLOC_OBJECTS:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		ForEachMemObj(psCommand, OCL_AcquireGrallocMemObj);
		return CompleteNow(psCommand);
	case OCL_COMMAND_RELEASE_GRALLOC_OBJECTS:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		eError = ForEachMemObj(psCommand, OCL_ReleaseGrallocMemObj);
		CompleteNow(psCommand);
		return eError;
	case OCL_COMMAND_BARRIER:
	case OCL_COMMAND_WAIT_FOR_EVENTS:
	{
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		cl_command_queue psQueue = psCommand->psQueue;
		if (psQueue->psLastBarrierNode == psCommand->psNode)
		{
			psQueue->psLastBarrierNode = OCL_GetGraphRoot(psQueue->psContext->psCommandGraph);
		}
		return CompleteNow(psCommand);
	}
	case OCL_COMMAND_MIGRATE_MEM_OBJECTS:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		if (psCommand->ui32Flags & CL_MIGRATE_MEM_OBJECT_HOST)
		{
			ForEachMemObj(psCommand, SetCPURead);
		}
		else if (psCommand->ui32Flags & CL_MIGRATE_MEM_OBJECT_CONTENT_UNDEFINED)
		{
			ForEachMemObj(psCommand, SetCPUWritten);
		}
		return CompleteNow(psCommand);
	case OCL_COMMAND_NDRANGE_KERNEL:
	case OCL_COMMAND_TASK:
		// The dispatch goes into the compute stream; the kick runs it and its event update
		// completes the command.
		if ((eError = OCL_SubmitComputeTask(psCommand->psData)) != CL_SUCCESS)
		{
			return eError;
		}
		if (psCommand->psEvent != nullptr)
		{
			psCommand->psEvent->bSentToGPU = 1;
		}
		return CL_SUCCESS;
	case OCL_COMMAND_MARKER:
	{
		// The flush writes the event updates and kicks; the GPU completes the marker.
		OCLContext* psGC = *OCL_GetGlobalContextPtr();
		psGC->bKickPending = 1;
		psCommand->ui32JobRef = psGC->ui32KickCounter;
		return CL_SUCCESS;
	}
	case OCL_COMMAND_READ_BUFFER:
	case OCL_COMMAND_READ_BUFFER_RECT:
	case OCL_COMMAND_WRITE_BUFFER:
	case OCL_COMMAND_WRITE_BUFFER_RECT:
	case OCL_COMMAND_FILL_BUFFER:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		return RunOrDefer(psCommand, RunCPUOperation);
	case OCL_COMMAND_COPY_BUFFER:
	case OCL_COMMAND_COPY_BUFFER_RECT:
	case OCL_COMMAND_COPY_IMAGE:
	case OCL_COMMAND_COPY_IMAGE_TO_BUFFER:
	case OCL_COMMAND_COPY_BUFFER_TO_IMAGE:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		return ExecuteCopy(psCommand);
	case OCL_COMMAND_MAP_BUFFER:
	case OCL_COMMAND_MAP_IMAGE:
	case OCL_COMMAND_UNMAP_MEM_OBJECT:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		FlushComputeData();
		if ((eError = OCL_ExecuteMapCommand(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		return CompleteNow(psCommand);
	case OCL_COMMAND_READ_IMAGE:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		// Kernels may have written the image: their work is finished first, and the operation
		// flushes the compute data before it reads. An empty region completes at once.
		WaitForKickEvents();
		if (TransferData(psCommand) != nullptr && IsEmptyRegion(TransferData(psCommand)))
		{
			return RunCPUOperation(psCommand);
		}
		return RunOrDefer(psCommand, RunCPUOperation);
	case OCL_COMMAND_WRITE_IMAGE:
	case OCL_COMMAND_FILL_IMAGE:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		WaitForKickEvents();
		FlushComputeData();
		return RunOrDefer(psCommand, RunCPUOperation);
	default:
		// Kinds no enqueue makes (native kernels are refused at the API, GL objects have no
		// enqueue): refused here too, so that nothing completes without having run.
		return CL_INVALID_OPERATION;
	}
}

// Copies an EGL image's contents in or out, waiting for the copy on the host. A copy that fails is
// logged only; one the transfer engine refused ends the command in error: the copies queued before
// are settled first, so a refusal after the wait that no queued copy takes is this copy's.
cl_int CopyEGLImage(cl_mem memobj, OCLCommand* psCommand, uint32_t bToCL, const char* pszFailed)
{
	cl_event event = psCommand->psEvent;
	OCL_SettleQueuedTransfers();
	if (!OCL_CopyCompressedEGLImageHW(memobj, event != nullptr ? event->psSyncPrim : nullptr, bToCL))
	{
		OCL_Log("%s", pszFailed);
		return CL_SUCCESS;
	}
	if (OCL_EndRefusedTransfer() == OCL_TRANSFER_NO_QUEUED_COPY_TAKES)
	{
		OCL_Log("%s", pszFailed);
		return CL_OUT_OF_RESOURCES;
	}
	return CL_SUCCESS;
}

}  // namespace

uint32_t OCL_IsCDMCommand(const OCLCommand* psCommand)
{
	const int32_t eType = psCommand->eCommandType;
	return eType == OCL_COMMAND_NDRANGE_KERNEL || eType == OCL_COMMAND_TASK || eType == OCL_COMMAND_MARKER ? 1 : 0;
}

uint32_t OCL_IsTransferOnGPU(const OCLCommand* psCommand)
{
	const int32_t eType = psCommand->eCommandType;
	const bool bCopy = eType == OCL_COMMAND_COPY_BUFFER || eType == OCL_COMMAND_COPY_IMAGE ||
	                   eType == OCL_COMMAND_COPY_IMAGE_TO_BUFFER || eType == OCL_COMMAND_COPY_BUFFER_TO_IMAGE ||
	                   eType == OCL_COMMAND_COPY_BUFFER_RECT || eType == OCL_COMMAND_ACQUIRE_EGL_OBJECTS ||
	                   eType == OCL_COMMAND_RELEASE_EGL_OBJECTS;
	return bCopy && psCommand->psEvent != nullptr && psCommand->psEvent->bSentToGPU ? 1 : 0;
}

uint32_t OCL_IsHardwareCommand(int32_t eType)
{
	switch (eType)
	{
	case OCL_COMMAND_NDRANGE_KERNEL:
	case OCL_COMMAND_TASK:
	case OCL_COMMAND_COPY_BUFFER:
	case OCL_COMMAND_COPY_IMAGE:
	case OCL_COMMAND_COPY_IMAGE_TO_BUFFER:
	case OCL_COMMAND_COPY_BUFFER_TO_IMAGE:
	case OCL_COMMAND_MARKER:
	case OCL_COMMAND_COPY_BUFFER_RECT:
	case OCL_COMMAND_ACQUIRE_EGL_OBJECTS:
	case OCL_COMMAND_RELEASE_EGL_OBJECTS: return 1;
	default: return 0;
	}
}

cl_int OCL_CheckEGLAcquired(cl_mem memobj)
{
	if (memobj == nullptr)
	{
		return CL_INVALID_MEM_OBJECT;
	}
	const OCLImageData* d = OCL_GetImageData(memobj);
	return d != nullptr && d->psImportedSource != nullptr && !memobj->bEGLAcquired ? CL_EGL_RESOURCE_NOT_ACQUIRED_KHR
	                                                                              : CL_SUCCESS;
}

cl_int OCL_AcquireEGLMemObj(cl_mem memobj, OCLCommand* psCommand)
{
	memobj->bEGLAcquired = 1;
	const cl_int eError = CopyEGLImage(memobj, psCommand, 1, "Failed to sync EGL image to OCL");
	FlushComputeData();
	return eError;
}

cl_int OCL_ReleaseEGLMemObj(cl_mem memobj, OCLCommand* psCommand)
{
	if (!memobj->bEGLAcquired)
	{
		return CL_EGL_RESOURCE_NOT_ACQUIRED_KHR;
	}
	const cl_int eError = CopyEGLImage(memobj, psCommand, 0, "Failed to Sync OCL image back to EGL");
	memobj->bEGLAcquired = 0;
	return eError;
}

cl_int OCL_AcquireGrallocMemObj(cl_mem memobj)
{
	memobj->bGrallocAcquired = 1;
	return CL_SUCCESS;
}

cl_int OCL_ReleaseGrallocMemObj(cl_mem memobj)
{
	if (!memobj->bGrallocAcquired)
	{
		return CL_GRALLOC_RESOURCE_NOT_ACQUIRED_VLT;
	}
	memobj->bGrallocAcquired = 0;
	return CL_SUCCESS;
}

cl_int OCL_QueueDeferredCommand(OCLCommand* psCommand, OCL_CPU_OPERATION pfnOperation)
{
	void* pvBlock = OCL_PoolCalloc(sizeof(OCLDeferredCommand));
	if (pvBlock == nullptr)
	{
		OCL_Log("OCL_QueueDeferredCommand: Failed to create deferred OpenCL command");
		return CL_OUT_OF_RESOURCES;
	}
	auto* psDeferred =
	    new (pvBlock) OCLDeferredCommand{psCommand, pfnOperation, nullptr, {kDeferredQueued}, ++g_ui64LastDeferredNumber};
	psCommand->ui64DeferredNumber = psDeferred->ui64Number;
	cl_event event = psCommand->psEvent;
	LMCSRV_DEFERRED_TASK hTask = nullptr;
	if (LMCSRVCreateDeferredTask(&hTask, DeferredBody, psDeferred, 0, 0, "Deferred OpenCL command") != LMCSRV_OK)
	{
		OCL_PoolFree(psDeferred);
		OCL_Log("OCL_QueueDeferredCommand: Failed to create deferred OpenCL command");
		return CL_OUT_OF_RESOURCES;
	}
	psDeferred->hTask = hTask;
	// Listed for tear-down, which must see it run: on the worker, where it cannot wait for a task
	// queued behind the body it runs, it runs this one in place.
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (!OCL_ListDeferredTask(psGC, hTask, DeferredBody, psDeferred))
	{
		LMCSRVDestroyDeferredTask(hTask);
		OCL_PoolFree(psDeferred);
		OCL_Log("OCL_QueueDeferredCommand: Failed to create deferred OpenCL command");
		return CL_OUT_OF_RESOURCES;
	}
	event->hDeferredTask = hTask;
	if (LMCSRVQueueDeferredTask(psGC->psDevContext->hConnection, hTask) != LMCSRV_OK)
	{
		event->hDeferredTask = nullptr;
		OCL_UnlistDeferredTask(psGC, hTask);
		LMCSRVDestroyDeferredTask(hTask);
		OCL_PoolFree(psDeferred);
		OCL_Log("OCL_QueueDeferredCommand: Failed to create deferred OpenCL command");
		return CL_OUT_OF_RESOURCES;
	}
	return CL_SUCCESS;
}

uint32_t OCL_DropDeferredCommand(cl_event event)
{
	LMCSRV_DEFERRED_TASK hTask = event->hDeferredTask;
	void* pvData = nullptr;
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (hTask != nullptr && psGC != nullptr)
	{
		OCL_UnlistDeferredTask(psGC, hTask, nullptr, &pvData);
	}
	if (auto* psDeferred = static_cast<OCLDeferredCommand*>(pvData))
	{
		// Listed: not started, or started and waiting for the global mutex held here.
		event->hDeferredTask = nullptr;
		uint32_t ui32State = kDeferredQueued;
		if (psDeferred->ui32State.compare_exchange_strong(ui32State, kDeferredDropped))
		{
			// It never will start (a body the worker has just entered returns at once, and the
			// destruction waits for it): the wrapper is freed here.
			LMCSRVDestroyDeferredTask(hTask);
			OCL_PoolFree(psDeferred);
			return 1;
		}
		// Once it has the mutex it finds itself dropped, ends its own task and frees the wrapper.
		// Destroying the task from here would wait for that body for ever.
		psDeferred->ui32State.store(kDeferredDropped);
		return 1;
	}
	if (OCLDeferredCommand* psDeferred = FindOwnedByBody(event->psCommand))
	{
		switch (psDeferred->ui32State.load())
		{
		case kDeferredQueued:
		case kDeferredStarted:
			// Taken by a tear-down, which holds its task; its body runs nothing and frees it. Its
			// command goes with the event, and so does its entry.
			psDeferred->ui32State.store(kDeferredDropped);
			DisownByBody(psDeferred);
			psDeferred->psCommand = nullptr;
			return 1;
		case kDeferredRunning:
		case kDeferredHanded:
			// The operation runs on the command and its event: both are left to the body, which
			// frees the event once done. Nothing here waits for it.
			psDeferred->ui32State.store(kDeferredHanded);
			return 0;
		default: return 1;
		}
	}
	// Its body has finished (it needs the mutex no more): only the task is left.
	event->hDeferredTask = nullptr;
	if (hTask != nullptr)
	{
		LMCSRVDestroyDeferredTask(hTask);
	}
	return 1;
}

void OCL_DeferredTaskTaken(LMCSRV_DEFERRED_TASK_FN pfnBody, void* pvData)
{
	if (pfnBody != DeferredBody || pvData == nullptr)
	{
		return;
	}
	// The taker destroys the task: the event holds it no more, and the wrapper is its body's, which
	// an event freed meanwhile finds (the body then runs nothing).
	auto* psDeferred = static_cast<OCLDeferredCommand*>(pvData);
	cl_event event = psDeferred->psCommand->psEvent;
	if (event != nullptr && event->hDeferredTask == psDeferred->hTask)
	{
		event->hDeferredTask = nullptr;
	}
	psDeferred->hTask = nullptr;
	OwnByBody(psDeferred);
}

uint32_t OCL_DeferredBodiesInFlight() { return g_ui32BodiesInFlight.load(); }

uint32_t OCL_RunDeferredCommandsInPlace(OCLContext* psGC, uint32_t* pui32Ran)
{
	return OCL_RunListedTasksInPlace(psGC, DeferredBody, pui32Ran);
}

cl_int OCL_ExecuteCommand(OCLCommand* psCommand)
{
	if (*OCL_GetGlobalContextPtr() == nullptr)
	{
		return CL_OUT_OF_RESOURCES;
	}
	cl_int eError = CL_SUCCESS;
	cl_event event = psCommand->psEvent;
	if (event != nullptr && psCommand->eCommandType != OCL_COMMAND_USER)
	{
		OCL_SetEventStatus(event, CL_SUBMITTED);
		if (!Stamp(psCommand, &event->ui64Submit))
		{
			eError = CL_OUT_OF_RESOURCES;
		}
	}
	if (eError == CL_SUCCESS && psCommand->eCommandType != OCL_COMMAND_ACQUIRE_EGL_OBJECTS)
	{
		eError = ForEachMemObj(psCommand, OCL_CheckEGLAcquired);
	}
	if (eError == CL_SUCCESS)
	{
		eError = Execute(psCommand);
	}
	if (eError != CL_SUCCESS && event != nullptr)
	{
		OCL_MarkCommandAbnormal(psCommand, nullptr);
	}
	psCommand->psNode = nullptr;
	return eError;
}
