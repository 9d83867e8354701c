// Command queues and the flush scheduler. A queue records its properties, the commands enqueued on
// it and the ordering state the graph rules need; all scheduling happens per context in the flush,
// which an explicit or implicit flush starts (and the progress task, ocl_progress.h, for work held
// behind work that has completed): retire finished commands, merge kernel nodes, take ready nodes
// one at a time and execute them, write the compute event updates and end with at most one compute
// kick. A flush that leaves work in flight queues the progress task. Also the retirement pass on
// its own, and freeing of queues.
//
// Runs under the global mutex. May call: the graph, commands, events, the executor, the kick unit,
// the context unit.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_list.h"

struct OCLCommand;
struct OCLGraphNode;
struct OCLContext;

struct _cl_command_queue
{
	const void* pvDispatch;
	cl_context psContext;
	cl_device_id psDevice;
	OCLList sCommandList;        // enqueued and not retired; the tail is the in-order predecessor
	OCLList sRetiredList;        // retired and not yet freed
	cl_command_queue_properties uiProperties;
	uint32_t ui32RefCount;
	OCLGraphNode* psLastBarrierNode;
	OCLList sSinceBarrierList;   // out-of-order: commands since the last barrier or marker
};

cl_command_queue VLT_clCreateCommandQueue(cl_context context, cl_device_id device,
                                          cl_command_queue_properties properties, cl_int* errcode_ret);
cl_int VLT_clRetainCommandQueue(cl_command_queue queue);
cl_int VLT_clReleaseCommandQueue(cl_command_queue queue);
cl_int VLT_clGetCommandQueueInfo(cl_command_queue queue, cl_command_queue_info param_name, size_t param_value_size,
                                 void* param_value, size_t* param_value_size_ret);
// The OpenCL 1.0 call, deprecated since 1.1 and reached through the dispatch table: the queue and
// the property bits checked, the current properties written out, then CL_INVALID_OPERATION.
cl_int VLT_clSetCommandQueueProperty(cl_command_queue queue, cl_command_queue_properties properties, cl_bool enable,
                                     cl_command_queue_properties* old_properties);
cl_int VLT_clFlush(cl_command_queue queue);
cl_int VLT_clFinish(cl_command_queue queue);

uint32_t OCL_IsCommandQueueValid(cl_command_queue queue);
// A graph node is going: queues whose last barrier it was follow the root again.
void OCL_ForgetGraphNode(cl_context context, const OCLGraphNode* psNode);
uint32_t OCL_IsProfilingQueue(const _cl_command_queue* psQueue);
uint32_t OCL_IsOutOfOrderQueue(const _cl_command_queue* psQueue);
// The flush of one context: 0 or an OpenCL error (logged).
cl_int OCL_FlushCommands(cl_context context);
cl_int OCL_FinishCommandQueue(cl_command_queue queue);
// The retirement pass: retires the context's complete running commands in the order they were
// taken, looking at the compute and transfer-queue commands only up to the first not complete.
void OCL_RetireCompletedCommands(cl_context context);
// Visits the context's running commands in the order they were taken.
void OCL_ForEachRunningCommand(cl_context context, void (*pfnVisit)(OCLCommand* psCommand, void* pvUser), void* pvUser);
// A command leaves its context's running list (at retirement): 1, or 0 when it was not running.
uint32_t OCL_LeaveRunningList(OCLCommand* psCommand);
// A running command was ended on the host (marked abnormal) before the GPU completed it.
void OCL_RunningCommandEndedEarly(OCLCommand* psCommand);
// With the application holding no object any more: flushes every context, failing the user events
// nobody can set any more, until every command enqueued has retired (the global mutex is dropped
// while waiting), or until the application holds an object again. On the services' worker
// (bOnWorker) the deferred commands still queued there are run in place instead of waited for. 1,
// or 0 when the runtime was torn down meanwhile and nothing is held.
uint32_t OCL_FinishEnqueuedWork(OCLContext* psGC, uint32_t bOnWorker = 0);
uint32_t OCL_FreeUnusedCommandQueue(cl_command_queue queue, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedCommandQueue_Immediate(cl_command_queue queue, uint32_t* pbFreed);
