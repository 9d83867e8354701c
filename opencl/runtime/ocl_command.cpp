// Commands and event set-up; see ocl_command.h.
#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_map.h"

#include <cstdlib>
#include <cstring>

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_executor.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_graph.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_pool.h"
#include "opencl/runtime/ocl_launch.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_sampler.h"
#include "opencl/runtime/ocl_steps.h"
#include "opencl/runtime/ocl_submit.h"
#include "opencl/runtime/ocl_syncobj.h"
#include "opencl/runtime/ocl_transfer.h"
#include "opencl/runtime/ocl_transfer_queue.h"

namespace {

// The steps return this to stop the set-up; the OpenCL error code itself travels in
// SetupBuild::eError.
constexpr uint32_t kFailed = 1;

struct TypeName
{
	int32_t eType;
	const char* pszName;
};

// OCL_GetCommandTypeName searches these rows from the top by eType, so their order is free. A
// command type without a row is reported as "Unknown command type".
constexpr TypeName kTypeNames[] = {
	{OCL_COMMAND_NDRANGE_KERNEL, "NDRANGE_KERNEL"},
	{OCL_COMMAND_TASK, "TASK"},
	{OCL_COMMAND_NATIVE_KERNEL, "NATIVE_KERNEL"},
	{OCL_COMMAND_READ_BUFFER, "READ_BUFFER"},
	{OCL_COMMAND_WRITE_BUFFER, "WRITE_BUFFER"},
	{OCL_COMMAND_COPY_BUFFER, "COPY_BUFFER"},
	{OCL_COMMAND_READ_IMAGE, "READ_IMAGE"},
	{OCL_COMMAND_WRITE_IMAGE, "WRITE_IMAGE"},
	{OCL_COMMAND_COPY_IMAGE, "COPY_IMAGE"},
	{OCL_COMMAND_COPY_IMAGE_TO_BUFFER, "COPY_IMAGE_TO_BUFFER"},
	{OCL_COMMAND_COPY_BUFFER_TO_IMAGE, "COPY_BUFFER_TO_IMAGE"},
	{OCL_COMMAND_MAP_BUFFER, "MAP_BUFFER"},
	{OCL_COMMAND_MAP_IMAGE, "MAP_IMAGE"},
	{OCL_COMMAND_UNMAP_MEM_OBJECT, "UNMAP_MEM_OBJECT"},
	{OCL_COMMAND_MARKER, "MARKER"},
	{OCL_COMMAND_ACQUIRE_GL_OBJECTS, "ACQUIRE_GL_OBJECTS"},
	{OCL_COMMAND_RELEASE_GL_OBJECTS, "RELEASE_GL_OBJECTS"},
	{OCL_COMMAND_READ_BUFFER_RECT, "READ_BUFFER_RECT"},
	{OCL_COMMAND_WRITE_BUFFER_RECT, "WRITE_BUFFER_RECT"},
	{OCL_COMMAND_COPY_BUFFER_RECT, "COPY_BUFFER_RECT"},
	{OCL_COMMAND_USER, "USEREVENT"},
	{OCL_COMMAND_BARRIER, "BARRIER"},
	{OCL_COMMAND_MIGRATE_MEM_OBJECTS, "MIGRATE_MEM_OBJECTS"},
	{OCL_COMMAND_FILL_BUFFER, "FILL_BUFFER"},
	{OCL_COMMAND_FILL_IMAGE, "FILL_IMAGE"},
	{OCL_COMMAND_ACQUIRE_EGL_OBJECTS, "ACQUIRE_EGL_OBJECTS"},
	{OCL_COMMAND_RELEASE_EGL_OBJECTS, "RELEASE_EGL_OBJECTS"},
	{OCL_COMMAND_ACQUIRE_GRALLOC_OBJECTS, "ACQUIRE_GRALLOC_OBJECTS"},
	{OCL_COMMAND_RELEASE_GRALLOC_OBJECTS, "RELEASE_GRALLOC_OBJECTS"},
	{OCL_COMMAND_WAIT_FOR_EVENTS, "WAIT_FOR_EVENTS"},
};

bool IsTransferType(int32_t eType)
{
	// The range tests rely on the constants between each pair of ends being transfer types too. A
	// new command type numbered inside a range would be treated as a transfer and given an
	// OCLTransferData by OCL_AllocCommandData.
	return (eType >= OCL_COMMAND_READ_BUFFER && eType <= OCL_COMMAND_COPY_BUFFER_TO_IMAGE) ||
	       (eType >= OCL_COMMAND_READ_BUFFER_RECT && eType <= OCL_COMMAND_COPY_BUFFER_RECT) ||
	       (eType >= OCL_COMMAND_MIGRATE_MEM_OBJECTS && eType <= OCL_COMMAND_FILL_IMAGE) ||
	       eType == OCL_COMMAND_ACQUIRE_EGL_OBJECTS || eType == OCL_COMMAND_RELEASE_EGL_OBJECTS;
}

// The in-order predecessor's event: the event of the command chained before this one.
cl_event PredecessorEvent(const OCLCommand* psCommand)
{
	return psCommand->psPrev != nullptr ? psCommand->psPrev->psEvent : nullptr;
}

// Whether work the command waits for (its wait list, its in-order predecessor) ended in error. A
// command is taken only once that work is done or running, so what fails afterwards failed under
// it: a copy the transfer engine refused after the command had been handed over behind it.
bool WaitedForFailedWork(const OCLCommand* psCommand)
{
	// The order waits in ppsOrderWaits are not looked at: a marker or barrier does not take over
	// an error from a command it merely had to run after, unless that command is also in its wait
	// list.
	for (cl_uint i = 0; i < psCommand->ui32NumWaitEvents; i++)
	{
		if (OCL_IsEventInError(psCommand->ppsWaitList[i]))
		{
			return true;
		}
	}
	const cl_event psPrevEvent = PredecessorEvent(psCommand);
	return psPrevEvent != nullptr && OCL_IsEventInError(psPrevEvent);
}

// A copy on the transfer queue that is over and not yet counted done: its primitive reached, its
// slot not yet written.
bool IsTransferOverUncounted(const OCLCommand* psCommand)
{
	// A copy already in error is left out because its outcome is settled. The slot test separates
	// a copy that has finished from one that OCL_CountTransferDone has already dealt with.
	const cl_event event = psCommand->psEvent;
	return OCL_IsTransferOnGPU(psCommand) && !OCL_IsEventInError(event) && event->psSyncBlock != nullptr &&
	       OCL_GetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot) != OCL_SYNC_OBJECT_DONE &&
	       OCL_IsSyncPrimReached(event->psSyncPrim);
}

// ---- Set-up: one table for enqueued commands, one for user events ------------------------------------

