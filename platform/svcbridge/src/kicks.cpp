// The simulated firmware of the services stand-in: the four kick calls, the transfer submission and the scheduler that
// runs what they hand over.
//
// A kick call validates its arguments, deep-copies everything it needs (the sync operations, a
// duplicate of its check fence, which must be a sync fence, the control-stream address and what
// the stream may reach) into a Kick, writes it to the call log and the kick trace, and queues it
// on its context. Kicks of one context start and finish in submission order; contexts are
// independent. A kick is one step (a TA kick two: the TA half, then the 3D half): a step is ready
// when every check operation's prim holds its value and the kick's check fence (if any) has
// signalled; running it does the work (a compute kick walks its control stream, whose
// event-update blocks write their status words; a TA kick's TA half walks its geometry stream; a
// transfer copies, converts or fills memory through its surfaces' descriptors, see transfer.cpp),
// then writes the update values in the order of the ops (a caller that sees a later op's value
// sees the earlier ones), signals the out fence when the kick is complete, and reports progress
// to the global event. Work the firmware refuses (a stream walk that faults, streams.cpp, or a
// transfer the engine refuses) ends the kick at once: nothing of its work is written, and the
// fault is counted for the tests and printed. Its context is reset (the reset query of its kind
// of context answers it from then on) and the job is over all the same, its updates written, so
// that nothing waits on it for ever and waiters wake to ask for the reset; a compute kick a test
// asked to end with a reset ends the same way. Finished kicks are kept for reuse and
// each step goes to the firmware history only while a test records it, so a steady stream of
// kicks allocates nothing and holds a bounded history.
//
// Threaded mode (the default) runs ready steps on one firmware thread. A host write
// (LMCSRVSyncPrimSet) wakes it at once; blocked kicks are also looked at every millisecond, which
// is how signalled check fences are noticed.
// Manual mode runs nothing by itself: tests step the firmware (svcbridge_test.h).
//
// May call: the sync primitives, the device-memory lookup and the stream walks of this library,
// libsync.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <android/sync.h>

#include "firmware_internal.h"
#include "svcbridge_internal.h"
#include "sync_timeline.h"

