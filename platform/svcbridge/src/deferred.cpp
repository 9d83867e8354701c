// The deferred-task worker of the services stand-in: one worker thread per process that runs
// queued task bodies one at a time, in the order they were queued.
//
// A body returns LMCSRV_OK when done or LMCSRV_ERROR_RETRY to be run again: a retried task goes to
// the back of the queue and runs again after a short pause, so a task that waits for something
// never spins the worker. A task queued while it is queued or running is run once more after.
// Waiting for a task returns once it is neither queued nor running (at once for a task never
// queued). Destroying a task waits until it is not running; from inside its own body the task is
// freed once the body returns. One-time tasks are freed by the worker after their last run.
// Killing the worker stops it once its queue is empty, without waiting: the killer may hold locks
// that the queued bodies take. The next queued task starts a worker again, except once the process
// is exiting: the worker is stopped for good then and queuing is refused (a body running at that
// moment may queue more; the exit would otherwise wait on a worker that never stops). A test may hold the
// worker: it starts no body until the hold is lifted or a thread waits for a task.
//
// Live-handle kind "deferred_task". May call: the call log and fault injection of this library.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "svcbridge_internal.h"

struct LMCSRV_DEFERRED_TASK_TAG {
    uint32_t ui32Tag;
    LMCSRV_DEFERRED_TASK_FN pfnBody;
    void* pvData;
    std::string name;
    bool oneTime;
    uint32_t queued;      // times it sits in the queue
    bool running;
    bool destroyAfterRun; // destroyed from inside its own body
};

namespace {

constexpr uint32_t kTaskTag = 0x44544B53u;  // 'DTKS'
constexpr auto kRetryPause = std::chrono::milliseconds(1);

uint64_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

struct Worker {
    std::mutex lock;
    std::condition_variable wake;   // the worker: work, or stop
    std::condition_variable done;   // waiters: a run finished
    std::deque<LMCSRV_DEFERRED_TASK> queue;
    std::thread thread;
    std::thread::id threadId;
    bool running = false;   // a thread exists and has not finished
    bool busy = false;      // a body is running
    bool stop = false;
    bool held = false;      // a test holds the worker
    bool exiting = false;   // the process is exiting: no more work
};

Worker& W() {
    static Worker* w = new Worker;  // outlives every static destructor
    return *w;
}

bool LiveTask(LMCSRV_DEFERRED_TASK t) { return svc::IsLive("deferred_task", t) && t->ui32Tag == kTaskTag; }

// Lock held. Frees a task nobody runs or queues any more.
void FreeTask(LMCSRV_DEFERRED_TASK t) {
    svc::Unregister("deferred_task", t);
    t->ui32Tag = svc::kDeadTag;
    delete t;
}

void Run() {
    Worker& w = W();
    std::unique_lock<std::mutex> guard(w.lock);
    for (;;) {
        w.wake.wait(guard, [&] { return (!w.queue.empty() && !w.held) || w.stop; });
        if (w.queue.empty()) break;  // stopped with nothing left
        LMCSRV_DEFERRED_TASK t = w.queue.front();
        w.queue.pop_front();
        --t->queued;
        t->running = true;
        w.busy = true;
        guard.unlock();
        const LMCSRV_ERROR result = t->pfnBody(t->pvData);
        guard.lock();
        t->running = false;
        w.busy = false;
        if (result == LMCSRV_ERROR_RETRY && !t->destroyAfterRun && !w.exiting) {
            ++t->queued;
            w.queue.push_back(t);
            w.done.notify_all();
            w.wake.wait_for(guard, kRetryPause, [&] { return w.stop; });
            continue;
        }
        if (t->destroyAfterRun || (t->oneTime && t->queued == 0)) FreeTask(t);
        w.done.notify_all();
    }
    w.running = false;
    w.done.notify_all();
}

// Lock held. Starts a worker unless one is running; a worker that was told to stop but has not
// yet seen its queue empty simply carries on.
void EnsureWorker(std::unique_lock<std::mutex>& guard) {
    Worker& w = W();
    w.stop = false;
    if (w.running) return;
    if (w.thread.joinable()) {
        guard.unlock();
        w.thread.join();  // finished: returns at once
        guard.lock();
        if (w.running) return;
    }
    w.running = true;
    w.thread = std::thread(Run);
    w.threadId = w.thread.get_id();
}

LMCSRV_ERROR Queue(LMCSRV_DEFERRED_TASK t) {
    Worker& w = W();
    std::unique_lock<std::mutex> guard(w.lock);
    if (w.exiting) {
        if (t->oneTime && t->queued == 0 && !t->running) FreeTask(t);
        return LMCSRV_ERROR_NOT_SUPPORTED;
    }
    ++t->queued;
    w.queue.push_back(t);
    EnsureWorker(guard);
    w.wake.notify_one();
    return LMCSRV_OK;
}

// Stops the worker at process exit, before the libraries its bodies call go away.
struct ExitGuard {
    ~ExitGuard() {
        Worker& w = W();
        {
            std::lock_guard<std::mutex> guard(w.lock);
            w.stop = true;
            w.exiting = true;
            w.queue.clear();
        }
        w.wake.notify_all();
        if (w.thread.joinable()) w.thread.join();
    }
} g_exitGuard;

}  // namespace

