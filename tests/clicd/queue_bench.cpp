// What enqueueing, flushing and finishing cost per command as the queue grows. Each run enqueues
// N commands (16-byte writes, the same writes each handing out an event that is waited for and
// released after the finish, launches of a one-item kernel, or writes each followed by a marker
// or by a barrier, one pair counting as one command) on an in-order or an out-of-order queue,
// flushes once and finishes the queue, after one untimed run of the same size; the counters give the time per command of each part
// ("enqueue_us", "flush_us", "finish_us"; "total_us" is also the reported time) and the processor
// time of the calling thread ("thread_cpu_us", which a busy machine disturbs less). Memory:
// "heap_b" is the C heap taken per command while the run's commands are enqueued: the runtime
// keeps the slabs of its small per-command records (events, commands, graph nodes, list nodes)
// once a run has freed them, so that after the untimed run a run of the same size takes none and
// this is about 0; "peak_rss_mb" is the process's peak resident memory over the case; "live_mb" is
// the C heap the case holds after its last run while its objects live (the slabs a run grew stay
// for the next run), and "rest_mb" what is left of it once every object of the case is released
// (the runtime then gives its slabs back: about 0, whatever the depth). In the first case a
// process runs, both also count what the loader's first platform query has every installed
// implementation set up for good (Debian's pocl: about 140 MB for its device threads); and
// "rest_mb" holds the device-services stand-in's records of device allocations, which it keeps for
// reuse, grown to the most that were live at once (about 0.6 MB after 10,000 write+marker pairs,
// none in a later case of that depth or less). The same
// runs go to a second OpenCL implementation through the same loader when one is installed (its
// CPU device): runs named ".../peer" beside ".../ours". The cost per command should stay the same
// from 100 to 10,000 commands: a run's records lie side by side in the slabs, in the order they
// were made, whatever the depth. What still rises a little past a few thousand commands is the
// time of the memory they touch, when a run's records (about 1.7 kB per write+barrier pair) no
// longer fit in the processor's cache.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include "icd_env.h"

namespace {

const char kPeerVendorFile[] = "/etc/OpenCL/vendors/pocl.icd";

// The loader reads its vendor list once: a directory naming both implementations, made before the
// first OpenCL call. Without the peer's vendor file, ours alone.
const bool g_bVendors = [] {
	if (!g_bIcdEnvironment || access(kPeerVendorFile, R_OK) != 0)
	{
		return false;
	}
	char dir[] = "/tmp/queue_bench_vendors_XXXXXX";
	if (mkdtemp(dir) == nullptr)
	{
		return false;
	}
	const std::string ours = std::string(CLCOMPUTE_ICD_DIR) + "/clcompute.icd";
	const bool linked = symlink(ours.c_str(), (std::string(dir) + "/ours.icd").c_str()) == 0 &&
	                    symlink(kPeerVendorFile, (std::string(dir) + "/peer.icd").c_str()) == 0;
	return linked && setenv("OCL_ICD_VENDORS", dir, 1) == 0;
}();

// The compiler module our runtime loads by name, loaded by path first.
void* const g_pvCompiler = dlopen(CLCOMPILER_PATH, RTLD_NOW | RTLD_LOCAL);

const char kKernelSource[] = "__kernel void one(__global int* out, int n) { out[get_global_id(0)] = n; }";

enum Impl
{
	kOurs,
	kPeer
};

enum Kind
{
	kWrite,
	kKernel,
	kWriteWithEvent,
	kWriteMarker,
	kWriteBarrier
};

struct Runtime
{
	cl_context context = nullptr;
	cl_command_queue queue = nullptr;
	cl_mem buffer = nullptr;
	cl_program program = nullptr;
	cl_kernel kernel = nullptr;