namespace {

uint64_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Steps kept for SvcTestFirmwareHistory (the latest ones), while a test records them.
constexpr size_t kHistoryLimit = 4096;
// Finished kicks kept for reuse, so that a steady stream of kicks allocates nothing.
constexpr size_t kSpareKicks = 64;

struct Firmware {
    std::mutex lock;
    std::condition_variable wake;
    std::map<const void*, std::deque<std::unique_ptr<svc::Kick>>> queues;  // by context
    uint64_t nextSeq = 1;
    uint32_t pending = 0;
    bool manual = false;
    bool stop = false;
    std::thread thread;
    std::deque<SvcFirmwareStep> history;
    std::vector<std::unique_ptr<svc::Kick>> spare;
    uint32_t resetNextCompute = 0;  // the reason the next compute kick to run ends with a reset
    bool refuseNextTransfer = false;  // the engine refuses the next transfer kick to run
};

Firmware& F() {
    static Firmware* f = new Firmware;  // outlives every static destructor
    return *f;
}

// Stops the firmware thread at exit, before the libraries it calls go away.
struct ThreadGuard {
    ~ThreadGuard() {
        Firmware& f = F();
        {
            std::lock_guard<std::mutex> guard(f.lock);
            f.stop = true;
        }
        f.wake.notify_all();
        if (f.thread.joinable()) f.thread.join();
    }
};

// Whether a kick's check fence (our own duplicate, a sync fence checked at the kick call) has
// signalled; none counts as signalled.
bool FenceSignalled(int fd) { return fd < 0 || SyncFenceStatus(fd) == 1; }

uint32_t ReadPrim(LMCSRV_SYNC_PRIM prim) { return __atomic_load_n(prim->pui32LinAddr, __ATOMIC_ACQUIRE); }

// A prim freed while a kick still names it is reported once and its operation dropped, so the
// firmware never waits on or writes through it.
bool StepReady(svc::Kick& k) {
    if (k.half == 0 && !FenceSignalled(k.checkFence)) return false;
    for (LMCSRV_CLIENT_SYNC_PRIM_OP& op : k.ops[k.half]) {
        if (!(op.ui32Flags & LMCSRV_SYNC_PRIM_OP_CHECK)) continue;
        if (!svc::CheckSyncPrim(op.psSyncPrim, k.call)) {
            op.ui32Flags = 0;
            continue;
        }
        if (ReadPrim(op.psSyncPrim) != op.ui32CheckValue) return false;
    }
    return true;
}

// The kick's work for its current step; false, with the reason, when the firmware refuses it.
// A compute stream's event-update writes are made only once the whole stream was accepted.
bool DoWork(svc::Kick& k, SvcFirmwareStep* rec, std::string* reason) {
    svc::StreamWalk walk;
    if (k.kind == svc::KickKind::kCDM) {
        k.slots.clear();
        walk = svc::WalkCdmStream(k.scope, k.streamAddr, &k.slots, nullptr);
        if (!walk.fault) {
            for (const svc::SlotWrite& w : k.slots) __atomic_store_n(w.word, w.value, __ATOMIC_RELEASE);
        }
    } else if (k.kind == svc::KickKind::kTA && k.half == 0) {
        walk = svc::WalkVdmStream(k.scope, k.streamAddr, nullptr);
    } else if (k.kind == svc::KickKind::kTransfer && k.transfer) {
        svc::TransferOutcome outcome = svc::RunTransfer(*k.transfer);
        rec->transferBytes = outcome.bytesWritten;
        rec->transferFault = outcome.fault;
        if (outcome.fault) *reason = std::move(outcome.reason);
        return !outcome.fault;
    }
    rec->dispatches = walk.dispatches;
    rec->fences = walk.fences;
    rec->eventUpdates = walk.eventUpdates;
    rec->draws = walk.draws;
    rec->streamFault = walk.fault;
    if (walk.fault) {
        char at[48];
        snprintf(at, sizeof(at), "control stream at 0x%010llx refused: ", static_cast<unsigned long long>(k.streamAddr));
        *reason = at + walk.reason;
    }
    return !walk.fault;
}

// The reason a test asked the next compute kick to end with (SvcTestResetNextComputeKick), taken
// when this is a compute kick; 0 otherwise. Lock held.
uint32_t TakeRequestedReset(Firmware& f, const svc::Kick& k) {
    if (k.kind != svc::KickKind::kCDM || f.resetNextCompute == 0) return 0;
    const uint32_t reason = f.resetNextCompute;
    f.resetNextCompute = 0;
    return reason;
}

// A transfer kick a test asked the engine to refuse: refused as a command it cannot do, with the
// reason. False for other kicks and when no refusal is asked for. Lock held.
bool TakeTransferRefusal(Firmware& f, const svc::Kick& k, SvcFirmwareStep* rec, std::string* reason) {
    if (k.kind != svc::KickKind::kTransfer || !f.refuseNextTransfer) return false;
    f.refuseNextTransfer = false;
    rec->transferFault = true;
    *reason = "refused at the test's request";
    return true;
}

// Does the work of the kick's current step. 0 when it was done; otherwise the reason the step
// ends the kick with a reset of its context: the reason a test asked for, or the firmware's own
// when it refused the work (the fault is then printed and counted). Lock held.
uint32_t RunWork(Firmware& f, svc::Kick& k, SvcFirmwareStep* rec) {
    if (const uint32_t requested = TakeRequestedReset(f, k)) return requested;
    std::string reason;
    const bool refusedOnRequest = TakeTransferRefusal(f, k, rec, &reason);
    if (!refusedOnRequest && DoWork(k, rec, &reason)) return 0;
    reason = std::string(k.call) + ": " + reason;
    LMCSRVDebugPrintf(0, "", 0, "%s", reason.c_str());
    const bool transfer = k.kind == svc::KickKind::kTransfer;
    svc::NoteFirmwareFault(reason, transfer);
    return transfer ? QLX_RESET_REASON_TRANSFER_REFUSED : QLX_RESET_REASON_STREAM_REFUSED;
}

// Resets the context the kick runs on (render, compute or transfer; a sync transfer has no work to
// refuse) for the reset queries: the reason, and the job the reset ended, which is a compute
// kick's own number and any other kick's place in the submission order. Lock held.
void ResetContext(const svc::Kick& k, uint32_t reason) {
    void* context = const_cast<void*>(k.context);
    svc::ContextReset* record = nullptr;
    if (k.kind == svc::KickKind::kTA && svc::IsLive("render_context", context)) {
        record = &static_cast<QLX_RENDER_CONTEXT>(context)->sReset;
    } else if (k.kind == svc::KickKind::kCDM && svc::IsLive("compute_context", context)) {
        record = &static_cast<QLX_COMPUTE_CONTEXT>(context)->sReset;
    } else if (k.kind == svc::KickKind::kTransfer && svc::IsLive("transfer_context", context)) {
        record = &static_cast<QLX_TRANSFER_CONTEXT>(context)->sReset;
    }
    if (record) record->Set(reason, k.kind == svc::KickKind::kCDM ? k.kickNumber : static_cast<uint32_t>(k.seq));
}

// Writes the update values of the kick's current step in the order of its ops.
void WriteUpdates(const svc::Kick& k) {
    for (const LMCSRV_CLIENT_SYNC_PRIM_OP& op : k.ops[k.half]) {
        if (!(op.ui32Flags & LMCSRV_SYNC_PRIM_OP_UPDATE)) continue;
        if (!svc::CheckSyncPrim(op.psSyncPrim, k.call)) continue;
        __atomic_store_n(const_cast<uint32_t*>(op.psSyncPrim->pui32LinAddr), op.ui32UpdateValue, __ATOMIC_RELEASE);
    }
}

// Runs the current step of the kick at the head of its context's queue and writes its updates. A
// step whose work the firmware refuses, or that a test asked to end with a reset, ends the whole
// kick: nothing more of its work is done (a compute stream's event-update words are not written),
// its context is reset, and the job is over all the same: the updates of every step left are
// written (a refused TA half writes its 3D half's too) and its out fence signals, so that nothing
// waits on it for ever. The reset is stored before the updates, so that a waiter that sees them
// finds the reset. Lock held.
void RunStep(Firmware& f, svc::Kick& k) {
    SvcFirmwareStep rec;
    const bool record = svc::Recording();
    if (record) {
        rec.kick = k.call;
        rec.seq = k.seq;
        rec.context = k.context;
        rec.half = k.half;
        rec.name = k.name;
    }
    const uint32_t resetReason = RunWork(f, k, &rec);
    rec.reset = resetReason != 0;
    if (resetReason != 0) ResetContext(k, resetReason);
    const int end = resetReason != 0 ? k.halves : k.half + 1;
    for (; k.half < end; ++k.half) WriteUpdates(k);
    if (k.half >= k.halves) {
        if (k.outTimeline) {
            SyncTimelineAdvance(k.outTimeline, 1);
            SyncTimelineDestroy(k.outTimeline);
            k.outTimeline = nullptr;
        }
        if (k.checkFence >= 0) close(k.checkFence);
        k.checkFence = -1;
        k.done = true;
    }
    if (!record) return;
    if (f.history.size() == kHistoryLimit) f.history.pop_front();
    f.history.push_back(std::move(rec));
}

// Keeps a finished kick for reuse (its vectors and strings keep their storage). Lock held.
void Recycle(Firmware& f, std::unique_ptr<svc::Kick> k) {
    if (f.spare.size() < kSpareKicks) f.spare.push_back(std::move(k));
}

// A kick in its initial state, reused when one is spare.
std::unique_ptr<svc::Kick> NewKick(svc::KickKind kind, const char* call, const void* context) {
    Firmware& f = F();
    std::unique_ptr<svc::Kick> k;
    {
        std::lock_guard<std::mutex> guard(f.lock);
        if (!f.spare.empty()) {
            k = std::move(f.spare.back());
            f.spare.pop_back();
        }
    }
    if (!k) k = std::make_unique<svc::Kick>();
    k->Reset();
    k->kind = kind;
    k->call = call;
    k->context = context;
    return k;
}

// Runs the oldest ready step of all contexts; false when none is ready. Lock held.
bool StepOnce(Firmware& f) {
    svc::Kick* best = nullptr;
    std::deque<std::unique_ptr<svc::Kick>>* bestQueue = nullptr;
    for (auto& q : f.queues) {
        if (q.second.empty()) continue;
        svc::Kick* k = q.second.front().get();
        if ((!best || k->seq < best->seq) && StepReady(*k)) {
            best = k;
            bestQueue = &q.second;
        }
    }
    if (!best) return false;
    RunStep(f, *best);
    if (best->done) {
        Recycle(f, std::move(bestQueue->front()));
        bestQueue->pop_front();
        --f.pending;
        svc::HandleDestroyed("kick");
    }
    svc::SignalProgress();
    return true;
}

uint32_t RunReady(Firmware& f) {
    uint32_t n = 0;
    while (StepOnce(f)) ++n;
    return n;
}

void ThreadMain() {
    Firmware& f = F();
    std::unique_lock<std::mutex> guard(f.lock);
    while (!f.stop && !f.manual) {
        RunReady(f);
        if (f.pending) {
            f.wake.wait_for(guard, std::chrono::milliseconds(1));
        } else {
            f.wake.wait(guard);
        }
    }
}

// Starts the thread when threaded and not running. Lock held.
void EnsureThread(Firmware& f) {
    static ThreadGuard guard;  // constructed before the thread starts, so destroyed after it stops
    (void)guard;
    if (f.manual || f.thread.joinable()) return;
    f.thread = std::thread(ThreadMain);
}

// A timeline-backed fence for a kick's completion; -1 when no timeline was given.
int MakeOutFence(svc::Kick& k, int timeline, const char* name) {
    if (timeline < 0) return -1;
    k.outTimeline = SyncTimelineCreate();
    int fd = SyncTimelineCreateFence(k.outTimeline, name && name[0] ? name : "kick", 1);
    if (fd < 0) {
        SyncTimelineDestroy(k.outTimeline);
        k.outTimeline = nullptr;
    }
    return fd;
}

// Copies `count` ops, refusing a freed or null prim.
bool CopyOps(const LMCSRV_CLIENT_SYNC_PRIM_OP* ops, uint32_t count, const char* call,
             std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP>* out) {
    if (count && !ops) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!svc::CheckSyncPrim(ops[i].psSyncPrim, call)) return false;
    }
    out->assign(ops, ops + count);
    return true;
}

