// The compiler probe with a compiler module present: its own process, since the module stays
// loaded once the test has opened it.
#include <dlfcn.h>

#include "runtime_fixture.h"

namespace {

using CompilerProbeTest = RuntimeTest;

TEST_F(CompilerProbeTest, AModuleWithAllFiveEntryPointsMakesCompilerAndLinkerAvailable)
{
	// Loaded by path first, the module is then found by its name "libclcompiler.so".
	void* module = dlopen(FAKE_COMPILER_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(module, nullptr) << dlerror();
	BringUp();
	cl_device_id device = Device();
	for (cl_device_info name : {CL_DEVICE_COMPILER_AVAILABLE, CL_DEVICE_LINKER_AVAILABLE})
	{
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

}  // namespace
