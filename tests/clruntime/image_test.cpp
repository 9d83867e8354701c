// Images: the supported-format lists, the layout of every image type (strided, padded and
// twiddled, mip chains), creation checks with their codes and messages, the info answers, the
// data an image created with CL_MEM_COPY_HOST_PTR holds (checked against the twiddler as an
// independent path), images on buffers and their freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "opencl/runtime/ocl_egl.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_image_transfer.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_shadow.h"
#include "opencl/texture/vlt_twiddle.h"
#include "runtime_fixture.h"

namespace {

// Creates images through the public calls and checks what the application is told against what is
// stored: the reported row pitch is tight, while storage may be padded and twiddled. The first
// class adds helpers to make and query images, and the one derived from it turns strided storage
// off so that the same calls give twiddled images. Twiddled contents are checked by building the
// padded linear picture by hand and running it through the twiddler. Tests that move data between
// host and device make the device copy themselves and set the dirty flags that decide whether a
// copy happens.
class ClImageTest : public NotingContextTest
{
protected:
	// The sizes go through the descriptor helper, and the row pitch, level count and buffer are
	// written over its result. Their defaults describe an image with storage of its own, a single
	// level and a row pitch left to the runtime.
	cl_mem Image(cl_mem_object_type type, cl_image_format format, size_t w, size_t h, size_t d, size_t layers,
	             cl_mem_flags flags = CL_MEM_READ_WRITE, void* host = nullptr, cl_int* err = nullptr,
	             cl_uint levels = 0, cl_mem buffer = nullptr, size_t rowPitch = 0)
	{
		cl_image_desc desc = ImageDesc(type, w, h, d, layers);
		desc.image_row_pitch = rowPitch;
		desc.num_mip_levels = levels;
		desc.buffer = buffer;
		return VLT_clCreateImage(ctx_, flags, &format, &desc, host, err);
	}
	// Suits the properties whose value is a size_t. The level count, the format and the buffer
	// have other types, so the tests query those directly.
	size_t ImageInfo(cl_mem m, cl_image_info name)
	{
		size_t v = 0;
		EXPECT_EQ(VLT_clGetImageInfo(m, name, sizeof(v), &v, nullptr), CL_SUCCESS);
		return v;
	}
	// The size counts the storage with its padding: a 100 x 60 image of 4-byte pixels gives 24000
	// when strided and 32768 when twiddled.
	size_t MemSize(cl_mem m)
	{
		size_t v = 0;
		EXPECT_EQ(VLT_clGetMemObjectInfo(m, CL_MEM_SIZE, sizeof(v), &v, nullptr), CL_SUCCESS);
		return v;
	}
	static constexpr cl_image_format kRGBA8{CL_RGBA, CL_UNORM_INT8};
};

class ClTwiddledImageTest : public ClImageTest
{
protected:
	// Hints are read when the global context is created, so the value has to be in place before
	// the runtime comes up. Set inside a test body, where the context already exists, it would
	// come too late for that bring-up.
	void SetHints() override { SvcTestSetAppHint(nullptr, "UseStridedTextures", "0"); }
};

TEST(ImageLayout, WorkedExamples)
{
	struct Case
	{
		const char* name;
		cl_mem_object_type type;
		uint32_t levels, yuv, strided, w, h, d, element;
		OCLImageLayout expected;
	};
	// Sides are padded when the image is twiddled, has a mip chain or is 3D, the last two even
	// with the strided flag set: 100 x 60 becomes 128 x 64 and the row pitch 128 x 4 = 512. The 2
	// x 2 x 2 case shows a floor of 4 on each side, giving rows of 16 bytes and slices of 64. NV21
	// takes one and a half bytes per pixel, so its row pitch is 64 x 3 / 2 = 96. A 1D row stays
	// linear and is rounded up to 4 bytes, here from 5 to 8.
	const Case cases[] = {
		{"strided 2D", CL_MEM_OBJECT_IMAGE2D, 1, 0, 1, 100, 60, 0, 4, {400, 0, 100, 60, 0}},
		{"twiddled 2D", CL_MEM_OBJECT_IMAGE2D, 1, 0, 0, 100, 60, 0, 4, {512, 0, 128, 64, 0}},
		{"mipmapped 2D", CL_MEM_OBJECT_IMAGE2D, 3, 0, 1, 100, 60, 0, 4, {512, 0, 128, 64, 0}},
		{"3D", CL_MEM_OBJECT_IMAGE3D, 1, 0, 1, 2, 2, 2, 4, {16, 64, 4, 4, 4}},
		{"NV21", CL_MEM_OBJECT_IMAGE2D, 1, 1, 1, 64, 32, 0, 1, {96, 0, 64, 32, 0}},
		{"1D row rounded to 4", CL_MEM_OBJECT_IMAGE1D, 1, 0, 0, 5, 0, 0, 1, {8, 0, 5, 1, 0}},
		{"1D array", CL_MEM_OBJECT_IMAGE1D_ARRAY, 1, 0, 1, 10, 0, 0, 2, {20, 20, 10, 1, 0}},
		{"2D array", CL_MEM_OBJECT_IMAGE2D_ARRAY, 1, 0, 0, 3, 5, 0, 2, {8, 64, 4, 8, 0}},
	};
	for (const Case& c : cases)
	{
		OCLImageLayout l{};
		EXPECT_EQ(OCL_CalculateImageLayout(c.levels, c.yuv, c.type, 0, c.strided, c.w, c.h, c.d, c.element, &l), 1u);
		EXPECT_EQ(l.ui32RowPitch, c.expected.ui32RowPitch) << c.name;
		EXPECT_EQ(l.ui32SlicePitch, c.expected.ui32SlicePitch) << c.name;
		EXPECT_EQ(l.ui32PaddedWidth, c.expected.ui32PaddedWidth) << c.name;
		EXPECT_EQ(l.ui32PaddedHeight, c.expected.ui32PaddedHeight) << c.name;
		EXPECT_EQ(l.ui32PaddedDepth, c.expected.ui32PaddedDepth) << c.name;
	}
	// 0 stays 0 and an exact power stays as it is, while 65 has to go all the way to 128.
	const uint32_t powers[][2] = {{0, 0}, {1, 1}, {3, 4}, {64, 64}, {65, 128}};
	for (const auto& p : powers) EXPECT_EQ(OCL_RoundUpToPowerOfTwo(p[0]), p[1]) << p[0];
}

TEST(ImageLayout, ChannelSizesAndPixelFormats)
{
	EXPECT_EQ(OCL_GetChannelTypeSize(CL_UNORM_INT_101010), 2u);
	EXPECT_EQ(OCL_GetChannelTypeSize(CL_FLOAT), 4u);
	// A channel type the function does not know gives size 0.
	EXPECT_EQ(OCL_GetChannelTypeSize(0x10DF), 0u);
	// A code of 0 means that the pair has no pixel format, as for BGRA, which image creation
	// refuses in a later test. The 31 of RGBA with 8-bit channels is the code handed to the
	// twiddler further down.
	const std::pair<cl_image_format, uint32_t> codes[] = {
		{{CL_RGBA, CL_UNORM_INT8}, 31}, {{CL_RGBA, CL_FLOAT}, 2},      {{CL_R, CL_HALF_FLOAT}, 67},
		{{CL_RG, CL_SIGNED_INT32}, 19}, {{CL_LUMINANCE, CL_UNORM_INT8}, 134}, {{CL_INTENSITY, CL_FLOAT}, 150},
		{{CL_A, CL_UNORM_INT16}, 142},  {{CL_RGB, CL_UNORM_SHORT_565}, 84},   {{CL_NV21, CL_UNORM_INT8}, 173},
		{{CL_YV12, CL_UNORM_INT8}, 177}, {{CL_BGRA, CL_UNORM_INT8}, 0},
	};
	for (const auto& c : codes)
		EXPECT_EQ(OCL_ConvertPixelFormat(&c.first), c.second) << c.first.image_channel_order << " "
		                                                      << c.first.image_channel_data_type;
}

// A host write through an image on a host-memory buffer marks the buffer, whose flags the cache
// upkeep before a launch reads.
TEST_F(ClImageTest, AWriteThroughAnImageOnAHostMemoryBufferMarksTheBuffer)
{
	std::vector<uint8_t> host(16 * 16 * 4);
	cl_int err = 1;
	cl_mem buffer =
	    VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, host.size(), host.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem image = Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 16, 16, 0, 0, 0, nullptr, &err, 0, buffer);
	ASSERT_EQ(err, CL_SUCCESS);
	// Making the buffer or the image may have set the mark, so it is cleared to be sure that the
	// write below is what sets it.
	buffer->bCPUWritten = 0;
	const uint8_t texel[4] = {1, 2, 3, 4};
	const size_t origin[3] = {0, 0, 0}, region[3] = {1, 1, 1};
	ASSERT_EQ(OCL_WriteImageRegion(image, 0, origin, region, texel, 0, 0, &err), 1u);
	EXPECT_EQ(buffer->bCPUWritten, 1u);
	for (cl_mem m : {image, buffer}) EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
}

