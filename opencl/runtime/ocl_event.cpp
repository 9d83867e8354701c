// Events and user events; see ocl_event.h.
#include "opencl/runtime/ocl_event.h"

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_executor.h"
#include "opencl/runtime/ocl_frame.h"
#include "opencl/runtime/ocl_graph.h"
#include "opencl/runtime/ocl_launch.h"
#include "opencl/runtime/ocl_pool.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_syncobj.h"

// A set of handles by their value: a handle is looked up without being read. Its entries, one
// per event, come from the block pool with the events.
struct OCLEventSet
{
	std::unordered_set<const _cl_event*, std::hash<const _cl_event*>, std::equal_to<const _cl_event*>,
	                   OCLPoolAllocator<const _cl_event*>>
	    sEvents;
};

namespace {

// What a callback body returns when the runtime is gone.
constexpr LMCSRV_ERROR kNoGlobalContext = 269;
// A progress wait wakes at least this often, so that a completion nobody signals (a device reset
// the services report only through a query) is still seen.
constexpr long kProgressWaitMaxMs = 100;

// ---- The progress condition -----------------------------------------------------------------

pthread_mutex_t g_sProgressLock = PTHREAD_MUTEX_INITIALIZER;
uint64_t g_ui64ProgressStamp = 0;

// The condition waits on the monotonic clock, so that a step of the wall clock neither ends a wait
// early nor makes it longer. Made once, and kept for the process.
pthread_cond_t* ProgressCond()
{
	static pthread_cond_t sCond;
	static const bool bMade = [] {
		pthread_condattr_t sAttr;
		pthread_condattr_init(&sAttr);
		pthread_condattr_setclock(&sAttr, CLOCK_MONOTONIC);
		pthread_cond_init(&sCond, &sAttr);
		pthread_condattr_destroy(&sAttr);
		return true;
	}();
	static_cast<void>(bMade);
	return &sCond;
}

// The event lock for the length of a scope. Every count it guards also changes only under the
// global mutex, so a refused lock (logged) lets the scope go on.
class EventLocked : public OCLLeafLock
{
public:
	EventLocked() : OCLLeafLock(*OCL_GetEventLockPtr(), "the event lock") {}
};

bool IsUserEvent(cl_event event)
{
	return event->psCommand != nullptr && event->psCommand->eCommandType == OCL_COMMAND_USER;
}

int32_t* UserStatus(cl_event event) { return static_cast<int32_t*>(event->psCommand->psData); }

// ---- Callbacks ----------------------------------------------------------------------------------

void DestroyCallback(OCLEventCallback* psCallback)
{
	LMCSRVDestroyDeferredTask(psCallback->hTask);
	free(psCallback);
}

// The work of an "Event callback" task, on the services' worker thread. A queued callback counts
// as a live object, so the runtime is still up when it runs; its end (or a release the application
// makes in its callback) may tear the runtime down, there on the worker.
LMCSRV_ERROR RunEventCallbackWork(void* pvData)
{
	auto* psCallback = static_cast<OCLEventCallback*>(pvData);
	OCLContext* psGC = OCL_GetInitialisedGlobalContext();
	if (psGC == nullptr)
	{
		return kNoGlobalContext;
	}
	cl_event event = psCallback->psEvent;
	psCallback->pfnNotify(event, psCallback->i32Status, psCallback->pvUserData);
	psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return kNoGlobalContext;
	}
	// From inside its own body the task is freed once the body returns.
	LMCSRVDestroyDeferredTask(psCallback->hTask);
	free(psCallback);
	OCL_ReleaseEvent(event, 0, 0);
	psGC->ui32QueuedCallbacks--;
	OCL_DecLiveObjectCount(psGC);
	OCL_DestroyGlobalContextIfUnused(psGC);
	OCL_LeaveGlobalContext(psGC);
	return LMCSRV_OK;
}

// The task body: the work with this thread marked as the worker.
LMCSRV_ERROR RunEventCallback(void* pvData)
{
	OCL_EnterDeferredWorkerBody();
	const LMCSRV_ERROR eResult = RunEventCallbackWork(pvData);
	OCL_LeaveDeferredWorkerBody();
	return eResult;
}

