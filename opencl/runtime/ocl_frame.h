// The shared frame of the API implementations: the answer of every info query, the frame of every
// call on one handle, and the retain and release of every reference-counted API object, so that
// each object kind states only what is its own (its validation, its counts, its free routine).
//
// Retain and release change the kind's count, then the live-object count; a release lets the
// global context tear itself down when nothing is left.
//
// May call: the global context and the log routine; the kinds' own functions.
#pragma once

#include <cstddef>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_globalctx.h"

// The message for a value buffer too small for the answer.
extern const char g_szOCLQueryTooSmall[];

// Answers an info query with the uiSize bytes at pvValue. The size is written first, when asked;
// then, when a value buffer is given, the value, unless the buffer is smaller than the answer: the
// message pszTooSmall (which may use one %zu, the size needed) is then logged, or notified to
// psNotify when that context is given, and the result is CL_INVALID_VALUE with the buffer
// untouched.
cl_int OCL_AnswerQuery(const void* pvValue, size_t uiSize, size_t param_value_size, void* param_value,
                       size_t* param_value_size_ret, const char* pszTooSmall = g_szOCLQueryTooSmall,
                       cl_context psNotify = nullptr);

// The end of a kind's release: the free routine's result as the call's (a failure is logged with the
// kind's text and gives CL_OUT_OF_RESOURCES).
cl_int OCL_ReleaseResult(uint32_t bFreeSucceeded, const char* pszFailure);

// Enters the frame of a call: the global context, locked. With bCreatesGlobalContext (the calls that
// bring the runtime up) it is created when needed, and a failure gives the error of
// OCL_EnterCreatingGlobalContext (eNoContextError for a record without a mutex); otherwise a call
// without an initialised global context gets eNoContextError. Null, with *peError set, when there
// is nothing to enter.
inline OCLContext* OCL_EnterFrame(bool bCreatesGlobalContext, cl_int eNoContextError, cl_int* peError)
{
	if (bCreatesGlobalContext)
	{
		return OCL_EnterCreatingGlobalContext(eNoContextError, peError);
	}
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		*peError = eNoContextError;
	}
	return psGC;
}

// The frame of every create call: fnCreate(psGC, &eError) runs under the global mutex and returns
// the new handle (null on failure); its error goes to errcode_ret when given. Without a global
// context to enter (OCL_EnterFrame) the call returns null with the frame's error.
template <typename Handle, typename Fn>
Handle OCL_CreateObject(cl_int eNoContextError, cl_int* errcode_ret, Fn fnCreate, bool bCreatesGlobalContext = false)
{
	cl_int eError = CL_SUCCESS;
	OCLContext* psGC = OCL_EnterFrame(bCreatesGlobalContext, eNoContextError, &eError);
	if (psGC == nullptr)
	{
		OCL_SetErrorCode(errcode_ret, eError);
		return nullptr;
	}
	Handle handle = fnCreate(psGC, &eError);
	OCL_LeaveGlobalContext(psGC);
	OCL_SetErrorCode(errcode_ret, eError);
	return handle;
}

// What one kind of API object brings to the frame. Every call on one handle enters the global
// context (eNoContextError of the call when there is none), validates the handle (pszInvalid is
// logged on failure), does its work and leaves.
template <typename Handle>
struct OCLObjectKind
{
	cl_int eNoContextError;      // of retain and release, without an initialised global context or mutex
	const char* pszInvalid;      // logged when the handle fails validation
	cl_int (*pfnValidate)(Handle handle);  // 0, or the error to return for this handle
	void (*pfnRetain)(Handle handle);      // one more application reference
	// One application reference less, then the object is freed when unused: 0, the error to
	// return after the kind logged its failure, or OCL_RELEASE_NOT_COUNTED.
	cl_int (*pfnRelease)(Handle handle);
	// The device's calls bring the runtime up when it is not (see OCL_EnterCreatingGlobalContext).
	bool bCreatesGlobalContext;
	// For kinds whose valid handle may be held by the runtime alone: 0 while the application holds
	// a reference of its own, else the error a release returns (pszInvalid is logged), and the
	// runtime's references stay. Null: validation already refuses a handle the application let go.
	cl_int (*pfnCheckRelease)(Handle handle) = nullptr;
};

// A release that changed no application count (the root device, never retained): success, and
// the live-object count stays.
#define OCL_RELEASE_NOT_COUNTED 1

// The frame of every call on one handle: fnWork(psGC) runs under the global mutex for a valid
// handle and returns the call's result.
template <typename Handle, typename Fn>
cl_int OCL_OnValidObject(const OCLObjectKind<Handle>& sKind, cl_int eNoContextError, Handle handle, Fn fnWork)
{
	cl_int eError = CL_SUCCESS;
	OCLContext* psGC = OCL_EnterFrame(sKind.bCreatesGlobalContext, eNoContextError, &eError);
	if (psGC == nullptr)
	{
		return eError;
	}
	eError = sKind.pfnValidate(handle);
	if (eError != CL_SUCCESS)
	{
		OCL_Log("%s", sKind.pszInvalid);
	}
	else
	{
		eError = fnWork(psGC);
	}
	// After a tear-down the mutex was given back already, which the leave accepts.
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

template <typename Handle>
cl_int OCL_RetainObject(const OCLObjectKind<Handle>& sKind, Handle handle)
{
	return OCL_OnValidObject(sKind, sKind.eNoContextError, handle, [&](OCLContext* psGC) {
		sKind.pfnRetain(handle);
		OCL_IncLiveObjectCount(psGC);
		return CL_SUCCESS;
	});
}

template <typename Handle>
cl_int OCL_ReleaseObject(const OCLObjectKind<Handle>& sKind, Handle handle)
{
	return OCL_OnValidObject(sKind, sKind.eNoContextError, handle, [&](OCLContext* psGC) {
		if (sKind.pfnCheckRelease != nullptr)
		{
			const cl_int eRefused = sKind.pfnCheckRelease(handle);
			if (eRefused != CL_SUCCESS)
			{
				OCL_Log("%s", sKind.pszInvalid);
				return eRefused;
			}
		}
		const cl_int eError = sKind.pfnRelease(handle);
		if (eError == OCL_RELEASE_NOT_COUNTED)
		{
			return CL_SUCCESS;
		}
		if (eError == CL_SUCCESS)
		{
			OCL_DecLiveObjectCount(psGC);
			OCL_DestroyGlobalContextIfUnused(psGC);
		}
		return eError;
	});
}
