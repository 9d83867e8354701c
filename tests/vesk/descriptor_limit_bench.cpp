// The refusal of a shader past the per-stage descriptor limits, through the Khronos loader with
// our test manifest: 3,200 arrays of 128 uniform blocks (or storage blocks), a 282 KB module
// that holds 409,600 of them, beside the same module with arrays of 1. The per-stage sums are
// taken before any pass works per element, so the refusal of the long arrays must cost about what
// the short ones' does: the counters give nanoseconds per vkCreateComputePipelines of each and
// their ratio (long / short), both measured in the same iteration.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "block_arrays_module.h"

namespace {

constexpr uint32_t kVariables = 3200, kLength = 128;

// Our device, an empty pipeline layout and the two modules of each kind of block.
struct World {
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkShaderModule modules[2][2] = {};  // [storage][long]
    bool ok = false;

    World() {
        setenv("VK_ICD_FILENAMES", VESK_ICD_MANIFEST, 1);
        setenv("VK_DRIVER_FILES", VESK_ICD_MANIFEST, 1);
        setenv("ANDROID_LOG_STDERR", "0", 1);
        setenv("LMCSRV_DEBUG_STDERR", "0", 1);
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
        if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return;
        VkPhysicalDevice gpu = VK_NULL_HANDLE;
        uint32_t count = 1;
        if (vkEnumeratePhysicalDevices(instance, &count, &gpu) < 0 || count == 0) return;
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
        VkDeviceCreateInfo dinfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                                 nullptr};
        if (vkCreateDevice(gpu, &dinfo, nullptr, &device) != VK_SUCCESS) return;
        VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 0, nullptr, 0,
                                          nullptr};
        if (vkCreatePipelineLayout(device, &plinfo, nullptr, &layout) != VK_SUCCESS) return;
        for (int storage = 0; storage < 2; ++storage) {
            for (int long_ = 0; long_ < 2; ++long_) {
                const std::vector<uint32_t> words = BlockArraysModule(kVariables, long_ ? kLength : 1, storage);
                VkShaderModuleCreateInfo minfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0,
                                               words.size() * 4, words.data()};
                if (vkCreateShaderModule(device, &minfo, nullptr, &modules[storage][long_]) != VK_SUCCESS) return;
            }
        }
        ok = true;
    }
    ~World() {
        if (device) {
            for (auto& pair : modules) {
                for (VkShaderModule m : pair) vkDestroyShaderModule(device, m, nullptr);
            }
            vkDestroyPipelineLayout(device, layout, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance) vkDestroyInstance(instance, nullptr);
    }
    // Nanoseconds of one vkCreateComputePipelines from the module, which must be refused.
    double Refuse(VkShaderModule module, benchmark::State& state) const {
        VkComputePipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
                      module, "main", nullptr};
        info.layout = layout;
        VkPipeline pipeline = VK_NULL_HANDLE;
        const auto start = std::chrono::steady_clock::now();
        const VkResult result = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (result == VK_SUCCESS) {
            state.SkipWithError("a shader past the per-stage limits was made");
            vkDestroyPipeline(device, pipeline, nullptr);
        }
        return ns;
    }
};

World& TheWorld() {
    static World w;
    return w;
}

void BM_RefusalOfBlockArraysPastTheStageLimits(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ok) {
        state.SkipWithError("no device through the loader");
        return;
    }
    const int storage = static_cast<int>(state.range(0));
    double longNs = 0, shortNs = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        longNs += w.Refuse(w.modules[storage][1], state);
        shortNs += w.Refuse(w.modules[storage][0], state);
        ++n;
    }
    if (n == 0) return;
    state.counters["arrays_of_128_ns"] = longNs / n;
    state.counters["arrays_of_1_ns"] = shortNs / n;
    state.counters["ratio"] = longNs / shortNs;
}

BENCHMARK(BM_RefusalOfBlockArraysPastTheStageLimits)
    ->ArgName("storage_blocks")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