// Takes the kick's check fence: -1 for none, else our own duplicate of a sync fence. False for a
// descriptor that is no sync fence (the device refuses it too).
bool TakeCheckFence(int fd, svc::Kick* k) {
    if (fd < 0) return true;
    if (SyncFenceStatus(fd) < 0) return false;
    k->checkFence = dup(fd);
    return k->checkFence >= 0;
}

using CallScope = svc::CallRecord;

// Queues an accepted kick: trace, then hand it to the scheduler.
void Queue(std::unique_ptr<svc::Kick> k, const svc::TraceRecord& trace) {
    Firmware& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    k->seq = f.nextSeq++;
    svc::TraceKick(*k, trace);
    f.queues[k->context].push_back(std::move(k));
    ++f.pending;
    svc::HandleCreated("kick");
    EnsureThread(f);
    f.wake.notify_all();
}

}  // namespace

extern "C" LMCSRV_ERROR QLXKickTA(LMCSRV_CONNECTION hConnection, struct TA_KICK_DATA* psKick,
                                  int* piUnused, int iTimeline, int* piOutFence,
                                  const char* pszFenceName) {
    CallScope c("QLXKickTA", {H(hConnection), H(psKick), static_cast<uint64_t>(iTimeline)},
                {pszFenceName ? pszFenceName : ""});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (piOutFence) *piOutFence = -1;
    if (!svc::ValidConnection(hConnection) || !psKick) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    c.Record(psKick);
    QLX_RENDER_CONTEXT ctx = psKick->hRenderContext;
    if (!ctx || ctx->ui32Tag != svc::kRenderContextTag ||
        psKick->ui32TAOpCount > TA_KICK_MAX_SYNC_OPS ||
        psKick->ui323DOpCount > TA_KICK_MAX_SYNC_OPS) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    auto k = NewKick(svc::KickKind::kTA, "QLXKickTA", ctx);
    k->name = pszFenceName ? pszFenceName : "";
    k->halves = 2;
    k->streamAddr = psKick->ui64VDMControlStreamAddr;
    k->scope = svc::StreamScope{ctx->hConnection, psKick->ui64ScissorTableAddr};
    if (!CopyOps(psKick->asTAOps, psKick->ui32TAOpCount, "QLXKickTA", &k->ops[0]) ||
        !CopyOps(psKick->as3DOps, psKick->ui323DOpCount, "QLXKickTA", &k->ops[1]) ||
        !TakeCheckFence(psKick->i32FenceFd, k.get())) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (piUnused) *piUnused = 0;
    int out = -1;
    if (piOutFence) {
        out = MakeOutFence(*k, iTimeline, pszFenceName);
        *piOutFence = out;
    }
    c.Arg(static_cast<uint64_t>(static_cast<int64_t>(out)));
    svc::TraceRecord trace;
    trace.ta = psKick;
    trace.timeline = iTimeline;
    trace.outFence = out;
    Queue(std::move(k), trace);
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR QLXKickCDM(LMCSRV_CONNECTION hConnection, struct CDM_KICK_DATA* psKick) {
    CallScope c("QLXKickCDM", {H(hConnection), H(psKick)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection) || !psKick) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    c.Record(psKick);
    const uint32_t count = psKick->ui32SyncOpCount;
    if (count > CDM_KICK_MAX_SYNC_OPS || (count && !psKick->psSyncOps)) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    c.Record(psKick->psSyncOps, count);
    QLX_COMPUTE_CONTEXT ctx = psKick->hComputeContext;
    if (!ctx || ctx->ui32Tag != svc::kComputeContextTag) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    if (c.Injected(&err)) return c.Done(err);
    auto k = NewKick(svc::KickKind::kCDM, "QLXKickCDM", ctx);
    k->streamAddr = psKick->ui64CDMControlStreamAddr;
    k->kickNumber = psKick->ui32KickNumber;
    k->scope.connection = ctx->hConnection;
    if (!CopyOps(psKick->psSyncOps, count, "QLXKickCDM", &k->ops[0])) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    svc::TraceRecord trace;
    trace.cdm = psKick;
    Queue(std::move(k), trace);
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR QLXQueueTransfer(QLX_TRANSFER_CONTEXT hContext, struct TQ_COMMAND* psCommand,
                                         uint32_t ui32Reserved0, uint32_t ui32Reserved1) {
    CallScope c("QLXQueueTransfer", {H(hContext), H(psCommand), ui32Reserved0, ui32Reserved1});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!psCommand) return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    c.Record(psCommand);
    if (!hContext || hContext->ui32Tag != svc::kTransferContextTag ||
        psCommand->ui32SyncOpCount > TQ_COMMAND_MAX_SYNC_OPS ||
        psCommand->ui32SourceCount > TQ_COMMAND_MAX_SOURCES) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    auto k = NewKick(svc::KickKind::kTransfer, "QLXQueueTransfer", hContext);
    if (!k->transfer) k->transfer = std::make_unique<TQ_COMMAND>();
    *k->transfer = *psCommand;
    if (!CopyOps(psCommand->asSyncOps, psCommand->ui32SyncOpCount, "QLXQueueTransfer", &k->ops[0]) ||
        !TakeCheckFence(psCommand->i32CheckFence, k.get())) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    svc::TraceRecord trace;
    trace.tq = psCommand;
    Queue(std::move(k), trace);
    return c.Done(LMCSRV_OK);
}

// Every queued command is already in its context's order with the firmware, so a submission
// has nothing left to hand over: it checks its arguments and is logged.
extern "C" LMCSRV_ERROR QLXSubmitTransfer(QLX_TRANSFER_CONTEXT hContext, void* pvSubmission,
                                          uint32_t ui32Reserved0, uint32_t ui32Reserved1) {
    CallScope c("QLXSubmitTransfer", {H(hContext), H(pvSubmission), ui32Reserved0, ui32Reserved1});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!hContext || hContext->ui32Tag != svc::kTransferContextTag || !pvSubmission) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    if (c.Injected(&err)) return c.Done(err);
    return c.Done(LMCSRV_OK);
}

