// EGL library loading into the global context, its entry points, and the EGL format table.
#include <gtest/gtest.h>

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_egl.h"
#include "runtime_fixture.h"
#include "vltegl_test.h"

namespace {

// These tests load the EGL library into the global context, call through the function table stored
// there, and unload it again, by hand or through ShutDown. Loading needs BringUp first, and the
// handle and the table live in the context as hEGLLibrary and psEGLFuncs. Load and unload return 1
// for success and 0 for failure. Faults injected into the service calls check what state each
// failure leaves behind. The image source callback and the pixel format table are tested without a
// global context.
class EGLLibraryTest : public RuntimeTest
{
};

// BringUp is deliberately not called, so the load has no context to store a handle in and must
// stop before reaching the services.
TEST_F(EGLLibraryTest, NoGlobalContextLoadsNothing)
{
	EXPECT_EQ(OCL_LoadVLTEGLLibrary(), 0u);
	EXPECT_EQ(OCL_UnloadVLTEGLLibrary(nullptr), 0u);
	EXPECT_TRUE(SvcTestCallsOf("LMCSRVLoadLibrary").empty());
}

TEST_F(EGLLibraryTest, LoadsOnceAndUnloads)
{
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	SvcTestClearCalls();
	ASSERT_EQ(OCL_LoadVLTEGLLibrary(), 1u);
	ASSERT_NE(gc->hEGLLibrary, nullptr);
	ASSERT_NE(gc->psEGLFuncs, nullptr);
	const auto loads = SvcTestCallsOf("LMCSRVLoadLibrary");
	ASSERT_EQ(loads.size(), 1u);
	EXPECT_EQ(loads[0].texts[0], "libVLTegl.so");
	std::vector<std::string> names;
	for (const SvcCall& c : SvcTestCallsOf("LMCSRVGetLibFuncAddr"))
	{
		names.push_back(c.texts[0]);
	}
	// The three entry points are looked up by name in exactly this order, which the fault test
	// below relies on when it fails the third lookup.
	EXPECT_EQ(names, (std::vector<std::string>{"KEGLGetImageSource", "KEGLBindImage", "KEGLUnbindImage"}));

	void* handle = gc->hEGLLibrary;
	// A repeated load counts as success: it logs a message, but loads nothing and keeps the
	// existing handle.
	EXPECT_EQ(OCL_LoadVLTEGLLibrary(), 1u);
	EXPECT_TRUE(Logged("OCL_LoadVLTEGLLibrary: Has already been initialised", 2));
	EXPECT_EQ(SvcTestCallsOf("LMCSRVLoadLibrary").size(), 1u);
	EXPECT_EQ(gc->hEGLLibrary, handle);

	EXPECT_EQ(OCL_UnloadVLTEGLLibrary(gc), 1u);
	EXPECT_EQ(gc->hEGLLibrary, nullptr);
	EXPECT_EQ(gc->psEGLFuncs, nullptr);
	// Unloading when nothing is loaded also succeeds, and the count below shows that it makes no
	// second service call.
	EXPECT_EQ(OCL_UnloadVLTEGLLibrary(gc), 1u);
	EXPECT_EQ(SvcTestCallsOf("LMCSRVUnloadLibrary").size(), 1u);
}

TEST_F(EGLLibraryTest, TearDownUnloadsTheLibrary)
{
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	ASSERT_EQ(OCL_LoadVLTEGLLibrary(), 1u);
	SvcTestClearCalls();
	// Destroying the global context has to release a library that is still loaded; the caller need
	// not unload it first.
	ShutDown();
	EXPECT_EQ(SvcTestCallsOf("LMCSRVUnloadLibrary").size(), 1u);
	EXPECT_FALSE(Logged("OCL_DestroyGlobalContext: Failed to unload EGL"));
}

TEST_F(EGLLibraryTest, LoadFailuresLeaveNothingLoaded)
{
	struct Case
	{
		const char* function;
		// Which call to the function fails, counted from 1. With 3, two entry points have already
		// been resolved, so a partly filled table must be dropped and the library released.
		uint32_t nth;
		const char* message;
	};
	const Case cases[] = {
		{"LMCSRVLoadLibrary", 1, "OCL_LoadVLTEGLLibrary: Failed to load libVLTegl.so"},
		{"LMCSRVGetLibFuncAddr", 1, "OCL_LoadVLTEGLLibrary: Failed to retrieve entrypoints."},
		{"LMCSRVGetLibFuncAddr", 3, "OCL_LoadVLTEGLLibrary: Failed to retrieve entrypoints."},
	};
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	// Taken before the loop, so a handle left open by any failing row shows up as a difference.
	const int libraries = SvcTestLiveHandles("library");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
		SvcTestClearDebug();
		SvcTestFailCall(c.function, c.nth);
		EXPECT_EQ(OCL_LoadVLTEGLLibrary(), 0u);
		SvcTestClearFaults();
		EXPECT_TRUE(Logged(c.message, 2));
		EXPECT_EQ(gc->hEGLLibrary, nullptr);
		EXPECT_EQ(gc->psEGLFuncs, nullptr);
		EXPECT_EQ(SvcTestLiveHandles("library"), libraries);
	}
	// A later load still works.
	EXPECT_EQ(OCL_LoadVLTEGLLibrary(), 1u);
}