// Queues one registered callback once the event has reached the status it is registered for or
// has failed; it is given that status, or the error.
uint32_t SubmitCallback(OCLEventCallback* psCallback, void* pvEvent)
{
	auto event = static_cast<cl_event>(pvEvent);
	const cl_int eEffective = OCL_GetEventEffectiveStatus(event);
	// The statuses count down to CL_COMPLETE; a user event set to CL_COMPLETE reaches it when its
	// command retires (i32Status, not the user status).
	const bool bReached = event->i32Status >= CL_COMPLETE && event->i32Status <= psCallback->i32Type;
	if (eEffective >= 0 && !bReached)
	{
		return 0;
	}
	psCallback->i32Status = eEffective < 0 ? eEffective : psCallback->i32Type;
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	OCL_RetainEvent(event, 0);
	OCL_IncLiveObjectCount(psGC);
	psGC->ui32QueuedCallbacks++;
	if (LMCSRVQueueDeferredTask(psGC->psDevContext->hConnection, psCallback->hTask) != LMCSRV_OK)
	{
		// Kept registered (it goes with the event); the references it would have held are dropped.
		OCL_Log("%s: Failed to queue event callback task", "OCL_SubmitCallbackTasks");
		psGC->ui32QueuedCallbacks--;
		OCL_DecLiveObjectCount(psGC);
		{
			const EventLocked sLock;
			event->i32RefCount--;
		}
		return 0;
	}
	int bFound = 0;
	OCL_EventCallbackListRemove(&event->sCallbackTasks, psCallback, &bFound);
	if (!bFound)
	{
		OCL_Log("%s: Failed to remove event callback task from event callback stack", "OCL_SubmitCallbackTasks");
	}
	return 0;
}

uint32_t DestroyCallbackEntry(OCLEventCallback* psCallback, void*)
{
	DestroyCallback(psCallback);
	return 0;
}

// ---- Frames of the API calls ---------------------------------------------------------------------

cl_int ValidateEvent(cl_event event) { return OCL_IsEventValid(event) ? CL_SUCCESS : CL_INVALID_EVENT; }

void RetainEventRef(cl_event event) { OCL_RetainEvent(event, 1); }

// A user event the application lets go of before setting its status, with nothing waiting on
// it, can never complete: it leaves the graph and ends in error (its callbacks learn that), and
// its command gives up its reference, so that the event, its command and its slot are freed.
cl_int AbandonUserEvent(cl_event event)
{
	OCLCommand* psCommand = event->psCommand;
	if (psCommand->psNode != nullptr)
	{
		OCL_ForgetGraphNode(event->psContext, psCommand->psNode);
		OCL_DiscardGraphNode(psCommand->psNode);
		psCommand->psNode = nullptr;
	}
	*UserStatus(event) = OCL_EVENT_ERROR;
	OCL_SetEventStatus(event, OCL_EVENT_ERROR);
	return OCL_ReleaseEvent(event, 0, 0);
}

cl_int ReleaseEventRef(cl_event event)
{
	OCL_RetireCompletedCommands(event->psContext);
	const bool bAbandoned = IsUserEvent(event) && event->i32AppRefCount == 1 && *UserStatus(event) == CL_SUBMITTED &&
	                        OCL_CommandListIsEmpty(event->sWaitingList);
	cl_int eError = OCL_ReleaseEvent(event, 1, 0);
	if (eError == CL_SUCCESS && bAbandoned)
	{
		eError = AbandonUserEvent(event);
	}
	if (eError != CL_SUCCESS)
	{
		OCL_Log("Failed to release event %p.", static_cast<void*>(event));
	}
	return eError;
}

const OCLObjectKind<cl_event> kEventKind = {CL_INVALID_EVENT, "Invalid event object", ValidateEvent, RetainEventRef,
                                            ReleaseEventRef, false};

// GPU work in flight in any context: a wait then sleeps on the services' event object.
bool GPUWorkInFlight(OCLContext* psGC)
{
	for (OCLListNode* psCtx = OCL_ContextListHead(psGC->sContextList); psCtx != nullptr; psCtx = psCtx->next)
	{
		auto* psContext = static_cast<_cl_context*>(psCtx->value);
		for (const OCLList& sRunning : psContext->asRunning)
		{
			for (OCLListNode* psNode = sRunning.head; psNode != nullptr; psNode = psNode->next)
			{
				const OCLCommand* psCommand = static_cast<OCLCommand*>(psNode->value);
				if (psCommand->psEvent != nullptr && psCommand->psEvent->bSentToGPU)
				{
					return true;
				}
			}
		}
	}
	return false;
}