extern "C" LMCSRV_ERROR QLXKickSyncTransfer(LMCSRV_CONNECTION hConnection,
                                            QLX_TRANSFER_CONTEXT hContext,
                                            LMCSRV_CLIENT_SYNC_PRIM_OP* pasOps, uint32_t ui32OpCount,
                                            int iCheckFence, int iUpdateTimeline, int* piOutFence,
                                            const char* pszFenceName, uint32_t ui32Flags,
                                            uint32_t ui32Reserved) {
    CallScope c("QLXKickSyncTransfer",
                {H(hConnection), H(hContext), ui32OpCount, static_cast<uint64_t>(iCheckFence),
                 static_cast<uint64_t>(iUpdateTimeline), piOutFence ? 1u : 0u, ui32Flags,
                 ui32Reserved},
                {pszFenceName ? pszFenceName : ""});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (piOutFence) *piOutFence = -1;
    if (!svc::ValidConnection(hConnection) || !hContext ||
        hContext->ui32Tag != svc::kTransferContextTag || (ui32OpCount && !pasOps)) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    c.Record(pasOps, ui32OpCount);
    if (c.Injected(&err)) return c.Done(err);
    auto k = NewKick(svc::KickKind::kSyncTransfer, "QLXKickSyncTransfer", hContext);
    k->name = pszFenceName ? pszFenceName : "";
    if (!CopyOps(pasOps, ui32OpCount, "QLXKickSyncTransfer", &k->ops[0]) || !TakeCheckFence(iCheckFence, k.get())) {
        return c.Done(LMCSRV_ERROR_INVALID_PARAMS);
    }
    int out = -1;
    if (piOutFence) {
        out = MakeOutFence(*k, iUpdateTimeline, pszFenceName);
        *piOutFence = out;
    }
    c.Arg(static_cast<uint64_t>(static_cast<int64_t>(out)));
    svc::TraceRecord trace;
    trace.ops = pasOps;
    trace.opCount = ui32OpCount;
    trace.checkFence = iCheckFence;
    trace.timeline = iUpdateTimeline;
    trace.outFence = out;
    Queue(std::move(k), trace);
    return c.Done(LMCSRV_OK);
}

