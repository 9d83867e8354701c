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

// Imports of shared buffers.
extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVDmaBufImportDevMem(LMCSRV_CONNECTION h, int iFd,
                                                                       uint32_t ui32Flags,
                                                                       LMCSRV_MEMDESC* phMemDesc,
                                                                       uint64_t*, const char* pszName) {
    if (phMemDesc) *phMemDesc = nullptr;
    return NotBuilt({"LMCSRVDmaBufImportDevMem", {H(h), static_cast<uint64_t>(iFd), ui32Flags},
                     {pszName ? pszName : ""}, {}, LMCSRV_OK});
}
