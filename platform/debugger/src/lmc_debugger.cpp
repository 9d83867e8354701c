// libLMCDebugger stand-in: exports the two data words and four dispatch functions the runtime
// binds to, and records every call for the tests (lmc_debugger_test.h). As the device's library
// does when no debugger is attached, it reports none until a test attaches one.
#include <cstdint>
#include <cstring>

#include "lmc_debugger_test.h"

#define LMCDB_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
// C linkage keeps the names of these two words unmangled, so they can be looked up by name as
// data.
__attribute__((visibility("default"))) uint32_t bDebuggerAttached = 0;
__attribute__((visibility("default"))) uint32_t bOptimisationOff = 0;
}

namespace {
LMCDBTestState g_sState;
}

// Hands out the live record, not a copy, so a test can set ui32InitialiseResult through it before
// the runtime initialises.
LMCDB_EXPORT LMCDBTestState* LMCDBTestState_Get() { return &g_sState; }

LMCDB_EXPORT void LMCDBTestReset()
{
	// This also zeroes ui32InitialiseResult, so a test sets that result after the reset, not
	// before.
	std::memset(&g_sState, 0, sizeof(g_sState));
	bDebuggerAttached = 0;
	bOptimisationOff = 0;
}

LMCDB_EXPORT void LMCDBTestSetAttached(uint32_t bAttached) { bDebuggerAttached = bAttached; }

LMCDB_EXPORT uint32_t LMCDB_dispatch_initialise(void* hConnection)
{
	g_sState.ui32InitialiseCalls++;
	g_sState.pvConnection = hConnection;
	return g_sState.ui32InitialiseResult;
}

LMCDB_EXPORT void LMCDB_dispatch_finalise() { g_sState.ui32FinaliseCalls++; }

LMCDB_EXPORT void LMCDB_dispatch_newShader(uint32_t a0, uint32_t a1, const void* a2, uint32_t a3, uint32_t a4,
                                           uint32_t a5, const void* pvShader, uint32_t ui32Id0, uint32_t ui32Id1,
                                           uint32_t ui32Size, uint32_t a10, const void* a11)
{
	g_sState.ui32NewShaderCalls++;
	LMCDBTestShader& s = g_sState.sLastShader;
	// Pointers keep only their low 32 bits here: 0x7f0012345678 is recorded as 0x12345678. The
	// full values of a2, pvShader and a11 are stored separately below.
	const uint32_t aui32[12] = {a0,      a1,      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a2)),
	                            a3,      a4,      a5,
	                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvShader)),
	                            ui32Id0, ui32Id1, ui32Size,
	                            a10,     static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a11))};
	std::memcpy(s.aui32Args, aui32, sizeof(aui32));
	s.pvShader = pvShader;
	s.pvSource = a2;
	s.pvBlock = a11;
	// Cleared first, so a null shader or one under 4 bytes reads as 0, not as the previous call's
	// word.
	s.ui32FirstWord = 0;
	if (pvShader != nullptr && ui32Size >= 4)
	{
		// Copied during the call, so the word stays readable even if the caller later frees the
		// shader.
		std::memcpy(&s.ui32FirstWord, pvShader, 4);
	}
}

LMCDB_EXPORT void LMCDB_dispatch_endShader(uint32_t ui32Id0, uint32_t ui32Id1)
{
	g_sState.ui32EndShaderCalls++;
	// Only the latest pair is kept, and it is not matched against the last new shader.
	g_sState.aui32LastEnded[0] = ui32Id0;
	g_sState.aui32LastEnded[1] = ui32Id1;
}
