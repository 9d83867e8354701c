// Command queues and the flush; see ocl_queue.h.
#include "opencl/runtime/ocl_queue.h"

#include <cstdlib>

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_executor.h"
#include "opencl/runtime/ocl_frame.h"
#include "opencl/runtime/ocl_graph.h"
#include "opencl/runtime/ocl_cdm.h"
#include "opencl/runtime/ocl_platform.h"
#include "opencl/runtime/ocl_progress.h"
#include "opencl/runtime/ocl_syncobj.h"

namespace {

constexpr cl_command_queue_properties kQueueProperties =
	CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE;

// The retirement pass does not start again from inside itself (a retirement that frees objects
// can reach code that asks for a pass). Read and written under the global mutex.
uint32_t g_bRetiring = 0;

// One flush runs at a time in the process. A flush may drop the global mutex while the executor
// waits for work a copy depends on; meanwhile other threads enqueue, retire and wait, but no other
// flush starts: the half-taken node, the batch, the compute stream and the kick-check list are the
// running flush's. A flush asked for meanwhile is recorded, and the running flush, before it ends,
// flushes every context again (g_bFlushAgain): the asker never waits for a flush that may itself
// wait for the worker the asker runs on. Both under the global mutex.
uint32_t g_bFlushing = 0;
uint32_t g_bFlushAgain = 0;

cl_int ValidateQueue(cl_command_queue queue) { return OCL_IsCommandQueueValid(queue) ? CL_SUCCESS : CL_INVALID_COMMAND_QUEUE; }

void RetainQueue(cl_command_queue queue) { queue->ui32RefCount++; }

// Every release flushes: commands enqueued without a flush still run.
cl_int ReleaseQueue(cl_command_queue queue)
{
	if (OCL_FlushCommands(queue->psContext) != CL_SUCCESS)
	{
		OCL_Log("Failed to flush command queue.");
	}
	queue->ui32RefCount--;
	return OCL_ReleaseResult(OCL_FreeUnusedCommandQueue(queue, nullptr), "Failed to free unused command queue.");
}

const OCLObjectKind<cl_command_queue> kQueueKind = {CL_INVALID_COMMAND_QUEUE, "Invalid command queue", ValidateQueue,
                                                    RetainQueue, ReleaseQueue, false};

cl_int FlushContext(OCLContext* psGC, cl_context context);

// Commands of the context not yet retired: in the graph, on a queue or running.
bool HasEnqueuedWork(cl_context context)
{
	if (context->psCommandGraph->ui32NodeCount > 1)
	{
		return true;
	}
	for (const OCLList& sRunning : context->asRunning)
	{
		if (!OCL_CommandListIsEmpty(sRunning))
		{
			return true;
		}
	}
	for (OCLListNode* psEntry = OCL_CommandQueueListHead(context->sCommandQueueList); psEntry != nullptr;
	     psEntry = psEntry->next)
	{
		if (!OCL_CommandListIsEmpty(static_cast<_cl_command_queue*>(psEntry->value)->sCommandList))
		{
			return true;
		}
	}
	return false;
}

// How a command just taken completes: a compute command through the GPU's event update, a copy
// the transfer queue took through its primitive; anything else, and a command already in error,
// on its own.
OCL_RUNNING_KIND RunningKind(const OCLCommand* psCommand)
{
	const cl_event event = psCommand->psEvent;
	if (event == nullptr || event->psSyncBlock == nullptr || OCL_IsEventInError(event))
	{
		return OCL_RUNNING_OTHER;
	}
	if (OCL_IsCDMCommand(psCommand))
	{
		return OCL_RUNNING_COMPUTE;
	}
	return OCL_IsTransferOnGPU(psCommand) ? OCL_RUNNING_TRANSFER : OCL_RUNNING_OTHER;
}

void MarkOutOfOrder(OCLCommand* psCommand, cl_context context)
{
	if (!psCommand->bOutOfOrder)
	{
		psCommand->bOutOfOrder = 1;
		context->ui32OutOfOrder++;
	}
}

// The batch's commands join the context's running list; bUpdated says the event updates of its
// compute commands are in the stream (without them, those complete in no known order). The
// batch is emptied.
void MoveToRunning(OCLList* psBatch, cl_context context, bool bUpdated)
{
	for (OCLListNode* psEntry = psBatch->head; psEntry != nullptr; psEntry = psEntry->next)
	{
		auto* psCommand = static_cast<OCLCommand*>(psEntry->value);
		const OCL_RUNNING_KIND eKind = RunningKind(psCommand);
		if (!OCL_CommandListAppend(&context->asRunning[eKind], psCommand))
		{
			continue;
		}
		psCommand->psRunningEntry = OCL_CommandListTail(context->asRunning[eKind]);
		psCommand->eRunningKind = eKind;
		psCommand->bOutOfOrder = 0;
		psCommand->ui64RunningOrder = ++context->ui64RunningOrder;
		if (eKind == OCL_RUNNING_COMPUTE && !bUpdated)
		{
			MarkOutOfOrder(psCommand, context);
		}
	}
	OCL_CommandListClear(psBatch);
}

// Visits the context's running commands in the order taken, merging its lists by the commands'
// order. pfnVisit answers whether the command was complete; with bInOrder, a list that completes
// in its order is left at its first command that was not (the rest of it cannot be). The visit may
// take the command it is given off its list, and no other.
template <typename Visit>
void WalkRunning(cl_context context, bool bInOrder, Visit pfnVisit)
{
	OCLListNode* apsNext[OCL_RUNNING_KINDS];
	for (uint32_t i = 0; i < OCL_RUNNING_KINDS; i++)
	{
		apsNext[i] = context->asRunning[i].head;
	}
	for (;;)
	{
		// The orders are read only where two lists have commands left.
		uint32_t ui32First = OCL_RUNNING_KINDS;
		for (uint32_t i = 0; i < OCL_RUNNING_KINDS; i++)
		{
			if (apsNext[i] != nullptr &&
			    (ui32First == OCL_RUNNING_KINDS || static_cast<OCLCommand*>(apsNext[i]->value)->ui64RunningOrder <
			                                           static_cast<OCLCommand*>(apsNext[ui32First]->value)->ui64RunningOrder))
			{
				ui32First = i;
			}
		}
		if (ui32First == OCL_RUNNING_KINDS)
		{
			return;
		}
		auto* psCommand = static_cast<OCLCommand*>(apsNext[ui32First]->value);
		apsNext[ui32First] = apsNext[ui32First]->next;
		if (!pfnVisit(psCommand) && bInOrder && ui32First != OCL_RUNNING_OTHER && context->ui32OutOfOrder == 0)
		{
			apsNext[ui32First] = nullptr;
		}
	}
}

// The queue-info answers whose buffer may be too small: the size needed goes with the message.
cl_int AnswerQueueInfo(cl_command_queue queue, const void* pvValue, size_t uiSize, const char* pszTooSmall,
                       size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
	return OCL_AnswerQuery(pvValue, uiSize, param_value_size, param_value, param_value_size_ret, pszTooSmall,
	                       queue->psContext);
}

}  // namespace

