// Library loading, the GPU clock query, CPU cache-maintenance batches, sleeps and error texts.
//
// Libraries are opened with dlopen on the name given (the loader's search path applies). The
// clock is a fixed value unless a test fails the call. A cache batch collects the ranges added
// to it between Start and Exec; on this machine the CPU and the simulated GPU share coherent
// memory, so executing a batch only checks and empties it. Live-handle kinds: "library",
// "cache_batch".
#include <dlfcn.h>

#include <ctime>
#include <new>
#include <vector>

#include "svcbridge_internal.h"

namespace {

// Turns a handle into a plain number for the call log; a null handle is logged as 0.
uint64_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

constexpr uint32_t kCacheBatchTag = 0x43424154u; // 'CBAT'
// In hertz, 400 MHz, which fits the 32-bit result.
constexpr uint32_t kDevClockHz = 400000000u;

}  // namespace

struct LMCSRV_CACHE_BATCH_TAG {
    uint32_t ui32Tag;
    // Set by Start and left set by Exec, so operation 3 can be added again after an Exec without
    // another Start.
    bool bStarted;
    // Holds the descriptors of the queued operation 3 entries only; their offsets and sizes go no
    // further than the call record.
    std::vector<LMCSRV_MEMDESC> asRanges;
};

// Returns the handle itself, null on any failure. The error code does not reach the caller; it
// goes only into the call record.
extern "C" LMCSRV_LIBRARY LMCSRVLoadLibrary(const char* pszName) {
    SvcCall call{"LMCSRVLoadLibrary", {}, {pszName ? pszName : ""}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    void* pvHandle = nullptr;
    if (!pszName) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVLoadLibrary", &err)) {
        // RTLD_NOW resolves undefined symbols here, so a library with missing dependencies fails
        // at load and not at a later call. RTLD_LOCAL keeps its symbols out of the lookup of
        // libraries loaded afterwards.
        pvHandle = dlopen(pszName, RTLD_NOW | RTLD_LOCAL);
        if (pvHandle) {
            svc::Register("library", pvHandle);
        } else {
            err = LMCSRV_ERROR_NOT_FOUND;
        }
    }
    // Appended last because the handle is known only now; a failed load logs 0.
    call.args.push_back(H(pvHandle));
    call.result = err;
    svc::RecordCall(std::move(call));
    return pvHandle;
}

extern "C" LMCSRV_ERROR LMCSRVGetLibFuncAddr(LMCSRV_LIBRARY hLibrary, const char* pszName,
                                             void** ppvAddr) {
    SvcCall call{"LMCSRVGetLibFuncAddr", {H(hLibrary)}, {pszName ? pszName : ""}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    // The liveness check comes before dlsym so that a handle already unloaded never reaches the
    // loader. A call refused here does not get to ShouldFail, so it is not counted there.
    if (!pszName || !ppvAddr || !svc::IsLive("library", hLibrary)) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVGetLibFuncAddr", &err)) {
        *ppvAddr = dlsym(hLibrary, pszName);
        // A null from dlsym counts as not found, and *ppvAddr has then been overwritten with null.
        // On a refused or injected failure *ppvAddr keeps its old value.
        if (!*ppvAddr) err = LMCSRV_ERROR_NOT_FOUND;
    }
    call.result = err;
    svc::RecordCall(std::move(call));
    return err;
}

extern "C" LMCSRV_ERROR LMCSRVUnloadLibrary(LMCSRV_LIBRARY hLibrary) {
    SvcCall call{"LMCSRVUnloadLibrary", {H(hLibrary)}, {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::IsLive("library", hLibrary)) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVUnloadLibrary", &err)) {
        // Unregister before dlclose: once closed, the loader may hand the same handle value to
        // another thread's load, and a late Unregister would drop that new entry.
        svc::Unregister("library", hLibrary);
        dlclose(hLibrary);
    }
    call.result = err;
    svc::RecordCall(std::move(call));
    return err;
}

// Returns 1 for success and 0 for failure, not an error code; the error is kept in the call
// record. *pui32Hz is written only on success.
extern "C" uint32_t LMCSRVGetDevClockSpeed(LMCSRV_CONNECTION hConnection, uint32_t* pui32Hz) {
    SvcCall call{"LMCSRVGetDevClockSpeed", {H(hConnection)}, {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!pui32Hz || !svc::ValidConnection(hConnection)) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVGetDevClockSpeed", &err)) {
        *pui32Hz = kDevClockHz;
    }
    call.result = err;
    svc::RecordCall(std::move(call));
    return err == LMCSRV_OK ? 1u : 0u;
}

extern "C" LMCSRV_ERROR LMCSRVCacheBatchOpCreate(LMCSRV_CONNECTION hConnection,
                                                 LMCSRV_CACHE_BATCH* phBatch) {
    SvcCall call{"LMCSRVCacheBatchOpCreate", {H(hConnection)}, {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!phBatch || !svc::ValidConnection(hConnection)) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVCacheBatchOpCreate", &err)) {
        // The nothrow form turns a failed allocation into an error code, so no exception crosses
        // the C interface.
        auto* psBatch = new (std::nothrow) LMCSRV_CACHE_BATCH_TAG{kCacheBatchTag, false, {}};
        if (!psBatch) {
            err = LMCSRV_ERROR_OUT_OF_MEMORY;
        } else {
            *phBatch = psBatch;
            svc::Register("cache_batch", psBatch);
            // Only a successful create logs the new handle, so the record has two arguments then
            // and one otherwise.
            call.args.push_back(H(psBatch));
        }
    }
    call.result = err;
    svc::RecordCall(std::move(call));
    return err;
}

