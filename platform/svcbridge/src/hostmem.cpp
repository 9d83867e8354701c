// Host memory helpers of the services. Every block handed out is registered as a live
// "user_mem" handle, so tests see leaks through SvcTestLiveHandles and a free of a pointer the
// services never handed out is refused (logged) instead of corrupting the C heap.
#include <cstdlib>
#include <cstring>

#include "svcbridge_internal.h"

namespace {

void* Take(const char* pszCall, void* pv) {
    if (pv) svc::Register("user_mem", pv);
    (void)pszCall;
    return pv;
}

}  // namespace

extern "C" void* LMCSRVAllocUserModeMem(size_t uiSize) {
    LMCSRV_ERROR err;
    if (svc::ShouldFail("LMCSRVAllocUserModeMem", &err)) return nullptr;
    return Take("LMCSRVAllocUserModeMem", std::malloc(uiSize ? uiSize : 1));
}

extern "C" void* LMCSRVCallocUserModeMem(size_t uiSize) {
    LMCSRV_ERROR err;
    if (svc::ShouldFail("LMCSRVCallocUserModeMem", &err)) return nullptr;
    return Take("LMCSRVCallocUserModeMem", std::calloc(1, uiSize ? uiSize : 1));
}

extern "C" void LMCSRVFreeUserModeMem(void* pvMem) {
    if (!pvMem) return;
    if (!svc::Unregister("user_mem", pvMem)) {
        LMCSRVDebugPrintf(1, "", 0, "LMCSRVFreeUserModeMem: %p was not allocated by the services", pvMem);
        return;
    }
    std::free(pvMem);
}

extern "C" void LMCSRVMemSet(void* pvDst, int iValue, size_t uiSize) {
    if (pvDst && uiSize) std::memset(pvDst, iValue, uiSize);
}

extern "C" void LMCSRVMemCopy(void* pvDst, const void* pvSrc, size_t uiSize) {
    if (pvDst && pvSrc && uiSize) std::memmove(pvDst, pvSrc, uiSize);
}