uint32_t OCL_IsProfilingQueue(const _cl_command_queue* psQueue)
{
	return psQueue != nullptr && (psQueue->uiProperties & CL_QUEUE_PROFILING_ENABLE) != 0 ? 1 : 0;
}

uint32_t OCL_IsOutOfOrderQueue(const _cl_command_queue* psQueue)
{
	return psQueue != nullptr && (psQueue->uiProperties & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) != 0 ? 1 : 0;
}

void OCL_ForgetGraphNode(cl_context context, const OCLGraphNode* psNode)
{
	for (OCLListNode* psEntry = OCL_CommandQueueListHead(context->sCommandQueueList); psEntry != nullptr;
	     psEntry = psEntry->next)
	{
		auto* psQueue = static_cast<_cl_command_queue*>(psEntry->value);
		if (psQueue->psLastBarrierNode == psNode)
		{
			psQueue->psLastBarrierNode = OCL_GetGraphRoot(context->psCommandGraph);
		}
	}
}

uint32_t OCL_IsCommandQueueValid(cl_command_queue queue)
{
	if (queue == nullptr)
	{
		OCL_Log("Invalid NULL command queue handle.");
		return 0;
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	for (OCLListNode* psCtx = psGC != nullptr ? OCL_ContextListHead(psGC->sContextList) : nullptr; psCtx != nullptr;
	     psCtx = psCtx->next)
	{
		if (OCL_CommandQueueListFind(static_cast<_cl_context*>(psCtx->value)->sCommandQueueList, queue) != nullptr)
		{
			return queue->ui32RefCount != 0 ? 1 : 0;
		}
	}
	OCL_Log("Invalid command queue pointer.");
	return 0;
}

cl_command_queue VLT_clCreateCommandQueue(cl_context context, cl_device_id device,
                                          cl_command_queue_properties properties, cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_command_queue>(CL_INVALID_CONTEXT, errcode_ret, [&](OCLContext* psGC,
	                                                                               cl_int* peError) -> cl_command_queue {
		const auto Fail = [peError](cl_int eError) {
			*peError = eError;
			return static_cast<cl_command_queue>(nullptr);
		};
		if (!OCL_IsContextValid(context))
		{
			OCL_Log("Invalid context");
			return Fail(CL_INVALID_CONTEXT);
		}
		if (!OCL_IsDeviceValid(device))
		{
			OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Invalid device");
			return Fail(CL_INVALID_DEVICE);
		}
		if (properties & ~kQueueProperties)
		{
			OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Invalid properties value");
			return Fail(CL_INVALID_VALUE);
		}
		auto* psNew = static_cast<_cl_command_queue*>(calloc(1, sizeof(_cl_command_queue)));
		if (psNew == nullptr)
		{
			OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Unable to allocate host memory for command queue");
			return Fail(CL_OUT_OF_HOST_MEMORY);
		}
		psNew->pvDispatch = OCL_GetDispatchTable();
		psNew->psContext = context;
		psNew->psDevice = device;
		psNew->sCommandList = OCL_CommandListInit();
		psNew->sRetiredList = OCL_CommandListInit();
		psNew->sSinceBarrierList = OCL_CommandListInit();
		psNew->uiProperties = properties;
		psNew->ui32RefCount = 1;
		psNew->psLastBarrierNode = OCL_GetGraphRoot(context->psCommandGraph);
		if (!OCL_CommandQueueListAppend(&context->sCommandQueueList, psNew))
		{
			OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Unable to append command queue to context");
			free(psNew);
			return Fail(CL_OUT_OF_HOST_MEMORY);
		}
		OCL_IncLiveObjectCount(psGC);
		return psNew;
	});
}

cl_int VLT_clRetainCommandQueue(cl_command_queue queue) { return OCL_RetainObject(kQueueKind, queue); }

cl_int VLT_clReleaseCommandQueue(cl_command_queue queue) { return OCL_ReleaseObject(kQueueKind, queue); }

cl_int VLT_clGetCommandQueueInfo(cl_command_queue queue, cl_command_queue_info param_name, size_t param_value_size,
                                 void* param_value, size_t* param_value_size_ret)
{
	return OCL_OnValidObject(kQueueKind, CL_INVALID_COMMAND_QUEUE, queue, [&](OCLContext*) {
		switch (param_name)
		{
		case CL_QUEUE_CONTEXT:
			return AnswerQueueInfo(queue, &queue->psContext, sizeof(cl_context),
			                       "ParamValueSize is not bigger than size of cl_context (%zu)", param_value_size,
			                       param_value, param_value_size_ret);
		case CL_QUEUE_DEVICE:
			return AnswerQueueInfo(queue, &queue->psDevice, sizeof(cl_device_id),
			                       "ParamValueSize is not bigger than size of cl_device_id (%zu)", param_value_size,
			                       param_value, param_value_size_ret);
		case CL_QUEUE_REFERENCE_COUNT:
			return AnswerQueueInfo(queue, &queue->ui32RefCount, sizeof(cl_uint),
			                       "ParamValueSize is not bigger than size of cl_uint (%zu)", param_value_size,
			                       param_value, param_value_size_ret);
		case CL_QUEUE_PROPERTIES:
			return AnswerQueueInfo(queue, &queue->uiProperties, sizeof(cl_command_queue_properties),
			                       "ParamValueSize is not bigger than size of cl_uint (%zu)", param_value_size,
			                       param_value, param_value_size_ret);
		default: OCL_Log("Invalid properties value"); return CL_INVALID_VALUE;
		}
	});
}

cl_int VLT_clSetCommandQueueProperty(cl_command_queue queue, cl_command_queue_properties properties, cl_bool,
                                     cl_command_queue_properties* old_properties)
{
	return OCL_OnValidObject(kQueueKind, CL_INVALID_COMMAND_QUEUE, queue, [&](OCLContext*) {
		if (old_properties != nullptr)
		{
			*old_properties = queue->uiProperties;
		}
		if (properties & ~kQueueProperties)
		{
			OCL_Log("Invalid properties value");
			return CL_INVALID_VALUE;
		}
		// Deprecated since OpenCL 1.1: a queue keeps the properties it was created with.
		OCL_Log("Command queue properties are fixed at creation");
		return CL_INVALID_OPERATION;
	});
}

cl_int VLT_clFlush(cl_command_queue queue)
{
	return OCL_OnValidObject(kQueueKind, CL_INVALID_COMMAND_QUEUE, queue, [&](OCLContext*) {
		const cl_int eError = OCL_FlushCommands(queue->psContext);
		if (eError != CL_SUCCESS)
		{
			OCL_Log("Failed to flush command queue.");
		}
		return eError;
	});
}

cl_int VLT_clFinish(cl_command_queue queue)
{
	return OCL_OnValidObject(kQueueKind, CL_INVALID_COMMAND_QUEUE, queue, [&](OCLContext*) {
		const cl_int eError = OCL_FinishCommandQueue(queue);
		if (eError != CL_SUCCESS)
		{
			OCL_Log("Failed to finish command queue.");
		}
		return eError;
	});
}

cl_int OCL_FinishCommandQueue(cl_command_queue queue)
{
	cl_int eResult = OCL_FlushCommands(queue->psContext);
	while (!OCL_CommandListIsEmpty(queue->sCommandList))
	{
		const OCLCommand* psFirst = static_cast<OCLCommand*>(OCL_CommandListHead(queue->sCommandList)->value);
		cl_event psEvent = psFirst->psEvent;
		// A wait returns once the event is complete (retired: off the list) or in error.
		const cl_int eWait = OCL_WaitForEvents(1, &psEvent);
		if (eResult == CL_SUCCESS)
		{
			eResult = eWait;
		}
		if (eWait != CL_SUCCESS && !OCL_CommandListIsEmpty(queue->sCommandList) &&
		    OCL_CommandListHead(queue->sCommandList)->value == psFirst)
		{
			// Ended in error: it leaves the list at its retirement, and the rest is waited for.
			OCL_RetireCompletedCommands(queue->psContext);
			// One that could not be retired would be waited for again for ever.
			if (!OCL_CommandListIsEmpty(queue->sCommandList) &&
			    OCL_CommandListHead(queue->sCommandList)->value == psFirst)
			{
				break;
			}
		}
	}
	return eResult;
}

void OCL_RetireCompletedCommands(cl_context context)
{
	if (g_bRetiring)
	{
		return;
	}
	g_bRetiring = 1;
	// A compute command whose kick is over (its primitive reached) without its event update
	// written was ended by a reset of the compute context: asked for here, once per pass, so that
	// the commands it ended and the work waiting for them end in error without a host wait.
	bool bResetAsked = false;
	// A retirement frees no other running command.
	WalkRunning(context, true, [&](OCLCommand* psCommand) {
		if (!OCL_IsCommandComplete(psCommand) && !bResetAsked && psCommand->eRunningKind == OCL_RUNNING_COMPUTE &&
		    OCL_IsSyncPrimReached(psCommand->psEvent->psSyncPrim))
		{
			bResetAsked = true;
			OCL_CheckForComputeReset(*OCL_GetGlobalContextPtr());
		}
		if (!OCL_IsCommandComplete(psCommand))
		{
			return false;
		}
		OCL_RetireCommand(psCommand);
		return true;
	});
	g_bRetiring = 0;
}

void OCL_ForEachRunningCommand(cl_context context, void (*pfnVisit)(OCLCommand* psCommand, void* pvUser), void* pvUser)
{
	WalkRunning(context, false, [&](OCLCommand* psCommand) {
		pfnVisit(psCommand, pvUser);
		return true;
	});
}

uint32_t OCL_LeaveRunningList(OCLCommand* psCommand)
{
	if (psCommand->psRunningEntry == nullptr)
	{
		return 0;
	}
	cl_context context = psCommand->psEvent->psContext;
	OCL_CommandListRemoveNode(&context->asRunning[psCommand->eRunningKind], psCommand->psRunningEntry);
	psCommand->psRunningEntry = nullptr;
	if (psCommand->bOutOfOrder)
	{
		context->ui32OutOfOrder--;
	}
	return 1;
}

void OCL_RunningCommandEndedEarly(OCLCommand* psCommand)
{
	if (psCommand->psRunningEntry != nullptr && psCommand->eRunningKind != OCL_RUNNING_OTHER)
	{
		MarkOutOfOrder(psCommand, psCommand->psEvent->psContext);
	}
}

uint32_t OCL_FinishEnqueuedWork(OCLContext* psGC, uint32_t bOnWorker)
{
	for (;;)
	{
		// The application brought the runtime back into use while this waited: its work (and its
		// user events) are its own again.
		if (psGC->ui32LiveObjects > psGC->ui32QueuedCallbacks)
		{
			return 1;
		}
		const uint64_t ui64Seen = OCL_ProgressStamp();
		bool bBusy = false;
		OCL_ForEachListedContext(&psGC->sContextList, [&](cl_context context) {
			if (HasEnqueuedWork(context))
			{
				bBusy = true;
				OCL_FailUnsetUserEvents(context);
				OCL_FlushCommands(context);
			}
		});
		if (!bBusy)
		{
			return 1;
		}
		// On the worker, the deferred commands queued behind the body it runs would never run
		// while it waits: they run here, and the contexts are looked at again.
		if (bOnWorker)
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
		if (!OCL_SleepForProgress(psGC, ui64Seen))
		{
			return 0;
		}
	}
}

cl_int OCL_FlushCommands(cl_context context)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr)
	{
		return CL_OUT_OF_RESOURCES;
	}
	if (g_bFlushing)
	{
		// The running flush (another thread's, waiting with the mutex dropped) flushes again for
		// this one before it ends, and then signals the progress every waiter sleeps on.
		g_bFlushAgain = 1;
		return CL_SUCCESS;
	}
	g_bFlushing = 1;
	// Callbacks made due meanwhile (destructor callbacks of objects a retirement frees) run once
	// the flush is over: a call of theirs must not find this flush half done.
	OCL_HoldDueCallbacks();
	const cl_int eResult = FlushContext(psGC, context);
	const bool bAsked = g_bFlushAgain != 0;
	while (g_bFlushAgain)
	{
		g_bFlushAgain = 0;
		OCL_ForEachListedContext(&psGC->sContextList, [&](cl_context psOther) { FlushContext(psGC, psOther); });
	}
	g_bFlushing = 0;
	OCL_ReleaseDueCallbacks();
	if (bAsked)
	{
		OCL_SignalProgress();
	}
	// What this flush left in flight goes on without the application (the progress task).
	OCL_CarryWorkForward(psGC);
	return eResult;
}

