// Contexts: creation with the property check, reference counting, info queries, freeing.
#include "opencl/runtime/ocl_context.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_egl.h"
#include "opencl/runtime/ocl_frame.h"
#include "opencl/runtime/ocl_graph.h"
#include "opencl/runtime/ocl_syncobj.h"
#include "opencl/runtime/ocl_platform.h"

namespace {

// Checks the property list: the names of OpenCL's context table, each at most once; the platform,
// when named, ours (without it the context is on our platform, the only one); and
// CL_CONTEXT_INTEROP_USER_SYNC, when given, CL_TRUE or CL_FALSE. On success *pui32Count is the
// number of words before the terminator.
bool ParseProperties(OCLContext* psGC, const cl_context_properties* properties, uint32_t* pui32Count)
{
	// Counts words, not pairs: a list of one name, its value and the terminator ends with i at 2.
	uint32_t i = 0;
	cl_context_properties platform = 0;
	bool bPlatform = false;
	bool bUserSync = false;
	// Only the name positions are tested for the terminator, so a value of 0, such as CL_FALSE,
	// does not end the list.
	for (; properties[i] != 0; i += 2)
	{
		const cl_context_properties name = properties[i];
		// One pointer does two jobs: null means the name is unknown, otherwise it leads to the
		// flag that catches a repeated name.
		bool* pbSeen = name == CL_CONTEXT_PLATFORM ? &bPlatform : name == CL_CONTEXT_INTEROP_USER_SYNC ? &bUserSync : nullptr;
		if (pbSeen == nullptr)
		{
			OCL_Log("Invalid context property type.");
			return false;
		}
		if (*pbSeen)
		{
			OCL_Log("Context property %x given more than once.", static_cast<uint32_t>(name));
			return false;
		}
		*pbSeen = true;
		if (name == CL_CONTEXT_PLATFORM)
		{
			platform = properties[i + 1];
		}
		else if (properties[i + 1] != CL_TRUE && properties[i + 1] != CL_FALSE)
		{
			OCL_Log("Invalid value of CL_CONTEXT_INTEROP_USER_SYNC.");
			return false;
		}
	}
	// A null platform is told apart from an absent one by bPlatform. Without the flag, a list that
	// names only the user-sync property would be refused here.
	if (bPlatform && platform == 0)
	{
		OCL_Log("No platform specified within properties.");
		return false;
	}
	if (bPlatform && reinterpret_cast<cl_platform_id>(platform) != psGC->psPlatform)
	{
		OCL_Log("Failed to validate platform id (gc.%p != %p)", static_cast<void*>(psGC->psPlatform),
		    reinterpret_cast<void*>(platform));
		return false;
	}
	*pui32Count = i;
	return true;
}

// Expects arguments already checked by the caller. It allocates the parts, fills the record, and
// makes it visible in the global list as the last step that can fail; each failure frees what was
// made before it, in place.
cl_context BuildContext(OCLContext* psGC, const cl_context_properties* properties, uint32_t ui32Count,
                        cl_device_id device, OCLContextNotifyFn pfn_notify, void* user_data, cl_int* peError)
{
	auto* psContext = static_cast<_cl_context*>(calloc(1, sizeof(_cl_context)));
	if (psContext == nullptr)
	{
		OCL_Log("Failed to allocate context.");
		*peError = CL_OUT_OF_HOST_MEMORY;
		return nullptr;
	}
	// One word more than the list for the terminator: a count of 2 stores 3 words. Without
	// properties the count is 0 and a single zero word is stored, so the pointer is never null in
	// a live context.
	psContext->psProperties =
		static_cast<cl_context_properties*>(calloc(ui32Count + 1, sizeof(cl_context_properties)));
	if (psContext->psProperties == nullptr)
	{
		OCL_Log("Failed to allocate context properties.");
		free(psContext);
		*peError = CL_OUT_OF_HOST_MEMORY;
		return nullptr;
	}
	// With a count of 0 the caller's pointer may be null, and it must not be handed to memcpy.
	if (ui32Count != 0)
	{
		std::memcpy(psContext->psProperties, properties, ui32Count * sizeof(cl_context_properties));
	}
	psContext->psProperties[ui32Count] = 0;
	psContext->ui32NumPropertyWords = ui32Count + 1;
	psContext->psDevice = device;
	if (pfn_notify != nullptr)
	{
		psContext->pfnNotify = pfn_notify;
		psContext->pvUserData = user_data;
	}
	// The one reference belongs to the application, which gives it back through the release call.
	psContext->ui32RefCount = 1;
	psContext->pvDispatch = OCL_GetDispatchTable();
	psContext->sMemObjList = OCL_MemObjListInit();
	psContext->sCommandQueueList = OCL_CommandQueueListInit();
	psContext->sSamplerList = OCL_SamplerListInit();
	psContext->sProgramList = OCL_ProgramListInit();
	psContext->sUserEventList = OCL_EventListInit();
	psContext->sSyncObjectBlockList = OCL_SyncObjectBlockListInit();
	// One running list for each kind of command; OCL_DestroyContext clears them with the same
	// loop.
	for (OCLList& sList : psContext->asRunning)
	{
		sList = OCL_CommandListInit();
	}
	psContext->ui32CommandNumber = 0;
	psContext->psCommandGraph = OCL_CreateCommandGraph();
	if (psContext->psCommandGraph == nullptr)
	{
		OCL_Log("Failed to create command graph.");
		free(psContext->psProperties);
		free(psContext);
		*peError = CL_OUT_OF_HOST_MEMORY;
		return nullptr;
	}

	// The record must be complete by now, because OCL_IsContextValid accepts whatever it finds on
	// this list with a reference count above 0.
	if (!OCL_AddContextToGlobalList(psContext))
	{
		OCL_Log("Failed to add context to global list.");
		OCL_DestroyCommandGraph(psContext->psCommandGraph);
		free(psContext->psProperties);
		free(psContext);
		*peError = CL_OUT_OF_HOST_MEMORY;
		return nullptr;
	}
	// Counted only after nothing can fail any more, so the error paths above have no count to
	// undo.
	OCL_IncLiveObjectCount(psGC);
	*peError = CL_SUCCESS;
	return psContext;
}

cl_int ValidateContext(cl_context context) { return OCL_IsContextValid(context) ? CL_SUCCESS : CL_INVALID_CONTEXT; }

void RetainContext(cl_context context) { context->ui32RefCount++; }

// Dropping the last reference does not by itself free the context: OCL_FreeUnusedContext keeps it
// as long as objects made from it remain.
cl_int ReleaseContext(cl_context context)
{
	context->ui32RefCount--;
	return OCL_ReleaseResult(OCL_FreeUnusedContext(context), "Failed to free unused context.");
}

// The EGL library's query: the image-source callback at its native width. Answered for any handle,
// without the global mutex (nothing of the runtime's state is read).
cl_int AnswerImageSourceQuery(size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
	const VLTEGLImageSourceQuery sAnswer = {1, OCLGetImageSource};
	// The size is written before the buffer is checked, so the caller receives it even when the
	// answer is CL_INVALID_VALUE.
	if (param_value_size_ret != nullptr)
	{
		*param_value_size_ret = sizeof(sAnswer);
	}
	if (param_value == nullptr || param_value_size < sizeof(sAnswer))
	{
		return CL_INVALID_VALUE;
	}
	std::memcpy(param_value, &sAnswer, sizeof(sAnswer));
	return CL_SUCCESS;
}

// Fits the block release to the list walk's callback form; pvContext carries the context, which
// OCL_FreeSyncObjectBlock needs beside the block.
uint32_t FreeSyncObjectBlock(OCLSyncObjectBlock* psBlock, void* pvContext)
{
	OCL_FreeSyncObjectBlock(static_cast<cl_context>(pvContext), psBlock);
	return 0;
}

// Gives the shared retain, release and query frames the checks and actions for a context, so the
// entry points below hold only what is special to them.
const OCLObjectKind<cl_context> kContextKind = {CL_INVALID_CONTEXT, "Invalid context.", ValidateContext,
                                                    RetainContext, ReleaseContext, false};

}  // namespace

