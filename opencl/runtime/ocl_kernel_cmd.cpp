// Kernel and synchronisation commands; see ocl_kernel_cmd.h.
#include "opencl/runtime/ocl_kernel_cmd.h"

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_enqueue.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_launch.h"
#include "opencl/runtime/ocl_platform.h"

namespace {

// Runs the enqueue entry points for kernel launches, markers, barriers and event waits, each as
// one call of OCL_EnqueueFrame with a description, a check callback and a fill callback.
// EnqueueSync serves the commands without data and passes an empty fill. EnqueueLaunch serves both
// kinds of launch: its check goes through CheckQueue and CheckLaunch, its fill through
// OCL_SetupNDRangeCommand. The local-memory total worked out by the check reaches the fill through
// a captured variable, so the check has to run first.
constexpr const char kMarkerSetupFailed[] = "Failed setup of events and command queues.";
constexpr const char kBarrierSetupFailed[] = "Could not set up event and command queue";

// Only logs, because an invalid queue offers no context to notify. It has to pass before anything
// reads queue->psContext, so each check callback calls it first.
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
	// The false is the blocking flag: these commands do not block, so the message for a failed
	// flush before blocking stays null.
	const OCLEnqueueDesc sDesc = {eType, false, nullptr, pszSetupFailed, {nullptr, nullptr}, {nullptr, nullptr}};
	return OCL_EnqueueFrame(queue, num_events, events, event, sDesc, fnCheck, [](void*, OCLCommand*) {});
}

// Limits for a local size the application gives. Both apply: 512 x 1 x 1 passes, while 32 x 32
// passes per dimension but its 1024 items fail the group limit.
constexpr uint32_t kMaxWorkItemSize = 512;
constexpr uint32_t kMaxWorkGroupSize = 512;
// The device's size_t is 32 bits wide: the dispatch and the kernel's ids carry no more.
constexpr uint64_t kDeviceSizeRange = uint64_t{1} << 32;

// Sizes and offsets the dispatch can carry: every global size, and every global id (offset plus
// size, less one), within the device's 32-bit range.
cl_int CheckGlobalRange(cl_context context, cl_uint work_dim, const size_t* global_work_offset,
                        const size_t* global_work_size)
{
	for (cl_uint i = 0; i < work_dim; i++)
	{
		// Widened to 64 bits so that the comparison with 2^32 also compiles to something
		// meaningful where size_t has 32 bits.
		const uint64_t uiSize = global_work_size[i];
		if (uiSize >= kDeviceSizeRange)
		{
			return OCL_NotifyApiError(context, CL_INVALID_GLOBAL_WORK_SIZE,
			                          "Global work size for dimension %d exceeds the device's 32-bit range",
			                          static_cast<int>(i));
		}
		// The subtraction cannot wrap, since uiSize is below 2^32 here. With a size of 16 the
		// largest offset accepted is 0xFFFFFFF0, which makes the last global id 0xFFFFFFFF; an
		// offset of 0xFFFFFFF1 is refused.
		if (global_work_offset != nullptr && uint64_t{global_work_offset[i]} > kDeviceSizeRange - uiSize)
		{
			return OCL_NotifyApiError(context, CL_INVALID_GLOBAL_OFFSET,
			                          "Global work offset for dimension %d takes the global ids past the "
			                          "device's 32-bit range",
			                          static_cast<int>(i));
		}
	}
	return CL_SUCCESS;
}

