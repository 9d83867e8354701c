// Memory-object lifetimes through the ICD loader: objects that hold each other (an image on a
// buffer, a sub-buffer with a device copy of its own) are freed once nothing holds them, in every
// release order, with deferred freeing on and off; the last release returns, and the runtime tears
// itself down with every services handle back at its start (device memory and both kinds of
// mapping among them).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compiler_fixture.h"

namespace {

const char kKernel[] = "__kernel void add(__global int* p) { p[get_global_id(0)] += 1; }";

constexpr size_t kWidth = 16, kHeight = 8, kPixel = 4;
constexpr size_t kImageBytes = kWidth * kHeight * kPixel;

class LifetimeTest : public CompilerIcdTest
{
protected:
	// No context of the fixture's: every case starts the runtime with its own hints.
	void SetUp() override { IcdTest::SetUp(); }
	void TearDown() override
	{
		IcdTest::TearDown();
		SvcTestClearAppHints();
	}

	static void CL_CALLBACK OnFree(cl_mem, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }

	// Runs the releases; a release that does not return within 20 s ends the program (a hang would
	// otherwise hold the whole run up).
	static void ReleaseWithin(const std::function<void()>& releases)
	{
		auto done = std::async(std::launch::async, releases);
		if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
		{
			std::fprintf(stderr, "a release did not return\n");
			std::fflush(stderr);
			std::_Exit(1);
		}
		done.get();
	}

	// One case: the runtime is started with the hint, build() makes and uses the objects (each by a
	// letter, releases[letter] releases it; memory objects counted in mems), they are released in
	// the order given, and everything must be back.
	using Releases = std::map<char, std::function<void()>>;

	// Gives each object its letter's release and counts its free in freed (mems: how many).
	static void Track(std::initializer_list<std::pair<char, cl_mem>> objects, Releases* releases,
	                  std::atomic<int>* freed, int* mems)
	{
		for (const auto& object : objects)
		{
			ASSERT_EQ(clSetMemObjectDestructorCallback(object.second, OnFree, freed), CL_SUCCESS);
		}
		*mems = static_cast<int>(objects.size());
		for (const auto& object : objects)
		{
			cl_mem m = object.second;
			(*releases)[object.first] = [m] { EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS); };
		}
	}

	void RunCase(const char* deferred, const std::string& order,
	             const std::function<void(cl_context, cl_command_queue, Releases*, std::atomic<int>*, int*)>& build)
	{
		SCOPED_TRACE(std::string("EnableDeferredFree ") + deferred + ", release order " + order);
		SvcTestSetAppHint(nullptr, "EnableDeferredFree", deferred);
		ExpectServicesAtStart();  // down now: the context below starts it with the hint
		cl_int err = 1;
		cl_context context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_command_queue queue = clCreateCommandQueue(context, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		Releases releases;
		releases['C'] = [context] { EXPECT_EQ(clReleaseContext(context), CL_SUCCESS); };
		releases['Q'] = [queue] { EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS); };
		std::atomic<int> freed{0};
		int mems = 0;
		build(context, queue, &releases, &freed, &mems);
		ASSERT_EQ(clFinish(queue), CL_SUCCESS);
		ReleaseWithin([&] {
			for (char c : order) releases.at(c)();
		});
		EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));
		EXPECT_EQ(freed.load(), mems) << "each memory object freed once";
		ExpectServicesAtStart();
	}

	static std::vector<std::string> Orders(std::string letters)
	{
		std::sort(letters.begin(), letters.end());
		std::vector<std::string> orders;
		do orders.push_back(letters);
		while (std::next_permutation(letters.begin(), letters.end()));
		return orders;
	}

	static cl_mem ImageOn(cl_context context, cl_mem buffer, cl_mem_flags flags, cl_int* err)
	{
		const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
		cl_image_desc desc{};
		desc.image_type = CL_MEM_OBJECT_IMAGE2D;
		desc.image_width = kWidth;
		desc.image_height = kHeight;
		desc.buffer = buffer;
		return clCreateImage(context, flags, &rgba, &desc, nullptr, err);
	}
};