int OCL_IsContextValid(cl_context context)
{
	if (context == nullptr)
	{
		OCL_Log("Invalid NULL context handle.");
		return 0;
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	// The handle is looked up by its address before anything is read through it, so a stale or
	// made-up pointer is refused without being dereferenced.
	if (psGC == nullptr || OCL_ContextListFind(psGC->sContextList, context) == nullptr)
	{
		return 0;
	}
	// A context that the application has released fully can stay on the list while its objects
	// live. The count of 0 makes it invalid to the application all the same.
	return context->ui32RefCount != 0 ? 1 : 0;
}

cl_context VLT_clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                               const cl_device_id* devices, OCLContextNotifyFn pfn_notify, void* user_data,
                               cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_context>(
		CL_INVALID_CONTEXT, errcode_ret,
		[&](OCLContext* psGC, cl_int* peError) -> cl_context {
			uint32_t ui32Count = 0;
			// The order of the checks decides the error. A bad property together with user data
			// but no callback gives CL_INVALID_PROPERTY here, but CL_INVALID_VALUE in
			// VLT_clCreateContextFromType, which checks the callback first.
			if (properties != nullptr && !ParseProperties(psGC, properties, &ui32Count))
			{
				OCL_Log("Failed to validate platform properties.");
				*peError = CL_INVALID_PROPERTY;
				return nullptr;
			}
			if (pfn_notify == nullptr && user_data != nullptr)
			{
				OCL_Log("Invalid parameter combination.");
				*peError = CL_INVALID_VALUE;
				return nullptr;
			}
			if (num_devices == 0 || devices == nullptr)
			{
				OCL_Log("No device provided.");
				*peError = CL_INVALID_VALUE;
				return nullptr;
			}
			// The count alone decides; the entries are not compared, so the same device given
			// twice is refused as well.
			if (num_devices >= 2)
			{
				OCL_Log("Multiple devices not supported.");
				*peError = CL_INVALID_DEVICE;
				return nullptr;
			}
			if (!OCL_IsDeviceValid(devices[0]))
			{
				OCL_Log("Invalid device.");
				*peError = CL_INVALID_DEVICE;
				return nullptr;
			}
			return BuildContext(psGC, properties, ui32Count, devices[0], pfn_notify, user_data, peError);
		},
		true);
}