struct SetupBuild
{
	cl_context psContext;
	cl_command_queue psQueue;        // null for a user event
	int32_t eType;
	// The caller's array, borrowed for the length of the call; StepCommand copies it into the
	// command.
	const cl_event* ppsWaitList;
	cl_uint ui32NumWaitEvents;
	// Null until StepCommand has succeeded. The later steps and the undo functions use it without
	// a test, so StepCommand has to stay first in both tables.
	OCLCommand* psCommand;
	cl_event psEvent;
	// Set through Fail, and read by the two set-up functions when the run of steps returns
	// non-zero.
	cl_int eError;
};

uint32_t Fail(SetupBuild* b, cl_int eError)
{
	b->eError = eError;
	return kFailed;
}

uint32_t StepCommand(SetupBuild* b)
{
	// The steps count on the rest of the record being zero: StepOrderWaits increments
	// ui32NumOrderWaits and UndoAttach tests psPrev, although on an out-of-order queue neither has
	// been stored to before.
	auto* psCommand = static_cast<OCLCommand*>(OCL_PoolCalloc(sizeof(OCLCommand)));
	if (psCommand == nullptr)
	{
		OCL_Log("Allocation of command failed");
		return Fail(b, CL_OUT_OF_HOST_MEMORY);
	}
	psCommand->psQueue = b->psQueue;
	psCommand->sMemObjList = OCL_MemObjListInit();
	psCommand->sSamplerList = OCL_SamplerListInit();
	psCommand->eCommandType = b->eType;
	psCommand->ui32Number = b->psContext->ui32CommandNumber;
	if (b->ui32NumWaitEvents != 0)
	{
		psCommand->ppsWaitList = static_cast<_cl_event**>(OCL_PoolCallocArray(b->ui32NumWaitEvents, sizeof(_cl_event*)));
		if (psCommand->ppsWaitList == nullptr)
		{
			OCL_Log("Failed to allocate memory event wait list");
			// The undo functions get at the command through b->psCommand, which is not set yet at
			// this point, so the record has to be freed here.
			OCL_PoolFree(psCommand);
			return Fail(b, CL_OUT_OF_HOST_MEMORY);
		}
		// The command needs its own copy because the list is read again at retirement, long after
		// the application may have reused its array.
		std::memcpy(psCommand->ppsWaitList, b->ppsWaitList, sizeof(_cl_event*) * b->ui32NumWaitEvents);
		psCommand->ui32NumWaitEvents = b->ui32NumWaitEvents;
	}
	// The number is taken once nothing in this step can fail any more. UndoCommand does not give
	// it back, so a set-up that fails in a later step leaves a gap in the numbering.
	b->psContext->ui32CommandNumber++;
	b->psCommand = psCommand;
	return 0;
}

void UndoCommand(SetupBuild* b)
{
	OCL_PoolFreeArray(b->psCommand->ppsWaitList, b->psCommand->ui32NumWaitEvents, sizeof(_cl_event*));
	OCL_PoolFree(b->psCommand);
}

void UndoAttach(SetupBuild* b);

// On an out-of-order queue: the last barrier still to run, and for a marker or barrier every
// command on the commands-since-barrier list whose work is not done yet (also those a flush
// already took, which have left the graph), so that their order holds whatever the graph's edges
// say. That list holds the commands since the last barrier or marker and that marker, which is
// done only once everything before it is: so a marker or barrier waits for at most the commands
// since the previous one, at any depth of the queue.
uint32_t StepOrderWaits(SetupBuild* b)
{
	// An in-order queue needs no order waits, since StepAttach ties each command to its
	// predecessor there. This step runs before the attach, so it sees the barrier node and the
	// since-barrier list as the earlier commands left them.
	cl_command_queue psQueue = b->psQueue;
	if (!OCL_IsOutOfOrderQueue(psQueue))
	{
		return 0;
	}
	const OCLGraphNode* psBarrier = psQueue->psLastBarrierNode;
	// The graph root standing in psLastBarrierNode counts as no barrier, and so does a node whose
	// command list is empty.
	const bool bBarrier = psBarrier != OCL_GetGraphRoot(b->psContext->psCommandGraph) && psBarrier->sCommands.head != nullptr;
	const bool bSync = b->eType == OCL_COMMAND_MARKER || b->eType == OCL_COMMAND_BARRIER;
	// An upper bound, taken before it is known which commands are done. A marker with a pending
	// barrier and 3 commands on the list gets room for 1 + 3 = 4; if one of the three is already
	// done, ui32NumOrderWaits ends at 3 while ui32OrderWaitsRoom stays 4. An ordinary command gets
	// room for the barrier at most.
	const uint32_t ui32Most = (bBarrier ? 1 : 0) + (bSync ? psQueue->sSinceBarrierList.count : 0);
	if (ui32Most == 0)
	{
		return 0;
	}
	OCLCommand* psCommand = b->psCommand;
	psCommand->ppsOrderWaits = static_cast<_cl_event**>(OCL_PoolCallocArray(ui32Most, sizeof(_cl_event*)));
	if (psCommand->ppsOrderWaits == nullptr)
	{
		OCL_Log("Failed to allocate memory event wait list");
		return Fail(b, CL_OUT_OF_HOST_MEMORY);
	}
	// Kept apart from the number of waits in use because the array has to be freed with the size
	// it was allocated with.
	psCommand->ui32OrderWaitsRoom = ui32Most;
	const auto Add = [psCommand](cl_event psEarlier) {
		// The event goes into ppsOrderWaits once the command has its place on that event's waiting
		// list, so the array names exactly the places ReleaseOrderWaits must give back. An earlier
		// command without an event yet is passed over.
		if (psEarlier != nullptr && !OCL_IsEventDone(psEarlier) && OCL_AddWaitingCommand(psEarlier, psCommand))
		{
			psCommand->ppsOrderWaits[psCommand->ui32NumOrderWaits++] = psEarlier;
		}
	};
	if (bBarrier)
	{
		Add(static_cast<OCLCommand*>(psBarrier->sCommands.head->value)->psEvent);
	}
	// For commands other than markers and barriers the walk starts at null and adds nothing.
	for (OCLListNode* psEntry = bSync ? psQueue->sSinceBarrierList.head : nullptr; psEntry != nullptr;
	     psEntry = psEntry->next)
	{
		Add(static_cast<OCLCommand*>(psEntry->value)->psEvent);
	}
	return 0;
}

// Gives back the places on the waiting lists; the list itself goes with the command.
void ReleaseOrderWaits(OCLCommand* psCommand)
{
	for (uint32_t i = 0; i < psCommand->ui32NumOrderWaits; i++)
	{
		OCL_RemoveWaitingCommand(psCommand->ppsOrderWaits[i], psCommand);
	}
	// With the counts at zero a second call finds nothing to release. The array stays allocated,
	// as does ui32OrderWaitsRoom, which is needed to free it.
	psCommand->ui32NumOrderWaits = 0;
	psCommand->ui32OrderWaitsDone = 0;
}