// Waits for one event that is not yet complete; the caller holds a reference on it. Returns only
// once the event is complete or in error, whatever other threads wait for it meanwhile. *pbLost is
// set when the global mutex could not be taken again (the runtime went away): nothing is held then.
cl_int WaitForOneEvent(OCLContext* psGC, cl_event event, bool* pbLost)
{
	cl_context context = event->psContext;
	for (;;)
	{
		// Read before anything is checked: progress after this point wakes the sleep below.
		const uint64_t ui64Seen = OCL_ProgressStamp();
		const cl_int eFlush = OCL_FlushCommands(context);
		if (eFlush != CL_SUCCESS)
		{
			OCL_Log("Failed on flush of command.");
			return eFlush;
		}
		if (event->i32Status == CL_COMPLETE)
		{
			return CL_SUCCESS;
		}
		if (IsUserEvent(event))
		{
			if (*UserStatus(event) < 0)
			{
				return CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
			}
			if (*UserStatus(event) == CL_COMPLETE)
			{
				return CL_SUCCESS;
			}
		}
		else if (event->i32Status < 0)
		{
			return CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
		}
		else if (event->i32Status == CL_RUNNING)
		{
			if (!OCL_WaitForSyncObjectOrSyncPrim(event))
			{
				*pbLost = true;
				return CL_INVALID_EVENT;
			}
			OCL_CheckForComputeReset(psGC);
			// Its retirement tells how it ended: in error when a deferred transfer failed, or when
			// work it waited for failed after it had started (a copy the transfer engine refused).
			OCL_RetireCompletedCommands(context);
			if (event->i32Status == CL_COMPLETE)
			{
				return CL_SUCCESS;
			}
			if (event->i32Status < 0)
			{
				return CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
			}
			// Over but not retired yet (what it retires behind is not): looked at again after the
			// next progress.
		}
		if (!OCL_SleepForProgress(psGC, ui64Seen))
		{
			*pbLost = true;
			return CL_INVALID_EVENT;
		}
	}
}

}  // namespace

// ---- Progress ---------------------------------------------------------------------------------------

uint64_t OCL_ProgressStamp()
{
	pthread_mutex_lock(&g_sProgressLock);
	const uint64_t ui64Stamp = g_ui64ProgressStamp;
	pthread_mutex_unlock(&g_sProgressLock);
	return ui64Stamp;
}

void OCL_SignalProgress()
{
	pthread_cond_t* psCond = ProgressCond();
	pthread_mutex_lock(&g_sProgressLock);
	g_ui64ProgressStamp++;
	pthread_cond_broadcast(psCond);
	pthread_mutex_unlock(&g_sProgressLock);
}

uint32_t OCL_WaitForProgress(OCLContext* psGC, uint64_t ui64Seen)
{
	return OCL_WithoutGlobalMutex(psGC, [&] {
		timespec sDeadline{};
		clock_gettime(CLOCK_MONOTONIC, &sDeadline);
		sDeadline.tv_nsec += kProgressWaitMaxMs * 1000000L;
		sDeadline.tv_sec += sDeadline.tv_nsec / 1000000000L;
		sDeadline.tv_nsec %= 1000000000L;
		pthread_cond_t* psCond = ProgressCond();
		pthread_mutex_lock(&g_sProgressLock);
		while (g_ui64ProgressStamp == ui64Seen && pthread_cond_timedwait(psCond, &g_sProgressLock, &sDeadline) == 0)
		{
		}
		pthread_mutex_unlock(&g_sProgressLock);
	});
}

uint32_t OCL_SleepForProgress(OCLContext* psGC, uint64_t ui64Seen)
{
	if (!GPUWorkInFlight(psGC))
	{
		return OCL_WaitForProgress(psGC, ui64Seen);
	}
	OCLDeviceContext* psDC = psGC->psDevContext;
	return OCL_WithoutGlobalMutex(psGC, [&] { LMCSRVEventObjectWait(psDC->hConnection, psDC->hGlobalEvent); });
}

void OCL_CheckForComputeReset(OCLContext* psGC)
{
	uint32_t ui32Reason = 0;
	uint32_t ui32JobRef = 0xFFFFFFFFu;
	OCLDeviceContext* psDC = psGC->psDevContext;
	if (QLXGetLastComputeContextResetReason(psDC->hConnection, psDC->hComputeContext, &ui32Reason, &ui32JobRef) !=
	        LMCSRV_OK ||
	    ui32Reason == 0)
	{
		return;
	}
	for (OCLListNode* psCtx = OCL_ContextListHead(psGC->sContextList); psCtx != nullptr; psCtx = psCtx->next)
	{
		OCL_ForEachRunningCommand(
			static_cast<_cl_context*>(psCtx->value),
			[](OCLCommand* psCommand, void* pvJobRef) {
				OCL_MarkCommandAbnormal(psCommand, static_cast<const uint32_t*>(pvJobRef));
			},
			&ui32JobRef);
	}
}