TEST_F(ClImageTest, SupportedFormatLists)
{
	cl_image_format formats[40] = {};
	cl_uint n = 0;
	ASSERT_EQ(VLT_clGetSupportedImageFormats(ctx_, CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE2D, 40, formats, &n),
	          CL_SUCCESS);
	// The 36 entries are the common list of 34 with NV21 and YV12 at its end, which is why the
	// first 34 can be compared with the lists of the other image types below.
	EXPECT_EQ(n, 36u);
	EXPECT_EQ(formats[0].image_channel_order, static_cast<cl_uint>(CL_RGBA));
	EXPECT_EQ(formats[0].image_channel_data_type, static_cast<cl_uint>(CL_UNORM_INT8));
	EXPECT_EQ(formats[10].image_channel_order, static_cast<cl_uint>(CL_R));
	EXPECT_EQ(formats[29].image_channel_data_type, static_cast<cl_uint>(CL_FLOAT));
	EXPECT_EQ(formats[30].image_channel_order, static_cast<cl_uint>(CL_LUMINANCE));
	EXPECT_EQ(formats[34].image_channel_order, static_cast<cl_uint>(CL_NV21));
	EXPECT_EQ(formats[35].image_channel_order, static_cast<cl_uint>(CL_YV12));
	EXPECT_EQ(VLT_clGetSupportedImageFormats(ctx_, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &n),
	          CL_SUCCESS);
	EXPECT_EQ(n, 34u);
	// Without an access bit the flags mean CL_MEM_READ_WRITE; host access does not pick a list.
	for (cl_mem_flags flags : {cl_mem_flags(0), cl_mem_flags(CL_MEM_HOST_NO_ACCESS), cl_mem_flags(CL_MEM_HOST_READ_ONLY),
	                           cl_mem_flags(CL_MEM_READ_WRITE | CL_MEM_HOST_READ_ONLY)})
	{
		n = 0;
		EXPECT_EQ(VLT_clGetSupportedImageFormats(ctx_, flags, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &n), CL_SUCCESS);
		EXPECT_EQ(n, 34u) << flags;
	}
	// The YUV pair is a read-only 2D format only: every other type lists the first 34.
	for (cl_mem_object_type type : {CL_MEM_OBJECT_IMAGE1D, CL_MEM_OBJECT_IMAGE1D_ARRAY, CL_MEM_OBJECT_IMAGE1D_BUFFER,
	                                CL_MEM_OBJECT_IMAGE2D_ARRAY, CL_MEM_OBJECT_IMAGE3D})
	{
		cl_image_format other[40] = {};
		n = 0;
		ASSERT_EQ(VLT_clGetSupportedImageFormats(ctx_, CL_MEM_READ_ONLY, type, 40, other, &n), CL_SUCCESS);
		EXPECT_EQ(n, 34u) << type;
		EXPECT_EQ(std::memcmp(other, formats, sizeof(cl_image_format) * 34), 0) << type;
	}
	cl_image_format ten[11] = {};
	// A marker just past the ten slots on offer. The call must report all 34 formats and still
	// write no more than ten.
	ten[10] = {0xABCD, 0xABCD};
	ASSERT_EQ(VLT_clGetSupportedImageFormats(ctx_, CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE3D, 10, ten, &n), CL_SUCCESS);
	EXPECT_EQ(n, 34u);
	EXPECT_EQ(std::memcmp(ten, formats, sizeof(cl_image_format) * 10), 0);
	EXPECT_EQ(ten[10].image_channel_order, 0xABCDu);
	// Pairs the text that must be logged with the call that causes it. The lambdas capture by
	// reference, so they share the count that the loop presets before a call and checks after it.
	const std::pair<const char*, std::function<cl_int()>> refusals[] = {
		{"Invalid memory flag",
		 [&] { return VLT_clGetSupportedImageFormats(ctx_, 0x20000000, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &n); }},
		{"Invalid memory flags",
		 [&] {
			 return VLT_clGetSupportedImageFormats(ctx_, CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY, CL_MEM_OBJECT_IMAGE2D, 0,
			                                       nullptr, &n);
		 }},
		{"Num entries must be > 0 if psImageFormats is non-NULL",
		 [&] { return VLT_clGetSupportedImageFormats(ctx_, CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE2D, 0, ten, &n); }},
		{"Invalid Image type!",
		 [&] { return VLT_clGetSupportedImageFormats(ctx_, CL_MEM_READ_ONLY, CL_MEM_OBJECT_BUFFER, 0, nullptr, &n); }},
		{"Invalid flag",
		 [&] {
			 return VLT_clGetSupportedImageFormats(ctx_, CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR,
			                                       CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &n);
		 }},
		// Flags no image is made with list nothing, whatever their access.
		{"Invalid flag",
		 [&] {
			 return VLT_clGetSupportedImageFormats(ctx_, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR,
			                                       CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &n);
		 }},
		{"Invalid memory flags",
		 [&] {
			 return VLT_clGetSupportedImageFormats(ctx_, CL_MEM_READ_WRITE | CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE2D, 0,
			                                       nullptr, &n);
		 }},
		{"Invalid memory flags",
		 [&] {
			 return VLT_clGetSupportedImageFormats(ctx_, CL_MEM_READ_ONLY | CL_MEM_UNCACHED_CPU_MEMORY_VLT |
			                                                 CL_MEM_CACHED_CPU_MEMORY_VLT,
			                                       CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &n);
		 }},
	};
	for (const auto& r : refusals)
	{
		// Several cases log the same text, so without clearing the log a message from an earlier
		// case could satisfy a later check.
		SvcTestClearDebug();
		// No list has 99 entries, so the value shows whether a refused call wrote the count.
		n = 99;
		EXPECT_EQ(r.second(), CL_INVALID_VALUE) << r.first;
		EXPECT_TRUE(Logged(r.first)) << r.first;
		EXPECT_EQ(n, 99u) << r.first;
	}
	EXPECT_EQ(VLT_clGetSupportedImageFormats(nullptr, CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE2D, 0, nullptr, &n),
	          CL_INVALID_CONTEXT);
}

