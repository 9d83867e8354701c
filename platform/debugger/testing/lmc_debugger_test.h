/* Test controls of the libLMCDebugger stand-in. Tests open the library by path and look these up
 * with dlsym, so that the runtime's own load by name finds the same, already loaded, copy. */
#pragma once

#include <cstdint>

struct LMCDBTestShader {
    uint32_t aui32Args[12]; /* scalars as given; pointer arguments truncated to their low word */
    const void* pvShader;
    const void* pvSource;
    const void* pvBlock;
    uint32_t ui32FirstWord; /* first word of the shader copy, 0 when the copy is null */
};

struct LMCDBTestState {
    uint32_t ui32InitialiseCalls;
    uint32_t ui32FinaliseCalls;
    uint32_t ui32InitialiseResult; /* what LMCDB_dispatch_initialise returns */
    const void* pvConnection;
    uint32_t ui32NewShaderCalls;
    LMCDBTestShader sLastShader;
    uint32_t ui32EndShaderCalls;
    uint32_t aui32LastEnded[2];
};

/* Returns the library's state; LMCDBTestReset clears it and sets bDebuggerAttached = 0,
 * bOptimisationOff = 0. The library reports no debugger (bDebuggerAttached 0) from its load until
 * a test attaches one with LMCDBTestSetAttached(1). */
typedef LMCDBTestState* (*PFN_LMCDBTestState_Get)();
typedef void (*PFN_LMCDBTestReset)();
typedef void (*PFN_LMCDBTestSetAttached)(uint32_t bAttached);
