// Sync primitives and the global event of the services stand-in.
//
// A sync primitive is a 32-bit value word that the CPU reads and writes directly and that the
// firmware checks and updates; the word is accessed atomically everywhere. Records come from
// blocks that are never returned to the allocator. A freed primitive stays in quarantine for the
// next kQuarantinePrims frees at least: its record keeps its dead tag and its word holds
// SVC_TEST_SYNC_POISON, so a later read through a kept pointer sees the poison and a later call
// with the handle is refused and reported (SvcTestSyncPrimMisuse counts them). Only then is the
// record reused for a new primitive, so that a long run holds a bounded number of records and a
// steady stream of primitives costs no allocation.
//
// The global event is a condition variable with a progress count: a wait returns when the count
// moved since it began, or after a bounded time, so a caller that polls sync words never hangs.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "svcbridge_internal.h"

namespace {

struct SyncPrim {
    LMCSRV_SYNC_PRIM_TAG sPublic;  // first: the handle callers hold points here
    uint32_t ui32Tag;
    uint32_t ui32Word;             // the value word; accessed with atomic builtins only
    LMCSRV_SYNC_PRIM_CONTEXT hContext;
    char acName[64];               // the name given, cut to fit
};

constexpr size_t kQuarantinePrims = SVC_TEST_SYNC_QUARANTINE;

struct Graveyard {
    std::mutex lock;
    std::deque<SyncPrim*> dead;  // freed records, oldest first
    std::vector<std::unique_ptr<SyncPrim[]>> blocks;  // every record, live or dead
    size_t used = 0;                                  // records taken from the last block
    std::atomic<int> misuse{0};
    std::atomic<uint32_t> nextFWAddr{0x1000};
};

Graveyard& G() {
    static Graveyard* g = new Graveyard;  // outlives every static destructor
    return *g;
}

// Progress shared by every event: one condition variable, one count.
struct Progress {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    uint64_t count = 0;
    Progress() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
};

Progress& P() {
    static Progress* p = new Progress;
    return *p;
}

uint64_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

SyncPrim* AsPrim(LMCSRV_SYNC_PRIM h) { return reinterpret_cast<SyncPrim*>(h); }

// A record for a new primitive: the oldest in quarantine once the quarantine is full, else the
// next of the current block (a new block of kBlockPrims when it is used up).
SyncPrim* NewPrim() {
    constexpr size_t kBlockPrims = 256;
    Graveyard& g = G();
    std::lock_guard<std::mutex> guard(g.lock);
    if (g.dead.size() >= kQuarantinePrims) {
        SyncPrim* p = g.dead.front();
        g.dead.pop_front();
        return p;
    }
    if (g.blocks.empty() || g.used == kBlockPrims) {
        std::unique_ptr<SyncPrim[]> block(new (std::nothrow) SyncPrim[kBlockPrims]);
        if (!block) return nullptr;
        g.blocks.push_back(std::move(block));
        g.used = 0;
    }
    return &g.blocks.back()[g.used++];
}

Graveyard& G();
bool IsDead(SyncPrim* p) {
    std::lock_guard<std::mutex> guard(G().lock);
    for (SyncPrim* d : G().dead) {
        if (d == p) return true;
    }
    return false;
}

// Refuses a handle that is null, foreign or already freed; a freed one is reported.
bool CheckPrim(LMCSRV_SYNC_PRIM h, const char* pszCall) {
    if (!h) return false;
    SyncPrim* p = AsPrim(h);
    if (svc::IsLive("sync_prim", p)) return true;
    // A handle in quarantine is a freed one (records are never handed back to the allocator).
    if (IsDead(p)) {
        G().misuse.fetch_add(1);
        LMCSRVDebugPrintf(0, "", 0, "%s: sync prim %p used after it was freed", pszCall,
                          static_cast<void*>(h));
    }
    return false;
}

using CallScope = svc::CallRecord;

}  // namespace

struct LMCSRV_SYNC_PRIM_CONTEXT_TAG {
    uint32_t ui32Tag;
    LMCSRV_CONNECTION hConnection;
    std::atomic<int> live{0};
};

struct LMCSRV_EVENT_TAG {
    uint32_t ui32Tag;
    LMCSRV_CONNECTION hConnection;
};

namespace svc {

bool ValidSyncPrimContext(LMCSRV_SYNC_PRIM_CONTEXT h) { return IsLive("sync_prim_context", h); }
bool ValidEvent(LMCSRV_EVENT h) { return IsLive("event", h); }

void SignalProgress() {
    Progress& p = P();
    pthread_mutex_lock(&p.lock);
    ++p.count;
    pthread_cond_broadcast(&p.cond);
    pthread_mutex_unlock(&p.lock);
}

}  // namespace svc

// ---- Sync-prim contexts and primitives ---------------------------------------------------

