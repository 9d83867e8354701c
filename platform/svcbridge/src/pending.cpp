// Services calls whose area is not built yet. Each is a weak definition that records the call,
// fails with LMCSRV_ERROR_NOT_SUPPORTED and says so; the unit that builds the area defines the
// call again (a strong definition in this same library) and the linker takes that one.
#include "svcbridge_internal.h"

namespace {

LMCSRV_ERROR NotBuilt(SvcCall call) {
    LMCSRVDebugPrintf(1, "", 0, "%s: not available in this services build", call.function.c_str());
    call.result = LMCSRV_ERROR_NOT_SUPPORTED;
    svc::RecordCall(std::move(call));
    return LMCSRV_ERROR_NOT_SUPPORTED;
}

uint64_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVDevMemXFreeDevmemMemDesc(LMCSRV_MEMDESC h) {
    return NotBuilt({"LMCSRVDevMemXFreeDevmemMemDesc", {H(h)}, {}, {}, LMCSRV_OK});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVDevMemXUnmapVirtualRange(LMCSRV_VIRT_RANGE h,
                                                                             uint32_t ui32VirtPage,
                                                                             uint32_t ui32Count) {
    return NotBuilt({"LMCSRVDevMemXUnmapVirtualRange", {H(h), ui32VirtPage, ui32Count}, {}, {}, LMCSRV_OK});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVDevMemXFreeVirtualRange(LMCSRV_VIRT_RANGE h) {
    return NotBuilt({"LMCSRVDevMemXFreeVirtualRange", {H(h)}, {}, {}, LMCSRV_OK});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVSyncPrimContextCreate(LMCSRV_CONNECTION h,
                                                                          LMCSRV_SYNC_PRIM_CONTEXT*) {
    return NotBuilt({"LMCSRVSyncPrimContextCreate", {H(h)}, {}, {}, LMCSRV_OK});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVSyncPrimContextDestroy(LMCSRV_SYNC_PRIM_CONTEXT h) {
    return NotBuilt({"LMCSRVSyncPrimContextDestroy", {H(h)}, {}, {}, LMCSRV_OK});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVSyncPrimAlloc(LMCSRV_SYNC_PRIM_CONTEXT h,
                                                                  LMCSRV_SYNC_PRIM*,
                                                                  const char* pszName) {
    return NotBuilt({"LMCSRVSyncPrimAlloc", {H(h)}, {pszName ? pszName : ""}, {}, LMCSRV_OK});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVSyncPrimSet(LMCSRV_SYNC_PRIM p, uint32_t ui32Value) {
    return NotBuilt({"LMCSRVSyncPrimSet", {H(p), ui32Value}, {}, {}, LMCSRV_OK});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVSyncPrimFree(LMCSRV_SYNC_PRIM p) {
    return NotBuilt({"LMCSRVSyncPrimFree", {H(p)}, {}, {}, LMCSRV_OK});
}
