// Creation and tear-down steps of runtime units not built yet (see ocl_pending.h). Each step
// succeeds without creating anything and leaves its slot null; each tear-down accepts the null.
#include "opencl/runtime/ocl_pending.h"

uint32_t OCL_DeferredFreeEnabled() { return 0; }

// No launch is submitted yet, so no printf buffer exists to flush.
uint32_t OCL_FlushPrintfBuffer(void*) { return 1; }
