// Steady-state draw and dispatch recording, ours beside Mesa's lavapipe, both through the Khronos
// loader in one process: vkCmdDraw with unchanged state, vkCmdDraw alternating two pipelines and
// two descriptor sets, and vkCmdDispatch, at 10, 1,000 and 10,000 calls per command buffer.
// Both drivers make their pipelines with vkCreateGraphicsPipelines and vkCreateComputePipelines from
// the same SPIR-V, compiled at build time from the GLSL in bench_shaders. The counters give
// nanoseconds per call of each driver, their ratio (ours / lavapipe) and our host allocations per
// call.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_pipelines.h"
#include "lavapipe_world.h"

namespace {

// One driver's objects: a 64 x 64 render pass and framebuffer, a set layout of one uniform buffer
// and two sets over it, two graphics pipelines and a compute pipeline.
struct Driver : DriverBase {
    // One 4096-byte buffer serves as vertex buffer 0 and, through two separate ranges, as the
    // uniform buffer of both descriptor sets.
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE, imageMemory = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    // Both sets share setLayout and differ only in the range of buffer they name, so switching
    // between them changes the binding without needing another pipeline layout.
    VkDescriptorSet sets[2] = {};
    // Index 0 draws triangle lists and index 1 line lists. Both use the same shaders, layout and
    // render pass, so they can alternate within one render pass instance.
    VkPipeline graphics[2] = {};
    VkPipeline compute = VK_NULL_HANDLE;

    // The steps must run in this order: Pass needs the image view from Resources, Descriptors
    // needs its buffer, and Pipelines needs both the render pass and the pipeline layout. The
    // first failure ends the chain and leaves the handles of later steps null, which Close can
    // pass on because Vulkan's destroy and free calls ignore null handles.
    bool Open(VkPhysicalDevice gpu) {
        if (!OpenDevice(gpu)) return false;
        return Resources() && Pass() && Descriptors() && Pipelines();
    }
    bool Resources() {
        VkBufferCreateInfo binfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 4096,
                                 VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                 VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
        if (vkCreateBuffer(device, &binfo, nullptr, &buffer) != VK_SUCCESS) return false;
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(device, buffer, &req);
        VkMemoryAllocateInfo minfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size,
                                   MemoryType(req.memoryTypeBits)};
        if (vkAllocateMemory(device, &minfo, nullptr, &memory) != VK_SUCCESS) return false;
        if (vkBindBufferMemory(device, buffer, memory, 0) != VK_SUCCESS) return false;
        VkImageCreateInfo iinfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                                VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                                VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_SHARING_MODE_EXCLUSIVE,
                                0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
        if (vkCreateImage(device, &iinfo, nullptr, &image) != VK_SUCCESS) return false;
        // The image's requirements overwrite the buffer's in req, so both the size and the memory
        // type index in minfo have to be set again before the second allocation.
        vkGetImageMemoryRequirements(device, image, &req);
        minfo.allocationSize = req.size;
        minfo.memoryTypeIndex = MemoryType(req.memoryTypeBits);
        if (vkAllocateMemory(device, &minfo, nullptr, &imageMemory) != VK_SUCCESS) return false;
        if (vkBindImageMemory(device, image, imageMemory, 0) != VK_SUCCESS) return false;
        VkImageViewCreateInfo vinfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image, VK_IMAGE_VIEW_TYPE_2D,
                                    VK_FORMAT_R8G8B8A8_UNORM, {}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
        return vkCreateImageView(device, &vinfo, nullptr, &view) == VK_SUCCESS;
    }
    // The framebuffer's 64 x 64 extent matches the image made in Resources; a framebuffer may not
    // be larger than its attachments.
    bool Pass() {
        if (!CreateBenchRenderPass(device, &pass)) return false;
        VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass, 1, &view, 64, 64, 1};
        return vkCreateFramebuffer(device, &finfo, nullptr, &framebuffer) == VK_SUCCESS;
    }
    bool Descriptors() {
        if (!CreateBenchLayout(device, &setLayout, &layout)) return false;
        // The pool holds exactly what is allocated below: two sets with one uniform buffer
        // descriptor each. Another set or binding needs larger counts here.
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2};
        VkDescriptorPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 2, 1, &size};
        if (vkCreateDescriptorPool(device, &pinfo, nullptr, &descriptorPool) != VK_SUCCESS) return false;
        // Allocation reads one layout per set, so the same handle is repeated for both.
        VkDescriptorSetLayout two[2] = {setLayout, setLayout};
        VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptorPool, 2,
                                          two};
        if (vkAllocateDescriptorSets(device, &ainfo, sets) != VK_SUCCESS) return false;
        for (uint32_t i = 0; i < 2; ++i) {
            // Set 0 covers bytes 0 to 255 and set 1 bytes 256 to 511. Vulkan lets no device
            // require a uniform buffer offset alignment above 256, so the second offset is valid
            // on both drivers.
            VkDescriptorBufferInfo ub{buffer, 256 * i, 256};
            VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[i], 0, 0, 1,
                                       VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &ub, nullptr};
            vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
        }
        return true;
    }
    // The shader modules are needed only while pipelines are created. Each step is skipped once ok
    // is false, yet control still reaches shaders.Destroy, so a failure midway takes the same
    // cleanup path as success.
    bool Pipelines() {
        BenchShaders shaders;
        bool ok = shaders.Create(device);
        ok = ok && CreateBenchGraphicsPipeline(device, shaders, layout, pass, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                               &graphics[0]) == VK_SUCCESS;
        ok = ok && CreateBenchGraphicsPipeline(device, shaders, layout, pass, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
                                               &graphics[1]) == VK_SUCCESS;
        ok = ok && CreateBenchComputePipeline(device, shaders, layout, &compute) == VK_SUCCESS;
        shaders.Destroy(device);
        return ok;
    }
    void Close() {
        if (!device) return;
        // Vulkan forbids destroying objects that pending work still uses, so the wait comes before
        // the first destroy call.
        vkDeviceWaitIdle(device);
        for (VkPipeline p : graphics) vkDestroyPipeline(device, p, nullptr);
        vkDestroyPipeline(device, compute, nullptr);
        vkDestroyFramebuffer(device, framebuffer, nullptr);
        vkDestroyRenderPass(device, pass, nullptr);
        // The view goes before its image, and the image before the memory bound to it.
        vkDestroyImageView(device, view, nullptr);
        vkDestroyImage(device, image, nullptr);
        vkFreeMemory(device, imageMemory, nullptr);
        // Destroying the pool also frees both descriptor sets, so they are not freed one by one.
        vkDestroyDescriptorPool(device, descriptorPool, nullptr);
        vkDestroyPipelineLayout(device, layout, nullptr);
        vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        vkDestroyBuffer(device, buffer, nullptr);
        vkFreeMemory(device, memory, nullptr);
        CloseDevice();
    }
};

