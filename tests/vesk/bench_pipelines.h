// The pipelines the draw and pipeline-creation benchmarks make the same way with each driver: the
// shaders of bench_shaders (compiled at build time), a layout of one uniform buffer with 16 vertex
// push-constant bytes, a one-subpass render pass of one colour attachment, and a 64 x 64
// graphics pipeline and a compute pipeline over them; and the pipeline creations under them,
// which the application-shaped pipelines' benchmark makes its own pipelines with.
#ifndef TESTS_VESK_BENCH_PIPELINES_H
#define TESTS_VESK_BENCH_PIPELINES_H

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "bench_shaders/dispatch.comp.h"
#include "bench_shaders/draw.frag.h"
#include "bench_shaders/draw.vert.h"

struct BenchShaders {
    VkShaderModule vert = VK_NULL_HANDLE, frag = VK_NULL_HANDLE, comp = VK_NULL_HANDLE;

    bool Create(VkDevice device) {
        vert = Module(device, kDrawVert, sizeof(kDrawVert));
        frag = Module(device, kDrawFrag, sizeof(kDrawFrag));
        comp = Module(device, kDispatchComp, sizeof(kDispatchComp));
        return vert && frag && comp;
    }
    void Destroy(VkDevice device) {
        for (VkShaderModule* m : {&vert, &frag, &comp}) {
            vkDestroyShaderModule(device, *m, nullptr);
            *m = VK_NULL_HANDLE;
        }
    }
    static VkShaderModule Module(VkDevice device, const uint32_t* code, size_t bytes) {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, bytes, code};
        VkShaderModule m = VK_NULL_HANDLE;
        return vkCreateShaderModule(device, &info, nullptr, &m) == VK_SUCCESS ? m : VK_NULL_HANDLE;
    }
};

// A set layout of one uniform buffer that every stage sees, and a pipeline layout of it with 16
// vertex push-constant bytes.
inline bool CreateBenchLayout(VkDevice device, VkDescriptorSetLayout* setLayout, VkPipelineLayout* layout) {
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                         VK_SHADER_STAGE_ALL_GRAPHICS | VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo sinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1, &binding};
    if (vkCreateDescriptorSetLayout(device, &sinfo, nullptr, setLayout) != VK_SUCCESS) return false;
    VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, 16};
    VkPipelineLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, setLayout, 1, &push};
    return vkCreatePipelineLayout(device, &linfo, nullptr, layout) == VK_SUCCESS;
}

// One subpass writing one R8G8B8A8 colour attachment, cleared on load and stored.
inline bool CreateBenchRenderPass(VkDevice device, VkRenderPass* pass) {
    VkAttachmentDescription att{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL};
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &ref, nullptr, nullptr, 0, nullptr};
    VkRenderPassCreateInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &att, 1, &sub, 0, nullptr};
    return vkCreateRenderPass(device, &rinfo, nullptr, pass) == VK_SUCCESS;
}

// A vertex/fragment pipeline drawing the topology into 64 x 64 without blending (no pipeline
// cache) over the vertex input given: with `depth`, back faces culled and a depth test (less or
// equal, written); without, nothing culled and no depth state.
inline VkResult CreateVertexFragmentPipeline(VkDevice device, VkShaderModule vert, VkShaderModule frag,
                                             const VkPipelineVertexInputStateCreateInfo& vi, bool depth,
                                             VkPipelineLayout layout, VkRenderPass pass, VkPrimitiveTopology topology,
                                             VkPipeline* pipeline) {
    const VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vert, "main",
         nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, frag, "main",
         nullptr}};
    const VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
                                                    nullptr, 0, topology, VK_FALSE};
    const VkViewport viewport{0, 0, 64, 64, 0, 1};
    const VkRect2D scissor{{0, 0}, {64, 64}};
    const VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1,
                                               &viewport, 1, &scissor};
    const VkCullModeFlags cull = depth ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
    const VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
                                                    nullptr, 0, VK_FALSE, VK_FALSE, VK_POLYGON_MODE_FILL, cull,
                                                    VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_FALSE, 0, 0, 0, 1.0f};
    const VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO, nullptr, 0,
                                                  VK_SAMPLE_COUNT_1_BIT, VK_FALSE, 0, nullptr, VK_FALSE, VK_FALSE};
    VkPipelineDepthStencilStateCreateInfo ds{};
    ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    ds.depthTestEnable = VK_TRUE;
    ds.depthWriteEnable = VK_TRUE;
    ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
    ds.maxDepthBounds = 1.0f;
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = 0xF;
    const VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO, nullptr, 0,
                                                 VK_FALSE, VK_LOGIC_OP_COPY, 1, &blend, {0, 0, 0, 0}};
    const VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                            nullptr, 0, 2, stages, &vi, &ia, nullptr, &vp, &rs, &ms,
                                            depth ? &ds : nullptr, &cb, nullptr, layout, pass, 0, VK_NULL_HANDLE, -1};
    return vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, pipeline);
}

// The vertex/fragment pair over one 16-byte vertex attribute, drawing the topology into 64 x 64
// without blending (no pipeline cache).
inline VkResult CreateBenchGraphicsPipeline(VkDevice device, const BenchShaders& shaders, VkPipelineLayout layout,
                                            VkRenderPass pass, VkPrimitiveTopology topology, VkPipeline* pipeline) {
    const VkVertexInputBindingDescription vb{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription va{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
    const VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, nullptr, 0,
                                                  1, &vb, 1, &va};
    return CreateVertexFragmentPipeline(device, shaders.vert, shaders.frag, vi, false, layout, pass, topology,
                                        pipeline);
}

// A compute pipeline of the module's "main" (no pipeline cache).
inline VkResult CreateComputePipeline(VkDevice device, VkShaderModule module, VkPipelineLayout layout,
                                      VkPipeline* pipeline) {
    const VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO, nullptr, 0,
                                           {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                                            VK_SHADER_STAGE_COMPUTE_BIT, module, "main", nullptr},
                                           layout, VK_NULL_HANDLE, -1};
    return vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, pipeline);
}

// The dispatch shader's pipeline (no pipeline cache).
inline VkResult CreateBenchComputePipeline(VkDevice device, const BenchShaders& shaders, VkPipelineLayout layout,
                                           VkPipeline* pipeline) {
    return CreateComputePipeline(device, shaders.comp, layout, pipeline);
}

#endif
