// The command executor; see ocl_executor.h. The paths built so far complete on the host: user
// events, gralloc acquire and release, barriers, waits for events and migrations. Kernels, markers,
// transfers, maps and EGL images need their units; such a command ends in error.
#include "opencl/runtime/ocl_executor.h"

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_graph.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_queue.h"

namespace {

// Stamps a profiling time of the command's event; false on a clock error.
bool Stamp(const OCLCommand* psCommand, uint64_t* pui64Time)
{
	if (!OCL_IsProfilingQueue(psCommand->psQueue))
	{
		return true;
	}
	cl_int eError = CL_SUCCESS;
	*pui64Time = OCL_GetTimestampNs(&eError);
	return eError == CL_SUCCESS;
}

// The event goes to CL_RUNNING, with its start time on a profiling queue.
cl_int Running(OCLCommand* psCommand)
{
	cl_event event = psCommand->psEvent;
	if (event == nullptr)
	{
		return CL_SUCCESS;
	}
	OCL_SetEventStatus(event, CL_RUNNING);
	return Stamp(psCommand, &event->ui64Start) ? CL_SUCCESS : CL_OUT_OF_RESOURCES;
}

cl_int CompleteNow(OCLCommand* psCommand)
{
	if (psCommand->psEvent != nullptr)
	{
		OCL_CompleteEventNow(psCommand->psEvent);
	}
	return CL_SUCCESS;
}

cl_int ForEachMemObj(OCLCommand* psCommand, cl_int (*pfnAction)(cl_mem))
{
	for (OCLListNode* psEntry = psCommand->sMemObjList.head; psEntry != nullptr; psEntry = psEntry->next)
	{
		const cl_int eError = pfnAction(static_cast<cl_mem>(psEntry->value));
		if (eError != CL_SUCCESS)
		{
			return eError;
		}
	}
	return CL_SUCCESS;
}

cl_int SetCPURead(cl_mem memobj)
{
	if (OCL_IsMemObjWritable(memobj))
	{
		memobj->bCPURead = 1;
	}
	return CL_SUCCESS;
}

cl_int SetCPUWritten(cl_mem memobj)
{
	if (OCL_IsMemObjReadable(memobj))
	{
		memobj->bCPUWritten = 1;
	}
	return CL_SUCCESS;
}

// Runs the command's path: 0 or the error that ends it.
cl_int Execute(OCLCommand* psCommand)
{
	cl_int eError = CL_SUCCESS;
	switch (psCommand->eCommandType)
	{
	case OCL_COMMAND_USER: return CompleteNow(psCommand);
	case OCL_COMMAND_ACQUIRE_GRALLOC_OBJECTS:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		ForEachMemObj(psCommand, OCL_AcquireGrallocMemObj);
		return CompleteNow(psCommand);
	case OCL_COMMAND_RELEASE_GRALLOC_OBJECTS:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		eError = ForEachMemObj(psCommand, OCL_ReleaseGrallocMemObj);
		CompleteNow(psCommand);
		return eError;
	case OCL_COMMAND_BARRIER:
	case OCL_COMMAND_WAIT_FOR_EVENTS:
	{
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		cl_command_queue psQueue = psCommand->psQueue;
		if (psQueue->psLastBarrierNode == psCommand->psNode)
		{
			psQueue->psLastBarrierNode = OCL_GetGraphRoot(psQueue->psContext->psCommandGraph);
		}
		return CompleteNow(psCommand);
	}
	case OCL_COMMAND_MIGRATE_MEM_OBJECTS:
		if ((eError = Running(psCommand)) != CL_SUCCESS)
		{
			return eError;
		}
		if (psCommand->ui32Flags & CL_MIGRATE_MEM_OBJECT_HOST)
		{
			ForEachMemObj(psCommand, SetCPURead);
		}
		else if (psCommand->ui32Flags & CL_MIGRATE_MEM_OBJECT_CONTENT_UNDEFINED)
		{
			ForEachMemObj(psCommand, SetCPUWritten);
		}
		return CompleteNow(psCommand);
	default:
		// A path whose unit is not built: refused, so that nothing completes without having run.
		return CL_INVALID_OPERATION;
	}
}

}  // namespace

