// Several application threads enqueue on shared queues and wait at once, through the ICD loader:
// commands that wait for user events, in-order and out-of-order, with finishes in between. Run
// under TSan, this shows the runtime's locking (global mutex, event lock, progress condition,
// deferred worker) free of races.
#include <thread>

#include "icd_fixture.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 40;

TEST_F(IcdTest, ConcurrentEnqueueAndWaitOnSharedQueues)
{
	cl_int err = 1;
	cl_context context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_command_queue queues[2] = {
		clCreateCommandQueue(context, device_, CL_QUEUE_PROFILING_ENABLE, &err),
		clCreateCommandQueue(context, device_, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &err)};
	ASSERT_NE(queues[0], nullptr);
	ASSERT_NE(queues[1], nullptr);
	cl_mem buffers[kThreads];
	for (cl_mem& b : buffers) b = GrallocBuffer(context);

	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([&, t] {
			for (int round = 0; round < kRounds; round++)
			{
				cl_command_queue q = queues[(t + round) % 2];
				cl_int e = 1;
				cl_event gate = clCreateUserEvent(context, &e);
				ASSERT_EQ(e, CL_SUCCESS);
				cl_event acquired = nullptr;
				cl_event released = nullptr;
				ASSERT_EQ(acquire_(q, 1, &buffers[t], 1, &gate, &acquired), CL_SUCCESS);
				ASSERT_EQ(release_(q, 1, &buffers[t], 1, &acquired, &released), CL_SUCCESS);
				ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
				ASSERT_EQ(clWaitForEvents(1, &released), CL_SUCCESS);
				cl_int status = 99;
				ASSERT_EQ(clGetEventInfo(acquired, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
				          CL_SUCCESS);
				EXPECT_EQ(status, CL_COMPLETE);
				for (cl_event ev : {gate, acquired, released}) ASSERT_EQ(clReleaseEvent(ev), CL_SUCCESS);
				if (round % 10 == 9)
				{
					EXPECT_EQ(clFinish(q), CL_SUCCESS);
				}
			}
		});
	}
	for (std::thread& th : threads) th.join();
	for (cl_command_queue q : queues) EXPECT_EQ(clFinish(q), CL_SUCCESS);
	for (cl_mem b : buffers) EXPECT_EQ(clReleaseMemObject(b), CL_SUCCESS);
	for (cl_command_queue q : queues) EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
	EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
}

}  // namespace
