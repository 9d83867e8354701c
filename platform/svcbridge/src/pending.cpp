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

// Imports of shared buffers.
extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVDmaBufImportDevMem(LMCSRV_CONNECTION h, int iFd,
                                                                       uint32_t ui32Flags,
                                                                       LMCSRV_MEMDESC* phMemDesc,
                                                                       uint64_t*, const char* pszName) {
    if (phMemDesc) *phMemDesc = nullptr;
    return NotBuilt("LMCSRVDmaBufImportDevMem", {H(h), static_cast<uint64_t>(iFd), ui32Flags}, {pszName});
}

// The deferred-task worker is not built yet: no task can be created or queued, so there is never
// a worker to stop and KillDeferredWorker has nothing to do.
extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVCreateDeferredTask(LMCSRV_DEFERRED_TASK* phTask,
                                                                       LMCSRV_DEFERRED_TASK_FN,
                                                                       void* pvData, uint32_t,
                                                                       uint32_t, const char* pszName) {
    if (phTask) *phTask = nullptr;
    return NotBuilt("LMCSRVCreateDeferredTask", {H(pvData)}, {pszName});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVQueueDeferredTask(LMCSRV_CONNECTION h,
                                                                      LMCSRV_DEFERRED_TASK t) {
    return NotBuilt("LMCSRVQueueDeferredTask", {H(h), H(t)});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVQueueOneTimeDeferredTask(
    LMCSRV_CONNECTION h, LMCSRV_DEFERRED_TASK_FN, void* pvData, uint32_t, uint32_t, const char* pszName) {
    return NotBuilt("LMCSRVQueueOneTimeDeferredTask", {H(h), H(pvData)}, {pszName});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVWaitDeferredTask(LMCSRV_DEFERRED_TASK t) {
    return NotBuilt("LMCSRVWaitDeferredTask", {H(t)});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVDestroyDeferredTask(LMCSRV_DEFERRED_TASK t) {
    return NotBuilt("LMCSRVDestroyDeferredTask", {H(t)});
}

extern "C" __attribute__((weak)) LMCSRV_ERROR LMCSRVKillDeferredWorker(LMCSRV_CONNECTION h) {
    svc::CallRecord call("LMCSRVKillDeferredWorker", {H(h)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(h)) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else {
        svc::ShouldFail("LMCSRVKillDeferredWorker", &err);
    }
    call.Done(err);
    return err;
}