// An image on a buffer kept in host memory (flags 0: it inherits CL_MEM_USE_HOST_PTR without a
// pointer of its own) reads and writes the buffer's host memory.
TEST_F(LifetimeTest, AnImageOnAHostMemoryBufferIsKeptInThatMemoryAndGoesWithIt)
{
	for (const char* deferred : {"0", "1"})
	{
		for (const std::string& order : Orders("BIQC"))
		{
			std::vector<uint8_t> host(kImageBytes);
			for (size_t i = 0; i < host.size(); i++) host[i] = static_cast<uint8_t>(i * 7 + 3);
			const std::vector<uint8_t> start = host;
			RunCase(deferred, order, [&](cl_context context, cl_command_queue queue, Releases* releases,
			                             std::atomic<int>* freed, int* mems) {
				cl_int err = 1;
				cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, host.size(),
				                               host.data(), &err);
				ASSERT_EQ(err, CL_SUCCESS);
				cl_mem image = ImageOn(context, buffer, 0, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_NO_FATAL_FAILURE(Track({{'B', buffer}, {'I', image}}, releases, freed, mems));

				const size_t origin[3] = {0, 0, 0}, region[3] = {kWidth, kHeight, 1};
				std::vector<uint8_t> read(kImageBytes, 0);
				ASSERT_EQ(clEnqueueReadImage(queue, image, CL_TRUE, origin, region, 0, 0, read.data(), 0, nullptr,
				                             nullptr),
				          CL_SUCCESS);
				EXPECT_EQ(read, start) << "the image reads the buffer's host memory";
				// A row written through the image is in the buffer.
				const std::vector<uint8_t> row(kWidth * kPixel, 0xAB);
				const size_t row_origin[3] = {0, 2, 0}, row_region[3] = {kWidth, 1, 1};
				ASSERT_EQ(clEnqueueWriteImage(queue, image, CL_TRUE, row_origin, row_region, 0, 0, row.data(), 0,
				                              nullptr, nullptr),
				          CL_SUCCESS);
				std::vector<uint8_t> through_buffer(kImageBytes, 0);
				ASSERT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, kImageBytes, through_buffer.data(), 0,
				                              nullptr, nullptr),
				          CL_SUCCESS);
				std::vector<uint8_t> expected = start;
				std::fill(expected.begin() + 2 * kWidth * kPixel, expected.begin() + 3 * kWidth * kPixel, 0xAB);
				EXPECT_EQ(through_buffer, expected);
				EXPECT_EQ(host, expected) << "the application's memory holds it";
			});
			if (HasFatalFailure()) return;
		}
	}
}

// An image on a buffer of device memory holds the buffer: whichever goes first, both are freed
// once nothing holds them, and the last release returns (with deferred freeing the buffer waits on
// the worker for the image).
TEST_F(LifetimeTest, AnImageAndItsBufferAreFreedInEveryReleaseOrder)
{
	for (const char* deferred : {"0", "1"})
	{
		for (const std::string& order : Orders("BIQC"))
		{
			RunCase(deferred, order, [&](cl_context context, cl_command_queue queue, Releases* releases,
			                             std::atomic<int>* freed, int* mems) {
				cl_int err = 1;
				cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, kImageBytes, nullptr, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				cl_mem image = ImageOn(context, buffer, 0, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_NO_FATAL_FAILURE(Track({{'B', buffer}, {'I', image}}, releases, freed, mems));
				std::vector<uint8_t> data(kImageBytes, 0x5C);
				ASSERT_EQ(clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, data.size(), data.data(), 0, nullptr,
				                               nullptr),
				          CL_SUCCESS);
				std::vector<uint8_t> read(kImageBytes, 0);
				const size_t origin[3] = {0, 0, 0}, region[3] = {kWidth, kHeight, 1};
				ASSERT_EQ(clEnqueueReadImage(queue, image, CL_TRUE, origin, region, 0, 0, read.data(), 0, nullptr,
				                             nullptr),
				          CL_SUCCESS);
				EXPECT_EQ(read, data);
			});
			if (HasFatalFailure()) return;
		}
	}
}

// A sub-buffer of a buffer kept in host memory gets a device copy of its own when a kernel uses
// it; the copy goes with the sub-buffer.
TEST_F(LifetimeTest, ASubBufferOfAHostMemoryBufferUsedByAKernelGivesItsDeviceCopyBack)
{
	for (const char* deferred : {"0", "1"})
	{
		for (const std::string& order : Orders("BSQC"))
		{
			std::vector<int32_t> host(1024, 5);
			RunCase(deferred, order, [&](cl_context context, cl_command_queue queue, Releases* releases,
			                             std::atomic<int>* freed, int* mems) {
				cl_int err = 1;
				cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR,
				                               host.size() * sizeof(int32_t), host.data(), &err);
				ASSERT_EQ(err, CL_SUCCESS);
				const cl_buffer_region region = {128, 256};
				cl_mem sub = clCreateSubBuffer(buffer, 0, CL_BUFFER_CREATE_TYPE_REGION, &region, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_NO_FATAL_FAILURE(Track({{'B', buffer}, {'S', sub}}, releases, freed, mems));

				const char* source = kKernel;
				cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_EQ(clBuildProgram(program, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
				cl_kernel kernel = clCreateKernel(program, "add", &err);
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(cl_mem), &sub), CL_SUCCESS);
				const int devmem = SvcTestLiveHandles("devmem");
				const size_t global = 64;
				ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
				          CL_SUCCESS);
				ASSERT_EQ(clFinish(queue), CL_SUCCESS);
				EXPECT_GT(SvcTestLiveHandles("devmem"), devmem) << "the launch made the sub-buffer's device copy";
				EXPECT_EQ(clReleaseKernel(kernel), CL_SUCCESS);
				EXPECT_EQ(clReleaseProgram(program), CL_SUCCESS);
			});
			if (HasFatalFailure()) return;
		}
	}
}