using World = LavapipeWorld<Driver>;
World& TheWorld() { return TheLavapipeWorld<Driver>(); }

// Selects what Record repeats: a draw alone, a pipeline bind and set bind followed by a draw, or a
// dispatch alone.
enum class Kind { SameState, Alternating, Dispatch };

// Records n calls of a kind into a freshly reset command buffer; returns the nanoseconds the
// recording took (begin to end included).
double Record(Driver& d, Kind kind, uint32_t n) {
    return TimeRecording(d, [&](VkCommandBuffer cmd) {
        if (kind == Kind::Dispatch) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, d.compute);
            // Binding happens once, ahead of the loop, so its cost is spread over all n
            // dispatches. The compute bind point keeps its own state, apart from the graphics one.
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, d.layout, 0, 1, &d.sets[0], 0, nullptr);
            for (uint32_t i = 0; i < n; ++i) vkCmdDispatch(cmd, 4, 4, 1);
        } else {
            VkClearValue clear{};
            VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, d.pass, d.framebuffer,
                                     {{0, 0}, {64, 64}}, 1, &clear};
            vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
            const VkDeviceSize offset = 0;
            vkCmdBindVertexBuffers(cmd, 0, 1, &d.buffer, &offset);
            // SameState relies on these binds for all its draws. Alternating binds the same pair
            // again at i = 0, so its first real change comes at i = 1.
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, d.graphics[0]);
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, d.layout, 0, 1, &d.sets[0], 0, nullptr);
            for (uint32_t i = 0; i < n; ++i) {
                if (kind == Kind::Alternating) {
                    // The low bit of i picks the pair: 0, 1, 0, 1 and so on. From the second draw
                    // on, both pipeline and set differ from the previous draw's, and the time per
                    // draw includes the two binds.
                    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, d.graphics[i & 1]);
                    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, d.layout, 0, 1, &d.sets[i & 1], 0,
                                            nullptr);
                }
                // Three vertices make one triangle with graphics[0]; with the line list of
                // graphics[1] they make one line, and the third vertex is dropped as an incomplete
                // primitive.
                vkCmdDraw(cmd, 3, 1, 0, 0);
            }
            vkCmdEndRenderPass(cmd);
        }
    });
}

void BM_DrawRecording(benchmark::State& state, Kind kind) {
    World& w = TheWorld();
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    if (w.ok) {
        // The steady path: the pools' memory is there from a first recording.
        Record(w.ours, kind, n);
        // The untimed recordings use the same kind and n as the measured ones, so they ask the
        // pools for as much as the measured ones will.
        Record(w.lavapipe, kind, n);
    }
    // Passing n lets the results be given per call; it must equal the number of draws or
    // dispatches that Record makes.
    MeasurePair(state, w, n, [&](Driver& d) { return Record(d, kind, n); });
}

// The counts show how fixed costs fade: beginning, first binds and ending are shared by 10 calls
// in the first row but by 10,000 in the last.
BENCHMARK_CAPTURE(BM_DrawRecording, draw_same_state, Kind::SameState)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DrawRecording, draw_alternating_pipelines_and_sets, Kind::Alternating)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DrawRecording, dispatch, Kind::Dispatch)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
