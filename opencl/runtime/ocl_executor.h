// The command executor: one switch over the command type that decides each command's path and
// moves its event through CL_SUBMITTED and CL_RUNNING, completing what finishes on the host. A
// command of a kind it has no path for fails (it ends in error) rather than pretending to run.
//
// Runs inside the flush under the global mutex. May call: events, memory objects, the GPU services.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "svcbridge.h"

struct OCLCommand;
struct OCLContext;

// 0 or an OpenCL error code; a failed command has ended in error (OCL_MarkCommandAbnormal).
cl_int OCL_ExecuteCommand(OCLCommand* psCommand);
// NDRange, Task or marker: work of the compute data master.
uint32_t OCL_IsCDMCommand(const OCLCommand* psCommand);
// A copy or EGL acquire/release the transfer queue took.
uint32_t OCL_IsTransferOnGPU(const OCLCommand* psCommand);
// Hardware commands: those completed by the GPU, which share the flush's sync primitive.
uint32_t OCL_IsHardwareCommand(int32_t eCommandType);
cl_int OCL_CheckEGLAcquired(cl_mem memobj);
// Per object of an EGL acquire or release command: the acquired flag, and the copy of a compressed
// EGL image's contents in (acquire) or back out (release). CL_EGL_RESOURCE_NOT_ACQUIRED_KHR for a
// release of an object that is not acquired.
cl_int OCL_AcquireEGLMemObj(cl_mem memobj, OCLCommand* psCommand);
cl_int OCL_ReleaseEGLMemObj(cl_mem memobj, OCLCommand* psCommand);
// A CPU operation of a transfer: runs it and completes the command's event; 0 or its error.
typedef cl_int (*OCL_CPU_OPERATION)(OCLCommand* psCommand);
// Runs the operation on the services' deferred-task worker ("Deferred OpenCL command"); the task
// handle is kept in the event until the event goes (waiters only look at the event's status word,
// which the operation writes), and listed in the global context's deferred-task list until its
// body starts. 0 or CL_OUT_OF_RESOURCES (nothing queued). Under the global mutex.
cl_int OCL_QueueDeferredCommand(OCLCommand* psCommand, OCL_CPU_OPERATION pfnOperation);
// The event's deferred command goes with the event (in error, or done), under the global mutex.
// 1: the event may go; its task is destroyed and its wrapper freed, or, when its body has started
// and waits for the mutex (or a tear-down took it to run or wait for), they are left to that body,
// which then runs nothing; the event holds the task no more. 0: the body runs the operation on the
// command and its event: the event is kept, and the body frees it once done. Nothing here waits
// for a running body.
uint32_t OCL_DropDeferredCommand(cl_event event);
// A tear-down took this task off the global context's list, to run its body in place or to wait
// for it, and destroys the task itself. For a deferred command's, under the global mutex: its event
// holds the task no more, and an event freed before the body has run finds the wrapper and drops
// it (the body then runs nothing and frees it). Other tasks: nothing.
void OCL_DeferredTaskTaken(LMCSRV_DEFERRED_TASK_FN pfnBody, void* pvData);
// On the worker only (a tear-down reached there): every deferred command still listed is taken off
// the worker's queue and run here, in the order queued, with the global mutex dropped meanwhile.
// *pui32Ran: how many ran. 1, or 0 when the runtime was torn down meanwhile.
uint32_t OCL_RunDeferredCommandsInPlace(OCLContext* psGC, uint32_t* pui32Ran);

// Deferred command bodies running now on any thread (a body past its operation still takes the
// global mutex once).
uint32_t OCL_DeferredBodiesInFlight();
cl_int OCL_AcquireGrallocMemObj(cl_mem memobj);
cl_int OCL_ReleaseGrallocMemObj(cl_mem memobj);
