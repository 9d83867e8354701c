// The compiler probe with a compiler module present: its own process, since the module stays
// loaded once the test has opened it.
#include <dlfcn.h>

#include "opencl/runtime/ocl_program.h"
#include "runtime_fixture.h"

namespace {

using CompilerProbeTest = RuntimeTest;

// Opens the fake module ahead of the runtime, then asks for compiler and linker availability.
// Either query has to find five entry points and unload the library again, which leaves the test's
// own dlopen handle as the one to close at the end.
TEST_F(CompilerProbeTest, AModuleWithAllFiveEntryPointsMakesCompilerAndLinkerAvailable)
{
	// Loaded by path first, the module is then found by its name "libclcompiler.so".
	void* module = dlopen(FAKE_COMPILER_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(module, nullptr) << dlerror();
	BringUp();
	cl_device_id device = Device();
	for (cl_device_info name : {CL_DEVICE_COMPILER_AVAILABLE, CL_DEVICE_LINKER_AVAILABLE})
	{
		// Clearing the record per query makes the counts below belong to one probe: the second
		// query must also do five lookups, so the answer is not kept from the first.
		SvcTestClearCalls();
		cl_bool available = CL_FALSE;
		ASSERT_EQ(VLT_clGetDeviceInfo(device, name, sizeof(available), &available, nullptr), CL_SUCCESS);
		EXPECT_EQ(available, CL_TRUE);
		EXPECT_EQ(SvcTestCallsOf("LMCSRVGetLibFuncAddr").size(), 5u);
		EXPECT_EQ(SvcTestCallsOf("LMCSRVUnloadLibrary").size(), 1u) << "the probe leaves nothing loaded";
	}
	EXPECT_FALSE(Logged("Unable to load all API entry points of compiler module.\n"));
	dlclose(module);
}

// The same module satisfies the five-entry probe but not a build, which needs nine.
TEST_F(CompilerProbeTest, AModuleWithoutAllNineEntryPointsIsUnloadedAndTriedAgain)
{
	void* module = dlopen(FAKE_COMPILER_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(module, nullptr) << dlerror();
	BringUp();
	cl_device_id device = Device();
	cl_context context = VLT_clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
	const char* source = "__kernel void k() {}";
	cl_program program = VLT_clCreateProgramWithSource(context, 1, &source, nullptr, nullptr);
	// The second round shows that a failed load leaves no half-filled state behind: it must load,
	// fail and unload just as the first did.
	for (int attempt = 0; attempt < 2; attempt++)
	{
		SvcTestClearCalls();
		SvcTestClearDebug();
		EXPECT_EQ(VLT_clBuildProgram(program, 0, nullptr, "", nullptr, nullptr), CL_COMPILER_NOT_AVAILABLE);
		EXPECT_TRUE(Logged("Failed to load compiler function table"));
		EXPECT_TRUE(Logged("Failed to load OCL compiler module."));
		EXPECT_EQ(SvcTestCallsOf("LMCSRVLoadLibrary").size(), 1u) << "loaded again by each build";
		EXPECT_EQ(SvcTestCallsOf("LMCSRVUnloadLibrary").size(), 1u);
		// The program is marked as failed even though no compiler ran.
		EXPECT_EQ(program->eBuildStatus, CL_BUILD_ERROR);
	}
	EXPECT_EQ(VLT_clReleaseProgram(program), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseContext(context), CL_SUCCESS);
	dlclose(module);
}

}  // namespace
