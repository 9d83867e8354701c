// Contexts: the record, the implementations behind clCreateContext, clCreateContextFromType,
// clRetainContext, clReleaseContext and clGetContextInfo, validation against the global context
// list, freeing once the last child object is gone, the error notification every unit that knows
// a context uses, and the runtime's nanosecond clock.
//
// A context is valid while it is in the global context list and its count is not 0. A released
// context with children stays listed (count 0) until the free routine of its last child calls
// OCL_FreeUnusedContext. Everything runs under the global mutex. May call: the global context,
// the typed lists, the device checks of the platform unit, the GPU services.
#pragma once

#include <cstdint>
#include <vector>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_list.h"

struct OCLCommandGraph;

// Runs fnWork(context) on each context of the list as it stands now, skipping one no longer
// listed when its turn comes: fnWork may free a context (the last commands of a released one) or
// drop the global mutex (when another thread may release one). Under the global mutex.
template <typename Fn>
void OCL_ForEachListedContext(const OCLList* psContextList, Fn fnWork)
{
	std::vector<cl_context> asContexts;
	for (OCLListNode* psEntry = OCL_ContextListHead(*psContextList); psEntry != nullptr; psEntry = psEntry->next)
	{
		asContexts.push_back(static_cast<cl_context>(psEntry->value));
	}
	for (cl_context context : asContexts)
	{
		if (OCL_ContextListFind(*psContextList, context) != nullptr)
		{
			fnWork(context);
		}
	}
}

// How the completion of a running command is seen, and so which of its context's lists by
// completion holds it.
enum OCL_RUNNING_KIND : uint32_t
{
	OCL_RUNNING_COMPUTE,   // the GPU's event updates, in the compute stream's order
	OCL_RUNNING_TRANSFER,  // the transfer queue's primitives, in the order the copies were given
	OCL_RUNNING_OTHER,     // anything else: done on the host (now or on the worker), or in error
	OCL_RUNNING_KINDS
};

typedef void(CL_CALLBACK* OCLContextNotifyFn)(const char* errinfo, const void* private_info, size_t cb,
                                              void* user_data);

struct _cl_context
{
	const void* pvDispatch;
	uint32_t ui32RefCount;
	cl_device_id psDevice;
	// The application's properties with their terminating 0 (a single 0 when none were given).
	cl_context_properties* psProperties;
	uint32_t ui32NumPropertyWords;
	OCLList sMemObjList;
	OCLList sCommandQueueList;
	OCLList sSamplerList;
	OCLList sProgramList;
	OCLList sUserEventList;
	OCLContextNotifyFn pfnNotify;
	void* pvUserData;
	OCLList sSyncObjectBlockList;
	OCLSyncObjectBlock* psBlocksWithRoom;  // top of the stack of blocks with a free slot
	OCLCommandGraph* psCommandGraph;
	uint32_t ui32CommandNumber;
	// The running list, commands taken by a flush and not yet retired, as one list per way their
	// completion is seen (OCL_RUNNING_KIND), each in the order taken; the order across them is the
	// commands' ui64RunningOrder. The first two complete in their order, so a retirement pass stops
	// in each at its first command not complete; while ui32OutOfOrder of their commands may
	// complete out of that order (ended on the host, or without an event update), passes look at
	// every command.
	OCLList asRunning[OCL_RUNNING_KINDS];
	uint64_t ui64RunningOrder;  // the order given to the latest command taken
	uint32_t ui32OutOfOrder;
};

// Flag of OCL_NotifyContextError: the text reaches the application's callback.
#define OCL_NOTIFY_API_ERROR 0x80u
// Internal failures of the sync-object blocks: not passed on.
#define OCL_NOTIFY_INTERNAL 0x20u

int OCL_IsContextValid(cl_context context);

cl_context VLT_clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                               const cl_device_id* devices, OCLContextNotifyFn pfn_notify, void* user_data,
                               cl_int* errcode_ret);
cl_context VLT_clCreateContextFromType(const cl_context_properties* properties, cl_device_type device_type,
                                       OCLContextNotifyFn pfn_notify, void* user_data, cl_int* errcode_ret);
cl_int VLT_clRetainContext(cl_context context);
cl_int VLT_clReleaseContext(cl_context context);
cl_int VLT_clGetContextInfo(cl_context context, cl_context_info param_name, size_t param_value_size,
                            void* param_value, size_t* param_value_size_ret);

// 1 when the context was destroyed or stays (still in use); 0 on failure.
uint32_t OCL_FreeUnusedContext(cl_context context);
uint32_t OCL_FreeUnusedContext_Immediate(cl_context context);
// After a child object left the context: frees the context when it became unused. 1, or 0 after
// logging "Failed to free unused context.".
uint32_t OCL_FreeContextIfUnused(cl_context context);
uint32_t OCL_DestroyContext(cl_context context);
uint32_t OCL_AddContextToGlobalList(cl_context context);
uint32_t OCL_RemoveContextFromGlobalList(cl_context context);

// Calls the context's callback with the formatted text (at most 255 characters) when flags has
// OCL_NOTIFY_API_ERROR. 0 without a global context, a context or a callback; else 1.
uint32_t OCL_NotifyContextError(cl_context context, uint32_t ui32Flags, const char* pszFormat, ...)
	LMCSRV_PRINTF(3, 4);
// A call refused with eError that the context is told about: OCL_NotifyContextError with
// OCL_NOTIFY_API_ERROR, then eError.
cl_int OCL_NotifyApiError(cl_context context, cl_int eError, const char* pszFormat, ...) LMCSRV_PRINTF(3, 4);

// Nanoseconds of the services' microsecond clock, counting its wraps. The caller holds the global
// mutex. Without a global context: 0 and CL_OUT_OF_RESOURCES.
uint64_t OCL_GetTimestampNs(cl_int* errcode_out);
