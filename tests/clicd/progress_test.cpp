// Work a flush handed over carries on with no further call, through the ICD loader: a command held
// behind a kernel the firmware holds completes once the kernel has run, its event's status changes
// and its callbacks run, while the application only polls the status or only waits on a condition
// variable of its own for a callback. Each test runs in the three settings of the runtime's
// deferred work. The firmware's manual mode holds the kernel and a step releases it; the waits
// afterwards have a bound that only ends a hang.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compiler_fixture.h"
#include "deferred_work.h"

namespace {

constexpr size_t kSize = 1024;

const char kSource[] = "__kernel void touch(__global uint* p, uint v) { p[get_global_id(0)] = v; }";

// The bytes of buffer i: a ramp, so that a copy or read of the wrong bytes shows.
std::vector<uint8_t> Bytes(size_t size, int i)
{
	std::vector<uint8_t> bytes(size);
	for (size_t b = 0; b < size; b++) bytes[b] = static_cast<uint8_t>(b * 13 + i * 29 + 1);
	return bytes;
}

// The one call an application that polls makes: the status, until the event has ended or the
// bound has passed.
cl_int PollStatus(cl_event e)
{
	cl_int status = IcdEventStatus(e);
	PollUntil([&] { return (status = IcdEventStatus(e)) <= CL_COMPLETE; });
	return status;
}

class ProgressTest : public CompilerIcdTest, public ::testing::WithParamInterface<Setting>
{
protected:
	void SetUp() override
	{
		// The runtime is down between tests: the context made next brings it up with these.
		for (const auto& hint : GetParam().hints) SvcTestSetAppHint(nullptr, hint.first, hint.second);
		CompilerIcdTest::SetUp();
		cl_int err = 1;
		const char* source = kSource;
		program_ = clCreateProgramWithSource(context_, 1, &source, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		ASSERT_EQ(clBuildProgram(program_, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
	}
	void TearDown() override
	{
		// A test that stopped while it held the firmware lets it run again.
		SvcTestFirmwareSetManual(false);
		if (program_ != nullptr)
		{
			EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS);
		}
		CompilerIcdTest::TearDown();
		SvcTestClearAppHints();
	}

	// The runtime brought down and up again with one more hint (the context and program made anew).
	void RestartWith(const char* hint, const char* value)
	{
		EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context_), CL_SUCCESS);
		program_ = nullptr;
		SvcTestSetAppHint(nullptr, hint, value);
		ExpectServicesAtStart();
		cl_int err = 1;
		context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		const char* source = kSource;
		program_ = clCreateProgramWithSource(context_, 1, &source, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		ASSERT_EQ(clBuildProgram(program_, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
	}
	cl_command_queue Queue()
	{
		cl_int err = 1;
		cl_command_queue q = clCreateCommandQueue(context_, device_, 0, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		return q;
	}
	cl_mem Buffer(const std::vector<uint8_t>& bytes)
	{
		cl_int err = 1;
		cl_mem m = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes.size(),
		                          const_cast<uint8_t*>(bytes.data()), &err);
		EXPECT_EQ(err, CL_SUCCESS);
		return m;
	}
	cl_kernel Kernel(cl_mem out)
	{
		cl_int err = 1;
		cl_kernel k = clCreateKernel(program_, "touch", &err);
		EXPECT_EQ(err, CL_SUCCESS);
		const cl_uint v = 7;
		EXPECT_EQ(clSetKernelArg(k, 0, sizeof(cl_mem), &out), CL_SUCCESS);
		EXPECT_EQ(clSetKernelArg(k, 1, sizeof(v), &v), CL_SUCCESS);
		return k;
	}
	// The buffer's bytes, read through a queue of its own after everything else.
	std::vector<uint8_t> Contents(cl_mem m)
	{
		cl_command_queue q = Queue();
		std::vector<uint8_t> back(kSize, 0);
		EXPECT_EQ(clEnqueueReadBuffer(q, m, CL_TRUE, 0, kSize, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
		return back;
	}

	// A record for callbacks, kept until the runtime is down: a callback that comes late (a failure)
	// still finds it.
	Callbacks& NewCallbacks() { return callbacks_.emplace_back(); }

	cl_program program_ = nullptr;
	std::deque<Callbacks> callbacks_;
};

// What waits behind the held kernel.
enum class Behind
{
	Nothing,             // the kernel itself
	CopyInAnotherQueue,  // an in-order queue of its own, the kernel on its wait list
	CopyInTheSameQueue,  // the kernel on its wait list
	ReadInTheSameQueue,  // a non-blocking read after it in the in-order queue
};

// What waits, and how the application learns that it has ended.
struct Case
{
	const char* name;
	Behind behind;
	bool callback;  // waits for a callback, else polls the status
};

const Case kCases[] = {
	{"the kernel, polled", Behind::Nothing, false},
	{"the kernel, its callback", Behind::Nothing, true},
	{"a copy in another queue, polled", Behind::CopyInAnotherQueue, false},
	{"a copy in another queue, its callback", Behind::CopyInAnotherQueue, true},
	{"a copy in the same queue, polled", Behind::CopyInTheSameQueue, false},
	{"a copy in the same queue, its callback", Behind::CopyInTheSameQueue, true},
	{"a read in the same queue, polled", Behind::ReadInTheSameQueue, false},
	{"a read in the same queue, its callback", Behind::ReadInTheSameQueue, true},
};

TEST_P(ProgressTest, WorkHeldBehindAKernelEndsWithNoFurtherCall)
{
	const Watchdog watchdog("WorkHeldBehindAKernelEndsWithNoFurtherCall", 600);
	for (const Case& c : kCases)
	{
		SCOPED_TRACE(c.name);
		const std::vector<uint8_t> source = Bytes(kSize, 1);
		cl_command_queue q = Queue();
		cl_command_queue second = c.behind == Behind::CopyInAnotherQueue ? Queue() : q;
		cl_mem out = Buffer(Bytes(kSize, 2));
		cl_mem from = Buffer(source);
		cl_mem to = Buffer(Bytes(kSize, 3));
		cl_kernel k = Kernel(out);
		SvcTestFirmwareSetManual(true);
		cl_event kernel = nullptr, last = nullptr;
		const size_t global = 64;
		ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 0, nullptr, &kernel), CL_SUCCESS);
		ASSERT_EQ(clFlush(q), CL_SUCCESS);
		std::vector<uint8_t> back(kSize, 0);
		switch (c.behind)
		{
		case Behind::Nothing:
			last = kernel;
			ASSERT_EQ(clRetainEvent(last), CL_SUCCESS);
			break;
		case Behind::CopyInAnotherQueue:
		case Behind::CopyInTheSameQueue:
			ASSERT_EQ(clEnqueueCopyBuffer(second, from, to, 0, 0, kSize, 1, &kernel, &last), CL_SUCCESS);
			break;
		case Behind::ReadInTheSameQueue:
			ASSERT_EQ(clEnqueueReadBuffer(q, from, CL_FALSE, 0, kSize, back.data(), 0, nullptr, &last), CL_SUCCESS);
			break;
		}
		Callbacks& callbacks = NewCallbacks();
		if (c.callback)
		{
			ASSERT_EQ(clSetEventCallback(last, CL_COMPLETE, Callbacks::Record, &callbacks), CL_SUCCESS);
		}
		ASSERT_EQ(clFlush(second), CL_SUCCESS);
		EXPECT_EQ(SvcTestFirmwarePending(), 1u) << "the kernel's kick, held";
		EXPECT_EQ(callbacks.Calls(), 0) << "nothing ends while the kernel is held";
		// The kernel runs; what is handed to the firmware after it runs as the firmware runs it.
		EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
		SvcTestFirmwareSetManual(false);
		if (c.callback)
		{
			EXPECT_TRUE(callbacks.WaitFor(1)) << "the callback never ran";
		}
		else
		{
			EXPECT_EQ(PollStatus(last), CL_COMPLETE);
		}
		// The bytes were there when it ended.
		if (c.behind == Behind::ReadInTheSameQueue)
		{
			EXPECT_EQ(back, source);
		}
		ASSERT_EQ(clFinish(second), CL_SUCCESS);
		ASSERT_EQ(clFinish(q), CL_SUCCESS);
		if (c.callback)
		{
			EXPECT_TRUE(callbacks.WaitFor(1));
			EXPECT_EQ(callbacks.Calls(), 1);
			EXPECT_EQ(callbacks.Complete(), 1);
		}
		if (c.behind == Behind::CopyInAnotherQueue || c.behind == Behind::CopyInTheSameQueue)
		{
			EXPECT_EQ(Contents(to), source);
		}
		for (cl_event e : {kernel, last}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
		for (cl_mem m : {out, from, to}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
		if (second != q)
		{
			EXPECT_EQ(clReleaseCommandQueue(second), CL_SUCCESS);
		}
		EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
	}
}

// Without the transfer queue copies run on the CPU, with EnableDeferredRWBuffers on the services'
// worker. Two copies wait behind the held kernel, the first naming it and the second after the
// first in the queue: once the kernel has run, the progress task takes both in one flush on the
// worker, and the second, taken while the first is queued behind that flush, waits for it there.
// Both run and end, and the second's callback reports it, with no call of the application.
TEST_P(ProgressTest, CopiesOnTheCPUHeldBehindAKernelEndWithNoFurtherCall)
{
	const Watchdog watchdog("CopiesOnTheCPUHeldBehindAKernelEndWithNoFurtherCall");
	RestartWith("UseTransferQueue", "0");
	const std::vector<uint8_t> source = Bytes(kSize, 4);
	cl_command_queue q = Queue();
	cl_mem out = Buffer(Bytes(kSize, 0));
	cl_mem from = Buffer(source);
	cl_mem middle = Buffer(Bytes(kSize, 5));
	cl_mem to = Buffer(Bytes(kSize, 6));
	cl_kernel k = Kernel(out);
	SvcTestFirmwareSetManual(true);
	cl_event kernel = nullptr, first = nullptr, second = nullptr;
	const size_t global = 64;
	ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 0, nullptr, &kernel), CL_SUCCESS);
	ASSERT_EQ(clFlush(q), CL_SUCCESS);
	ASSERT_EQ(clEnqueueCopyBuffer(q, from, middle, 0, 0, kSize, 1, &kernel, &first), CL_SUCCESS);
	ASSERT_EQ(clEnqueueCopyBuffer(q, middle, to, 0, 0, kSize, 0, nullptr, &second), CL_SUCCESS);
	Callbacks& callbacks = NewCallbacks();
	ASSERT_EQ(clSetEventCallback(second, CL_COMPLETE, Callbacks::Record, &callbacks), CL_SUCCESS);
	ASSERT_EQ(clFlush(q), CL_SUCCESS);
	EXPECT_EQ(callbacks.Calls(), 0) << "nothing ends while the kernel is held";
	EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
	SvcTestFirmwareSetManual(false);
	EXPECT_TRUE(callbacks.WaitFor(1)) << "the callback never ran";
	EXPECT_EQ(callbacks.Complete(), 1);
	ASSERT_EQ(clFinish(q), CL_SUCCESS);
	EXPECT_EQ(IcdEventStatus(first), CL_COMPLETE);
	EXPECT_EQ(Contents(to), source);
	for (cl_event e : {kernel, first, second}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
	EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
	for (cl_mem m : {out, from, middle, to}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
	EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
}

// With MultipleCommandsPerKick 0 a flush takes one command and kicks it; the rest of what the
// application flushed is taken by the progress task, one command a run, with no call of the
// application: a launch and three copies after it in an in-order queue all end, and the last
// copy's callback reports it.
TEST_P(ProgressTest, OneCommandAFlushStillEndsEveryCommandFlushed)
{
	const Watchdog watchdog("OneCommandAFlushStillEndsEveryCommandFlushed");
	RestartWith("MultipleCommandsPerKick", "0");
	const std::vector<uint8_t> source = Bytes(kSize, 7);
	cl_command_queue q = Queue();
	cl_mem out = Buffer(Bytes(kSize, 0));
	std::array<cl_mem, 4> chain = {Buffer(source), Buffer(Bytes(kSize, 8)), Buffer(Bytes(kSize, 9)),
	                               Buffer(Bytes(kSize, 10))};
	cl_kernel k = Kernel(out);
	const size_t global = 64;
	ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
	cl_event last = nullptr;
	for (size_t i = 0; i + 1 < chain.size(); i++)
	{
		ASSERT_EQ(clEnqueueCopyBuffer(q, chain[i], chain[i + 1], 0, 0, kSize, 0, nullptr,
		                              i + 2 == chain.size() ? &last : nullptr),
		          CL_SUCCESS);
	}
	Callbacks& callbacks = NewCallbacks();
	ASSERT_EQ(clSetEventCallback(last, CL_COMPLETE, Callbacks::Record, &callbacks), CL_SUCCESS);
	ASSERT_EQ(clFlush(q), CL_SUCCESS);
	EXPECT_TRUE(callbacks.WaitFor(1)) << "the callback never ran";
	EXPECT_EQ(callbacks.Complete(), 1);
	ASSERT_EQ(clFinish(q), CL_SUCCESS);
	EXPECT_EQ(Contents(chain.back()), source);
	EXPECT_EQ(clReleaseEvent(last), CL_SUCCESS);
	EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(out), CL_SUCCESS);
	for (cl_mem m : chain) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
	EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
}

// Where the threads of the test below are: each stops after its first round and again before its
// last, until the main thread lets it go on.
class Stages
{
public:
	void Arrive(int stage)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		arrived_++;
		changed_.notify_all();
		changed_.wait(lock, [&] { return open_ >= stage; });
	}
	void AwaitArrivals(int n)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		changed_.wait(lock, [&] { return arrived_ >= n; });
	}
	void Open(int stage)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		open_ = stage;
		changed_.notify_all();
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	int arrived_ = 0;
	int open_ = 0;
};

// Four threads, each with its queue, launch a kernel and a copy behind it in rounds, flush, and let
// go of everything but the copies' targets at once (the kernel, the events, the copy's source and,
// at the end, the queue). The firmware holds the first round and the last; between them the
// callbacks of earlier rounds run while the threads release. The main thread only waits on its own
// condition variable: every copy's callback runs once with CL_COMPLETE, also those of the last
// round, after which no thread calls anything, and every target holds its source's bytes.
TEST_P(ProgressTest, CallbacksOfWorkItsThreadsLetGoOfRunWhileOtherThreadsRelease)
{
	const Watchdog watchdog("CallbacksOfWorkItsThreadsLetGoOfRunWhileOtherThreadsRelease");
	constexpr int kThreads = 4;
	constexpr int kRounds = 5;
	Callbacks& callbacks = NewCallbacks();
	Stages stages;
	std::array<cl_mem, kThreads * kRounds> targets{};
	SvcTestFirmwareSetManual(true);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([&, t] {
			cl_command_queue q = Queue();
			cl_mem out = Buffer(Bytes(kSize, 0));
			for (int r = 0; r < kRounds; r++)
			{
				if (r == 1 || r == kRounds - 1)
				{
					stages.Arrive(r == 1 ? 1 : 2);
				}
				const int i = t * kRounds + r;
				cl_mem from = Buffer(Bytes(kSize, i));
				targets[i] = Buffer(std::vector<uint8_t>(kSize, 0));
				cl_kernel k = Kernel(out);
				cl_event kernel = nullptr, copy = nullptr;
				const size_t global = 64;
				ASSERT_EQ(clEnqueueNDRangeKernel(q, k, 1, nullptr, &global, nullptr, 0, nullptr, &kernel), CL_SUCCESS);
				ASSERT_EQ(clFlush(q), CL_SUCCESS);
				ASSERT_EQ(clEnqueueCopyBuffer(q, from, targets[i], 0, 0, kSize, 1, &kernel, &copy), CL_SUCCESS);
				ASSERT_EQ(clSetEventCallback(copy, CL_COMPLETE, Callbacks::Record, &callbacks), CL_SUCCESS);
				ASSERT_EQ(clFlush(q), CL_SUCCESS);
				for (cl_event e : {kernel, copy}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
				EXPECT_EQ(clReleaseKernel(k), CL_SUCCESS);
				EXPECT_EQ(clReleaseMemObject(from), CL_SUCCESS);
			}
			EXPECT_EQ(clReleaseMemObject(out), CL_SUCCESS);
			EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
		});
	}
	// The first round is held: nothing has ended.
	stages.AwaitArrivals(kThreads);
	EXPECT_EQ(callbacks.Calls(), 0);
	SvcTestFirmwareRunReady();
	SvcTestFirmwareSetManual(false);
	stages.Open(1);
	// The last round is held again, and released once every thread has let go of everything.
	stages.AwaitArrivals(2 * kThreads);
	SvcTestFirmwareSetManual(true);
	stages.Open(2);
	for (std::thread& th : threads) th.join();
	SvcTestFirmwareRunReady();
	SvcTestFirmwareSetManual(false);
	EXPECT_TRUE(callbacks.WaitFor(kThreads * kRounds)) << "callbacks that never ran";
	EXPECT_EQ(callbacks.Calls(), kThreads * kRounds);
	EXPECT_EQ(callbacks.Complete(), kThreads * kRounds);
	for (int i = 0; i < kThreads * kRounds; i++)
	{
		if (targets[i] == nullptr) continue;
		EXPECT_EQ(Contents(targets[i]), Bytes(kSize, i)) << "target " << i;
		EXPECT_EQ(clReleaseMemObject(targets[i]), CL_SUCCESS);
	}
}

INSTANTIATE_TEST_SUITE_P(Settings, ProgressTest, ::testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

}  // namespace
