// Fixture of the runtime tests that bring the global context up: the gralloc module on the
// module path, a clean services stand-in, and a runtime torn down before and after each test,
// which then fails when the firmware refused work of the test (unless it called
// ExpectFirmwareFaults).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <hardware/hardware.h>

#include "clcompiler.h"
#include "firmware_faults.h"

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_platform.h"
#include "opencl/runtime/ocl_program.h"
#include "svcbridge_test.h"

// Handle kinds of the stand-in that the global context creates.
inline const std::vector<std::string>& RuntimeHandleKinds()
{
	static const std::vector<std::string> kinds = {"connection",        "devmem_context", "mutex",
	                                               "event",             "compute_context", "sync_prim_context",
	                                               "cache_batch",       "apphint_state",   "library",
	                                               "suballoc",          "cpu_mapping",     "sync_prim",
	                                               "user_mem",          "devmem",          "device_mapping",
	                                               "deferred_task",     "transfer_context"};
	return kinds;
}

// The descriptor of an image of the given type and extent; the other fields 0.
inline cl_image_desc ImageDesc(cl_mem_object_type type, size_t w, size_t h, size_t d, size_t layers)
{
	cl_image_desc desc{};
	desc.image_type = type;
	desc.image_width = w;
	desc.image_height = h;
	desc.image_depth = d;
	desc.image_array_size = layers;
	return desc;
}

// The description of an argument the kernel uses, its fields set by name: element size in bytes,
// vector width, pointer and by-value flags, kind (OCL_ARG_KIND_*) and address space
// (OCL_ARG_ADDRESS_*); the other fields 0.
inline OCLKernelArgDesc ArgDesc(uint32_t element, uint32_t width, uint32_t pointer, uint32_t by_value, uint32_t kind,
                                uint32_t address)
{
	OCLKernelArgDesc d{};
	d.ui32ElementSize = element;
	d.ui32VectorWidth = width;
	d.bPointer = pointer;
	d.bByValue = by_value;
	d.bUsed = 1;
	d.ui32Kind = kind;
	d.ui32AddressQualifier = address;
	return d;
}

// A program of the source built into an executable with the given number of empty kernel
// descriptions, for the test to fill as the binary reader would.
inline cl_program ProgramWithKernels(cl_context context, const char* source, uint32_t kernels)
{
	cl_int err = 1;
	cl_program program = VLT_clCreateProgramWithSource(context, 1, &source, nullptr, &err);
	if (err != CL_SUCCESS) return nullptr;
	auto* compiled = static_cast<OCLCompiledProgram*>(calloc(1, sizeof(OCLCompiledProgram)));
	compiled->ui32OwnedByRuntime = 1;
	compiled->ui32Tag = OCL_TAG_BEXE;
	compiled->ui32NumKernels = kernels;
	compiled->psKernels = static_cast<OCLKernelDesc*>(calloc(kernels, sizeof(OCLKernelDesc)));
	program->psCompiled = compiled;
	program->eBuildStatus = CL_BUILD_SUCCESS;
	return program;
}

class RuntimeTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		setenv(HW_MODULE_PATH_ENV, HWMODULE_DIR, 1);
		// One cycle first: process-wide mutexes created on first use stay for the process.
		SvcTestReset();
		cl_uint n = 0;
		VLT_clGetPlatformIDs(0, nullptr, &n);
		ShutDown();
	}

	void SetUp() override
	{
		SvcTestReset();
		ShutDown();
		SvcTestReset();
		faults_.Begin();
		for (const std::string& kind : RuntimeHandleKinds())
		{
			baseline_.push_back(SvcTestLiveHandles(kind.c_str()));
		}
	}

	void TearDown() override
	{
		// Callbacks still queued on the worker keep the runtime up until they have run.
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		SvcTestReset();
		ShutDown();
		ExpectNoLeaks();
		faults_.End();
	}

	void ExpectFirmwareFaults() { faults_.Expect(); }

	// Tears the runtime down through the API: a device retained and released.
	static void ShutDown()
	{
		OCLContext* gc = OCL_GetInitialisedGlobalContext();
		if (gc != nullptr)
		{
			ASSERT_EQ(gc->ui32LiveObjects, 0u) << "a test left objects alive";
			ASSERT_EQ(VLT_clRetainDevice(&gc->asDevices[0]), CL_SUCCESS);
			ASSERT_EQ(VLT_clReleaseDevice(&gc->asDevices[0]), CL_SUCCESS);
		}
		ASSERT_EQ(OCL_GetInitialisedGlobalContext(), nullptr);
	}

	static OCLContext* BringUp()
	{
		cl_uint n = 0;
		EXPECT_EQ(VLT_clGetPlatformIDs(0, nullptr, &n), CL_SUCCESS);
		return OCL_GetInitialisedGlobalContext();
	}

	static cl_device_id Device()
	{
		cl_device_id device = nullptr;
		EXPECT_EQ(VLT_clGetDeviceIDs(nullptr, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
		return device;
	}

	void ExpectNoLeaks()
	{
		for (size_t i = 0; i < baseline_.size(); i++)
		{
			EXPECT_EQ(SvcTestLiveHandles(RuntimeHandleKinds()[i].c_str()), baseline_[i])
				<< RuntimeHandleKinds()[i];
		}
	}

	static bool Logged(const std::string& text, uint32_t level = 0)
	{
		for (const SvcDebugRecord& r : SvcTestDebugCaptured())
		{
			if (r.text == text && (level == 0 || r.level == level) && r.file.empty() && r.line == 0)
			{
				return true;
			}
		}
		return false;
	}

	std::vector<int> baseline_;
	FirmwareFaultCheck faults_;
};

// A runtime that is up, with one context whose notifications are kept in notes_ (ctx_ may be
// released by a test that sets it to null).
class NotingContextTest : public RuntimeTest
{
protected:
	void SetUp() override
	{
		RuntimeTest::SetUp();
		SetHints();
		gc_ = BringUp();
		ASSERT_NE(gc_, nullptr);
		device_ = Device();
		ctx_ = VLT_clCreateContext(nullptr, 1, &device_, Note, this, nullptr);
		ASSERT_NE(ctx_, nullptr);
	}
	void TearDown() override
	{
		if (ctx_ != nullptr)
		{
			EXPECT_EQ(VLT_clReleaseContext(ctx_), CL_SUCCESS);
		}
		RuntimeTest::TearDown();
	}
	// App hints read when the runtime comes up.
	virtual void SetHints() {}
	bool Noted(const std::string& text) const
	{
		for (const std::string& n : notes_)
		{
			if (n == text) return true;
		}
		return false;
	}
	static void CL_CALLBACK Note(const char* text, const void*, size_t, void* self)
	{
		static_cast<NotingContextTest*>(self)->notes_.push_back(text);
	}

	OCLContext* gc_ = nullptr;
	cl_device_id device_ = nullptr;
	cl_context ctx_ = nullptr;
	std::vector<std::string> notes_;
};
