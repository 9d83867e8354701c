// Entry points of runtime units that the built units call but that are not built yet: the transfer
// queue, the compute programs and the kick, kernel launch data and deferred
// freeing. Each unit replaces its definitions in ocl_pending.cpp when it lands.
//
// Until then each creation step succeeds without creating anything: the slots it would fill stay
// null, and nothing reads them yet. Each tear-down step accepts the null it finds. What would need
// the missing unit's work is refused, never pretended.
#pragma once

#include <cstdint>

#include "svcbridge.h"

struct OCLCommand;
struct OCLContext;
struct OCLDeviceContext;
struct OCLList;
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



// Deferred freeing (EnableDeferredFree): until its unit lands every free runs at once, so the
// free routines cascade (parents, contexts, queues) as they do without the hint. 0.
uint32_t OCL_DeferredFreeEnabled();

// Kernel launch data, printf and kernel references of NDRange and Task commands.
void* OCL_AllocNDRangeData();
void OCL_FreeNDRangeData(void* pvData);
uint32_t OCL_GetNDRangeJobRef(const void* pvData);
uint32_t OCL_FlushPrintfBuffer(void* pvData);
uint32_t OCL_DetachKernelCommand(OCLCommand* psCommand);

// The compute kick: event updates for a flush's batch, and the kick itself (nothing without
// compute work pending). 1 / 0.
uint32_t OCL_WriteCDMEventUpdate(OCLList* psBatch);
uint32_t OCL_KickCDM();
