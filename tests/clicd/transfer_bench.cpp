// What buffer transfers cost through the ICD loader. "RoundTrip64MiB" writes and reads back a
// 64 MiB buffer (blocking) and times memcpy of the same bytes (to and back) in the same
// iterations: the counter "vs_memcpy" is the ratio, whose floor is 1. "SmallCommands" enqueues
// 16-byte writes in batches of 256 and finishes the queue: "ns_per_command" is the host cost of one
// small command from enqueue to retirement, beside "ns_per_user_event" for creating and releasing
// a user event (the smallest round trip through the runtime's lock, lists and event records).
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
	std::vector<uint8_t> source(kBytes, 0x5A), back(kBytes), staging(kBytes);
	double driver = 0, copy = 0;
	for (auto _ : state)
	{
		const auto t0 = Clock::now();
		clEnqueueWriteBuffer(rt.queue, buffer, CL_TRUE, 0, kBytes, source.data(), 0, nullptr, nullptr);
		clEnqueueReadBuffer(rt.queue, buffer, CL_TRUE, 0, kBytes, back.data(), 0, nullptr, nullptr);
		const auto t1 = Clock::now();
		std::memcpy(staging.data(), source.data(), kBytes);
		benchmark::ClobberMemory();
		std::memcpy(back.data(), staging.data(), kBytes);
		benchmark::ClobberMemory();
		const auto t2 = Clock::now();
		driver += Seconds(t0, t1);
		copy += Seconds(t1, t2);
		state.SetIterationTime(Seconds(t0, t1));
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kBytes);
	state.counters["vs_memcpy"] = copy > 0 ? driver / copy : 0;
	clReleaseMemObject(buffer);
}
BENCHMARK(RoundTrip64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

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