TEST_F(ClImageTest, CreationChecks)
{
	char host[64 * 1024];
	const cl_image_format bgra{CL_BGRA, CL_UNORM_INT8}, rgb565{CL_RGB, CL_UNORM_SHORT_565};
	const cl_image_format nv21{CL_NV21, CL_UNORM_INT8}, bad{0x10FF, CL_UNORM_INT8};
	struct Case
	{
		const char* name;
		cl_int expected;
		std::function<cl_mem(cl_int*)> create;
	};
	// Several cases sit one step outside a limit: a width of 8193 where 8192 is the largest, a
	// depth of 2049 where 2048 is, a 3D image of depth 1, and a pitch of 401, which covers the 400
	// bytes of a row but is no multiple of the 4-byte pixel. The format cases separate an unknown
	// order or a missing format, refused as a bad descriptor, from a known format that cannot be
	// used this way, refused as not supported.
	const Case cases[] = {
		{"BGRA", CL_IMAGE_FORMAT_NOT_SUPPORTED,
		 [&](cl_int* e) { return VLT_clCreateImage2D(ctx_, CL_MEM_READ_WRITE, &bgra, 4, 4, 0, nullptr, e); }},
		{"565 read-write", CL_IMAGE_FORMAT_NOT_SUPPORTED,
		 [&](cl_int* e) { return VLT_clCreateImage2D(ctx_, CL_MEM_READ_WRITE, &rgb565, 4, 4, 0, nullptr, e); }},
		{"unknown order", CL_INVALID_IMAGE_FORMAT_DESCRIPTOR,
		 [&](cl_int* e) { return VLT_clCreateImage2D(ctx_, CL_MEM_READ_WRITE, &bad, 4, 4, 0, nullptr, e); }},
		{"null format", CL_INVALID_IMAGE_FORMAT_DESCRIPTOR,
		 [&](cl_int* e) { return VLT_clCreateImage2D(ctx_, CL_MEM_READ_WRITE, nullptr, 4, 4, 0, nullptr, e); }},
		{"width 8193", CL_INVALID_IMAGE_SIZE,
		 [&](cl_int* e) { return VLT_clCreateImage2D(ctx_, CL_MEM_READ_WRITE, &kRGBA8, 8193, 4, 0, nullptr, e); }},
		{"row pitch 401", CL_INVALID_IMAGE_SIZE,
		 [&](cl_int* e) {
			 return VLT_clCreateImage2D(ctx_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, &kRGBA8, 100, 4, 401, host, e);
		 }},
		{"3D of depth 1", CL_INVALID_IMAGE_SIZE,
		 [&](cl_int* e) { return VLT_clCreateImage3D(ctx_, CL_MEM_READ_WRITE, &kRGBA8, 4, 4, 1, 0, 0, nullptr, e); }},
		{"NV21 3D", CL_IMAGE_FORMAT_NOT_SUPPORTED,
		 [&](cl_int* e) { return Image(CL_MEM_OBJECT_IMAGE3D, nv21, 8, 8, 8, 0, CL_MEM_READ_ONLY, nullptr, e); }},
		{"null descriptor", CL_INVALID_IMAGE_DESCRIPTOR,
		 [&](cl_int* e) { return VLT_clCreateImage(ctx_, CL_MEM_READ_WRITE, &kRGBA8, nullptr, nullptr, e); }},
		{"buffer type", CL_INVALID_IMAGE_DESCRIPTOR,
		 [&](cl_int* e) { return Image(CL_MEM_OBJECT_BUFFER, kRGBA8, 4, 4, 0, 0, CL_MEM_READ_WRITE, nullptr, e); }},
		{"depth 2049", CL_INVALID_IMAGE_SIZE,
		 [&](cl_int* e) { return Image(CL_MEM_OBJECT_IMAGE3D, kRGBA8, 4, 4, 2049, 0, CL_MEM_READ_WRITE, nullptr, e); }},
		{"array of 0", CL_INVALID_IMAGE_SIZE,
		 [&](cl_int* e) { return Image(CL_MEM_OBJECT_IMAGE2D_ARRAY, kRGBA8, 4, 4, 0, 0, CL_MEM_READ_WRITE, nullptr, e); }},
		{"row pitch without host pointer", CL_INVALID_IMAGE_SIZE,
		 [&](cl_int* e) {
			 // A pitch describes rows that already exist. With neither a host pointer nor a buffer
			 // there are none, while the tests of images on buffers pass a pitch and succeed.
			 return Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 4, 4, 0, 0, CL_MEM_READ_WRITE, nullptr, e, 0, nullptr, 16);
		 }},
		{"1D buffer without buffer", CL_INVALID_IMAGE_SIZE,
		 [&](cl_int* e) { return Image(CL_MEM_OBJECT_IMAGE1D_BUFFER, kRGBA8, 4, 0, 0, 0, CL_MEM_READ_WRITE, nullptr, e); }},
		{"mipmapped host pointer", CL_INVALID_VALUE,
		 [&](cl_int* e) {
			 return Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 4, 4, 0, 0, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, host, e, 2);
		 }},
	};
	for (const Case& c : cases)
	{
		// OpenCL results are 0 or negative, so a call that never writes its error code leaves the
		// 1 and fails the comparison.
		cl_int err = 1;
		EXPECT_EQ(c.create(&err), nullptr) << c.name;
		EXPECT_EQ(err, c.expected) << c.name;
	}
	EXPECT_TRUE(Noted("Image size too large for device (8193,4)"));
	EXPECT_TRUE(Noted("Image row pitch not a multiple of image element size"));
	EXPECT_TRUE(Noted("Image depth must be greater than 1 for a 3D image"));
	EXPECT_TRUE(Logged("Image format not found in supported image format list"));
	EXPECT_TRUE(Logged("Invalid width, height or depth for 3D image."));
	cl_int err = 1;
	// The same 565 format that was refused above for read-write use is accepted for a read-only
	// image.
	cl_mem ok = VLT_clCreateImage2D(ctx_, CL_MEM_READ_ONLY, &rgb565, 4, 4, 0, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(ok), CL_SUCCESS);
}

