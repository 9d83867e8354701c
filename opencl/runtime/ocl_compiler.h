// The runtime's side of the compiler module libclcompiler: binding it at the first build, compile
// or link (nine entry points, all required), the argument block of every call, the wrappers the
// program units call, the build-option rewriting, and shut-down and unload at tear-down.
//
// Calls into compile, link, build and recompile are serialised by the compiler mutex, calls into
// finalise by the finalise mutex; both are process-wide and made on first use.
//
// May call: the global context, the GPU services' library loading, the debugger hook, the binary
// reader (to free the records it made).
#pragma once

#include <cstdint>

#include "clcompiler.h"
#include "svcbridge.h"

struct OCLContext;

// 1 when the module is loaded and initialised, else 0 (logged).
uint32_t OCL_LoadCompilerModule();
// At tear-down: the module's shut-down, the table freed. Then the library unloaded: 1 when a
// loaded library was unloaded.
uint32_t OCL_ShutDownCompilerModule(OCLContext* psGC);
uint32_t OCL_UnloadCompilerModule(OCLContext* psGC);
// The compiler mutex, made on first use.
LMCSRV_MUTEX* OCL_GetCompilerMutex();

// The module's tables when it is loaded, else null.
const OCLCompilerFuncs* OCL_GetCompilerFuncs();

// Fills a zeroed argument block with the common words and the given inputs. 0 without a global context.
uint32_t OCL_InitCompilerArgs(OCLCompilerArgs* psArgs, uint32_t ui32NumHeaders, const char** ppszHeaderNames,
                              const char** ppszHeaderSources, const uint32_t* pui32HeaderLengths,
                              const void* const* ppvInputs, uint32_t ui32InputSize, const char* pszOptions,
                              uint32_t bSPIR);

OCLCompiledProgram* OCL_CompileProgram(uint32_t ui32NumHeaders, const char** ppszHeaderNames,
                                       const char** ppszHeaderSources, const uint32_t* pui32HeaderLengths,
                                       const void* pvInput, uint32_t ui32InputSize, const char* pszOptions,
                                       uint32_t bSPIR);
OCLCompiledProgram* OCL_LinkProgram(uint32_t ui32NumInputs, OCLCompiledProgram* const* ppsInputs,
                                    const char* pszOptions);
OCLCompiledProgram* OCL_BuildProgram(const void* pvInput, uint32_t ui32InputSize, const char* pszOptions,
                                     uint32_t bSPIR);
// The module's result; -1 without a global context or a loaded module.
int32_t OCL_FinaliseKernel(OCLCompiledProgram* psProgram, uint32_t ui32KernelIndex);
// A new binary (free with free) and its size, or null.
uint8_t* OCL_CreateProgramBinary(OCLCompiledProgram* psProgram, uint32_t* pui32Size);
// Releases the record's contents; the caller frees the record itself when its marker is 1.
void OCL_FreeCompiledProgram(OCLCompiledProgram* psProgram);
// Release as the program units mean it: the contents, then the record when the runtime owns it.
void OCL_ReleaseCompiledProgram(OCLCompiledProgram* psProgram);
// Removes "-x spir" and then "-spir-std=1.2" in place: 1 when the options named a SPIR input.
uint32_t OCL_StripSPIROptions(char* pszOptions);
// The option rewriting of a build: a fresh copy without "-num-temps N" (its number, when it has
// one, to *pui32MaxTemps) and with "-mllvm " before "-unroll-threshold". Null when out of memory.
char* OCL_RewriteBuildOptions(const char* pszOptions, uint32_t* pui32MaxTemps);