// The launch checks after the queue's, in order: 0 or the first failure (the context told).
cl_int CheckLaunch(cl_command_queue queue, cl_kernel kernel, cl_uint work_dim, const size_t* global_work_offset,
                   const size_t* global_work_size, const size_t* local_work_size, uint32_t* pui32TotalLocal)
{
	// The kernel is validated before its context is read from it. Until both contexts are known to
	// match, errors go to the queue's context.
	if (!OCL_IsKernelValid(kernel))
	{
		OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR, "Invalid kernel");
		return CL_INVALID_KERNEL;
	}
	cl_context context = OCL_GetKernelContext(kernel);
	if (context != queue->psContext)
	{
		OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR,
		                       "Context associated with command_queue and kernel differ.");
		return CL_INVALID_CONTEXT;
	}
	if (!OCL_IsKernelProgramBuilt(kernel))
	{
		return OCL_NotifyApiError(context, CL_INVALID_PROGRAM_EXECUTABLE,
		                          "No successfully built program executable available for device "
		                          "associated with command_queue");
	}
	// No message is sent here because OCL_AreAllKernelArgsSet has already told the context which
	// argument is missing.
	if (!OCL_AreAllKernelArgsSet(kernel))
	{
		return CL_INVALID_KERNEL_ARGS;
	}
	// Bounds the loops below and those of the set-up, which index the size arrays by dimension and
	// fill arrays of three.
	if (work_dim < 1 || work_dim > 3)
	{
		return OCL_NotifyApiError(context, CL_INVALID_WORK_DIMENSION, "Invalid work dimensions");
	}
	if (global_work_size == nullptr)
	{
		return OCL_NotifyApiError(context, CL_INVALID_GLOBAL_WORK_SIZE, "Cannot have NULL global work size");
	}
	for (cl_uint i = 0; i < work_dim; i++)
	{
		// With zero sizes gone, offset plus size less one in the range check is a real last id.
		if (global_work_size[i] == 0)
		{
			return OCL_NotifyApiError(context, CL_INVALID_GLOBAL_WORK_SIZE,
			                          "Global work size is invalid for work dim %d", static_cast<int>(i));
		}
	}
	// LaunchSizes later narrows sizes to 32 bits without looking, so this check has to come before
	// the group sum below and before the set-up.
	const cl_int eRange = CheckGlobalRange(context, work_dim, global_work_offset, global_work_size);
	if (eRange != CL_SUCCESS)
	{
		return eRange;
	}
	uint32_t ui32Spilled = 0;
	uint32_t ui32SpilledBytes = 0;
	// More than a query: it also writes each __local argument's register offset into the kernel's
	// argument values, which OCL_SetupNDRangeCommand then copies into the launch. Dropping the
	// call would leave the launch with offsets from an earlier layout.
	OCL_CalculateKernelLocalMemory(kernel, pui32TotalLocal, &ui32Spilled, &ui32SpilledBytes);
	// The total is clamped to UINT32_MAX rather than wrapped, so an oversized request still fails
	// here.
	if (*pui32TotalLocal > OCL_MAX_LOCAL_MEMORY_REGISTERS)
	{
		return OCL_NotifyApiError(context, CL_OUT_OF_RESOURCES,
		                          "Number of coefficient registers requested exceeds available registers");
	}
	// What the application counts against the device's local memory, spilled arguments too: the
	// limit it was told is the limit it gets.
	const uint64_t uiLocalBytes = OCL_GetKernelLocalMemBytes(kernel);
	if (uiLocalBytes > OCL_DEVICE_LOCAL_MEM_SIZE)
	{
		return OCL_NotifyApiError(context, CL_OUT_OF_RESOURCES,
		                          "Local memory of the kernel and its __local arguments (%llu bytes) exceeds "
		                          "CL_DEVICE_LOCAL_MEM_SIZE (%u)",
		                          static_cast<unsigned long long>(uiLocalBytes), OCL_DEVICE_LOCAL_MEM_SIZE);
	}
	if (local_work_size != nullptr)
	{
		// Cannot wrap: each factor has passed the limit of 512 before it is multiplied in, so
		// three of them give at most 2^27.
		uint64_t uiItems = 1;
		for (cl_uint i = 0; i < work_dim; i++)
		{
			// Has to come before the remainder below, which would otherwise divide by zero.
			if (local_work_size[i] == 0)
			{
				return OCL_NotifyApiError(context, CL_INVALID_WORK_GROUP_SIZE,
				                          "Local work group size for dimension %d of %d is zero", static_cast<int>(i),
				                          static_cast<int>(work_dim));
			}
			// A global size of 100 with a local size of 32 leaves 4 and is refused; partial
			// work-groups are not run.
			if (global_work_size[i] % local_work_size[i] != 0)
			{
				return OCL_NotifyApiError(context, CL_INVALID_WORK_GROUP_SIZE,
				                          "Global work group size is not evenly divisible by local work group size");
			}
			if (local_work_size[i] > kMaxWorkItemSize)
			{
				return OCL_NotifyApiError(context, CL_INVALID_WORK_ITEM_SIZE,
				                          "Local work size for dimension %d exceeds CL_DEVICE_MAX_WORK_ITEM_SIZES[%d]",
				                          static_cast<int>(i), static_cast<int>(i));
			}
			uiItems *= local_work_size[i];
		}
		if (uiItems > kMaxWorkGroupSize)
		{
			return OCL_NotifyApiError(context, CL_INVALID_WORK_GROUP_SIZE,
			                          "Total number of work-items in the work group exceed CL_DEVICE_MAX_WORK_GROUP_SIZE (%d)",
			                          static_cast<int>(kMaxWorkGroupSize));
		}
		// The kernel's own limit can lie below the device's. Exceeding it gives
		// CL_OUT_OF_RESOURCES, where the device limit above gives CL_INVALID_WORK_GROUP_SIZE.
		if (uiItems > kernel->ui32MaxWorkGroupSize)
		{
			return OCL_NotifyApiError(context, CL_OUT_OF_RESOURCES,
			                          "Work group is too large. Query clGetKernelInfo with CL_KERNEL_WORK_GROUP_SIZE.");
		}
	}
	// Called without a local size too: a kernel that names a required size is then refused instead
	// of getting the automatic choice.
	const cl_int eReqd = OCL_CheckReqdWorkGroupSize(kernel, local_work_size, work_dim);
	if (eReqd != CL_SUCCESS)
	{
		return eReqd;
	}
	// Scratch and spilled __local areas take their size per work-group times the group sum: past
	// 32 bits the sum alone passes the device's 32-bit range.
	if ((kernel->psShader->ui32ScratchSizeInBytes != 0 || ui32Spilled != 0) &&
	    OCL_LaunchGroupSum(kernel, global_work_size, local_work_size, work_dim, *pui32TotalLocal) > UINT32_MAX)
	{
		// Only launches that use scratch or spilled areas are refused. Others may pass 32 bits;
		// they just run without a specialised variant.
		return OCL_NotifyApiError(context, CL_OUT_OF_RESOURCES,
		                          "Work-group counts of the launch take its scratch and spilled local memory past "
		                          "the device's 32-bit range");
	}
	return CL_SUCCESS;
}

