// Shader-debugger hook: binds to the debugger library "libLMCDebugger.so" when one is installed
// and reports an attached debugger, announces kernel shader code to it and retires that code.
// Owns the hook record and the list of shader copies; calls only the services.
#pragma once

#include <cstdint>

#include "svcbridge.h"

struct OCLDebuggerShader
{
	uint32_t ui32Id0;
	uint32_t ui32Id1;
	void* pvCopy;
	OCLDebuggerShader* psNext;
};

typedef uint32_t (*PFN_LMCDB_INITIALISE)(LMCSRV_CONNECTION hConnection);
typedef void (*PFN_LMCDB_FINALISE)();
typedef void (*PFN_LMCDB_NEW_SHADER)(uint32_t ui32User, uint32_t a1, const void* a2, uint32_t a3, uint32_t a4,
                                     uint32_t a5, const void* pvShader, uint32_t ui32Id0, uint32_t ui32Id1,
                                     uint32_t ui32Size, uint32_t a10, const void* a11);
typedef void (*PFN_LMCDB_END_SHADER)(uint32_t ui32Id0, uint32_t ui32Id1);

struct OCLDebuggerFns
{
	LMCSRV_LIBRARY hLibrary;
	uint32_t ui32User;
	PFN_LMCDB_INITIALISE pfnInitialise;
	PFN_LMCDB_FINALISE pfnFinalise;
	PFN_LMCDB_NEW_SHADER pfnNewShader;
	PFN_LMCDB_END_SHADER pfnEndShader;
	OCLDebuggerShader* psShaderList;
	uint32_t ui32OptimisationOff;
};

// The hook, or null when no debugger is attached (a normal outcome, not an error).
void* OCL_DebuggerInit(uint32_t ui32User, LMCSRV_CONNECTION hConnection);
void OCL_DebuggerDeinit(void* hDebugger);

void OCL_DebuggerNewShader(void* hDebugger, uint32_t a1, const void* a2, uint32_t a3, uint32_t a4, uint32_t a5,
                           const void* pvShader, uint32_t ui32Id0, uint32_t ui32Id1, uint32_t ui32Size,
                           uint32_t a10, const void* a11);
void OCL_DebuggerEndShader(void* hDebugger, uint32_t ui32Id0, uint32_t ui32Id1);
uint32_t OCL_DebuggerOptimisationOff(void* hDebugger);

void* OCL_DebuggerAddShader(void* hDebugger, const void* pvShader, uint32_t ui32Id0, uint32_t ui32Id1,
                            uint32_t ui32Size);
void OCL_DebuggerRemoveShader(void* hDebugger, uint32_t ui32Id0, uint32_t ui32Id1);
void OCL_DebuggerFreeShaders(void* hDebugger);
