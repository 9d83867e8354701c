// The runtime under the threading OpenCL 1.2 allows, through the ICD loader: threads with their own
// in-order queues on one context, one out-of-order queue fed by several threads, several threads
// waiting for one transfer, callbacks that call the API while other threads release objects,
// launches naming launches of other queues, callbacks that make blocking calls, and a callback
// making the application's last release while the application works on. Each test runs in the
// three settings of the runtime's deferred work (the defaults, deferred frees, deferred CPU
// transfers) and checks what the application sees: the bytes read back, the statuses and the
// callbacks' counts. Nothing waits for a time: user events, the held worker and firmware and the
// callbacks themselves hold the work back, and a watchdog ends a run that hangs instead of letting
// it stall the suite.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compiler_fixture.h"
#include "deferred_work.h"

namespace {

constexpr int kThreads = 4;

const char kSource[] = "__kernel void touch(__global uint* p, uint v) { p[get_global_id(0)] = v; }";

// The bytes thread t writes in round r: a fill pattern, with a ramp over the first 16 bytes.
std::vector<uint8_t> Expected(size_t size, int t, int r)
{
	std::vector<uint8_t> bytes(size);
	for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(0x40 + 16 * t + r % 16);
	for (size_t i = 0; i < 16; i++) bytes[i] = static_cast<uint8_t>(i * 7 + t + r);
	return bytes;
}

// An event one thread hands to its neighbour: the slot holds one reference of its own.
class EventSlot
{
public:
	void Publish(cl_event e)
	{
		EXPECT_EQ(clRetainEvent(e), CL_SUCCESS);
		cl_event old = nullptr;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			old = event_;
			event_ = e;
		}
		if (old != nullptr)
		{
			EXPECT_EQ(clReleaseEvent(old), CL_SUCCESS);
		}
	}
	// The latest event with a reference for the caller, or null.
	cl_event Take()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (event_ != nullptr)
		{
			EXPECT_EQ(clRetainEvent(event_), CL_SUCCESS);
		}
		return event_;
	}
	void Clear()
	{
		if (event_ != nullptr)
		{
			EXPECT_EQ(clReleaseEvent(event_), CL_SUCCESS);
		}
		event_ = nullptr;
	}

private:
	std::mutex mutex_;
	cl_event event_ = nullptr;
};

