// The demo's draws and dispatches: a render pass with vertex and index buffers and a descriptor
// set records draws with changing state, a compute command buffer records a direct and an
// indirect dispatch, both are submitted and the kick trace shows what the firmware was handed.
// The driver does not create pipelines yet: the demo binds pipeline records it builds itself
// with generated data-sequencer programs (their handles are their addresses).
#include "vkdemo_draw.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/device.h"
#include "pipeline_records.h"
#include "svcbridge_test.h"

namespace {

// The device-level commands the demo uses, looked up once.
struct Commands {
// The single list behind both the members and Load, so the two cannot drift apart. A command is
// added by adding one X(...) entry, and its name must have a matching PFN_ type in the Vulkan
// headers.
#define VKDEMO_COMMANDS(X)                                                                                   \
    X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkAllocateMemory) X(vkFreeMemory) \
    X(vkBindBufferMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateImage) X(vkDestroyImage)                  \
    X(vkGetImageMemoryRequirements) X(vkBindImageMemory) X(vkCreateImageView) X(vkDestroyImageView)           \
    X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer) X(vkDestroyFramebuffer)               \
    X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreatePipelineLayout)                  \
    X(vkDestroyPipelineLayout) X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool)                           \
    X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateCommandPool) X(vkDestroyCommandPool)      \
    X(vkAllocateCommandBuffers) X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkCmdBeginRenderPass)         \
    X(vkCmdEndRenderPass) X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets) X(vkCmdBindVertexBuffers)           \
    X(vkCmdBindIndexBuffer) X(vkCmdPushConstants) X(vkCmdSetLineWidth) X(vkCmdDraw) X(vkCmdDrawIndexed)       \
    X(vkCmdDrawIndirect) X(vkCmdDispatch) X(vkCmdDispatchIndirect) X(vkQueueSubmit) X(vkQueueWaitIdle)
#define VKDEMO_MEMBER(name) PFN_##name name = nullptr;
    // Each entry becomes a null-initialised member named after its command, for example
    // PFN_vkCmdDraw vkCmdDraw = nullptr, which is why calls below read vk.vkCmdDraw(...).
    VKDEMO_COMMANDS(VKDEMO_MEMBER)
#undef VKDEMO_MEMBER
    bool Load(PFN_vkGetInstanceProcAddr gipa, VkInstance instance) {
        bool ok = true;
// #cmd turns the entry into the string to look up and PFN_##cmd into the type to cast to. The
// pointer is stored before ok is updated, so a miss does not stop the remaining lookups.
#define VKDEMO_LOAD(cmd)                                                   \
    cmd = reinterpret_cast<PFN_##cmd>(gipa(instance, #cmd));              \
    ok = ok && cmd != nullptr;
        VKDEMO_COMMANDS(VKDEMO_LOAD)
#undef VKDEMO_LOAD
        return ok;
    }
};

}  // namespace