// A failed unload drops the function table but keeps the library handle, so the call can be
// repeated. The retry must work with the table already null.
TEST_F(EGLLibraryTest, FailedUnloadKeepsTheHandle)
{
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	ASSERT_EQ(OCL_LoadVLTEGLLibrary(), 1u);
	void* handle = gc->hEGLLibrary;
	SvcTestFailCall("LMCSRVUnloadLibrary", 1);
	EXPECT_EQ(OCL_UnloadVLTEGLLibrary(gc), 0u);
	SvcTestClearFaults();
	EXPECT_EQ(gc->hEGLLibrary, handle);
	EXPECT_EQ(gc->psEGLFuncs, nullptr);
	EXPECT_EQ(OCL_UnloadVLTEGLLibrary(gc), 1u);
	EXPECT_EQ(gc->hEGLLibrary, nullptr);
}

TEST_F(EGLLibraryTest, EntryPointsReachTheEGLLibrary)
{
	OCLContext* gc = BringUp();
	ASSERT_NE(gc, nullptr);
	ASSERT_EQ(OCL_LoadVLTEGLLibrary(), 1u);
	const OCLEGLFuncs* funcs = static_cast<const OCLEGLFuncs*>(gc->psEGLFuncs);

	OCLEGLImageSource desc{};
	desc.ui32Width = 64;
	desc.ui32Height = 32;
	desc.ui32PixelFormat = 84;
	void* image = VLTEglTestCreateImage(&desc);
	OCLEGLImageSource* source = nullptr;
	ASSERT_NE(funcs->pfnGetImageSource(image, &source), 0u);
	ASSERT_NE(source, nullptr);
	EXPECT_EQ(source->ui32Width, 64u);
	EXPECT_EQ(source->ui32Height, 32u);
	EXPECT_EQ(source->ui32PixelFormat, 84u);
	// Binding takes the handle from the returned source, not the image itself, yet the count goes
	// up on the image the source came from.
	funcs->pfnBindImage(source->pvBindHandle);
	EXPECT_EQ(VLTEglTestBindCount(image), 1);
	funcs->pfnUnbindImage(source->pvBindHandle);
	EXPECT_EQ(VLTEglTestBindCount(image), 0);

	// The address of an ordinary variable stands for a pointer that is not an EGL image; the
	// lookup must answer 0 for it.
	int dummy = 0;
	EXPECT_EQ(funcs->pfnGetImageSource(&dummy, &source), 0u);
	VLTEglTestDestroyImage(image);
	EXPECT_EQ(VLTEglTestLiveImages(), 0);
}