class ConcurrencyTest : public CompilerIcdTest, public ::testing::WithParamInterface<Setting>
{
protected:
	void SetUp() override
	{
		// The runtime is down between tests: the context made next brings it up with these.
		for (const auto& hint : GetParam().hints) SvcTestSetAppHint(nullptr, hint.first, hint.second);
		CompilerIcdTest::SetUp();
		cl_int err = 1;
		program_ = clCreateProgramWithSource(context_, 1, &kSourcePtr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		ASSERT_EQ(clBuildProgram(program_, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
	}
	void TearDown() override
	{
		if (program_ != nullptr)
		{
			EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS);
		}
		CompilerIcdTest::TearDown();
		SvcTestClearAppHints();
	}

	cl_command_queue Queue(cl_command_queue_properties properties = 0)
	{
		cl_int err = 1;
		cl_command_queue q = clCreateCommandQueue(context_, device_, properties, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		return q;
	}
	cl_mem Buffer(size_t size, cl_mem_flags flags = CL_MEM_READ_WRITE, void* host = nullptr)
	{
		cl_int err = 1;
		cl_mem m = clCreateBuffer(context_, flags, size, host, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		return m;
	}
	cl_kernel Kernel(cl_mem argument)
	{
		cl_int err = 1;
		cl_kernel k = clCreateKernel(program_, "touch", &err);
		EXPECT_EQ(err, CL_SUCCESS);
		const cl_uint v = 7;
		EXPECT_EQ(clSetKernelArg(k, 0, sizeof(cl_mem), &argument), CL_SUCCESS);
		EXPECT_EQ(clSetKernelArg(k, 1, sizeof(v), &v), CL_SUCCESS);
		return k;
	}
	cl_event UserEvent()
	{
		cl_int err = 1;
		cl_event e = clCreateUserEvent(context_, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		return e;
	}
	// A program of the context built from the kernel's source.
	cl_program BuiltProgram(cl_context context)
	{
		cl_int err = 1;
		cl_program p = clCreateProgramWithSource(context, 1, &kSourcePtr, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		EXPECT_EQ(clBuildProgram(p, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
		return p;
	}
	// The fixture's program and context released: the last of the application's objects, unless
	// the test holds others.
	void ReleaseContextAndProgram()
	{
		EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context_), CL_SUCCESS);
		program_ = nullptr;
		context_ = nullptr;
	}
	// A record for callbacks, kept until the runtime is down: a callback that comes late (a failure)
	// still finds it.
	Callbacks& NewCallbacks() { return callbacks_.emplace_back(); }

	static inline const char* kSourcePtr = kSource;
	cl_program program_ = nullptr;
	std::deque<Callbacks> callbacks_;
};

// One round of one thread: a fill and a write of its private buffer, a launch on it, a copy into its
// part of the shared buffer after the neighbour's last copy, a blocking map of the private buffer
// and a blocking read of the shared part; what both show is checked. The copy is published for
// the next neighbour.
void RunRound(cl_command_queue q, cl_kernel k, cl_mem own, cl_mem shared, size_t size, int t, int r,
              EventSlot& neighbour, EventSlot& mine)
{
	const std::vector<uint8_t> expected = Expected(size, t, r);
	cl_event before = neighbour.Take();
	const cl_uint waits = before != nullptr ? 1 : 0;
	const cl_event* wait = before != nullptr ? &before : nullptr;
	cl_event fill = nullptr, write = nullptr, launch = nullptr, copy = nullptr, unmap = nullptr;
	const cl_uint pattern = expected[16] * 0x01010101u;
	ASSERT_EQ(clEnqueueFillBuffer(q, own, &pattern, sizeof(pattern), 0, size, waits, wait, &fill), CL_SUCCESS);
	ASSERT_EQ(clEnqueueWriteBuffer(q, own, CL_FALSE, 0, 16, expected.data(), 0, nullptr, &write), CL_SUCCESS);
	const size_t global = 4;
	ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, waits, wait, &launch), CL_SUCCESS);
	ASSERT_EQ(clEnqueueCopyBuffer(q, own, shared, 0, t * size, size, waits, wait, &copy), CL_SUCCESS);
	cl_int err = 1;
	auto* mapped = static_cast<uint8_t*>(
		clEnqueueMapBuffer(q, own, CL_TRUE, CL_MAP_READ, 0, size, 1, &copy, nullptr, &err));
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_NE(mapped, nullptr);
	EXPECT_EQ(std::memcmp(mapped, expected.data(), size), 0) << "thread " << t << " round " << r << ": map";
	ASSERT_EQ(clEnqueueUnmapMemObject(q, own, mapped, 0, nullptr, &unmap), CL_SUCCESS);
	std::vector<uint8_t> back(size, 0);
	ASSERT_EQ(clEnqueueReadBuffer(q, shared, CL_TRUE, t * size, size, back.data(), 1, &copy, nullptr), CL_SUCCESS);
	EXPECT_EQ(back, expected) << "thread " << t << " round " << r << ": shared part";
	for (cl_event e : {fill, write, launch, copy, unmap}) EXPECT_EQ(IcdEventStatus(e), CL_COMPLETE);
	mine.Publish(copy);
	for (cl_event e : {fill, write, launch, copy, unmap}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
	if (before != nullptr)
	{
		EXPECT_EQ(clReleaseEvent(before), CL_SUCCESS);
	}
}

// Four threads, each with its own in-order queue and kernel, enqueue on private buffers and on one
// shared buffer, each command set after the neighbour's latest copy: the flushes of one thread run
// while others wait, so a flush dropping the global mutex is met by enqueues, flushes and
// retirements of the others.
TEST_P(ConcurrencyTest, ThreadsWithTheirOwnInOrderQueuesShareOneContext)
{
	const Watchdog watchdog("ThreadsWithTheirOwnInOrderQueuesShareOneContext");
	constexpr size_t kSize = 4096;
	constexpr int kRounds = 12;
	cl_mem shared = Buffer(kThreads * kSize);
	std::array<EventSlot, kThreads> slots;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([&, t] {
			cl_command_queue q = Queue();
			cl_mem own = Buffer(kSize);
			cl_kernel k = Kernel(own);
			for (int r = 0; r < kRounds && !testing::Test::HasFatalFailure(); r++)
			{
				RunRound(q, k, own, shared, kSize, t, r, slots[(t + 1) % kThreads], slots[t]);
			}
			EXPECT_EQ(clFinish(q), CL_SUCCESS);
			EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
			EXPECT_EQ(clReleaseMemObject(own), CL_SUCCESS);
			EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
		});
	}
	for (std::thread& th : threads) th.join();
	for (EventSlot& slot : slots) slot.Clear();
	EXPECT_EQ(clReleaseMemObject(shared), CL_SUCCESS);
}

// One out-of-order queue fed by four threads: each thread's chain is ordered by its own wait lists,
// markers wait for everything before them and barriers hold back what follows, on the transfer
// queue and (UseTransferQueue 0) on the CPU.
TEST_P(ConcurrencyTest, FourThreadsFeedOneOutOfOrderQueue)
{
	const Watchdog watchdog("FourThreadsFeedOneOutOfOrderQueue");
	constexpr size_t kSize = 2048;
	constexpr int kRounds = 10;
	for (const char* transferQueue : {"1", "0"})
	{
		SCOPED_TRACE(std::string("UseTransferQueue ") + transferQueue);
		if (transferQueue[0] == '0')
		{
			// The runtime is down: the next context brings it up with the hint.
			ReleaseContextAndProgram();
			SvcTestSetAppHint(nullptr, "UseTransferQueue", "0");
			ExpectServicesAtStart();
			cl_int err = 1;
			context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			program_ = BuiltProgram(context_);
		}
		cl_command_queue q = Queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
		cl_mem shared = Buffer(kThreads * kSize);
		std::vector<std::thread> threads;
		for (int t = 0; t < kThreads; t++)
		{
			threads.emplace_back([&, t] {
				cl_mem own = Buffer(kSize);
				cl_kernel k = Kernel(own);
				for (int r = 0; r < kRounds; r++)
				{
					const std::vector<uint8_t> expected = Expected(kSize, t, r);
					const cl_uint pattern = expected[16] * 0x01010101u;
					cl_event fill = nullptr, write = nullptr, launch = nullptr, copy = nullptr, marker = nullptr;
					ASSERT_EQ(clEnqueueFillBuffer(q, own, &pattern, sizeof(pattern), 0, kSize, 0, nullptr, &fill),
					          CL_SUCCESS);
					ASSERT_EQ(clEnqueueWriteBuffer(q, own, CL_FALSE, 0, 16, expected.data(), 1, &fill, &write),
					          CL_SUCCESS);
					const size_t global = 4;
					ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 1, &write, &launch),
					          CL_SUCCESS);
					ASSERT_EQ(clEnqueueCopyBuffer(q, own, shared, 0, t * kSize, kSize, 1, &launch, &copy), CL_SUCCESS);
					ASSERT_EQ(clEnqueueMarkerWithWaitList(q, 1, &copy, &marker), CL_SUCCESS);
					if (r % 3 == t % 3)
					{
						ASSERT_EQ(clEnqueueBarrierWithWaitList(q, 0, nullptr, nullptr), CL_SUCCESS);
					}
					std::vector<uint8_t> back(kSize, 0);
					ASSERT_EQ(clEnqueueReadBuffer(q, shared, CL_TRUE, t * kSize, kSize, back.data(), 1, &marker, nullptr),
					          CL_SUCCESS);
					EXPECT_EQ(back, expected) << "thread " << t << " round " << r;
					for (cl_event e : {fill, write, launch, copy, marker})
					{
						EXPECT_EQ(IcdEventStatus(e), CL_COMPLETE);
						EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
					}
				}
				EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
				EXPECT_EQ(clReleaseMemObject(own), CL_SUCCESS);
			});
		}
		for (std::thread& th : threads) th.join();
		EXPECT_EQ(clFinish(q), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(shared), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
	}
}

// Several threads wait for one read held back by a user event (with EnableDeferredRWBuffers it
// runs on the worker): every wait returns once the bytes are there, clWaitForEvents and clFinish
// alike, and none of them holds back the work they wait for.
TEST_P(ConcurrencyTest, SeveralThreadsWaitForOneTransfer)
{
	const Watchdog watchdog("SeveralThreadsWaitForOneTransfer");
	constexpr size_t kSize = 1 << 20;
	constexpr int kRounds = 6;
	cl_command_queue q = Queue();
	for (int r = 0; r < kRounds; r++)
	{
		SCOPED_TRACE(r);
		std::vector<uint8_t> source = Expected(kSize, 1, r);
		cl_mem buffer = Buffer(kSize, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, source.data());
		std::vector<uint8_t> back(kSize, 0);
		cl_event gate = UserEvent();
		cl_event read = nullptr;
		ASSERT_EQ(clEnqueueReadBuffer(q, buffer, CL_FALSE, 0, kSize, back.data(), 1, &gate, &read), CL_SUCCESS);
		ASSERT_EQ(clFlush(q), CL_SUCCESS);
		std::atomic<int> started{0};
		std::atomic<int> saw{0};
		std::vector<std::thread> waiters;
		for (int t = 0; t < kThreads; t++)
		{
			waiters.emplace_back([&, t] {
				started++;
				// The last waiter finishes the queue; the others wait for the read's event.
				const cl_int result = t == kThreads - 1 ? clFinish(q) : clWaitForEvents(1, &read);
				EXPECT_EQ(result, CL_SUCCESS) << "waiter " << t;
				// Once a wait returns, the read has written every byte.
				if (std::memcmp(back.data(), source.data(), kSize) == 0) saw++;
				EXPECT_EQ(IcdEventStatus(read), CL_COMPLETE) << "waiter " << t;
			});
		}
		while (started.load() != kThreads) std::this_thread::yield();
		ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
		for (std::thread& th : waiters) th.join();
		EXPECT_EQ(saw.load(), kThreads) << "waits that returned before the bytes were there";
		for (cl_event e : {gate, read}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
	}
	EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
}

// Another thread's API call, made and awaited from inside a callback: it returns only if the
// callback does not hold the runtime's lock.
bool CallFromAnotherThread(cl_event e)
{
	cl_int status = 99;
	cl_int result = 99;
	std::thread other([&] {
		result = clGetEventInfo(e, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr);
	});
	other.join();
	return result == CL_SUCCESS && status == CL_COMPLETE;
}

struct DestructorSeen
{
	cl_event gate = nullptr;  // complete before the buffer goes; valid until every callback ran
	std::atomic<int> calls{0};
	std::atomic<int> answered{0};  // calls whose own API call and another thread's were answered
};

void CL_CALLBACK OnBufferFreed(cl_mem, void* user)
{
	auto* seen = static_cast<DestructorSeen*>(user);
	// Another thread's call first: made under the runtime's lock, the callback would wait for ever.
	const bool bOther = CallFromAnotherThread(seen->gate);
	cl_int status = 99;
	const cl_int result = clGetEventInfo(seen->gate, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status,
	                                     nullptr);
	if (bOther && result == CL_SUCCESS && status == CL_COMPLETE)
	{
		seen->answered++;
	}
	seen->calls++;
}

// Memory objects released while their reads are pending are freed when the reads retire, inside
// whichever thread's call retires them: their destructor callbacks call the API, and so does
// another thread for them, while four threads enqueue, wait and release. Every buffer's callback
// runs once, every call it makes is answered, and every read's bytes are right.
TEST_P(ConcurrencyTest, DestructorCallbacksCallTheAPIWhileThreadsRelease)
{
	const Watchdog watchdog("DestructorCallbacksCallTheAPIWhileThreadsRelease");
	constexpr size_t kSize = 8192;
	constexpr int kRounds = 10;
	std::array<DestructorSeen, kThreads> seen;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([&, t] {
			cl_command_queue q = Queue();
			seen[t].gate = UserEvent();
			for (int r = 0; r < kRounds; r++)
			{
				std::vector<uint8_t> source = Expected(kSize, t, r);
				cl_mem buffer = Buffer(kSize, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, source.data());
				ASSERT_EQ(clSetMemObjectDestructorCallback(buffer, OnBufferFreed, &seen[t]), CL_SUCCESS);
				cl_event held = UserEvent();
				std::vector<uint8_t> back(kSize, 0);
				cl_event read = nullptr;
				ASSERT_EQ(clEnqueueReadBuffer(q, buffer, CL_FALSE, 0, kSize, back.data(), 1, &held, &read),
				          CL_SUCCESS);
				if (r == 0)
				{
					ASSERT_EQ(clSetUserEventStatus(seen[t].gate, CL_COMPLETE), CL_SUCCESS);
				}
				EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS) << "released while its read is pending";
				ASSERT_EQ(clSetUserEventStatus(held, CL_COMPLETE), CL_SUCCESS);
				EXPECT_EQ(clWaitForEvents(1, &read), CL_SUCCESS);
				EXPECT_EQ(back, source) << "thread " << t << " round " << r;
				for (cl_event e : {held, read}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
			}
			EXPECT_EQ(clFinish(q), CL_SUCCESS);
			EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
		});
	}
	for (std::thread& th : threads) th.join();
	// With deferred frees the last buffers go on the worker.
	EXPECT_TRUE(SvcTestDeferredWaitIdle(10000));
	for (int t = 0; t < kThreads; t++)
	{
		EXPECT_EQ(seen[t].calls.load(), kRounds) << "thread " << t << ": destructor callbacks";
		EXPECT_EQ(seen[t].answered.load(), kRounds) << "thread " << t << ": callbacks whose API calls were answered";
		EXPECT_EQ(clReleaseEvent(seen[t].gate), CL_SUCCESS);
	}
}

struct NotifySeen
{
	cl_context context = nullptr;
	std::atomic<int> calls{0};
	std::atomic<int> answered{0};
};

// A context's notification callback calls the API, and so does another thread for it: both are
// answered.
TEST_P(ConcurrencyTest, AContextNotificationCallbackCallsTheAPI)
{
	const Watchdog watchdog("AContextNotificationCallbackCallsTheAPI");
	NotifySeen seen;
	cl_int err = 1;
	seen.context = clCreateContext(
		nullptr, 1, &device_,
		[](const char*, const void*, size_t, void* user) {
			auto* s = static_cast<NotifySeen*>(user);
			cl_uint count = 0;
			cl_uint other = 0;
			std::thread helper([&] {
				clGetContextInfo(s->context, CL_CONTEXT_REFERENCE_COUNT, sizeof(other), &other, nullptr);
			});
			helper.join();
			const cl_int mine = clGetContextInfo(s->context, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count, nullptr);
			if (mine == CL_SUCCESS && count == 1 && other == 1) s->answered++;
			s->calls++;
		},
		&seen, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([&] {
			cl_int e = 1;
			EXPECT_EQ(clCreateBuffer(seen.context, CL_MEM_READ_WRITE | 0x1000, 64, nullptr, &e), nullptr);
			EXPECT_EQ(e, CL_INVALID_VALUE);
		});
	}
	for (std::thread& th : threads) th.join();
	EXPECT_EQ(seen.calls.load(), kThreads);
	EXPECT_EQ(seen.answered.load(), kThreads);
	EXPECT_EQ(clReleaseContext(seen.context), CL_SUCCESS);
}

constexpr cl_command_queue_properties kOutOfOrder = CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;

// A chain of launches over queues of one context, a launch in each queue naming the launch of the
// queue before in its wait list, and a read of a buffer's bytes after the last.
struct ChainCase
{
	const char* name;
	std::vector<cl_command_queue_properties> queues;
	bool released;  // ended by the releases alone: the last one finishes the work enqueued
};

const ChainCase kChains[] = {
	{"two in-order queues", {0, 0}, false},
	{"the launch waited for in an out-of-order queue", {kOutOfOrder, 0}, false},
	{"the launch that waits in an out-of-order queue", {0, kOutOfOrder}, false},
	{"three in-order queues", {0, 0, 0}, false},
	{"three queues, the middle one out of order", {0, kOutOfOrder, 0}, false},
	{"two in-order queues, released with the launches in flight", {0, 0}, true},
};

// Every launch of the chain starts and completes, whichever queues they are in, flushed together:
// a launch never waits for itself in a node shared with the launch it names.
TEST_P(ConcurrencyTest, ALaunchWaitingForALaunchOfAnotherQueueStarts)
{
	const Watchdog watchdog("ALaunchWaitingForALaunchOfAnotherQueueStarts");
	constexpr size_t kSize = 4096;
	for (const ChainCase& c : kChains)
	{
		SCOPED_TRACE(c.name);
		const std::vector<uint8_t> source = Expected(kSize, 3, 1);
		std::vector<uint8_t> back(kSize, 0);
		cl_mem out = Buffer(kSize);
		cl_mem from = Buffer(kSize, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, const_cast<uint8_t*>(source.data()));
		cl_kernel k = Kernel(out);
		std::vector<cl_command_queue> queues;
		std::vector<cl_event> launches;
		const size_t global = 4;
		for (const cl_command_queue_properties properties : c.queues)
		{
			queues.push_back(Queue(properties));
			const cl_uint waits = launches.empty() ? 0 : 1;
			cl_event launch = nullptr;
			ASSERT_EQ(clEnqueueNDRangeKernel(queues.back(), k, 1, nullptr, &global, nullptr, waits,
			                                 waits != 0 ? &launches.back() : nullptr, &launch),
			          CL_SUCCESS);
			launches.push_back(launch);
		}
		cl_event read = nullptr;
		ASSERT_EQ(clEnqueueReadBuffer(queues.back(), from, CL_FALSE, 0, kSize, back.data(), 1, &launches.back(), &read),
		          CL_SUCCESS);
		Callbacks& callbacks = NewCallbacks();
		ASSERT_EQ(clSetEventCallback(read, CL_COMPLETE, Callbacks::Record, &callbacks), CL_SUCCESS);
		for (cl_command_queue q : queues) ASSERT_EQ(clFlush(q), CL_SUCCESS);
		if (!c.released)
		{
			// The last queue first: its finish waits for the whole chain.
			for (auto q = queues.rbegin(); q != queues.rend(); ++q) EXPECT_EQ(clFinish(*q), CL_SUCCESS);
			for (cl_event e : launches) EXPECT_EQ(IcdEventStatus(e), CL_COMPLETE);
			EXPECT_EQ(IcdEventStatus(read), CL_COMPLETE);
		}
		for (cl_event e : launches) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		EXPECT_EQ(clReleaseEvent(read), CL_SUCCESS);
		EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
		for (cl_mem m : {out, from}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
		for (cl_command_queue q : queues) EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
		if (c.released)
		{
			// The context is the application's last object: its release runs the work to its end.
			ReleaseContextAndProgram();
			cl_int err = 1;
			context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			program_ = BuiltProgram(context_);
		}
		EXPECT_TRUE(callbacks.WaitFor(1)) << "the read after the chain never ended";
		EXPECT_EQ(callbacks.Complete(), 1);
		EXPECT_EQ(back, source);
	}
}

// What a destructor callback or a context's notification does, as an application may from any
// thread: on a queue of a context of their own, clFinish, which must flush the read enqueued there
// without a flush, then a blocking read. What each call answered and both reads' bytes are kept.
struct BlockingCalls
{
	static constexpr size_t kSize = 2048;

	void Make(cl_device_id device, int seed)
	{
		bytes = Expected(kSize, seed, 7);
		cl_int err = 1;
		context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		queue = clCreateCommandQueue(context, device, 0, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		buffer = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, kSize, bytes.data(), &err);
		EXPECT_EQ(err, CL_SUCCESS);
		EXPECT_EQ(clEnqueueReadBuffer(queue, buffer, CL_FALSE, 0, kSize, pendingBack.data(), 0, nullptr, &pending),
		          CL_SUCCESS);
	}
	void Call()
	{
		finish = clFinish(queue);
		clGetEventInfo(pending, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(pendingStatus), &pendingStatus, nullptr);
		read = clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, kSize, blockingBack.data(), 0, nullptr, nullptr);
		// Counted like an event's callback, for the test to wait for.
		Callbacks::Record(nullptr, CL_COMPLETE, &done);
	}
	static void CL_CALLBACK OnDestroyed(cl_mem, void* user) { static_cast<BlockingCalls*>(user)->Call(); }
	// Once the calls were made, what they answered; then the context goes.
	void CheckAndRelease()
	{
		EXPECT_TRUE(done.WaitFor(1)) << "the callback never ran";
		EXPECT_EQ(done.Calls(), 1);
		EXPECT_EQ(finish, CL_SUCCESS);
		EXPECT_EQ(pendingStatus, CL_COMPLETE) << "the read clFinish flushed";
		EXPECT_EQ(read, CL_SUCCESS);
		EXPECT_EQ(pendingBack, bytes);
		EXPECT_EQ(blockingBack, bytes);
		EXPECT_EQ(clReleaseEvent(pending), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
	}

	std::vector<uint8_t> bytes;
	cl_context context = nullptr;
	cl_command_queue queue = nullptr;
	cl_mem buffer = nullptr;
	cl_event pending = nullptr;
	std::vector<uint8_t> pendingBack = std::vector<uint8_t>(kSize, 0);
	std::vector<uint8_t> blockingBack = std::vector<uint8_t>(kSize, 0);
	cl_int finish = 99;
	cl_int pendingStatus = 99;
	cl_int read = 99;
	Callbacks done;
};

// Where a buffer's destructor callback becomes due: the retirement of the buffer's last command at
// the start of a flush that then drops the global mutex, waiting for a launch the firmware holds
// before it copies what comes after the launch.
struct DueInAFlushCase
{
	const char* name;
	// The flush is the progress task's on the worker (the buffer's last command a read, which runs
	// there with EnableDeferredRWBuffers), else an application thread's (the buffer's last command a
	// copy the transfer queue ran).
	bool progressTask;
};

const DueInAFlushCase kDueInAFlush[] = {
	{"in an application thread's flush", false},
	{"in the progress task's flush on the worker", true},
};

// The callback's blocking calls are answered: made due inside a flush, it runs once that flush is
// over (with deferred frees on the worker, where the buffer is freed). Nothing runs but what the
// test lets run: the worker is held until the flush has begun, and the firmware until the flush
// waits for it.
TEST_P(ConcurrencyTest, ADestructorCallbackMadeDueInAFlushMakesBlockingCalls)
{
	const Watchdog watchdog("ADestructorCallbackMadeDueInAFlushMakesBlockingCalls");
	constexpr size_t kSize = 4096;
	const bool bDeferredFree = GetParam().Sets("EnableDeferredFree");
	for (const DueInAFlushCase& c : kDueInAFlush)
	{
		SCOPED_TRACE(c.name);
		BlockingCalls calls;
		calls.Make(device_, c.progressTask ? 1 : 2);
		const std::vector<uint8_t> source = Expected(kSize, 1, 2);
		const std::vector<uint8_t> middle = Expected(kSize, 2, 3);
		cl_command_queue q1 = Queue();
		cl_command_queue q2 = Queue();
		cl_mem x = Buffer(kSize, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, const_cast<uint8_t*>(source.data()));
		cl_mem y = Buffer(kSize, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, const_cast<uint8_t*>(middle.data()));
		cl_mem z = Buffer(kSize);
		cl_mem out = Buffer(kSize);
		cl_kernel k = Kernel(out);
		ASSERT_EQ(clSetMemObjectDestructorCallback(x, BlockingCalls::OnDestroyed, &calls), CL_SUCCESS);
		SvcTestDeferredHold(true);
		SvcTestFirmwareSetManual(true);
		std::vector<uint8_t> readBack(kSize, 0);
		cl_event last = nullptr, launch = nullptr, copy = nullptr;
		if (c.progressTask)
		{
			ASSERT_EQ(clEnqueueReadBuffer(q2, x, CL_FALSE, 0, kSize, readBack.data(), 0, nullptr, &last), CL_SUCCESS);
		}
		else
		{
			ASSERT_EQ(clEnqueueCopyBuffer(q2, x, y, 0, 0, kSize, 0, nullptr, &last), CL_SUCCESS);
		}
		ASSERT_EQ(clFlush(q2), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(x), CL_SUCCESS);
		const size_t global = 4;
		ASSERT_EQ(clEnqueueNDRangeKernel(q1, k, 1, nullptr, &global, nullptr, 0, nullptr, &launch), CL_SUCCESS);
		ASSERT_EQ(clFlush(q1), CL_SUCCESS);
		ASSERT_EQ(clEnqueueCopyBuffer(q1, y, z, 0, 0, kSize, 1, &last, &copy), CL_SUCCESS);
		if (!c.progressTask)
		{
			EXPECT_TRUE(SvcTestFirmwareStep()) << "the copy from the buffer runs";
			EXPECT_EQ(SvcTestFirmwarePending(), 1u) << "the launch, held";
		}
		// The buffer is freed (its callback made due) where its last command retires: in the flush
		// below, on the worker, or (a read that ran at once) with its release.
		const int buffers = SvcTestLiveHandles("devmem");
		std::atomic<bool> flushed{false};
		std::thread flusher([&] {
			EXPECT_EQ(clFlush(q1), CL_SUCCESS);
			flushed = true;
		});
		if (c.progressTask)
		{
			// The application's flush has looked at the copy: taken it, or (the read on the worker)
			// left it to the progress task.
			EXPECT_TRUE(PollUntil([&] { return flushed.load() || IcdEventStatus(copy) != CL_QUEUED; }));
		}
		if (c.progressTask || bDeferredFree)
		{
			SvcTestDeferredHold(false);
		}
		if (calls.done.Calls() == 0)
		{
			EXPECT_TRUE(PollUntil([&] { return SvcTestLiveHandles("devmem") < buffers; })) << "the buffer never went";
		}
		SvcTestDeferredHold(false);
		// The flush that took the copy waits for the launch, the global mutex dropped.
		EXPECT_TRUE(PollUntil([&] { return IcdEventStatus(copy) != CL_QUEUED; }));
		SvcTestFirmwareSetManual(false);
		flusher.join();
		calls.CheckAndRelease();
		EXPECT_EQ(clFinish(q1), CL_SUCCESS);
		EXPECT_EQ(clFinish(q2), CL_SUCCESS);
		for (cl_event e : {last, launch, copy}) EXPECT_EQ(IcdEventStatus(e), CL_COMPLETE);
		std::vector<uint8_t> back(kSize, 0);
		EXPECT_EQ(clEnqueueReadBuffer(q1, z, CL_TRUE, 0, kSize, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(back, c.progressTask ? middle : source) << "the copy after the launch";
		if (c.progressTask)
		{
			EXPECT_EQ(readBack, source);
		}
		for (cl_event e : {last, launch, copy}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
		for (cl_mem m : {y, z, out}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
		for (cl_command_queue q : {q1, q2}) EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
	}
}

// The calls of the thread that made the notification due, for the context's callback.
thread_local BlockingCalls* t_psNotified = nullptr;

// Threads flush launches and copies on their queues while each makes an invalid call on a context
// whose notification callback makes blocking calls: each callback runs once, on its thread, and its
// calls are answered.
TEST_P(ConcurrencyTest, ANotificationCallbackMakesBlockingCalls)
{
	const Watchdog watchdog("ANotificationCallbackMakesBlockingCalls");
	constexpr size_t kSize = 4096;
	std::array<BlockingCalls, kThreads> calls;
	for (int t = 0; t < kThreads; t++) calls[t].Make(device_, t);
	cl_int err = 1;
	cl_context notifying = clCreateContext(
		nullptr, 1, &device_, [](const char*, const void*, size_t, void*) { t_psNotified->Call(); }, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([&, t] {
			t_psNotified = &calls[t];
			const std::vector<uint8_t> source = Expected(kSize, t, 4);
			cl_command_queue q = Queue();
			cl_mem out = Buffer(kSize);
			cl_mem from = Buffer(kSize, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, const_cast<uint8_t*>(source.data()));
			cl_mem to = Buffer(kSize);
			cl_kernel k = Kernel(out);
			const size_t global = 4;
			EXPECT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
			EXPECT_EQ(clEnqueueCopyBuffer(q, from, to, 0, 0, kSize, 0, nullptr, nullptr), CL_SUCCESS);
			EXPECT_EQ(clFlush(q), CL_SUCCESS);
			cl_int e = 1;
			EXPECT_EQ(clCreateBuffer(notifying, CL_MEM_READ_WRITE | 0x1000, 64, nullptr, &e), nullptr);
			EXPECT_EQ(e, CL_INVALID_VALUE);
			EXPECT_EQ(calls[t].done.Calls(), 1) << "run on the thread, when its call ended";
			std::vector<uint8_t> back(kSize, 0);
			EXPECT_EQ(clEnqueueReadBuffer(q, to, CL_TRUE, 0, kSize, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
			EXPECT_EQ(back, source) << "thread " << t;
			EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
			for (cl_mem m : {out, from, to}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
			EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
		});
	}
	for (std::thread& th : threads) th.join();
	for (BlockingCalls& c : calls) c.CheckAndRelease();
	EXPECT_EQ(clReleaseContext(notifying), CL_SUCCESS);
}

// Where the test below stands. The callback of the first context's launch waits until the
// application has let go of everything else, then makes its last release (the buffer, then the
// context); the freed buffer's destructor callback (with deferred frees run in place by the
// worker's tear-down of the runtime) waits until the application, holding nothing at that moment,
// has brought the runtime back into use.
struct LastRelease
{
	enum Stage
	{
		kStart,
		kLetGo,   // the application holds only the buffer and the context
		kFreed,   // the buffer's destructor callback runs
		kWorked,  // the application has flushed work on a new context
	};

	// Moves on to the stage and wakes whoever waits for it.
	void Reach(Stage eStage)
	{
		std::lock_guard<std::mutex> lock(mutex);
		stage = std::max(stage, eStage);
		changed.notify_all();
	}
	// True once the stage is reached; false after the bound.
	bool Await(Stage eStage)
	{
		std::unique_lock<std::mutex> lock(mutex);
		return changed.wait_for(lock, kHangBound, [&] { return stage >= eStage; });
	}
	static void CL_CALLBACK OnLaunchEnded(cl_event, cl_int, void* user)
	{
		auto* self = static_cast<LastRelease*>(user);
		EXPECT_TRUE(self->Await(kLetGo));
		EXPECT_EQ(clReleaseMemObject(self->buffer), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(self->context), CL_SUCCESS);
		self->callbacks++;
	}
	static void CL_CALLBACK OnBufferFreed(cl_mem, void* user)
	{
		auto* self = static_cast<LastRelease*>(user);
		self->destroyed++;
		self->Reach(kFreed);
		EXPECT_TRUE(self->Await(kWorked));
	}

	std::mutex mutex;
	std::condition_variable changed;
	Stage stage = kStart;
	cl_context context = nullptr;
	cl_mem buffer = nullptr;
	std::atomic<int> callbacks{0};
	std::atomic<int> destroyed{0};
};

// A launch's callback makes the application's last release while the application, between two of
// its calls, brings the runtime back into use: a new context, a launch and a read flushed, the
// kernel and program released at once (with deferred frees their frees wait for the launch), and
// nothing called after that but a wait for the read's callback. The runtime is not torn down
// under the application, and its work goes on on the worker: the callback runs with the bytes.
TEST_P(ConcurrencyTest, TheApplicationWorksOnWhileACallbackMakesItsLastRelease)
{
	const Watchdog watchdog("TheApplicationWorksOnWhileACallbackMakesItsLastRelease");
	constexpr size_t kSize = 4096;
	ReleaseContextAndProgram();
	LastRelease state;
	cl_int err = 1;
	{
		// The first context, which the callback releases with the buffer.
		context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		state.context = context_;
		cl_command_queue q = Queue();
		state.buffer = Buffer(kSize);
		program_ = BuiltProgram(context_);
		cl_kernel k = Kernel(state.buffer);
		ASSERT_EQ(clSetMemObjectDestructorCallback(state.buffer, LastRelease::OnBufferFreed, &state), CL_SUCCESS);
		cl_event launch = nullptr;
		const size_t global = 4;
		ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 0, nullptr, &launch), CL_SUCCESS);
		ASSERT_EQ(clSetEventCallback(launch, CL_COMPLETE, LastRelease::OnLaunchEnded, &state), CL_SUCCESS);
		ASSERT_EQ(clFlush(q), CL_SUCCESS);
		EXPECT_EQ(clReleaseEvent(launch), CL_SUCCESS);
		EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
		EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
		program_ = nullptr;
		context_ = nullptr;
	}
	state.Reach(LastRelease::kLetGo);
	ASSERT_TRUE(state.Await(LastRelease::kFreed)) << "the buffer was never freed";
	const std::vector<uint8_t> source = Expected(kSize, 2, 9);
	std::vector<uint8_t> back(kSize, 0);
	context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_command_queue q = Queue();
	cl_mem out = Buffer(kSize);
	cl_mem from = Buffer(kSize, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, const_cast<uint8_t*>(source.data()));
	program_ = BuiltProgram(context_);
	cl_kernel k = Kernel(out);
	cl_event launch = nullptr, read = nullptr;
	const size_t global = 4;
	ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 0, nullptr, &launch), CL_SUCCESS);
	ASSERT_EQ(clEnqueueReadBuffer(q, from, CL_FALSE, 0, kSize, back.data(), 0, nullptr, &read), CL_SUCCESS);
	Callbacks& callbacks = NewCallbacks();
	ASSERT_EQ(clSetEventCallback(read, CL_COMPLETE, Callbacks::Record, &callbacks), CL_SUCCESS);
	ASSERT_EQ(clFlush(q), CL_SUCCESS);
	EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
	EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS);
	program_ = nullptr;
	state.Reach(LastRelease::kWorked);
	EXPECT_TRUE(callbacks.WaitFor(1)) << "the read's callback never ran: the worker never came back";
	EXPECT_EQ(callbacks.Complete(), 1);
	EXPECT_EQ(back, source);
	for (cl_event e : {launch, read}) EXPECT_EQ(IcdEventStatus(e), CL_COMPLETE);
	EXPECT_EQ(state.callbacks.load(), 1);
	EXPECT_EQ(state.destroyed.load(), 1);
	EXPECT_EQ(clFinish(q), CL_SUCCESS);
	for (cl_event e : {launch, read}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
	for (cl_mem m : {out, from}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
	EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Settings, ConcurrencyTest, ::testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

}  // namespace

// The runtime comes up for the first platform, device or context call and goes down with the last
// object released. Threads that make and release a context, each release perhaps the last, beside
// threads that only query the platform and the device: every call answers as if it were alone,
// whether it finds the runtime up, going down or coming up again.
class TearDownRaceTest : public IcdTest, public ::testing::WithParamInterface<Setting>
{
protected:
	void SetUp() override
	{
		for (const auto& hint : GetParam().hints) SvcTestSetAppHint(nullptr, hint.first, hint.second);
		IcdTest::SetUp();
	}
	void TearDown() override
	{
		IcdTest::TearDown();
		SvcTestClearAppHints();
	}
};

TEST_P(TearDownRaceTest, TheLastReleaseBesideAFirstCallOfAnotherThread)
{
	constexpr int kRounds = 60;
	const Watchdog watchdog("the tear-down race");
	char expectedName[64] = {};
	ASSERT_EQ(clGetDeviceInfo(device_, CL_DEVICE_NAME, sizeof expectedName, expectedName, nullptr), CL_SUCCESS);
	std::atomic<int> failures{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([&, t] {
			for (int r = 0; r < kRounds; r++)
			{
				if (t % 2 == 0)
				{
					cl_int err = 1;
					cl_context c = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
					cl_mem m = err == CL_SUCCESS ? clCreateBuffer(c, CL_MEM_READ_WRITE, 64, nullptr, &err) : nullptr;
					if (err != CL_SUCCESS || clReleaseMemObject(m) != CL_SUCCESS || clReleaseContext(c) != CL_SUCCESS)
					{
						failures++;
					}
					continue;
				}
				cl_platform_id platform = nullptr;
				char name[64] = {};
				if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS || platform != platform_ ||
				    clGetDeviceInfo(device_, CL_DEVICE_NAME, sizeof name, name, nullptr) != CL_SUCCESS ||
				    std::strcmp(name, expectedName) != 0)
				{
					failures++;
				}
			}
		});
	}
	for (std::thread& thread : threads) thread.join();
	EXPECT_EQ(failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, TearDownRaceTest, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting>& info) { return info.param.name; });
