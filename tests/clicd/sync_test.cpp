// Markers, barriers and waits for events through the ICD loader: the order they give work on
// in-order and out-of-order queues, the errors of their arguments, waits and blocking calls on
// events that ended in error, and the status each event callback is given.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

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

// What a buffer holds, read back after the queue finished.
std::vector<unsigned char> ReadBack(cl_command_queue queue, cl_mem buffer, size_t size)
{
	std::vector<unsigned char> bytes(size, 0xEE);
	EXPECT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr), CL_SUCCESS);
	return bytes;
}

// Where the held firmware is let run: after the flush of the copy, of the barrier, of the write
// behind it, or only when the queue is finished.
enum class Release
{
	AfterCopy,
	AfterBarrier,
	AfterWrite,
	AtFinish
};

struct HeldCopyCase
{
	const char* name;
	Release release;
	bool marker;  // a marker between the barrier and the copy
	bool inOrder;
	bool flushEach = true;  // else one flush after the write
};

const HeldCopyCase kHeldCopies[] = {
	{"firmware run after the copy's flush", Release::AfterCopy, false, false},
	{"firmware run after the barrier's flush", Release::AfterBarrier, false, false},
	{"firmware run after the write's flush", Release::AfterWrite, false, false},
	{"firmware run at the finish", Release::AtFinish, false, false},
	{"a marker before the barrier, firmware run at the finish", Release::AtFinish, true, false},
	{"an in-order queue, firmware run after the write's flush", Release::AfterWrite, false, true},
	{"an in-order queue, one flush for all, firmware run at the finish", Release::AtFinish, false, true, false},
	{"an in-order queue with a marker, firmware run at the finish", Release::AtFinish, true, true},
};

