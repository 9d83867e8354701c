// Objects kept in the application's memory (CL_MEM_USE_HOST_PTR) through the OpenCL ICD loader:
// the device copy a kernel works on holds, when each launch is kicked, what the host wrote since
// the launch before (by a write or through a write map), and the host sees what the device copy
// holds after a launch. A buffer's device copy is read at the address the launch hands the GPU;
// an image's is seen in what the host gets back from it after the launch.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler_fixture.h"
#include "kick_trace.h"

namespace {

const char kKernels[] = R"CL(
__kernel void touch(__global int* data, write_only image2d_t img)
{
	if (data[0] == 12345) write_imagef(img, (int2)(0, 0), (float4)(1.0f));
}
)CL";

// Parameter: the app hint UseStridedTextures, which decides whether the image's device copy is
// twiddled.
class HostPtrTest : public CompilerIcdTest, public ::testing::WithParamInterface<const char*>
{
protected:
	static constexpr size_t kBytes = 256;
	static constexpr size_t kWidth = 16, kHeight = 8;

	void SetUp() override
	{
		SvcTestSetAppHint(nullptr, "UseStridedTextures", GetParam());
		CompilerIcdTest::SetUp();
		cl_int err = 1;
		const char* source = kKernels;
		program_ = clCreateProgramWithSource(context_, 1, &source, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		ASSERT_EQ(clBuildProgram(program_, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
		kernel_ = clCreateKernel(program_, "touch", &err);
		ASSERT_EQ(err, CL_SUCCESS);
		queue_ = clCreateCommandQueue(context_, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
	}
	void TearDown() override
	{
		EXPECT_EQ(clReleaseCommandQueue(queue_), CL_SUCCESS);
		EXPECT_EQ(clReleaseKernel(kernel_), CL_SUCCESS);
		EXPECT_EQ(clReleaseProgram(program_), CL_SUCCESS);
		CompilerIcdTest::TearDown();
		SvcTestClearAppHints();
	}
	// A buffer and an image kept in host memory holding 0x11, the kernel's arguments.
	void MakeObjects()
	{
		std::memset(bytes_.data(), 0x11, kBytes);
		std::memset(texels_.data(), 0x11, texels_.size());
		cl_int err = 1;
		buffer_ = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, kBytes, bytes_.data(), &err);
		ASSERT_EQ(err, CL_SUCCESS);
		const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
		image_ = clCreateImage2D(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, &rgba, kWidth, kHeight, 0,
		                         texels_.data(), &err);
		ASSERT_EQ(err, CL_SUCCESS);
		ASSERT_EQ(clSetKernelArg(kernel_, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
		ASSERT_EQ(clSetKernelArg(kernel_, 1, sizeof(cl_mem), &image_), CL_SUCCESS);
	}
	void ReleaseObjects()
	{
		EXPECT_EQ(clReleaseMemObject(buffer_), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(image_), CL_SUCCESS);
	}
	// One launch, finished; the buffer's device copy as the launch handed it to the GPU (its address
	// in the first two constant words after the work-item words).
	std::vector<uint8_t> Launch()
	{
		SvcTestClearCalls();
		const size_t global = 1;
		EXPECT_EQ(clEnqueueNDRangeKernel(queue_, kernel_, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
		          CL_SUCCESS);
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		const std::vector<Dispatch> d = Dispatches();
		EXPECT_EQ(d.size(), 1u);
		if (d.size() != 1) return {};
		const uint64_t address = d[0].constantWords(10) | static_cast<uint64_t>(d[0].constantWords(11)) << 32;
		lastCopy_ = address;  // the address of the buffer's device copy in the last launch
		const auto* device = static_cast<const uint8_t*>(SvcTestDevAddrToHost(address));
		EXPECT_NE(device, nullptr);
		return device != nullptr ? std::vector<uint8_t>(device, device + kBytes) : std::vector<uint8_t>{};
	}
	// What the host sees of the buffer and the image, through maps for reading.
	std::vector<uint8_t> MappedBuffer()
	{
		cl_int err = 1;
		auto* p = static_cast<uint8_t*>(
			clEnqueueMapBuffer(queue_, buffer_, CL_TRUE, CL_MAP_READ, 0, kBytes, 0, nullptr, nullptr, &err));
		EXPECT_EQ(err, CL_SUCCESS);
		std::vector<uint8_t> out(p, p + kBytes);
		EXPECT_EQ(clEnqueueUnmapMemObject(queue_, buffer_, p, 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		return out;
	}
	std::vector<uint8_t> MappedImage()
	{
		cl_int err = 1;
		const size_t origin[3] = {0, 0, 0}, region[3] = {kWidth, kHeight, 1};
		size_t rowPitch = 0;
		auto* p = static_cast<uint8_t*>(clEnqueueMapImage(queue_, image_, CL_TRUE, CL_MAP_READ, origin, region,
		                                                  &rowPitch, nullptr, 0, nullptr, nullptr, &err));
		EXPECT_EQ(err, CL_SUCCESS);
		std::vector<uint8_t> out;
		for (size_t y = 0; y < kHeight; y++) out.insert(out.end(), p + y * rowPitch, p + y * rowPitch + kWidth * 4);
		EXPECT_EQ(clEnqueueUnmapMemObject(queue_, image_, p, 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		return out;
	}

	std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kBytes, 0x11);
	std::vector<uint8_t> texels_ = std::vector<uint8_t>(kWidth * kHeight * 4, 0x11);
	cl_program program_ = nullptr;
	cl_kernel kernel_ = nullptr;
	cl_command_queue queue_ = nullptr;
	cl_mem buffer_ = nullptr;
	cl_mem image_ = nullptr;
	uint64_t lastCopy_ = 0;
};

// The host writes 0x77 into part of each object between two launches, by a write command or
// through a write map: the second launch's device copy holds it, and so does what the host sees
// after that launch (the kernel may write both objects, so their device copies come back).
TEST_P(HostPtrTest, HostWritesBetweenLaunchesReachTheNextLaunch)
{
	const size_t offset = 16, size = 32;
	const size_t origin[3] = {2, 1, 0}, region[3] = {4, 3, 1};
	std::vector<uint8_t> expectedBytes(kBytes, 0x11);
	std::memset(&expectedBytes[offset], 0x77, size);
	std::vector<uint8_t> expectedTexels(texels_.size(), 0x11);
	for (size_t y = 0; y < region[1]; y++)
		std::memset(&expectedTexels[((origin[1] + y) * kWidth + origin[0]) * 4], 0x77, region[0] * 4);
	const std::vector<uint8_t> sevens(size > region[0] * region[1] * 4 ? size : region[0] * region[1] * 4, 0x77);

	const struct
	{
		const char* name;
		std::function<void()> write;
	} ways[] = {
		{"write commands",
		 [&]() {
			 EXPECT_EQ(clEnqueueWriteBuffer(queue_, buffer_, CL_TRUE, offset, size, sevens.data(), 0, nullptr,
			                                nullptr),
			           CL_SUCCESS);
			 EXPECT_EQ(clEnqueueWriteImage(queue_, image_, CL_TRUE, origin, region, 0, 0, sevens.data(), 0,
			                               nullptr, nullptr),
			           CL_SUCCESS);
		 }},
		{"write maps",
		 [&]() {
			 cl_int err = 1;
			 void* b = clEnqueueMapBuffer(queue_, buffer_, CL_TRUE, CL_MAP_WRITE, offset, size, 0, nullptr,
			                              nullptr, &err);
			 ASSERT_EQ(err, CL_SUCCESS);
			 std::memset(b, 0x77, size);
			 size_t rowPitch = 0;
			 auto* p = static_cast<uint8_t*>(clEnqueueMapImage(queue_, image_, CL_TRUE, CL_MAP_WRITE, origin,
			                                                   region, &rowPitch, nullptr, 0, nullptr, nullptr, &err));
			 ASSERT_EQ(err, CL_SUCCESS);
			 for (size_t y = 0; y < region[1]; y++) std::memset(p + y * rowPitch, 0x77, region[0] * 4);
			 EXPECT_EQ(clEnqueueUnmapMemObject(queue_, buffer_, b, 0, nullptr, nullptr), CL_SUCCESS);
			 EXPECT_EQ(clEnqueueUnmapMemObject(queue_, image_, p, 0, nullptr, nullptr), CL_SUCCESS);
			 EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		 }},
	};
	for (const auto& way : ways)
	{
		SCOPED_TRACE(way.name);
		MakeObjects();
		EXPECT_EQ(Launch(), std::vector<uint8_t>(kBytes, 0x11));
		way.write();
		EXPECT_EQ(Launch(), expectedBytes);
		EXPECT_EQ(MappedBuffer(), expectedBytes);
		EXPECT_EQ(MappedImage(), expectedTexels);
		// After the second launch the host pointers hold what the device copies held.
		EXPECT_EQ(bytes_, expectedBytes);
		EXPECT_EQ(texels_, expectedTexels);
		ReleaseObjects();
	}
}

// A read map and a write map outstanding together: ending the read map first leaves the write map
// for writing, so what the host writes through it after a launch reaches the launch after that.
TEST_P(HostPtrTest, EachMapKeepsItsOwnFlags)
{
	MakeObjects();
	EXPECT_EQ(Launch(), std::vector<uint8_t>(kBytes, 0x11));
	cl_int err = 1;
	void* reading = clEnqueueMapBuffer(queue_, buffer_, CL_TRUE, CL_MAP_READ, 0, 16, 0, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	auto* writing = static_cast<uint8_t*>(
		clEnqueueMapBuffer(queue_, buffer_, CL_TRUE, CL_MAP_WRITE, 64, 16, 0, nullptr, nullptr, &err));
	ASSERT_EQ(err, CL_SUCCESS);
	const size_t origin[3] = {0, 0, 0}, row[3] = {kWidth, 1, 1}, last[3] = {0, kHeight - 1, 0};
	size_t rowPitch = 0;
	void* readingRow = clEnqueueMapImage(queue_, image_, CL_TRUE, CL_MAP_READ, origin, row, &rowPitch, nullptr, 0,
	                                     nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	auto* writingRow = static_cast<uint8_t*>(clEnqueueMapImage(queue_, image_, CL_TRUE, CL_MAP_WRITE, last, row,
	                                                           &rowPitch, nullptr, 0, nullptr, nullptr, &err));
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(clEnqueueUnmapMemObject(queue_, buffer_, reading, 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(clEnqueueUnmapMemObject(queue_, image_, readingRow, 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(Launch(), std::vector<uint8_t>(kBytes, 0x11));
	std::memset(writing, 0x77, 16);
	std::memset(writingRow, 0x77, kWidth * 4);
	EXPECT_EQ(clEnqueueUnmapMemObject(queue_, buffer_, writing, 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(clEnqueueUnmapMemObject(queue_, image_, writingRow, 0, nullptr, nullptr), CL_SUCCESS);
	std::vector<uint8_t> expected(kBytes, 0x11);
	std::memset(&expected[64], 0x77, 16);
	EXPECT_EQ(Launch(), expected);
	EXPECT_EQ(MappedBuffer(), expected);
	std::vector<uint8_t> expectedTexels(texels_.size(), 0x11);
	std::memset(&expectedTexels[(kHeight - 1) * kWidth * 4], 0x77, kWidth * 4);
	EXPECT_EQ(MappedImage(), expectedTexels);
	ReleaseObjects();
}

// An image made with flags 0 on a buffer kept in host memory is that buffer's storage: a write
// through one is what a read through the other returns, with and without a launch using both in
// between, and what the launch's device copy holds afterwards (standing for what a kernel wrote
// through the image) is what the host reads back through either. 16 x 4 texels of 4 bytes are the
// buffer's 256 bytes.
TEST_P(HostPtrTest, AnImageOnAHostMemoryBufferSharesTheBuffersData)
{
	static_assert(kWidth * 4 * 4 == kBytes, "the image covers the buffer");
	const size_t origin[3] = {2, 1, 0}, region[3] = {4, 2, 1};
	const size_t offset = 100, size = 40;
	const std::vector<uint8_t> sevens(size, 0x77);
	for (const bool throughImage : {true, false})
	{
		for (const bool launch : {false, true})
		{
			SCOPED_TRACE(std::string(throughImage ? "image write, buffer read" : "buffer write, image read") +
			             (launch ? ", a launch between" : ""));
			std::memset(bytes_.data(), 0x11, kBytes);
			cl_int err = 1;
			buffer_ = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, kBytes, bytes_.data(), &err);
			ASSERT_EQ(err, CL_SUCCESS);
			const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
			cl_image_desc desc{};
			desc.image_type = CL_MEM_OBJECT_IMAGE2D;
			desc.image_width = kWidth;
			desc.image_height = 4;
			desc.buffer = buffer_;
			image_ = clCreateImage(context_, 0, &rgba, &desc, nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			ASSERT_EQ(clSetKernelArg(kernel_, 0, sizeof(cl_mem), &buffer_), CL_SUCCESS);
			ASSERT_EQ(clSetKernelArg(kernel_, 1, sizeof(cl_mem), &image_), CL_SUCCESS);
			// A first launch gives both a device copy the kernel may write.
			EXPECT_EQ(Launch(), std::vector<uint8_t>(kBytes, 0x11));
			const uint64_t copy = lastCopy_;
			std::vector<uint8_t> expected(kBytes, 0x11);
			if (throughImage)
			{
				EXPECT_EQ(clEnqueueWriteImage(queue_, image_, CL_TRUE, origin, region, 0, 0, sevens.data(), 0,
				                              nullptr, nullptr),
				          CL_SUCCESS);
				for (size_t y = 0; y < region[1]; y++)
					std::memset(&expected[((origin[1] + y) * kWidth + origin[0]) * 4], 0x77, region[0] * 4);
			}
			else
			{
				EXPECT_EQ(clEnqueueWriteBuffer(queue_, buffer_, CL_TRUE, offset, size, sevens.data(), 0, nullptr,
				                               nullptr),
				          CL_SUCCESS);
				std::memset(&expected[offset], 0x77, size);
			}
			if (launch)
			{
				// A launch with the image alone (the pointer argument another buffer): the buffer's
				// device copy the first launch was handed holds the write, and a kernel writes a texel
				// of the image there.
				cl_mem other = clCreateBuffer(context_, CL_MEM_READ_WRITE, kBytes, nullptr, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_EQ(clSetKernelArg(kernel_, 0, sizeof(cl_mem), &other), CL_SUCCESS);
				Launch();
				auto* device = static_cast<uint8_t*>(SvcTestDevAddrToHost(copy));
				ASSERT_NE(device, nullptr);
				EXPECT_EQ(std::vector<uint8_t>(device, device + kBytes), expected);
				std::memset(device + 4 * kWidth * 3 + 4 * 5, 0x99, 4);
				std::memset(&expected[4 * kWidth * 3 + 4 * 5], 0x99, 4);
				EXPECT_EQ(clReleaseMemObject(other), CL_SUCCESS);
			}
			std::vector<uint8_t> read(kBytes, 0);
			if (throughImage)
			{
				EXPECT_EQ(clEnqueueReadBuffer(queue_, buffer_, CL_TRUE, 0, kBytes, read.data(), 0, nullptr, nullptr),
				          CL_SUCCESS);
			}
			else
			{
				const size_t all[3] = {kWidth, 4, 1}, zero[3] = {0, 0, 0};
				EXPECT_EQ(clEnqueueReadImage(queue_, image_, CL_TRUE, zero, all, 0, 0, read.data(), 0, nullptr,
				                             nullptr),
				          CL_SUCCESS);
			}
			EXPECT_EQ(read, expected);
			EXPECT_EQ(bytes_, expected) << "the host memory";
			ReleaseObjects();
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Layouts, HostPtrTest, ::testing::Values("1", "0"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
	                         return std::string(i.param[0] == '1' ? "Strided" : "Twiddled");
                         });

}  // namespace
