// Events: user events and their status rules, callbacks on the services' worker, commands that
// wait for user events on in-order and out-of-order queues, errors that propagate, waits that
// sleep, profiling times, info answers, sync-object blocks and their slots, the command graph's
// edges, and the runtime kept up by a queued callback.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "command_fixture.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_kernel_cmd.h"

namespace {

// Adds nothing to the command fixture. It gives these tests a suite name of their own and serves
// as the base that ClDeferredEventTest extends with an app hint.
class ClEventTest : public ClCommandTest
{
};

// Filled by Record on the worker and read by the test. Entry i of both vectors belongs to the same
// callback. The log sits on the test's stack and its address is the callback's user data, so a
// test waits for the worker to go idle before it reads the vectors without the lock or lets the
// log go.
struct CallbackLog
{
	std::mutex lock;
	std::condition_variable cond;
	std::vector<cl_int> statuses;
	std::vector<std::thread::id> threads;
	// Here n counts the callbacks since the log was made, not new ones: Wait(2) after Wait(1)
	// waits for one more. After five seconds it gives up without failing the test, so a callback
	// that never came shows up in the later comparison of statuses.
	void Wait(size_t n)
	{
		std::unique_lock<std::mutex> guard(lock);
		cond.wait_for(guard, std::chrono::seconds(5), [&] { return statuses.size() >= n; });
	}
};

// Both vectors grow under one lock, so their lengths never differ for a reader holding it. The
// predicate in Wait then sees the new status as soon as it is notified.
void CL_CALLBACK Record(cl_event, cl_int status, void* user)
{
	auto* log = static_cast<CallbackLog*>(user);
	std::lock_guard<std::mutex> guard(log->lock);
	log->statuses.push_back(status);
	log->threads.push_back(std::this_thread::get_id());
	log->cond.notify_all();
}

// CPU time of the calling thread alone, so work done by other threads does not count. Seconds and
// nanoseconds are both brought to milliseconds: 1 s and 500000000 ns give 1500.
double ThreadCpuMs()
{
	timespec ts{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

TEST_F(ClEventTest, UserEventStatusRules)
{
	cl_event e = UserEvent();
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->pvDispatch, OCL_GetDispatchTable());
	cl_command_type type = 0;
	EXPECT_EQ(VLT_clGetEventInfo(e, CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
	EXPECT_EQ(type, static_cast<cl_command_type>(CL_COMMAND_USER));
	// Starts as a non-null value, so the null found below must have been written by the query. A
	// user event belongs to no queue, and that is an answer of full pointer size, not an error.
	cl_command_queue q = reinterpret_cast<cl_command_queue>(1);
	size_t size = 0;
	EXPECT_EQ(VLT_clGetEventInfo(e, CL_EVENT_COMMAND_QUEUE, sizeof(q), &q, &size), CL_SUCCESS);
	EXPECT_EQ(q, nullptr);
	EXPECT_EQ(size, sizeof(cl_command_queue));
	EXPECT_EQ(Status(e), CL_SUBMITTED);
	EXPECT_EQ(gc_->ui32LiveObjects, 2u) << "context and event";

	// Both refusals below must leave the event untouched: the CL_COMPLETE after them still has to
	// count as its one permitted change.
	EXPECT_EQ(VLT_clSetUserEventStatus(e, CL_RUNNING), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Invalid new execution status (CL_RUNNING)", 2));
	EXPECT_EQ(VLT_clSetUserEventStatus(e, 7), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Invalid new execution status (OCL_UNKNOWN_STATUS)", 2));
	EXPECT_EQ(VLT_clSetUserEventStatus(e, CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(VLT_clSetUserEventStatus(e, CL_COMPLETE), CL_INVALID_OPERATION);
	EXPECT_TRUE(Logged("The execution status of a user event cannot be changed more than once", 2));
	EXPECT_EQ(Status(e), CL_COMPLETE);
	cl_ulong t = 0;
	// A user event has no profiling times, even once it is complete.
	EXPECT_EQ(VLT_clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_END, sizeof(t), &t, nullptr),
	          CL_PROFILING_INFO_NOT_AVAILABLE);
	EXPECT_EQ(VLT_clWaitForEvents(1, &e), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	// The release above dropped the only reference, so the handle is stale here and must be
	// refused rather than counted down again. The live count then falls from 2 to 1, the context.
	EXPECT_EQ(VLT_clReleaseEvent(e), CL_INVALID_EVENT);
	EXPECT_EQ(gc_->ui32LiveObjects, 1u);

	// Starts at 1, which is no OpenCL error code, so the value checked below was written by the
	// call.
	cl_int err = 1;
	EXPECT_EQ(VLT_clCreateUserEvent(nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_CONTEXT);
	// A queued command's event is not a user event.
	cl_command_queue queue = Queue();
	cl_event acquired = nullptr;
	ASSERT_EQ(Acquire(queue, GrallocBuffer(), {}, &acquired), CL_SUCCESS);
	EXPECT_EQ(VLT_clSetUserEventStatus(acquired, CL_COMPLETE), CL_INVALID_EVENT);
	EXPECT_TRUE(Logged("Event is not a user event.", 2));
	EXPECT_EQ(VLT_clWaitForEvents(1, &acquired), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(acquired), CL_SUCCESS);
}

TEST_F(ClEventTest, CallbacksRunOnceOnTheWorkerWhenTheirStatusIsReached)
{
	CallbackLog log;
	cl_event e = UserEvent();
	// A user event is CL_SUBMITTED from its creation: that callback is queued at once.
	EXPECT_EQ(VLT_clSetEventCallback(e, CL_SUBMITTED, Record, &log), CL_SUCCESS);
	EXPECT_EQ(VLT_clSetEventCallback(e, CL_COMPLETE, Record, &log), CL_SUCCESS);
	// 3 is CL_QUEUED, which the standard does not accept as a callback status. Neither this call
	// nor the one without a function may leave a task behind; the task count at the end checks
	// that.
	EXPECT_EQ(VLT_clSetEventCallback(e, 3, Record, &log), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Incorrect command execution status", 2));
	EXPECT_EQ(VLT_clSetEventCallback(e, CL_COMPLETE, nullptr, &log), CL_INVALID_VALUE);
	log.Wait(1);
	// Wait(1) proves that the first callback came. The idle wait proves that nothing else was
	// queued: without it, a CL_COMPLETE callback sent too early could still be on its way when the
	// list is compared.
	ASSERT_TRUE(SvcTestDeferredWaitIdle(2000));
	EXPECT_EQ(log.statuses, (std::vector<cl_int>{CL_SUBMITTED})) << "the CL_COMPLETE one waits for completion";
	EXPECT_EQ(VLT_clSetUserEventStatus(e, CL_COMPLETE), CL_SUCCESS);
	log.Wait(2);
	// Registered after completion: queued at once.
	EXPECT_EQ(VLT_clSetEventCallback(e, CL_RUNNING, Record, &log), CL_SUCCESS);
	log.Wait(3);
	ASSERT_TRUE(SvcTestDeferredWaitIdle(2000));
	// A callback receives the status it was registered for, not the event's present one: the last
	// entry is CL_RUNNING although the event was complete before that registration.
	EXPECT_EQ(log.statuses, (std::vector<cl_int>{CL_SUBMITTED, CL_COMPLETE, CL_RUNNING}));
	for (std::thread::id id : log.threads) EXPECT_NE(id, std::this_thread::get_id());
	const auto tasks = SvcTestCallsOf("LMCSRVCreateDeferredTask");
	// Three accepted registrations make three tasks, one for each callback. The two refused ones
	// made none.
	ASSERT_EQ(tasks.size(), 3u);
	EXPECT_EQ(tasks[0].texts[0], "Event callback");
	EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
}

TEST_F(ClEventTest, AnErrorStatusReachesCallbacksAndDependants)
{
	CallbackLog log;
	cl_command_queue q = Queue();
	cl_event user = UserEvent();
	cl_event waiting = nullptr;
	// The command waits for the user event by its wait list, so the error set below reaches it
	// without the command ever running normally.
	ASSERT_EQ(Acquire(q, GrallocBuffer(), {user}, &waiting), CL_SUCCESS);
	EXPECT_EQ(VLT_clSetEventCallback(user, CL_COMPLETE, Record, &log), CL_SUCCESS);
	EXPECT_EQ(VLT_clSetEventCallback(waiting, CL_COMPLETE, Record, &log), CL_SUCCESS);
	// A negative status ends the event in error and still fires the callbacks registered for
	// CL_COMPLETE. They are handed the error code instead of CL_COMPLETE.
	EXPECT_EQ(VLT_clSetUserEventStatus(user, -42), CL_SUCCESS);
	EXPECT_EQ(VLT_clWaitForEvents(1, &waiting), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
	// The dependant does not inherit the code: the user event keeps -42 while the command that
	// waited for it ends with -1.
	EXPECT_EQ(Status(waiting), -1);
	log.Wait(2);
	ASSERT_TRUE(SvcTestDeferredWaitIdle(2000));
	// The two callbacks may arrive in either order, so the statuses are sorted before the
	// comparison: -42, then -1. The worker is idle by now and no longer adds to the vector.
	std::sort(log.statuses.begin(), log.statuses.end());
	EXPECT_EQ(log.statuses, (std::vector<cl_int>{-42, -1}));
	EXPECT_EQ(VLT_clReleaseEvent(waiting), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(user), CL_SUCCESS);
}

TEST_F(ClEventTest, AUserEventReleasedBeforeItsStatusIsSetGoesInError)
{
	CallbackLog log;
	cl_event e = UserEvent();
	EXPECT_EQ(VLT_clSetEventCallback(e, CL_COMPLETE, Record, &log), CL_SUCCESS);
	const uint32_t nodes = ctx_->psCommandGraph->ui32NodeCount;
	// Drops the application's only reference while no status was set. The event can then never be
	// completed by anyone, so the release itself has to end it in error; otherwise its callback
	// and anything waiting for it would hang.
	EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	EXPECT_EQ(ctx_->psCommandGraph->ui32NodeCount, nodes - 1) << "out of the graph";
	log.Wait(1);
	ASSERT_TRUE(SvcTestDeferredWaitIdle(2000));
	EXPECT_EQ(log.statuses, (std::vector<cl_int>{-1}));
	EXPECT_EQ(ctx_->sUserEventList.count, 0u) << "freed once its callback has run";
}

TEST_F(ClEventTest, InOrderCommandsWaitForAUserEventAndCompleteOnTheHost)
{
	cl_command_queue q = Queue(CL_QUEUE_PROFILING_ENABLE);
	cl_mem b = GrallocBuffer();
	cl_event user = UserEvent();
	cl_event acquired = nullptr;
	cl_event released = nullptr;
	// Only the first command names the user event. The second has an empty wait list and is held
	// back by psPrev alone, the link to its predecessor in the in-order queue.
	ASSERT_EQ(Acquire(q, b, {user}, &acquired), CL_SUCCESS);
	ASSERT_EQ(Release(q, b, {}, &released), CL_SUCCESS);
	EXPECT_EQ(released->psCommand->psPrev, acquired->psCommand) << "chained in order";
	// The flush succeeds though nothing can run yet. Both commands stay CL_QUEUED and the buffer
	// untouched until the user event completes.
	EXPECT_EQ(VLT_clFlush(q), CL_SUCCESS);
	EXPECT_EQ(Status(acquired), CL_QUEUED);
	EXPECT_EQ(Status(released), CL_QUEUED);
	EXPECT_EQ(b->bGrallocAcquired, 0u);
	EXPECT_EQ(VLT_clSetUserEventStatus(user, CL_COMPLETE), CL_SUCCESS);
	// Waiting for the last command is enough: the chain lets it complete only after the first, so
	// both statuses can be checked at once.
	EXPECT_EQ(VLT_clWaitForEvents(1, &released), CL_SUCCESS);
	EXPECT_EQ(Status(acquired), CL_COMPLETE);
	EXPECT_EQ(Status(released), CL_COMPLETE);
	EXPECT_EQ(b->bGrallocAcquired, 0u) << "acquired, then released";

	cl_ulong t[4] = {};
	const cl_profiling_info names[4] = {CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT,
	                                    CL_PROFILING_COMMAND_START, CL_PROFILING_COMMAND_END};
	for (int i = 0; i < 4; i++)
	{
		size_t size = 0;
		ASSERT_EQ(VLT_clGetEventProfilingInfo(released, names[i], sizeof(cl_ulong), &t[i], &size), CL_SUCCESS);
		EXPECT_EQ(size, 8u);
	}
	// Queued, submitted, started and ended must not run backwards. Equal times are allowed, as
	// short host work can begin and end on the same clock reading.
	EXPECT_LE(t[0], t[1]);
	EXPECT_LE(t[1], t[2]);
	EXPECT_LE(t[2], t[3]);
	// Four zeros would pass the order checks above; a non-zero end shows that times were really
	// taken.
	EXPECT_NE(t[3], 0u);
	// Four bytes where the answer needs eight: the query must refuse instead of writing past the
	// variable.
	cl_uint small = 0;
	EXPECT_EQ(VLT_clGetEventProfilingInfo(released, CL_PROFILING_COMMAND_END, sizeof(small), &small, nullptr),
	          CL_INVALID_VALUE);
	EXPECT_TRUE(Noted("uParamValueSize too small (4) to hold cl_ulong"));
	// 0x1284 is the value after CL_PROFILING_COMMAND_END (0x1283), and 4740 in decimal, which is
	// how the log prints it.
	EXPECT_EQ(VLT_clGetEventProfilingInfo(released, 0x1284, sizeof(t[0]), &t[0], nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Noted("Invalid uiParamName: 4740"));
	for (cl_event e : {user, acquired, released}) EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);

	// The same kind of command on a queue made without the profiling flag: it completes, yet has
	// no times to give.
	cl_command_queue plain = Queue();
	cl_event unprofiled = nullptr;
	ASSERT_EQ(Acquire(plain, b, {}, &unprofiled), CL_SUCCESS);
	EXPECT_EQ(VLT_clFinish(plain), CL_SUCCESS);
	EXPECT_EQ(VLT_clGetEventProfilingInfo(unprofiled, CL_PROFILING_COMMAND_END, sizeof(t[0]), &t[0], nullptr),
	          CL_PROFILING_INFO_NOT_AVAILABLE);
	EXPECT_TRUE(Logged("Profiling Info not available for this event", 2));
	EXPECT_EQ(VLT_clReleaseEvent(unprofiled), CL_SUCCESS);
	// The unprofiled acquire left the buffer acquired. This pairs it with a release, so the test
	// ends with the buffer given back.
	ASSERT_EQ(Release(plain, b, {}, nullptr), CL_SUCCESS);
	EXPECT_EQ(VLT_clFinish(plain), CL_SUCCESS);
}

TEST_F(ClEventTest, OutOfOrderCommandsRunAsTheirOwnWaitsAllow)
{
	cl_command_queue q = Queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
	cl_mem a = GrallocBuffer();
	cl_mem b = GrallocBuffer();
	cl_event ua = UserEvent();
	cl_event ub = UserEvent();
	cl_event ea = nullptr;
	cl_event eb = nullptr;
	ASSERT_EQ(Acquire(q, a, {ua}, &ea), CL_SUCCESS);
	ASSERT_EQ(Acquire(q, b, {ub}, &eb), CL_SUCCESS);
	EXPECT_EQ(eb->psCommand->psPrev, nullptr) << "no in-order chain";
	// The second command's event is completed first on purpose. If the queue kept enqueue order,
	// the wait below would hang behind the first command, whose user event is still open.
	EXPECT_EQ(VLT_clSetUserEventStatus(ub, CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(VLT_clWaitForEvents(1, &eb), CL_SUCCESS);
	EXPECT_EQ(Status(eb), CL_COMPLETE);
	EXPECT_EQ(Status(ea), CL_QUEUED) << "still waiting for its own user event";
	EXPECT_EQ(b->bGrallocAcquired, 1u);
	EXPECT_EQ(a->bGrallocAcquired, 0u);
	EXPECT_EQ(VLT_clSetUserEventStatus(ua, CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(VLT_clFinish(q), CL_SUCCESS);
	EXPECT_EQ(a->bGrallocAcquired, 1u);
	// Only acquired buffers can be released, so these calls come after the clFinish that ran both
	// acquires.
	for (cl_mem m : {a, b}) ASSERT_EQ(Release(q, m, {}, nullptr), CL_SUCCESS);
	EXPECT_EQ(VLT_clFinish(q), CL_SUCCESS);
	for (cl_event e : {ua, ub, ea, eb}) EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
}

TEST_F(ClEventTest, ReleasingAGrallocBufferNeverAcquiredFailsTheFlush)
{
	cl_command_queue q = Queue();
	cl_event e = nullptr;
	ASSERT_EQ(Release(q, GrallocBuffer(), {}, &e), CL_SUCCESS);
	// The missing acquire is found when the command is flushed, not when it is enqueued: the
	// enqueue above succeeds and the flush carries the error.
	EXPECT_EQ(VLT_clFlush(q), CL_GRALLOC_RESOURCE_NOT_ACQUIRED_VLT);
	EXPECT_TRUE(Logged("An error occured while flushing the commands (000040d4).", 2));
	EXPECT_TRUE(Logged("Failed to flush command queue.", 2));
	{
		// Nothing else was enqueued: no further flush is due, so a command enqueued next waits
		// for a flush of its own.
		OCLContext* psGC = OCL_EnterGlobalContext();
		EXPECT_EQ(ctx_->psCommandGraph->bTakeAgain, 0u);
		OCL_LeaveGlobalContext(psGC);
	}
	// The failure belongs to the flush, not to the event. The event still reaches CL_COMPLETE, so
	// a thread waiting for it is let go without an error.
	EXPECT_EQ(VLT_clWaitForEvents(1, &e), CL_SUCCESS);
	EXPECT_EQ(Status(e), CL_COMPLETE) << "completed before the failure was reported";
	EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
}

TEST_F(ClEventTest, AWaitSleepsUntilAnotherThreadSetsTheUserEvent)
{
	cl_command_queue q = Queue();
	cl_event user = UserEvent();
	cl_event e = nullptr;
	ASSERT_EQ(Acquire(q, GrallocBuffer(), {user}, &e), CL_SUCCESS);
	// Sets the event from a second thread 300 ms later, so the wait below has to be woken from
	// outside. It captures the test's locals by reference and is joined before they go away.
	std::thread setter([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		EXPECT_EQ(VLT_clSetUserEventStatus(user, CL_COMPLETE), CL_SUCCESS);
	});
	const double cpuBefore = ThreadCpuMs();
	const auto wallBefore = std::chrono::steady_clock::now();
	EXPECT_EQ(VLT_clWaitForEvents(1, &e), CL_SUCCESS);
	const double cpuMs = ThreadCpuMs() - cpuBefore;
	const auto wallMs =
		std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallBefore).count();
	setter.join();
	// The setter may begin its 300 ms before the wall clock is first read, so 50 ms of slack are
	// left.
	EXPECT_GE(wallMs, 250);
	// Tells sleeping from spinning: for a wait of 300 ms the thread may use less than 75 ms of CPU
	// time, while a busy loop would use nearly all of it.
	EXPECT_LT(cpuMs, wallMs / 4.0) << "the waiting thread slept";
	EXPECT_EQ(Status(e), CL_COMPLETE);
	EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(user), CL_SUCCESS);
}

TEST_F(ClEventTest, WaitListsAndInfoAnswers)
{
	cl_event e = UserEvent();
	cl_event none[1] = {nullptr};
	// A count and a list that disagree are refused either way round: no events with a pointer,
	// then one event without a list. A null entry inside a good list is another error,
	// CL_INVALID_EVENT.
	EXPECT_EQ(VLT_clWaitForEvents(0, &e), CL_INVALID_VALUE);
	EXPECT_EQ(VLT_clWaitForEvents(1, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(VLT_clWaitForEvents(1, none), CL_INVALID_EVENT);
	EXPECT_TRUE(Logged("Invalid NULL event object handle.", 2));
	cl_context other = VLT_clCreateContext(nullptr, 1, &device_, nullptr, nullptr, nullptr);
	cl_event foreign = VLT_clCreateUserEvent(other, nullptr);
	// Both events are alive and good on their own; what is refused is waiting for events of two
	// contexts in one call. Neither is complete, so a call that accepted the list would block.
	cl_event mixed[2] = {e, foreign};
	EXPECT_EQ(VLT_clWaitForEvents(2, mixed), CL_INVALID_CONTEXT);
	EXPECT_TRUE(Logged("Invalid event context", 2));

	cl_int small = 0;
	size_t size = 0;
	// The variable is too small for a context handle. The call fails, but it still reports the
	// size needed, so a caller can retry with enough room.
	EXPECT_EQ(VLT_clGetEventInfo(e, CL_EVENT_CONTEXT, sizeof(small), &small, &size), CL_INVALID_VALUE);
	EXPECT_EQ(size, sizeof(cl_context));
	EXPECT_TRUE(Logged("Failed to get event info.", 2));
	cl_uint count = 0;
	EXPECT_EQ(VLT_clRetainEvent(e), CL_SUCCESS);
	EXPECT_EQ(VLT_clGetEventInfo(e, CL_EVENT_REFERENCE_COUNT, sizeof(count), &count, nullptr), CL_SUCCESS);
	EXPECT_EQ(count, 2u);
	// 0x11D5 comes right after CL_EVENT_CONTEXT (0x11D4), the last event query of the first OpenCL
	// versions.
	EXPECT_EQ(VLT_clGetEventInfo(e, 0x11D5, sizeof(count), &count, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("clGetEventInfo - Invalid uiParamName 11d5", 2));
	// Two releases, one for the creation and one for the retain that raised the count to 2.
	EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(foreign), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseContext(other), CL_SUCCESS);
}

// Two slots in a block, so three events are enough to make the runtime allocate a second one.
class ClSyncBlockTest : public ClCommandTest
{
	void SetHints() override { SvcTestSetAppHint(nullptr, "NumEventsPerBlock", "2"); }
};

TEST_F(ClSyncBlockTest, BlocksFillUpAndSlotsComeBack)
{
	// The numbers below hold only for blocks of two, so the test stops here if the hint did not
	// reach the global context.
	ASSERT_EQ(gc_->aui32AppHints[OCL_APPHINT_NUM_EVENTS_PER_BLOCK], 2u);
	cl_event e[3] = {UserEvent(), UserEvent(), UserEvent()};
	EXPECT_EQ(ctx_->sSyncObjectBlockList.count, 2u) << "the third event made a second block";
	auto* first = static_cast<OCLSyncObjectBlock*>(ctx_->sSyncObjectBlockList.head->value);
	EXPECT_EQ(e[0]->psSyncBlock, first);
	EXPECT_EQ(e[1]->psSyncBlock, first);
	EXPECT_EQ(e[1]->ui32SyncSlot, 1u);
	EXPECT_NE(e[2]->psSyncBlock, first);
	// The status words live in device memory: the GPU reads them at the slot's address.
	const uint64_t addr = OCL_GetSyncSlotDevAddr(first, 1);
	// A slot is one 32-bit word: slot 1 lies four bytes after the start of the block, slot 0 at
	// the start itself.
	EXPECT_EQ(addr, first->psAlloc->uiDevVAddr + 4);
	// The host's view of the same word, read again after the steps below to follow the slot: 0
	// while an event holds it, OCL_SYNC_OBJECT_UNUSED once it is free.
	auto* word = static_cast<uint32_t*>(SvcTestDevAddrToHost(addr));
	ASSERT_NE(word, nullptr);
	EXPECT_EQ(*word, 0u) << "taken, not finished";
	EXPECT_EQ(VLT_clSetUserEventStatus(e[1], CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(Status(e[1]), CL_COMPLETE);
	EXPECT_EQ(*word, OCL_SYNC_OBJECT_UNUSED) << "given back at retirement";
	// Two slots were taken and e[1] gave its own back; e[0] still holds the other. The slot
	// returns when the event completes, not when it is released: e[1] is still referenced here.
	EXPECT_EQ(first->ui32Used, 1u);
	// The second block has a free slot too, as only e[2] uses it. The new event must nevertheless
	// take the hole in the first block, so blocks fill up before later ones are used.
	cl_event again = UserEvent();
	EXPECT_EQ(again->psSyncBlock, first);
	EXPECT_EQ(again->ui32SyncSlot, 1u) << "the slot is reused";
	EXPECT_EQ(*word, 0u);
	// e[1] is left out because its status was set above, and a user event's status can be changed
	// only once.
	for (cl_event x : {e[0], e[2], again})
	{
		EXPECT_EQ(VLT_clSetUserEventStatus(x, CL_COMPLETE), CL_SUCCESS);
	}
	for (cl_event x : {e[0], e[1], e[2], again}) EXPECT_EQ(VLT_clReleaseEvent(x), CL_SUCCESS);
}

TEST_F(ClEventTest, AQueuedCallbackKeepsTheRuntimeUp)
{
	// The worker is kept busy, so the callback stays queued while everything is released.
	std::mutex gate;
	// Held by the test until everything is released. The blocker then stops on it, and tasks
	// queued behind the blocker wait with it.
	gate.lock();
	auto blocker = [](void* pv) -> LMCSRV_ERROR {
		// Waits for the gate and hands it back at once; the lock protects no data here.
		static_cast<std::mutex*>(pv)->lock();
		static_cast<std::mutex*>(pv)->unlock();
		return LMCSRV_OK;
	};
	ASSERT_EQ(LMCSRVQueueOneTimeDeferredTask(gc_->psDevContext->hConnection, blocker, &gate, 0, 0, "blocker"),
	          LMCSRV_OK);
	CallbackLog log;
	cl_event e = UserEvent();
	EXPECT_EQ(VLT_clSetEventCallback(e, CL_COMPLETE, Record, &log), CL_SUCCESS);
	EXPECT_EQ(VLT_clSetUserEventStatus(e, CL_COMPLETE), CL_SUCCESS);
	// The event and then the context are released while the callback is still queued. Of the live
	// objects, the callback alone is left, and this one keeps the global context from being torn
	// down.
	EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseContext(ctx_), CL_SUCCESS);
	ctx_ = nullptr;
	EXPECT_NE(OCL_GetInitialisedGlobalContext(), nullptr) << "the queued callback is a live object";
	EXPECT_EQ(gc_->ui32LiveObjects, 1u);
	// Lets the blocker return, so the worker reaches the callback. The order counts: the checks
	// above hold only while the gate is shut.
	gate.unlock();
	log.Wait(1);
	ASSERT_TRUE(SvcTestDeferredWaitIdle(2000));
	EXPECT_EQ(log.statuses, (std::vector<cl_int>{CL_COMPLETE}));
	EXPECT_EQ(OCL_GetInitialisedGlobalContext(), nullptr) << "the callback's end tore the runtime down";
	// The runtime went down with the callback, so the fixture's old pointers are dead. A new
	// context brings the runtime up again, and both members are set anew for whatever uses them
	// after the test.
	ctx_ = VLT_clCreateContext(nullptr, 1, &device_, nullptr, nullptr, nullptr);
	ASSERT_NE(ctx_, nullptr);
	gc_ = OCL_GetInitialisedGlobalContext();
}

TEST_F(ClEventTest, ANodeWaitingOnSeveralCommandsIsOfferedAfterTheLastOne)
{
	cl_command_queue q = Queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
	cl_event ua = UserEvent();
	cl_event ub = UserEvent();
	cl_event ea = nullptr;
	cl_event eb = nullptr;
	cl_event ec = nullptr;
	ASSERT_EQ(Acquire(q, GrallocBuffer(), {ua}, &ea), CL_SUCCESS);
	ASSERT_EQ(Acquire(q, GrallocBuffer(), {ub}, &eb), CL_SUCCESS);
	// Waits for two commands, each held by a user event of its own, so its parents can be made to
	// leave one at a time.
	ASSERT_EQ(Acquire(q, GrallocBuffer(), {ea, eb}, &ec), CL_SUCCESS);
	OCLGraphNode* root = OCL_GetGraphRoot(ctx_->psCommandGraph);
	OCLGraphNode* nodeC = ec->psCommand->psNode;
	ASSERT_NE(nodeC, nullptr);
	// Only children of the root are offered for running. C hangs from both A and B instead, and
	// its depth is one more than theirs: user events 1, A and B 2, C 3.
	EXPECT_EQ(OCL_GraphNodeListFind(root->sChildren, nodeC), nullptr);
	EXPECT_NE(OCL_GraphNodeListFind(ea->psCommand->psNode->sChildren, nodeC), nullptr);
	EXPECT_NE(OCL_GraphNodeListFind(eb->psCommand->psNode->sChildren, nodeC), nullptr);
	EXPECT_EQ(nodeC->ui32Depth, 3u) << "below the user events' nodes and A's and B's";

	EXPECT_EQ(VLT_clSetUserEventStatus(ua, CL_COMPLETE), CL_SUCCESS);
	// No wait comes before this check: completing the user event must have run A by the time the
	// call returns.
	EXPECT_EQ(Status(ea), CL_COMPLETE);
	EXPECT_EQ(ec->psCommand->psNode, nodeC) << "still in the graph";
	// A's removal takes away one of C's two parents. C may move up to the root only when B has
	// gone as well; moved now, it would run before B.
	EXPECT_EQ(OCL_GraphNodeListFind(root->sChildren, nodeC), nullptr) << "one parent is left";
	EXPECT_EQ(VLT_clSetUserEventStatus(ub, CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(VLT_clWaitForEvents(1, &ec), CL_SUCCESS);
	EXPECT_EQ(ctx_->psCommandGraph->ui32NodeCount, 1u) << "only the root is left";
	EXPECT_EQ(ctx_->psCommandGraph->ui32EdgeCount, 0u);
	for (cl_event e : {ua, ub, ea, eb, ec}) EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	EXPECT_EQ(VLT_clFinish(q), CL_SUCCESS);
	for (cl_mem m : buffers_)
	{
		ASSERT_EQ(Release(q, m, {}, nullptr), CL_SUCCESS);
	}
	EXPECT_EQ(VLT_clFinish(q), CL_SUCCESS);
}

// The events a command is ordered after without naming them.
std::vector<cl_event> OrderWaits(cl_event e)
{
	const OCLCommand* command = e->psCommand;
	// Copies the half-open range, so a command without order waits gives an empty vector.
	return std::vector<cl_event>(command->ppsOrderWaits, command->ppsOrderWaits + command->ui32NumOrderWaits);
}

// Lists the events of the commands a later marker or barrier has to wait for, in the order the
// queue keeps them, so tests can compare exact sequences.
std::vector<cl_event> SinceBarrier(cl_command_queue q)
{
	std::vector<cl_event> events;
	for (OCLListNode* entry = q->sSinceBarrierList.head; entry != nullptr; entry = entry->next)
	{
		events.push_back(static_cast<OCLCommand*>(entry->value)->psEvent);
	}
	return events;
}

TEST_F(ClEventTest, AMarkerAfterAMarkerWaitsForItAndWhatCameSinceAndStillForEverythingBefore)
{
	cl_command_queue q = Queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
	cl_event gate = UserEvent();
	cl_event a = nullptr, b = nullptr, c = nullptr, m1 = nullptr, m2 = nullptr, m3 = nullptr, barrier = nullptr;
	// The only command held by the gate. The later ones depend on it through the markers or not at
	// all, which is what the statuses below tell apart.
	ASSERT_EQ(Acquire(q, GrallocBuffer(), {gate}, &a), CL_SUCCESS);
	ASSERT_EQ(VLT_clEnqueueMarkerWithWaitList(q, 0, nullptr, &m1), CL_SUCCESS);
	ASSERT_EQ(Acquire(q, GrallocBuffer(), {}, &b), CL_SUCCESS);
	ASSERT_EQ(VLT_clEnqueueMarkerWithWaitList(q, 0, nullptr, &m2), CL_SUCCESS);
	ASSERT_EQ(VLT_clEnqueueMarkerWithWaitList(q, 0, nullptr, &m3), CL_SUCCESS);

	EXPECT_EQ(OrderWaits(m1), std::vector<cl_event>({a}));
	EXPECT_EQ(OrderWaits(m2), std::vector<cl_event>({m1, b})) << "the previous marker and what came since";
	// A marker need not repeat what the previous one covers. Naming everything, m3 would wait for
	// a, m1, b and m2; it names m2 alone, and m2, m1 and a follow from there.
	EXPECT_EQ(OrderWaits(m3), std::vector<cl_event>({m2}));
	EXPECT_EQ(SinceBarrier(q), std::vector<cl_event>({m3})) << "a marker stands for everything before it";
	EXPECT_EQ(a->sWaitingList.count, 1u) << "only the first marker waits for the first command";

	// Nothing after the first command completes before it: B is free, the markers are not.
	EXPECT_EQ(VLT_clFlush(q), CL_SUCCESS);
	EXPECT_EQ(VLT_clWaitForEvents(1, &b), CL_SUCCESS);
	for (cl_event m : {m1, m2, m3}) EXPECT_EQ(Status(m), CL_QUEUED);
	ASSERT_EQ(Acquire(q, GrallocBuffer(), {}, &c), CL_SUCCESS);
	ASSERT_EQ(VLT_clEnqueueBarrierWithWaitList(q, 0, nullptr, &barrier), CL_SUCCESS);
	// The barrier's waits are what the list held at that moment: the last marker, which stands for
	// all before it, and the one command enqueued since.
	EXPECT_EQ(OrderWaits(barrier), std::vector<cl_event>({m3, c}));
	EXPECT_TRUE(SinceBarrier(q).empty()) << "a barrier empties the list";
	// c came before the barrier and waits for nothing, so it completes although the barrier after
	// it and the markers before it are still held.
	EXPECT_EQ(VLT_clWaitForEvents(1, &c), CL_SUCCESS);
	EXPECT_EQ(Status(m3), CL_QUEUED);
	EXPECT_EQ(Status(barrier), CL_QUEUED);

	EXPECT_EQ(VLT_clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(VLT_clWaitForEvents(1, &m3), CL_SUCCESS);
	for (cl_event e : {a, m1, m2, m3}) EXPECT_EQ(Status(e), CL_COMPLETE);
	EXPECT_EQ(VLT_clWaitForEvents(1, &barrier), CL_SUCCESS);
	for (cl_event e : {gate, a, b, c, m1, m2, m3, barrier}) EXPECT_EQ(VLT_clReleaseEvent(e), CL_SUCCESS);
	for (cl_mem m : buffers_) ASSERT_EQ(Release(q, m, {}, nullptr), CL_SUCCESS);
	EXPECT_EQ(VLT_clFinish(q), CL_SUCCESS);
}

// Works on a graph of its own, with zeroed commands that belong to no queue and have no events:
// kind and depth decide what merges. The global mutex is held around the graph calls.
TEST_F(ClEventTest, KernelNodesOfOneDepthMerge)
{
	OCLCommandGraph* graph = OCL_CreateCommandGraph();
	ASSERT_NE(graph, nullptr);
	OCLCommand commands[4] = {};
	const int32_t types[4] = {OCL_COMMAND_NDRANGE_KERNEL, OCL_COMMAND_TASK, OCL_COMMAND_NDRANGE_KERNEL,
	                          OCL_COMMAND_ACQUIRE_GRALLOC_OBJECTS};
	OCLGraphNode* nodes[4] = {};
	OCL_LockGlobalMutex(gc_);
	for (int i = 0; i < 4; i++)
	{
		commands[i].eCommandType = types[i];
		nodes[i] = OCL_CreateGraphNode(graph, &commands[i]);
		commands[i].psNode = nodes[i];
		ASSERT_EQ(OCL_AddGraphEdge(OCL_GetGraphRoot(graph), nodes[i]), 1u);
	}
	// Reuses the acquire command just to get another node of that kind. It hangs from nodes[1],
	// which is about to be merged away, to see whether the edge survives the merge.
	OCLGraphNode* child = OCL_CreateGraphNode(graph, &commands[3]);
	ASSERT_EQ(OCL_AddGraphEdge(nodes[1], child), 1u);
	EXPECT_EQ(OCL_MergeKernelNodes(graph), 1u);
	EXPECT_EQ(OCL_GetGraphRoot(graph)->sChildren.count, 2u) << "three kernels in one node, the acquire apart";
	EXPECT_EQ(nodes[0]->sCommands.count, 3u);
	EXPECT_EQ(commands[2].psNode, nodes[0]);
	EXPECT_NE(OCL_GraphNodeListFind(nodes[0]->sChildren, child), nullptr) << "children move with their node";
	// Before the walk there were six nodes, root included, and five edges. Two kernel nodes went
	// into nodes[0], each taking its root edge along: left are the root, nodes[0], the acquire and
	// the child, with three edges.
	EXPECT_EQ(graph->ui32NodeCount, 4u);
	EXPECT_EQ(graph->ui32EdgeCount, 3u);
	EXPECT_EQ(OCL_MergeKernelNodes(graph), 0u);
	gc_->aui32AppHints[OCL_APPHINT_MULTIPLE_COMMANDS_PER_KICK] = 0;
	// The result is 1 here although the walk before it found nothing left to merge. So 1 alone is
	// no proof that nodes were joined.
	EXPECT_EQ(OCL_MergeKernelNodes(graph), 1u) << "the hint off merges nothing";
	gc_->aui32AppHints[OCL_APPHINT_MULTIPLE_COMMANDS_PER_KICK] = 1;
	OCL_DestroyCommandGraph(graph);
	OCL_UnlockGlobalMutex(gc_);
}

// A kernel node that waits for a command still in the graph (through its wait list, as a launch
// naming a launch of another in-order queue does without an edge, its in-order predecessor or its
// order waits) merges with no neighbour until that command is taken: a node holding it would wait
// for that command too, which may be its own.
TEST_F(ClEventTest, KernelNodesWaitingForWorkStillInTheGraphStayApart)
{
	enum class Via
	{
		WaitList,
		Predecessor,
		OrderWait
	};
	OCL_LockGlobalMutex(gc_);
	for (const Via via : {Via::WaitList, Via::Predecessor, Via::OrderWait})
	{
		SCOPED_TRACE(static_cast<int>(via));
		OCLCommandGraph* graph = OCL_CreateCommandGraph();
		ASSERT_NE(graph, nullptr);
		// A, B waiting for A, C waiting for nothing: three kernel root children of one depth.
		OCLCommand commands[3] = {};
		OCLGraphNode* nodes[3] = {};
		for (int i = 0; i < 3; i++)
		{
			commands[i].eCommandType = OCL_COMMAND_NDRANGE_KERNEL;
			nodes[i] = OCL_CreateGraphNode(graph, &commands[i]);
			commands[i].psNode = nodes[i];
			ASSERT_EQ(OCL_AddGraphEdge(OCL_GetGraphRoot(graph), nodes[i]), 1u);
		}
		_cl_event eventA = {};
		// The event leads the merge check to A's command, and that command's psNode tells whether
		// A is still in the graph.
		eventA.psCommand = &commands[0];
		cl_event waited = &eventA;
		// One link is set in each round, on a fresh graph, so each of the three ways is shown to
		// keep B apart by itself.
		switch (via)
		{
		case Via::WaitList:
			commands[1].ppsWaitList = &waited;
			commands[1].ui32NumWaitEvents = 1;
			break;
		case Via::Predecessor: commands[1].psPrev = &commands[0]; break;
		case Via::OrderWait:
			commands[1].ppsOrderWaits = &waited;
			commands[1].ui32NumOrderWaits = 1;
			break;
		}
		// B sits between the other two, so A and C stay apart as well and the root keeps three
		// children.
		EXPECT_EQ(OCL_MergeKernelNodes(graph), 0u) << "B with neither A nor C";
		EXPECT_EQ(OCL_GetGraphRoot(graph)->sChildren.count, 3u);
		// A is taken: B waits for nothing in the graph any more, and the next merge walk (a flush's)
		// merges it with C.
		nodes[0]->bTaken = 1;
		// Done by hand as a take would do it: the node is marked taken and its command no longer
		// points to it. From then on B's wait leads to a command outside the graph and no longer
		// holds it apart.
		commands[0].psNode = nullptr;
		ASSERT_EQ(OCL_RemoveTakenNode(nodes[0], 1), 1u);
		EXPECT_EQ(OCL_MergeKernelNodes(graph), 1u);
		EXPECT_EQ(OCL_GetGraphRoot(graph)->sChildren.count, 1u);
		EXPECT_EQ(nodes[1]->sCommands.count, 2u);
		// The earlier node survives and takes over the later one's commands, so C's command must
		// now point to B's node.
		EXPECT_EQ(commands[2].psNode, nodes[1]);
		OCL_DestroyCommandGraph(graph);
	}
	OCL_UnlockGlobalMutex(gc_);
}

// Removing a taken node merges the kernel nodes its removal brings together, as a merge walk over
// all root children would: its neighbours, the children it moves up, and those next to the last
// child that stays.
struct TakenRemovalCase
{
	// One line of the table: the graph before the removal and the sizes of the root's children
	// after it. A group of 2 means two kernels merged into one node.
	const char* name;
	// Root children in order: 'K' kernel, 'A' acquire, 'X' the node taken; with their depths.
	const char* roots;
	uint32_t rootDepths[4];
	const char* childrenOfX;  // kernels or acquires hanging from X alone
	std::vector<uint32_t> groups;  // commands per root child afterwards
};

// In the third case the child of X has depth 2, one below X, and moves up next to a kernel also of
// depth 2, so the two merge. In the last, the kernel that moves up lands behind acquires, with no
// kernel beside it, and all four nodes stay single.
const TakenRemovalCase kTakenRemovals[] = {
	{"the neighbours it leaves", "KXK", {1, 1, 1}, "", {2}},
	{"its children among themselves", "X", {1}, "KKA", {2, 1}},
	{"a child with the last child that stays", "KX", {2, 1}, "K", {2}},
	{"nothing of another depth or kind", "KXA", {1, 1, 1}, "AK", {1, 1, 1, 1}},
};

TEST_F(ClEventTest, RemovingATakenNodeMergesTheKernelNodesItBringsTogether)
{
	OCL_LockGlobalMutex(gc_);
	for (const TakenRemovalCase& c : kTakenRemovals)
	{
		SCOPED_TRACE(c.name);
		OCLCommandGraph* graph = OCL_CreateCommandGraph();
		ASSERT_NE(graph, nullptr);
		// Nodes keep pointers to these elements, so the vector must not grow. Eight is enough: the
		// largest case makes five nodes, three under the root and two under X.
		std::vector<OCLCommand> commands(8);
		size_t used = 0;
		// Anything but 'K' becomes an acquire, 'X' included, so the taken node itself can never
		// merge with its neighbours.
		const auto Node = [&](char kind) {
			OCLCommand* command = &commands[used++];
			command->eCommandType = kind == 'K' ? OCL_COMMAND_NDRANGE_KERNEL : OCL_COMMAND_ACQUIRE_GRALLOC_OBJECTS;
			command->psNode = OCL_CreateGraphNode(graph, command);
			return command->psNode;
		};
		OCLGraphNode* taken = nullptr;
		for (size_t i = 0; c.roots[i] != 0; i++)
		{
			OCLGraphNode* node = Node(c.roots[i]);
			ASSERT_EQ(OCL_AddGraphEdge(OCL_GetGraphRoot(graph), node), 1u);
			// Overwrites the depth the edge gave, so a case can place root children of different
			// depths side by side. This must come before the children of X are added, as their
			// depth follows from X's.
			node->ui32Depth = c.rootDepths[i];
			if (c.roots[i] == 'X') taken = node;
		}
		ASSERT_NE(taken, nullptr);
		for (size_t i = 0; c.childrenOfX[i] != 0; i++)
		{
			ASSERT_EQ(OCL_AddGraphEdge(taken, Node(c.childrenOfX[i])), 1u);
		}
		taken->bTaken = 1;
		ASSERT_EQ(OCL_RemoveTakenNode(taken, 1), 1u);
		std::vector<uint32_t> groups;
		for (OCLListNode* e = OCL_GetGraphRoot(graph)->sChildren.head; e != nullptr; e = e->next)
		{
			auto* node = static_cast<OCLGraphNode*>(e->value);
			groups.push_back(node->sCommands.count);
			// Merged and moved nodes must point back to their own entry in the root's list, and
			// have the root as their only parent.
			EXPECT_EQ(node->psRootEntry, e);
			EXPECT_EQ(node->ui32Parents, 1u);
		}
		EXPECT_EQ(groups, c.groups);
		// With X and its edges gone, one edge from the root to each remaining child is all that
		// may be left.
		EXPECT_EQ(graph->ui32EdgeCount, c.groups.size());
		EXPECT_EQ(OCL_MergeKernelNodes(graph), 0u) << "nothing left to merge";
		OCL_DestroyCommandGraph(graph);
	}
	OCL_UnlockGlobalMutex(gc_);
}

// A root child found blocked is looked at again only once an event it waits for changes; the
// takes still follow the root's order: nodes woken in any order before the root children after
// them, a node whose event stays queued never, one whose event failed in error mode.
TEST_F(ClEventTest, TakesFollowTheRootsOrderOverBlockedNodes)
{
	OCL_LockGlobalMutex(gc_);
	// The context's own graph this time, the one that the events below reach through their
	// psContext.
	OCLCommandGraph* graph = ctx_->psCommandGraph;
	// The events waited for: of commands without pair rules, their statuses set here.
	OCLCommand waitedCommands[3] = {};
	_cl_event waited[3] = {};
	// Root children: three waiting for one event each, two waiting for nothing (the last one made
	// after the first take). Acquires with no objects run on the host without an event.
	OCLCommand commands[5] = {};
	cl_event waitLists[3] = {};
	OCLGraphNode* nodes[5] = {};
	const auto Root = [&](int i) {
		commands[i].eCommandType = OCL_COMMAND_ACQUIRE_GRALLOC_OBJECTS;
		nodes[i] = OCL_CreateGraphNode(graph, &commands[i]);
		commands[i].psNode = nodes[i];
		ASSERT_EQ(OCL_AddGraphEdge(OCL_GetGraphRoot(graph), nodes[i]), 1u);
	};
	for (int i = 0; i < 3; i++)
	{
		waitedCommands[i].eCommandType = OCL_COMMAND_WRITE_BUFFER;
		waited[i].psContext = ctx_;
		waited[i].psCommand = &waitedCommands[i];
		waited[i].i32Status = CL_QUEUED;
		waitLists[i] = &waited[i];
		commands[i].ppsWaitList = &waitLists[i];
		commands[i].ui32NumWaitEvents = 1;
		// The link is made in both directions by hand: the command names the event in its wait
		// list, and the event lists the command, so a status change can find who waits for it.
		ASSERT_TRUE(OCL_CommandListAppend(&waited[i].sWaitingList, &commands[i]));
		Root(i);
	}
	Root(3);
	std::vector<OCLGraphNode*> takes;
	// Takes nodes until none is ready and notes their order across calls, as takes is never
	// cleared. The batch is emptied after each take so the next one starts with an empty list.
	const auto TakeAll = [&] {
		OCLList batch = OCL_CommandListInit();
		OCLEventSyncPrim* prim = nullptr;
		uint32_t needed = 0;
		cl_int result = 1;
		OCLGraphNode* taken = nullptr;
		while (OCL_TakeReadyNode(graph, &batch, &prim, &needed, &result, &taken))
		{
			EXPECT_EQ(result, CL_SUCCESS);
			takes.push_back(taken);
			EXPECT_EQ(OCL_RemoveTakenNode(taken, 0), 1u);
			OCL_CommandListClear(&batch);
		}
		// The last call of the loop finds nothing ready and must reset this; otherwise the node of
		// the round before would still be here.
		EXPECT_EQ(taken, nullptr);
	};
	TakeAll();
	EXPECT_EQ(takes, std::vector<OCLGraphNode*>({nodes[3]}));
	Root(4);
	// Woken in reverse, node 2 before node 0. The takes must still come as 0, 2, 4: the root's
	// order decides, and node 4, which never had to wait, does not overtake the woken ones.
	OCL_SetEventStatus(&waited[2], CL_COMPLETE);
	OCL_SetEventStatus(&waited[0], CL_COMPLETE);
	TakeAll();
	EXPECT_EQ(takes, std::vector<OCLGraphNode*>({nodes[3], nodes[0], nodes[2], nodes[4]}));
	EXPECT_EQ(commands[1].psNode, nodes[1]) << "still waiting";
	// A failed event also ends the wait. Node 1 is taken like the others, and the take itself
	// still reports CL_SUCCESS.
	OCL_SetEventStatus(&waited[1], OCL_EVENT_ERROR);
	TakeAll();
	EXPECT_EQ(takes.size(), 5u);
	EXPECT_EQ(takes.back(), nodes[1]) << "taken in error mode";
	EXPECT_EQ(commands[1].psNode, nullptr);
	EXPECT_EQ(graph->ui32NodeCount, 1u);
	// The lists were filled by hand on events that live on the stack, so the test frees their
	// entries itself.
	for (_cl_event& e : waited) OCL_CommandListClear(&e.sWaitingList);
	OCL_UnlockGlobalMutex(gc_);
}

}  // namespace

namespace {

// With deferred freeing, events and sync primitives go to the list tasks of the global context.
class ClDeferredEventTest : public ClEventTest
{
protected:
	void SetHints() override { SvcTestSetAppHint(nullptr, "EnableDeferredFree", "1"); }
	// Takes the global mutex because the worker changes the list too. A list that does not exist
	// yet counts as not holding the event.
	bool Listed(cl_event e)
	{
		OCL_LockGlobalMutex(gc_);
		const bool listed = gc_->psEventFreeList != nullptr && OCL_EventListFind(*gc_->psEventFreeList, e) != nullptr;
		OCL_UnlockGlobalMutex(gc_);
		return listed;
	}
};

// The list body keeps an event it cannot free yet (a command still waits on it) and asks to run
// again; once nothing waits, the worker frees it and the list is done.
TEST_F(ClDeferredEventTest, TheEventListTaskRunsAgainWhileAListedEventCannotBeFreedYet)
{
	cl_event u = UserEvent();
	ASSERT_EQ(VLT_clSetUserEventStatus(u, CL_COMPLETE), CL_SUCCESS);
	// A bare command that is never enqueued; it exists just to count as a waiter and keep the
	// event from being freed.
	OCLCommand waiter{};
	OCL_LockGlobalMutex(gc_);
	EXPECT_EQ(OCL_AddWaitingCommand(u, &waiter), 1u);
	OCL_UnlockGlobalMutex(gc_);
	EXPECT_EQ(VLT_clReleaseEvent(u), CL_SUCCESS) << "the waiter keeps it";
	OCL_LockGlobalMutex(gc_);
	u->bDeferredFreeQueued = 1;  // as the deferring side marks what it lists
	EXPECT_EQ(OCL_deferred_queueEventFree(u), 1u);
	OCL_UnlockGlobalMutex(gc_);

	// Runs the task's body directly on the test's thread. With the waiter still there it must ask
	// for another run and leave the event listed and readable.
	EXPECT_EQ(OCL_DestroyEventListTask(gc_), LMCSRV_ERROR_RETRY);
	EXPECT_TRUE(Listed(u)) << "kept for the next run";
	EXPECT_EQ(u->i32Status, CL_COMPLETE) << "and still alive";

	OCL_LockGlobalMutex(gc_);
	EXPECT_EQ(OCL_RemoveWaitingCommand(u, &waiter), 1u) << "its last reference: left to the listed free";
	OCL_UnlockGlobalMutex(gc_);
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_FALSE(Listed(u)) << "freed by the worker";
	EXPECT_EQ(OCL_DestroyEventListTask(gc_), LMCSRV_OK) << "an empty list is done";
}

// A primitive still counted is left alone; the last release lists it, and the worker frees it
// (not the release: the worker's body needs the global mutex the test holds meanwhile).
TEST_F(ClDeferredEventTest, ASyncPrimIsFreedByItsListTaskOnceNothingCountsIt)
{
	const int before = SvcTestLiveHandles("sync_prim");
	OCL_LockGlobalMutex(gc_);
	OCLEventSyncPrim* prim = nullptr;
	EXPECT_EQ(OCL_CreateEventSyncPrim(&prim), 1u);
	if (prim != nullptr)
	{
		// Returns 1 although nothing is listed, so a caller cannot read the result as a promise
		// that the primitive will be freed.
		EXPECT_EQ(OCL_deferred_queueEventSyncPrimFree(prim), 1u);
		EXPECT_EQ(gc_->psSyncPrimFreeList, nullptr) << "still counted: not even the list is made";
		OCL_ReleaseEventSyncPrim(prim);
		ASSERT_NE(gc_->psSyncPrimFreeList, nullptr);
		EXPECT_EQ(OCL_EventSyncPrimListCount(*gc_->psSyncPrimFreeList), 1u);
		EXPECT_EQ(SvcTestLiveHandles("sync_prim"), before + 1) << "not freed by the release";
	}
	OCL_UnlockGlobalMutex(gc_);
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_EQ(SvcTestLiveHandles("sync_prim"), before);
	EXPECT_EQ(OCL_EventSyncPrimListCount(*gc_->psSyncPrimFreeList), 0u);
}

// The immediate release frees the primitive with its last reference, without the worker, also
// with deferred freeing on.
TEST_F(ClDeferredEventTest, TheImmediateReleaseOfASyncPrimFreesItWithItsLastReference)
{
	const int before = SvcTestLiveHandles("sync_prim");
	const int misuse = SvcTestSyncPrimMisuse();
	// Stops the worker for the whole test, so a handle count that falls can only be the work of
	// the release itself.
	SvcTestDeferredHold(true);
	OCL_LockGlobalMutex(gc_);
	OCLEventSyncPrim* prim = nullptr;
	EXPECT_EQ(OCL_CreateEventSyncPrim(&prim), 1u);
	if (prim != nullptr)
	{
		// The second reference lets the first immediate release show that it merely counts down,
		// from 2 to 1, without freeing.
		OCL_RetainEventSyncPrim(prim);
		OCL_ReleaseEventSyncPrim_Immediate(prim);
		EXPECT_EQ(prim->i32RefCount, 1);
		EXPECT_EQ(SvcTestLiveHandles("sync_prim"), before + 1) << "still counted";
		OCL_ReleaseEventSyncPrim_Immediate(prim);
		EXPECT_EQ(SvcTestLiveHandles("sync_prim"), before) << "freed by the release itself";
		EXPECT_TRUE(gc_->psSyncPrimFreeList == nullptr || OCL_EventSyncPrimListCount(*gc_->psSyncPrimFreeList) == 0)
			<< "nothing left for the worker";
	}
	OCL_UnlockGlobalMutex(gc_);
	SvcTestDeferredHold(false);
	EXPECT_EQ(SvcTestSyncPrimMisuse(), misuse);
}

// A primitive the worker cannot be given is freed at once, with the failure logged; a later one
// goes to the worker as usual.
TEST_F(ClDeferredEventTest, ASyncPrimThatCannotBeListedIsFreedAtOnce)
{
	struct Case
	{
		const char* fail;
		const char* logged;
	};
	const Case cases[] = {
		{"LMCSRVCreateMutex", "InitContext: Failed to create deferred free of Event Sync Prim"},
		{"LMCSRVCreateDeferredTask", "InitContext: Failed to create deferred free of Event Sync Prim"},
		{"LMCSRVQueueDeferredTask", "InitContext: Failed to create Free Unused Event Sync Prim deferred task"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fail);
		const int before = SvcTestLiveHandles("sync_prim");
		// Clears the log between cases, so a message left by the previous one cannot satisfy the
		// checks below.
		SvcTestClearDebug();
		OCL_LockGlobalMutex(gc_);
		OCLEventSyncPrim* prim = nullptr;
		EXPECT_EQ(OCL_CreateEventSyncPrim(&prim), 1u);
		// Set after the primitive was made, so the fault meets the release and not the creation.
		SvcTestFailCall(c.fail, 1);
		if (prim != nullptr) OCL_ReleaseEventSyncPrim(prim);
		SvcTestClearFaults();
		// Checked while the global mutex is still held: the worker's body needs it, so the release
		// itself must have freed the primitive.
		EXPECT_EQ(SvcTestLiveHandles("sync_prim"), before) << "freed at once";
		OCL_UnlockGlobalMutex(gc_);
		EXPECT_TRUE(Logged(c.logged));
		EXPECT_TRUE(Logged("InitContext: Failed to create Free Unused Event Sync Prim deferred task"));
		if (gc_->psSyncPrimFreeList != nullptr)
		{
			EXPECT_EQ(OCL_EventSyncPrimListCount(*gc_->psSyncPrimFreeList), 0u) << "nothing left listed";
		}
	}
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
}

// Tear-down takes each task off the global context's list, waits for it and destroys it; a body
// it waits for may still release a primitive, which then goes to a new task, never to the
// destroyed one.
TEST_F(ClDeferredEventTest, APrimitiveListedWhileTearDownWaitsGetsANewTask)
{
	SvcTestRecordCalls();
	SvcTestClearCalls();
	const int before = SvcTestLiveHandles("sync_prim");
	// Taken as the runtime takes it, so that the wait below drops it.
	ASSERT_EQ(OCL_LockGlobalMutex(gc_), 1u);
	// The first round ends with its task destroyed; the second shows that the next release makes a
	// new one instead of queueing the old handle.
	for (int round = 0; round < 2; round++)
	{
		SCOPED_TRACE(round);
		OCLEventSyncPrim* prim = nullptr;
		EXPECT_EQ(OCL_CreateEventSyncPrim(&prim), 1u);
		if (prim != nullptr) OCL_ReleaseEventSyncPrim(prim);
		// Kept in a local, as the steps below need the handle after the task has left the global
		// context's list.
		LMCSRV_DEFERRED_TASK task = gc_->hDestroySyncPrimTask;
		ASSERT_NE(task, nullptr);
		// As tear-down does it.
		int listed = 0;
		OCL_UnlistDeferredTask(gc_, task, &listed);
		EXPECT_EQ(listed, 1);
		// The mutex is dropped for the wait because the task's body takes it: waiting with it held
		// would never end. Destroying comes after the wait, once the body has run.
		EXPECT_TRUE(OCL_WithoutGlobalMutex(gc_, [&] {
			EXPECT_EQ(LMCSRVWaitDeferredTask(task), LMCSRV_OK);
			EXPECT_EQ(LMCSRVDestroyDeferredTask(task), LMCSRV_OK);
		}));
		EXPECT_EQ(SvcTestLiveHandles("sync_prim"), before);
	}
	OCL_UnlockGlobalMutex(gc_);
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_EQ(SvcTestCallsOf("LMCSRVCreateDeferredTask").size(), 2u) << "one task per round";
	// Queueing a destroyed task would show up here as a failed call.
	for (const SvcCall& call : SvcTestCallsOf("LMCSRVQueueDeferredTask"))
	{
		EXPECT_EQ(call.result, LMCSRV_OK) << "no destroyed task is queued";
	}
}

// An event that ended in error goes to the worker like a completed one once nothing holds it:
// kept, it would hold its command and sync slot for ever.
TEST_F(ClDeferredEventTest, AnEventInErrorIsFreedOnTheWorker)
{
	cl_event u = UserEvent();
	ASSERT_EQ(VLT_clSetUserEventStatus(u, -5), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(u), CL_SUCCESS);
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	// Being off the free list is not enough, as an event never listed would pass too. The check of
	// the context's own list below shows that it is gone.
	EXPECT_FALSE(Listed(u));
	OCL_LockGlobalMutex(gc_);
	EXPECT_EQ(OCL_EventListFind(ctx_->sUserEventList, u), nullptr) << "freed";
	OCL_UnlockGlobalMutex(gc_);
}

} // namespace
