// Markers, barriers and waits for events through the ICD loader: the order they give work on
// in-order and out-of-order queues, and the errors of their arguments.
#include "icd_fixture.h"

namespace {

class SyncTest : public IcdTest
{
protected:
	void SetUp() override
	{
		IcdTest::SetUp();
		cl_int err = 1;
		context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		in_order_ = clCreateCommandQueue(context_, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		out_of_order_ = clCreateCommandQueue(context_, device_, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		buffer_ = clCreateBuffer(context_, CL_MEM_READ_WRITE, 64, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		gate_ = clCreateUserEvent(context_, &err);
		ASSERT_EQ(err, CL_SUCCESS);
	}
	void TearDown() override
	{
		clSetUserEventStatus(gate_, CL_COMPLETE);  // refused when the test already set it
		EXPECT_EQ(clFinish(in_order_), CL_SUCCESS);
		EXPECT_EQ(clFinish(out_of_order_), CL_SUCCESS);
		for (cl_event e : events_) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		EXPECT_EQ(clReleaseEvent(gate_), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(buffer_), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(in_order_), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(out_of_order_), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context_), CL_SUCCESS);
		IcdTest::TearDown();
	}

	cl_event Write(cl_command_queue queue, cl_uint waits = 0, const cl_event* list = nullptr)
	{
		cl_event e = nullptr;
		EXPECT_EQ(clEnqueueWriteBuffer(queue, buffer_, CL_FALSE, 0, sizeof(data_), data_, waits, list, &e),
		          CL_SUCCESS);
		events_.push_back(e);
		return e;
	}
	cl_event Keep(cl_event e)
	{
		events_.push_back(e);
		return e;
	}
	cl_int Status(cl_event e) { return IcdEventStatus(e); }
	cl_command_type Type(cl_event e)
	{
		cl_command_type type = 0;
		EXPECT_EQ(clGetEventInfo(e, CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
		return type;
	}

	cl_context context_ = nullptr;
	cl_command_queue in_order_ = nullptr;
	cl_command_queue out_of_order_ = nullptr;
	cl_mem buffer_ = nullptr;
	cl_event gate_ = nullptr;
	std::vector<cl_event> events_;
	unsigned char data_[16] = {};
};

TEST_F(SyncTest, AWaitForEventsHoldsBackLaterWorkOfAnInOrderQueue)
{
	ASSERT_EQ(clEnqueueWaitForEvents(in_order_, 1, &gate_), CL_SUCCESS);
	const cl_event write = Write(in_order_);
	cl_event marker = nullptr;
	ASSERT_EQ(clEnqueueMarker(in_order_, &marker), CL_SUCCESS);
	Keep(marker);
	EXPECT_EQ(Type(marker), cl_command_type(CL_COMMAND_MARKER));
	ASSERT_EQ(clFlush(in_order_), CL_SUCCESS);
	EXPECT_GT(Status(write), CL_COMPLETE) << "held back by the wait";
	EXPECT_GT(Status(marker), CL_COMPLETE);
	ASSERT_EQ(clSetUserEventStatus(gate_, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(clFinish(in_order_), CL_SUCCESS);
	EXPECT_EQ(Status(write), CL_COMPLETE);
	EXPECT_EQ(Status(marker), CL_COMPLETE);
}

TEST_F(SyncTest, MarkersAndBarriersOrderAnOutOfOrderQueue)
{
	const cl_event gated = Write(out_of_order_, 1, &gate_);
	cl_event marker = nullptr;
	ASSERT_EQ(clEnqueueMarkerWithWaitList(out_of_order_, 0, nullptr, &marker), CL_SUCCESS);
	Keep(marker);
	EXPECT_EQ(Type(marker), cl_command_type(CL_COMMAND_MARKER));
	// A marker is no barrier: later work does not wait for it.
	const cl_event free_write = Write(out_of_order_);
	ASSERT_EQ(clFlush(out_of_order_), CL_SUCCESS);
	cl_event free_list[] = {free_write};
	ASSERT_EQ(clWaitForEvents(1, free_list), CL_SUCCESS);
	EXPECT_GT(Status(gated), CL_COMPLETE);
	EXPECT_GT(Status(marker), CL_COMPLETE) << "the marker waits for the gated write";
	cl_event barrier = nullptr;
	ASSERT_EQ(clEnqueueBarrierWithWaitList(out_of_order_, 0, nullptr, &barrier), CL_SUCCESS);
	Keep(barrier);
	EXPECT_EQ(Type(barrier), cl_command_type(CL_COMMAND_BARRIER));
	const cl_event after_barrier = Write(out_of_order_);
	ASSERT_EQ(clFlush(out_of_order_), CL_SUCCESS);
	EXPECT_GT(Status(barrier), CL_COMPLETE);
	EXPECT_GT(Status(after_barrier), CL_COMPLETE) << "the barrier holds back what follows";
	ASSERT_EQ(clSetUserEventStatus(gate_, CL_COMPLETE), CL_SUCCESS);
	ASSERT_EQ(clFinish(out_of_order_), CL_SUCCESS);
	for (cl_event e : {gated, marker, barrier, after_barrier}) EXPECT_EQ(Status(e), CL_COMPLETE);
	// The plain barrier gives no event.
	ASSERT_EQ(clEnqueueBarrier(out_of_order_), CL_SUCCESS);
	ASSERT_EQ(clFinish(out_of_order_), CL_SUCCESS);
}

TEST_F(SyncTest, BadArgumentsGiveTheirErrors)
{
	cl_event e = nullptr;
	const cl_command_queue bad_queue = reinterpret_cast<cl_command_queue>(buffer_);
	EXPECT_EQ(clEnqueueMarker(in_order_, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(clEnqueueMarker(bad_queue, &e), CL_INVALID_COMMAND_QUEUE);
	EXPECT_EQ(clEnqueueMarkerWithWaitList(bad_queue, 0, nullptr, &e), CL_INVALID_COMMAND_QUEUE);
	EXPECT_EQ(clEnqueueBarrier(bad_queue), CL_INVALID_COMMAND_QUEUE);
	EXPECT_EQ(clEnqueueBarrierWithWaitList(bad_queue, 0, nullptr, &e), CL_INVALID_COMMAND_QUEUE);
	EXPECT_EQ(clEnqueueWaitForEvents(bad_queue, 1, &gate_), CL_INVALID_COMMAND_QUEUE);
	EXPECT_EQ(clEnqueueMarkerWithWaitList(in_order_, 1, nullptr, &e), CL_INVALID_EVENT_WAIT_LIST);
	EXPECT_EQ(clEnqueueBarrierWithWaitList(in_order_, 0, &gate_, &e), CL_INVALID_EVENT_WAIT_LIST);
	EXPECT_EQ(clEnqueueWaitForEvents(in_order_, 0, &gate_), CL_INVALID_VALUE);
	EXPECT_EQ(clEnqueueWaitForEvents(in_order_, 1, nullptr), CL_INVALID_VALUE);
	const cl_event not_an_event = reinterpret_cast<cl_event>(buffer_);
	EXPECT_EQ(clEnqueueWaitForEvents(in_order_, 1, &not_an_event), CL_INVALID_EVENT);
	cl_int err = 1;
	cl_context other = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_event foreign = clCreateUserEvent(other, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(clEnqueueWaitForEvents(in_order_, 1, &foreign), CL_INVALID_CONTEXT);
	EXPECT_EQ(clEnqueueMarkerWithWaitList(in_order_, 1, &foreign, &e), CL_INVALID_CONTEXT);
	EXPECT_EQ(clSetUserEventStatus(foreign, CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(clReleaseEvent(foreign), CL_SUCCESS);
	EXPECT_EQ(clReleaseContext(other), CL_SUCCESS);
}

} // namespace