cl_context VLT_clCreateContextFromType(const cl_context_properties* properties, cl_device_type device_type,
                                       OCLContextNotifyFn pfn_notify, void* user_data, cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_context>(
		CL_INVALID_CONTEXT, errcode_ret,
		[&](OCLContext* psGC, cl_int* peError) -> cl_context {
			uint32_t ui32Count = 0;
			if (pfn_notify == nullptr && user_data != nullptr)
			{
				OCL_Log("Invalid parameter combination.");
				*peError = CL_INVALID_VALUE;
				return nullptr;
			}
			if (properties != nullptr && !ParseProperties(psGC, properties, &ui32Count))
			{
				OCL_Log("Failed to validate platform properties.");
				*peError = CL_INVALID_PROPERTY;
				return nullptr;
			}
			*peError = OCL_CheckDeviceType(device_type);
			if (*peError != CL_SUCCESS)
			{
				return nullptr;
			}
			// No device is passed in by the application, so the context gets the first entry of
			// the global context's device table.
			return BuildContext(psGC, properties, ui32Count, &psGC->asDevices[0], pfn_notify, user_data,
			                    peError);
		},
		true);
}

cl_int VLT_clRetainContext(cl_context context) { return OCL_RetainObject(kContextKind, context); }

cl_int VLT_clReleaseContext(cl_context context) { return OCL_ReleaseObject(kContextKind, context); }

