// Throughput of the 2D conversions beside memcpy over the same buffers, in the same iteration: each
// iteration copies the surface's bytes with memcpy, then converts them, each timed alone. One row
// per direction and texel size at 1024 x 1024 and 4096 x 4096, named "twiddle/side:S/texel:N" and
// "untwiddle/side:S/texel:N" (the public entry points, which run the best kernel set), with source
// and destination starting on a page as image memory does; the same rows again with both starting
// 16, 32 and 48 bytes past a page, as two host pointers from malloc or two sub-allocations do,
// "twiddle/side:S/texel:N/offset:16" and so on, and with only the linear (host) side that far past
// a page and the twiddled side on one, as an application's malloc'd buffer against an image's
// storage, "twiddle/side:S/texel:N/host_offset:16" (memcpy gets the same addresses, source and
// destination as the conversion's); at 4096 x 4096 the region entry point at every such placement,
// "twiddle_region/side:4096/texel:N" (and "/offset:16" and so on), which twiddles a rectangle 5
// texels in from the left and 3 from the top edge, 21 and 10 texels short of the surface's width
// and height (off every tile boundary), from rows of its own width (memcpy moves the rectangle's
// bytes); the volume entry points on 256 x 256 x 64 texels at every such placement,
// "twiddle_volume/side:256/texel:N" and "untwiddle_volume/..."; at 4096 x 4096 the page-aligned
// rows again through each kernel set the processor has, "twiddle_portable/...", "twiddle_sse2/...",
// "twiddle_avx2/..." (and untwiddle_...), so that the sets compare in one run. Counters:
// "vs_memcpy" is memcpy's time over the conversion's, that is the conversion's throughput as a
// share of memcpy's (1.0 = as fast, higher is better), from the median times of the two, which
// other work on a shared machine disturbs least; "ours_ms" and "memcpy_ms" are those medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "twiddle_placement.h"

namespace
{

double Median(std::vector<double> v)
{
	if (v.empty())
	{
		return 0;
	}
	std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
	return v[v.size() / 2];
}

void Convert(benchmark::State& state, const CONVERSION& sConversion)
{
	using Clock = std::chrono::steady_clock;
	const TWIDDLE_KERNELS eKernels =
	    sConversion.iSet == kBestSet ? TwiddleKernelsBest() : TWIDDLE_KERNELS(sConversion.iSet);
	if (!TwiddleKernelsAvailable(eKernels))
	{
		state.SkipWithError("kernel set not available on this processor");
		return;
	}
	const PLACED_CONVERSION sPlaced(sConversion);
	sPlaced.Fill();
	std::vector<double> memcpySeconds, convertSeconds;
	for (auto _ : state)
	{
		const auto t0 = Clock::now();
		sPlaced.Copy();
		benchmark::ClobberMemory();
		const auto t1 = Clock::now();
		sPlaced.Run();
		benchmark::ClobberMemory();
		const auto t2 = Clock::now();
		const double convert = std::chrono::duration<double>(t2 - t1).count();
		memcpySeconds.push_back(std::chrono::duration<double>(t1 - t0).count());
		convertSeconds.push_back(convert);
		state.SetIterationTime(convert);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sPlaced.Bytes()));
	const double convert = Median(convertSeconds), copy = Median(memcpySeconds);
	state.counters["vs_memcpy"] = convert > 0 ? copy / convert : 0;
	state.counters["ours_ms"] = convert * 1e3;
	state.counters["memcpy_ms"] = copy * 1e3;
}

const char* SetSuffix(int set)
{
	switch (set)
	{
	case TWIDDLE_KERNELS_PORTABLE: return "_portable";
	case TWIDDLE_KERNELS_SSE2: return "_sse2";
	case TWIDDLE_KERNELS_AVX2: return "_avx2";
	default: return "";
	}
}

void Register(Direction eDirection, uint32_t side, uint32_t texel, int set, size_t offset,
              Sides eSides)
{
	const std::string name =
	    std::string(kDirectionNames[eDirection]) + SetSuffix(set) +
	    "/side:" + std::to_string(side) + "/texel:" + std::to_string(texel) +
	    (offset ? (eSides == kBothSides ? "/offset:" : "/host_offset:") + std::to_string(offset)
	            : std::string());
	benchmark::RegisterBenchmark(name.c_str(),
	                             [=](benchmark::State& state) {
		                             Convert(state, {eDirection, side, texel, set, offset, eSides});
	                             })
	    ->Unit(benchmark::kMicrosecond)
	    ->UseManualTime();
}

const bool kRegistered = [] {
	for (int set : {kBestSet, int(TWIDDLE_KERNELS_PORTABLE), int(TWIDDLE_KERNELS_SSE2),
	                int(TWIDDLE_KERNELS_AVX2)})
	{
		for (Direction eDirection :
		     {kTwiddle, kUntwiddle, kTwiddleRegion, kTwiddleVolume, kUntwiddleVolume})
		{
			const bool bSurface = eDirection == kTwiddle || eDirection == kUntwiddle;
			if (set != kBestSet && !bSurface)
			{
				continue;
			}
			for (uint32_t side : {256u, 1024u, 4096u})
			{
				const bool bVolume = eDirection == kTwiddleVolume || eDirection == kUntwiddleVolume;
				if (bVolume ? side != 256
				            : side == 256 || ((set != kBestSet || !bSurface) && side != 4096))
				{
					continue;
				}
				for (uint32_t texel : {1u, 2u, 4u, 8u, 16u})
				{
					for (size_t offset : {0, 16, 32, 48})
					{
						if (set == kBestSet || offset == 0)
						{
							Register(eDirection, side, texel, set, offset, kBothSides);
						}
					}
					for (size_t offset : {16, 32, 48})
					{
						if (set == kBestSet)
						{
							Register(eDirection, side, texel, set, offset, kHostSide);
						}
					}
				}
			}
		}
	}
	return true;
}();

} // namespace
