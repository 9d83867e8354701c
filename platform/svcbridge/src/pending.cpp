// Services calls whose area is not built yet. Each is a weak definition that records the call,
// fails with LMCSRV_ERROR_NOT_SUPPORTED and says so; the unit that builds the area defines the
// call again (a strong definition in this same library) and the linker takes that one.
#include "svcbridge_internal.h"

namespace {

LMCSRV_ERROR NotBuilt(const char* function, std::initializer_list<uint64_t> args,
                      std::initializer_list<const char*> texts = {}) {
    LMCSRVDebugPrintf(1, "", 0, "%s: not available in this services build", function);
    return svc::CallRecord(function, args, texts).Done(LMCSRV_ERROR_NOT_SUPPORTED);
}

uint64_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVDevMemXFreeDevmemMemDesc(LMCSRV_MEMDESC h) {
    return NotBuilt("LMCSRVDevMemXFreeDevmemMemDesc", {H(h)});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVDevMemXUnmapVirtualRange(LMCSRV_VIRT_RANGE h,
                                                                             uint32_t ui32VirtPage,
                                                                             uint32_t ui32Count) {
    return NotBuilt("LMCSRVDevMemXUnmapVirtualRange", {H(h), ui32VirtPage, ui32Count});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVDevMemXFreeVirtualRange(LMCSRV_VIRT_RANGE h) {
    return NotBuilt("LMCSRVDevMemXFreeVirtualRange", {H(h)});
}