void OCL_FailUnsetUserEvents(cl_context context)
{
	for (OCLListNode* psEntry = OCL_EventListHead(context->sUserEventList); psEntry != nullptr; psEntry = psEntry->next)
	{
		auto event = static_cast<cl_event>(psEntry->value);
		if (*UserStatus(event) == CL_SUBMITTED)
		{
			*UserStatus(event) = OCL_EVENT_ERROR;
			OCL_SetEventStatus(event, OCL_EVENT_ERROR);
		}
	}
}

// ---- Statuses --------------------------------------------------------------------------------------

const char* OCL_GetEventStatusName(cl_int eStatus)
{
	switch (eStatus)
	{
	case CL_COMPLETE: return "CL_COMPLETE";
	case CL_RUNNING: return "CL_RUNNING";
	case CL_SUBMITTED: return "CL_SUBMITTED";
	case CL_QUEUED: return "CL_QUEUED";
	case OCL_EVENT_UNUSED: return "OCL_UNUSED";
	case OCL_EVENT_ERROR: return "OCL_ERROR";
	default: return "OCL_UNKNOWN_STATUS";
	}
}

cl_int OCL_GetEventEffectiveStatus(cl_event event) { return IsUserEvent(event) ? *UserStatus(event) : event->i32Status; }

uint32_t OCL_IsEventInError(cl_event event) { return OCL_GetEventEffectiveStatus(event) < 0 ? 1 : 0; }

uint32_t OCL_SetEventStatus(cl_event event, cl_int eStatus)
{
	event->i32Status = eStatus;
	OCL_GraphEventChanged(event);
	OCL_SubmitCallbackTasks(event);
	OCL_SignalProgress();
	return 1;
}

void OCL_SubmitCallbackTasks(cl_event event) { OCL_EventCallbackListForEach(event->sCallbackTasks, SubmitCallback, event); }

uint32_t OCL_RegisterEvent(cl_event event)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC->psEvents == nullptr && (psGC->psEvents = new (std::nothrow) OCLEventSet) == nullptr)
	{
		return 0;
	}
	try
	{
		psGC->psEvents->sEvents.insert(event);
	}
	catch (const std::bad_alloc&)
	{
		return 0;
	}
	return 1;
}

void OCL_UnregisterEvent(cl_event event)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC != nullptr && psGC->psEvents != nullptr)
	{
		psGC->psEvents->sEvents.erase(event);
	}
}

void OCL_ForgetEvents(OCLContext* psGC)
{
	delete psGC->psEvents;
	psGC->psEvents = nullptr;
}

// An event is valid while it is made and not freed (its command on a queue's command or retired
// list, or a user event of its context) and the application holds it.
uint32_t OCL_IsEventValid(cl_event event)
{
	if (event == nullptr)
	{
		OCL_Log("Invalid NULL event object handle.");
		return 0;
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr || psGC->psEvents == nullptr || psGC->psEvents->sEvents.count(event) == 0)
	{
		return 0;
	}
	return event->i32AppRefCount != 0 ? 1 : 0;
}

// ---- References and freeing ---------------------------------------------------------------------

void OCL_RetainEvent(cl_event event, uint32_t bApplication)
{
	const EventLocked sLock;
	event->i32RefCount++;
	if (bApplication)
	{
		event->i32AppRefCount++;
	}
}

cl_int OCL_ReleaseEvent(cl_event event, uint32_t bApplication, uint32_t bTakeMutex)
{
	OCLContext* psGC = nullptr;
	if (bTakeMutex && (psGC = OCL_EnterGlobalContext()) == nullptr)
	{
		return CL_OUT_OF_RESOURCES;
	}
	bool bLast = false;
	{
		const EventLocked sLock;
		bLast = event->i32RefCount == 1;
		event->i32RefCount--;
		if (bApplication)
		{
			event->i32AppRefCount--;
		}
	}
	cl_int eError = CL_SUCCESS;
	if (bLast && !OCL_FreeUnusedEvent(event, nullptr))
	{
		OCL_Log("Failed to free unused event %p.", static_cast<void*>(event));
		eError = CL_OUT_OF_RESOURCES;
	}
	if (psGC != nullptr)
	{
		OCL_LeaveGlobalContext(psGC);
	}
	return eError;
}

uint32_t OCL_FreeUnusedEvent(cl_event event, uint32_t* pbFreed)
{
	return OCL_DeferredFreeEnabled() ? OCL_FreeUnusedEvent_Defer(event, pbFreed)
	                                 : OCL_FreeUnusedEvent_Immediate(event, pbFreed);
}

