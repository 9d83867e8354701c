// libFuzzer target of the device program binary reader: any bytes are read into a compiled
// program and released again; the reader must never pass the end of what it is given. A binary
// the reader accepts as an executable with kernels is then taken one step further, as an
// application would: a program made from it is built and every one of its kernels is created
// (code upload, data-sequencer program, constants) and released, so that a value the reader
// accepts but kernel creation misuses is reached too.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <hardware/hardware.h>

#include "opencl/runtime/ocl_binary.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_platform.h"
#include "opencl/runtime/ocl_program.h"
#include "svcbridge_test.h"

namespace {

// One context for every input: the runtime comes up once, with the compiler module the build
// binds to already loaded by path (its load by name then finds this copy).
cl_context Context(cl_device_id* pDevice)
{
	static cl_device_id device = nullptr;
	static cl_context context = [] {
		setenv(HW_MODULE_PATH_ENV, HWMODULE_DIR, 1);
		if (dlopen(CLCOMPILER_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr)
		{
			abort();
		}
		if (VLT_clGetDeviceIDs(nullptr, CL_DEVICE_TYPE_GPU, 1, &device, nullptr) != CL_SUCCESS)
		{
			abort();
		}
		cl_int err = 1;
		cl_context made = VLT_clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
		if (err != CL_SUCCESS)
		{
			abort();
		}
		return made;
	}();
	*pDevice = device;
	return context;
}

// What the reader accepted: an executable (not a module object or library) with kernels.
bool Accepted(const uint8_t* data, uint32_t size)
{
	LMCVARIDEX_CONTEXT context =
		LMCVaridexCreateContext(OCL_BinaryReaderAlloc, OCL_BinaryReaderFree, 0, nullptr, 0, 0, 0, 0, 0);
	OCLCompiledProgram* program = OCL_ParseProgramBinary(data, size, context);
	bool accepted = false;
	if (program != nullptr)
	{
		accepted = program->i32ResultCode == OCL_COMPILE_OK && program->ui32NumKernels != 0 &&
		           program->ui32Tag != OCL_TAG_BOBJ && program->ui32Tag != OCL_TAG_BLIB;
		OCL_FreeReadProgramParts(program);
		free(program);
	}
	LMCVaridexDestroyContext(context);
	return accepted;
}

// The program of the binary built, and each of its kernels created and released.
void MakeKernels(const uint8_t* data, size_t size)
{
	cl_device_id device = nullptr;
	cl_context context = Context(&device);
	cl_int status = 1, err = 1;
	cl_program program = VLT_clCreateProgramWithBinary(context, 1, &device, &size, &data, &status, &err);
	if (program == nullptr)
	{
		return;
	}
	if (VLT_clBuildProgram(program, 1, &device, "", nullptr, nullptr) == CL_SUCCESS)
	{
		cl_uint count = 0;
		if (VLT_clCreateKernelsInProgram(program, 0, nullptr, &count) == CL_SUCCESS && count != 0)
		{
			std::vector<cl_kernel> kernels(count, nullptr);
			cl_uint made = 0;
			VLT_clCreateKernelsInProgram(program, count, kernels.data(), &made);
			for (cl_uint i = 0; i < made && i < count; i++)
			{
				if (kernels[i] != nullptr && VLT_clReleaseKernel(kernels[i]) != CL_SUCCESS)
				{
					abort();
				}
			}
		}
	}
	if (VLT_clReleaseProgram(program) != CL_SUCCESS)
	{
		abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size > UINT32_MAX)
	{
		return 0;
	}
	// An exact-size copy, so that a read past the end is caught.
	std::vector<uint8_t> bytes(data, data + size);
	if (Accepted(bytes.data(), uint32_t(size)))
	{
		MakeKernels(bytes.data(), bytes.size());
	}
	SvcTestClearDebug(); // what the reader and the runtime reported
	return 0;
}
