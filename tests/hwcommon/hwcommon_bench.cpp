// Speed of the per-descriptor paths: texture-row lookup and TAG/PBE state packing.
#include <benchmark/benchmark.h>

#include "hwcommon/pixfmt.h"
#include "hwcommon/tagstate.h"

namespace {

// Runs through the values 0 to 252 in turn, so the time is an average over formats with a texture
// row and values without one, such as 0 and 196.
void BM_GetTextureFormat(benchmark::State &state) {
  VLT_PIXFMT e = 0;
  uint16_t ui16;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetTextureFormat(e, &ui16));
    e = e == 252 ? 0 : e + 1;
  }
}
BENCHMARK(BM_GetTextureFormat);

void BM_GetTAGState(benchmark::State &state) {
  TAG_STATE_DESC s{};
  s.ePixFmt = 31;
  // The layout is the benchmark argument, so 0, 1 and 4 are timed separately with the rest of the
  // descriptor unchanged.
  s.ui32MemLayout = static_cast<uint32_t>(state.range(0));
  s.ui32Width = 256;
  s.ui32Height = 128;
  // Nine levels are the full chain for a width of 256, halving down to 1.
  s.ui32LevelCount = 9;
  s.ui32TotalLevels = 9;
  s.ui32Samples = 1;
  s.ui32Stride = 256;
  s.ui64DevAddr = 0x10000;
  TAG_STATE_WORDS w;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetTAGState(&s, &w));
    // Makes the compiler assume memory is read here, so the writes to w cannot be dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetTAGState)->Arg(0)->Arg(1)->Arg(4);

void BM_PackPBEStateWords(benchmark::State &state) {
  PBE_STATE_DESC s{};
  s.ePixFmt = 31;
  s.ui32MemLayout = 1;
  s.ui32Width = 1920;
  s.ui32Height = 1080;
  s.ui32Stride = 1920;
  s.ui64DevAddr = 0x100000;
  PBE_REGION r{0, 0, 1919, 0, 1079, 0, 0, 0};
  uint32_t a[2], w[6];
  for (auto _ : state) {
    PackPBEStateWords(&s, &r, a, w);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_PackPBEStateWords);

}  // namespace
