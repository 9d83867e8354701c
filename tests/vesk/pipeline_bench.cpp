// Pipeline creation without a pipeline cache, ours beside Mesa's lavapipe, both through the
// Khronos loader in one process: the same SPIR-V compute shader and vertex/fragment pair (compiled
// at build time) made into a compute and a graphics pipeline over the same layout and render pass.
// Two forms: "alternating" creates one pipeline with each driver per iteration; "runs" creates a
// run of pipelines with ours, then a run with lavapipe, so that neither driver's allocations land
// between the other's. Each creation is timed alone, its destruction outside the time; the
// counters give microseconds per creation of each and their ratio (ours / lavapipe).
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>

#include "bench_pipelines.h"
#include "lavapipe_world.h"
#include "vsc_test.h"

namespace {

// One driver's shader modules, layout and render pass.
struct Driver : DriverBase {
    BenchShaders shaders;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;

    bool Open(VkPhysicalDevice gpu) {
        return OpenDevice(gpu) && shaders.Create(device) && CreateBenchLayout(device, &setLayout, &layout) &&
               CreateBenchRenderPass(device, &pass);
    }
    void Close() {
        if (!device) return;
        vkDestroyRenderPass(device, pass, nullptr);
        vkDestroyPipelineLayout(device, layout, nullptr);
        vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        shaders.Destroy(device);
        CloseDevice();
    }
    VkResult CreateCompute(VkPipeline* pipeline) const {
        return CreateBenchComputePipeline(device, shaders, layout, pipeline);
    }
    VkResult CreateGraphics(VkPipeline* pipeline) const {
        return CreateBenchGraphicsPipeline(device, shaders, layout, pass, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, pipeline);
    }
};

using World = LavapipeWorld<Driver>;
World& TheWorld() { return TheLavapipeWorld<Driver>(); }

enum class Kind { Compute, Graphics };

// Microseconds of one creation, or a negative value when it failed; the pipeline is destroyed
// after the time is taken. The shader back-end stand-in keeps every program it compiles for tests
// to read; that record is emptied first, so that it does not grow through the run.
double TimeCreation(const Driver& d, Kind kind) {
    VscTestClearRecordedPrograms();
    VkPipeline pipeline = VK_NULL_HANDLE;
    const auto start = std::chrono::steady_clock::now();
    const VkResult result = kind == Kind::Compute ? d.CreateCompute(&pipeline) : d.CreateGraphics(&pipeline);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    vkDestroyPipeline(d.device, pipeline, nullptr);
    return result == VK_SUCCESS ? us : -1.0;
}

// Pipelines created in a row by one driver in the "runs" form.
constexpr uint32_t kRun = 16;

void BM_PipelineCreation(benchmark::State& state, Kind kind, bool runs) {
    World& w = TheWorld();
    if (!w.ok) {
        state.SkipWithError("both drivers are needed (our manifest and lavapipe's)");
        return;
    }
    // First creations out of the measurement: what a driver builds once per device is there.
    if (TimeCreation(w.ours, kind) < 0 || TimeCreation(w.lavapipe, kind) < 0) {
        state.SkipWithError("a pipeline creation failed");
        return;
    }
    const uint32_t run = runs ? kRun : 1;
    double ours = 0, lvp = 0;
    uint64_t count = 0;
    bool failed = false;
    for (auto _ : state) {
        for (uint32_t i = 0; i < run; ++i) {
            const double us = TimeCreation(w.ours, kind);
            failed |= us < 0;
            ours += us;
        }
        for (uint32_t i = 0; i < run; ++i) {
            const double us = TimeCreation(w.lavapipe, kind);
            failed |= us < 0;
            lvp += us;
        }
        if (failed) {
            state.SkipWithError("a pipeline creation failed");
            return;
        }
        count += run;
    }
    state.counters["ours_us"] = ours / count;
    state.counters["lavapipe_us"] = lvp / count;
    state.counters["ratio"] = ours / lvp;
}

BENCHMARK_CAPTURE(BM_PipelineCreation, compute/alternating, Kind::Compute, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PipelineCreation, compute/runs, Kind::Compute, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PipelineCreation, graphics/alternating, Kind::Graphics, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PipelineCreation, graphics/runs, Kind::Graphics, true)->Unit(benchmark::kMicrosecond);

}  // namespace
