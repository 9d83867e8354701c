// Creation and tear-down steps of runtime units not built yet (see ocl_pending.h). Each step
// succeeds without creating anything and leaves its slot null; each tear-down accepts the null.
#include "opencl/runtime/ocl_pending.h"

uint32_t SRV_QLXServicesInit(OCLDeviceContext*) { return 1; }
void SRV_QLXServicesDeInit(OCLDeviceContext*) {}






// No transfer queue yet: every copy stays on the CPU path.
uint32_t OCL_CopyBufferHW(OCLCommand*) { return 0; }
uint32_t OCL_CopyBufferRectHW(OCLCommand*) { return 0; }
