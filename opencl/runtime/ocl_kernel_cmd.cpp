// Kernel and synchronisation commands; see ocl_kernel_cmd.h.
#include "opencl/runtime/ocl_kernel_cmd.h"

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_enqueue.h"

namespace {

constexpr const char kMarkerSetupFailed[] = "Failed setup of events and command queues.";
constexpr const char kBarrierSetupFailed[] = "Could not set up event and command queue";

cl_int CheckQueue(cl_command_queue queue, const char* pszInvalid)
{
	if (!OCL_IsCommandQueueValid(queue))
	{
		OCL_Log("%s", pszInvalid);
		return CL_INVALID_COMMAND_QUEUE;
	}
	return CL_SUCCESS;
}

// A command whose data stays empty: markers, barriers and the wait for events.
template <typename Check>
cl_int EnqueueSync(cl_command_queue queue, cl_uint num_events, const cl_event* events, cl_event* event,
                   int32_t eType, const char* pszSetupFailed, Check fnCheck)
{
	const OCLEnqueueDesc sDesc = {eType, false, nullptr, pszSetupFailed, {nullptr, nullptr}, {nullptr, nullptr}};
	return OCL_EnqueueFrame(queue, num_events, events, event, sDesc, fnCheck, [](void*, OCLCommand*) {});
}

} // namespace

cl_int VLT_clEnqueueMarker(cl_command_queue command_queue, cl_event* event)
{
	return EnqueueSync(command_queue, 0, nullptr, event, OCL_COMMAND_MARKER, kMarkerSetupFailed, [&]() -> cl_int {
		const cl_int eError = CheckQueue(command_queue, "Command queue is invalid");
		if (eError == CL_SUCCESS && event == nullptr)
		{
			OCL_Log("Invalid pointer to event object");
			return CL_INVALID_VALUE;
		}
		return eError;
	});
}

cl_int VLT_clEnqueueMarkerWithWaitList(cl_command_queue command_queue, cl_uint num_events_in_wait_list,
                                       const cl_event* event_wait_list, cl_event* event)
{
	return EnqueueSync(command_queue, num_events_in_wait_list, event_wait_list, event, OCL_COMMAND_MARKER,
	                   kMarkerSetupFailed, [&] { return CheckQueue(command_queue, "Command queue is invalid"); });
}

cl_int VLT_clEnqueueBarrier(cl_command_queue command_queue)
{
	return EnqueueSync(command_queue, 0, nullptr, nullptr, OCL_COMMAND_BARRIER, kBarrierSetupFailed,
	                   [&] { return CheckQueue(command_queue, "Invalid command queue"); });
}

cl_int VLT_clEnqueueBarrierWithWaitList(cl_command_queue command_queue, cl_uint num_events_in_wait_list,
                                        const cl_event* event_wait_list, cl_event* event)
{
	return EnqueueSync(command_queue, num_events_in_wait_list, event_wait_list, event, OCL_COMMAND_BARRIER,
	                   kBarrierSetupFailed, [&] { return CheckQueue(command_queue, "Invalid command queue"); });
}

cl_int VLT_clEnqueueWaitForEvents(cl_command_queue command_queue, cl_uint num_events, const cl_event* event_list)
{
	// The frame validates the list again (with the same answer) before it makes the command.
	return EnqueueSync(command_queue, num_events, event_list, nullptr, OCL_COMMAND_WAIT_FOR_EVENTS, kBarrierSetupFailed,
	                   [&]() -> cl_int {
		                   cl_int eError = CheckQueue(command_queue, "Invalid command queue");
		                   if (eError != CL_SUCCESS)
		                   {
			                   return eError;
		                   }
		                   if (num_events == 0 || event_list == nullptr)
		                   {
			                   OCL_Log("Invalid wait list (size %d, pointer %p)", static_cast<int>(num_events),
			                           static_cast<const void*>(event_list));
			                   return CL_INVALID_VALUE;
		                   }
		                   eError = OCL_ValidateEventWaitList(event_list, command_queue, num_events);
		                   if (eError != CL_SUCCESS)
		                   {
			                   OCL_Log("Invalid event wait list.");
			                   return eError == CL_INVALID_EVENT_WAIT_LIST ? CL_INVALID_EVENT : eError;
		                   }
		                   eError = OCL_FlushCommands(command_queue->psContext);
		                   if (eError != CL_SUCCESS)
		                   {
			                   OCL_Log("Failed on implicit flush.");
		                   }
		                   return eError;
	                   });
}
