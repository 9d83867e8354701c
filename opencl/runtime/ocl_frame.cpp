// The query answer of the shared API frame; see ocl_frame.h.
#include "opencl/runtime/ocl_frame.h"

#include <cstring>

#include "opencl/runtime/ocl_context.h"

// Copies query answers into caller buffers and turns a free routine's result into an API code;
// neither function takes the global mutex itself.
const char g_szOCLQueryTooSmall[] = "Output parameter size not large enough to contain output value.";

cl_int OCL_AnswerQuery(const void* pvValue, size_t uiSize, size_t param_value_size, void* param_value,
                       size_t* param_value_size_ret, const char* pszTooSmall, cl_context psNotify)
{
	if (param_value_size_ret != nullptr)
	{
		*param_value_size_ret = uiSize;
	}
	// A size-only query: param_value_size is ignored here, so 0 with a null buffer succeeds.
	if (param_value == nullptr)
	{
		return CL_SUCCESS;
	}
	// For an 8-byte answer, 4 is refused; 16 passes and the last 8 bytes stay unwritten.
	if (param_value_size < uiSize)
	{
		if (psNotify != nullptr)
		{
			OCL_NotifyContextError(psNotify, OCL_NOTIFY_API_ERROR, pszTooSmall, uiSize);
		}
		else
		{
			OCL_Log(pszTooSmall, uiSize);
		}
		return CL_INVALID_VALUE;
	}
	// memcpy needs valid pointers even for zero bytes, and an empty answer may have a null
	// pvValue.
	if (uiSize != 0)
	{
		std::memcpy(param_value, pvValue, uiSize);
	}
	return CL_SUCCESS;
}

cl_int OCL_ReleaseResult(uint32_t bFreeSucceeded, const char* pszFailure)
{
	if (!bFreeSucceeded)
	{
		// Passed as an argument, so a percent sign in the text is not read as a format.
		OCL_Log("%s", pszFailure);
		return CL_OUT_OF_RESOURCES;
	}
	return CL_SUCCESS;
}
