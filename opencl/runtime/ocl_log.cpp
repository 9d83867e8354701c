// The log routine and the messages of the set-up runner; see ocl_log.h and ocl_steps.h.
#include "opencl/runtime/ocl_log.h"

#include <cstdarg>
#include <cstdio>

#include "opencl/runtime/ocl_steps.h"

namespace {

// Formats printf-style messages on the stack and hands the finished text to the services' debug
// print, with OCL_LogAt and OCL_Log both ending in LogV and the step helpers going through
// OCL_Log.
void LogV(uint32_t ui32Level, const char* pszFormat, va_list ap) LMCSRV_PRINTF(2, 0);

void LogV(uint32_t ui32Level, const char* pszFormat, va_list ap)
{
	char acText[256];
	vsnprintf(acText, sizeof(acText), pszFormat, ap);
	// The finished text is an argument of "%s", so a percent sign left in it is printed and not
	// read as a conversion.
	LMCSRVDebugPrintf(ui32Level, "", 0, "%s", acText);
}

}  // namespace

void OCL_LogAt(uint32_t ui32Level, const char* pszFormat, ...)
{
	va_list ap;
	va_start(ap, pszFormat);
	LogV(ui32Level, pszFormat, ap);
	va_end(ap);
}

void OCL_Log(const char* pszFormat, ...)
{
	va_list ap;
	va_start(ap, pszFormat);
	LogV(OCL_LOG_LEVEL_MESSAGE, pszFormat, ap);
	va_end(ap);
}

void OCL_LogStepLabel(const char* pszName)
{
	if (pszName != nullptr)
	{
		OCL_Log("FAILED_%s", pszName);
	}
}

void OCL_LogStepError(const char* pszName, uint32_t ui32Error)
{
	if (pszName != nullptr)
	{
		OCL_Log("%s returned error [%x]!", pszName, ui32Error);
	}
}
