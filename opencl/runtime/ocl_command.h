// Commands: every clEnqueue* call and clCreateUserEvent becomes one OCLCommand with exactly one
// event. This unit owns the command record and its per-type data, the common set-up that every
// enqueue operation calls (command, graph node, event, sync slot), the validation of event wait
// lists, the completion test, retirement and freeing of a command, and the EGL-image and gralloc
// acquire and release commands.
//
// A command moves: queue command list (enqueue) -> graph node -> flush batch -> context running
// list -> queue retired list (retirement) -> freed with its event. Everything runs under the
// global mutex. May call: the graph, events, sync-object blocks, memory objects, samplers, the
// queue unit, the context unit.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_list.h"

// Command types: the OpenCL command-type values plus the runtime's own.
enum OCL_COMMAND_TYPE : int32_t
{
	OCL_COMMAND_WAIT_FOR_EVENTS = -1,
	OCL_COMMAND_NDRANGE_KERNEL = 0x11F0,
	OCL_COMMAND_TASK = 0x11F1,
	OCL_COMMAND_NATIVE_KERNEL = 0x11F2,
	OCL_COMMAND_READ_BUFFER = 0x11F3,
	OCL_COMMAND_WRITE_BUFFER = 0x11F4,
	OCL_COMMAND_COPY_BUFFER = 0x11F5,
	OCL_COMMAND_READ_IMAGE = 0x11F6,
	OCL_COMMAND_WRITE_IMAGE = 0x11F7,
	OCL_COMMAND_COPY_IMAGE = 0x11F8,
	OCL_COMMAND_COPY_IMAGE_TO_BUFFER = 0x11F9,
	OCL_COMMAND_COPY_BUFFER_TO_IMAGE = 0x11FA,
	OCL_COMMAND_MAP_BUFFER = 0x11FB,
	OCL_COMMAND_MAP_IMAGE = 0x11FC,
	OCL_COMMAND_UNMAP_MEM_OBJECT = 0x11FD,
	OCL_COMMAND_MARKER = 0x11FE,
	OCL_COMMAND_ACQUIRE_GL_OBJECTS = 0x11FF,
	OCL_COMMAND_RELEASE_GL_OBJECTS = 0x1200,
	OCL_COMMAND_READ_BUFFER_RECT = 0x1201,
	OCL_COMMAND_WRITE_BUFFER_RECT = 0x1202,
	OCL_COMMAND_COPY_BUFFER_RECT = 0x1203,
	OCL_COMMAND_USER = 0x1204,
	OCL_COMMAND_BARRIER = 0x1205,
	OCL_COMMAND_MIGRATE_MEM_OBJECTS = 0x1206,
	OCL_COMMAND_FILL_BUFFER = 0x1207,
	OCL_COMMAND_FILL_IMAGE = 0x1208,
	OCL_COMMAND_ACQUIRE_EGL_OBJECTS = 0x202D,
	OCL_COMMAND_RELEASE_EGL_OBJECTS = 0x202E,
	OCL_COMMAND_ACQUIRE_GRALLOC_OBJECTS = 0x40D2,
	OCL_COMMAND_RELEASE_GRALLOC_OBJECTS = 0x40D3,
};

struct OCLGraphNode;

struct OCLCommand
{
	_cl_command_queue* psQueue;   // null for a user event
	_cl_event* psEvent;           // cleared when the event is freed first
	OCLList sMemObjList;          // each entry holds a reference and a command reference
	OCLList sSamplerList;         // each entry puts the command on the sampler's command list
	_cl_event** ppsWaitList;      // private copy of the application's wait list
	uint32_t ui32NumWaitEvents;
	int32_t eCommandType;         // OCL_COMMAND_TYPE
	uint32_t ui32Flags;
	void* psData;                 // per-type data
	OCLGraphNode* psNode;         // null once the flush has taken the command
	uint32_t ui32Number;          // the context's command counter at creation
	OCLCommand* psPrev;           // neighbours in an in-order queue's chain
	OCLCommand* psNext;
	// Work the command is ordered after without the application naming it, taken by a flush or
	// not: on an out-of-order queue the last barrier before it, and for a marker or barrier every
	// command enqueued since that barrier or the previous marker, and that marker. Each entry
	// holds a place on the event's waiting list until the command retires; the leading
	// ui32OrderWaitsDone entries are known to be done.
	_cl_event** ppsOrderWaits;
	uint32_t ui32OrderWaitsRoom; // entries ppsOrderWaits was made with
	uint32_t ui32NumOrderWaits;
	uint32_t ui32OrderWaitsDone;
	// While running: its entry in its context's running list of its kind (OCL_RUNNING_KIND), its
	// place in the order taken, and whether it may complete out of its list's order.
	OCLListNode* psRunningEntry;
	uint32_t eRunningKind;
	uint32_t bOutOfOrder;
	uint64_t ui64RunningOrder;
	// Its entry in its queue's command list, and from retirement on (bRetired) in the queue's
	// retired list, so that neither list is searched: commands leave them in any order.
	OCLListNode* psQueueEntry;
	uint32_t bRetired;
	// A marker: the number of the compute kick that carries its event update (a launch keeps its
	// own in its data), so that a reset of that kick ends it as it ends the kernels. A copy on the
	// transfer queue: its number among the copies handed to the queue, which runs them in order.
	uint32_t ui32JobRef;
	// The number of the latest deferred run of its CPU operation (0: none), by which its event's
	// free finds that run's wrapper: numbers are never reused, the addresses of freed records are.
	uint64_t ui64DeferredNumber;
};

