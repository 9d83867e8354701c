// Carrying flushed work forward without the application: the progress task. A flush hands work to
// the GPU, the transfer queue or the services' worker and returns; the work's completion is seen
// only by a retirement pass, and a command held behind it is taken only by a later flush. So that
// both happen while the application makes no call (it only polls an event's status, or only waits
// for a callback), one persistent task on the services' deferred-task worker ("Carry flushed work
// forward") runs while work is in flight: under the global mutex it retires what has completed in
// every context (statuses, callbacks, resets of the compute context noticed) and flushes each
// context where that woke commands held behind it, or whose last flush stopped before its take was
// over (one command a kick, or a command that failed); it asks to run again while commands are
// still running or woken, or a take is left to finish.
//
// Cost: while nothing is in flight, one look at every context's running lists and woken nodes at
// the end of each flush, and no task queued. While work is in flight the worker runs the body
// about once per pause of its retries (a millisecond), each run taking the global mutex for one
// retirement pass per context, plus a flush where commands were woken.
//
// The task is made on first use and listed in the global context's deferred-task list, so that a
// tear-down waits for it (off the worker) or runs it in place (on the worker); a tear-down that
// takes it off the list leaves the global context without a task, and the body of a task no longer
// the global context's ends without doing anything. Its body marks the worker as such, so that
// waits inside the flushes it runs never wait for work queued behind it there. The first task made
// registers the exit handler of the runtime's task work (OCL_QuiesceTaskWorkAtExit): once the
// process ends, the body touches nothing.
//
// Runs under the global mutex. May call: the queue unit (retirement, flush), the global context's
// task list, the GPU services' deferred tasks.
#pragma once

#include <cstdint>

#include "svcbridge.h"

struct OCLContext;

// At the end of a flush, with the global mutex held: queues the progress task (made on first use)
// when work is in flight and it is not queued yet. A task that cannot be made or queued is logged;
// the next flush tries again.
void OCL_CarryWorkForward(OCLContext* psGC);
// 1 while commands of some context are running (taken by a flush and not retired), were woken for
// the next take (what they waited for has changed since a flush found them blocked), or wait for a
// take their context's last flush stopped before finishing.
uint32_t OCL_WorkInFlight(OCLContext* psGC);
// A tear-down took the task off the global context's list (it waits for it or runs it in place,
// and destroys it): the global context forgets it.
void OCL_ProgressTaskTaken(OCLContext* psGC, LMCSRV_DEFERRED_TASK hTask);
// The end of the global context: a task still listed is taken off and destroyed.
void OCL_ProgressTearDown(OCLContext* psGC);
