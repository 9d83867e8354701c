// Pipeline creation without a pipeline cache, ours beside Mesa's lavapipe, both through the
// Khronos loader in one process: the same SPIR-V compute shader and vertex/fragment pair (compiled
// at build time) made into a compute and a graphics pipeline over the same layout and render pass.
// Every iteration creates one pipeline with each driver (each timed alone, its destruction
// outside the time); the counters give microseconds per creation of each and their ratio (ours /
// lavapipe).
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>

#include "bench_shaders/dispatch.comp.h"
#include "bench_shaders/draw.frag.h"
#include "bench_shaders/draw.vert.h"
#include "lavapipe_world.h"
#include "vsc_test.h"

namespace {

// One driver's objects: the shader modules, a set layout of one uniform buffer with a vertex push
// constant range, and a one-subpass render pass of one colour attachment.
struct Driver : DriverBase {
    VkShaderModule vert = VK_NULL_HANDLE, frag = VK_NULL_HANDLE, comp = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;

    bool Open(VkPhysicalDevice gpu) {
        if (!OpenDevice(gpu)) return false;
        vert = Module(kDrawVert, sizeof(kDrawVert));
        frag = Module(kDrawFrag, sizeof(kDrawFrag));
        comp = Module(kDispatchComp, sizeof(kDispatchComp));
        if (!vert || !frag || !comp) return false;
        VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                             VK_SHADER_STAGE_ALL_GRAPHICS | VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
        VkDescriptorSetLayoutCreateInfo sinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                              &binding};
        if (vkCreateDescriptorSetLayout(device, &sinfo, nullptr, &setLayout) != VK_SUCCESS) return false;
        VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, 16};
        VkPipelineLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout, 1,
                                         &push};
        if (vkCreatePipelineLayout(device, &linfo, nullptr, &layout) != VK_SUCCESS) return false;
        VkAttachmentDescription att{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                    VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                    VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED,
                                    VK_IMAGE_LAYOUT_GENERAL};
        VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
        VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &ref, nullptr, nullptr, 0,
                                 nullptr};
        VkRenderPassCreateInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &att, 1, &sub, 0,
                                     nullptr};
        return vkCreateRenderPass(device, &rinfo, nullptr, &pass) == VK_SUCCESS;
    }
    VkShaderModule Module(const uint32_t* code, size_t bytes) {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, bytes, code};
        VkShaderModule m = VK_NULL_HANDLE;
        return vkCreateShaderModule(device, &info, nullptr, &m) == VK_SUCCESS ? m : VK_NULL_HANDLE;
    }
    void Close() {
        if (!device) return;
        vkDestroyRenderPass(device, pass, nullptr);
        vkDestroyPipelineLayout(device, layout, nullptr);
        vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        for (VkShaderModule m : {vert, frag, comp}) vkDestroyShaderModule(device, m, nullptr);
        CloseDevice();
    }

    VkResult CreateCompute(VkPipeline* pipeline) const {
        const VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO, nullptr, 0,
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                                                VK_SHADER_STAGE_COMPUTE_BIT, comp, "main", nullptr},
                                               layout, VK_NULL_HANDLE, -1};
        return vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, pipeline);
    }
    VkResult CreateGraphics(VkPipeline* pipeline) const {
        const VkPipelineShaderStageCreateInfo stages[2] = {
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vert, "main",
             nullptr},
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, frag,
             "main", nullptr}};
        const VkVertexInputBindingDescription vb{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
        const VkVertexInputAttributeDescription va{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
        const VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
                                                      nullptr, 0, 1, &vb, 1, &va};
        const VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
                                                        nullptr, 0, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_FALSE};
        const VkViewport viewport{0, 0, 64, 64, 0, 1};
        const VkRect2D scissor{{0, 0}, {64, 64}};
        const VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1,
                                                   &viewport, 1, &scissor};
        const VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
                                                        nullptr, 0, VK_FALSE, VK_FALSE, VK_POLYGON_MODE_FILL,
                                                        VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_FALSE,
                                                        0, 0, 0, 1.0f};
        const VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
                                                      nullptr, 0, VK_SAMPLE_COUNT_1_BIT, VK_FALSE, 0, nullptr,
                                                      VK_FALSE, VK_FALSE};
        VkPipelineColorBlendAttachmentState blend{};
        blend.colorWriteMask = 0xF;
        const VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO, nullptr,
                                                     0, VK_FALSE, VK_LOGIC_OP_COPY, 1, &blend, {0, 0, 0, 0}};
        const VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                                nullptr, 0, 2, stages, &vi, &ia, nullptr, &vp, &rs, &ms, nullptr, &cb,
                                                nullptr, layout, pass, 0, VK_NULL_HANDLE, -1};
        return vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, pipeline);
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

void BM_PipelineCreation(benchmark::State& state, Kind kind) {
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
    double ours = 0, lvp = 0;
    uint64_t count = 0;
    for (auto _ : state) {
        const double a = TimeCreation(w.ours, kind);
        const double b = TimeCreation(w.lavapipe, kind);
        if (a < 0 || b < 0) {
            state.SkipWithError("a pipeline creation failed");
            return;
        }
        ours += a;
        lvp += b;
        ++count;
    }
    state.counters["ours_us"] = ours / count;
    state.counters["lavapipe_us"] = lvp / count;
    state.counters["ratio"] = ours / lvp;
}

BENCHMARK_CAPTURE(BM_PipelineCreation, compute, Kind::Compute)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PipelineCreation, graphics, Kind::Graphics)->Unit(benchmark::kMicrosecond);

}  // namespace