uint32_t OCL_FreeUnusedEvent_Immediate(cl_event event, uint32_t* pbFreed)
{
	if (pbFreed != nullptr)
	{
		*pbFreed = 0;
	}
	if (event->psSyncBlock != nullptr &&
	    OCL_GetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot) == OCL_SYNC_OBJECT_UNUSED)
	{
		event->psSyncBlock = nullptr;
	}
	// An event in error is freed too once nothing refers to it: its slot is given back here, as
	// retirement keeps it for the error to stay visible.
	if (event->i32Status != CL_COMPLETE && event->i32Status >= 0)
	{
		return 1;
	}
	// No other thread may still be inside a count change of this event.
	{
		const EventLocked sLock;
	}
	if (!OCL_CommandListIsEmpty(event->sWaitingList))
	{
		return 1;
	}
	// Its deferred transfer's body has finished with the event (it completed or ended it), or has not
	// started (an event ended in error before that): the task and its wrapper go too. A body that
	// runs the operation on the command and this event keeps them, and frees the event once done.
	if (!OCL_DropDeferredCommand(event))
	{
		return 1;
	}
	if (event->psSyncBlock != nullptr)
	{
		OCL_SetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot, OCL_SYNC_OBJECT_UNUSED);
		event->psSyncBlock = nullptr;
	}
	cl_context context = event->psContext;
	OCLCommand* psCommand = event->psCommand;
	const bool bUserEvent = IsUserEvent(event);
	if (psCommand != nullptr)
	{
		psCommand->psEvent = nullptr;
	}
	OCL_EventListRemove(&context->sUserEventList, event);
	if (psCommand != nullptr && !OCL_FreeUnusedCommand(psCommand, nullptr))
	{
		OCL_Log("Failed to free unused command %p.", static_cast<void*>(psCommand));
		return 0;
	}
	if (event->psSyncPrim != nullptr)
	{
		int bFound = 0;
		OCL_EventListRemove(&event->psSyncPrim->sEvents, event, &bFound);
		if (!bFound)
		{
			OCL_Log("Failed to remove event from event sync prims's event list.");
			return 0;
		}
		OCL_ReleaseEventSyncPrim(event->psSyncPrim);
	}
	OCL_EventCallbackListForEach(event->sCallbackTasks, DestroyCallbackEntry, nullptr);
	OCL_EventCallbackListClear(&event->sCallbackTasks);
	OCL_UnregisterEvent(event);
	OCL_PoolFree(event);
	if (pbFreed != nullptr)
	{
		*pbFreed = 1;
	}
	// A released context whose last child was this user event goes with it.
	return bUserEvent ? OCL_FreeContextIfUnused(context) : 1;
}

// ---- Completion ------------------------------------------------------------------------------------

uint32_t OCL_CompleteEventNow(cl_event event)
{
	if (event->psSyncBlock != nullptr)
	{
		OCL_SetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot, OCL_SYNC_OBJECT_DONE);
	}
	if (event->psSyncPrim != nullptr)
	{
		LMCSRVSyncPrimSet(event->psSyncPrim->hSyncPrim, event->psSyncPrim->ui32Target);
	}
	OCL_SignalProgress();
	return 1;
}

void OCL_MarkCommandAbnormal(OCLCommand* psCommand, const uint32_t* pui32JobRef)
{
	cl_event event = psCommand->psEvent;
	if (event == nullptr || event->i32Status == CL_COMPLETE)
	{
		return;
	}
	// A reset ends the compute work of the kicks up to its job reference: launches, and markers,
	// whose event updates went with the work (left running, a marker would never complete).
	if (pui32JobRef != nullptr)
	{
		const bool bMarker = psCommand->eCommandType == OCL_COMMAND_MARKER;
		if (!OCL_IsKernelCommand(psCommand) && !bMarker)
		{
			return;
		}
		const uint32_t ui32JobRef = bMarker ? psCommand->ui32JobRef : OCL_GetNDRangeJobRef(psCommand->psData);
		if (ui32JobRef > *pui32JobRef)
		{
			return;
		}
	}
	if (event->psSyncBlock != nullptr &&
	    OCL_GetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot) == OCL_SYNC_OBJECT_DONE)
	{
		return;
	}
	if (event->psSyncBlock != nullptr)
	{
		OCL_SetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot, OCL_SYNC_OBJECT_DONE);
	}
	// A primitive of this event alone is released too, so that no GPU work checking it waits for
	// ever; a shared one is left to the work that shares it.
	if (event->psSyncPrim != nullptr && event->psSyncPrim->sEvents.count == 1 &&
	    !OCL_IsSyncPrimReached(event->psSyncPrim))
	{
		LMCSRVSyncPrimSet(event->psSyncPrim->hSyncPrim, event->psSyncPrim->ui32Target);
	}
	OCL_SetEventStatus(event, OCL_EVENT_ERROR);
	OCL_RunningCommandEndedEarly(psCommand);
	fprintf(stderr, "*** %s executed abnormally ***\n", OCL_GetCommandTypeName(psCommand));
}