cl_int VLT_clGetContextInfo(cl_context context, cl_context_info param_name, size_t param_value_size,
                            void* param_value, size_t* param_value_size_ret)
{
	// Answered ahead of the validation below, so the context handle is not looked at for this
	// query.
	if (param_name == VLTEGL_CL_IMAGE_SOURCE_QUERY)
	{
		return AnswerImageSourceQuery(param_value_size, param_value, param_value_size_ret);
	}
	return OCL_OnValidObject(kContextKind, CL_OUT_OF_RESOURCES, context, [&](OCLContext*) {
		// The number of devices is not stored in the context; a local is needed because the answer
		// is copied from an address.
		const cl_uint ui32One = 1;
		switch (param_name)
		{
		case CL_CONTEXT_REFERENCE_COUNT:
			return OCL_AnswerQuery(&context->ui32RefCount, sizeof(cl_uint), param_value_size, param_value,
			                       param_value_size_ret);
		case CL_CONTEXT_DEVICES:
			return OCL_AnswerQuery(&context->psDevice, sizeof(cl_device_id), param_value_size, param_value,
			                       param_value_size_ret);
		case CL_CONTEXT_PROPERTIES:
			// The size includes the terminator: 3 stored words give 24 bytes where a property word
			// has 8 bytes.
			return OCL_AnswerQuery(context->psProperties,
			                       sizeof(cl_context_properties) * context->ui32NumPropertyWords, param_value_size,
			                       param_value, param_value_size_ret);
		case CL_CONTEXT_NUM_DEVICES:
			return OCL_AnswerQuery(&ui32One, sizeof(cl_uint), param_value_size, param_value, param_value_size_ret);
		default:
			OCL_Log("Invalid parameter name.");
			return CL_INVALID_VALUE;
		}
	});
}

uint32_t OCL_FreeUnusedContext(cl_context context)
{
	if (*OCL_GetGlobalContextPtr() == nullptr)
	{
		return 0;
	}
	// Both paths take the same context and result; which one runs depends only on whether deferred
	// frees are enabled.
	return OCL_DeferredFreeEnabled() ? OCL_FreeUnusedContext_Defer(context) : OCL_FreeUnusedContext_Immediate(context);
}

uint32_t OCL_FreeContextIfUnused(cl_context context)
{
	if (!OCL_FreeUnusedContext(context))
	{
		OCL_Log("Failed to free unused context.");
		return 0;
	}
	return 1;
}

uint32_t OCL_FreeUnusedContext_Immediate(cl_context context)
{
	// A context still in use is not an error: the answer is 1 and nothing is freed, so 1 does not
	// tell the caller that the context is gone. For example, a count of 0 with one queue left
	// keeps it, and this must be asked again once the queue has gone.
	if (context->ui32RefCount != 0 || !OCL_MemObjListIsEmpty(context->sMemObjList) ||
	    !OCL_CommandQueueListIsEmpty(context->sCommandQueueList) ||
	    !OCL_SamplerListIsEmpty(context->sSamplerList) || !OCL_ProgramListIsEmpty(context->sProgramList) ||
	    !OCL_EventListIsEmpty(context->sUserEventList))
	{
		return 1;
	}
	if (!OCL_DestroyContext(context))
	{
		OCL_Log("Failed to destroy the context.");
		return 0;
	}
	return 1;
}

// Expects a context that OCL_FreeUnusedContext_Immediate found unused; the reference count and the
// object lists are not checked again here.
uint32_t OCL_DestroyContext(cl_context context)
{
	// Removal comes first, so the handle stops being valid before its parts go. A context that is
	// not on the list is left untouched.
	if (!OCL_RemoveContextFromGlobalList(context))
	{
		OCL_Log("OCL_RemoveContextFromGlobalList failed to remove context %p", static_cast<void*>(context));
		return 0;
	}
	free(context->psProperties);
	context->psProperties = nullptr;
	// The blocks themselves are freed here, while the context they are released against still
	// exists; the clear that follows only empties the list.
	OCL_SyncObjectBlockListForEach(context->sSyncObjectBlockList, FreeSyncObjectBlock, context);
	OCL_SyncObjectBlockListClear(&context->sSyncObjectBlockList);
	OCL_EventListClear(&context->sUserEventList);
	for (OCLList& sList : context->asRunning)
	{
		OCL_CommandListClear(&sList);
	}
	OCL_DestroyCommandGraph(context->psCommandGraph);
	free(context);
	return 1;
}

uint32_t OCL_AddContextToGlobalList(cl_context context)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr || !OCL_ContextListAppend(&psGC->sContextList, context))
	{
		OCL_Log("Unable to add context to global context's context list.");
		return 0;
	}
	return 1;
}

uint32_t OCL_RemoveContextFromGlobalList(cl_context context)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr)
	{
		return 0;
	}
	// The removal reports through this flag whether the context was on the list, which is what
	// stops OCL_DestroyContext from freeing an unlisted one.
	int bFound = 0;
	OCL_ContextListRemove(&psGC->sContextList, context, &bFound);
	return bFound ? 1 : 0;
}

