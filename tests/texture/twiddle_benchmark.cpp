// Throughput of the 2D conversions for every texel size at 1024 x 1024 and 4096 x 4096. Each
// iteration also copies the same bytes with memcpy, timed apart, so that every run reports its
// own ratio to memcpy: "vs_memcpy" is the conversion's bandwidth over memcpy's (1.0 = as fast),
// from the median times of the two, which other work on a shared machine disturbs least. Both
// run over the same page-aligned buffers. The 1-byte conversions also run through each kernel set
// the processor has ("kernels": 0 portable, 1 SSE2, 2 AVX2), so that the sets compare in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "opencl/texture/twiddle_convert.h"
#include "opencl/texture/twiddle_kernels.h"

namespace
{

enum Direction
{
	kTwiddle,
	kUntwiddle
};

constexpr size_t kPage = 4096;

uint8_t* PageAligned(uint8_t* p)
{
	return p + (kPage - reinterpret_cast<uintptr_t>(p) % kPage) % kPage;
}

double Median(std::vector<double> v)
{
	if (v.empty())
	{
		return 0;
	}
	std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
	return v[v.size() / 2];
}

// A third argument, when given, names the kernel set; otherwise the public entry points run.
template <Direction D> void Convert(benchmark::State& state)
{
	using Clock = std::chrono::steady_clock;
	const uint32_t side = uint32_t(state.range(0));
	const uint32_t texel = uint32_t(state.range(1));
	const bool bWith = state.range(2) >= 0;
	const TWIDDLE_KERNELS eKernels = bWith ? TWIDDLE_KERNELS(state.range(2)) : TwiddleKernelsBest();
	if (!TwiddleKernelsAvailable(eKernels))
	{
		state.SkipWithError("kernel set not available on this processor");
		return;
	}
	const size_t bytes = size_t(side) * side * texel;
	// Both buffers start on a page, as image memory does; memcpy gets the same ones.
	std::vector<uint8_t> srcStore(bytes + kPage), dstStore(bytes + kPage);
	uint8_t* const src = PageAligned(srcStore.data());
	uint8_t* const dst = PageAligned(dstStore.data());
	for (size_t i = 0; i < bytes; i++)
	{
		src[i] = uint8_t(i * 7);
	}
	std::vector<double> memcpySeconds, convertSeconds;
	for (auto _ : state)
	{
		const auto t0 = Clock::now();
		memcpy(dst, src, bytes);
		benchmark::ClobberMemory();
		const auto t1 = Clock::now();
		if (D == kTwiddle)
		{
			if (bWith)
			{
				TwiddleTexelsWith(eKernels, dst, src, side, side, side, texel);
			}
			else
			{
				TwiddleTexels(dst, src, side, side, side, texel);
			}
		}
		else
		{
			if (bWith)
			{
				UntwiddleTexelsWith(eKernels, dst, src, side, side, side, texel);
			}
			else
			{
				UntwiddleTexels(dst, src, side, side, side, texel);
			}
		}
		benchmark::DoNotOptimize(dst);
		benchmark::ClobberMemory();
		const auto t2 = Clock::now();
		const double convert = std::chrono::duration<double>(t2 - t1).count();
		memcpySeconds.push_back(std::chrono::duration<double>(t1 - t0).count());
		convertSeconds.push_back(convert);
		state.SetIterationTime(convert);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
	const double convert = Median(convertSeconds);
	state.counters["vs_memcpy"] = convert > 0 ? Median(memcpySeconds) / convert : 0;
}

void Sizes(benchmark::internal::Benchmark* b)
{
	for (int64_t side : {1024, 4096})
	{
		for (int64_t texel : {1, 2, 4, 8, 16})
		{
			b->Args({side, texel, -1});
		}
	}
	for (int64_t kernels : {TWIDDLE_KERNELS_PORTABLE, TWIDDLE_KERNELS_SSE2, TWIDDLE_KERNELS_AVX2})
	{
		b->Args({4096, 1, kernels});
	}
	b->ArgNames({"side", "texel", "kernels"})->Unit(benchmark::kMicrosecond)->UseManualTime();
}

BENCHMARK_TEMPLATE(Convert, kTwiddle)->Apply(Sizes);
BENCHMARK_TEMPLATE(Convert, kUntwiddle)->Apply(Sizes);

} // namespace