// Returns 1 only when a command is missing. Every later failure is reported through check alone
// and the result is still 0. The instance, logical device and queue stay the caller's; what is
// created here is destroyed at the end.
int ShowDrawsAndDispatches(PFN_vkGetInstanceProcAddr gipa, VkInstance instance, VkDevice logical, VkQueue queue,
                           void (*check)(bool, const char*)) {
    std::printf("\nDraws and dispatches (pipeline records built by the demo):\n");
    Commands vk;
    if (!vk.Load(gipa, instance)) {
        check(false, "every recording command is offered");
        return 1;
    }
    // The records' programs go to the device's own heaps: its kicks reach only its connection's
    // memory. The device handle is the driver's device record.
    const DEVICE* device = reinterpret_cast<const DEVICE*>(logical);
    // Graphics() and Compute() below hand out plain pointers that this function never deletes one
    // by one. The records object has to outlive the recording and the submission that use them.
    std::unique_ptr<PipelineRecords> records(new PipelineRecords(device->hGeneralHeap, device->hPDSHeap));

    // A buffer for vertices, indices, uniforms and indirect arguments.
    VkBufferCreateInfo binfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 4096,
                             VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                                 VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                             VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    // The 4096 bytes are shared by offset: vertices are bound at 0, where the 256-byte uniform
    // range also starts, 16-bit indices at 512 and the indirect arguments at 1024.
    VkBuffer buffer = VK_NULL_HANDLE;
    vk.vkCreateBuffer(logical, &binfo, nullptr, &buffer);
    VkMemoryRequirements req{};
    vk.vkGetBufferMemoryRequirements(logical, buffer, &req);
    // The final 0 is the memory type index. Type 0 therefore has to suit the buffer and, since
    // minfo is used again, the image too, and it must be host-visible for the mapping below.
    VkMemoryAllocateInfo minfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
    VkDeviceMemory memory = VK_NULL_HANDLE, imageMemory = VK_NULL_HANDLE;
    vk.vkAllocateMemory(logical, &minfo, nullptr, &memory);
    vk.vkBindBufferMemory(logical, buffer, memory, 0);
    void* mapped = nullptr;
    if (vk.vkMapMemory(logical, memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
        // The first four words are a VkDrawIndirectCommand: 3 vertices, 1 instance, both first
        // values 0. The next three, 16 bytes in, are a VkDispatchIndirectCommand of 2 x 2 x 1. The
        // last word only fills up the array.
        const uint32_t arguments[8] = {3, 1, 0, 0, 2, 2, 1, 0};  // a draw of 3 vertices, then 2 x 2 x 1 groups
        // The offset 1024 is repeated in vkCmdDrawIndirect and, plus 16, in vkCmdDispatchIndirect;
        // all three have to change together.
        std::memcpy(static_cast<uint8_t*>(mapped) + 1024, arguments, sizeof(arguments));
        vk.vkUnmapMemory(logical, memory);
    }
    // A 64 x 64 colour attachment and a one-subpass render pass over it.
    VkImageCreateInfo iinfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                            VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_SHARING_MODE_EXCLUSIVE, 0,
                            nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    VkImage image = VK_NULL_HANDLE;
    vk.vkCreateImage(logical, &iinfo, nullptr, &image);
    vk.vkGetImageMemoryRequirements(logical, image, &req);
    // Only the size changes. req was overwritten with the image's needs just above, and the image
    // gets an allocation of its own.
    minfo.allocationSize = req.size;
    vk.vkAllocateMemory(logical, &minfo, nullptr, &imageMemory);
    vk.vkBindImageMemory(logical, image, imageMemory, 0);
    // The empty braces leave every component swizzle at zero, which is
    // VK_COMPONENT_SWIZZLE_IDENTITY. The format has to equal the image's, as the image was not
    // created with a mutable format.
    VkImageViewCreateInfo vinfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image, VK_IMAGE_VIEW_TYPE_2D,
                                VK_FORMAT_R8G8B8A8_UNORM, {}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    VkImageView view = VK_NULL_HANDLE;
    vk.vkCreateImageView(logical, &vinfo, nullptr, &view);
    // The attachment is cleared on load, so its old contents do not matter and the initial layout
    // can be UNDEFINED. The final layout GENERAL is also the one the subpass uses, so no layout
    // change is needed at the end.
    VkAttachmentDescription att{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL};
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &ref, nullptr, nullptr, 0, nullptr};
    VkRenderPassCreateInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &att, 1, &sub, 0, nullptr};
    VkRenderPass pass = VK_NULL_HANDLE;
    vk.vkCreateRenderPass(logical, &rinfo, nullptr, &pass);
    VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass, 1, &view, 64, 64, 1};
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    vk.vkCreateFramebuffer(logical, &finfo, nullptr, &framebuffer);
    // One uniform buffer in set 0 for every stage, and 16 bytes of push constants.
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                         VK_SHADER_STAGE_ALL_GRAPHICS | VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo sinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1, &binding};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    vk.vkCreateDescriptorSetLayout(logical, &sinfo, nullptr, &setLayout);
    // The 16 bytes match the four floats of shift pushed below. Only the vertex stage is named
    // here, so vkCmdPushConstants has to name that same stage.
    VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, 16};
    VkPipelineLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &setLayout, 1,
                                     &push};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    vk.vkCreatePipelineLayout(logical, &linfo, nullptr, &layout);
    // Sized for exactly one set with one uniform buffer. Allocating a second set needs both this
    // count and the pool's maxSets raised.
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
    VkDescriptorPoolCreateInfo dpinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 1, &size};
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    vk.vkCreateDescriptorPool(logical, &dpinfo, nullptr, &descriptorPool);
    VkDescriptorSetAllocateInfo dsinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptorPool, 1,
                                       &setLayout};
    VkDescriptorSet set = VK_NULL_HANDLE;
    vk.vkAllocateDescriptorSets(logical, &dsinfo, &set);
    VkDescriptorBufferInfo ub{buffer, 0, 256};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 0, 0, 1,
                               VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &ub, nullptr};
    // The set is written before it is bound: without update-after-bind, changing it once it is
    // recorded would invalidate the command buffer.
    vk.vkUpdateDescriptorSets(logical, 1, &write, 0, nullptr);

    // Pipeline records: triangles, lines with a dynamic line width, and a compute kernel.
    auto* pl = reinterpret_cast<PIPELINE_LAYOUT*>(layout);
    GRAPHICS_PIPELINE* triangles = records->Graphics(pl);
    GRAPHICS_PIPELINE* lines = records->Graphics(pl);
    lines->eTopology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    // A cleared bit takes the line width out of the static state, so it comes from
    // vkCmdSetLineWidth. VK_DYNAMIC_STATE_LINE_WIDTH is 2, so this clears 0x4 and leaves the other
    // bits alone.
    lines->ui32StaticStateMask &= ~(1u << VK_DYNAMIC_STATE_LINE_WIDTH);
    UniformLayout uniform;
    // The set has to be in place before Compute() receives the layout's address on the next line.
    uniform.sets.push_back(PDS_UNIFORM_SET{0, 4, 0, 1});
    COMPUTE_PIPELINE* kernel = records->Compute(pl, &uniform);

    VkCommandPoolCreateInfo cpinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    VkCommandPool cmdPool = VK_NULL_HANDLE;
    vk.vkCreateCommandPool(logical, &cpinfo, nullptr, &cmdPool);
    VkCommandBufferAllocateInfo cbinfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, cmdPool,
                                       VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    vk.vkAllocateCommandBuffers(logical, &cbinfo, &cmd);

    const char* env = std::getenv(LMC_KICK_TRACE_ENV);
    // The + binds tighter than ?:, so the pid and suffix join only the default path: process 4321
    // gets /tmp/vkdemo_draw_trace_4321.txt, while a path from the environment is used as it is.
    const std::string trace = env ? env : "/tmp/vkdemo_draw_trace_" + std::to_string(getpid()) + ".txt";
    if (!env) SvcTestSetKickTrace(trace.c_str());
    // Deletes a trace left by an earlier run, also one named by the environment, so that what is
    // printed later does not start with old kicks.
    std::remove(trace.c_str());

    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    vk.vkBeginCommandBuffer(cmd, &begin);
    VkClearValue clear{};
    VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass, framebuffer, {{0, 0}, {64, 64}},
                             1, &clear};
    vk.vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, reinterpret_cast<VkPipeline>(triangles));
    vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    const VkDeviceSize offset = 0;
    vk.vkCmdBindVertexBuffers(cmd, 0, 1, &buffer, &offset);
    // The indexed draw below takes 6 indices of 2 bytes, so it reads bytes 512 to 523, well short
    // of the arguments at 1024.
    vk.vkCmdBindIndexBuffer(cmd, buffer, 512, VK_INDEX_TYPE_UINT16);
    const float shift[4] = {0.5f, 0.0f, 0.0f, 0.0f};
    vk.vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(shift), shift);
    vk.vkCmdDraw(cmd, 3, 1, 0, 0);
    vk.vkCmdDrawIndexed(cmd, 6, 2, 0, 0, 0);
    // Vertex buffer, descriptor set and push constants stay bound across the switch because both
    // records were made with the same layout. Only the line width has to be added before the next
    // draw.
    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, reinterpret_cast<VkPipeline>(lines));
    vk.vkCmdSetLineWidth(cmd, 2.0f);
    // As a line list, 4 vertices make two separate lines. The indirect draw after it has 3
    // vertices, which make one line and leave the third vertex unused.
    vk.vkCmdDraw(cmd, 4, 1, 0, 0);
    vk.vkCmdDrawIndirect(cmd, buffer, 1024, 1, 16);
    // Dispatches are not allowed inside a render pass, so it has to end before the compute
    // commands.
    vk.vkCmdEndRenderPass(cmd);
    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, reinterpret_cast<VkPipeline>(kernel));
    // Graphics and compute have separate bind points, so the set bound for the draws does not
    // count for the dispatches and is bound again.
    vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
    vk.vkCmdDispatch(cmd, 8, 8, 1);
    // Reads its group counts at byte 1040, where the mapping stored 2, 2, 1: four groups, against
    // 64 for the direct dispatch above.
    vk.vkCmdDispatchIndirect(cmd, buffer, 1024 + 16);
    // The vkCmd* calls return nothing, so a failure during recording can only show up in the
    // result of vkEndCommandBuffer.
    check(vk.vkEndCommandBuffer(cmd) == VK_SUCCESS,
          "a render pass with four draws and a compute pass with two dispatches are recorded");
    // Has to come before the submission, so that the steps examined below belong to this command
    // buffer and not to earlier work.
    SvcTestFirmwareClearHistory();
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd, 0, nullptr};
    // The wait runs only if the submission was accepted. It also has to precede reading the
    // history and the trace, and destroying objects the queue may still be using.
    check(vk.vkQueueSubmit(queue, 1, &info, VK_NULL_HANDLE) == VK_SUCCESS && vk.vkQueueWaitIdle(queue) == VK_SUCCESS,
          "submitted and finished");
    // walked guards against an empty result: with no QLXKickCDM step in the history, faults would
    // stay false and look like success. faults is sticky, so one faulting step among several fails
    // the check.
    bool walked = false, faults = false;
    for (const SvcFirmwareStep& step : SvcTestFirmwareHistory()) {
        if (step.kick != "QLXKickCDM") continue;
        walked = true;
        faults |= step.streamFault;
    }
    check(walked && !faults, "the firmware walked the dispatches to their end");
    std::printf("  kick trace (%s):\n", trace.c_str());
    if (FILE* f = std::fopen(trace.c_str(), "r")) {
        // fgets takes at most 1023 characters at a time. A longer trace line is still printed in
        // full, but in pieces, with four spaces before each.
        char line[1024];
        while (std::fgets(line, sizeof(line), f)) std::printf("    %s", line);
        std::fclose(f);
    } else {
        check(false, "the kick trace was written");
    }
    // Only the demo's own temporary trace is switched off and deleted; a file named by the
    // environment is kept for whoever asked for it.
    if (!env) {
        SvcTestSetKickTrace(nullptr);
        std::remove(trace.c_str());
    }

    // Destroying the pool also frees cmd, and the descriptor pool takes its set with it, so
    // neither is freed separately. The rest goes users first: framebuffer before view, view before
    // image, image and buffer before their memory.
    vk.vkDestroyCommandPool(logical, cmdPool, nullptr);
    vk.vkDestroyDescriptorPool(logical, descriptorPool, nullptr);
    vk.vkDestroyPipelineLayout(logical, layout, nullptr);
    vk.vkDestroyDescriptorSetLayout(logical, setLayout, nullptr);
    vk.vkDestroyFramebuffer(logical, framebuffer, nullptr);
    vk.vkDestroyRenderPass(logical, pass, nullptr);
    vk.vkDestroyImageView(logical, view, nullptr);
    vk.vkDestroyImage(logical, image, nullptr);
    vk.vkFreeMemory(logical, imageMemory, nullptr);
    vk.vkDestroyBuffer(logical, buffer, nullptr);
    vk.vkFreeMemory(logical, memory, nullptr);
    // The recorded commands refer to these pipelines, so the records go after the command pool.
    // They were built on the device's heaps, so they must also go before the caller destroys the
    // device.
    records.reset();
    return 0;
}