namespace {

// Runs one batch call on a live batch; the body returns the call's error.
template <typename Fn>
LMCSRV_ERROR OnBatch(const char* pszCall, LMCSRV_CACHE_BATCH hBatch, std::vector<uint64_t> args,
                     Fn fnBody) {
    SvcCall call{pszCall, std::move(args), {}, {}, LMCSRV_OK};
    LMCSRV_ERROR err = LMCSRV_OK;
    // The registry lookup precedes the body, which dereferences the handle. An injected failure
    // also skips the body, so a Destroy made to fail leaves the batch live.
    if (!svc::IsLive("cache_batch", hBatch)) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail(pszCall, &err)) {
        // The body may delete the batch, as Destroy does, so hBatch must not be dereferenced after
        // this call.
        err = fnBody(hBatch);
    }
    call.result = err;
    svc::RecordCall(std::move(call));
    return err;
}

}  // namespace

extern "C" LMCSRV_ERROR LMCSRVCacheBatchOpStart(LMCSRV_CACHE_BATCH hBatch) {
    return OnBatch("LMCSRVCacheBatchOpStart", hBatch, {H(hBatch)}, [](LMCSRV_CACHE_BATCH psBatch) {
        psBatch->bStarted = true;
        // Ranges queued earlier and never executed are dropped, so each Start begins with an empty
        // batch.
        psBatch->asRanges.clear();
        return LMCSRV_OK;
    });
}

extern "C" LMCSRV_ERROR LMCSRVCacheBatchOpAdd(LMCSRV_CACHE_BATCH hBatch, LMCSRV_MEMDESC hMemDesc,
                                              uint64_t uiOffset, uint64_t uiSize, uint32_t ui32Op) {
    return OnBatch("LMCSRVCacheBatchOpAdd", hBatch, {H(hBatch), H(hMemDesc), uiOffset, uiSize, ui32Op},
                   [&](LMCSRV_CACHE_BATCH psBatch) {
                       // Operations other than 1 and 3 are refused before the batch is touched.
                       if (ui32Op != 1 && ui32Op != 3) return LMCSRV_ERROR_INVALID_PARAMS;
                       // Operation 1 acts at once; operation 3 waits for Exec in a started batch.
                       if (ui32Op == 3) {
                           if (!psBatch->bStarted) return LMCSRV_ERROR_INVALID_PARAMS;
                           psBatch->asRanges.push_back(hMemDesc);
                       }
                       return LMCSRV_OK;
                   });
}

extern "C" LMCSRV_ERROR LMCSRVCacheBatchOpExec(LMCSRV_CACHE_BATCH hBatch) {
    return OnBatch("LMCSRVCacheBatchOpExec", hBatch, {H(hBatch)}, [](LMCSRV_CACHE_BATCH psBatch) {
        psBatch->asRanges.clear();
        return LMCSRV_OK;
    });
}

extern "C" LMCSRV_ERROR LMCSRVCacheBatchOpDestroy(LMCSRV_CACHE_BATCH hBatch) {
    return OnBatch("LMCSRVCacheBatchOpDestroy", hBatch, {H(hBatch)}, [](LMCSRV_CACHE_BATCH psBatch) {
        // Removed from the registry before the memory is freed; otherwise a new batch allocated at
        // the same address could lose its registration.
        svc::Unregister("cache_batch", psBatch);
        delete psBatch;
        return LMCSRV_OK;
    });
}

// The monotonic clock in microseconds, cut to 32 bits: it wraps as the services' clock does.
extern "C" uint32_t LMCSRVClockus(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened to 64 bits before the multiplication, which would overflow 32 bits after
    // about 4295 seconds. At 4295 s the count is 4295000000 and the returned value 32704, so
    // compare times by unsigned 32-bit subtraction.
    const uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    return static_cast<uint32_t>(us);
}

extern "C" void LMCSRVWaitus(uint32_t ui32Us) {
    // Splits the wait so that tv_nsec stays below one second, as nanosleep requires: 2500000 gives
    // 2 s and 500000000 ns.
    timespec ts{static_cast<time_t>(ui32Us / 1000000u), static_cast<long>(ui32Us % 1000000u) * 1000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next round
    // sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Returns string literals, which the caller must not free; a code without a case here gets the
// unknown text.
extern "C" const char* LMCSRVGetErrorString(LMCSRV_ERROR eError) {
    switch (eError) {
    case LMCSRV_OK: return "LMCSRV_OK";
    case LMCSRV_ERROR_OUT_OF_MEMORY: return "LMCSRV_ERROR_OUT_OF_MEMORY";
    case LMCSRV_ERROR_INVALID_PARAMS: return "LMCSRV_ERROR_INVALID_PARAMS";
    case LMCSRV_ERROR_NOT_FOUND: return "LMCSRV_ERROR_NOT_FOUND";
    case LMCSRV_ERROR_INJECTED: return "LMCSRV_ERROR_INJECTED";
    case LMCSRV_ERROR_NOT_SUPPORTED: return "LMCSRV_ERROR_NOT_SUPPORTED";
    case LMCSRV_ERROR_TIMEOUT: return "LMCSRV_ERROR_TIMEOUT";
    case LMCSRV_ERROR_RETRY: return "LMCSRV_ERROR_RETRY";
    case LMCSRV_ERROR_BUSY: return "LMCSRV_ERROR_BUSY";
    case LMCSRV_ERROR_TQ_SUBMIT_FIRST: return "LMCSRV_ERROR_TQ_SUBMIT_FIRST";
    default: return "LMCSRV_ERROR_UNKNOWN";
    }
}