// ---- Shared sync primitives ------------------------------------------------------------------------

uint32_t OCL_CreateEventSyncPrim(OCLEventSyncPrim** ppsSyncPrim)
{
	auto* psPrim = static_cast<OCLEventSyncPrim*>(calloc(1, sizeof(OCLEventSyncPrim)));
	if (psPrim == nullptr)
	{
		OCL_Log("Out of host memory.");
		return 0;
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (LMCSRVSyncPrimAlloc(psGC->psDevContext->hSyncPrimContext, &psPrim->hSyncPrim, "ocl event") != LMCSRV_OK)
	{
		free(psPrim);
		return 0;
	}
	// Not reached until its work is done: the GPU or the host then writes the target.
	psPrim->ui32Value = 0;
	psPrim->ui32Target = OCL_EVENT_UNUSED;
	psPrim->sEvents = OCL_EventListInit();
	psPrim->i32RefCount = 1;
	LMCSRVSyncPrimSet(psPrim->hSyncPrim, psPrim->ui32Value);
	*ppsSyncPrim = psPrim;
	return 1;
}

void OCL_RetainEventSyncPrim(OCLEventSyncPrim* psSyncPrim) { psSyncPrim->i32RefCount++; }

void OCL_ReleaseEventSyncPrim(OCLEventSyncPrim* psSyncPrim)
{
	if (--psSyncPrim->i32RefCount == 0)
	{
		OCL_FreeEventSyncPrim(psSyncPrim);
	}
}

void OCL_ReleaseEventSyncPrim_Immediate(OCLEventSyncPrim* psSyncPrim)
{
	if (--psSyncPrim->i32RefCount == 0)
	{
		OCL_FreeEventSyncPrim_Immediate(psSyncPrim);
	}
}

void OCL_FreeEventSyncPrim(OCLEventSyncPrim* psSyncPrim)
{
	// A primitive the worker could not be given is freed here: kept, nothing would ever free it.
	if (!OCL_DeferredFreeEnabled() || !OCL_FreeUnusedEventSyncPrim_Defer(psSyncPrim))
	{
		OCL_FreeEventSyncPrim_Immediate(psSyncPrim);
	}
}

void OCL_FreeEventSyncPrim_Immediate(OCLEventSyncPrim* psSyncPrim)
{
	OCL_EventListClear(&psSyncPrim->sEvents);
	LMCSRVSyncPrimFree(psSyncPrim->hSyncPrim);
	free(psSyncPrim);
}

uint32_t OCL_IsSyncPrimReached(const OCLEventSyncPrim* psSyncPrim)
{
	return psSyncPrim != nullptr && psSyncPrim->hSyncPrim != nullptr &&
	               __atomic_load_n(psSyncPrim->hSyncPrim->pui32LinAddr, __ATOMIC_ACQUIRE) == psSyncPrim->ui32Target
	           ? 1
	           : 0;
}

// ---- Waiting ---------------------------------------------------------------------------------------

cl_int OCL_WaitForEvents(cl_uint num_events, const cl_event* event_list)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr)
	{
		return CL_INVALID_VALUE;
	}
	if (num_events == 0)
	{
		return CL_SUCCESS;
	}
	if (event_list == nullptr)
	{
		OCL_Log("Wait list NULL, expected cl_event[%d]", num_events);
		return CL_INVALID_VALUE;
	}
	cl_int eResult = CL_SUCCESS;
	cl_context psFirstContext = event_list[0]->psContext;
	for (cl_uint i = 0; i < num_events; i++)
	{
		cl_event event = event_list[i];
		if (event->i32Status == CL_COMPLETE)
		{
			continue;
		}
		OCL_RetainEvent(event, 0);
		bool bLost = false;
		const cl_int eWait = WaitForOneEvent(psGC, event, &bLost);
		if (bLost)
		{
			return eWait;
		}
		OCL_ReleaseEvent(event, 0, 0);
		// The first failure stands: an event in error anywhere in the list is reported.
		if (eResult == CL_SUCCESS)
		{
			eResult = eWait;
		}
	}
	if (OCL_ContextListFind(psGC->sContextList, psFirstContext) != nullptr)
	{
		OCL_RetireCompletedCommands(psFirstContext);
	}
	return eResult;
}

// ---- API ---------------------------------------------------------------------------------------------

