// Throughput of the 2D conversions for 1-, 4- and 16-byte texels at 1024 x 1024 and
// 4096 x 4096, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "opencl/texture/twiddle_convert.h"

namespace
{

enum Direction
{
	kMemcpy,
	kTwiddle,
	kUntwiddle
};

template <Direction D> void Convert(benchmark::State& state)
{
	const uint32_t side = uint32_t(state.range(0));
	const uint32_t texel = uint32_t(state.range(1));
	const size_t bytes = size_t(side) * side * texel;
	std::vector<uint8_t> src(bytes), dst(bytes);
	for (size_t i = 0; i < bytes; i++)
	{
		src[i] = uint8_t(i * 7);
	}
	for (auto _ : state)
	{
		switch (D)
		{
		case kMemcpy: memcpy(dst.data(), src.data(), bytes); break;
		case kTwiddle: TwiddleTexels(dst.data(), src.data(), side, side, side, texel); break;
		case kUntwiddle: UntwiddleTexels(dst.data(), src.data(), side, side, side, texel); break;
		}
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void Sizes(benchmark::internal::Benchmark* b)
{
	for (int64_t side : {1024, 4096})
	{
		for (int64_t texel : {1, 4, 16})
		{
			b->Args({side, texel});
		}
	}
	b->ArgNames({"side", "texel"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(Convert, kMemcpy)->Apply(Sizes);
BENCHMARK_TEMPLATE(Convert, kTwiddle)->Apply(Sizes);
BENCHMARK_TEMPLATE(Convert, kUntwiddle)->Apply(Sizes);

} // namespace
