// Deferred freeing as applications meet it through the ICD loader: with "EnableDeferredFree" set,
// releasing the last reference of an object returns at once and the services' worker frees the
// object once nothing holds it; an object a queued command still uses is not freed before the
// command has retired. Events and the sync primitives of GPU work go to the two list tasks of the
// runtime, made anew by every start of the runtime.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "icd_fixture.h"
#include "lmc_debugger_test.h"

namespace {

class DeferredFreeTest : public IcdTest
{
protected:
	void SetUp() override
	{
		SvcTestSetAppHint(nullptr, "EnableDeferredFree", "1");
		IcdTest::SetUp();
		cl_int err = 1;
		context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		queue_ = clCreateCommandQueue(context_, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
	}
	void TearDown() override
	{
		if (queue_ != nullptr) { EXPECT_EQ(clReleaseCommandQueue(queue_), CL_SUCCESS); }
		if (context_ != nullptr) { EXPECT_EQ(clReleaseContext(context_), CL_SUCCESS); }
		IcdTest::TearDown();
		SvcTestClearAppHints();
	}

	// What a memory object's destructor callback saw.
	struct Freed
	{
		std::atomic<int> calls{0};
		std::atomic<bool> on_worker{false};
		std::thread::id test_thread = std::this_thread::get_id();
	};
	static void CL_CALLBACK OnFree(cl_mem, void* user)
	{
		auto* freed = static_cast<Freed*>(user);
		freed->on_worker = std::this_thread::get_id() != freed->test_thread;
		freed->calls++;
	}

	cl_context context_ = nullptr;
	cl_command_queue queue_ = nullptr;
};

TEST_F(DeferredFreeTest, ABufferAQueuedCommandUsesIsFreedOnTheWorkerAfterTheCommandRetired)
{
	cl_int err = 1;
	cl_event gate = clCreateUserEvent(context_, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 256, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	Freed freed;
	ASSERT_EQ(clSetMemObjectDestructorCallback(buffer, OnFree, &freed), CL_SUCCESS);
	std::vector<uint8_t> data(256, 0x5A);
	cl_event write = nullptr;
	ASSERT_EQ(clEnqueueWriteBuffer(queue_, buffer, CL_FALSE, 0, data.size(), data.data(), 1, &gate, &write),
	          CL_SUCCESS);
	ASSERT_EQ(clFlush(queue_), CL_SUCCESS);

	EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS) << "the release returns at once";
	// Whatever the worker does meanwhile, the buffer is held by the waiting write.
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_EQ(freed.calls, 0);

	ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(clWaitForEvents(1, &write), CL_SUCCESS);
	EXPECT_EQ(clReleaseEvent(write), CL_SUCCESS);
	EXPECT_EQ(clReleaseEvent(gate), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_EQ(freed.calls, 1) << "freed once";
	EXPECT_TRUE(freed.on_worker) << "by the worker";
}

TEST_F(DeferredFreeTest, AContextWaitsForItsQueueAndEverythingGoesAtTheEnd)
{
	cl_int err = 1;
	cl_sampler sampler = clCreateSampler(context_, CL_FALSE, CL_ADDRESS_NONE, CL_FILTER_NEAREST, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const char* source = "__kernel void k() {}";
	cl_program program = clCreateProgramWithSource(context_, 1, &source, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem parent = clCreateBuffer(context_, CL_MEM_READ_WRITE, 4096, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_buffer_region region = {0, 1024};
	cl_mem sub = clCreateSubBuffer(parent, 0, CL_BUFFER_CREATE_TYPE_REGION, &region, &err);
	ASSERT_EQ(err, CL_SUCCESS);

	// Released parents first: each waits on the worker for what it still has.
	EXPECT_EQ(clReleaseContext(context_), CL_SUCCESS);
	context_ = nullptr;
	EXPECT_EQ(clReleaseMemObject(parent), CL_SUCCESS);
	EXPECT_EQ(clReleaseSampler(sampler), CL_SUCCESS);
	EXPECT_EQ(clReleaseProgram(program), CL_SUCCESS);
	size_t size = 0;
	EXPECT_EQ(clGetMemObjectInfo(sub, CL_MEM_SIZE, sizeof(size), &size, nullptr), CL_SUCCESS);
	EXPECT_EQ(size, 1024u) << "the sub-buffer still works while its parent waits";
	EXPECT_EQ(clReleaseMemObject(sub), CL_SUCCESS);
	// The queue is the last object: its release tears the runtime down, after the worker has
	// freed everything (the fixture checks that every services handle is back).
	EXPECT_EQ(clReleaseCommandQueue(queue_), CL_SUCCESS);
	queue_ = nullptr;
}

// Names of the deferred tasks the runtime created or queued since the log was cleared.
std::vector<std::string> TaskNames(const char* function)
{
	std::vector<std::string> names;
	for (const SvcCall& call : SvcTestCallsOf(function))
	{
		if (call.result == LMCSRV_OK && !call.texts.empty()) names.push_back(call.texts[0]);
	}
	return names;
}

long CountOf(const std::vector<std::string>& names, const std::string& name)
{
	return std::count(names.begin(), names.end(), name);
}

// Copies on the GPU gated by a user event, their events released while the copies wait: the
// events, their commands and the copies' sync primitives are freed by the worker once the copies
// have retired, and tear-down gives back the two list tasks with everything else.
TEST_F(DeferredFreeTest, EventsReleasedWhileTheirWorkIsInFlightAreFreedOnTheWorkerAfterRetirement)
{
	SvcTestRecordCalls();
	SvcTestClearCalls();
	const int primsBefore = SvcTestLiveHandles("sync_prim");
	cl_int err = 1;
	cl_event gate = clCreateUserEvent(context_, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem a = clCreateBuffer(context_, CL_MEM_READ_WRITE, 4096, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem b = clCreateBuffer(context_, CL_MEM_READ_WRITE, 4096, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	std::vector<cl_event> copies(3, nullptr);
	for (cl_event& copy : copies)
	{
		ASSERT_EQ(clEnqueueCopyBuffer(queue_, a, b, 0, 0, 4096, 1, &gate, &copy), CL_SUCCESS);
	}
	ASSERT_EQ(clFlush(queue_), CL_SUCCESS);
	for (cl_event copy : copies)
	{
		EXPECT_EQ(clReleaseEvent(copy), CL_SUCCESS) << "released while the copy waits";
	}
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_EQ(CountOf(TaskNames("LMCSRVQueueDeferredTask"), "Destroy Event list"), 0)
		<< "no event is freed while its copy waits";

	ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	EXPECT_EQ(clReleaseEvent(gate), CL_SUCCESS);
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_EQ(SvcTestLiveHandles("sync_prim"), primsBefore) << "the copies' primitives were freed";
	const std::vector<std::string> created = TaskNames("LMCSRVCreateDeferredTask");
	EXPECT_EQ(CountOf(created, "Destroy Event list"), 1) << "one task serves every event";
	EXPECT_EQ(CountOf(created, "Destroy SyncPrim list"), 1) << "one task serves every primitive";
	const std::vector<std::string> queued = TaskNames("LMCSRVQueueDeferredTask");
	EXPECT_GE(CountOf(queued, "Destroy Event list"), 4) << "queued again for each event listed";
	EXPECT_GE(CountOf(queued, "Destroy SyncPrim list"), 1);
	EXPECT_EQ(clReleaseMemObject(a), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(b), CL_SUCCESS);
}

// The list tasks belong to one start of the runtime: tear-down destroys them, and the next start
// makes its own instead of queuing a destroyed handle (an event it could not list would stay
// allocated, and the services' handles would not come back).
TEST_F(DeferredFreeTest, ARuntimeStartedAgainAfterTearDownMakesItsOwnListTasks)
{
	SvcTestRecordCalls();
	auto cycle = [&] {
		cl_int err = 1;
		cl_event user = clCreateUserEvent(context_, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		ASSERT_EQ(clSetUserEventStatus(user, CL_COMPLETE), CL_SUCCESS);
		ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
		EXPECT_EQ(clReleaseEvent(user), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(queue_), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context_), CL_SUCCESS);
		queue_ = nullptr;
		context_ = nullptr;
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		ExpectServicesAtStart();
	};
	for (int start = 1; start <= 2; start++)
	{
		SCOPED_TRACE(start);
		if (start == 2)
		{
			cl_int err = 1;
			context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			queue_ = clCreateCommandQueue(context_, device_, 0, &err);
			ASSERT_EQ(err, CL_SUCCESS);
		}
		SvcTestClearCalls();
		cycle();
		EXPECT_EQ(CountOf(TaskNames("LMCSRVCreateDeferredTask"), "Destroy Event list"), 1);
		const std::vector<SvcCall> queued = SvcTestCallsOf("LMCSRVQueueDeferredTask");
		for (const SvcCall& call : queued)
		{
			EXPECT_EQ(call.result, LMCSRV_OK) << "no stale task is queued";
		}
	}
}

// A command whose event the application never asked for is freed on the worker too, one task per
// command, once it has retired; its queue and buffers go after it.
TEST_F(DeferredFreeTest, CommandsWithoutEventsAreFreedOnTheWorker)
{
	SvcTestRecordCalls();
	SvcTestClearCalls();
	cl_int err = 1;
	cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 256, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	std::vector<uint8_t> data(256, 0x3C);
	for (int i = 0; i < 3; i++)
	{
		ASSERT_EQ(clEnqueueWriteBuffer(queue_, buffer, CL_FALSE, 0, data.size(), data.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
	}
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
	EXPECT_EQ(CountOf(TaskNames("LMCSRVCreateDeferredTask"), "Free unused Command"), 3);
	EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
}

// The last reference can be dropped on the services' worker: by the runtime when a queued callback
// is the last live object, or by the application's callback itself releasing its last object. The
// tear-down then runs on the worker, while frees it must see done (those still waiting for what
// holds them, queued again behind the callback) sit in the worker's queue: it runs them there and
// the runtime goes down with everything freed, deferred freeing on or off. A worker that never
// comes back ends the program after the failure is reported (any later release would wait on it).
TEST_F(IcdTest, TheLastReleaseOnTheWorkerTearsTheRuntimeDownWithEverythingFreed)
{
	struct Case
	{
		const char* deferred;
		bool callbackReleases;  // the callback releases the queue and the context, else the test did
	};
	struct Objects
	{
		cl_context context;
		cl_command_queue queue;
		bool callbackReleases;
		std::atomic<int> calls{0};
		std::atomic<bool> released{false};
	};
	for (const Case& c : {Case{"0", false}, Case{"1", false}, Case{"0", true}, Case{"1", true}})
	{
		SCOPED_TRACE(std::string("EnableDeferredFree ") + c.deferred + (c.callbackReleases ? ", callback releases" : ""));
		SvcTestSetAppHint(nullptr, "EnableDeferredFree", c.deferred);
		ExpectServicesAtStart();  // down: the next context starts it with the hint
		cl_int err = 1;
		Objects objects;
		objects.callbackReleases = c.callbackReleases;
		objects.context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		objects.queue = clCreateCommandQueue(objects.context, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_mem buffer = clCreateBuffer(objects.context, CL_MEM_READ_WRITE, 256, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		const std::vector<unsigned char> bytes(256, 0x3C);
		cl_event events[2] = {};
		for (cl_event& e : events)
		{
			ASSERT_EQ(clEnqueueWriteBuffer(objects.queue, buffer, CL_FALSE, 0, bytes.size(), bytes.data(), 0, nullptr, &e),
			          CL_SUCCESS);
		}
		ASSERT_EQ(clSetEventCallback(
			          events[1], CL_COMPLETE,
			          [](cl_event, cl_int, void* user) {
				          auto* o = static_cast<Objects*>(user);
				          if (o->callbackReleases)
				          {
					          o->released = clReleaseCommandQueue(o->queue) == CL_SUCCESS &&
					                        clReleaseContext(o->context) == CL_SUCCESS;
				          }
				          o->calls++;
			          },
			          &objects),
		          CL_SUCCESS);
		// The frees queued by these releases run before the callback, which the last release
		// (the flush of the queue it finishes) queues behind them.
		for (cl_event e : events) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
		if (!c.callbackReleases)
		{
			EXPECT_EQ(clReleaseCommandQueue(objects.queue), CL_SUCCESS);
			EXPECT_EQ(clReleaseContext(objects.context), CL_SUCCESS);
		}
		else
		{
			EXPECT_EQ(clFinish(objects.queue), CL_SUCCESS);
		}
		WaitForTheWorkerOrEnd();
		EXPECT_EQ(objects.calls, 1);
		EXPECT_EQ(objects.released, c.callbackReleases);
		// Down already, with every handle of the runtime given back (no release from here).
		ExpectHandlesAtBaseline();
	}
	SvcTestClearAppHints();
}

// With "EnableDeferredRWBuffers" a non-blocking read or write runs on the services' worker too. The
// application's callback of a user event drops the last references of its queue, buffer and
// context while such transfers sit in the worker's queue behind it: enqueued by the callback
// itself just before, or waiting on that user event. The tear-down the last release starts there
// on the worker cannot wait for them (they would run only after it): they still run, the data
// arrives, and the runtime goes down with everything freed, deferred freeing on or off.
TEST_F(IcdTest, TheLastReleaseInACallbackWithDeferredTransfersBehindItTearsTheRuntimeDown)
{
	struct Case
	{
		const char* deferred;
		bool callbackEnqueues;  // the callback enqueues the transfers, else they wait on its event
	};
	struct Objects
	{
		cl_context context = nullptr;
		cl_command_queue queue = nullptr;
		cl_mem buffer = nullptr;
		bool callbackEnqueues = false;
		std::vector<unsigned char> source = std::vector<unsigned char>(256, 0x5A);
		std::vector<unsigned char> back = std::vector<unsigned char>(256, 0);
		std::atomic<int> calls{0};
		std::atomic<bool> enqueued{false};
		std::atomic<bool> released{false};

		// A non-blocking write of the source into the buffer, then a read of it back.
		bool EnqueueTransfers(cl_uint waits, const cl_event* wait)
		{
			cl_event events[2] = {};
			const bool ok = clEnqueueWriteBuffer(queue, buffer, CL_FALSE, 0, source.size(), source.data(), waits, wait,
			                                     &events[0]) == CL_SUCCESS &&
			                clEnqueueReadBuffer(queue, buffer, CL_FALSE, 0, back.size(), back.data(), 0, nullptr,
			                                    &events[1]) == CL_SUCCESS;
			for (cl_event e : events)
			{
				if (e != nullptr) clReleaseEvent(e);
			}
			return ok;
		}
	};
	for (const Case& c : {Case{"1", true}, Case{"1", false}, Case{"0", true}, Case{"0", false}})
	{
		SCOPED_TRACE(std::string("EnableDeferredFree ") + c.deferred +
		             (c.callbackEnqueues ? ", callback enqueues" : ", transfers wait on the user event"));
		SvcTestSetAppHint(nullptr, "EnableDeferredFree", c.deferred);
		SvcTestSetAppHint(nullptr, "EnableDeferredRWBuffers", "1");
		ExpectServicesAtStart();  // down: the next context starts it with the hints
		cl_int err = 1;
		Objects objects;
		objects.callbackEnqueues = c.callbackEnqueues;
		objects.context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		objects.queue = clCreateCommandQueue(objects.context, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		objects.buffer = clCreateBuffer(objects.context, CL_MEM_READ_WRITE, objects.source.size(), nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_event user = clCreateUserEvent(objects.context, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		ASSERT_EQ(clSetEventCallback(
			          user, CL_COMPLETE,
			          [](cl_event, cl_int, void* data) {
				          auto* o = static_cast<Objects*>(data);
				          if (o->callbackEnqueues)
				          {
					          o->enqueued = o->EnqueueTransfers(0, nullptr);
				          }
				          o->released = clReleaseMemObject(o->buffer) == CL_SUCCESS &&
				                        clReleaseCommandQueue(o->queue) == CL_SUCCESS &&
				                        clReleaseContext(o->context) == CL_SUCCESS;
				          o->calls++;
			          },
			          &objects),
		          CL_SUCCESS);
		if (!c.callbackEnqueues)
		{
			objects.enqueued = objects.EnqueueTransfers(1, &user);
		}
		EXPECT_EQ(clSetUserEventStatus(user, CL_COMPLETE), CL_SUCCESS);
		EXPECT_EQ(clReleaseEvent(user), CL_SUCCESS);
		WaitForTheWorkerOrEnd();
		EXPECT_EQ(objects.calls, 1);
		EXPECT_TRUE(objects.enqueued);
		EXPECT_TRUE(objects.released);
		EXPECT_EQ(objects.back, objects.source) << "the deferred transfers ran";
		// Down already, with every handle of the runtime given back (no release from here).
		ExpectHandlesAtBaseline();
	}
	SvcTestClearAppHints();
}

// The shader-debugger library is loaded in every loader test (the fixture), as a device has it
// installed; it reports a debugger only when one is attached (here: when the test attaches one).
// Only an attached debugger turns deferred freeing off, for the start of the runtime that found it.
TEST_F(IcdTest, OnlyAnAttachedDebuggerTurnsDeferredFreeingOff)
{
	auto attach = reinterpret_cast<PFN_LMCDBTestSetAttached>(dlsym(IcdDebuggerLibrary(), "LMCDBTestSetAttached"));
	ASSERT_NE(attach, nullptr);
	SvcTestSetAppHint(nullptr, "EnableDeferredFree", "1");
	struct Case
	{
		uint32_t attached;
		bool on_worker;
	};
	for (const Case& c : {Case{0, true}, Case{1, false}, Case{0, true}})
	{
		SCOPED_TRACE(c.attached);
		attach(c.attached);
		// The runtime is down: the next context starts it, finding the debugger as it is now.
		ExpectServicesAtStart();
		cl_int err = 1;
		cl_context context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		std::atomic<int> calls{0};
		std::atomic<bool> on_worker{false};
		const std::thread::id test_thread = std::this_thread::get_id();
		struct Seen
		{
			std::atomic<int>* calls;
			std::atomic<bool>* on_worker;
			std::thread::id test_thread;
		} seen{&calls, &on_worker, test_thread};
		ASSERT_EQ(clSetMemObjectDestructorCallback(
			          buffer,
			          [](cl_mem, void* user) {
				          auto* s = static_cast<Seen*>(user);
				          *s->on_worker = std::this_thread::get_id() != s->test_thread;
				          (*s->calls)++;
			          },
			          &seen),
		          CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		EXPECT_EQ(calls, 1);
		EXPECT_EQ(on_worker, c.on_worker);
	}
	attach(0);
	SvcTestClearAppHints();
}

} // namespace