namespace {

// The flush of one context (g_bFlushing set by the caller).
cl_int FlushContext(OCLContext* psGC, cl_context context)
{
	OCLList sBatch = OCL_CommandListInit();
	OCLEventSyncPrim* psSyncPrim = nullptr;
	uint32_t bSyncPrimNeeded = 0;
	cl_int eResult = CL_SUCCESS;

	OCL_RetireCompletedCommands(context);
	// Retiring the last commands of a released context frees it (a tear-down flushes such
	// contexts): then there is nothing left to flush.
	if (OCL_ContextListFind(psGC->sContextList, context) == nullptr)
	{
		return CL_SUCCESS;
	}
	OCLCommandGraph* psGraph = context->psCommandGraph;
	psGraph->bTakeAgain = 0;
	OCL_ClearTakenNodes(psGraph);
	OCL_MergeKernelNodes(psGraph);
	const uint32_t bMultiple = psGC->aui32AppHints[OCL_APPHINT_MULTIPLE_COMMANDS_PER_KICK] != 0 ? 1 : 0;
	OCLGraphNode* psTaken = nullptr;
	while (OCL_TakeReadyNode(psGraph, &sBatch, &psSyncPrim, &bSyncPrimNeeded, &eResult, &psTaken))
	{
		// The node taken is the one root child to remove (a failure is logged); with several
		// commands per kick, the kernel nodes its removal brings together merge at once.
		OCL_ForgetGraphNode(context, psTaken);
		OCL_RemoveTakenNode(psTaken, bMultiple && eResult == CL_SUCCESS);
		if (psGC->bKickPending && !OCL_WriteCDMEventUpdate(&sBatch))
		{
			OCL_Log("OCL_WriteCDMEventUpdate failed.");
			MoveToRunning(&sBatch, context, false);
			return CL_OUT_OF_RESOURCES;
		}
		MoveToRunning(&sBatch, context, psGC->bKickPending != 0);
		if (eResult != CL_SUCCESS || !bMultiple)
		{
			// What else may be ready is taken by the next flush: the application's, or the
			// progress task's when the application makes none. When nothing is left to look at,
			// no further flush is due.
			psGraph->bTakeAgain = OCL_GraphHasNodeToLookAt(psGraph);
			break;
		}
	}
	if (eResult == CL_SUCCESS)
	{
		if (bSyncPrimNeeded && psSyncPrim != nullptr)
		{
			OCL_EventSyncPrimListAppend(&psGC->sKickSyncPrimList, psSyncPrim);
		}
		OCL_KickCDM();
		OCL_ClearKickLists(psGC);
		// What this flush completed on the host retires now, so that its callbacks are queued
		// without waiting for a later call.
		OCL_RetireCompletedCommands(context);
		return CL_SUCCESS;
	}
	OCL_Log("An error occured while flushing the commands (%08x).", static_cast<uint32_t>(eResult));
	return eResult;
}

}  // namespace