// Creates the command and its event and attaches the command to its context's graph. event_ret
// is the application's out-pointer and may be null. 0 or an OpenCL error; *ppsCommand is the new
// command on success.
cl_int OCL_SetupEventsAndCommandQueues(cl_event* event_ret, cl_command_queue queue, int32_t eType,
                                       const cl_event* event_wait_list, cl_uint num_events_in_wait_list,
                                       OCLCommand** ppsCommand);
// The command and event of clCreateUserEvent: no queue, a node hanging from the root, the user
// status CL_SUBMITTED. 0 or an OpenCL error; *pEvent is the event handed out (counts 2 and 1).
cl_int OCL_SetupUserEventCommand(cl_context context, cl_event* pEvent);
// Appends a new command to its queue's command list: 1, or 0 (logged) when out of memory.
uint32_t OCL_AppendCommandToQueue(cl_command_queue queue, OCLCommand* psCommand);
cl_int OCL_ValidateEventWaitList(const cl_event* event_wait_list, cl_command_queue queue, cl_uint num_events);
uint32_t OCL_AllocCommandData(OCLCommand* psCommand);
const char* OCL_GetCommandTypeName(const OCLCommand* psCommand);
uint32_t OCL_IsKernelCommand(const OCLCommand* psCommand);
uint32_t OCL_IsCommandComplete(const OCLCommand* psCommand);
// 1 when the event's work is over: complete, in error, or its status word (or transfer) says it
// has finished, retired or not.
uint32_t OCL_IsEventDone(_cl_event* psEvent);
// A copy on the transfer queue whose primitive is reached counts as done (its slot written), unless
// the engine refused it: the transfer context's reset is asked for first (OCL_EndRefusedTransfer).
void OCL_CountTransferDone(const OCLCommand* psCommand);
// What OCL_EndRefusedTransfer found.
enum OCL_TRANSFER_REFUSAL : uint32_t
{
	OCL_TRANSFER_NO_NEW_REFUSAL = 0,      // the transfer context has no reset not yet taken
	OCL_TRANSFER_QUEUED_COPY_ENDED = 1,   // a new reset, taken by a queued copy, now ended in error
	OCL_TRANSFER_NO_QUEUED_COPY_TAKES = 2, // a new reset that no queued copy takes
};
// Asks for a new reset of the transfer context and ends in error the copy it refused: the earliest
// copy handed to the queue that is over and not yet counted done, as the queue runs them in order.
OCL_TRANSFER_REFUSAL OCL_EndRefusedTransfer();
// Before a copy waited for on the host (an EGL image's) is queued: every copy handed to the queue
// before, of every context, is waited for and counted done (the engine runs them first anyway),
// and a refusal not yet taken is taken. So the only copy the queue then holds is the host's, and a
// refusal OCL_EndRefusedTransfer answers after its wait with OCL_TRANSFER_NO_QUEUED_COPY_TAKES is
// that copy's; never one of a copy that ran before and was not yet seen done.
void OCL_SettleQueuedTransfers();
uint32_t OCL_RetireCommand(OCLCommand* psCommand);
uint32_t OCL_ReleaseCommandSamplers(OCLCommand* psCommand);
uint32_t OCL_AddWaitingCommand(_cl_event* psEvent, OCLCommand* psCommand);
uint32_t OCL_RemoveWaitingCommand(_cl_event* psEvent, OCLCommand* psCommand);
// Frees a command whose event is gone, at once or (with deferred frees) on the worker: 1, with
// *pbFreed 1 once it went or was handed over; 1 with *pbFreed 0 while it still has an event; 0
// when it was not on its queue's retired list.
uint32_t OCL_FreeUnusedCommand(OCLCommand* psCommand, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedCommand_Immediate(OCLCommand* psCommand, uint32_t* pbFreed);
// The two halves of the free: the command leaves the in-order chain (its neighbours joined, its
// links cleared) and, unless it is a user event's, its queue's retired list (1, or 0 when it was
// not on it); then its record and data are freed, without touching the queue.
uint32_t OCL_DetachUnusedCommand(OCLCommand* psCommand);
void OCL_FreeDetachedCommand(OCLCommand* psCommand);

cl_int VLT_clEnqueueAcquireEGLObjectsKHR(cl_command_queue queue, cl_uint num_objects, const cl_mem* mem_objects,
                                         cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                         cl_event* event);
cl_int VLT_clEnqueueReleaseEGLObjectsKHR(cl_command_queue queue, cl_uint num_objects, const cl_mem* mem_objects,
                                         cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                         cl_event* event);
cl_int VLT_clEnqueueAcquireGrallocObjectsVLT(cl_command_queue queue, cl_uint num_objects, const cl_mem* mem_objects,
                                             cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                             cl_event* event);
cl_int VLT_clEnqueueReleaseGrallocObjectsVLT(cl_command_queue queue, cl_uint num_objects, const cl_mem* mem_objects,
                                             cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                             cl_event* event);