// An image on a buffer kept in host memory used by kernels has no device copy of its own: a launch
// with the image after one with the buffer makes no further device memory (the buffer's copy is
// the image's), and that one copy goes with the buffer in every release order.
TEST_F(LifetimeTest, AnImageOnAHostMemoryBufferUsedByAKernelSharesTheBuffersDeviceCopy)
{
	const char kKernels[] = "__kernel void add(__global int* p) { p[get_global_id(0)] += 1; }\n"
	                        "__kernel void paint(write_only image2d_t img)\n"
	                        "{ write_imagef(img, (int2)(get_global_id(0), 0), (float4)(1.0f)); }\n";
	for (const char* deferred : {"0", "1"})
	{
		for (const std::string& order : Orders("BIQC"))
		{
			std::vector<int32_t> host(kImageBytes / sizeof(int32_t), 5);
			RunCase(deferred, order, [&](cl_context context, cl_command_queue queue, Releases* releases,
			                             std::atomic<int>* freed, int* mems) {
				cl_int err = 1;
				cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, kImageBytes,
				                               host.data(), &err);
				ASSERT_EQ(err, CL_SUCCESS);
				cl_mem image = ImageOn(context, buffer, 0, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_NO_FATAL_FAILURE(Track({{'B', buffer}, {'I', image}}, releases, freed, mems));

				const char* source = kKernels;
				cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_EQ(clBuildProgram(program, 1, &device_, "", nullptr, nullptr), CL_SUCCESS);
				cl_kernel add = clCreateKernel(program, "add", &err);
				ASSERT_EQ(err, CL_SUCCESS);
				cl_kernel paint = clCreateKernel(program, "paint", &err);
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_EQ(clSetKernelArg(add, 0, sizeof(cl_mem), &buffer), CL_SUCCESS);
				ASSERT_EQ(clSetKernelArg(paint, 0, sizeof(cl_mem), &image), CL_SUCCESS);
				const size_t global = 4;
				ASSERT_EQ(clEnqueueNDRangeKernel(queue, add, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
				          CL_SUCCESS);
				ASSERT_EQ(clFinish(queue), CL_SUCCESS);
				const int devmem = SvcTestLiveHandles("devmem");
				ASSERT_EQ(clEnqueueNDRangeKernel(queue, paint, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
				          CL_SUCCESS);
				ASSERT_EQ(clFinish(queue), CL_SUCCESS);
				EXPECT_EQ(SvcTestLiveHandles("devmem"), devmem) << "the image's device copy is the buffer's";
				EXPECT_EQ(clReleaseKernel(add), CL_SUCCESS);
				EXPECT_EQ(clReleaseKernel(paint), CL_SUCCESS);
				EXPECT_EQ(clReleaseProgram(program), CL_SUCCESS);
			});
			if (HasFatalFailure()) return;
		}
	}
}

// An image on a buffer has the buffer's bytes as its one level: more mip levels are refused with
// CL_INVALID_IMAGE_DESCRIPTOR, whatever storage the buffer has, and nothing is left behind.
TEST_F(LifetimeTest, MipLevelsOnABufferAreRefused)
{
	cl_int err = 1;
	cl_context context = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	std::vector<uint8_t> host(kImageBytes, 1);
	cl_mem buffers[2] = {
		clCreateBuffer(context, CL_MEM_READ_WRITE, kImageBytes, nullptr, &err),
		clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, kImageBytes, host.data(), &err)};
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	struct Case
	{
		cl_uint levels;
		cl_int expected;
	};
	for (cl_mem buffer : buffers)
	{
		ASSERT_NE(buffer, nullptr);
		for (const Case& c : {Case{0, CL_SUCCESS}, Case{1, CL_SUCCESS}, Case{2, CL_INVALID_IMAGE_DESCRIPTOR},
		                      Case{4, CL_INVALID_IMAGE_DESCRIPTOR}})
		{
			SCOPED_TRACE(c.levels);
			cl_image_desc desc{};
			desc.image_type = CL_MEM_OBJECT_IMAGE2D;
			desc.image_width = kWidth;
			desc.image_height = kHeight;
			desc.num_mip_levels = c.levels;
			desc.buffer = buffer;
			err = 1;
			cl_mem image = clCreateImage(context, 0, &rgba, &desc, nullptr, &err);
			EXPECT_EQ(err, c.expected);
			EXPECT_EQ(image != nullptr, c.expected == CL_SUCCESS);
			if (image != nullptr)
			{
				EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
			}
			EXPECT_TRUE(SvcTestDeferredWaitIdle(5000));  // the image may go on the worker
			cl_uint count = 0;
			EXPECT_EQ(clGetMemObjectInfo(buffer, CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr), CL_SUCCESS);
			EXPECT_EQ(count, 1u) << "the buffer is held by nothing else";
		}
		EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
	}
	EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
}

} // namespace