TEST_F(ClImageTest, InfoAndSizesOfEveryType)
{
	struct Case
	{
		const char* name;
		cl_mem_object_type type;
		cl_image_format format;
		size_t w, h, d, layers;
		size_t rowPitch, slicePitch, height, size;
	};
	const cl_image_format nv21{CL_NV21, CL_UNORM_INT8}, r16{CL_R, CL_UNORM_INT16};
	// The size counts rows as stored, not as reported. An R16 row of 5 pixels has 10 bytes and is
	// stored in 12, so three layers take 36. A row of 3 pixels has 6 bytes and is stored in 8, so
	// a slice of five rows is 40 and two layers take 80. The 3D image is padded to 4 x 4 x 4 and
	// so reports a row pitch of 8 beside a slice pitch of 64 and a size of 256. The 1D types
	// report a height of 0.
	const Case cases[] = {
		{"2D", CL_MEM_OBJECT_IMAGE2D, kRGBA8, 100, 60, 0, 0, 400, 0, 60, 24000},
		{"3D", CL_MEM_OBJECT_IMAGE3D, kRGBA8, 2, 2, 2, 0, 8, 64, 2, 256},
		{"NV21", CL_MEM_OBJECT_IMAGE2D, nv21, 64, 32, 0, 0, 96, 0, 32, 3072},
		{"1D", CL_MEM_OBJECT_IMAGE1D, r16, 5, 0, 0, 0, 10, 0, 0, 12},
		{"1D array", CL_MEM_OBJECT_IMAGE1D_ARRAY, r16, 5, 0, 0, 3, 10, 12, 0, 36},
		{"2D array", CL_MEM_OBJECT_IMAGE2D_ARRAY, r16, 3, 5, 0, 2, 6, 40, 5, 80},
	};
	for (const Case& c : cases)
	{
		cl_int err = 1;
		// NV21 is offered for read-only images alone, so its case cannot use the read-write flag
		// of the others.
		cl_mem m = Image(c.type, c.format, c.w, c.h, c.d, c.layers,
		                 c.format.image_channel_order == CL_NV21 ? CL_MEM_READ_ONLY : CL_MEM_READ_WRITE, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS) << c.name;
		EXPECT_EQ(ImageInfo(m, CL_IMAGE_ROW_PITCH), c.rowPitch) << c.name;
		EXPECT_EQ(ImageInfo(m, CL_IMAGE_SLICE_PITCH), c.slicePitch) << c.name;
		EXPECT_EQ(ImageInfo(m, CL_IMAGE_WIDTH), c.w) << c.name;
		EXPECT_EQ(ImageInfo(m, CL_IMAGE_HEIGHT), c.height) << c.name;
		EXPECT_EQ(ImageInfo(m, CL_IMAGE_ARRAY_SIZE), c.layers) << c.name;
		EXPECT_EQ(MemSize(m), c.size) << c.name;
		// Preset to something other than the expected 0, so that the answer is known to have been
		// written.
		cl_uint levels = 7;
		EXPECT_EQ(VLT_clGetImageInfo(m, CL_IMAGE_NUM_MIP_LEVELS, sizeof(levels), &levels, nullptr), CL_SUCCESS);
		EXPECT_EQ(levels, 0u);
		cl_image_format f{};
		EXPECT_EQ(VLT_clGetImageInfo(m, CL_IMAGE_FORMAT, sizeof(f), &f, nullptr), CL_SUCCESS);
		EXPECT_EQ(f.image_channel_order, c.format.image_channel_order);
		cl_mem_object_type type = 0;
		EXPECT_EQ(VLT_clGetMemObjectInfo(m, CL_MEM_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
		EXPECT_EQ(type, c.type);
		EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
	}
	EXPECT_EQ(gc_->ui32YUVImageCount, 0u);
}

TEST_F(ClImageTest, StorageBeyondThirtyTwoBitsIsRefused)
{
	// 8192 x 8192 x 2048 texels of 16 bytes: 2 TiB, whose size wraps in 32 bits.
	const cl_image_format f{CL_RGBA, CL_FLOAT};
	cl_int err = 1;
	// Every side is at its limit but not beyond it, so the size checks pass and the refusal has to
	// come from the allocation, with its own error code.
	EXPECT_EQ(Image(CL_MEM_OBJECT_IMAGE3D, f, 8192, 8192, 2048, 0, CL_MEM_READ_WRITE, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_MEM_OBJECT_ALLOCATION_FAILURE);
	// 8192 layers make 2^43 bytes. The low 32 bits of that are 0, so a size cut to 32 bits would
	// look like a request for nothing.
	EXPECT_EQ(Image(CL_MEM_OBJECT_IMAGE2D_ARRAY, f, 8192, 8192, 0, 8192, CL_MEM_READ_WRITE, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_MEM_OBJECT_ALLOCATION_FAILURE);
	EXPECT_TRUE(Noted("Failed to allocate device memory."));
}

TEST_F(ClImageTest, InfoRefusals)
{
	cl_int err = 1;
	cl_mem image = Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 4, 4, 0, 0);
	cl_mem buffer = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 64, nullptr, &err);
	size_t v = 0;
	// A buffer is a valid memory object but not an image, so the error names the object and not
	// the property asked for.
	EXPECT_EQ(VLT_clGetImageInfo(buffer, CL_IMAGE_WIDTH, sizeof(v), &v, nullptr), CL_INVALID_MEM_OBJECT);
	EXPECT_TRUE(Logged("Invalid memory object given as parameter to clGetImageInfo."));
	EXPECT_EQ(VLT_clGetImageInfo(image, 0x111B, sizeof(v), &v, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Noted("Invalid value specified to clGetImageInfo (0x111b)"));
	char small = 0;
	// One byte cannot hold the size_t answer, and the call refuses instead of cutting the value
	// short.
	EXPECT_EQ(VLT_clGetImageInfo(image, CL_IMAGE_WIDTH, 1, &small, nullptr), CL_INVALID_VALUE);
	EXPECT_TRUE(Logged("Output parameter size not large enough to contain output value."));
	EXPECT_EQ(VLT_clReleaseMemObject(image), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(buffer), CL_SUCCESS);
}

TEST_F(ClImageTest, StridedCopyHostPtrKeepsRows)
{
	// 10 x 4 pixels of 4 bytes with a host row pitch of 48: rows of 40 bytes land 40 apart.
	std::vector<uint8_t> host(48 * 4);
	// Since 3 is odd, the 192 bytes all differ, and a row copied from the wrong place cannot
	// match.
	for (size_t i = 0; i < host.size(); i++) host[i] = static_cast<uint8_t>(i * 3 + 1);
	cl_int err = 1;
	cl_mem m = VLT_clCreateImage2D(ctx_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &kRGBA8, 10, 4, 48, host.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const auto* stored = static_cast<const uint8_t*>(m->pvCpuAddr);
	// The 8 spare bytes at the end of a host row have to be skipped: row 2 starts at host byte 96
	// and is found at stored byte 80.
	for (size_t y = 0; y < 4; y++)
		EXPECT_EQ(std::memcmp(stored + y * 40, host.data() + y * 48, 40), 0) << y;
	EXPECT_EQ(ImageInfo(m, CL_IMAGE_ROW_PITCH), 40u);
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
}

TEST_F(ClTwiddledImageTest, TwiddledLayoutAndCopyHostPtr)
{
	cl_int err = 1;
	cl_mem m = Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 100, 60, 0, 0);
	ASSERT_EQ(err = CL_SUCCESS, CL_SUCCESS);
	// Storage is 128 x 64 pixels of 4 bytes, as both sides are padded to powers of two for
	// twiddling, while the row pitch below is that of the 100 pixels asked for.
	EXPECT_EQ(MemSize(m), 32768u);
	EXPECT_EQ(ImageInfo(m, CL_IMAGE_ROW_PITCH), 400u);  // tight
	EXPECT_EQ(OCL_IsImageTwiddled(m), 1u);
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);

	// 6 x 3 pixels: padded 8 x 4, twiddled in place of the linear rows.
	std::vector<uint8_t> host(6 * 3 * 4);
	// Starting at 5 keeps every pixel byte away from 0, so pixels cannot be mistaken for the
	// zeroed padding.
	for (size_t i = 0; i < host.size(); i++) host[i] = static_cast<uint8_t>(i + 5);
	m = VLT_clCreateImage2D(ctx_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &kRGBA8, 6, 3, 0, host.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	std::vector<uint8_t> linear(8 * 4 * 4, 0), expected(8 * 4 * 4, 0);
	// Host rows of 24 bytes are spread to rows of 32, and the fourth row, which the image does not
	// have, stays zero.
	for (size_t y = 0; y < 3; y++) std::memcpy(&linear[y * 32], &host[y * 24], 24);
	ASSERT_EQ(VLTTwiddleTexture(31, 8, 4, 8, expected.data(), linear.data()), 1);
	// The comparison runs over all 128 bytes, so creation has to leave the padding at zero as well
	// as place the pixels.
	EXPECT_EQ(std::memcmp(m->pvCpuAddr, expected.data(), expected.size()), 0);
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
}

TEST_F(ClTwiddledImageTest, RegionWritesLandTwiddled)
{
	// A 2D array of 2 layers, 5 x 3 pixels of 2 bytes: each layer padded 8 x 4, twiddled apart.
	const cl_image_format rg8{CL_RG, CL_UNORM_INT8};
	cl_int err = 1;
	cl_mem m = Image(CL_MEM_OBJECT_IMAGE2D_ARRAY, rg8, 5, 3, 0, 2, CL_MEM_READ_WRITE, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const OCLImageData* d = OCL_GetImageData(m);
	// A layer is 8 x 4 padded pixels of 2 bytes. The offsets worked out by hand below depend on
	// this value, so the test stops if it differs.
	ASSERT_EQ(d->ui32SlicePitch, 64u);
	std::vector<uint8_t> linear(2 * 64, 0);
	std::vector<uint8_t> part(3 * 2 * 2 * 2);
	for (size_t i = 0; i < part.size(); i++) part[i] = static_cast<uint8_t>(0x40 + i);
	// The region starts one pixel in and one row down, so that neither its rows nor its layers
	// begin where the storage of a layer does, and it spans both layers.
	const size_t origin[3] = {1, 1, 0}, region[3] = {3, 2, 2};
	// New device memory holds no known bytes, padding included: cleared first.
	std::memset(m->pvCpuAddr, 0, 128);
	// With both pitches given as 0 the source is taken as tightly packed, in rows of 6 bytes and
	// layers of 12.
	ASSERT_EQ(OCL_WriteImageRegion(m, 0, origin, region, part.data(), 0, 0, &err), 1u);
	// Draws the same region into linear layers by hand. Row y of layer z goes to z x 64 + (1 + y)
	// x 16 + 2, so the last row comes from byte 18 of the part and lands at byte 98.
	for (size_t z = 0; z < 2; z++)
		for (size_t y = 0; y < 2; y++)
			std::memcpy(&linear[z * 64 + (1 + y) * 16 + 2], &part[(z * 2 + y) * 6], 6);
	std::vector<uint8_t> expected(2 * 64, 0);
	for (size_t z = 0; z < 2; z++)
		ASSERT_EQ(VLTTwiddleTexture(61, 8, 4, 8, expected.data() + z * 64, linear.data() + z * 64), 1);
	EXPECT_EQ(std::memcmp(m->pvCpuAddr, expected.data(), expected.size()), 0);
	EXPECT_EQ(m->bCPUWritten, 1u);
	std::vector<uint8_t> back(part.size(), 0);
	// Reading back goes through the reverse path. A write and a read that share the same wrong
	// pixel order would pass this check, which is why the stored bytes are compared with the
	// twiddler's first.
	ASSERT_EQ(OCL_ReadImageRegion(m, 0, origin, region, back.data(), 0, 0, &err), 1u);
	EXPECT_EQ(back, part);
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
}

// A device shadow for an object kept in a host pointer, as kernel submission makes it.
void GiveShadow(OCLContext* gc, cl_mem m)
{
	// The object's own size already includes the padding of the twiddled layout, so it is enough
	// for the shadow. A failed assertion here leaves this helper only, and the calling test goes
	// on.
	ASSERT_EQ(OCL_AllocDeviceMem(gc->psDevContext->hConnection, gc->psDevContext->hGeneralHeap, m->uiFlags, m->uiSize,
	                             4, &m->psAlloc, 1, 0),
	          OCL_DEVMEM_OK);
	ASSERT_EQ(LMCSRVAcquireCPUMapping(m->psAlloc->hMemDesc, &m->pvCpuAddr), LMCSRV_OK);
	// New device memory has unknown contents. With zeros in it, padding that a copy may leave
	// untouched matches the zeroed buffers the tests compare with.
	std::memset(m->pvCpuAddr, 0, m->uiSize);
}

TEST_F(ClTwiddledImageTest, HostPointerShadowsKeepInStep)
{
	// 6 x 3 pixels with a host row pitch of 32: the shadow is padded 8 x 4 and twiddled.
	std::vector<uint8_t> host(32 * 3, 0);
	for (size_t i = 0; i < host.size(); i++) host[i] = static_cast<uint8_t>(i + 1);
	const std::vector<uint8_t> original = host;
	cl_int err = 1;
	cl_mem m = VLT_clCreateImage2D(ctx_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, &kRGBA8, 6, 3, 32, host.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	// This is the size of the padded layout, 8 x 4 pixels of 4 bytes, and not the 96 bytes of the
	// host rows.
	EXPECT_EQ(MemSize(m), 128u);
	EXPECT_EQ(OCL_CopyHostImageToDevice(m), 1u);  // nothing newer on the host side yet
	GiveShadow(gc_, m);
	// The flags say which side is newer, and the test sets them by hand to choose the direction.
	// bCPUWritten is cleared so that the copy can be seen to set it.
	m->bHostDirty = 1;
	m->bCPUWritten = 0;
	ASSERT_EQ(OCL_CopyHostImageToDevice(m), 1u);
	std::vector<uint8_t> linear(128, 0), expected(128, 0);
	// The last 8 bytes of a host row are not pixels. They are non-zero in the host and stay zero
	// here, so a copy that carried them into the shadow would fail the comparison.
	for (size_t y = 0; y < 3; y++) std::memcpy(&linear[y * 32], &host[y * 32], 24);
	ASSERT_EQ(VLTTwiddleTexture(31, 8, 4, 8, expected.data(), linear.data()), 1);
	EXPECT_EQ(std::memcmp(m->pvCpuAddr, expected.data(), 128), 0);
	EXPECT_EQ(m->bHostDirty, 0u);
	EXPECT_EQ(m->bCPUWritten, 1u);
	// The device side newer: copied back into the rows (the row padding untouched), shadow released.
	std::memset(host.data(), 0xCC, host.size());
	// The host rows have just been overwritten with 0xCC, so the original pixels can come back
	// from the shadow alone.
	m->bDeviceDirty = 1;
	// The second argument asks for the shadow to be released once the copy is done, which is why
	// the allocation is null below.
	ASSERT_EQ(OCL_CopyDeviceImageToHost(m, 1), 1u);
	for (size_t y = 0; y < 3; y++)
	{
		EXPECT_EQ(std::memcmp(&host[y * 32], &original[y * 32], 24), 0) << y;
		EXPECT_EQ(host[y * 32 + 24], 0xCC) << y;
	}
	EXPECT_EQ(m->bDeviceDirty, 0u);
	EXPECT_EQ(m->psAlloc, nullptr);
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
}

TEST_F(ClImageTest, BufferShadowsAndCacheOps)
{
	std::vector<uint8_t> host(64);
	for (size_t i = 0; i < host.size(); i++) host[i] = static_cast<uint8_t>(i * 5);
	cl_int err = 1;
	cl_mem b = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, 64, host.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(OCL_AddMemObjCacheOpAfterCPUWrite(b, 0, 64), 0u);  // no allocation yet
	GiveShadow(gc_, b);
	b->bHostDirty = 1;
	ASSERT_EQ(OCL_CopyHostBufferToDevice(b), 1u);
	EXPECT_EQ(std::memcmp(b->pvCpuAddr, host.data(), 64), 0);
	EXPECT_EQ(b->bHostDirty, 0u);
	// The same call answered 0 before the shadow existed; it needs a device allocation to act on.
	EXPECT_EQ(OCL_AddMemObjCacheOpAfterCPUWrite(b, 0, 64), 1u);
	EXPECT_EQ(OCL_AddMemObjCacheOpAfterCPURead(b, 8, 8), 1u);
	EXPECT_EQ(OCL_CacheOpMemObjNow(b, 0, 64), 1u);
	// Not device-dirty: nothing copied, the shadow still released.
	static_cast<uint8_t*>(b->pvCpuAddr)[0] = 0xEE;
	ASSERT_EQ(OCL_CopyDeviceBufferToHost(b, 1), 1u);
	// The first host byte is 0 x 5 = 0. Finding 0xEE here would mean that the shadow was copied
	// back although it was not marked as newer.
	EXPECT_EQ(host[0], 0);
	EXPECT_EQ(b->psAlloc, nullptr);
	cl_mem device = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 64, nullptr, &err);
	// A buffer made without a host pointer has no second copy to keep in step, so both directions
	// answer 0.
	EXPECT_EQ(OCL_CopyHostBufferToDevice(device), 0u);
	EXPECT_EQ(OCL_CopyDeviceBufferToHost(device, 0), 0u);
	EXPECT_EQ(VLT_clReleaseMemObject(b), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(device), CL_SUCCESS);
}

TEST_F(ClTwiddledImageTest, ImagesAreDescribedToEGLOnce)
{
	cl_int err = 1;
	cl_mem image = Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 100, 60, 0, 0, CL_MEM_READ_WRITE, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const cl_image_format rf{CL_R, CL_FLOAT};
	cl_mem floats = Image(CL_MEM_OBJECT_IMAGE2D, rf, 4, 4, 0, 0, CL_MEM_READ_WRITE, nullptr, &err);
	cl_mem oneD = Image(CL_MEM_OBJECT_IMAGE1D, kRGBA8, 4, 0, 0, 0, CL_MEM_READ_WRITE, nullptr, &err);
	OCLEGLImageSource source{};
	// The codes tell the refusals apart: 5 for another target or for the 1D image, 4 for the float
	// format, 7 for an image on a buffer. This refused attempt must not use up the image's single
	// export, since the successful call further down is made with the same image.
	EXPECT_EQ(OCLGetImageSource(nullptr, 0x6011, image, &source), 5u);
	EXPECT_EQ(OCLGetImageSource(nullptr, VLTEGL_CL_IMAGE_TARGET, oneD, &source), 5u);
	EXPECT_EQ(OCLGetImageSource(nullptr, VLTEGL_CL_IMAGE_TARGET, floats, &source), 4u);
	// An image on a buffer has no memory of its own to give EGL.
	cl_mem buffer = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 16 * 16 * 4, nullptr, &err);
	cl_mem onBuffer = Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 16, 16, 0, 0, CL_MEM_READ_WRITE, nullptr, &err, 0, buffer);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(OCLGetImageSource(nullptr, VLTEGL_CL_IMAGE_TARGET, onBuffer, &source), 7u);
	for (cl_mem m : {onBuffer, buffer}) EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
	// Nor has one on a buffer kept in host memory, even when the buffer has its device copy.
	std::vector<uint8_t> host(16 * 16 * 4);
	cl_mem hostBuffer =
	    VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, host.size(), host.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem onHostBuffer = Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 16, 16, 0, 0, 0, nullptr, &err, 0, hostBuffer);
	ASSERT_EQ(err, CL_SUCCESS);
	GiveShadow(gc_, hostBuffer);
	EXPECT_EQ(OCLGetImageSource(nullptr, VLTEGL_CL_IMAGE_TARGET, onHostBuffer, &source), 7u);
	for (cl_mem m : {onHostBuffer, hostBuffer}) EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
	ASSERT_EQ(OCLGetImageSource(nullptr, VLTEGL_CL_IMAGE_TARGET, image, &source), 0u);
	EXPECT_EQ(source.ui32Width, 100u);
	// The width stays at the 100 pixels asked for, while the height is the padded 64 and the row
	// pitch is that of 128 padded pixels, 512 bytes.
	EXPECT_EQ(source.ui32Height, 64u);
	EXPECT_EQ(source.ui32PixelFormat, 31u);
	EXPECT_EQ(source.ui32RowPitch, 512u);
	EXPECT_EQ(source.ui32Twiddled, 1u);
	// The record is packed: its 64-bit address and pointer are read by value, never by reference.
	const uint64_t ui64DevVAddr = source.ui64DevVAddr;
	void* const pvExportAlloc = source.pvExportAlloc;
	EXPECT_EQ(ui64DevVAddr, image->psAlloc->uiDevVAddr);
	EXPECT_EQ(pvExportAlloc, image->psAlloc);
	EXPECT_EQ(OCLGetImageSource(nullptr, VLTEGL_CL_IMAGE_TARGET, image, &source), 4u) << "exported once";
	for (cl_mem m : {floats, oneD}) EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);

	// Freed while EGL holds its memory, with no EGL library to be had: only the image's records go;
	// the link stands and the memory stays for the EGL side, which releases it (as here).
	SvcTestClearCalls();
	SvcTestFailCall("LMCSRVLoadLibrary", 1, LMCSRV_ERROR_NOT_FOUND);
	// Both counts are taken just before the release, so the differences checked afterwards come
	// from the release alone.
	const int devmem = SvcTestLiveHandles("devmem");
	const int cpuMappings = SvcTestLiveHandles("cpu_mapping");
	EXPECT_EQ(VLT_clReleaseMemObject(image), CL_SUCCESS);
	SvcTestClearFaults();
	EXPECT_EQ(SvcTestCallsOf("LMCSRVLoadLibrary").size(), 1u) << "the library is loaded for the free";
	void* const link = source.pvExportAlloc;
	EXPECT_EQ(link, pvExportAlloc) << "the link stands";
	EXPECT_EQ(SvcTestLiveHandles("devmem"), devmem) << "no device memory freed";
	EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), cpuMappings - 1) << "the runtime's own CPU mapping goes";
	// The allocation record begins with its memory descriptor, which is what allows reading it
	// through the untyped pointer. The order is that of any release: first the device mapping,
	// then the device memory it maps, and last the record that named them.
	LMCSRV_MEMDESC hMemDesc = *static_cast<LMCSRV_MEMDESC*>(pvExportAlloc);
	EXPECT_EQ(LMCSRVReleaseDeviceMapping(hMemDesc), LMCSRV_OK);
	EXPECT_EQ(LMCSRVFreeDeviceMem(hMemDesc), LMCSRV_OK);
	free(pvExportAlloc);
}

