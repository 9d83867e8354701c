// Fixture of the tests that reach libclcompute as applications do: through the OpenCL ICD loader
// (ocl-icd), which finds the library through the vendor file OCL_ICD_VENDORS names. The runtime's
// own state is out of reach here; what it holds is seen through the services stand-in's live
// handles, which return to their start once the last object is released and the runtime has torn
// itself down. A test whose work the firmware refused fails at tear-down, unless it called
// ExpectFirmwareFaults.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware_faults.h"
#include "gralloc_test.h"
#include "icd_env.h"
#include "svcbridge_test.h"

#define CL_MEM_USE_GRALLOC_PTR_VLT 0x10000000

typedef cl_int(CL_API_CALL* PFN_GrallocObjects)(cl_command_queue, cl_uint, const cl_mem*, cl_uint, const cl_event*,
                                                cl_event*);

// Handle kinds the runtime creates in the services while it is up.
inline const std::vector<std::string>& IcdHandleKinds()
{
	static const std::vector<std::string> kinds = {"connection", "devmem_context", "mutex",     "event",
	                                               "compute_context", "sync_prim_context", "cache_batch",
	                                               "suballoc",   "cpu_mapping",   "sync_prim", "devmem",
	                                               "device_mapping",  "deferred_task",  "transfer_context"};
	return kinds;
}

// An event's execution status (99 when the query fails).
inline cl_int IcdEventStatus(cl_event e)
{
	cl_int status = 99;
	EXPECT_EQ(clGetEventInfo(e, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr), CL_SUCCESS);
	return status;
}

// A context's notification callback: each text goes to the std::vector<std::string> the user data
// points at.
inline void CL_CALLBACK IcdKeepNote(const char* text, const void*, size_t, void* notes)
{
	static_cast<std::vector<std::string>*>(notes)->push_back(text);
}

// The shader-debugger library as a device has it installed: loaded (by path, so that the runtime's
// load by name finds this copy) and reporting no debugger attached. Kept for the process.
inline void* IcdDebuggerLibrary()
{
	static void* const module = dlopen(LMCDEBUGGER_PATH, RTLD_NOW | RTLD_LOCAL);
	return module;
}

class IcdTest : public ::testing::Test
{
protected:
	// One cycle first: process-wide mutexes the runtime creates on first use stay for the process.
	static void SetUpTestSuite()
	{
		ASSERT_NE(IcdDebuggerLibrary(), nullptr) << dlerror();
		cl_platform_id platform = nullptr;
		cl_device_id device = nullptr;
		ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
		ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
		ASSERT_EQ(clRetainDevice(device), CL_SUCCESS);
		ASSERT_EQ(clReleaseDevice(device), CL_SUCCESS);
	}

	void SetUp() override
	{
		faults_.Begin();
		// The last test's tear-down may still have a task on the deferred worker: the baseline is
		// taken once the worker is idle.
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		for (const std::string& kind : IcdHandleKinds()) baseline_.push_back(SvcTestLiveHandles(kind.c_str()));
		cl_uint n = 0;
		ASSERT_EQ(clGetPlatformIDs(1, &platform_, &n), CL_SUCCESS);
		ASSERT_EQ(n, 1u);
		ASSERT_EQ(clGetDeviceIDs(platform_, CL_DEVICE_TYPE_GPU, 1, &device_, nullptr), CL_SUCCESS);
		acquire_ = reinterpret_cast<PFN_GrallocObjects>(
			clGetExtensionFunctionAddressForPlatform(platform_, "clEnqueueAcquireGrallocObjectsVLT"));
		release_ = reinterpret_cast<PFN_GrallocObjects>(
			clGetExtensionFunctionAddressForPlatform(platform_, "clEnqueueReleaseGrallocObjectsVLT"));
		ASSERT_NE(acquire_, nullptr);
		ASSERT_NE(release_, nullptr);
		gralloc_ = GrallocTest();
		ASSERT_NE(gralloc_.alloc, nullptr);
	}
	void TearDown() override
	{
		for (native_handle_t* h : handles_) gralloc_.free(h);
		// Queued callbacks keep the runtime up until they have run.
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		ExpectServicesAtStart();
		faults_.End();
	}
	void ExpectFirmwareFaults() { faults_.Expect(); }
	// The runtime came up for the platform query and is torn down when the last object goes: a
	// device retained and released brings it down when nothing else is alive.
	void ExpectServicesAtStart()
	{
		EXPECT_EQ(clRetainDevice(device_), CL_SUCCESS);
		EXPECT_EQ(clReleaseDevice(device_), CL_SUCCESS);
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		ExpectHandlesAtBaseline();
	}
	// Every handle of the runtime given back: each kind's live count as at the start.
	void ExpectHandlesAtBaseline()
	{
		for (size_t i = 0; i < baseline_.size(); i++)
		{
			EXPECT_EQ(SvcTestLiveHandles(IcdHandleKinds()[i].c_str()), baseline_[i]) << IcdHandleKinds()[i];
		}
	}
	// The deferred worker goes idle within 5 s; a tear-down on it that never returns ends the
	// program with a failure instead of hanging the run.
	static void WaitForTheWorkerOrEnd()
	{
		if (!SvcTestDeferredWaitIdle(5000))
		{
			ADD_FAILURE() << "the worker is still busy: the tear-down on it does not return";
			std::fflush(stdout);
			std::_Exit(1);
		}
	}
	cl_mem GrallocBuffer(cl_context context)
	{
		native_handle_t* h = gralloc_.alloc(32, 32, 0x33, 4096);
		handles_.push_back(h);
		cl_int err = 1;
		cl_mem m = clCreateBuffer(context, CL_MEM_USE_GRALLOC_PTR_VLT, 0, h, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		return m;
	}

	cl_platform_id platform_ = nullptr;
	cl_device_id device_ = nullptr;
	PFN_GrallocObjects acquire_ = nullptr;
	PFN_GrallocObjects release_ = nullptr;
	GrallocTestControls gralloc_;
	std::vector<native_handle_t*> handles_;
	std::vector<int> baseline_;
	FirmwareFaultCheck faults_;
};
