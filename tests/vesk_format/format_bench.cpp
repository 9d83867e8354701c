// Speed of the format lookup every VkFormat-taking path goes through.
#include <benchmark/benchmark.h>

#include "core/format.h"

namespace {

void BM_FindFormatInfo(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindFormatInfo(static_cast<VkFormat>(g_asFormatInfo[i].eFormat)));
        // Steps through the whole table and wraps to row 0, so the time is an average over the
        // rows and not that of one format.
        i = i + 1 == VESK_FORMAT_COUNT ? 0 : i + 1;
    }
}
BENCHMARK(BM_FindFormatInfo);

void BM_FindFormatInfoMiss(benchmark::State& state) {
    // BC1 has no row in the table, so this times a lookup that ends in a null result.
    for (auto _ : state) benchmark::DoNotOptimize(FindFormatInfo(VK_FORMAT_BC1_RGB_UNORM_BLOCK));
}
BENCHMARK(BM_FindFormatInfoMiss);

void BM_FormatProperties(benchmark::State& state) {
    VkFormatProperties p;
    for (auto _ : state) {
        vkGetPhysicalDeviceFormatProperties(VK_NULL_HANDLE, VK_FORMAT_R8G8B8A8_UNORM, &p);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_FormatProperties);

}  // namespace
