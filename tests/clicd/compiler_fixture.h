// Fixture of the ICD tests that build programs: the compiler module is loaded by path first (the
// runtime then finds it by the name it loads), and one program is built, its binary taken and a
// kernel made before any test, so that the process-wide mutexes those create stay for the process.
#pragma once

#include <dlfcn.h>

#include "icd_fixture.h"

// The binary of a program of one device, as CL_PROGRAM_BINARIES hands it out.
inline std::vector<unsigned char> ProgramBinary(cl_program p)
{
	size_t size = 0;
	EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr), CL_SUCCESS);
	std::vector<unsigned char> binary(size);
	unsigned char* out = binary.data();
	EXPECT_EQ(clGetProgramInfo(p, CL_PROGRAM_BINARIES, sizeof(out), &out, nullptr), CL_SUCCESS);
	return binary;
}

// A program of the context made from a binary and built.
inline cl_program BuiltFromBinary(cl_context context, cl_device_id device, const std::vector<unsigned char>& binary)
{
	const unsigned char* bytes = binary.data();
	const size_t size = binary.size();
	cl_int err = 1;
	cl_program p = clCreateProgramWithBinary(context, 1, &device, &size, &bytes, nullptr, &err);
	EXPECT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(clBuildProgram(p, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
	return p;
}

class CompilerIcdTest : public IcdTest
{
protected:
	static void SetUpTestSuite()
	{
		IcdTest::SetUpTestSuite();
		module_ = dlopen(CLCOMPILER_PATH, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(module_, nullptr) << dlerror();
		cl_platform_id platform = nullptr;
		cl_device_id device = nullptr;
		ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
		ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
		cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
		const char* source = "__kernel void k() {}";
		cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, nullptr);
		ASSERT_EQ(clBuildProgram(program, 0, nullptr, "", nullptr, nullptr), CL_SUCCESS);
		size_t size = 0;
		ASSERT_EQ(clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr), CL_SUCCESS);
		cl_kernel kernel = clCreateKernel(program, "k", nullptr);
		ASSERT_NE(kernel, nullptr);
		ASSERT_EQ(clReleaseKernel(kernel), CL_SUCCESS);
		ASSERT_EQ(clReleaseProgram(program), CL_SUCCESS);
		ASSERT_EQ(clReleaseContext(context), CL_SUCCESS);
	}
	static void TearDownTestSuite() { dlclose(module_); }

	void SetUp() override
	{
		IcdTest::SetUp();
		cl_int err = 1;
		context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
	}
	void TearDown() override
	{
		EXPECT_EQ(clReleaseContext(context_), CL_SUCCESS);
		IcdTest::TearDown();
	}

	static inline void* module_ = nullptr;
	cl_context context_ = nullptr;
};