// A launch of either type: the command has its type before any flush can see it.
cl_int EnqueueLaunch(int32_t eType, cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
                     const size_t* global_work_offset, const size_t* global_work_size, const size_t* local_work_size,
                     cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event)
{
	// Blocking (a profiling queue asked for an event) is known once the queue has been checked;
	// the frame reads the description after the checks.
	OCLEnqueueDesc sDesc = {eType, false, "Failed implicit flush before blocking kernel.",
	                        g_szOCLSetupFailed, {nullptr, nullptr}, {nullptr, nullptr}};
	uint32_t ui32TotalLocal = 0;
	// The fill callback returns nothing, so a set-up failure leaves it through this captured
	// variable.
	cl_int eSetup = CL_SUCCESS;
	const cl_int eResult = OCL_EnqueueFrame(
	    command_queue, num_events_in_wait_list, event_wait_list, event, sDesc,
	    [&]() -> cl_int {
		    // Repeated queue or kernel reads below rely on this result: OCL_IsProfilingQueue and
		    // CheckLaunch both get a queue already found valid.
		    const cl_int eError = CheckQueue(command_queue, "Invalid command queue");
		    if (eError != CL_SUCCESS)
		    {
			    return eError;
		    }
		    // sDesc is captured by reference, so the change reaches the frame. A profiling queue
		    // without a requested event does not block.
		    sDesc.bBlocking = event != nullptr && OCL_IsProfilingQueue(command_queue);
		    return CheckLaunch(command_queue, kernel, work_dim, global_work_offset, global_work_size, local_work_size,
		                       &ui32TotalLocal);
	    },
	    [&](void*, OCLCommand* psCommand) {
		    // Takes the total that CheckLaunch left in ui32TotalLocal; the set-up does not compute
		    // it again unless a variant takes over the launch.
		    eSetup = OCL_SetupNDRangeCommand(psCommand, kernel, global_work_size, global_work_offset,
		                                     local_work_size, work_dim, ui32TotalLocal);
		    if (eSetup != CL_SUCCESS)
		    {
			    // A half-filled launch is withdrawn: the command keeps an empty launch, which the
			    // executor refuses, so that it ends in error instead of running.
			    OCL_FreeNDRangeData(psCommand->psData);
			    // The new block is zeroed, so its psKernel is null and OCL_DetachKernelCommand has
			    // nothing to release. That matters because a failed set-up holds no reference on
			    // the kernel. Memory objects and samplers already listed stay on the command's own
			    // lists.
			    psCommand->psData = OCL_AllocNDRangeData();
		    }
	    });
	// The set-up error goes first, since the frame is not told of it and its own result may be
	// success.
	return eSetup != CL_SUCCESS ? eSetup : eResult;
}

} // namespace