void svc::FirmwareWake() { F().wake.notify_all(); }

// ---- Test controls ----------------------------------------------------------------------------

void SvcTestFirmwareSetManual(bool bManual) {
    Firmware& f = F();
    std::thread old;
    {
        std::lock_guard<std::mutex> guard(f.lock);
        f.manual = bManual;
        if (bManual) {
            old = std::move(f.thread);
        } else if (f.pending) {
            EnsureThread(f);
        }
    }
    f.wake.notify_all();
    if (old.joinable()) old.join();
}

bool SvcTestFirmwareStep() {
    Firmware& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    return StepOnce(f);
}

uint32_t SvcTestFirmwareRunReady() {
    Firmware& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    return RunReady(f);
}

uint32_t SvcTestFirmwarePending() {
    Firmware& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    return f.pending;
}

bool SvcTestFirmwareWaitIdle(uint32_t ui32TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ui32TimeoutMs);
    for (;;) {
        if (SvcTestFirmwarePending() == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::vector<SvcFirmwareStep> SvcTestFirmwareHistory() {
    SvcTestRecordCalls();
    Firmware& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    return {f.history.begin(), f.history.end()};
}

void SvcTestFirmwareClearHistory() {
    SvcTestRecordCalls();
    Firmware& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    f.history.clear();
}

void SvcTestResetNextComputeKick(uint32_t ui32Reason) {
    Firmware& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    f.resetNextCompute = ui32Reason;
}

void SvcTestRefuseNextTransfer() {
    Firmware& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    f.refuseNextTransfer = true;
}

void SvcTestFirmwareDiscard() {
    Firmware& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    for (auto& q : f.queues) {
        for (auto& k : q.second) {
            if (k->outTimeline) SyncTimelineDestroy(k->outTimeline);
            if (k->checkFence >= 0) close(k->checkFence);
            svc::HandleDestroyed("kick");
        }
        q.second.clear();
    }
    f.queues.clear();
    f.pending = 0;
}
