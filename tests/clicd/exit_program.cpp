// An application that launches a kernel, waits for it and returns from main with every OpenCL
// object still alive, as applications may. The launch leaves work to the runtime's background
// tasks (the kernel's recompiled variant); the process must end cleanly all the same. Given
// "in-flight", it returns without waiting instead, right after flushing the launch and a copy that
// waits for it (with a callback): the runtime's progress task is then at work as the process ends.
// Run by exit_test.cpp.
#include <dlfcn.h>

#include <cstring>

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include "icd_env.h"

int main(int argc, char** argv)
{
	const bool bInFlight = argc > 1 && std::strcmp(argv[1], "in-flight") == 0;
	// The compiler module the runtime loads by name, loaded by path first.
	if (dlopen(CLCOMPILER_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr)
	{
		return 2;
	}
	cl_platform_id platform = nullptr;
	cl_device_id device = nullptr;
	if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS ||
	    clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr) != CL_SUCCESS)
	{
		return 3;
	}
	cl_int err = CL_SUCCESS;
	cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
	cl_command_queue queue = clCreateCommandQueue(context, device, 0, &err);
	cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, 256, nullptr, &err);
	const char* source = "__kernel void fill(__global int* out, int n) { out[get_global_id(0)] = n; }";
	cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
	if (err != CL_SUCCESS || clBuildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS)
	{
		return 4;
	}
	cl_kernel kernel = clCreateKernel(program, "fill", &err);
	const cl_int n = 7;
	const size_t global = 64;
	cl_event launch = nullptr;
	if (err != CL_SUCCESS || clSetKernelArg(kernel, 0, sizeof(buffer), &buffer) != CL_SUCCESS ||
	    clSetKernelArg(kernel, 1, sizeof(n), &n) != CL_SUCCESS ||
	    clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, &launch) != CL_SUCCESS)
	{
		return 5;
	}
	if (!bInFlight)
	{
		return clFinish(queue) == CL_SUCCESS ? 0 : 6;
	}
	cl_mem copy = clCreateBuffer(context, CL_MEM_READ_WRITE, 256, nullptr, &err);
	cl_event copied = nullptr;
	if (err != CL_SUCCESS || clFlush(queue) != CL_SUCCESS ||
	    clEnqueueCopyBuffer(queue, buffer, copy, 0, 0, 256, 1, &launch, &copied) != CL_SUCCESS ||
	    clSetEventCallback(copied, CL_COMPLETE, [](cl_event, cl_int, void*) {}, nullptr) != CL_SUCCESS ||
	    clFlush(queue) != CL_SUCCESS)
	{
		return 7;
	}
	return 0;
}