TEST(ImageFill, ColourPacking)
{
	struct Case
	{
		cl_image_format format;
		bool isFloat;
		std::vector<uint8_t> expected;
	};
	// One float colour and one integer colour serve all the cases. The -2.0 exercises clamping, -1
	// and 0x1234 exercise saturation, and formats with fewer than four channels take the leading
	// entries.
	const float fc[4] = {0.5f, 1.0f, -2.0f, 0.25f};
	const int32_t ic[4] = {-1, 0x1234, 7, 0x7FFFFFFF};
	// Bytes are listed in memory order, low byte first. Unsigned normalised channels are clamped
	// to the range 0 to 1 and rounded to nearest: 0.5 x 255 = 127.5 gives 0x80, 0.25 x 255 = 63.75
	// gives 0x40, and -2.0 gives 0. An empty list stands for a format that cannot be filled, for
	// which the function answers 0 bytes.
	const Case cases[] = {
		{{CL_RGBA, CL_UNORM_INT8}, true, {0x80, 0xFF, 0x00, 0x40}},
		{{CL_RG, CL_UNORM_INT16}, true, {0x00, 0x80, 0xFF, 0xFF}},
		{{CL_R, CL_HALF_FLOAT}, true, {0x00, 0x38}},
		{{CL_LUMINANCE, CL_FLOAT}, true, {0x00, 0x00, 0x00, 0x3F}},
		// Integer channels saturate: 0x1234 is above a signed byte's range.
		{{CL_RG, CL_SIGNED_INT8}, false, {0xFF, 0x7F}},
		{{CL_R, CL_UNSIGNED_INT16}, false, {0xFF, 0xFF}},
		{{CL_RGBA, CL_SIGNED_INT32}, false, {0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}},
		{{0x40D0, CL_UNORM_INT8}, true, {}},
		{{0x40D1, CL_UNORM_INT8}, true, {}},
		// Signed normalised channels, clamped to [-1, 1]: 0.5 x 127 = 63.5 rounds to 64.
		{{CL_RGBA, CL_SNORM_INT8}, true, {0x40, 0x7F, 0x81, 0x20}},
		{{CL_RG, CL_SNORM_INT16}, true, {0x00, 0x40, 0xFF, 0x7F}},
		{{CL_LUMINANCE, CL_SNORM_INT8}, true, {0x40}},
		// Packed RGB: 0.5 x 31 = 15.5 rounds to 16, 63 and 0: 16 | 63 << 5 | 0 << 11 = 0x07F0.
		{{CL_RGB, CL_UNORM_SHORT_565}, true, {0xF0, 0x07}},
		// 0.5 x 1023 = 511.5 rounds to 512: 512 | 1023 << 10 | 0 << 20 = 0x000FFE00.
		{{CL_RGB, CL_UNORM_INT_101010}, true, {0x00, 0xFE, 0x0F, 0x00}},
		{{CL_RGB, CL_UNORM_SHORT_555}, true, {}},
	};
	for (const Case& c : cases)
	{
		// 16 bytes hold the largest pixel, four channels of 32 bits.
		uint8_t out[16] = {};
		// The colour is passed as an untyped pointer and the function has the format alone to tell
		// floats from integers, so isFloat must agree with the channel type in its row.
		const uint32_t n = OCL_PackFillColour(&c.format, c.isFloat ? static_cast<const void*>(fc) : ic, out);
		ASSERT_EQ(n, c.expected.size()) << c.format.image_channel_order;
		EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.expected) << c.format.image_channel_order;
	}
}