uint32_t OCL_FreeUnusedCommandQueue(cl_command_queue queue, uint32_t* pbFreed)
{
	return OCL_DeferredFreeEnabled() ? OCL_FreeUnusedCommandQueue_Defer(queue, pbFreed)
	                                 : OCL_FreeUnusedCommandQueue_Immediate(queue, pbFreed);
}

uint32_t OCL_FreeUnusedCommandQueue_Immediate(cl_command_queue queue, uint32_t* pbFreed)
{
	if (pbFreed != nullptr)
	{
		*pbFreed = 0;
	}
	if (queue->ui32RefCount != 0 || !OCL_CommandListIsEmpty(queue->sCommandList) ||
	    !OCL_CommandListIsEmpty(queue->sRetiredList))
	{
		return 1;
	}
	cl_context context = queue->psContext;
	int bFound = 0;
	OCL_CommandQueueListRemove(&context->sCommandQueueList, queue, &bFound);
	if (!bFound)
	{
		OCL_Log("Failed to remove command queue from context's command queue list.");
		return 0;
	}
	OCL_CommandListClear(&queue->sSinceBarrierList);
	free(queue);
	if (pbFreed != nullptr)
	{
		*pbFreed = 1;
	}
	return OCL_DeferredFreeEnabled() ? 1 : OCL_FreeContextIfUnused(context);
}
