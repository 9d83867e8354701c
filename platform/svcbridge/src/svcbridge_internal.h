// Shared by the services stand-in's units: the test-control hooks every call goes through, and
// the records behind the opaque handles that more than one unit reads.
#ifndef SVCBRIDGE_INTERNAL_H
#define SVCBRIDGE_INTERNAL_H

#include <pthread.h>
#include <stdarg.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "svcbridge.h"
#include "svcbridge_test.h"

namespace svc {

// Counts a call of `function`; true (with the error to return) when a test asked it to fail.
bool ShouldFail(const char* function, LMCSRV_ERROR* error);

// Whether the call log and the firmware history are kept: from the first time a test resets the
// controls or reads or clears them. Other clients pay nothing for them.
bool Recording();

// One entry of the call log: the call's scalars, strings and deep copies of its records, built only
// while Recording() and appended when the call returns (Done). The log keeps the latest calls.
class CallRecord {
public:
    explicit CallRecord(const char* function, std::initializer_list<uint64_t> args = {},
                        std::initializer_list<const char*> texts = {});
    void Arg(uint64_t value) {
        if (recording_) call_.args.push_back(value);
    }
    void Text(const std::string& text) {
        if (recording_) call_.texts.push_back(text);
    }
    template <typename T>
    void Record(const T* records, size_t count = 1) {
        if (!recording_) return;
        const auto* bytes = reinterpret_cast<const uint8_t*>(records);
        call_.records.emplace_back(bytes, bytes + (records ? sizeof(T) * count : 0));
    }
    bool Injected(LMCSRV_ERROR* error) const { return ShouldFail(function_, error); }
    // Appends the entry with its result and returns the result.
    LMCSRV_ERROR Done(LMCSRV_ERROR result);

private:
    const char* function_;
    bool recording_;
    SvcCall call_;
};
void HandleCreated(const char* kind);
void HandleDestroyed(const char* kind);
// Counts a kick the firmware stopped on a fault (`transfer`: a transfer command it refused) and
// keeps the reason for the tests.
void NoteFirmwareFault(const std::string& reason, bool transfer);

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
// The device address of a descriptor's offset 0 (its sub-allocation's address, or its virtual
// range's base); 0 for a descriptor that is not live.
uint64_t MemDescDevAddr(LMCSRV_MEMDESC hMemDesc);

// The kind ("render", "compute", "transfer") and number of a live firmware context, as the kick
// trace names it.
const char* ContextKind(const void* pvContext, uint32_t* pui32Number);

// The host byte behind a device address, NULL when nothing is mapped (devmem's lookup).
inline void* DevAddrToHost(uint64_t uiDevAddr) { return SvcTestDevAddrToHost(uiDevAddr); }

// Device memory as a kick of hConnection reaches it: the host bytes from uiDevAddr on that follow
// one another in one allocation the connection owns (a sub-allocation from one of its heaps, a
// range of one of its contexts, an allocation mapped into either); empty when nothing is mapped
// there, a sparse page is not committed, or the memory is another connection's.
struct DeviceSpan {
    uint8_t* host = nullptr;
    uint64_t bytes = 0;
};
DeviceSpan OwnedDeviceSpan(LMCSRV_CONNECTION hConnection, uint64_t uiDevAddr);
// The heap whose address window holds uiDevAddr (its place among the heaps), -1 for none.
int HeapIndexOf(uint64_t uiDevAddr);

// The last reset of a firmware context: reason 0 means none. Written by the firmware (or a test)
// and read by any thread: the job reference is stored before the reason, so a reader that sees a
// reason sees its job.
struct ContextReset {
    uint32_t ui32Reason = 0;
    uint32_t ui32JobRef = 0;
    void Set(uint32_t ui32NewReason, uint32_t ui32NewJobRef) {
        __atomic_store_n(&ui32JobRef, ui32NewJobRef, __ATOMIC_RELEASE);
        __atomic_store_n(&ui32Reason, ui32NewReason, __ATOMIC_RELEASE);
    }
    // The reason, and in *pui32Job the job when there is one.
    uint32_t Get(uint32_t* pui32Job) const {
        const uint32_t ui32Read = __atomic_load_n(&ui32Reason, __ATOMIC_ACQUIRE);
        if (ui32Read != 0) *pui32Job = __atomic_load_n(&ui32JobRef, __ATOMIC_ACQUIRE);
        return ui32Read;
    }
};

}  // namespace svc

struct LMCSRV_CONNECTION_TAG {
    uint32_t ui32Tag;
};

// Firmware contexts: what they were created with, for the units that run work on them, and the
// last reset of the context, by work the firmware refused or a kick a test asked to end
// (kicks.cpp).
struct QLX_RENDER_CONTEXT_TAG {
    uint32_t ui32Tag;
    uint32_t ui32Number;  // among the contexts of its kind, from 1 (the kick trace's name for it)
    LMCSRV_CONNECTION hConnection;
    QLX_RENDER_CONTEXT_CREATE sCreate;
    svc::ContextReset sReset;
};

struct QLX_COMPUTE_CONTEXT_TAG {
    uint32_t ui32Tag;
    uint32_t ui32Number;  // among the contexts of its kind, from 1 (the kick trace's name for it)
    LMCSRV_CONNECTION hConnection;
    QLX_COMPUTE_CONTEXT_CREATE sCreate;
    svc::ContextReset sReset;  // also set by a test (SvcTestSetComputeReset)
};

struct QLX_TRANSFER_CONTEXT_TAG {
    uint32_t ui32Tag;
    uint32_t ui32Number;  // among the contexts of its kind, from 1 (the kick trace's name for it)
    LMCSRV_CONNECTION hConnection;
    QLX_TRANSFER_CONTEXT_CREATE sCreate;
    svc::ContextReset sReset;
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
