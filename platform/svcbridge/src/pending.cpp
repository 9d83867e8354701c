// Services calls whose area is not built yet. Each is a weak definition that fails with
// LMCSRV_ERROR_NOT_SUPPORTED and says so; the unit that builds the area defines the call again
// (a strong definition in this same library) and the linker takes that one.
#include "svcbridge_internal.h"

#define SVC_PENDING(name, params)                                                           \
    extern "C" __attribute__((weak)) LMCSRV_ERROR name params {                            \
        LMCSRVDebugPrintf(1, "", 0, "%s: not available in this services build", #name);   \
        return LMCSRV_ERROR_NOT_SUPPORTED;                                                  \
    }

SVC_PENDING(LMCSRVDevMemXFreeDevmemMemDesc, (LMCSRV_MEMDESC))
SVC_PENDING(LMCSRVDevMemXUnmapVirtualRange, (LMCSRV_VIRT_RANGE, uint32_t, uint32_t))
SVC_PENDING(LMCSRVDevMemXFreeVirtualRange, (LMCSRV_VIRT_RANGE))