void UndoOrderWaits(SetupBuild* b)
{
	// The places have to go before the array, since the array is the record of which events hold
	// them.
	ReleaseOrderWaits(b->psCommand);
	OCL_PoolFreeArray(b->psCommand->ppsOrderWaits, b->psCommand->ui32OrderWaitsRoom, sizeof(_cl_event*));
	b->psCommand->ppsOrderWaits = nullptr;
}

// The node, its edges, the in-order chain and the waiting lists of the events waited for. A
// failure takes back what it made.
uint32_t StepAttach(SetupBuild* b)
{
	OCLCommand* psCommand = b->psCommand;
	const cl_int eError = OCL_AttachCommandToGraph(psCommand);
	if (eError != CL_SUCCESS)
	{
		// A failing step takes back its own work before it returns; its entry in the step table
		// serves for failures of later steps. The same holds for the two failure paths further
		// down.
		UndoAttach(b);
		return Fail(b, eError);
	}
	cl_command_queue psQueue = b->psQueue;
	if (!OCL_IsOutOfOrderQueue(psQueue) && !OCL_CommandListIsEmpty(psQueue->sCommandList))
	{
		// The predecessor is the tail of the queue's list, and the new command joins that list
		// later, in OCL_AppendCommandToQueue. A caller must therefore append one command before it
		// sets up the next, or both would be chained to the same predecessor.
		auto* psPrev = static_cast<OCLCommand*>(OCL_CommandListTail(psQueue->sCommandList)->value);
		psCommand->psPrev = psPrev;
		psPrev->psNext = psCommand;
		// The command learns of the event's changes through its place on the waiting list: a
		// command without it would never be looked at again once found blocked.
		if (psPrev->psEvent != nullptr && !OCL_AddWaitingCommand(psPrev->psEvent, psCommand))
		{
			UndoAttach(b);
			return Fail(b, CL_OUT_OF_RESOURCES);
		}
	}
	// An event that appears twice in the wait list, or is also the predecessor's event, gets one
	// place and one reference per appearance. Undo and retirement go through the same sources, so
	// they give back as many as were taken.
	for (cl_uint i = 0; i < psCommand->ui32NumWaitEvents; i++)
	{
		if (psCommand->ppsWaitList[i] == nullptr)
		{
			OCL_Log("Event wait list is empty");
			UndoAttach(b);
			return Fail(b, CL_OUT_OF_RESOURCES);
		}
		if (!OCL_AddWaitingCommand(psCommand->ppsWaitList[i], psCommand))
		{
			UndoAttach(b);
			return Fail(b, CL_OUT_OF_RESOURCES);
		}
	}
	return 0;
}

// What the attach made: the waiting entries, the chain link and the node.
void UndoAttach(SetupBuild* b)
{
	OCLCommand* psCommand = b->psCommand;
	// The attach may have stopped anywhere, so each place is looked up before it is removed. If
	// the third of four events failed, the first two are found and given back and the others are
	// passed over, including a null entry.
	for (cl_uint i = 0; i < psCommand->ui32NumWaitEvents; i++)
	{
		cl_event psWaited = psCommand->ppsWaitList[i];
		if (psWaited != nullptr && OCL_CommandListFind(psWaited->sWaitingList, psCommand) != nullptr)
		{
			OCL_RemoveWaitingCommand(psWaited, psCommand);
		}
	}
	if (psCommand->psPrev != nullptr)
	{
		cl_event psPrevEvent = psCommand->psPrev->psEvent;
		if (psPrevEvent != nullptr && OCL_CommandListFind(psPrevEvent->sWaitingList, psCommand) != nullptr)
		{
			OCL_RemoveWaitingCommand(psPrevEvent, psCommand);
		}
		// The command was chained on as the last one, so the predecessor has no successor once it
		// is gone.
		psCommand->psPrev->psNext = nullptr;
	}
	psCommand->psPrev = nullptr;
	// A user event has no queue, no wait list and no predecessor; when this runs as the undo of
	// StepAttachUserEvent, the node below is all there is to take back.
	if (b->psQueue != nullptr)
	{
		OCL_CommandListRemove(&b->psQueue->sSinceBarrierList, psCommand);
	}
	if (psCommand->psNode != nullptr)
	{
		OCL_ForgetGraphNode(b->psContext, psCommand->psNode);
		OCL_DiscardGraphNode(psCommand->psNode);
		psCommand->psNode = nullptr;
	}
}

uint32_t StepAttachUserEvent(SetupBuild* b)
{
	OCLCommand* psCommand = b->psCommand;
	OCLCommandGraph* psGraph = b->psContext->psCommandGraph;
	psCommand->psNode = OCL_CreateGraphNode(psGraph, psCommand);
	if (psCommand->psNode == nullptr)
	{
		OCL_Log("Failed to add new user event node to graph.");
		return Fail(b, CL_OUT_OF_RESOURCES);
	}
	// A user event waits for nothing, so its node hangs directly from the root.
	if (!OCL_AddGraphEdge(OCL_GetGraphRoot(psGraph), psCommand->psNode))
	{
		OCL_Log("Failed to connect new user event node to root node.");
		OCL_DiscardGraphNode(psCommand->psNode);
		psCommand->psNode = nullptr;
		return Fail(b, CL_OUT_OF_RESOURCES);
	}
	return 0;
}

uint32_t StepData(SetupBuild* b)
{
	if (!OCL_AllocCommandData(b->psCommand))
	{
		OCL_Log("Allocation of command union data failed");
		return Fail(b, CL_OUT_OF_HOST_MEMORY);
	}
	return 0;
}

void UndoData(SetupBuild* b)
{
	// Kernel launch data comes from OCL_AllocNDRangeData and has its own release function; the
	// data of other commands is a plain pool block. OCL_FreeDetachedCommand makes the same choice,
	// and both must follow any change in OCL_AllocCommandData.
	if (OCL_IsKernelCommand(b->psCommand))
	{
		OCL_FreeNDRangeData(b->psCommand->psData);
	}
	else
	{
		OCL_PoolFree(b->psCommand->psData);
	}
}