extern "C" LMCSRV_ERROR LMCSRVCreateDeferredTask(LMCSRV_DEFERRED_TASK* phTask, LMCSRV_DEFERRED_TASK_FN pfnBody,
                                                 void* pvData, uint32_t ui32Persistent, uint32_t ui32Reserved,
                                                 const char* pszName) {
    svc::CallRecord call("LMCSRVCreateDeferredTask", {H(pvData), ui32Persistent, ui32Reserved}, {pszName ? pszName : ""});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!phTask || !pfnBody) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVCreateDeferredTask", &err)) {
        std::lock_guard<std::mutex> guard(W().lock);
        auto* t = new LMCSRV_DEFERRED_TASK_TAG{kTaskTag, pfnBody, pvData, pszName ? pszName : "", false, 0, false, false};
        svc::Register("deferred_task", t);
        *phTask = t;
        call.Arg(H(t));
    }
    if (err != LMCSRV_OK && phTask) *phTask = nullptr;
    return call.Done(err);
}

extern "C" LMCSRV_ERROR LMCSRVQueueDeferredTask(LMCSRV_CONNECTION hConnection, LMCSRV_DEFERRED_TASK hTask) {
    svc::CallRecord call("LMCSRVQueueDeferredTask", {H(hConnection), H(hTask)});
    LMCSRV_ERROR err = LMCSRV_OK;
    bool live = false;
    {
        std::lock_guard<std::mutex> guard(W().lock);
        live = LiveTask(hTask) && !hTask->destroyAfterRun;
        if (live) call.Text(hTask->name);
    }
    if (!svc::ValidConnection(hConnection) || !live) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVQueueDeferredTask", &err)) {
        err = Queue(hTask);
    }
    return call.Done(err);
}

extern "C" LMCSRV_ERROR LMCSRVQueueOneTimeDeferredTask(LMCSRV_CONNECTION hConnection, LMCSRV_DEFERRED_TASK_FN pfnBody,
                                                       void* pvData, uint32_t ui32Option0, uint32_t ui32Option1,
                                                       const char* pszName) {
    svc::CallRecord call("LMCSRVQueueOneTimeDeferredTask", {H(hConnection), H(pvData), ui32Option0, ui32Option1}, {pszName ? pszName : ""});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection) || !pfnBody) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVQueueOneTimeDeferredTask", &err)) {
        LMCSRV_DEFERRED_TASK t = nullptr;
        {
            std::lock_guard<std::mutex> guard(W().lock);
            t = new LMCSRV_DEFERRED_TASK_TAG{kTaskTag, pfnBody, pvData, pszName ? pszName : "", true, 0, false, false};
            svc::Register("deferred_task", t);
        }
        err = Queue(t);
    }
    return call.Done(err);
}

extern "C" LMCSRV_ERROR LMCSRVWaitDeferredTask(LMCSRV_DEFERRED_TASK hTask) {
    svc::CallRecord call("LMCSRVWaitDeferredTask", {H(hTask)});
    LMCSRV_ERROR err = LMCSRV_OK;
    Worker& w = W();
    std::unique_lock<std::mutex> guard(w.lock);
    if (!LiveTask(hTask)) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (std::this_thread::get_id() == w.threadId && hTask->running) {
        err = LMCSRV_ERROR_BUSY;  // a body waiting for itself would never return
    } else if (!svc::ShouldFail("LMCSRVWaitDeferredTask", &err)) {
        if (w.held) {
            w.held = false;
            w.wake.notify_all();
        }
        // Checked again after each wake: the task may be destroyed meanwhile (then it is done).
        w.done.wait(guard, [&] { return !LiveTask(hTask) || (hTask->queued == 0 && !hTask->running); });
    }
    guard.unlock();
    return call.Done(err);
}

extern "C" LMCSRV_ERROR LMCSRVDestroyDeferredTask(LMCSRV_DEFERRED_TASK hTask) {
    svc::CallRecord call("LMCSRVDestroyDeferredTask", {H(hTask)});
    LMCSRV_ERROR err = LMCSRV_OK;
    Worker& w = W();
    std::unique_lock<std::mutex> guard(w.lock);
    if (!LiveTask(hTask) || hTask->destroyAfterRun) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVDestroyDeferredTask", &err)) {
        for (auto it = w.queue.begin(); it != w.queue.end();) {
            it = *it == hTask ? w.queue.erase(it) : it + 1;
        }
        hTask->queued = 0;
        if (hTask->running && std::this_thread::get_id() == w.threadId) {
            hTask->destroyAfterRun = true;
        } else {
            w.done.wait(guard, [&] { return !hTask->running; });
            FreeTask(hTask);
            w.done.notify_all();
        }
    }
    guard.unlock();
    return call.Done(err);
}

extern "C" LMCSRV_ERROR LMCSRVKillDeferredWorker(LMCSRV_CONNECTION hConnection) {
    svc::CallRecord call("LMCSRVKillDeferredWorker", {H(hConnection)});
    LMCSRV_ERROR err = LMCSRV_OK;
    if (!svc::ValidConnection(hConnection)) {
        err = LMCSRV_ERROR_INVALID_PARAMS;
    } else if (!svc::ShouldFail("LMCSRVKillDeferredWorker", &err)) {
        Worker& w = W();
        std::lock_guard<std::mutex> guard(w.lock);
        w.stop = true;
        w.wake.notify_all();
    }
    return call.Done(err);
}

bool SvcTestDeferredWaitIdle(uint32_t ui32TimeoutMs) {
    Worker& w = W();
    std::unique_lock<std::mutex> guard(w.lock);
    return w.done.wait_for(guard, std::chrono::milliseconds(ui32TimeoutMs), [&] { return w.queue.empty() && !w.busy; });
}

void SvcTestDeferredHold(bool bHold) {
    Worker& w = W();
    std::lock_guard<std::mutex> guard(w.lock);
    w.held = bHold;
    w.wake.notify_all();
}
