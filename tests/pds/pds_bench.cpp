// Generation speed of the programs built per draw or per dispatch.
#include <benchmark/benchmark.h>

#include <vector>

#include "pds/pds_indirect.h"
#include "pds/pds_programs.h"

// Times the program generators through three passes: a sizes pass with a null buffer, then the
// code segment, then the data segment. Each benchmark fills its description and allocates its
// buffers before the timed loop, so that set-up is not measured. The indirect-draw benchmark also
// moves its argument address between iterations. The data pass hands its result to DoNotOptimize,
// which keeps the compiler from treating the result as unused.
static void BM_VertexProgramThreePasses(benchmark::State& state)
{
	static PDS_VERTEX_SHADER_PROGRAM s{};
	s.ui32StreamCount = 4;
	for (uint32_t i = 0; i < 4; i++)
	{
		s.asStreams[i].ui32Stride = 16;
		s.asStreams[i].bInstanceRate = i & 1u;
		// Streams 1 and 3 step per instance, but only stream 3 has a multiplier, so both forms of
		// instance rate are timed.
		s.asStreams[i].ui32Multiplier = i == 3 ? 3 : 0;
		s.asStreams[i].ui32ElementCount = 3;
		for (uint32_t e = 0; e < 3; e++)
		{
			// The third value leaves a gap of one between streams: 0 to 2, 4 to 6, 8 to 10 and 12
			// to 14.
			s.asStreams[i].asElements[e] = {4 * e, 4, static_cast<uint16_t>(4 * i + e), 0};
		}
	}
	s.bVertexIndex = 1;
	s.bInstanceIndex = 1;
	std::vector<uint32_t> aui32Data(256), aui32Code(256);
	for (auto _ : state)
	{
		PDSGenerateVertexShaderProgram(&s, nullptr, PDS_GENERATE_SIZES);
		PDSGenerateVertexShaderProgram(&s, aui32Code.data(), PDS_GENERATE_CODE_SEGMENT);
		benchmark::DoNotOptimize(PDSGenerateVertexShaderProgram(&s, aui32Data.data(), PDS_GENERATE_DATA_SEGMENT));
	}
}
BENCHMARK(BM_VertexProgramThreePasses);

static void BM_ComputeProgramThreePasses(benchmark::State& state)
{
	PDS_COMPUTE_SHADER_PROGRAM s;
	PDSInitComputeShaderProgram(&s);
	for (int32_t i = 0; i < 6; i++)
	{
		// Set after the init call, so these slots replace whatever it stored.
		s.ai32RegisterSlots[i] = i;
	}
	s.i32ZeroPairRegister = PDS_REGISTER_UNUSED;
	uint32_t aui32Data[32], aui32Code[32];
	for (auto _ : state)
	{
		PDSGenerateComputeShaderProgram(&s, nullptr, PDS_GENERATE_SIZES);
		PDSGenerateComputeShaderProgram(&s, aui32Code, PDS_GENERATE_CODE_SEGMENT);
		benchmark::DoNotOptimize(PDSGenerateComputeShaderProgram(&s, aui32Data, PDS_GENERATE_DATA_SEGMENT));
	}
}
BENCHMARK(BM_ComputeProgramThreePasses);

// Forty elements: the stream program spills part of its operands.
static void BM_StreamProgramWithSpillThreePasses(benchmark::State& state)
{
	static PDS_VERTEX_SHADER_PROGRAM s{};
	s.ui32StreamCount = 4;
	for (uint32_t i = 0; i < 4; i++)
	{
		s.asStreams[i].ui32Stride = 16;
		s.asStreams[i].ui32ElementCount = 10;
		for (uint32_t e = 0; e < 10; e++)
		{
			s.asStreams[i].asElements[e] = {4 * e, 4, static_cast<uint16_t>(e), 0};
		}
	}
	s.ui32SpillAddressLow = 0x10000u;
	std::vector<uint32_t> aui32Data(512), aui32Code(256);
	for (auto _ : state)
	{
		PDSGenerateVertexStreamProgram(&s, nullptr, PDS_GENERATE_SIZES);
		PDSGenerateVertexStreamProgram(&s, aui32Code.data(), PDS_GENERATE_CODE_SEGMENT);
		benchmark::DoNotOptimize(PDSGenerateVertexStreamProgram(&s, aui32Data.data(), PDS_GENERATE_DATA_SEGMENT));
	}
}
BENCHMARK(BM_StreamProgramWithSpillThreePasses);

// Indirect draws generate their program at record time, once per draw.
static void BM_DrawIndexedIndirectThreePasses(benchmark::State& state)
{
	static PDS_DRAW_INDIRECT_PROGRAM s{};
	s.ui64PatchAddress = 0x1234567000ull;
	s.ui64IndexBufferAddress = 0x0200000100ull;
	s.bFullLoad = 1;
	std::vector<uint32_t> aui32Data(16), aui32Code(32);
	uint64_t ui64Offset = 0;
	for (auto _ : state)
	{
		// The mask keeps bits 2 and 3 of the counter, so the address ends in 0x1000 for four
		// iterations, then 0x1004, 0x1008 and 0x100C for four each, and wraps.
		s.ui64ArgumentAddress = 0x0100001000ull + (ui64Offset++ & 0xCu);
		PDSGenerateDrawIndexedIndirectProgram(&s, nullptr, PDS_GENERATE_SIZES);
		PDSGenerateDrawIndexedIndirectProgram(&s, aui32Code.data(), PDS_GENERATE_CODE_SEGMENT);
		benchmark::DoNotOptimize(PDSGenerateDrawIndexedIndirectProgram(&s, aui32Data.data(), PDS_GENERATE_DATA_SEGMENT));
		benchmark::DoNotOptimize(aui32Data.data());
	}
}
BENCHMARK(BM_DrawIndexedIndirectThreePasses);