// The event record and its sync slot; the messages differ between the two kinds of set-up.
uint32_t NewEvent(SetupBuild* b, const char* pszNoEvent, const char* pszNoSlot)
{
	auto* psEvent = static_cast<_cl_event*>(OCL_PoolCalloc(sizeof(_cl_event)));
	if (psEvent == nullptr)
	{
		OCL_Log("%s", pszNoEvent);
		return Fail(b, CL_OUT_OF_HOST_MEMORY);
	}
	psEvent->psContext = b->psContext;
	psEvent->psCommand = b->psCommand;
	// Command and event point at each other from here on. Each failure path below clears this link
	// before it frees the event, so that the undo steps do not find a dangling pointer in the
	// command.
	b->psCommand->psEvent = psEvent;
	if (!OCL_AllocEventSyncObject(psEvent, &psEvent->psSyncBlock, &psEvent->ui32SyncSlot))
	{
		OCL_Log("%s", pszNoSlot);
		b->psCommand->psEvent = nullptr;
		OCL_PoolFree(psEvent);
		return Fail(b, CL_OUT_OF_HOST_MEMORY);
	}
	if (!OCL_RegisterEvent(psEvent))
	{
		OCL_Log("%s", pszNoEvent);
		// The slot was taken already and has to be marked unused again, or it would stay occupied
		// with no event to release it.
		OCL_SetSyncSlotStatus(psEvent->psSyncBlock, psEvent->ui32SyncSlot, OCL_SYNC_OBJECT_UNUSED);
		b->psCommand->psEvent = nullptr;
		OCL_PoolFree(psEvent);
		return Fail(b, CL_OUT_OF_HOST_MEMORY);
	}
	// This one reference belongs to the command and is dropped at the end of OCL_RetireCommand.
	// The set-up functions add the application's reference when they hand the event out.
	psEvent->i32RefCount = 1;
	psEvent->i32AppRefCount = 0;
	psEvent->sWaitingList = OCL_CommandListInit();
	psEvent->sCallbackTasks = OCL_EventCallbackListInit();
	psEvent->i32Status = OCL_EVENT_UNUSED;
	psEvent->pvDispatch = OCL_GetDispatchTable();
	b->psEvent = psEvent;
	return 0;
}

uint32_t StepEvent(SetupBuild* b)
{
	if (NewEvent(b, "Allocation of event object failed", "Creation of sync object failed") != 0)
	{
		return kFailed;
	}
	OCL_SetEventStatus(b->psEvent, CL_QUEUED);
	return 0;
}

uint32_t StepUserEvent(SetupBuild* b)
{
	if (NewEvent(b, "Failed to allocate memory for event", "Failed to create Sync Object") != 0)
	{
		return kFailed;
	}
	if (!OCL_EventListAppend(&b->psContext->sUserEventList, b->psEvent))
	{
		OCL_Log("Failed to attach user event to context");
		// The event is taken apart by hand instead of being released: releasing the last reference
		// would free the command along with it, and the undo steps still have to work on that
		// command.
		OCL_SetSyncSlotStatus(b->psEvent->psSyncBlock, b->psEvent->ui32SyncSlot, OCL_SYNC_OBJECT_UNUSED);
		b->psCommand->psEvent = nullptr;
		OCL_UnregisterEvent(b->psEvent);
		OCL_PoolFree(b->psEvent);
		return Fail(b, CL_OUT_OF_HOST_MEMORY);
	}
	return 0;
}

// The steps run from top to bottom. The event is made last, so nothing after it can fail and it
// needs no undo; the same is true of the user event table.
const OCLSetupStep<SetupBuild> kEnqueueSteps[] = {
	{nullptr, StepCommand, UndoCommand},
	{nullptr, StepOrderWaits, UndoOrderWaits},
	{nullptr, StepAttach, UndoAttach},
	{nullptr, StepData, UndoData},
	{nullptr, StepEvent, nullptr},
};

const OCLSetupStep<SetupBuild> kUserEventSteps[] = {
	{nullptr, StepCommand, UndoCommand},
	{nullptr, StepAttachUserEvent, UndoAttach},
	{nullptr, StepData, UndoData},
	{nullptr, StepUserEvent, nullptr},
};

// ---- Retirement helpers ----------------------------------------------------------------------------------

uint32_t ReleaseMemObjOfCommand(cl_mem memobj, void*)
{
	// The command is included in both counts, the total and the one for commands, so both go down
	// before the check whether the object can be freed. A failed free is logged and does not hold
	// up the retirement.
	memobj->i32RefCount--;
	memobj->i32CommandRefCount--;
	if (!OCL_FreeUnusedMemObj(memobj, nullptr))
	{
		OCL_Log("Failed to free unused mem object.");
	}
	return 0;
}

// Returns non-zero to stop the walk in OCL_ReleaseCommandSamplers. The sampler becomes a candidate
// for freeing when the last command using it has left its list.
uint32_t ReleaseSamplerOfCommand(cl_sampler sampler, void* pvCommand)
{
	auto* psCommand = static_cast<OCLCommand*>(pvCommand);
	int bFound = 0;
	OCL_CommandListRemove(&sampler->sCommandList, psCommand, &bFound);
	if (!bFound)
	{
		OCL_Log("Failed to remove command from linked list of sampler.");
		return 1;
	}
	if (OCL_CommandListIsEmpty(sampler->sCommandList))
	{
		uint32_t bFreed = 0;
		if (!OCL_FreeUnusedSampler(sampler, &bFreed))
		{
			OCL_Log("Failed to free unused sampler.");
			return 1;
		}
	}
	return 0;
}

// ---- Acquire and release of shared objects -------------------------------------------------------------

enum class SharedKind
{
	EGL,
	Gralloc
};

cl_int CheckSharedObject(cl_mem memobj, cl_context context, SharedKind eKind)
{
	cl_int eError = CL_SUCCESS;
	if (!OCL_IsMemObjValid(memobj, context, &eError))
	{
		OCL_Log("Invalid memory object");
		return eError;
	}
	// An EGL object has to be an image that was imported from an EGLImage, a gralloc object a
	// buffer that carries a gralloc handle. The two kinds also report a mismatch with different
	// codes, CL_INVALID_EGL_OBJECT_KHR and CL_INVALID_MEM_OBJECT.
	if (eKind == SharedKind::EGL)
	{
		if (!OCL_IsImageType(memobj->eObjectType))
		{
			OCL_Log("Memory object not an image");
			return CL_INVALID_EGL_OBJECT_KHR;
		}
		if (OCL_GetImageData(memobj)->psImportedSource == nullptr)
		{
			OCL_Log("Memory object not made from an EGLImage");
			return CL_INVALID_EGL_OBJECT_KHR;
		}
		return CL_SUCCESS;
	}
	if (memobj->eObjectType != CL_MEM_OBJECT_BUFFER)
	{
		OCL_Log("Memory object not a buffer");
		return CL_INVALID_MEM_OBJECT;
	}
	if (memobj->psGrallocHandle == nullptr)
	{
		OCL_Log("Memory object not made from a gralloc allocation");
		return CL_INVALID_MEM_OBJECT;
	}
	return CL_SUCCESS;
}