cl_int VLT_clEnqueueNDRangeKernel(cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
                                  const size_t* global_work_offset, const size_t* global_work_size,
                                  const size_t* local_work_size, cl_uint num_events_in_wait_list,
                                  const cl_event* event_wait_list, cl_event* event)
{
	return EnqueueLaunch(OCL_COMMAND_NDRANGE_KERNEL, command_queue, kernel, work_dim, global_work_offset,
	                     global_work_size, local_work_size, num_events_in_wait_list, event_wait_list, event);
}

cl_int VLT_clEnqueueTask(cl_command_queue command_queue, cl_kernel kernel, cl_uint num_events_in_wait_list,
                         const cl_event* event_wait_list, cl_event* event)
{
	// A Task whose event the application asked for reports its type; one without an event runs as
	// the one-item launch it is.
	static const size_t kOne[3] = {1, 1, 1};
	// With work_dim 1 only the first entry of kOne is read. Should the kernel be free-form, the
	// local size of 1 leads to the automatic choice, which for a single item gives 1 again.
	return EnqueueLaunch(event != nullptr ? OCL_COMMAND_TASK : OCL_COMMAND_NDRANGE_KERNEL, command_queue, kernel, 1,
	                     nullptr, kOne, kOne, num_events_in_wait_list, event_wait_list, event);
}

cl_int VLT_clEnqueueNativeKernel(cl_command_queue, void(CL_CALLBACK*)(void*), void*, size_t, cl_uint, const cl_mem*,
                                 const void**, cl_uint, const cl_event*, cl_event*)
{
	return CL_INVALID_OPERATION;
}

cl_int VLT_clEnqueueMarker(cl_command_queue command_queue, cl_event* event)
{
	return EnqueueSync(command_queue, 0, nullptr, event, OCL_COMMAND_MARKER, kMarkerSetupFailed, [&]() -> cl_int {
		const cl_int eError = CheckQueue(command_queue, "Command queue is invalid");
		// The event is this call's only output, so a null pointer is an error, unlike in the form
		// with a wait list. A bad queue is reported ahead of it.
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
	// A null event is accepted here; the wait list is left to the frame to validate.
	return EnqueueSync(command_queue, num_events_in_wait_list, event_wait_list, event, OCL_COMMAND_MARKER,
	                   kMarkerSetupFailed, [&] { return CheckQueue(command_queue, "Command queue is invalid"); });
}

cl_int VLT_clEnqueueBarrier(cl_command_queue command_queue)
{
	// Has neither wait list nor event, so the queue is the only thing to check.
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
		                   // Unlike the commands with an optional wait list, an empty list is an
		                   // error here.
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
			                   // The events are this call's main argument rather than a wait list,
			                   // so the list error is turned into CL_INVALID_EVENT. Other codes
			                   // pass unchanged.
			                   return eError == CL_INVALID_EVENT_WAIT_LIST ? CL_INVALID_EVENT : eError;
		                   }
		                   // Flushes the commands of the whole context, not just of this queue,
		                   // and does so inside the check. A failed flush therefore counts as a
		                   // failed check and its code goes back to the frame.
		                   eError = OCL_FlushCommands(command_queue->psContext);
		                   if (eError != CL_SUCCESS)
		                   {
			                   OCL_Log("Failed on implicit flush.");
		                   }
		                   return eError;
	                   });
}