cl_int VLT_clRetainEvent(cl_event event) { return OCL_RetainObject(kEventKind, event); }

cl_int VLT_clReleaseEvent(cl_event event) { return OCL_ReleaseObject(kEventKind, event); }

cl_int VLT_clSetEventCallback(cl_event event, cl_int command_exec_callback_type, OCLEventNotifyFn pfn_notify,
                              void* user_data)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_VALUE;
	}
	cl_int eError = CL_SUCCESS;
	if (!OCL_IsEventValid(event))
	{
		OCL_Log("Invalid event object");
		eError = CL_INVALID_EVENT;
	}
	else if (pfn_notify == nullptr)
	{
		OCL_Log("Invalid callback");
		eError = CL_INVALID_VALUE;
	}
	else if (command_exec_callback_type < CL_COMPLETE || command_exec_callback_type > CL_SUBMITTED)
	{
		OCL_Log("Incorrect command execution status");
		eError = CL_INVALID_VALUE;
	}
	else
	{
		auto* psCallback = static_cast<OCLEventCallback*>(calloc(1, sizeof(OCLEventCallback)));
		if (psCallback == nullptr)
		{
			OCL_Log("Unable to allocate device memory");
			eError = CL_OUT_OF_RESOURCES;
		}
		else if (LMCSRVCreateDeferredTask(&psCallback->hTask, RunEventCallback, psCallback, 1, 0, "Event callback") !=
		         LMCSRV_OK)
		{
			OCL_Log("%s: Failed to create event callback task", "VLT_clSetEventCallback");
			free(psCallback);
		}
		else
		{
			psCallback->pfnNotify = pfn_notify;
			psCallback->psEvent = event;
			psCallback->pvUserData = user_data;
			psCallback->i32Type = command_exec_callback_type;
			if (!OCL_EventCallbackListAppend(&event->sCallbackTasks, psCallback))
			{
				OCL_Log("Unable to push callback onto event's stack");
				DestroyCallback(psCallback);
				eError = CL_OUT_OF_HOST_MEMORY;
			}
			else
			{
				// An event already at that status, or already in error, calls it now.
				OCL_SubmitCallbackTasks(event);
			}
		}
	}
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

cl_event VLT_clCreateUserEvent(cl_context context, cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_event>(CL_INVALID_CONTEXT, errcode_ret, [&](OCLContext* psGC, cl_int* peError) {
		cl_event event = nullptr;
		if (!OCL_IsContextValid(context))
		{
			OCL_Log("Invalid context");
			*peError = CL_INVALID_CONTEXT;
		}
		else if ((*peError = OCL_SetupUserEventCommand(context, &event)) == CL_SUCCESS)
		{
			OCL_IncLiveObjectCount(psGC);
		}
		return event;
	});
}

// The event lock is taken inside the global mutex: the validity search reads the context lists,
// which only the global mutex guards.
cl_int VLT_clSetUserEventStatus(cl_event event, cl_int execution_status)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr || *OCL_GetEventLockPtr() == nullptr)
	{
		if (psGC != nullptr)
		{
			OCL_LeaveGlobalContext(psGC);
		}
		OCL_Log("No valid event lock so event handle must be invalid");
		return CL_INVALID_EVENT;
	}
	// The user status changes under the event lock, once.
	cl_int eError = [&] {
		const EventLocked sLock;
		if (execution_status > 0)
		{
			OCL_Log("Invalid new execution status (%s)", OCL_GetEventStatusName(execution_status));
			return CL_INVALID_VALUE;
		}
		if (!OCL_IsEventValid(event))
		{
			OCL_Log("Invalid event object");
			return CL_INVALID_EVENT;
		}
		if (!IsUserEvent(event))
		{
			OCL_Log("Event is not a user event.");
			return CL_INVALID_EVENT;
		}
		if (*UserStatus(event) != CL_SUBMITTED)
		{
			OCL_Log("The execution status of a user event cannot be changed more than once");
			return CL_INVALID_OPERATION;
		}
		*UserStatus(event) = execution_status;
		return CL_SUCCESS;
	}();
	if (eError == CL_SUCCESS)
	{
		// An error ends the event now: its callbacks learn the error code. A completion reaches
		// them when the user event's command retires.
		if (execution_status < 0)
		{
			OCL_SetEventStatus(event, execution_status);
		}
		else
		{
			OCL_GraphEventChanged(event);
		}
		OCL_SignalProgress();
		eError = OCL_FlushCommands(event->psContext);
		if (eError != CL_SUCCESS)
		{
			OCL_Log("Failed to flush command queue.");
		}
	}
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