// The EGL library obtains the image-source callback from any context handle, the null one included,
// at the callback's native width; a buffer sized for two 32-bit words is refused.
TEST_F(EGLLibraryTest, TheImageSourceCallbackIsAnsweredAtItsNativeWidth)
{
	// Adapts the context query to the signature the EGL side expects, with an untyped context
	// pointer and a plain int32_t result.
	auto getInfo = [](void* context, uint32_t name, size_t size, void* value, size_t* sizeRet) -> int32_t {
		return VLT_clGetContextInfo(static_cast<cl_context>(context), name, size, value, sizeRet);
	};
	PFN_OCLGetImageSource callback = nullptr;
	ASSERT_EQ(KEGLGetCLImageSourceCallback(getInfo, nullptr, &callback), 1u) << "no global context needed";
	EXPECT_EQ(callback, &OCLGetImageSource);

	// Eight bytes in total, less than the query's answer needs. The words start at zero so that a
	// partial write would be visible.
	uint32_t twoWords[2] = {0, 0};
	size_t size = 0;
	EXPECT_EQ(VLT_clGetContextInfo(nullptr, VLTEGL_CL_IMAGE_SOURCE_QUERY, sizeof(twoWords), twoWords, &size),
	          CL_INVALID_VALUE);
	// The required size is reported even though the call is refused, so a caller can learn how
	// large its buffer must be.
	EXPECT_EQ(size, sizeof(VLTEGLImageSourceQuery));
	EXPECT_EQ(twoWords[0], 0u) << "nothing written into a buffer too small";
	// A null value pointer is refused too when no size is asked for, although the stated 64 bytes
	// would be enough.
	EXPECT_EQ(VLT_clGetContextInfo(nullptr, VLTEGL_CL_IMAGE_SOURCE_QUERY, 64, nullptr, nullptr), CL_INVALID_VALUE);

	// The EGL side refuses an answer of another size, as from a runtime that cut the pointer.
	auto cutInfo = [](void*, uint32_t, size_t, void* value, size_t* sizeRet) -> int32_t {
		static_cast<uint32_t*>(value)[0] = 1;
		*sizeRet = 8;
		return 0;
	};
	EXPECT_EQ(KEGLGetCLImageSourceCallback(cutInfo, nullptr, &callback), 0u);

	OCLEGLImageSource source{};
	// Both calls must be refused with 5: one names target 0x6011, the other uses
	// VLTEGL_CL_IMAGE_TARGET but has a null third argument.
	EXPECT_EQ(OCLGetImageSource(nullptr, 0x6011, &source, &source), 5u);
	EXPECT_EQ(OCLGetImageSource(nullptr, VLTEGL_CL_IMAGE_TARGET, nullptr, &source), 5u);
}

// A plain TEST without the fixture, because the format lookup needs no runtime.
TEST(EGLFormatTest, PixelFormatCodes)
{
	struct Case
	{
		uint32_t code;
		cl_channel_order order;
		cl_channel_type type;
		// Bytes per pixel, so CL_RGBA with 8-bit channels gives 4 and the 565 format, 5 + 6 + 5 =
		// 16 bits, gives 2.
		uint32_t size;
	};
	const Case cases[] = {
		{31, CL_RGBA, CL_UNORM_INT8, 4}, {61, CL_RG, CL_UNORM_INT8, 2},
		{75, CL_R, CL_UNORM_INT8, 1},    {84, CL_RGB, CL_UNORM_SHORT_565, 2},  // two bytes a 565 pixel
		{87, CL_BGRA, CL_UNORM_INT8, 4}, {173, 0x40D0, CL_UNORM_INT8, 1},
		{177, 0x40D1, CL_UNORM_INT8, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.code);
		cl_image_format format{};
		uint32_t size = 0;
		ASSERT_EQ(OCL_EGLImageFormat(c.code, &format, &size), CL_SUCCESS);
		EXPECT_EQ(format.image_channel_order, c.order);
		EXPECT_EQ(format.image_channel_data_type, c.type);
		EXPECT_EQ(size, c.size);
	}
	// 32, 85 and 174 each follow a supported code, so a lookup that accepted ranges instead of
	// exact codes would fail here; 0 and 0xFFFFFFFF cover the two ends.
	for (uint32_t code : {0u, 32u, 85u, 174u, 0xFFFFFFFFu})
	{
		cl_image_format format{};
		uint32_t size = 0;
		EXPECT_EQ(OCL_EGLImageFormat(code, &format, &size), CL_IMAGE_FORMAT_NOT_SUPPORTED) << code;
	}
}

} // namespace