cl_int EnqueueSharedObjects(cl_command_queue queue, cl_uint num_objects, const cl_mem* mem_objects,
                            cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event,
                            SharedKind eKind, int32_t eType)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_COMMAND_QUEUE;
	}
	// The body is a lambda so that its early returns all come back to the one
	// OCL_LeaveGlobalContext below.
	const cl_int eError = [&]() -> cl_int {
		// No objects and no array is a request to do nothing: it succeeds before the queue is
		// looked at, makes no command and leaves *event unwritten. A count without an array, or an
		// array without a count, is an error.
		if (num_objects == 0 && mem_objects == nullptr)
		{
			return CL_SUCCESS;
		}
		if (num_objects == 0 || mem_objects == nullptr)
		{
			OCL_Log("Incorrect value for memory objects.");
			return CL_INVALID_VALUE;
		}
		if (!OCL_IsCommandQueueValid(queue))
		{
			OCL_Log("Invalid command queue");
			return CL_INVALID_COMMAND_QUEUE;
		}
		// The objects and the wait list are checked in full before the set-up, so a bad argument
		// is turned down while there is still no command to take back.
		for (cl_uint i = 0; i < num_objects; i++)
		{
			const cl_int eObjectError = CheckSharedObject(mem_objects[i], queue->psContext, eKind);
			if (eObjectError != CL_SUCCESS)
			{
				return eObjectError;
			}
		}
		cl_int eSetup = OCL_ValidateEventWaitList(event_wait_list, queue, num_events_in_wait_list);
		if (eSetup != CL_SUCCESS)
		{
			OCL_Log("Failed validation of enqueue wait list.");
			return eSetup;
		}
		OCLCommand* psCommand = nullptr;
		eSetup = OCL_SetupEventsAndCommandQueues(event, queue, eType, event_wait_list, num_events_in_wait_list,
		                                         &psCommand);
		if (eSetup != CL_SUCCESS)
		{
			OCL_Log("Failed setup of events and command queues.");
			return eSetup;
		}
		for (cl_uint i = 0; i < num_objects; i++)
		{
			if (!OCL_MemObjListAppend(&psCommand->sMemObjList, mem_objects[i]))
			{
				OCL_Log("Failed to add buffer to command's mem object list.");
				eSetup = CL_OUT_OF_RESOURCES;
				break;
			}
			// This is the reference that ReleaseMemObjOfCommand gives back at retirement; it keeps
			// the object alive if the application releases it while the command is pending.
			OCL_RetainMemObjForCommand(mem_objects[i]);
		}
		OCL_AppendCommandToQueue(queue, psCommand);
		if (OCL_IsProfilingQueue(queue))
		{
			psCommand->psEvent->ui64Submit = OCL_GetTimestampNs(nullptr);
		}
		// The event counts as a live object when the application receives it; one used internally
		// is not counted.
		if (event != nullptr)
		{
			OCL_IncLiveObjectCount(psGC);
		}
		return eSetup;
	}();
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

}  // namespace

const char* OCL_GetCommandTypeName(const OCLCommand* psCommand)
{
	if (psCommand == nullptr)
	{
		return "Null command";
	}
	for (const TypeName& sName : kTypeNames)
	{
		if (sName.eType == psCommand->eCommandType)
		{
			return sName.pszName;
		}
	}
	return "Unknown command type";
}

uint32_t OCL_IsKernelCommand(const OCLCommand* psCommand)
{
	return psCommand->eCommandType == OCL_COMMAND_NDRANGE_KERNEL || psCommand->eCommandType == OCL_COMMAND_TASK ? 1
	                                                                                                         : 0;
}

uint32_t OCL_AppendCommandToQueue(cl_command_queue queue, OCLCommand* psCommand)
{
	if (!OCL_CommandListAppend(&queue->sCommandList, psCommand))
	{
		OCL_Log("Failed to add command to command_queue command list.");
		return 0;
	}
	// Remembering the entry lets OCL_RetireCommand take the command out without searching the
	// queue.
	psCommand->psQueueEntry = OCL_CommandListTail(queue->sCommandList);
	return 1;
}

cl_int OCL_ValidateEventWaitList(const cl_event* event_wait_list, cl_command_queue queue, cl_uint num_events)
{
	// List and count must agree: null with 2 events gives true != false and is refused, a list
	// with 0 events gives false != true and is refused too, while null with 0 passes and skips the
	// loop.
	if ((event_wait_list == nullptr) != (num_events == 0))
	{
		OCL_Log("Invalid event wait list");
		return CL_INVALID_EVENT_WAIT_LIST;
	}
	for (cl_uint i = 0; i < num_events; i++)
	{
		if (!OCL_IsEventValid(event_wait_list[i]))
		{
			OCL_Log("Invalid event object");
			return CL_INVALID_EVENT_WAIT_LIST;
		}
		// The queue is dereferenced here, so callers have to validate it first.
		if (event_wait_list[i]->psContext != queue->psContext)
		{
			OCL_Log("Differing contexts in command queue and event objects");
			return CL_INVALID_CONTEXT;
		}
	}
	return CL_SUCCESS;
}

cl_int OCL_SetupEventsAndCommandQueues(cl_event* event_ret, cl_command_queue queue, int32_t eType,
                                       const cl_event* event_wait_list, cl_uint num_events_in_wait_list,
                                       OCLCommand** ppsCommand)
{
	if (*OCL_GetGlobalContextPtr() == nullptr)
	{
		return CL_OUT_OF_HOST_MEMORY;
	}
	SetupBuild b{queue->psContext, queue, eType, event_wait_list, num_events_in_wait_list, nullptr, nullptr, CL_SUCCESS};
	if (OCL_RunSetupSteps(kEnqueueSteps, &b) != 0)
	{
		return b.eError;
	}
	// Reached once all steps have succeeded; a failed set-up returns before it.
	OCL_SettleSinceBarrierList(b.psCommand);
	cl_int eError = CL_SUCCESS;
	if (OCL_IsProfilingQueue(queue))
	{
		b.psEvent->ui64Queued = OCL_GetTimestampNs(&eError);
	}
	if (event_ret != nullptr)
	{
		// One reference for the command and one for the application. Without event_ret the count
		// stays at the 1 set by NewEvent, and the event can go as soon as the command retires and
		// nothing else holds it.
		b.psEvent->i32RefCount = 2;
		b.psEvent->i32AppRefCount = 1;
		*event_ret = b.psEvent;
	}
	*ppsCommand = b.psCommand;
	return eError;
}