uint32_t OCL_IsCDMCommand(const OCLCommand* psCommand)
{
	const int32_t eType = psCommand->eCommandType;
	return eType == OCL_COMMAND_NDRANGE_KERNEL || eType == OCL_COMMAND_TASK || eType == OCL_COMMAND_MARKER ? 1 : 0;
}

uint32_t OCL_IsTransferOnGPU(const OCLCommand* psCommand)
{
	const int32_t eType = psCommand->eCommandType;
	const bool bCopy = eType == OCL_COMMAND_COPY_BUFFER || eType == OCL_COMMAND_COPY_IMAGE ||
	                   eType == OCL_COMMAND_COPY_IMAGE_TO_BUFFER || eType == OCL_COMMAND_COPY_BUFFER_TO_IMAGE ||
	                   eType == OCL_COMMAND_COPY_BUFFER_RECT || eType == OCL_COMMAND_ACQUIRE_EGL_OBJECTS ||
	                   eType == OCL_COMMAND_RELEASE_EGL_OBJECTS;
	return bCopy && psCommand->psEvent != nullptr && psCommand->psEvent->bSentToGPU ? 1 : 0;
}

uint32_t OCL_IsHardwareCommand(int32_t eType)
{
	switch (eType)
	{
	case OCL_COMMAND_NDRANGE_KERNEL:
	case OCL_COMMAND_TASK:
	case OCL_COMMAND_COPY_BUFFER:
	case OCL_COMMAND_COPY_IMAGE:
	case OCL_COMMAND_COPY_IMAGE_TO_BUFFER:
	case OCL_COMMAND_COPY_BUFFER_TO_IMAGE:
	case OCL_COMMAND_MARKER:
	case OCL_COMMAND_COPY_BUFFER_RECT:
	case OCL_COMMAND_ACQUIRE_EGL_OBJECTS:
	case OCL_COMMAND_RELEASE_EGL_OBJECTS: return 1;
	default: return 0;
	}
}

cl_int OCL_CheckEGLAcquired(cl_mem memobj)
{
	if (memobj == nullptr)
	{
		return CL_INVALID_MEM_OBJECT;
	}
	// Only images made from EGL images are ever acquired; no buffer is one.
	return CL_SUCCESS;
}

cl_int OCL_AcquireGrallocMemObj(cl_mem memobj)
{
	memobj->bGrallocAcquired = 1;
	return CL_SUCCESS;
}

cl_int OCL_ReleaseGrallocMemObj(cl_mem memobj)
{
	if (!memobj->bGrallocAcquired)
	{
		return CL_GRALLOC_RESOURCE_NOT_ACQUIRED_VLT;
	}
	memobj->bGrallocAcquired = 0;
	return CL_SUCCESS;
}

cl_int OCL_ExecuteCommand(OCLCommand* psCommand)
{
	if (*OCL_GetGlobalContextPtr() == nullptr)
	{
		return CL_OUT_OF_RESOURCES;
	}
	cl_int eError = CL_SUCCESS;
	cl_event event = psCommand->psEvent;
	if (event != nullptr && psCommand->eCommandType != OCL_COMMAND_USER)
	{
		OCL_SetEventStatus(event, CL_SUBMITTED);
		if (!Stamp(psCommand, &event->ui64Submit))
		{
			eError = CL_OUT_OF_RESOURCES;
		}
	}
	if (eError == CL_SUCCESS && psCommand->eCommandType != OCL_COMMAND_ACQUIRE_EGL_OBJECTS)
	{
		eError = ForEachMemObj(psCommand, OCL_CheckEGLAcquired);
	}
	if (eError == CL_SUCCESS)
	{
		eError = Execute(psCommand);
	}
	if (eError != CL_SUCCESS && event != nullptr)
	{
		OCL_MarkCommandAbnormal(psCommand, nullptr);
	}
	psCommand->psNode = nullptr;
	return eError;
}
