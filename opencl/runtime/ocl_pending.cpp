// Creation and tear-down steps of runtime units not built yet (see ocl_pending.h). Each step
// succeeds without creating anything and leaves its slot null; each tear-down accepts the null.
#include "opencl/runtime/ocl_pending.h"

uint32_t SRV_QLXServicesInit(OCLDeviceContext*) { return 1; }
void SRV_QLXServicesDeInit(OCLDeviceContext*) {}

uint32_t OCL_GenerateCDMFenceProgram(uint32_t) { return 1; }
uint32_t OCL_GenerateCDMEventUpdateProgram() { return 1; }
uint32_t OCL_GenerateIDFWDFShareds(OCLContext*) { return 1; }
uint32_t OCL_GenerateCDMEventUpdateDWords(OCLContext*) { return 1; }
uint32_t OCL_PackComputeCodeBlocks(OCLContext*) { return 1; }
uint32_t OCL_GenerateIDFWDFDWords(OCLContext*) { return 1; }
void OCL_FreeComputeProgramState(OCLContext*) {}




uint32_t OCL_DeferredFreeEnabled() { return 0; }

// No NDRange or Task command can be made before the kernel units land.
void* OCL_AllocNDRangeData() { return nullptr; }
void OCL_FreeNDRangeData(void*) {}
uint32_t OCL_GetNDRangeJobRef(const void*) { return 0xFFFFFFFFu; }
uint32_t OCL_FlushPrintfBuffer(void*) { return 1; }
uint32_t OCL_DetachKernelCommand(OCLCommand*) { return 1; }

// Compute work is never pending before the kick unit lands: writing event updates for it is
// refused, and the kick has nothing to do.
uint32_t OCL_WriteCDMEventUpdate(OCLList*) { return 0; }
uint32_t OCL_KickCDM() { return 1; }