	// Ours is the GPU device, the peer the CPU device; false when the implementation is missing.
	bool Open(Impl impl, bool outOfOrder, Kind kind)
	{
		cl_platform_id platforms[4] = {};
		cl_uint count = 0;
		clGetPlatformIDs(4, platforms, &count);
		const cl_device_type type = impl == kOurs ? CL_DEVICE_TYPE_GPU : CL_DEVICE_TYPE_CPU;
		cl_device_id device = nullptr;
		for (cl_uint i = 0; i < count && device == nullptr; i++)
		{
			if (clGetDeviceIDs(platforms[i], type, 1, &device, nullptr) != CL_SUCCESS)
			{
				device = nullptr;
			}
		}
		if (device == nullptr)
		{
			return false;
		}
		cl_int err = 0;
		context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
		queue = clCreateCommandQueue(context, device, outOfOrder ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0, &err);
		buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, 4096, nullptr, &err);
		if (err != CL_SUCCESS)
		{
			return false;
		}
		if (kind == kKernel)
		{
			const char* source = kKernelSource;
			program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
			if (clBuildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS)
			{
				return false;
			}
			kernel = clCreateKernel(program, "one", &err);
			const cl_int n = 7;
			clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffer);
			clSetKernelArg(kernel, 1, sizeof(n), &n);
		}
		return err == CL_SUCCESS;
	}
	~Runtime()
	{
		if (kernel != nullptr) clReleaseKernel(kernel);
		if (program != nullptr) clReleaseProgram(program);
		if (buffer != nullptr) clReleaseMemObject(buffer);
		if (queue != nullptr) clReleaseCommandQueue(queue);
		if (context != nullptr) clReleaseContext(context);
	}
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Heap bytes in use (the process's, the runtime's included).
double HeapBytes()
{
	const struct mallinfo2 info = mallinfo2();
	return static_cast<double>(info.uordblks + info.hblkhd);
}

// The peak resident memory starts again from the current one.
void ResetPeakRss()
{
	std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakRssMb()
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line))
	{
		unsigned long kb = 0;
		if (std::sscanf(line.c_str(), "VmHWM: %lu kB", &kb) == 1)
		{
			return static_cast<double>(kb) / 1024.0;
		}
	}
	return 0;
}