namespace {

// A notification noted under the global mutex: the text is formatted at once (the context may go
// before the callback runs) and handed to the application once this thread has let go of the mutex.
struct DueNotification
{
	// Must stay the first member: RunNotification receives a pointer to it and casts that back to
	// the whole record.
	OCLDueCallback sDue;
	OCLContextNotifyFn pfnNotify;
	void* pvUserData;
	// Holds 255 characters and the terminator; vsnprintf cuts longer text short.
	char acText[256];
};

void RunNotification(OCLDueCallback* psDue)
{
	auto* psNote = reinterpret_cast<DueNotification*>(psDue);
	// The text lives inside the record freed on the next line, so the application may use the
	// pointer only until its callback returns. There is no private data to pass, hence null and 0.
	psNote->pfnNotify(psNote->acText, nullptr, 0, psNote->pvUserData);
	free(psNote);
}

uint32_t NotifyContextErrorV(cl_context context, uint32_t ui32Flags, const char* pszFormat, va_list ap)
	LMCSRV_PRINTF(3, 0);

uint32_t NotifyContextErrorV(cl_context context, uint32_t ui32Flags, const char* pszFormat, va_list ap)
{
	// 0 means there is nobody to tell. Past this point the answer is 1, even when the flag is not
	// set or the note could not be allocated.
	if (*OCL_GetGlobalContextPtr() == nullptr || context == nullptr || context->pfnNotify == nullptr)
	{
		return 0;
	}
	if (ui32Flags & OCL_NOTIFY_API_ERROR)
	{
		auto* psNote = static_cast<DueNotification*>(malloc(sizeof(DueNotification)));
		if (psNote == nullptr)
		{
			OCL_Log("Out of host memory: a notification to the application is lost.");
			return 1;
		}
		psNote->sDue = {RunNotification, nullptr};
		// Callback and user data are copied rather than reached through the context, which may be
		// freed before the note is run.
		psNote->pfnNotify = context->pfnNotify;
		psNote->pvUserData = context->pvUserData;
		vsnprintf(psNote->acText, sizeof(psNote->acText), pszFormat, ap);
		OCL_DueCallback(&psNote->sDue);
	}
	return 1;
}

}  // namespace

uint32_t OCL_NotifyContextError(cl_context context, uint32_t ui32Flags, const char* pszFormat, ...)
{
	va_list ap;
	va_start(ap, pszFormat);
	const uint32_t ui32Result = NotifyContextErrorV(context, ui32Flags, pszFormat, ap);
	va_end(ap);
	return ui32Result;
}

// Hands eError back unchanged, whether or not a notification was queued, so that an entry point
// can report and return in one statement.
cl_int OCL_NotifyApiError(cl_context context, cl_int eError, const char* pszFormat, ...)
{
	va_list ap;
	va_start(ap, pszFormat);
	NotifyContextErrorV(context, OCL_NOTIFY_API_ERROR, pszFormat, ap);
	va_end(ap);
	return eError;
}

uint64_t OCL_GetTimestampNs(cl_int* errcode_out)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr)
	{
		if (errcode_out != nullptr)
		{
			*errcode_out = CL_OUT_OF_RESOURCES;
		}
		return 0;
	}
	// ui64LastTimestampNs keeps the previous raw microsecond reading.
	const uint32_t ui32Now = LMCSRVClockus();
	// The clock is a 32-bit count of microseconds that starts again at 0 after about 71.6 minutes.
	// A reading below the previous one is taken as one such wrap.
	if (ui32Now < psGC->ui64LastTimestampNs)
	{
		psGC->ui32TimestampWraps++;
	}
	psGC->ui64LastTimestampNs = ui32Now;
	if (errcode_out != nullptr)
	{
		*errcode_out = CL_SUCCESS;
	}
	// The wraps form the upper 32 bits, widened before the shift so they are not lost. One wrap
	// and a reading of 5 give (4294967296 + 5) * 1000 = 4294967301000 ns.
	return ((static_cast<uint64_t>(psGC->ui32TimestampWraps) << 32) + ui32Now) * 1000u;
}
