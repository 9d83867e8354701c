// Entry points of runtime units that the global context calls during creation and tear-down but
// that are not built yet: the transfer queue, the compute programs of the kick, the compiler module and the
// EGL library. Each unit replaces its definitions in ocl_pending.cpp when it lands.
//
// Until then each creation step succeeds without creating anything: the slots it would fill stay
// null, and nothing reads them yet. Each tear-down step accepts the null it finds.
#pragma once

#include <cstdint>

#include "svcbridge.h"

struct OCLContext;
struct OCLDeviceContext;
// Transfer queue: 1 on success.
uint32_t SRV_QLXServicesInit(OCLDeviceContext* psDevContext);
void SRV_QLXServicesDeInit(OCLDeviceContext* psDevContext);

// Compute programs and their words: 1 on success.
uint32_t OCL_GenerateCDMFenceProgram(uint32_t ui32Flag);
uint32_t OCL_GenerateCDMEventUpdateProgram();
uint32_t OCL_GenerateIDFWDFShareds(OCLContext* psGC);
uint32_t OCL_GenerateCDMEventUpdateDWords(OCLContext* psGC);
uint32_t OCL_PackComputeCodeBlocks(OCLContext* psGC);
uint32_t OCL_GenerateIDFWDFDWords(OCLContext* psGC);
void OCL_FreeComputeProgramState(OCLContext* psGC);

// Compiler module and EGL library.
LMCSRV_MUTEX* OCL_GetCompilerModuleMutex();
void OCL_ShutDownCompilerModule(OCLContext* psGC);
void OCL_UnloadCompilerModule(OCLContext* psGC);

