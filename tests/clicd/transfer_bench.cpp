// What buffer transfers cost through the ICD loader. "RoundTrip64MiB" writes and reads back a
// 64 MiB buffer (blocking) and times memcpy of the same bytes (to and back) in the same
// iterations: the counter "vs_memcpy" is the ratio, whose floor is 1. "SmallCommands" enqueues
// 16-byte writes in batches of 256 and finishes the queue: "ns_per_command" is the host cost of one
// small command from enqueue to retirement, beside "ns_per_user_event" for creating and releasing
// a user event (the smallest round trip through the runtime's lock, lists and event records).
// "ImageRoundTrip4096" writes and reads back a 4096 x 4096 RGBA8 image with its own "vs_memcpy"
// (reads and writes run on the CPU); "ImageCopy4096" copies one such image into another and back on
// the transfer queue, beside memcpy of the same bytes twice.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include "icd_env.h"

namespace {

struct Runtime
{
	cl_platform_id platform = nullptr;
	cl_device_id device = nullptr;
	cl_context context = nullptr;
	cl_command_queue queue = nullptr;

	Runtime()
	{
		clGetPlatformIDs(1, &platform, nullptr);
		clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr);
		cl_int err = 0;
		context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
		queue = clCreateCommandQueue(context, device, 0, &err);
	}
	~Runtime()
	{
		clReleaseCommandQueue(queue);
		clReleaseContext(context);
	}
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times fnRoundTrip(source, back) against memcpy of the same bytes to a staging copy and back in
// the same iterations; the counter "vs_memcpy" is the ratio.
template <typename Fn>
void AgainstMemcpy(benchmark::State& state, size_t bytes, Fn fnRoundTrip)
{
	std::vector<uint8_t> source(bytes, 0x5A), back(bytes), staging(bytes);
	double driver = 0, copy = 0;
	for (auto _ : state)
	{
		const auto t0 = Clock::now();
		fnRoundTrip(source.data(), back.data());
		const auto t1 = Clock::now();
		std::memcpy(staging.data(), source.data(), bytes);
		benchmark::ClobberMemory();
		std::memcpy(back.data(), staging.data(), bytes);
		benchmark::ClobberMemory();
		const auto t2 = Clock::now();
		driver += Seconds(t0, t1);
		copy += Seconds(t1, t2);
		state.SetIterationTime(Seconds(t0, t1));
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(bytes));
	state.counters["vs_memcpy"] = copy > 0 ? driver / copy : 0;
}

void RoundTrip64MiB(benchmark::State& state)
{
	constexpr size_t kBytes = 64u << 20;
	Runtime rt;
	cl_int err = 0;
	cl_mem buffer = clCreateBuffer(rt.context, CL_MEM_READ_WRITE, kBytes, nullptr, &err);
	if (err != CL_SUCCESS)
	{
		state.SkipWithError("no 64 MiB buffer");
		return;
	}
	AgainstMemcpy(state, kBytes, [&](const uint8_t* source, uint8_t* back) {
		clEnqueueWriteBuffer(rt.queue, buffer, CL_TRUE, 0, kBytes, source, 0, nullptr, nullptr);
		clEnqueueReadBuffer(rt.queue, buffer, CL_TRUE, 0, kBytes, back, 0, nullptr, nullptr);
	});
	clReleaseMemObject(buffer);
}
BENCHMARK(RoundTrip64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A 4096 x 4096 RGBA8 image written and read back whole (strided by default).
void ImageRoundTrip4096(benchmark::State& state)
{
	constexpr size_t kSide = 4096, kBytes = kSide * kSide * 4;
	Runtime rt;
	const cl_image_format format{CL_RGBA, CL_UNORM_INT8};
	cl_int err = 0;
	cl_mem image = clCreateImage2D(rt.context, CL_MEM_READ_WRITE, &format, kSide, kSide, 0, nullptr, &err);
	if (err != CL_SUCCESS)
	{
		state.SkipWithError("no 4096 x 4096 image");
		return;
	}
	const size_t origin[3] = {0, 0, 0}, region[3] = {kSide, kSide, 1};
	AgainstMemcpy(state, kBytes, [&](const uint8_t* source, uint8_t* back) {
		clEnqueueWriteImage(rt.queue, image, CL_TRUE, origin, region, 0, 0, source, 0, nullptr, nullptr);
		clEnqueueReadImage(rt.queue, image, CL_TRUE, origin, region, 0, 0, back, 0, nullptr, nullptr);
	});
	clReleaseMemObject(image);
}
BENCHMARK(ImageRoundTrip4096)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void ImageCopy4096(benchmark::State& state)
{
	constexpr size_t kSide = 4096, kBytes = kSide * kSide * 4;
	Runtime rt;
	const cl_image_format format{CL_RGBA, CL_UNORM_INT8};
	cl_int err = 0, err2 = 0;
	cl_mem a = clCreateImage2D(rt.context, CL_MEM_READ_WRITE, &format, kSide, kSide, 0, nullptr, &err);
	cl_mem b = clCreateImage2D(rt.context, CL_MEM_READ_WRITE, &format, kSide, kSide, 0, nullptr, &err2);
	if (err != CL_SUCCESS || err2 != CL_SUCCESS)
	{
		state.SkipWithError("no 4096 x 4096 images");
		return;
	}
	const size_t origin[3] = {0, 0, 0}, region[3] = {kSide, kSide, 1};
	// Once before timing: the first copies touch the images' memory for the first time.
	clEnqueueCopyImage(rt.queue, a, b, origin, origin, region, 0, nullptr, nullptr);
	clEnqueueCopyImage(rt.queue, b, a, origin, origin, region, 0, nullptr, nullptr);
	clFinish(rt.queue);
	AgainstMemcpy(state, kBytes, [&](const uint8_t*, uint8_t*) {
		clEnqueueCopyImage(rt.queue, a, b, origin, origin, region, 0, nullptr, nullptr);
		clEnqueueCopyImage(rt.queue, b, a, origin, origin, region, 0, nullptr, nullptr);
		clFinish(rt.queue);
	});
	clReleaseMemObject(a);
	clReleaseMemObject(b);
}
BENCHMARK(ImageCopy4096)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void SmallCommands(benchmark::State& state)
{
	constexpr int kBatch = 256;
	Runtime rt;
	cl_int err = 0;
	cl_mem buffer = clCreateBuffer(rt.context, CL_MEM_READ_WRITE, 16 * kBatch, nullptr, &err);
	uint8_t bytes[16] = {1, 2, 3};
	double commands = 0, events = 0;
	for (auto _ : state)
	{
		const auto t0 = Clock::now();
		for (int i = 0; i < kBatch; i++)
		{
			clEnqueueWriteBuffer(rt.queue, buffer, CL_FALSE, 16 * i, 16, bytes, 0, nullptr, nullptr);
		}
		clFinish(rt.queue);
		const auto t1 = Clock::now();
		for (int i = 0; i < kBatch; i++)
		{
			cl_event e = clCreateUserEvent(rt.context, &err);
			clReleaseEvent(e);
		}
		const auto t2 = Clock::now();
		commands += Seconds(t0, t1);
		events += Seconds(t1, t2);
		state.SetIterationTime(Seconds(t0, t1));
	}
	const double n = static_cast<double>(state.iterations()) * kBatch;
	state.SetItemsProcessed(static_cast<int64_t>(n));
	state.counters["ns_per_command"] = commands * 1e9 / n;
	state.counters["ns_per_user_event"] = events * 1e9 / n;
	clReleaseMemObject(buffer);
}
BENCHMARK(SmallCommands)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
