// Entry points of runtime units that the built units call but that are not built yet: the transfer
// queue. Its unit replaces the definitions in ocl_pending.cpp when it lands.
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

// Transfer queue copies between buffers: 1 when the queue took the copy (the event's shared sync
// prim then completes it), 0 when the copy is the CPU's.
uint32_t OCL_CopyBufferHW(OCLCommand* psCommand);
uint32_t OCL_CopyBufferRectHW(OCLCommand* psCommand);