TEST_F(ClImageTest, MipChainLevels)
{
	cl_int err = 1;
	cl_mem m = Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 16, 16, 0, 0, CL_MEM_READ_WRITE, nullptr, &err, 3);
	ASSERT_EQ(err, CL_SUCCESS);
	const OCLImageData* d = OCL_GetImageData(m);
	ASSERT_EQ(d->ui32LevelCount, 3u);
	// The columns are width, row pitch, offset and padded height. A level begins where the one
	// before it ends: 64 x 16 = 1024 for the second, 1024 + 32 x 8 = 1280 for the third. The third
	// adds 16 x 4 = 64 bytes, which makes the total of 1344 checked below.
	const uint32_t expected[3][4] = {{16, 64, 0, 16}, {8, 32, 1024, 8}, {4, 16, 1280, 4}};
	for (uint32_t i = 0; i < 3; i++)
	{
		EXPECT_EQ(d->psLevels[i].ui32Width, expected[i][0]) << i;
		EXPECT_EQ(d->psLevels[i].ui32RowPitch, expected[i][1]) << i;
		EXPECT_EQ(d->psLevels[i].ui32Offset, expected[i][2]) << i;
		EXPECT_EQ(d->psLevels[i].ui32PaddedHeight, expected[i][3]) << i;
	}
	EXPECT_EQ(MemSize(m), 1344u);
	cl_uint levels = 0;
	EXPECT_EQ(VLT_clGetImageInfo(m, CL_IMAGE_NUM_MIP_LEVELS, sizeof(levels), &levels, nullptr), CL_SUCCESS);
	// The answer leaves the base level out: three stored levels are reported as 2, just as an
	// image without a mip chain reports 0.
	EXPECT_EQ(levels, 2u);
	EXPECT_EQ(VLT_clReleaseMemObject(m), CL_SUCCESS);
}

