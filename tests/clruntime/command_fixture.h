// Fixture of the tests that enqueue commands: a context that records its notifications, queues,
// gralloc buffers (the acquire and release commands are the ones that run on the host), and the
// extension entry points looked up by name as an application would.
#pragma once

#include <string>
#include <vector>

#include "gralloc_test.h"
#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_graph.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_syncobj.h"
#include "runtime_fixture.h"

// Gives command tests a queue, gralloc-backed buffers and the two extension calls, with checked
// cleanup afterwards. SetUp looks the acquire and release functions up by name, and both share
// this one signature. Queue and GrallocBuffer note what they create in vectors, which TearDown
// walks from the objects down to the native handles. Events are not tracked, so a test releases
// those it gets from UserEvent or through an out pointer.
typedef cl_int(CL_API_CALL* PFN_SharedObjects)(cl_command_queue, cl_uint, const cl_mem*, cl_uint, const cl_event*,
                                               cl_event*);

class ClCommandTest : public NotingContextTest
{
protected:
	void SetUp() override
	{
		NotingContextTest::SetUp();
		acquire_ = reinterpret_cast<PFN_SharedObjects>(
			VLT_clGetExtensionFunctionAddress("clEnqueueAcquireGrallocObjectsVLT"));
		release_ = reinterpret_cast<PFN_SharedObjects>(
			VLT_clGetExtensionFunctionAddress("clEnqueueReleaseGrallocObjectsVLT"));
		gralloc_ = GrallocTest();
		// A fatal failure here makes googletest skip the test body, though TearDown still runs.
		ASSERT_NE(gralloc_.alloc, nullptr);
	}
	void TearDown() override
	{
		// Buffers go before the native handles they were created over, so no buffer outlives its
		// memory.
		for (cl_mem m : buffers_) EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
		for (cl_command_queue q : queues_) EXPECT_EQ(VLT_clReleaseCommandQueue(q), CL_SUCCESS);
		if (ctx_ != nullptr)
		{
			EXPECT_EQ(VLT_clReleaseContext(ctx_), CL_SUCCESS);
			ctx_ = nullptr;
		}
		for (native_handle_t* h : handles_) gralloc_.free(h);
		NotingContextTest::TearDown();
	}

	cl_command_queue Queue(cl_command_queue_properties props = 0)
	{
		cl_int err = 1;
		cl_command_queue q = VLT_clCreateCommandQueue(ctx_, device_, props, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		queues_.push_back(q);
		return q;
	}
	// A buffer over a fresh gralloc buffer.
	cl_mem GrallocBuffer()
	{
		native_handle_t* h = gralloc_.alloc(16, 16, 0x33, 4096);
		handles_.push_back(h);
		cl_int err = 1;
		// The native handle travels in the host pointer argument, and the size is given as 0.
		cl_mem m = VLT_clCreateBuffer(ctx_, CL_MEM_USE_GRALLOC_PTR_VLT, 0, h, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		buffers_.push_back(m);
		return m;
	}
	cl_event UserEvent()
	{
		cl_int err = 1;
		cl_event e = VLT_clCreateUserEvent(ctx_, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		return e;
	}
	cl_int Acquire(cl_command_queue q, cl_mem m, std::vector<cl_event> waits, cl_event* out)
	{
		// OpenCL wants a null wait list when the count is 0, so an empty vector must not pass its
		// data pointer.
		return acquire_(q, 1, &m, static_cast<cl_uint>(waits.size()), waits.empty() ? nullptr : waits.data(), out);
	}
	cl_int Release(cl_command_queue q, cl_mem m, std::vector<cl_event> waits, cl_event* out)
	{
		return release_(q, 1, &m, static_cast<cl_uint>(waits.size()), waits.empty() ? nullptr : waits.data(), out);
	}
	cl_int Status(cl_event e)
	{
		// 99 is no execution status (those run from CL_COMPLETE, 0, to CL_QUEUED, 3, with errors
		// negative), so an unwritten answer stands out.
		cl_int status = 99;
		EXPECT_EQ(VLT_clGetEventInfo(e, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
		          CL_SUCCESS);
		return status;
	}
	PFN_SharedObjects acquire_ = nullptr;
	PFN_SharedObjects release_ = nullptr;
	GrallocTestControls gralloc_;
	std::vector<native_handle_t*> handles_;
	std::vector<cl_mem> buffers_;
	std::vector<cl_command_queue> queues_;
};