cl_int VLT_clWaitForEvents(cl_uint num_events, const cl_event* event_list)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_CONTEXT;
	}
	cl_int eError = CL_SUCCESS;
	if (num_events == 0 || event_list == nullptr)
	{
		eError = CL_INVALID_VALUE;
	}
	for (cl_uint i = 0; eError == CL_SUCCESS && i < num_events; i++)
	{
		if (!OCL_IsEventValid(event_list[i]))
		{
			OCL_Log("Invalid event object");
			eError = CL_INVALID_EVENT;
		}
		else if (event_list[i]->psContext != event_list[0]->psContext)
		{
			OCL_Log("Invalid event context");
			eError = CL_INVALID_CONTEXT;
		}
	}
	if (eError == CL_SUCCESS)
	{
		eError = OCL_WaitForEvents(num_events, event_list);
		if (eError != CL_SUCCESS)
		{
			OCL_Log("Failed on wait for event wait list.");
		}
	}
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

cl_int VLT_clGetEventInfo(cl_event event, cl_event_info param_name, size_t param_value_size, void* param_value,
                          size_t* param_value_size_ret)
{
	const cl_int eError = OCL_OnValidObject(kEventKind, CL_INVALID_EVENT, event, [&](OCLContext*) {
		const auto Answer = [&](const void* pvValue, size_t uiSize) {
			return OCL_AnswerQuery(pvValue, uiSize, param_value_size, param_value, param_value_size_ret);
		};
		OCLCommand* psCommand = event->psCommand;
		switch (param_name)
		{
		case CL_EVENT_COMMAND_QUEUE:
		{
			cl_command_queue psQueue = psCommand != nullptr ? psCommand->psQueue : nullptr;
			return Answer(&psQueue, sizeof(cl_command_queue));
		}
		case CL_EVENT_COMMAND_TYPE:
		{
			const cl_command_type eType = psCommand != nullptr ? static_cast<cl_command_type>(psCommand->eCommandType) : 0;
			return Answer(&eType, sizeof(cl_command_type));
		}
		case CL_EVENT_REFERENCE_COUNT:
		{
			const cl_uint ui32Count = static_cast<cl_uint>(event->i32AppRefCount);
			return Answer(&ui32Count, sizeof(cl_uint));
		}
		case CL_EVENT_COMMAND_EXECUTION_STATUS:
			OCL_RetireCompletedCommands(event->psContext);
			return Answer(&event->i32Status, sizeof(cl_int));
		case CL_EVENT_CONTEXT: return Answer(&event->psContext, sizeof(cl_context));
		default: OCL_Log("clGetEventInfo - Invalid uiParamName %x", param_name); return CL_INVALID_VALUE;
		}
	});
	if (eError != CL_SUCCESS)
	{
		OCL_Log("Failed to get event info.");
	}
	return eError;
}

cl_int VLT_clGetEventProfilingInfo(cl_event event, cl_profiling_info param_name, size_t param_value_size,
                                   void* param_value, size_t* param_value_size_ret)
{
	return OCL_OnValidObject(kEventKind, CL_INVALID_EVENT, event, [&](OCLContext*) {
		const OCLCommand* psCommand = event->psCommand;
		if (psCommand == nullptr || event->i32Status != CL_COMPLETE || psCommand->psQueue == nullptr ||
		    !OCL_IsProfilingQueue(psCommand->psQueue))
		{
			OCL_Log("Profiling Info not available for this event");
			return CL_PROFILING_INFO_NOT_AVAILABLE;
		}
		if (param_value != nullptr && param_value_size < sizeof(cl_ulong))
		{
			OCL_NotifyContextError(event->psContext, OCL_NOTIFY_API_ERROR,
			                       "uParamValueSize too small (%zu) to hold cl_ulong", param_value_size);
			return CL_INVALID_VALUE;
		}
		const uint64_t* pui64Value = nullptr;
		switch (param_name)
		{
		case CL_PROFILING_COMMAND_QUEUED: pui64Value = &event->ui64Queued; break;
		case CL_PROFILING_COMMAND_SUBMIT: pui64Value = &event->ui64Submit; break;
		case CL_PROFILING_COMMAND_START: pui64Value = &event->ui64Start; break;
		case CL_PROFILING_COMMAND_END: pui64Value = &event->ui64End; break;
		default:
			OCL_NotifyContextError(event->psContext, OCL_NOTIFY_API_ERROR, "Invalid uiParamName: %d", param_name);
			return CL_INVALID_VALUE;
		}
		return OCL_AnswerQuery(pui64Value, sizeof(cl_ulong), param_value_size, param_value, param_value_size_ret);
	});
}