extern "C" LMCSRV_ERROR LMCSRVSyncPrimContextCreate(LMCSRV_CONNECTION hConnection,
                                                    LMCSRV_SYNC_PRIM_CONTEXT* phContext) {
    CallScope c("LMCSRVSyncPrimContextCreate", {H(hConnection)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection) || !phContext) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    auto* ctx = new (std::nothrow) LMCSRV_SYNC_PRIM_CONTEXT_TAG;
    if (!ctx) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    ctx->ui32Tag = svc::kSyncContextTag;
    ctx->hConnection = hConnection;
    *phContext = ctx;
    svc::Register("sync_prim_context", ctx);
    c.Arg(H(ctx));
    return c.Done(LMCSRV_OK);
}

// Refused while primitives of the context are still allocated: they would point at nothing.
extern "C" LMCSRV_ERROR LMCSRVSyncPrimContextDestroy(LMCSRV_SYNC_PRIM_CONTEXT hContext) {
    CallScope c("LMCSRVSyncPrimContextDestroy", {H(hContext)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidSyncPrimContext(hContext)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    if (hContext->live.load() != 0) {
        LMCSRVDebugPrintf(0, "", 0, "LMCSRVSyncPrimContextDestroy: %d sync prims still allocated",
                          hContext->live.load());
        return c.Done(LMCSRV_ERROR_BUSY);
    }
    svc::Unregister("sync_prim_context", hContext);
    hContext->ui32Tag = svc::kDeadTag;
    delete hContext;
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVSyncPrimAlloc(LMCSRV_SYNC_PRIM_CONTEXT hContext,
                                            LMCSRV_SYNC_PRIM* ppsSyncPrim, const char* pszName) {
    CallScope c("LMCSRVSyncPrimAlloc", {H(hContext)}, {pszName ? pszName : ""});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidSyncPrimContext(hContext) || !ppsSyncPrim) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    SyncPrim* p = NewPrim();
    if (!p) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    p->ui32Tag = svc::kSyncPrimTag;
    __atomic_store_n(&p->ui32Word, 0u, __ATOMIC_SEQ_CST);
    p->sPublic.pui32LinAddr = &p->ui32Word;
    p->sPublic.ui32FWAddr = G().nextFWAddr.fetch_add(4);
    p->hContext = hContext;
    const size_t uiName = pszName ? strnlen(pszName, sizeof(p->acName) - 1) : 0;
    if (uiName) std::memcpy(p->acName, pszName, uiName);
    p->acName[uiName] = '\0';
    hContext->live.fetch_add(1);
    *ppsSyncPrim = &p->sPublic;
    svc::Register("sync_prim", p);
    c.Arg(H(*ppsSyncPrim));
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVSyncPrimSet(LMCSRV_SYNC_PRIM psSyncPrim, uint32_t ui32Value) {
    CallScope c("LMCSRVSyncPrimSet", {H(psSyncPrim), ui32Value});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!CheckPrim(psSyncPrim, "LMCSRVSyncPrimSet")) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    __atomic_store_n(&AsPrim(psSyncPrim)->ui32Word, ui32Value, __ATOMIC_SEQ_CST);
    svc::SignalProgress();
    svc::FirmwareWake();  // kicks waiting on this word are looked at again
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVSyncPrimFree(LMCSRV_SYNC_PRIM psSyncPrim) {
    CallScope c("LMCSRVSyncPrimFree", {H(psSyncPrim)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!CheckPrim(psSyncPrim, "LMCSRVSyncPrimFree")) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    SyncPrim* p = AsPrim(psSyncPrim);
    svc::Unregister("sync_prim", p);
    p->ui32Tag = svc::kDeadTag;
    __atomic_store_n(&p->ui32Word, SVC_TEST_SYNC_POISON, __ATOMIC_SEQ_CST);
    p->hContext->live.fetch_sub(1);
    p->hContext = nullptr;
    {
        std::lock_guard<std::mutex> guard(G().lock);
        G().dead.push_back(p);
    }
    return c.Done(LMCSRV_OK);
}

// ---- The global event ------------------------------------------------------------------------

extern "C" LMCSRV_ERROR LMCSRVAcquireGlobalEventHandle(LMCSRV_CONNECTION hConnection,
                                                       LMCSRV_EVENT* phEvent) {
    CallScope c("LMCSRVAcquireGlobalEventHandle", {H(hConnection)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection) || !phEvent) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    auto* ev = new (std::nothrow) LMCSRV_EVENT_TAG{svc::kEventTag, hConnection};
    if (!ev) return c.Done(LMCSRV_ERROR_OUT_OF_MEMORY);
    *phEvent = ev;
    svc::Register("event", ev);
    c.Arg(H(ev));
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVReleaseGlobalEventHandle(LMCSRV_CONNECTION hConnection,
                                                       LMCSRV_EVENT hEvent) {
    CallScope c("LMCSRVReleaseGlobalEventHandle", {H(hConnection), H(hEvent)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection) || !svc::ValidEvent(hEvent) ||
        hEvent->hConnection != hConnection) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    svc::Unregister("event", hEvent);
    hEvent->ui32Tag = svc::kDeadTag;
    delete hEvent;
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR LMCSRVEventObjectWait(LMCSRV_CONNECTION hConnection, LMCSRV_EVENT hEvent) {
    // Not logged: callers poll with it in loops.
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection) || !svc::ValidEvent(hEvent)) {
        return LMCSRV_ERROR_INVALID_PARAMS;
    }
    if (svc::ShouldFail("LMCSRVEventObjectWait", &err)) return err;
    Progress& p = P();
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += static_cast<long>(SVC_TEST_EVENT_WAIT_MS) * 1000000L;
    while (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    pthread_mutex_lock(&p.lock);
    const uint64_t start = p.count;
    int e = 0;
    while (p.count == start && e == 0) e = pthread_cond_timedwait(&p.cond, &p.lock, &deadline);
    const bool progressed = p.count != start;
    pthread_mutex_unlock(&p.lock);
    return progressed ? LMCSRV_OK : LMCSRV_ERROR_TIMEOUT;
}

// ---- Test controls ----------------------------------------------------------------------------

int SvcTestSyncPrimMisuse() { return G().misuse.load(); }

bool SvcTestSyncPrimName(LMCSRV_SYNC_PRIM psSyncPrim, std::string* pName) {
    if (!svc::IsLive("sync_prim", psSyncPrim)) return false;
    *pName = AsPrim(psSyncPrim)->acName;
    return true;
}

void SvcTestSignalProgress() { svc::SignalProgress(); }

// ---- Used by the firmware ----------------------------------------------------------------------

bool svc::CheckSyncPrim(LMCSRV_SYNC_PRIM psSyncPrim, const char* pszCall) {
    return CheckPrim(psSyncPrim, pszCall);
}

extern "C" LMCSRV_ERROR LMCSRVPollForValue(LMCSRV_CONNECTION hConnection, LMCSRV_EVENT hEvent,
                                           volatile uint32_t* pui32Addr, uint32_t ui32Value,
                                           uint32_t ui32Mask, uint32_t ui32WaitUs, uint32_t ui32Tries) {
    CallScope c("LMCSRVPollForValue",
                {H(hConnection), H(hEvent), ui32Value, ui32Mask, ui32WaitUs, ui32Tries});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection) || !pui32Addr) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    for (uint32_t i = 0;; ++i) {
        const uint32_t word = __atomic_load_n(pui32Addr, __ATOMIC_ACQUIRE);
        if ((word & ui32Mask) == ui32Value) return c.Done(LMCSRV_OK);
        if (i >= ui32Tries) return c.Done(LMCSRV_ERROR_TIMEOUT);
        LMCSRVWaitus(ui32WaitUs);
    }
}

// Sleeps on the progress condition (every finished kick and host write signals it) until the word
// holds the value, or until the time-out; 0xFFFFFFFF waits without limit.
extern "C" LMCSRV_ERROR LMCSRVWaitForValue(LMCSRV_CONNECTION hConnection, LMCSRV_EVENT hEvent,
                                           volatile uint32_t* pui32Addr, uint32_t ui32Value,
                                           uint32_t ui32TimeoutUs) {
    CallScope c("LMCSRVWaitForValue", {H(hConnection), H(hEvent), ui32Value, ui32TimeoutUs});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection) || !pui32Addr) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    Progress& p = P();
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const bool forever = ui32TimeoutUs == 0xFFFFFFFFu;
    deadline.tv_sec += ui32TimeoutUs / 1000000u;
    deadline.tv_nsec += static_cast<long>(ui32TimeoutUs % 1000000u) * 1000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    pthread_mutex_lock(&p.lock);
    int e = 0;
    while (__atomic_load_n(pui32Addr, __ATOMIC_ACQUIRE) != ui32Value && e == 0) {
        e = forever ? pthread_cond_wait(&p.cond, &p.lock) : pthread_cond_timedwait(&p.cond, &p.lock, &deadline);
    }
    const bool reached = __atomic_load_n(pui32Addr, __ATOMIC_ACQUIRE) == ui32Value;
    pthread_mutex_unlock(&p.lock);
    return c.Done(reached ? LMCSRV_OK : LMCSRV_ERROR_TIMEOUT);
}

// The services' client-event notification: recorded for tests, nothing else to do here.
extern "C" LMCSRV_ERROR LMCSRVClientEvent(uint32_t ui32Event, LMCSRV_CONNECTION hConnection, void* pvData) {
    CallScope c("LMCSRVClientEvent", {ui32Event, H(hConnection), H(pvData)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection)) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    return c.Done(LMCSRV_OK);
}