cl_int OCL_SetupUserEventCommand(cl_context context, cl_event* pEvent)
{
	SetupBuild b{context, nullptr, OCL_COMMAND_USER, nullptr, 0, nullptr, nullptr, CL_SUCCESS};
	if (OCL_RunSetupSteps(kUserEventSteps, &b) != 0)
	{
		return b.eError;
	}
	cl_event psEvent = b.psEvent;
	// A user event is handed out in every case, so it starts with the command's reference and the
	// application's. OpenCL defines CL_SUBMITTED as its first status; the integer that StepData
	// allocated for it is set to the same value.
	psEvent->i32RefCount = 2;
	psEvent->i32AppRefCount = 1;
	OCL_SetEventStatus(psEvent, CL_SUBMITTED);
	*static_cast<int32_t*>(b.psCommand->psData) = CL_SUBMITTED;
	*pEvent = psEvent;
	return CL_SUCCESS;
}

// The records every command makes come from the block pool.
static_assert(sizeof(OCLCommand) <= OCLBlockPool::kLargestBlock && sizeof(_cl_event) <= OCLBlockPool::kLargestBlock &&
                  sizeof(OCLTransferData) <= OCLBlockPool::kLargestBlock &&
                  sizeof(OCLMapData) <= OCLBlockPool::kLargestBlock,
              "a command's records fit a pool block");

uint32_t OCL_AllocCommandData(OCLCommand* psCommand)
{
	const int32_t eType = psCommand->eCommandType;
	if (eType == OCL_COMMAND_NDRANGE_KERNEL || eType == OCL_COMMAND_TASK)
	{
		psCommand->psData = OCL_AllocNDRangeData();
		return psCommand->psData != nullptr ? 1 : 0;
	}
	size_t uiBytes = 0;
	// The map types are ruled out by name because they need an OCLMapData, which they share with
	// the unmap command below.
	if (IsTransferType(eType) && eType != OCL_COMMAND_MAP_BUFFER && eType != OCL_COMMAND_MAP_IMAGE)
	{
		uiBytes = sizeof(OCLTransferData);
	}
	else if (eType == OCL_COMMAND_USER)
	{
		uiBytes = sizeof(int32_t);
	}
	else if (eType == OCL_COMMAND_MAP_BUFFER || eType == OCL_COMMAND_MAP_IMAGE || eType == OCL_COMMAND_UNMAP_MEM_OBJECT)
	{
		uiBytes = sizeof(OCLMapData);
	}
	// Types such as markers and barriers carry no data. That is a success with psData left null,
	// so code that reads psData has to go by the command type.
	if (uiBytes == 0)
	{
		return 1;
	}
	psCommand->psData = OCL_PoolCalloc(uiBytes);
	return psCommand->psData != nullptr ? 1 : 0;
}

uint32_t OCL_AddWaitingCommand(_cl_event* psEvent, OCLCommand* psCommand)
{
	if (!OCL_CommandListAppend(&psEvent->sWaitingList, psCommand))
	{
		OCL_Log("Failed to append command to event's waiting list");
		return 0;
	}
	// The place on the waiting list holds a reference, so an event lives at least as long as a
	// command waits for it. This is what lets a command read its wait list and its predecessor's
	// event at retirement, even if the application has released them.
	OCL_RetainEvent(psEvent, 0);
	return 1;
}

uint32_t OCL_RemoveWaitingCommand(_cl_event* psEvent, OCLCommand* psCommand)
{
	int bFound = 0;
	OCL_CommandListRemove(&psEvent->sWaitingList, psCommand, &bFound);
	// Without a matching place no reference is dropped, since it would be somebody else's.
	if (!bFound)
	{
		OCL_Log("Failed to remove command from event's waiting list.");
		return 0;
	}
	// Comes after the list has been changed, because this may be the last reference and the event,
	// list included, may be gone afterwards.
	OCL_ReleaseEvent(psEvent, 0, 0);
	return 1;
}

// Looks for the end of the work in three places: the event's status, the primitive of a copy on
// the transfer queue, and the event's sync slot. Ending in error counts as complete, so the caller
// has to test for an error separately. The call is not a pure query, as a finished copy is counted
// on the way.
uint32_t OCL_IsCommandComplete(const OCLCommand* psCommand)
{
	if (psCommand == nullptr)
	{
		OCL_Log("Invalid command");
		return 0;
	}
	cl_event event = psCommand->psEvent;
	if (event == nullptr)
	{
		return 0;
	}
	if (OCL_GetEventEffectiveStatus(event) == CL_COMPLETE || OCL_IsEventInError(event))
	{
		return 1;
	}
	// A copy on the transfer queue is finished when its own primitive is reached.
	if (OCL_IsTransferOnGPU(psCommand) && OCL_IsSyncPrimReached(event->psSyncPrim) && event->psSyncBlock != nullptr)
	{
		OCL_CountTransferDone(psCommand);
		return 1;
	}
	return event->psSyncBlock != nullptr &&
	               OCL_GetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot) == OCL_SYNC_OBJECT_DONE
	           ? 1
	           : 0;
}

OCL_TRANSFER_REFUSAL OCL_EndRefusedTransfer()
{
	// Goes on when there is a reset that has not been dealt with yet, and then has to find the
	// copy it belongs to. The caller must make sure that the global context exists.
	if (!OCL_TakeTransferReset())
	{
		return OCL_TRANSFER_NO_NEW_REFUSAL;
	}
	// The queue runs its copies in the order they were handed to it (ui32JobRef, of every context).
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	OCLCommand* psRefused = nullptr;
	for (OCLListNode* psCtx = OCL_ContextListHead(psGC->sContextList); psCtx != nullptr; psCtx = psCtx->next)
	{
		OCL_ForEachRunningCommand(
			static_cast<_cl_context*>(psCtx->value),
			[](OCLCommand* psCommand, void* pvRefused) {
				auto* ppsRefused = static_cast<OCLCommand**>(pvRefused);
				// Of the copies that are over but not yet counted, the oldest is the refused one,
				// because the queue works in order and earlier copies were counted before. The
				// signed difference keeps the order when the counter wraps: 0xFFFFFFFE - 2 is
				// 0xFFFFFFFC, or -4, so job 0xFFFFFFFE is older than job 2. This holds while the
				// two are less than 2^31 jobs apart.
				if (IsTransferOverUncounted(psCommand) &&
				    (*ppsRefused == nullptr ||
				     static_cast<int32_t>(psCommand->ui32JobRef - (*ppsRefused)->ui32JobRef) < 0))
				{
					*ppsRefused = psCommand;
				}
			},
			&psRefused);
	}
	// The refusal was new, yet no copy on the running lists is over and uncounted; the caller
	// learns this from a result of its own.
	if (psRefused == nullptr)
	{
		return OCL_TRANSFER_NO_QUEUED_COPY_TAKES;
	}
	// With jobs 6 and 7 both over and uncounted, 6 - 7 = -1 picks job 6. It ends in error, while
	// job 7 stays as it is and can be counted done later.
	OCL_MarkCommandAbnormal(psRefused, nullptr);
	return OCL_TRANSFER_QUEUED_COPY_ENDED;
}

