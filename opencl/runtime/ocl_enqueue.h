// The common frame of every enqueue operation: enter the global context, run the operation's own
// checks, validate the wait list, flush first when blocking, create the command with its event,
// attach its memory objects (each holding a command reference), append it to its queue, fill its
// data, count the application's event, and wait for a blocking command.
//
// May call: the global context, commands, queues, events, memory objects.
#pragma once

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_queue.h"

// What one enqueue operation brings to the common frame.
struct OCLEnqueueSpec
{
	int32_t eType;
	bool bBlocking;
	const char* pszBlockingFlushFailed;
	const char* pszSetupFailed;
	// The memory objects of the command, in list order, with the message of a failed append.
	cl_mem apsMem[2];
	const char* apszAppendFailed[2];
};

// The common enqueue frame. fnCheck() runs the operation's own checks in order (the queue's
// first) and returns 0 or the first error; fnFill(data, command) fills the command data (Data is its record type).
template <typename Data, typename Check, typename Fill>
cl_int OCL_EnqueueFrame(cl_command_queue queue, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                    cl_event* event, const OCLEnqueueSpec& sSpec, Check fnCheck, Fill fnFill)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_COMMAND_QUEUE;
	}
	const cl_int eResult = [&]() -> cl_int {
		cl_int eError = fnCheck();
		if (eError != CL_SUCCESS)
		{
			return eError;
		}
		eError = OCL_ValidateEventWaitList(event_wait_list, queue, num_events_in_wait_list);
		if (eError != CL_SUCCESS)
		{
			OCL_Log("Failed validation of enqueue wait list.");
			return eError;
		}
		if (sSpec.bBlocking)
		{
			eError = OCL_FlushCommands(queue->psContext);
			if (eError != CL_SUCCESS)
			{
				OCL_Log("%s", sSpec.pszBlockingFlushFailed);
				return eError;
			}
		}
		OCLCommand* psCommand = nullptr;
		eError = OCL_SetupEventsAndCommandQueues(event, queue, sSpec.eType, event_wait_list, num_events_in_wait_list,
		                                         &psCommand);
		if (eError != CL_SUCCESS)
		{
			OCL_Log("%s", sSpec.pszSetupFailed);
			return eError;
		}
		// Each object holds its command reference from the moment it is on the list, so that
		// retirement releases exactly what was taken. A command whose list stays incomplete keeps
		// its data empty and ends in error when it runs.
		bool bAttached = true;
		for (uint32_t i = 0; i < 2 && sSpec.apsMem[i] != nullptr; i++)
		{
			if (!OCL_MemObjListAppend(&psCommand->sMemObjList, sSpec.apsMem[i]))
			{
				OCL_Log("%s", sSpec.apszAppendFailed[i]);
				bAttached = false;
				break;
			}
			OCL_RetainMemObjForCommand(sSpec.apsMem[i]);
		}
		if (!OCL_CommandListAppend(&queue->sCommandList, psCommand))
		{
			OCL_Log("Failed to add command to command_queue command list.");
		}
		else if (OCL_IsProfilingQueue(queue))
		{
			psCommand->psEvent->ui64Submit = OCL_GetTimestampNs(nullptr);
		}
		if (bAttached)
		{
			fnFill(static_cast<Data*>(psCommand->psData), psCommand);
		}
		if (event != nullptr)
		{
			OCL_IncLiveObjectCount(psGC);
		}
		if (!bAttached)
		{
			return CL_OUT_OF_RESOURCES;
		}
		if (sSpec.bBlocking)
		{
			if (OCL_IsOutOfOrderQueue(queue))
			{
				cl_event psOwn = psCommand->psEvent;
				eError = OCL_WaitForEvents(1, &psOwn);
				if (eError != CL_SUCCESS)
				{
					OCL_Log("Failed on wait for events in wait list.");
				}
			}
			else
			{
				eError = OCL_FinishCommandQueue(queue);
				if (eError != CL_SUCCESS)
				{
					OCL_Log("Failed on finish of command queue for a blocking command.");
				}
			}
		}
		return eError;
	}();
	OCL_LeaveGlobalContext(psGC);
	return eResult;
}
