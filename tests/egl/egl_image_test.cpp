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
	EXPECT_EQ(source->pvBindHandle, image);

	KEGLBindImage(source->pvBindHandle);
	KEGLBindImage(source->pvBindHandle);
	KEGLUnbindImage(source->pvBindHandle);
	EXPECT_EQ(VLTEglTestBindCount(image), 1);

	VLTEglTestDestroyImage(image);
	EXPECT_EQ(VLTEglTestLiveImages(), 0);
	EXPECT_EQ(KEGLGetImageSource(image, &source), 0u);
	EXPECT_EQ(VLTEglTestBindCount(image), -1);
}

TEST(EglImage, UnknownImagesAreRefused)
{
	int notAnImage = 0;
	OCLEGLImageSource* source = nullptr;
	EXPECT_EQ(KEGLGetImageSource(nullptr, &source), 0u);
	EXPECT_EQ(KEGLGetImageSource(&notAnImage, &source), 0u);
	EXPECT_EQ(source, nullptr);
	KEGLBindImage(&notAnImage); // ignored, no crash
	KEGLUnbindImage(nullptr);
}

} // namespace