// A barrier orders every command enqueued before it, also one the flush has already handed to
// the firmware: the write behind it lands after the copy before it, whenever the copy runs. (On
// an in-order queue the barrier stands between the two: it must not let the write pass.)
TEST_F(SyncTest, ABarrierOrdersACopyTheFirmwareStillHolds)
{
	cl_int err = 1;
	cl_mem source = clCreateBuffer(context_, CL_MEM_READ_WRITE, sizeof(data_), nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const std::vector<unsigned char> a(sizeof(data_), 0xAA), b(sizeof(data_), 0xBB);
	ASSERT_EQ(clEnqueueWriteBuffer(in_order_, source, CL_TRUE, 0, a.size(), a.data(), 0, nullptr, nullptr), CL_SUCCESS);
	for (const HeldCopyCase& c : kHeldCopies)
	{
		SCOPED_TRACE(c.name);
		const std::vector<unsigned char> zero(sizeof(data_), 0);
		ASSERT_EQ(clEnqueueWriteBuffer(in_order_, buffer_, CL_TRUE, 0, zero.size(), zero.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		cl_command_queue queue = c.inOrder ? in_order_ : out_of_order_;
		SvcTestFirmwareSetManual(true);
		cl_event copy = nullptr, marker = nullptr, write = nullptr;
		ASSERT_EQ(clEnqueueCopyBuffer(queue, source, buffer_, 0, 0, a.size(), 0, nullptr, &copy), CL_SUCCESS);
		if (c.flushEach)
		{
			ASSERT_EQ(clFlush(queue), CL_SUCCESS);
			ASSERT_EQ(SvcTestFirmwarePending(), 1u) << "the copy went to the transfer queue";
		}
		if (c.release == Release::AfterCopy) SvcTestFirmwareRunReady();
		if (c.marker)
		{
			ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 0, nullptr, &marker), CL_SUCCESS);
		}
		ASSERT_EQ(clEnqueueBarrierWithWaitList(queue, 0, nullptr, nullptr), CL_SUCCESS);
		if (c.flushEach)
		{
			ASSERT_EQ(clFlush(queue), CL_SUCCESS);
		}
		if (c.release == Release::AfterBarrier) SvcTestFirmwareRunReady();
		ASSERT_EQ(clEnqueueWriteBuffer(queue, buffer_, CL_FALSE, 0, b.size(), b.data(), 0, nullptr, &write),
		          CL_SUCCESS);
		ASSERT_EQ(clFlush(queue), CL_SUCCESS);
		if (c.release == Release::AfterWrite || c.release == Release::AtFinish)
		{
			EXPECT_NE(Status(write), CL_COMPLETE) << "held back while the copy has not run";
		}
		if (c.release == Release::AfterWrite) SvcTestFirmwareRunReady();
		SvcTestFirmwareRunReady();
		SvcTestFirmwareSetManual(false);
		ASSERT_EQ(clFinish(queue), CL_SUCCESS);
		EXPECT_EQ(ReadBack(in_order_, buffer_, b.size()), b);
		for (cl_event e : {copy, marker, write})
		{
			if (e == nullptr) continue;
			EXPECT_EQ(Status(e), CL_COMPLETE);
			EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		}
	}
	EXPECT_EQ(clReleaseMemObject(source), CL_SUCCESS);
}

// The command behind a barrier waits for the work before it whether or not it has a wait list of
// its own; here the earlier write is held by a user event.
TEST_F(SyncTest, ACommandWithAWaitListStillFollowsTheLastBarrier)
{
	const unsigned char a[sizeof(data_)] = {0xAA, 0xAA};
	const unsigned char b[sizeof(data_)] = {0xBB, 0xBB};
	for (const bool withWaitList : {false, true})
	{
		SCOPED_TRACE(withWaitList ? "with a wait list" : "without a wait list");
		cl_int err = 1;
		cl_event gate = clCreateUserEvent(context_, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_event done = nullptr;
		ASSERT_EQ(clEnqueueMarkerWithWaitList(in_order_, 0, nullptr, &done), CL_SUCCESS);
		ASSERT_EQ(clFinish(in_order_), CL_SUCCESS);
		cl_event first = nullptr, second = nullptr;
		ASSERT_EQ(clEnqueueWriteBuffer(out_of_order_, buffer_, CL_FALSE, 0, sizeof(a), a, 1, &gate, &first),
		          CL_SUCCESS);
		ASSERT_EQ(clEnqueueBarrierWithWaitList(out_of_order_, 0, nullptr, nullptr), CL_SUCCESS);
		ASSERT_EQ(clEnqueueWriteBuffer(out_of_order_, buffer_, CL_FALSE, 0, sizeof(b), b, withWaitList ? 1 : 0,
		                               withWaitList ? &done : nullptr, &second),
		          CL_SUCCESS);
		ASSERT_EQ(clFlush(out_of_order_), CL_SUCCESS);
		EXPECT_EQ(Status(second), CL_QUEUED) << "behind the barrier, behind the gated write";
		ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
		ASSERT_EQ(clFinish(out_of_order_), CL_SUCCESS);
		EXPECT_EQ(ReadBack(in_order_, buffer_, sizeof(b)), std::vector<unsigned char>(b, b + sizeof(b)));
		for (cl_event e : {gate, done, first, second}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
	}
}

// Deferred writes: a write the flush took runs on the services' worker, which the tests hold.
class DeferredSyncTest : public SyncTest
{
protected:
	void SetUp() override
	{
		SvcTestSetAppHint(nullptr, "EnableDeferredRWBuffers", "1");
		SyncTest::SetUp();
	}
	void TearDown() override
	{
		SvcTestDeferredHold(false);
		SyncTest::TearDown();
		SvcTestClearAppHints();
	}
};

// A barrier also orders a write already running on the worker (the copy behind it runs in the
// firmware at once), and a marker completes only once that write has.
TEST_F(DeferredSyncTest, BarriersAndMarkersWaitForAWriteRunningOnTheWorker)
{
	const std::vector<unsigned char> a(sizeof(data_), 0xAA), b(sizeof(data_), 0xBB);
	cl_int err = 1;
	cl_mem source = clCreateBuffer(context_, CL_MEM_READ_WRITE, b.size(), nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_EQ(clEnqueueWriteBuffer(in_order_, source, CL_TRUE, 0, b.size(), b.data(), 0, nullptr, nullptr), CL_SUCCESS);
	SvcTestDeferredHold(true);
	cl_event first = nullptr, marker = nullptr, copy = nullptr;
	ASSERT_EQ(clEnqueueWriteBuffer(out_of_order_, buffer_, CL_FALSE, 0, a.size(), a.data(), 0, nullptr, &first),
	          CL_SUCCESS);
	ASSERT_EQ(clFlush(out_of_order_), CL_SUCCESS);
	ASSERT_EQ(clEnqueueMarkerWithWaitList(out_of_order_, 0, nullptr, &marker), CL_SUCCESS);
	ASSERT_EQ(clEnqueueBarrierWithWaitList(out_of_order_, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(clEnqueueCopyBuffer(out_of_order_, source, buffer_, 0, 0, b.size(), 0, nullptr, &copy), CL_SUCCESS);
	ASSERT_EQ(clFlush(out_of_order_), CL_SUCCESS);
	ASSERT_TRUE(SvcTestFirmwareWaitIdle(5000));
	EXPECT_NE(Status(first), CL_COMPLETE) << "held on the worker";
	EXPECT_NE(Status(marker), CL_COMPLETE) << "a marker waits for the write before it";
	EXPECT_NE(Status(copy), CL_COMPLETE) << "held back by the barrier";
	SvcTestDeferredHold(false);
	ASSERT_EQ(clFinish(out_of_order_), CL_SUCCESS);
	EXPECT_EQ(ReadBack(in_order_, buffer_, b.size()), b);
	for (cl_event e : {first, marker, copy})
	{
		EXPECT_EQ(Status(e), CL_COMPLETE);
		EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
	}
	EXPECT_EQ(clReleaseMemObject(source), CL_SUCCESS);
}

// A user event set to an error, or a command that ended in error because it waited for one.
enum class Failure
{
	UserEvent,
	Dependant
};

class FailedEventTest : public SyncTest
{
protected:
	// An event in error of the given kind, kept for release.
	cl_event Failed(Failure kind)
	{
		cl_int err = 1;
		cl_event user = clCreateUserEvent(context_, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		Keep(user);
		EXPECT_EQ(clSetUserEventStatus(user, -5), CL_SUCCESS);
		if (kind == Failure::UserEvent)
		{
			return user;
		}
		const cl_event dependant = Write(out_of_order_, 1, &user);
		EXPECT_EQ(clFlush(out_of_order_), CL_SUCCESS);
		EXPECT_LT(Status(dependant), 0);
		return dependant;
	}
	cl_event Done()
	{
		const cl_event write = Write(in_order_);
		EXPECT_EQ(clFinish(in_order_), CL_SUCCESS);
		return write;
	}
};

// clWaitForEvents answers CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST when any event of the list
// ended in error, wherever it stands in the list, and only then.
TEST_F(FailedEventTest, AWaitOnAnEventInErrorAnswersSo)
{
	for (const Failure kind : {Failure::UserEvent, Failure::Dependant})
	{
		SCOPED_TRACE(kind == Failure::UserEvent ? "a user event set to an error" : "a command that waited for one");
		const cl_event failed = Failed(kind);
		const cl_event done = Done();
		struct Case
		{
			const char* what;
			std::vector<cl_event> list;
			cl_int expected;
		};
		const Case cases[] = {
			{"alone", {failed}, CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST},
			{"first", {failed, done}, CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST},
			{"last", {done, failed}, CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST},
			{"not in the list", {done}, CL_SUCCESS},
		};
		for (const Case& c : cases)
		{
			EXPECT_EQ(clWaitForEvents(static_cast<cl_uint>(c.list.size()), c.list.data()), c.expected) << c.what;
		}
	}
	cl_int err = 1;
	cl_event completed = Keep(clCreateUserEvent(context_, &err));
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_EQ(clSetUserEventStatus(completed, CL_COMPLETE), CL_SUCCESS);
	EXPECT_EQ(clWaitForEvents(1, &completed), CL_SUCCESS) << "a user event set to CL_COMPLETE";
}

// Every blocking enqueue whose wait list holds an event in error answers
// CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST (a blocking map with a null pointer), on in-order
// and out-of-order queues; the same calls with a wait list of finished work succeed.
TEST_F(FailedEventTest, ABlockingEnqueueWaitingForAnEventInErrorAnswersSo)
{
	cl_int err = 1;
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	cl_mem image = clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, 2, 2, 0, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const size_t zero[3] = {0, 0, 0}, box[3] = {4, 2, 1}, texels[3] = {2, 2, 1};
	unsigned char* host = data_;
	// A map's answer: its error code, its mapping given back when it succeeded.
	const auto Mapped = [](cl_command_queue q, cl_mem m, void* p, cl_int e) {
		if (p != nullptr)
		{
			EXPECT_EQ(clEnqueueUnmapMemObject(q, m, p, 0, nullptr, nullptr), CL_SUCCESS);
		}
		EXPECT_EQ(p == nullptr, e != CL_SUCCESS);
		return e;
	};
	using Call = std::function<cl_int(cl_command_queue, cl_uint, const cl_event*)>;
	const struct
	{
		const char* what;
		Call call;
	} cases[] = {
		{"read buffer", [&](cl_command_queue q, cl_uint n, const cl_event* l) { return clEnqueueReadBuffer(q, buffer_, CL_TRUE, 0, 16, host, n, l, nullptr); }},
		{"write buffer", [&](cl_command_queue q, cl_uint n, const cl_event* l) { return clEnqueueWriteBuffer(q, buffer_, CL_TRUE, 0, 16, host, n, l, nullptr); }},
		{"read buffer rect", [&](cl_command_queue q, cl_uint n, const cl_event* l) { return clEnqueueReadBufferRect(q, buffer_, CL_TRUE, zero, zero, box, 0, 0, 0, 0, host, n, l, nullptr); }},
		{"write buffer rect", [&](cl_command_queue q, cl_uint n, const cl_event* l) { return clEnqueueWriteBufferRect(q, buffer_, CL_TRUE, zero, zero, box, 0, 0, 0, 0, host, n, l, nullptr); }},
		{"read image", [&](cl_command_queue q, cl_uint n, const cl_event* l) { return clEnqueueReadImage(q, image, CL_TRUE, zero, texels, 0, 0, host, n, l, nullptr); }},
		{"write image", [&](cl_command_queue q, cl_uint n, const cl_event* l) { return clEnqueueWriteImage(q, image, CL_TRUE, zero, texels, 0, 0, host, n, l, nullptr); }},
		{"map buffer", [&](cl_command_queue q, cl_uint n, const cl_event* l) {
			 cl_int e = 1;
			 void* p = clEnqueueMapBuffer(q, buffer_, CL_TRUE, CL_MAP_READ, 0, 16, n, l, nullptr, &e);
			 return Mapped(q, buffer_, p, e);
		 }},
		{"map image", [&](cl_command_queue q, cl_uint n, const cl_event* l) {
			 cl_int e = 1;
			 size_t pitch = 0;
			 void* p = clEnqueueMapImage(q, image, CL_TRUE, CL_MAP_READ, zero, texels, &pitch, nullptr, n, l, nullptr, &e);
			 return Mapped(q, image, p, e);
		 }},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		for (const cl_command_queue_properties properties : {cl_command_queue_properties(0),
		                                                     cl_command_queue_properties(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE)})
		{
			SCOPED_TRACE(properties == 0 ? "in-order" : "out-of-order");
			for (const Failure kind : {Failure::UserEvent, Failure::Dependant})
			{
				SCOPED_TRACE(kind == Failure::UserEvent ? "a user event set to an error" : "a command that waited for one");
				// A queue of its own: the commands after a failed one of an in-order queue fail with it.
				cl_command_queue queue = clCreateCommandQueue(context_, device_, properties, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				const cl_event waits[2] = {Done(), Failed(kind)};
				EXPECT_EQ(c.call(queue, 2, waits), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
				EXPECT_EQ(c.call(queue, 1, waits), CL_SUCCESS) << "a wait list of finished work";
				clFinish(queue);
				EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
			}
		}
	}
	EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
}

// A map or unmap that ends in error because it waited for an event in error did nothing: the
// mapping an unmap named stands, for the application to unmap again, and a map leaves none.
TEST_F(FailedEventTest, AMapOrUnmapEndedInErrorLeavesTheMappingsAsTheyWere)
{
	const auto mapCount = [&] {
		cl_uint count = 99;
		EXPECT_EQ(clGetMemObjectInfo(buffer_, CL_MEM_MAP_COUNT, sizeof count, &count, nullptr), CL_SUCCESS);
		return count;
	};
	cl_int err = 1;
	void* p = clEnqueueMapBuffer(in_order_, buffer_, CL_TRUE, CL_MAP_READ, 0, 16, 0, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const cl_event failed = Failed(Failure::UserEvent);
	cl_event unmap = nullptr, map = nullptr;
	ASSERT_EQ(clEnqueueUnmapMemObject(out_of_order_, buffer_, p, 1, &failed, &unmap), CL_SUCCESS);
	Keep(unmap);
	void* q = clEnqueueMapBuffer(out_of_order_, buffer_, CL_FALSE, CL_MAP_READ, 32, 16, 1, &failed, &map, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	Keep(map);
	clFinish(out_of_order_);
	EXPECT_LT(Status(unmap), 0);
	EXPECT_LT(Status(map), 0);
	EXPECT_EQ(mapCount(), 1u);
	EXPECT_EQ(clEnqueueUnmapMemObject(in_order_, buffer_, q, 0, nullptr, nullptr), CL_INVALID_VALUE)
		<< "the failed map's pointer is no mapping";
	EXPECT_EQ(clEnqueueUnmapMemObject(in_order_, buffer_, p, 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(clFinish(in_order_), CL_SUCCESS);
	EXPECT_EQ(mapCount(), 0u);
}

// What each event callback is given, kept with the status it was registered for.
struct CallbackLog
{
	std::mutex lock;
	std::condition_variable cond;
	std::vector<std::pair<cl_int, cl_int>> calls;  // {registered for, given}
	void Wait(size_t n)
	{
		std::unique_lock<std::mutex> guard(lock);
		cond.wait_for(guard, std::chrono::seconds(5), [&] { return calls.size() >= n; });
	}
	void Clear()
	{
		std::lock_guard<std::mutex> guard(lock);
		calls.clear();
	}
	std::vector<std::pair<cl_int, cl_int>> Sorted()
	{
		std::lock_guard<std::mutex> guard(lock);
		std::vector<std::pair<cl_int, cl_int>> sorted = calls;
		std::sort(sorted.begin(), sorted.end());
		return sorted;
	}
};

struct Registration
{
	CallbackLog* log;
	cl_int type;
};

void CL_CALLBACK OnStatus(cl_event, cl_int status, void* user)
{
	auto* r = static_cast<Registration*>(user);
	std::lock_guard<std::mutex> guard(r->log->lock);
	r->log->calls.emplace_back(r->type, status);
	r->log->cond.notify_all();
}

// A callback is called once its event has reached the status it was registered for, with that
// status: those for CL_SUBMITTED and CL_RUNNING while a copy the firmware holds is still running,
// the one for CL_COMPLETE once it has finished. A command that ends in error gives every callback
// the error, and so does a user event set to one.
TEST_F(SyncTest, CallbacksAreGivenTheStatusTheyWereRegisteredFor)
{
	CallbackLog log;
	std::vector<Registration> registrations;
	for (const cl_int type : {CL_COMPLETE, CL_RUNNING, CL_SUBMITTED})
	{
		registrations.push_back({&log, type});
	}
	const auto RegisterAll = [&](cl_event e) {
		for (Registration& r : registrations)
		{
			ASSERT_EQ(clSetEventCallback(e, r.type, OnStatus, &r), CL_SUCCESS);
		}
	};
	cl_int err = 1;
	cl_mem source = clCreateBuffer(context_, CL_MEM_READ_WRITE, sizeof(data_), nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	SvcTestFirmwareSetManual(true);
	cl_event copy = nullptr;
	ASSERT_EQ(clEnqueueCopyBuffer(in_order_, source, buffer_, 0, 0, sizeof(data_), 0, nullptr, &copy), CL_SUCCESS);
	Keep(copy);
	RegisterAll(copy);
	ASSERT_EQ(clFlush(in_order_), CL_SUCCESS);
	ASSERT_EQ(SvcTestFirmwarePending(), 1u) << "the copy went to the transfer queue";
	log.Wait(2);
	EXPECT_EQ(Status(copy), CL_RUNNING);
	EXPECT_EQ(log.Sorted(), (std::vector<std::pair<cl_int, cl_int>>{{CL_RUNNING, CL_RUNNING},
	                                                                 {CL_SUBMITTED, CL_SUBMITTED}}));
	SvcTestFirmwareRunReady();
	SvcTestFirmwareSetManual(false);
	ASSERT_EQ(clFinish(in_order_), CL_SUCCESS);
	log.Wait(3);
	EXPECT_EQ(log.Sorted(), (std::vector<std::pair<cl_int, cl_int>>{{CL_COMPLETE, CL_COMPLETE},
	                                                                 {CL_RUNNING, CL_RUNNING},
	                                                                 {CL_SUBMITTED, CL_SUBMITTED}}));
	EXPECT_EQ(clReleaseMemObject(source), CL_SUCCESS);

	// Ended in error: a user event set to -5 and a write behind it, with callbacks registered
	// before the error (a user event is CL_SUBMITTED from its creation) and after it.
	log.Clear();
	cl_event user = Keep(clCreateUserEvent(context_, &err));
	ASSERT_EQ(err, CL_SUCCESS);
	const cl_event write = Write(out_of_order_, 1, &user);
	RegisterAll(user);
	log.Wait(1);
	EXPECT_EQ(log.Sorted(), (std::vector<std::pair<cl_int, cl_int>>{{CL_SUBMITTED, CL_SUBMITTED}}));
	log.Clear();
	RegisterAll(write);
	ASSERT_EQ(clSetUserEventStatus(user, -5), CL_SUCCESS);
	ASSERT_EQ(clFinish(out_of_order_), CL_SUCCESS);
	const cl_int error = Status(write);
	EXPECT_LT(error, 0);
	RegisterAll(write);
	log.Wait(8);
	EXPECT_EQ(log.Sorted(), (std::vector<std::pair<cl_int, cl_int>>{{CL_COMPLETE, -5},
	                                                                 {CL_COMPLETE, error},
	                                                                 {CL_COMPLETE, error},
	                                                                 {CL_RUNNING, -5},
	                                                                 {CL_RUNNING, error},
	                                                                 {CL_RUNNING, error},
	                                                                 {CL_SUBMITTED, error},
	                                                                 {CL_SUBMITTED, error}}));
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