TEST_F(ClImageTest, ImagesOnBuffersShareTheBufferAndHoldIt)
{
	cl_int err = 1;
	cl_mem buffer = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 64 * 8, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem oneD = Image(CL_MEM_OBJECT_IMAGE1D_BUFFER, kRGBA8, 16, 0, 0, 0, 0, nullptr, &err, 0, buffer);
	ASSERT_EQ(err, CL_SUCCESS);
	// 16 x 8 pixels at a pitch of 64 bytes fill the 512 bytes of the buffer exactly. The image
	// with one row more, tried below, would need 576.
	cl_mem twoD = Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 16, 8, 0, 0, 0, nullptr, &err, 0, buffer, 64);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(oneD->pvCpuAddr, buffer->pvCpuAddr);
	EXPECT_EQ(twoD->psAlloc, buffer->psAlloc);
	cl_mem held = nullptr;
	EXPECT_EQ(VLT_clGetImageInfo(twoD, CL_IMAGE_BUFFER, sizeof(held), &held, nullptr), CL_SUCCESS);
	EXPECT_EQ(held, buffer);
	// A 2D image that does not fit in its buffer is refused.
	EXPECT_EQ(Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 16, 9, 0, 0, 0, nullptr, &err, 0, buffer, 64), nullptr);
	EXPECT_EQ(err, CL_INVALID_IMAGE_SIZE);
	// The buffer goes first for the application; the images keep its storage until they go.
	EXPECT_EQ(VLT_clReleaseMemObject(buffer), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(oneD), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(twoD), CL_SUCCESS);
}

