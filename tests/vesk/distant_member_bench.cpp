// Compute pipeline creation through the Khronos loader, ours beside Mesa's lavapipe in one
// process, from a shader whose storage block has its second member 4 bytes, 1 MiB, 16 MiB and
// 120 MiB from its first (the device's storage range is 128 MiB): what a compile costs must not
// grow with the gap. The counters give nanoseconds per vkCreateComputePipelines of each driver,
// their ratio (ours / lavapipe) and our host allocations per pipeline; ours from row to row is
// the comparison that matters.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <vector>

#include "lavapipe_world.h"
#include "spirv_file.h"

namespace {

constexpr uint32_t kFar = 1u << 20;  // the far member's offset in distant.comp

// A device with a layout of one storage buffer and the device's 128 push-constant bytes.
struct Driver : DriverBase {
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;

    bool Open(VkPhysicalDevice gpu) {
        if (!OpenDevice(gpu)) return false;
        VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT,
                                             nullptr};
        VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                              &binding};
        if (vkCreateDescriptorSetLayout(device, &linfo, nullptr, &setLayout) != VK_SUCCESS) return false;
        VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 128};
        VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout,
                                          1, &push};
        return vkCreatePipelineLayout(device, &plinfo, nullptr, &layout) == VK_SUCCESS;
    }
    void Close() {
        if (!device) return;
        vkDestroyPipelineLayout(device, layout, nullptr);
        vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        CloseDevice();
    }
    // Nanoseconds of one vkCreateComputePipelines from the module (no cache), the pipeline
    // destroyed afterwards; a failed creation stops the benchmark.
    double Create(VkShaderModule module, benchmark::State& state) {
        VkComputePipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
                      module, "main", nullptr};
        info.layout = layout;
        VkPipeline pipeline = VK_NULL_HANDLE;
        const auto start = std::chrono::steady_clock::now();
        const VkResult result = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, &alloc.callbacks, &pipeline);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (result != VK_SUCCESS) state.SkipWithError("vkCreateComputePipelines failed");
        vkDestroyPipeline(device, pipeline, &alloc.callbacks);
        return ns;
    }
};

using World = LavapipeWorld<Driver>;

void BM_ComputePipelineWithDistantMember(benchmark::State& state) {
    World& w = TheLavapipeWorld<Driver>();
    const std::vector<uint32_t> words =
        WithMemberOffset(ReadSpirvFile(DISTANT_COMP_SPV), kFar, static_cast<uint32_t>(state.range(0)));
    VkShaderModuleCreateInfo minfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, words.size() * 4,
                                   words.data()};
    VkShaderModule ours = VK_NULL_HANDLE, lavapipe = VK_NULL_HANDLE;
    if (w.ok && (vkCreateShaderModule(w.ours.device, &minfo, nullptr, &ours) != VK_SUCCESS ||
                 vkCreateShaderModule(w.lavapipe.device, &minfo, nullptr, &lavapipe) != VK_SUCCESS)) {
        state.SkipWithError("vkCreateShaderModule failed");
    }
    MeasurePair(state, w, 1, [&](Driver& d) { return d.Create(&d == &w.ours ? ours : lavapipe, state); });
    if (w.ok) {
        vkDestroyShaderModule(w.ours.device, ours, nullptr);
        vkDestroyShaderModule(w.lavapipe.device, lavapipe, nullptr);
    }
}

BENCHMARK(BM_ComputePipelineWithDistantMember)
    ->ArgName("far_member_offset")
    ->Arg(4)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(120 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
