// The ICD entry: which dispatch slots are filled (against the slot list of the 1.2 table), the
// extension-function lookup by exact name, and the platform check of its per-platform form.
#include <cstring>

#include "opencl/runtime/ocl_icd.h"
#include "runtime_fixture.h"

namespace {

// Slots of the 1.2 table the runtime leaves null: the GL and Direct3D 10 sharing, the
// device-fission extension and GL events, and everything from clCreateFromGLTexture on but the
// three EGL image functions (119 to 121), which the ICD loader calls through the table.
bool ExpectedNull(size_t slot)
{
	return (slot >= 66 && slot <= 80) || (slot >= 89 && slot <= 92) || (slot >= 108 && (slot < 119 || slot > 121));
}

TEST(DispatchTable, FilledSlotsMatchTheTableOfOpenCL12)
{
	const auto* slots = static_cast<void* const*>(OCL_GetDispatchTable());
	const size_t count = sizeof(cl_icd_dispatch) / sizeof(void*);
	ASSERT_GE(count, 119u);
	size_t filled = 0;
	for (size_t i = 0; i < count; i++)
	{
		EXPECT_EQ(slots[i] == nullptr, ExpectedNull(i)) << "slot " << i;
		filled += slots[i] != nullptr;
	}
	EXPECT_EQ(filled, 92u);
	const auto* table = static_cast<const cl_icd_dispatch*>(OCL_GetDispatchTable());
	EXPECT_EQ(reinterpret_cast<void*>(table->clGetPlatformIDs), reinterpret_cast<void*>(VLT_clGetPlatformIDs));
	EXPECT_EQ(reinterpret_cast<void*>(table->clGetExtensionFunctionAddress),
	          reinterpret_cast<void*>(VLT_clGetExtensionFunctionAddress));
}

TEST(ExtensionLookup, SixNamesByExactName)
{
	const char* names[] = {"clIcdGetPlatformIDsKHR",          "clCreateFromEGLImageKHR",
	                       "clEnqueueAcquireEGLObjectsKHR",   "clEnqueueReleaseEGLObjectsKHR",
	                       "clEnqueueAcquireGrallocObjectsVLT", "clEnqueueReleaseGrallocObjectsVLT"};
	for (const char* name : names)
	{
		EXPECT_NE(VLT_clGetExtensionFunctionAddress(name), nullptr) << name;
		EXPECT_EQ(VLT_clGetExtensionFunctionAddressForPlatform(nullptr, name), VLT_clGetExtensionFunctionAddress(name));
		std::string lower = name;
		lower[0] = 'C';
		EXPECT_EQ(VLT_clGetExtensionFunctionAddress(lower.c_str()), nullptr) << lower;
	}
	EXPECT_EQ(VLT_clGetExtensionFunctionAddress("clGetPlatformIDs"), nullptr) << "exported, not an extension";
	EXPECT_EQ(VLT_clGetExtensionFunctionAddress(nullptr), nullptr);
	EXPECT_EQ(VLT_clGetExtensionFunctionAddress("clIcdGetPlatformIDsKHRx"), nullptr);
}

class ExtensionPlatformTest : public RuntimeTest
{
};

TEST_F(ExtensionPlatformTest, OnlyTheRuntimesPlatformLooksUp)
{
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	EXPECT_NE(VLT_clGetExtensionFunctionAddressForPlatform(gc->psPlatform, "clEnqueueAcquireGrallocObjectsVLT"), nullptr);
	_cl_platform_id other{OCL_GetDispatchTable(), 1};
	EXPECT_EQ(VLT_clGetExtensionFunctionAddressForPlatform(&other, "clEnqueueAcquireGrallocObjectsVLT"), nullptr);

	// The ICD entry answers as clGetPlatformIDs does.
	auto icd = reinterpret_cast<cl_int (*)(cl_uint, cl_platform_id*, cl_uint*)>(
		VLT_clGetExtensionFunctionAddress("clIcdGetPlatformIDsKHR"));
	cl_platform_id platform = nullptr;
	cl_uint n = 0;
	EXPECT_EQ(icd(1, &platform, &n), CL_SUCCESS);
	EXPECT_EQ(platform, gc->psPlatform);
	EXPECT_EQ(n, 1u);
	EXPECT_EQ(icd(0, &platform, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(platform->pvDispatch, OCL_GetDispatchTable());
	EXPECT_EQ(gc->asDevices[0].pvDispatch, OCL_GetDispatchTable());
}

}  // namespace