double ThreadSeconds()
{
	timespec t{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Arguments: commands per run, kind (0 writes, 1 kernels, 2 writes with events, 3 writes each
// followed by a marker, 4 writes each followed by a barrier), out-of-order, implementation (0 ours,
// 1 the peer).
void EnqueueFlushFinish(benchmark::State& state)
{
	const int commands = static_cast<int>(state.range(0));
	const auto kind = static_cast<Kind>(state.range(1));
	const bool outOfOrder = state.range(2) != 0;
	const auto impl = static_cast<Impl>(state.range(3));
	if (impl == kPeer && !g_bVendors)
	{
		state.SkipWithError("no second implementation installed");
		return;
	}
	if (kind == kKernel && impl == kOurs && g_pvCompiler == nullptr)
	{
		state.SkipWithError("no compiler module");
		return;
	}
	std::vector<cl_event> events(kind == kWriteWithEvent ? commands : 0);
	const double heapBefore = HeapBytes();
	auto runtime = std::make_unique<Runtime>();
	Runtime& rt = *runtime;
	if (!rt.Open(impl, outOfOrder, kind))
	{
		state.SkipWithError("the implementation could not be set up");
		return;
	}
	const unsigned char data[16] = {1, 2, 3};
	const size_t global = 1;
	// Runs of N commands, about 20,000 commands in all whatever N is.
	const int runs = commands < 20000 ? 20000 / commands : 1;
	double enqueue = 0, flush = 0, finish = 0, cpu = 0, heap = 0;
	bool failed = false;
	// The heap keeps what it grew to (as in a process that runs such work again and again): a run
	// of 10,000 commands then pays for the runtime's work, not for the kernel's first touch of the
	// pages that a trimmed heap gives back after every run. One run untimed grows it.
	mallopt(M_TRIM_THRESHOLD, 1 << 30);
	mallopt(M_MMAP_THRESHOLD, 32 << 20);
	ResetPeakRss();
	for (auto _ : state)
	{
		double total = 0, cpuHeap = 0;
		double cpu0 = ThreadSeconds();
		for (int run = -1; run < runs; run++)
		{
			if (run == 0)
			{
				enqueue = flush = finish = heap = total = cpuHeap = 0;
				cpu0 = ThreadSeconds();
			}
			const double cpuHeapBefore = ThreadSeconds();
			const double heap0 = HeapBytes();
			cpuHeap += ThreadSeconds() - cpuHeapBefore;
			const auto t0 = Clock::now();
			for (int i = 0; i < commands; i++)
			{
				cl_int err = kind != kKernel
				                 ? clEnqueueWriteBuffer(rt.queue, rt.buffer, CL_FALSE, 16 * (i % 256), sizeof(data),
				                                        data, 0, nullptr, kind == kWriteWithEvent ? &events[i] : nullptr)
				                 : clEnqueueNDRangeKernel(rt.queue, rt.kernel, 1, nullptr, &global, nullptr, 0, nullptr,
				                                          nullptr);
				if (kind == kWriteMarker)
				{
					err |= clEnqueueMarkerWithWaitList(rt.queue, 0, nullptr, nullptr);
				}
				else if (kind == kWriteBarrier)
				{
					err |= clEnqueueBarrierWithWaitList(rt.queue, 0, nullptr, nullptr);
				}
				failed |= err != CL_SUCCESS;
			}
			const auto t1 = Clock::now();
			// The heap reading walks the allocator's free lists, which grow with the queue: it is
			// neither timed nor counted in the thread's processor time.
			const double cpuHeapAfter = ThreadSeconds();
			heap += HeapBytes() - heap0;
			cpuHeap += ThreadSeconds() - cpuHeapAfter;
			const auto t1b = Clock::now();
			failed |= clFlush(rt.queue) != CL_SUCCESS;
			const auto t2 = Clock::now();
			failed |= clFinish(rt.queue) != CL_SUCCESS;
			if (kind == kWriteWithEvent)
			{
				failed |= clWaitForEvents(static_cast<cl_uint>(commands), events.data()) != CL_SUCCESS;
				for (cl_event e : events) failed |= clReleaseEvent(e) != CL_SUCCESS;
			}
			const auto t3 = Clock::now();
			enqueue += Seconds(t0, t1);
			flush += Seconds(t1b, t2);
			finish += Seconds(t2, t3);
			total += Seconds(t0, t1) + Seconds(t1b, t3);
		}
		cpu += ThreadSeconds() - cpu0 - cpuHeap;
		state.SetIterationTime(total / (static_cast<double>(runs) * commands));
	}
	// Read outside the timed parts, as the heap taken per command.
	const double heapLive = HeapBytes();
	runtime.reset();
	const double heapRest = HeapBytes();
	if (failed)
	{
		state.SkipWithError("a call failed");
		return;
	}
	const double perCommand = 1e6 / (static_cast<double>(state.iterations()) * runs * commands);
	state.counters["enqueue_us"] = enqueue * perCommand;
	state.counters["flush_us"] = flush * perCommand;
	state.counters["finish_us"] = finish * perCommand;
	state.counters["total_us"] = (enqueue + flush + finish) * perCommand;
	state.counters["thread_cpu_us"] = cpu * perCommand;
	state.counters["heap_b"] = heap * perCommand / 1e6;
	state.counters["peak_rss_mb"] = PeakRssMb();
	state.counters["live_mb"] = (heapLive - heapBefore) / 1e6;
	state.counters["rest_mb"] = (heapRest - heapBefore) / 1e6;
}

void Arguments(benchmark::internal::Benchmark* b)
{
	b->ArgNames({"commands", "kind", "ooo", "peer"});
	for (int64_t kind : {0, 2, 1, 3, 4})
	{
		for (int64_t ooo : {0, 1})
		{
			for (int64_t commands : {100, 1000, 10000})
			{
				for (int64_t impl : {0, 1})
				{
					b->Args({commands, kind, ooo, impl});
				}
			}
		}
	}
}

// One iteration of about 20,000 commands per case; the time reported is per command.
BENCHMARK(EnqueueFlushFinish)->Apply(Arguments)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
