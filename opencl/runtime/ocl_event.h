// Events: the record that reports the state of one command, status changes, completion callbacks
// run on the services' deferred-task worker, user events, waiting, the event queries, reference
// counting and freeing, and the shared event sync primitives that the flush attaches to the
// hardware commands of one kick.
//
// Reference counts and user-event statuses change under the event lock (taken after the global
// mutex when both are held); everything else under the global mutex. A wait never spins: it sleeps
// on the services' event object while GPU work is in flight, and otherwise on the runtime's
// progress condition, which every host-side completion and every user-event status signals.
//
// May call: commands, sync-object blocks, the queue unit (flush, retirement), the context unit,
// the GPU services (event lock, deferred worker, sync primitives).
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_list.h"
#include "svcbridge.h"

struct OCLCommand;
struct OCLContext;
struct OCLSyncObjectBlock;

// Execution statuses beyond OpenCL's: an event under construction and one ended in error.
#define OCL_EVENT_UNUSED 0x7FFFFFFF
#define OCL_EVENT_ERROR (-1)

// A sync primitive shared by the hardware commands of one flush.
struct OCLEventSyncPrim
{
	LMCSRV_SYNC_PRIM hSyncPrim;
	uint32_t ui32Value;   // the kick asks the firmware to write value + 1
	uint32_t ui32Target;  // the value that means reached
	int32_t i32RefCount;
	OCLList sEvents;
};

typedef void(CL_CALLBACK* OCLEventNotifyFn)(cl_event event, cl_int event_command_exec_status, void* user_data);

// One clSetEventCallback: run once on the worker when the event completes or fails.
struct OCLEventCallback
{
	OCLEventNotifyFn pfnNotify;
	cl_event psEvent;
	void* pvUserData;
	LMCSRV_DEFERRED_TASK hTask;
	cl_int i32Type;    // the status it is registered for: called once the event has reached it
	cl_int i32Status;  // what it is given: that status, or the error the event ended in
};

struct _cl_event
{
	const void* pvDispatch;
	cl_context psContext;
	OCLCommand* psCommand;
	int32_t i32RefCount;      // total: the command, waiting commands, application, callbacks, waiters
	int32_t i32AppRefCount;
	OCLList sWaitingList;     // commands whose wait list or in-order predecessor is this event
	OCLList sCallbackTasks;   // callbacks registered and not yet queued
	OCLSyncObjectBlock* psSyncBlock;
	uint32_t ui32SyncSlot;
	OCLEventSyncPrim* psSyncPrim;
	int32_t i32Status;
	uint64_t ui64Queued;
	uint64_t ui64Submit;
	uint64_t ui64Start;
	uint64_t ui64End;
	uint32_t bSentToGPU;
	uint32_t bDeferredFreeQueued;
	LMCSRV_DEFERRED_TASK hDeferredTask;
};

cl_event VLT_clCreateUserEvent(cl_context context, cl_int* errcode_ret);
cl_int VLT_clSetUserEventStatus(cl_event event, cl_int execution_status);
cl_int VLT_clSetEventCallback(cl_event event, cl_int command_exec_callback_type, OCLEventNotifyFn pfn_notify,
                              void* user_data);
cl_int VLT_clWaitForEvents(cl_uint num_events, const cl_event* event_list);
cl_int VLT_clGetEventInfo(cl_event event, cl_event_info param_name, size_t param_value_size, void* param_value,
                          size_t* param_value_size_ret);
cl_int VLT_clGetEventProfilingInfo(cl_event event, cl_profiling_info param_name, size_t param_value_size,
                                   void* param_value, size_t* param_value_size_ret);
cl_int VLT_clRetainEvent(cl_event event);
cl_int VLT_clReleaseEvent(cl_event event);

