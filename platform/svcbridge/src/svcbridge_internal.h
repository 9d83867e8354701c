// Shared by the services stand-in's units: the test-control hooks every call goes through, and
// the records behind the opaque handles that more than one unit reads.
#ifndef SVCBRIDGE_INTERNAL_H
#define SVCBRIDGE_INTERNAL_H

#include <pthread.h>
#include <stdarg.h>

#include <string>
#include <utility>

#include "svcbridge.h"
#include "svcbridge_test.h"

namespace svc {

// Counts a call of `function`; true (with the error to return) when a test asked it to fail.
bool ShouldFail(const char* function, LMCSRV_ERROR* error);
void RecordCall(SvcCall call);
void HandleCreated(const char* kind);
void HandleDestroyed(const char* kind);

// Live-handle registry: a handle is looked up here before it is dereferenced, so that a stale or
// foreign handle is refused without touching freed memory. Register also counts the handle as
// live for the tests; Unregister is false when the handle was not live.
void Register(const char* kind, const void* handle);
bool Unregister(const char* kind, const void* handle);
bool IsLive(const char* kind, const void* handle);
inline bool ValidConnection(const void* handle) { return IsLive("connection", handle); }

// Debug print with a va_list, for units that report through the capture.
void DebugPrintV(uint32_t level, const char* file, uint32_t line, const char* format, va_list ap);

// Handle records carry a tag so that a stale or foreign handle is refused, not dereferenced blindly.
enum : uint32_t {
    kConnectionTag = 0x434F4E4Eu,  // 'CONN'
    kMutexTag = 0x4D555458u,       // 'MUTX'
    kAppHintTag = 0x48494E54u,     // 'HINT'
    kDeadTag = 0xDEADDEADu,
    kSyncContextTag = 0x53435458u,  // 'SCTX'
    kSyncPrimTag = 0x53594E43u,     // 'SYNC'
    kEventTag = 0x45564E54u,        // 'EVNT'
    kRenderContextTag = 0x52435458u,   // 'RCTX'
    kComputeContextTag = 0x43435458u,  // 'CCTX'
    kTransferContextTag = 0x54435458u, // 'TCTX'
    kGlobalPBTag = 0x47504246u,        // 'GPBF'
};

// A device-memory context handle that is live (defined with the device memory).
bool ValidDevMemContext(LMCSRV_DEVMEM_CONTEXT h);
// A sync-prim context handle that is live (defined with the sync primitives).
bool ValidSyncPrimContext(LMCSRV_SYNC_PRIM_CONTEXT h);
// A global event handle that is live (defined with the sync primitives).
bool ValidEvent(LMCSRV_EVENT h);

// Wakes every waiter of every global event: the GPU (or a host write) made progress.
void SignalProgress();

// Makes the firmware look at its waiting kicks again (a host write may have released them).
void FirmwareWake();

// A live sync prim; a freed one is refused and counted as misuse (reported under pszCall).
bool CheckSyncPrim(LMCSRV_SYNC_PRIM psSyncPrim, const char* pszCall);

// Moves uiBytes between host memory and the memory a descriptor describes, from uiOffset on
// (offset 0: the start of the virtual range or sub-allocation it was made for; ranges resolved
// through their page tables). False, with nothing moved, when the descriptor is not live or any
// byte lies outside it or on an unmapped page. pvHost NULL only checks.
bool MemDescAccess(LMCSRV_MEMDESC hMemDesc, uint64_t uiOffset, void* pvHost, uint64_t uiBytes, bool bWrite);

// The host byte behind a device address, NULL when nothing is mapped (devmem's lookup).
inline void* DevAddrToHost(uint64_t uiDevAddr) { return SvcTestDevAddrToHost(uiDevAddr); }

}  // namespace svc

struct LMCSRV_CONNECTION_TAG {
    uint32_t ui32Tag;
};

// Firmware contexts: what they were created with, for the units that run work on them.
struct QLX_RENDER_CONTEXT_TAG {
    uint32_t ui32Tag;
    LMCSRV_CONNECTION hConnection;
    QLX_RENDER_CONTEXT_CREATE sCreate;
};

struct QLX_COMPUTE_CONTEXT_TAG {
    uint32_t ui32Tag;
    LMCSRV_CONNECTION hConnection;
    QLX_COMPUTE_CONTEXT_CREATE sCreate;
    // The last reset a test reported (SvcTestSetComputeReset): reason 0 means none.
    uint32_t ui32ResetReason = 0;
    uint32_t ui32ResetJobRef = 0;
};

struct QLX_TRANSFER_CONTEXT_TAG {
    uint32_t ui32Tag;
    LMCSRV_CONNECTION hConnection;
    QLX_TRANSFER_CONTEXT_CREATE sCreate;
};

struct QLX_GLOBAL_PB_TAG {
    uint32_t ui32Tag;
    LMCSRV_CONNECTION hConnection;
    uint32_t ui32InitialSize;
    uint32_t ui32MaxSize;
};

struct LMCSRV_MUTEX_TAG {
    uint32_t ui32Tag;
    pthread_mutex_t sMutex;
    unsigned long uiOwner; /* thread holding it, 0 when free; read and written atomically */
};

#endif
