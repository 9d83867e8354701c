// Command queues: creation checks, info answers (sizes written before the size check), counts,
// flush and finish on empty queues, and the acquire/release commands' argument checks; the block
// pool's slabs a deep queue grew, given back once the last context is released, and a record never
// freed, which the leak check still reports.
#include <cstdlib>
#include <thread>

#include <sys/wait.h>

#include "command_fixture.h"
#include "opencl/runtime/ocl_kernel_cmd.h"
#include "opencl/runtime/ocl_pool.h"
#include "opencl/runtime/ocl_transfer.h"

namespace {

// Exercises command queues on the fixture's context and device: what creation refuses, what the
// queries answer, and how long a queue lives. A queue released by the application stays in its
// context's list until its last command is done, and releasing the last context takes the runtime
// down, which returns the block pool's slabs to the heap. The pool belongs to the whole process,
// so the tests on it need each object released before they read its counters. The last test walks
// the argument checks of the acquire commands.
class ClQueueTest : public ClCommandTest
{
};

TEST_F(ClQueueTest, CreationChecks)
{
	cl_int err = 1;
	// The two known properties are bits 1 and 2, so 4 is the first bit outside them. err starts at
	// 1, which is no CL code, so each result has to be written by the call.
	EXPECT_EQ(VLT_clCreateCommandQueue(ctx_, device_, 4, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	EXPECT_TRUE(Noted("Invalid properties value"));
	// The second slot of the device array: a plausible address, but not a device of this context.
	cl_device_id other = reinterpret_cast<cl_device_id>(&gc_->asDevices[1]);
	EXPECT_EQ(VLT_clCreateCommandQueue(ctx_, other, 0, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_DEVICE);
	EXPECT_TRUE(Noted("Invalid device"));
	EXPECT_EQ(VLT_clCreateCommandQueue(nullptr, device_, 0, &err), nullptr);
	EXPECT_EQ(err, CL_INVALID_CONTEXT);
	cl_command_queue q = Queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(q->pvDispatch, OCL_GetDispatchTable());
	// No barrier has been enqueued yet, so the queue's last barrier is the root of the context's
	// command graph.
	EXPECT_EQ(q->psLastBarrierNode, OCL_GetGraphRoot(ctx_->psCommandGraph));
}

TEST_F(ClQueueTest, InfoAnswersWriteTheSizeFirst)
{
	cl_command_queue q = Queue(CL_QUEUE_PROFILING_ENABLE);
	cl_context context = nullptr;
	size_t size = 0;
	EXPECT_EQ(VLT_clGetCommandQueueInfo(q, CL_QUEUE_CONTEXT, sizeof(context), &context, &size), CL_SUCCESS);
	EXPECT_EQ(context, ctx_);
	EXPECT_EQ(size, sizeof(cl_context));
	cl_device_id device = nullptr;
	EXPECT_EQ(VLT_clGetCommandQueueInfo(q, CL_QUEUE_DEVICE, sizeof(device), &device, &size), CL_SUCCESS);
	EXPECT_EQ(device, device_);
	cl_uint count = 0;
	// Creation gives one reference and this retain the second, hence the 2 below. The release
	// afterwards takes it back, so the queue stays valid for the rest of the test.
	EXPECT_EQ(VLT_clRetainCommandQueue(q), CL_SUCCESS);
	EXPECT_EQ(VLT_clGetCommandQueueInfo(q, CL_QUEUE_REFERENCE_COUNT, sizeof(count), &count, &size), CL_SUCCESS);
	EXPECT_EQ(count, 2u);
	EXPECT_EQ(VLT_clReleaseCommandQueue(q), CL_SUCCESS);
	cl_command_queue_properties props = 0;
	EXPECT_EQ(VLT_clGetCommandQueueInfo(q, CL_QUEUE_PROPERTIES, sizeof(props), &props, &size), CL_SUCCESS);
	EXPECT_EQ(props, static_cast<cl_command_queue_properties>(CL_QUEUE_PROFILING_ENABLE));

	// The properties take 8 bytes and this variable has 4. The failing call still reports 8 as the
	// size needed and leaves the 7 alone.
	cl_uint small = 7;
	size = 0;
	EXPECT_EQ(VLT_clGetCommandQueueInfo(q, CL_QUEUE_PROPERTIES, sizeof(small), &small, &size), CL_INVALID_VALUE);
	EXPECT_EQ(size, 8u);
	EXPECT_EQ(small, 7u);
	EXPECT_TRUE(Noted("ParamValueSize is not bigger than size of cl_uint (8)"));
	// One past CL_QUEUE_PROPERTIES (0x1093), the highest name asked for above.
	EXPECT_EQ(VLT_clGetCommandQueueInfo(q, 0x1094, sizeof(small), &small, &size), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Invalid properties value", 2));
	EXPECT_EQ(VLT_clGetCommandQueueInfo(nullptr, CL_QUEUE_CONTEXT, sizeof(context), &context, &size),
	          CL_INVALID_COMMAND_QUEUE);
	EXPECT_TRUE(Logged("Invalid NULL command queue handle.", 2));
	EXPECT_TRUE(Logged("Invalid command queue", 2));

	cl_command_queue_properties old = 0;
	// Refused, since the properties cannot change after creation, yet the old value is still
	// handed back.
	EXPECT_EQ(VLT_clSetCommandQueueProperty(q, CL_QUEUE_PROFILING_ENABLE, CL_TRUE, &old), CL_INVALID_OPERATION);
	EXPECT_EQ(old, static_cast<cl_command_queue_properties>(CL_QUEUE_PROFILING_ENABLE));
	EXPECT_TRUE(Logged("Command queue properties are fixed at creation"));
	// An unknown bit is reported as a bad value, not as the refused operation of the call above,
	// so the bits are checked first.
	EXPECT_EQ(VLT_clSetCommandQueueProperty(q, 4, CL_TRUE, &old), CL_INVALID_VALUE);
}

TEST_F(ClQueueTest, FlushAndFinishOfEmptyQueues)
{
	cl_command_queue q = Queue();
	EXPECT_EQ(VLT_clFlush(q), CL_SUCCESS);
	EXPECT_EQ(VLT_clFinish(q), CL_SUCCESS);
	cl_command_queue_properties dummy = 0;
	// Points at readable memory that holds no queue, so a test for null alone would not turn it
	// away.
	cl_command_queue stale = reinterpret_cast<cl_command_queue>(&dummy);
	EXPECT_EQ(VLT_clFlush(stale), CL_INVALID_COMMAND_QUEUE);
	EXPECT_TRUE(Logged("Invalid command queue pointer.", 2));
	EXPECT_EQ(VLT_clFinish(nullptr), CL_INVALID_COMMAND_QUEUE);
}

TEST_F(ClQueueTest, AReleasedQueueWaitsForItsCommands)
{
	cl_command_queue q = VLT_clCreateCommandQueue(ctx_, device_, 0, nullptr);
	ASSERT_NE(q, nullptr);
	cl_mem b = GrallocBuffer();
	// The acquire below waits on this event, so the command stays pending until the test completes
	// it.
	cl_event user = UserEvent();
	cl_event done = nullptr;
	ASSERT_EQ(Acquire(q, b, {user}, &done), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseCommandQueue(q), CL_SUCCESS);
	EXPECT_EQ(VLT_clRetainCommandQueue(q), CL_INVALID_COMMAND_QUEUE) << "released for the application";
	// The two checks show the two lifetimes: the handle is already dead for the application, while
	// the queue itself is still in the context's list.
	EXPECT_EQ(ctx_->sCommandQueueList.count, 1u) << "kept for its command";
	// Lets the command run. The wait after it is needed before the list is read again, as the
	// queue goes only once its command is finished.
	EXPECT_EQ(VLT_clSetUserEventStatus(user, CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(VLT_clWaitForEvents(1, &done), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(done), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseEvent(user), CL_SUCCESS);
	EXPECT_EQ(ctx_->sCommandQueueList.count, 0u) << "freed with its last command";
}

// The records of a deep queue (write and barrier pairs on both kinds of queue) fill slabs of the
// block pool, which stay while the runtime works; once the last context is released the runtime
// holds no block and every slab is back on the heap.
TEST_F(ClQueueTest, TheSlabsADeepQueueGrewGoBackWhenTheLastContextIsReleased)
{
	OCLBlockPool& pool = OCL_GetBlockPool();
	cl_int err = 1;
	cl_mem buffer = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 4096, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	// A baseline, because objects made by the fixture may already have slabs of their own.
	const uint32_t ui32SlabsAtStart = pool.Slabs();
	// Declared outside the loops because the writes do not block: the bytes have to stay valid
	// until clFinish returns.
	const uint8_t data[16] = {1, 2, 3};
	for (cl_command_queue_properties props : {cl_command_queue_properties(0),
	                                          cl_command_queue_properties(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE)})
	{
		cl_command_queue q = VLT_clCreateCommandQueue(ctx_, device_, props, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		// Each pass adds two commands, so the two queues take 4000 in all.
		for (int i = 0; i < 1000; i++)
		{
			// The offset wraps after 256 writes: the highest is 16 * 255 = 4080, and its 16 bytes
			// end exactly at the buffer's 4096.
			ASSERT_EQ(VLT_clEnqueueWriteBuffer(q, buffer, CL_FALSE, 16 * (i % 256), sizeof(data), data, 0, nullptr,
			                                   nullptr),
			          CL_SUCCESS);
			ASSERT_EQ(VLT_clEnqueueBarrierWithWaitList(q, 0, nullptr, nullptr), CL_SUCCESS);
		}
		EXPECT_EQ(VLT_clFinish(q), CL_SUCCESS);
		EXPECT_EQ(VLT_clReleaseCommandQueue(q), CL_SUCCESS);
	}
	EXPECT_GT(pool.Slabs(), ui32SlabsAtStart + 8) << "the queues grew slabs, kept while the runtime works";
	// Released before the context, because a memory object keeps its context alive and the runtime
	// would then stay up.
	EXPECT_EQ(VLT_clReleaseMemObject(buffer), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseContext(ctx_), CL_SUCCESS);
	// The handle is dead now, so the fixture must not be left holding it.
	ctx_ = nullptr;
	ASSERT_EQ(OCL_GetInitialisedGlobalContext(), nullptr) << "the last release brings the runtime down";
	// Compared with 0 and not with the baseline: at rest the fixture's own records have to be gone
	// as well.
	EXPECT_EQ(pool.BlocksInUse(), 0u);
	EXPECT_EQ(pool.Slabs(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// GoogleTest runs suites whose names end in DeathTest before the others, so the child processes
// start before other tests have made threads.
class ClQueueDeathTest : public ClCommandTest
{
};

// Holds the complement of the address. The leak check scans globals for pointers, and the plain
// address would make the block look reachable.
uintptr_t g_uiHiddenRecord = 0;

// Accepts a normal exit with a nonzero status; a process killed by a signal does not count.
bool ExitedWithLeaks(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// A record of the runtime's pool that is never freed (made on a thread of its own, whose stack the
// leak check does not read once it has ended): the release of the last context brings the runtime
// to rest, and the leak check at exit reports the record with the stack that made it.
TEST_F(ClQueueDeathTest, ARecordNeverFreedIsReportedAtExitOnceTheLastContextIsReleased)
{
	// The child starts the program afresh and runs this test from its beginning, fixture included,
	// which suits a process that has threads.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    std::thread([] { g_uiHiddenRecord = ~reinterpret_cast<uintptr_t>(OCL_PoolCalloc(sizeof(OCLCommand))); })
		        .join();
		    VLT_clReleaseContext(ctx_);
		    exit(OCL_GetInitialisedGlobalContext() == nullptr ? 0 : 3);
	    },
	    ExitedWithLeaks, "LeakSanitizer: detected memory leaks(.|\\n)*OCLBlockPool::Calloc");
}
#endif

TEST_F(ClQueueTest, SharedObjectCommandsCheckTheirObjects)
{
	cl_command_queue q = Queue();
	cl_mem plain = VLT_clCreateBuffer(ctx_, 0, 64, nullptr, nullptr);
	ASSERT_NE(plain, nullptr);
	// The test does not release this buffer itself; it goes on the fixture's list.
	buffers_.push_back(plain);
	EXPECT_EQ(acquire_(q, 0, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(ctx_->ui32CommandNumber, 0u) << "nothing to do: no command";
	EXPECT_EQ(acquire_(q, 1, nullptr, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Incorrect value for memory objects.", 2));
	// The plain buffer would be refused as well, but the queue is checked first and its error is
	// the one returned.
	EXPECT_EQ(acquire_(nullptr, 1, &plain, 0, nullptr, nullptr), CL_INVALID_COMMAND_QUEUE);
	EXPECT_EQ(acquire_(q, 1, &plain, 0, nullptr, nullptr), CL_INVALID_MEM_OBJECT);
	EXPECT_TRUE(Logged("Memory object not made from a gralloc allocation", 2));
	auto egl = reinterpret_cast<PFN_SharedObjects>(VLT_clGetExtensionFunctionAddress("clEnqueueAcquireEGLObjectsKHR"));
	ASSERT_NE(egl, nullptr);
	// The same buffer gets another code here, because this command wants an image made from an EGL
	// object.
	EXPECT_EQ(egl(q, 1, &plain, 0, nullptr, nullptr), CL_INVALID_EGL_OBJECT_KHR);
	EXPECT_TRUE(Logged("Memory object not an image", 2));

	cl_mem b = GrallocBuffer();
	const cl_event none = nullptr;
	// A count without a list, a list without a count, and a list holding a null event share one
	// code; the message tells the last apart from the other two.
	EXPECT_EQ(acquire_(q, 1, &b, 1, nullptr, nullptr), CL_INVALID_EVENT_WAIT_LIST);
	EXPECT_EQ(acquire_(q, 1, &b, 0, &none, nullptr), CL_INVALID_EVENT_WAIT_LIST);
	EXPECT_TRUE(Logged("Invalid event wait list", 2));
	EXPECT_EQ(acquire_(q, 1, &b, 1, &none, nullptr), CL_INVALID_EVENT_WAIT_LIST);
	EXPECT_TRUE(Logged("Invalid event object", 2));

	// An event of another context.
	cl_context other = VLT_clCreateContext(nullptr, 1, &device_, nullptr, nullptr, nullptr);
	cl_int err = 1;
	cl_event foreign = VLT_clCreateUserEvent(other, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	// The event is valid in itself; only its context differs from the queue's.
	EXPECT_EQ(acquire_(q, 1, &b, 1, &foreign, nullptr), CL_INVALID_CONTEXT);
	EXPECT_TRUE(Logged("Differing contexts in command queue and event objects", 2));
	EXPECT_EQ(VLT_clReleaseEvent(foreign), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseContext(other), CL_SUCCESS);
	// None of the refused calls has used up a command number.
	EXPECT_EQ(ctx_->ui32CommandNumber, 0u);

}

}  // namespace