const char* OCL_GetEventStatusName(cl_int eStatus);
// The events made and not yet freed, so that validation looks a handle up without reading what it
// points at: 1 when registered, 0 when out of memory.
uint32_t OCL_RegisterEvent(cl_event event);
void OCL_UnregisterEvent(cl_event event);
// At tear-down: events still allocated are no valid handles any more.
void OCL_ForgetEvents(OCLContext* psGC);
uint32_t OCL_IsEventValid(cl_event event);
// Stores the status and queues the callbacks that are due. 1.
uint32_t OCL_SetEventStatus(cl_event event, cl_int eStatus);
void OCL_SubmitCallbackTasks(cl_event event);
// The status that counts: a user event's user status, else i32Status.
cl_int OCL_GetEventEffectiveStatus(cl_event event);
uint32_t OCL_IsEventInError(cl_event event);
void OCL_RetainEvent(cl_event event, uint32_t bApplication);
// One total reference less (and an application one with bApplication); frees the event when none
// is left. With bTakeMutex the global mutex is taken around it. 0 or CL_OUT_OF_RESOURCES.
cl_int OCL_ReleaseEvent(cl_event event, uint32_t bApplication, uint32_t bTakeMutex);
uint32_t OCL_FreeUnusedEvent(cl_event event, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedEvent_Immediate(cl_event event, uint32_t* pbFreed);
// Waits for the events in order (flushing, sleeping with the global mutex dropped); the global
// mutex is held on entry and exit. 0, or the first error: CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST
// for an event that ended in error (a user event set to an error included); every event is waited
// for either way.
cl_int OCL_WaitForEvents(cl_uint num_events, const cl_event* event_list);
uint32_t OCL_CompleteEventNow(cl_event event);
// Ends a command in error: slot word 1, status -1, callbacks, and the abnormal-termination line on
// standard error. With pui32JobRef only kernel commands launched at or before that job are marked.
void OCL_MarkCommandAbnormal(OCLCommand* psCommand, const uint32_t* pui32JobRef);

uint32_t OCL_CreateEventSyncPrim(OCLEventSyncPrim** ppsSyncPrim);
void OCL_RetainEventSyncPrim(OCLEventSyncPrim* psSyncPrim);
void OCL_ReleaseEventSyncPrim(OCLEventSyncPrim* psSyncPrim);
// The same, but the last release frees the primitive at once, with deferred freeing on too.
void OCL_ReleaseEventSyncPrim_Immediate(OCLEventSyncPrim* psSyncPrim);
void OCL_FreeEventSyncPrim(OCLEventSyncPrim* psSyncPrim);
void OCL_FreeEventSyncPrim_Immediate(OCLEventSyncPrim* psSyncPrim);
uint32_t OCL_IsSyncPrimReached(const OCLEventSyncPrim* psSyncPrim);

// The progress condition. A waiter reads the stamp before it checks what it waits for, then
// sleeps until the stamp moves on; whoever completes something on the host signals it.
uint64_t OCL_ProgressStamp();
void OCL_SignalProgress();
// Drops the global mutex, sleeps until the stamp differs from ui64Seen, and takes the mutex again:
// 1, or 0 when the runtime was torn down meanwhile.
uint32_t OCL_WaitForProgress(OCLContext* psGC, uint64_t ui64Seen);
// Sleeps, with the global mutex dropped, until something may have changed for a waiter that saw
// the stamp ui64Seen: GPU progress while GPU work is in flight, else host progress. 1, or 0 when
// the runtime was torn down meanwhile.
uint32_t OCL_SleepForProgress(OCLContext* psGC, uint64_t ui64Seen);
// Asks for the compute context's last reset and ends in error, in every context, the running
// kernels and markers of the kicks it ended (up to its job reference); the same reset asked for
// again ends nothing more. Called after a wait for compute work, and by the retirement pass when a
// kick is over without having written the event update of its first command not complete.
void OCL_CheckForComputeReset(OCLContext* psGC);
// The context's user events whose status is still unset end in error, and so does the work that
// waits for them: called when the application holds no reference any more, so nothing can set them.
void OCL_FailUnsetUserEvents(cl_context context);