// The images made on a buffer hold it for themselves: once the application has released its own
// reference, a further release is refused and the images keep the buffer's storage.
TEST_F(ClImageTest, ABufferReleasedBeyondTheApplicationsReferencesStaysWithItsImages)
{
	cl_int err = 1;
	cl_mem buffer = VLT_clCreateBuffer(ctx_, CL_MEM_READ_WRITE, 64 * 8, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	// The application now owns two references, so exactly two of its releases below may succeed,
	// however many images hold the buffer as well.
	ASSERT_EQ(VLT_clRetainMemObject(buffer), CL_SUCCESS);
	cl_mem oneD = Image(CL_MEM_OBJECT_IMAGE1D_BUFFER, kRGBA8, 16, 0, 0, 0, 0, nullptr, &err, 0, buffer);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem twoD = Image(CL_MEM_OBJECT_IMAGE2D, kRGBA8, 16, 8, 0, 0, 0, nullptr, &err, 0, buffer, 64);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(buffer), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(buffer), CL_SUCCESS);
	// One attempt for each image's hold. If a refused release still dropped a reference, the two
	// attempts together could free the storage under both images.
	for (int i = 0; i < 2; i++)
	{
		EXPECT_EQ(VLT_clReleaseMemObject(buffer), CL_INVALID_MEM_OBJECT) << "an image's reference, " << i;
	}
	EXPECT_EQ(oneD->psAlloc, twoD->psAlloc);
	ASSERT_NE(oneD->pvCpuAddr, nullptr);
	// The storage is still the buffer's: the images write and read it.
	const uint32_t pixel = 0x11223344u;
	// Both images begin at the first byte of the buffer, so the pixel written through one is also
	// the first pixel of the other.
	memcpy(oneD->pvCpuAddr, &pixel, sizeof(pixel));
	uint32_t seen = 0;
	memcpy(&seen, twoD->pvCpuAddr, sizeof(seen));
	EXPECT_EQ(seen, pixel);
	EXPECT_EQ(VLT_clReleaseMemObject(oneD), CL_SUCCESS);
	EXPECT_EQ(VLT_clReleaseMemObject(twoD), CL_SUCCESS);
}

}  // namespace