void OCL_SettleQueuedTransfers()
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	for (OCLListNode* psCtx = OCL_ContextListHead(psGC->sContextList); psCtx != nullptr; psCtx = psCtx->next)
	{
		OCL_ForEachRunningCommand(
			static_cast<_cl_context*>(psCtx->value),
			[](OCLCommand* psCommand, void*) {
				const cl_event event = psCommand->psEvent;
				// Copies that are in error, already counted or without a usable primitive are
				// passed over, as there is nothing to wait for. The test is made afresh for each
				// command because counting one copy may have put another in error.
				if (!OCL_IsTransferOnGPU(psCommand) || OCL_IsEventInError(event) || event->psSyncBlock == nullptr ||
				    event->psSyncPrim == nullptr || event->psSyncPrim->hSyncPrim == nullptr ||
				    OCL_GetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot) == OCL_SYNC_OBJECT_DONE)
				{
					return;
				}
				// Blocks when the primitive has not been reached yet. If the wait fails, the copy
				// stays uncounted.
				if (OCL_IsSyncPrimReached(event->psSyncPrim) || OCL_WaitForTransferSyncPrim(event->psSyncPrim))
				{
					OCL_CountTransferDone(psCommand);
				}
			},
			nullptr);
	}
	// Picks up a refusal that no call of OCL_CountTransferDone has asked about, for example when
	// no copy in the loop was counted.
	OCL_EndRefusedTransfer();
}

void OCL_CountTransferDone(const OCLCommand* psCommand)
{
	cl_event event = psCommand->psEvent;
	// The sync block must not be null here; both callers test it beforehand.
	if (OCL_GetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot) == OCL_SYNC_OBJECT_DONE)
	{
		return;  // counted already, or ended in error
	}
	// The reset of a refused copy is written before its update: asked for before any copy counts.
	OCL_EndRefusedTransfer();
	// Tested after the call above, which may have found that this very copy was the refused one.
	// It must then not be written down as done.
	if (!OCL_IsEventInError(event))
	{
		OCL_SetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot, OCL_SYNC_OBJECT_DONE);
	}
}

uint32_t OCL_IsEventDone(cl_event psEvent)
{
	// Through OCL_IsCommandComplete this can count a finished copy and write its slot, so the
	// answer may change shared state.
	return OCL_IsEventInError(psEvent) || OCL_IsCommandComplete(psEvent->psCommand) ? 1 : 0;
}

// Ends a command whose work is over: it settles the status, gives back what the command holds on
// memory objects, samplers, kernel and events, and moves it from the queue's active list to the
// retired list. The record may outlive this call, as the application or a later command can still
// hold the event. A return of 0 means that the steps after the failing one were not done.
uint32_t OCL_RetireCommand(OCLCommand* psCommand)
{
	cl_event event = psCommand->psEvent;
	const bool bUserEvent = psCommand->eCommandType == OCL_COMMAND_USER;
	cl_command_queue psQueue = psCommand->psQueue;
	event->bSentToGPU = 0;
	if (!bUserEvent && OCL_IsProfilingQueue(psQueue))
	{
		cl_int eClock = CL_SUCCESS;
		event->ui64End = OCL_GetTimestampNs(&eClock);
		// Returns before anything has been released, so the command still has all its references
		// and its place in the queue.
		if (eClock != CL_SUCCESS)
		{
			OCL_Log("Failed to get profiling time.");
			return 0;
		}
	}
	// This passes errors down an in-order chain: if copy A was refused, B behind it retires in
	// error instead of complete, and C behind B then finds B's event in error. It has to come
	// before the branch below, which chooses between the two endings.
	if (!OCL_IsEventInError(event) && WaitedForFailedWork(psCommand))
	{
		OCL_SetEventStatus(event, OCL_EVENT_ERROR);
	}
	if (OCL_IsEventInError(event))
	{
		OCL_EndMapCommandInError(psCommand);
	}
	else
	{
		if (event->psSyncBlock != nullptr)
		{
			OCL_SetSyncSlotStatus(event->psSyncBlock, event->ui32SyncSlot, OCL_SYNC_OBJECT_UNUSED);
			// The slot may be given to another event from now on. Clearing the pointer makes
			// OCL_IsCommandComplete rely on the status and not on a slot that is no longer this
			// event's.
			event->psSyncBlock = nullptr;
		}
		OCL_SetEventStatus(event, CL_COMPLETE);
	}
	// A Task is a launch like any other: its printf output is printed too.
	if (OCL_IsKernelCommand(psCommand))
	{
		OCL_FlushPrintfBuffer(psCommand->psData);
	}
	OCL_MemObjListForEach(psCommand->sMemObjList, ReleaseMemObjOfCommand, nullptr);
	OCL_MemObjListClear(&psCommand->sMemObjList);
	if (!OCL_ReleaseCommandSamplers(psCommand))
	{
		OCL_Log("Failed to remove any sampler references.");
		return 0;
	}
	if (OCL_IsKernelCommand(psCommand) && !OCL_DetachKernelCommand(psCommand))
	{
		OCL_Log("Failed to remove any kernel references.");
		return 0;
	}
	if (!OCL_LeaveRunningList(psCommand))
	{
		OCL_Log("Failed to remove completed command from the running list.");
		return 0;
	}
	if (!bUserEvent)
	{
		// Finding the command already retired means that psQueueEntry lies in sRetiredList, and
		// removing it from sCommandList would damage both lists.
		if (psCommand->psQueueEntry == nullptr || psCommand->bRetired)
		{
			OCL_Log("Failed to remove command from command queue.");
			return 0;
		}
		OCL_CommandListRemoveNode(&psQueue->sCommandList, psCommand->psQueueEntry);
		psCommand->psQueueEntry = nullptr;
		OCL_CommandListRemove(&psQueue->sSinceBarrierList, psCommand);
		if (!OCL_CommandListAppend(&psQueue->sRetiredList, psCommand))
		{
			return 0;
		}
		psCommand->psQueueEntry = OCL_CommandListTail(psQueue->sRetiredList);
		// Tells OCL_DetachUnusedCommand that psQueueEntry now belongs to the retired list.
		psCommand->bRetired = 1;
	}
	// Each removal drops a reference and may free the event waited for. That is why the error
	// check of WaitedForFailedWork had to be made earlier.
	for (cl_uint i = 0; i < psCommand->ui32NumWaitEvents; i++)
	{
		OCL_RemoveWaitingCommand(psCommand->ppsWaitList[i], psCommand);
	}
	if (cl_event psPrevEvent = PredecessorEvent(psCommand))
	{
		OCL_RemoveWaitingCommand(psPrevEvent, psCommand);
	}
	ReleaseOrderWaits(psCommand);
	// Has to be the last step, since the command may be freed with its event; nothing may read
	// psCommand after this.
	if (psCommand->psEvent != nullptr)
	{
		// The command's reference: freeing the event frees the command.
		OCL_ReleaseEvent(psCommand->psEvent, 0, 0);
	}
	else if (!OCL_FreeUnusedCommand(psCommand, nullptr))
	{
		OCL_Log("Failed to free unused command.");
	}
	return 1;
}

