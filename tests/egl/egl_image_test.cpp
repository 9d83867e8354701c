// The EGL library stand-in: image lookup, bind handles, bind counts.
#include <gtest/gtest.h>

#include "vltegl_test.h"

namespace {

TEST(EglImage, SourceLookupAndBinding)
{
	OCLEGLImageSource desc{};
	desc.ui32Width = 17;
	desc.ui32Height = 9;
	desc.ui32PixelFormat = 31;
	void* image = VLTEglTestCreateImage(&desc);
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(VLTEglTestLiveImages(), 1);

	OCLEGLImageSource* source = nullptr;
	ASSERT_EQ(KEGLGetImageSource(image, &source), 1u);
	EXPECT_EQ(source->ui32Width, 17u);
	EXPECT_EQ(source->ui32Height, 9u);
	EXPECT_EQ(source->ui32PixelFormat, 31u);
	ASSERT_NE(source->pvBindHandle, nullptr);
	EXPECT_NE(source->pvBindHandle, image);  // a handle of its own

	KEGLBindImage(source->pvBindHandle);
	KEGLBindImage(source->pvBindHandle);
	KEGLUnbindImage(source->pvBindHandle);
	// Two binds less one unbind.
	EXPECT_EQ(VLTEglTestBindCount(image), 1);

	VLTEglTestDestroyImage(image);
	EXPECT_EQ(VLTEglTestLiveImages(), 0);
	EXPECT_EQ(KEGLGetImageSource(image, &source), 0u);
	// -1 marks an image that is not known, as opposed to 0 for a live image that is not bound.
	EXPECT_EQ(VLTEglTestBindCount(image), -1);
}

TEST(EglImage, UnknownImagesAreRefused)
{
	int notAnImage = 0;
	OCLEGLImageSource* source = nullptr;
	EXPECT_EQ(KEGLGetImageSource(nullptr, &source), 0u);
	EXPECT_EQ(KEGLGetImageSource(&notAnImage, &source), 0u);
	// A refused lookup leaves the output pointer as it was.
	EXPECT_EQ(source, nullptr);
}

// Only a bind handle the library handed out binds: anything else leaves every bind count as it
// was and is counted as refused.
TEST(EglImage, BindCallsWithUnknownHandlesAreRefused)
{
	OCLEGLImageSource desc{};
	desc.ui32PixelFormat = 31;
	void* image = VLTEglTestCreateImage(&desc);
	void* gone = VLTEglTestCreateImage(&desc);
	OCLEGLImageSource* source = nullptr;
	ASSERT_EQ(KEGLGetImageSource(gone, &source), 1u);
	// Kept before the image is destroyed, because the lookup is refused afterwards.
	void* staleHandle = source->pvBindHandle;
	VLTEglTestDestroyImage(gone);
	int notAHandle = 0;

	const struct
	{
		const char* what;
		void* handle;
	} cases[] = {
		{"null", nullptr},
		{"the image itself", image},
		{"a destroyed image's handle", staleHandle},
		{"any other pointer", &notAHandle},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The counter keeps growing over the cases, so each case compares with its own starting
		// value.
		const int refused = VLTEglTestRefusedBinds();
		KEGLBindImage(c.handle);
		KEGLUnbindImage(c.handle);
		KEGLBindImage(c.handle);
		// The unbind counts as a refusal as well, which makes three per case.
		EXPECT_EQ(VLTEglTestRefusedBinds(), refused + 3);
		EXPECT_EQ(VLTEglTestBindCount(image), 0);
	}
	VLTEglTestDestroyImage(image);
}

} // namespace
