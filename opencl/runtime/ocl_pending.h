// Entry points of runtime units that the built units call but that are not built yet: kernel
// submission with device printf, and deferred freeing. Each unit replaces its
// definitions in ocl_pending.cpp when it lands.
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

// Deferred freeing (EnableDeferredFree): until its unit lands every free runs at once, so the
// free routines cascade (parents, contexts, queues) as they do without the hint. 0.
uint32_t OCL_DeferredFreeEnabled();

// Device printf at the completion of a kernel launch.
uint32_t OCL_FlushPrintfBuffer(void* pvData);