uint32_t OCL_ReleaseCommandSamplers(OCLCommand* psCommand)
{
	const uint32_t ui32Failed = OCL_SamplerListForEachUntil(psCommand->sSamplerList, ReleaseSamplerOfCommand, psCommand);
	// The list is emptied even after a failure, so a repeated call finds no samplers to release.
	OCL_SamplerListClear(&psCommand->sSamplerList);
	return ui32Failed == 0 ? 1 : 0;
}

uint32_t OCL_FreeUnusedCommand(OCLCommand* psCommand, uint32_t* pbFreed)
{
	return OCL_DeferredFreeEnabled() ? OCL_FreeUnusedCommand_Defer(psCommand, pbFreed)
	                                 : OCL_FreeUnusedCommand_Immediate(psCommand, pbFreed);
}

uint32_t OCL_DetachUnusedCommand(OCLCommand* psCommand)
{
	// Joins the neighbours so that neither keeps a pointer to the record about to be freed: in a
	// chain A, B, C, detaching B leaves A and C linked to each other.
	if (psCommand->psPrev != nullptr)
	{
		psCommand->psPrev->psNext = psCommand->psNext;
	}
	if (psCommand->psNext != nullptr)
	{
		psCommand->psNext->psPrev = psCommand->psPrev;
	}
	psCommand->psPrev = nullptr;
	psCommand->psNext = nullptr;
	// A user event was never on a queue, so unlinking it is all there is to do.
	if (psCommand->eCommandType == OCL_COMMAND_USER)
	{
		return 1;
	}
	// A command that has not been retired is refused: its entry would be in sCommandList, not in
	// the list changed below.
	if (!psCommand->bRetired || psCommand->psQueueEntry == nullptr)
	{
		return 0;
	}
	OCL_CommandListRemoveNode(&psCommand->psQueue->sRetiredList, psCommand->psQueueEntry);
	psCommand->psQueueEntry = nullptr;
	return 1;
}

void OCL_FreeDetachedCommand(OCLCommand* psCommand)
{
	if (psCommand->eCommandType != OCL_COMMAND_USER && OCL_IsKernelCommand(psCommand))
	{
		OCL_FreeNDRangeData(psCommand->psData);
	}
	else
	{
		OCL_PoolFree(psCommand->psData);
	}
	OCL_PoolFreeArray(psCommand->ppsWaitList, psCommand->ui32NumWaitEvents, sizeof(_cl_event*));
	// Freed by its room and not by ui32NumOrderWaits, which ReleaseOrderWaits has set to 0 by now.
	OCL_PoolFreeArray(psCommand->ppsOrderWaits, psCommand->ui32OrderWaitsRoom, sizeof(_cl_event*));
	OCL_PoolFree(psCommand);
}

uint32_t OCL_FreeUnusedCommand_Immediate(OCLCommand* psCommand, uint32_t* pbFreed)
{
	if (pbFreed != nullptr)
	{
		*pbFreed = 0;
	}
	// While the event exists the command has to stay, because the event points back to it. This is
	// a success with *pbFreed at 0, so a caller that needs to know whether the record is gone must
	// look at pbFreed and not at the result.
	if (psCommand->psEvent != nullptr)
	{
		return 1;
	}
	// Type and queue are copied out now because they are needed after the record has been freed.
	const bool bUserEvent = psCommand->eCommandType == OCL_COMMAND_USER;
	cl_command_queue psQueue = psCommand->psQueue;
	if (!OCL_DetachUnusedCommand(psCommand))
	{
		return 0;
	}
	OCL_FreeDetachedCommand(psCommand);
	if (pbFreed != nullptr)
	{
		*pbFreed = 1;
	}
	// The queue itself may have been kept just for this command, so it is offered for freeing once
	// the command is gone. Under deferred freeing this is not done here.
	if (!bUserEvent && !OCL_DeferredFreeEnabled() && !OCL_FreeUnusedCommandQueue(psQueue, nullptr))
	{
		OCL_Log("Failed to free unused command queue.");
		return 0;
	}
	return 1;
}

cl_int VLT_clEnqueueAcquireEGLObjectsKHR(cl_command_queue queue, cl_uint num_objects, const cl_mem* mem_objects,
                                         cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                         cl_event* event)
{
	// Acquire and release go through the same checks and set-up; they differ in the command type
	// recorded, which decides what is done when the command runs.
	return EnqueueSharedObjects(queue, num_objects, mem_objects, num_events_in_wait_list, event_wait_list, event,
	                            SharedKind::EGL, OCL_COMMAND_ACQUIRE_EGL_OBJECTS);
}

cl_int VLT_clEnqueueReleaseEGLObjectsKHR(cl_command_queue queue, cl_uint num_objects, const cl_mem* mem_objects,
                                         cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                         cl_event* event)
{
	return EnqueueSharedObjects(queue, num_objects, mem_objects, num_events_in_wait_list, event_wait_list, event,
	                            SharedKind::EGL, OCL_COMMAND_RELEASE_EGL_OBJECTS);
}

cl_int VLT_clEnqueueAcquireGrallocObjectsVLT(cl_command_queue queue, cl_uint num_objects, const cl_mem* mem_objects,
                                             cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                             cl_event* event)
{
	// The gralloc pair takes buffers where the EGL pair takes images; queue, wait list and event
	// are handled alike.
	return EnqueueSharedObjects(queue, num_objects, mem_objects, num_events_in_wait_list, event_wait_list, event,
	                            SharedKind::Gralloc, OCL_COMMAND_ACQUIRE_GRALLOC_OBJECTS);
}

cl_int VLT_clEnqueueReleaseGrallocObjectsVLT(cl_command_queue queue, cl_uint num_objects, const cl_mem* mem_objects,
                                             cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                             cl_event* event)
{
	return EnqueueSharedObjects(queue, num_objects, mem_objects, num_events_in_wait_list, event_wait_list, event,
	                            SharedKind::Gralloc, OCL_COMMAND_RELEASE_GRALLOC_OBJECTS);
}
