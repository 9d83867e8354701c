// The common frame of every enqueue operation that moves memory (buffer and image transfers,
// fills, copies, maps): validate, flush before a blocking call, create one command with its event
// and graph node, attach the memory objects with their command references, fill the transfer
// data, and wait for a blocking call. Runs under the global mutex it takes.
//
// May call: commands, events, queues, memory objects, the global context.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_log.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_transfer.h"

// What one enqueue operation brings to the common frame.
struct OCLEnqueueDesc
{
	int32_t eType;
	bool bBlocking;
	const char* pszBlockingFlushFailed;
	const char* pszSetupFailed;
	// The memory objects of the command, in list order, with the message of a failed append.
	cl_mem apsMem[2];
	const char* apszAppendFailed[2];
	// The operation's own checks validate the wait list at their place (OCL_CheckEnqueueWaitList).
	bool bChecksWaitList = false;
	// Work the command must follow besides the application's wait list, found by the operation's
	// checks (an unmap's map that has not run yet): the command waits for this event too.
	cl_event psAlsoWaitFor = nullptr;
};

inline constexpr char g_szOCLSetupFailed[] = "Failed setup of events and command queues.";

// The wait list of an enqueue: 0, or its error after the log line.
inline cl_int OCL_CheckEnqueueWaitList(cl_command_queue queue, cl_uint num_events_in_wait_list,
                                       const cl_event* event_wait_list)
{
	const cl_int eError = OCL_ValidateEventWaitList(event_wait_list, queue, num_events_in_wait_list);
	if (eError != CL_SUCCESS)
	{
		OCL_Log("Failed validation of enqueue wait list.");
	}
	return eError;
}

// The common enqueue frame. fnCheck() runs the operation's own checks in order (the queue's
// first, the wait list among them when sDesc.bChecksWaitList) and returns 0 or the first error;
// fnFill(data, command) fills the command data.
template <typename Check, typename Fill>
cl_int OCL_EnqueueFrame(cl_command_queue queue, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                    cl_event* event, const OCLEnqueueDesc& sDesc, Check fnCheck, Fill fnFill)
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
		if (!sDesc.bChecksWaitList &&
		    (eError = OCL_CheckEnqueueWaitList(queue, num_events_in_wait_list, event_wait_list)) != CL_SUCCESS)
		{
			return eError;
		}
		if (sDesc.bBlocking)
		{
			eError = OCL_FlushCommands(queue->psContext);
			if (eError != CL_SUCCESS)
			{
				OCL_Log("%s", sDesc.pszBlockingFlushFailed);
				return eError;
			}
		}
		OCLCommand* psCommand = nullptr;
		if (sDesc.psAlsoWaitFor == nullptr)
		{
			eError = OCL_SetupEventsAndCommandQueues(event, queue, sDesc.eType, event_wait_list,
			                                         num_events_in_wait_list, &psCommand);
		}
		else
		{
			// The command keeps a copy of its wait list: this one lives for the set-up only.
			auto* ppsWaits = static_cast<cl_event*>(malloc((num_events_in_wait_list + 1) * sizeof(cl_event)));
			if (ppsWaits == nullptr)
			{
				OCL_Log("%s", sDesc.pszSetupFailed);
				return CL_OUT_OF_HOST_MEMORY;
			}
			if (num_events_in_wait_list != 0)
			{
				std::memcpy(ppsWaits, event_wait_list, num_events_in_wait_list * sizeof(cl_event));
			}
			ppsWaits[num_events_in_wait_list] = sDesc.psAlsoWaitFor;
			eError = OCL_SetupEventsAndCommandQueues(event, queue, sDesc.eType, ppsWaits, num_events_in_wait_list + 1,
			                                         &psCommand);
			free(ppsWaits);
		}
		if (eError != CL_SUCCESS)
		{
			OCL_Log("%s", sDesc.pszSetupFailed);
			return eError;
		}
		// Each object holds its command reference from the moment it is on the list, so that
		// retirement releases exactly what was taken. A command whose list stays incomplete keeps
		// its data empty and ends in error when it runs.
		bool bAttached = true;
		for (uint32_t i = 0; i < 2 && sDesc.apsMem[i] != nullptr; i++)
		{
			if (!OCL_MemObjListAppend(&psCommand->sMemObjList, sDesc.apsMem[i]))
			{
				OCL_Log("%s", sDesc.apszAppendFailed[i]);
				bAttached = false;
				break;
			}
			OCL_RetainMemObjForCommand(sDesc.apsMem[i]);
		}
		if (OCL_AppendCommandToQueue(queue, psCommand) && OCL_IsProfilingQueue(queue))
		{
			psCommand->psEvent->ui64Submit = OCL_GetTimestampNs(nullptr);
		}
		if (bAttached)
		{
			fnFill(static_cast<OCLTransferData*>(psCommand->psData), psCommand);
		}
		if (event != nullptr)
		{
			OCL_IncLiveObjectCount(psGC);
		}
		if (!bAttached)
		{
			return CL_OUT_OF_RESOURCES;
		}
		if (sDesc.bBlocking)
		{
			// The command's event tells how it ended; held over the wait, which may retire it.
			cl_event psOwn = psCommand->psEvent;
			OCL_RetainEvent(psOwn, 0);
			if (OCL_IsOutOfOrderQueue(queue))
			{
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
			// Ended in error though the wait went well: work it waited for failed.
			if (eError == CL_SUCCESS && OCL_IsEventInError(psOwn))
			{
				eError = CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
			}
			OCL_ReleaseEvent(psOwn, 0, 0);
		}
		return eError;
	}();
	OCL_LeaveGlobalContext(psGC);
	return eResult;
}

