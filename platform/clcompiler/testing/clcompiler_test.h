/* Test controls of the compiler module stand-in, looked up by name in the loaded module (a test
 * holds the module open so that its counts live as long as the test program). */
#pragma once

#include <cstdint>

/* Calls of one entry point since the module was loaded, by its name ("OCLBuildProgram",
 * "OCLCompileProgram", "OCLLinkProgram", "OCLRecompileKernel", "OCLFinaliseKernel"); 0 for any
 * other name. */
typedef uint32_t (*PFN_OCLTestCallCount)(const char* pszEntryPoint);
#define OCL_TEST_CALL_COUNT_NAME "OCLTestCallCount"

/* Makes the next n calls of OCLRecompileKernel make no variant (they return 0). */
typedef void (*PFN_OCLTestFailRecompiles)(uint32_t ui32Count);
#define OCL_TEST_FAIL_RECOMPILES_NAME "OCLTestFailRecompiles"
