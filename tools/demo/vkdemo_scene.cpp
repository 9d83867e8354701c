// The scene of the Vulkan part, made the way an application makes it: SPIR-V compiled from GLSL at
// build time becomes shader modules; a pipeline cache and vkCreateGraphicsPipelines /
// vkCreateComputePipelines make two graphics pipelines (triangles; lines with a dynamic line
// width) and a compute pipeline; the cache's data is saved and a second cache made from it
// creates the same pipelines again. A render pass records direct, indexed and indirect draws with
// state changes between them and a compute pass records a direct and an indirect dispatch; the
// command buffer is submitted with a fence, waited on, and the kicks are shown from the kick trace.
// The scene asks for nothing the device does not report: its line width, and what it uses its
// formats for, are checked against the features, limits and format features first.
//
// What an application can see of "the second creation compiled nothing" (Vulkan 1.0 has no
// creation feedback): the second cache's data holds as many shader states, in as many bytes, as
// the data it was made from (a lookup that misses compiles and adds a state), and the creation
// takes a fraction of the time. The data differs only in the words where a state's data-sequencer
// program holds the address of the state's shader code: a loaded state is uploaded anew.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demo_report.h"
#include "shaders/scene.comp.h"
#include "shaders/scene.frag.h"
#include "shaders/scene.vert.h"
#include "vkdemo.h"

using demo::Check;

namespace {

// The one host-visible buffer of the scene: vertices, the uniform block, indices, the compute
// shader's values and the indirect arguments, at these offsets.
constexpr VkDeviceSize kVerticesAt = 0;
// The four vertices end at byte 80, but a uniform block must start at a multiple of
// minUniformBufferOffsetAlignment. Vulkan caps that limit at 256, so this offset suits a device
// with the largest one allowed.
constexpr VkDeviceSize kUniformsAt = 256;
constexpr VkDeviceSize kIndicesAt = 512;
// The storage range has to meet minStorageBufferOffsetAlignment, also at most 256; 1024 is a
// multiple of it.
constexpr VkDeviceSize kValuesAt = 1024;
// 128 four-byte values: the range runs from 1024 to 1536 and so ends before the indirect arguments
// at 2048.
constexpr VkDeviceSize kValuesBytes = 128 * 4;
constexpr VkDeviceSize kDrawArgsAt = 2048;
// The draw arguments are four 32-bit words, so the dispatch arguments follow at 2048 + 16.
// Indirect arguments need an offset that is a multiple of 4.
constexpr VkDeviceSize kDispatchArgsAt = 2064;
constexpr VkDeviceSize kBufferBytes = 4096;
// The side of the square colour attachment. Framebuffer, viewport, scissor and render area use it
// too, so that they agree.
constexpr uint32_t kExtent = 64;

// One interleaved vertex as it lies in the buffer. CreatePipelines describes this layout to Vulkan
// with the position at a literal offset of 0, so the position has to stay the first member.
struct Vertex {
    float position[4];
    uint8_t colour[4];
};
// 16 bytes of position and 4 of colour with no padding: vertex 1 starts at byte 20 and vertex 3
// ends at byte 80, well short of the uniform block.
static_assert(sizeof(Vertex) == 20, "vertex stride");

// In the order of the second index of Scene::pipelines: 0 triangles, 1 lines, 2 compute.
constexpr const char* kPipelineNames[3] = {"graphics, triangles", "graphics, lines with a dynamic line width",
                                           "compute"};

// The line pipeline's dynamic line width: 2 where the device offers wide lines (and the logical
// device enabled them), within the reported range; otherwise 1, the only width Vulkan then allows.
float SceneLineWidth(const DeviceOffer& offer) {
    if (!offer.enabled.wideLines) return 1.0f;
    const float* range = offer.properties.limits.lineWidthRange;
    // The lower bound is applied first, so the upper one wins. A range of 1 to 8 gives 2, 1 to 1.5
    // gives 1.5, and 2.5 to 8 gives 2.5.
    return std::min(std::max(2.0f, range[0]), range[1]);
}

// The formats the scene uses and what it uses them for.
struct FormatUse {
    VkFormat format;
    const char* name;
    bool optimal;  // optimal tiling, else buffer features
    // Feature bits that must be present together.
    VkFormatFeatureFlags needs;
};
// R8G8B8A8_UNORM has two rows because vertex fetch and attachment use are reported in different
// feature masks. The rows have to follow the vertex attributes in CreatePipelines and the image in
// MakeResources; a format changed there needs its row changed here.
constexpr FormatUse kFormatUses[] = {
    {VK_FORMAT_R32G32B32A32_SFLOAT, "R32G32B32A32_SFLOAT (vertex positions)", false,
     VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT},
    {VK_FORMAT_R8G8B8A8_UNORM, "R8G8B8A8_UNORM (vertex colours)", false, VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT},
    {VK_FORMAT_R8G8B8A8_UNORM, "R8G8B8A8_UNORM (the blended colour attachment, optimal tiling)", true,
     VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT},
};

// The scene asks only for what the device reports: each step checks one kind of request against
// the features, limits and format features.
bool ShowWhatTheSceneAsks(const DeviceOffer& offer) {
    demo::Section("What the scene asks of the device");
    const VkPhysicalDeviceLimits& limits = offer.properties.limits;
    const float width = SceneLineWidth(offer);
    const bool wide = offer.enabled.wideLines == VK_TRUE;
    // A width of 1 passes without a look at the range, since Vulkan allows it with or without wide
    // lines. Another width needs both the enabled feature and a place within the range.
    bool ok = Check(width == 1.0f || (wide && width >= limits.lineWidthRange[0] && width <= limits.lineWidthRange[1]),
                    "a line width of %g: wide lines %s, widths %g to %g", width, wide ? "enabled" : "not offered",
                    limits.lineWidthRange[0], limits.lineWidthRange[1]);
    for (const FormatUse& use : kFormatUses) {
        VkFormatProperties properties{};
        offer.formatProperties(offer.gpu, use.format, &properties);
        const VkFormatFeatureFlags has = use.optimal ? properties.optimalTilingFeatures : properties.bufferFeatures;
        // The mask is compared with the needs rather than tested for non-zero: a format that can
        // be an attachment but cannot blend must fail the third row. `&=` keeps the loop going
        // after a failure, so each format is still reported.
        ok &= Check((has & use.needs) == use.needs, "%s: the format offers it", use.name);
    }
    return ok;
}

// Everything the scene makes, destroyed in reverse order of making (null handles are skipped).
struct Scene {
    // A reference, so the command table has to outlive the scene: the destructor still calls
    // through it.
    const DeviceCommands& vk;
    VkDevice device;
    // Null means "not made yet". Since the handles start out null, a step may fail at any point
    // and leave a scene that the destructor can take apart.
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory imageMemory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    // Belongs to descriptorPool and goes when the pool is destroyed, so the destructor has no call
    // for it.
    VkDescriptorSet set = VK_NULL_HANDLE;
    // 0 vertex, 1 fragment, 2 compute; CreatePipelines picks its stages by these indices.
    VkShaderModule modules[3] = {};
    // 0 starts empty, 1 is made from the data saved from 0.
    VkPipelineCache caches[2] = {};
    VkPipeline pipelines[2][3] = {};  // per creation: triangles, lines, compute
    VkCommandPool commandPool = VK_NULL_HANDLE;
    // Freed together with commandPool.
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;

    Scene(const DeviceCommands& commands, VkDevice logical) : vk(commands), device(logical) {}
    // A copy would hold the same handles and destroy them a second time.
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() {
        // Vulkan forbids destroying objects that submitted work still uses. ShowDrawsAndDispatches
        // can return after its fence wait timed out, with the work perhaps still running, so the
        // wait here has to come before the first destroy call.
        vk.vkDeviceWaitIdle(device);
        if (fence) vk.vkDestroyFence(device, fence, nullptr);
        if (commandPool) vk.vkDestroyCommandPool(device, commandPool, nullptr);
        // Both creations are walked entry by entry, because a creation call that fails may still
        // have made one of its pipelines; Vulkan sets the entries that failed to null.
        for (auto& creation : pipelines) {
            for (VkPipeline p : creation) {
                if (p) vk.vkDestroyPipeline(device, p, nullptr);
            }
        }
        for (VkPipelineCache c : caches) {
            if (c) vk.vkDestroyPipelineCache(device, c, nullptr);
        }
        for (VkShaderModule m : modules) {
            if (m) vk.vkDestroyShaderModule(device, m, nullptr);
        }
        if (descriptorPool) vk.vkDestroyDescriptorPool(device, descriptorPool, nullptr);
        if (layout) vk.vkDestroyPipelineLayout(device, layout, nullptr);
        if (setLayout) vk.vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        if (framebuffer) vk.vkDestroyFramebuffer(device, framebuffer, nullptr);
        if (pass) vk.vkDestroyRenderPass(device, pass, nullptr);
        if (view) vk.vkDestroyImageView(device, view, nullptr);
        // An image or buffer goes before the memory bound to it, so that no live object is left on
        // freed memory.
        if (image) vk.vkDestroyImage(device, image, nullptr);
        if (imageMemory) vk.vkFreeMemory(device, imageMemory, nullptr);
        if (buffer) vk.vkDestroyBuffer(device, buffer, nullptr);
        if (memory) vk.vkFreeMemory(device, memory, nullptr);
    }
};

// The lowest memory type the bits allow that has the wanted flags.
uint32_t MemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t bits, VkMemoryPropertyFlags flags) {
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // Bit i of `bits` stands for memory type i. With bits 0b110 type 0 is passed over, and
        // type 1 is taken if it has all the flags, else type 2 is tried. Flags of 0 accept the
        // first type the bits allow.
        if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) return i;
    }
    return 0;
}

// The buffer with its contents, the colour attachment and its render pass, the descriptor set.
bool MakeResources(Scene& s, const VkPhysicalDeviceMemoryProperties& memoryProperties) {
    const DeviceCommands& vk = s.vk;
    // One buffer plays five roles, and each needs its usage bit here: binding it for a use that
    // was not declared is invalid. Handles go straight into the scene as they are made, so the
    // early returns below need no clean-up of their own.
    VkBufferCreateInfo binfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, kBufferBytes,
                             VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                 VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                                 VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                             VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    if (vk.vkCreateBuffer(s.device, &binfo, nullptr, &s.buffer) != VK_SUCCESS) return false;
    VkMemoryRequirements req{};
    vk.vkGetBufferMemoryRequirements(s.device, s.buffer, &req);
    // The required size may be larger than the size asked for, so the allocation takes it from the
    // requirements. The memory has to be host-visible because it is mapped just below.
    VkMemoryAllocateInfo minfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size,
                               MemoryType(memoryProperties, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)};
    void* mapped = nullptr;
    if (vk.vkAllocateMemory(s.device, &minfo, nullptr, &s.memory) != VK_SUCCESS ||
        vk.vkBindBufferMemory(s.device, s.buffer, s.memory, 0) != VK_SUCCESS ||
        vk.vkMapMemory(s.device, s.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(mapped);
    // The corners of a square, in order round its edge, in red, green, blue and white. The draw of
    // 3 vertices takes the first three, the indexed draw makes the square from two triangles, and
    // the line draws pair the corners as 0-1 and 2-3.
    const Vertex vertices[4] = {{{-0.5f, -0.5f, 0, 1}, {255, 0, 0, 255}},
                                {{0.5f, -0.5f, 0, 1}, {0, 255, 0, 255}},
                                {{0.5f, 0.5f, 0, 1}, {0, 0, 255, 255}},
                                {{-0.5f, 0.5f, 0, 1}, {255, 255, 255, 255}}};
    // Eight floats are 32 bytes, the size given for the uniform range in the descriptor write
    // below; the two must change together.
    const float uniforms[8] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.5f, 1.0f};  // offset, tint
    // Two triangles that share the diagonal from corner 0 to corner 2. The indices are 16 bits
    // wide, as Record says when it binds them.
    const uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
    // The order is that of VkDrawIndirectCommand: vertex count, instance count, first vertex,
    // first instance. A first instance other than 0 would need the drawIndirectFirstInstance
    // feature.
    const uint32_t drawArgs[4] = {4, 1, 0, 0};     // 4 vertices, 1 instance
    const uint32_t dispatchArgs[3] = {2, 2, 1};    // 2 x 2 x 1 work-groups
    std::memcpy(bytes + kVerticesAt, vertices, sizeof(vertices));
    std::memcpy(bytes + kUniformsAt, uniforms, sizeof(uniforms));
    std::memcpy(bytes + kIndicesAt, indices, sizeof(indices));
    std::memcpy(bytes + kDrawArgsAt, drawArgs, sizeof(drawArgs));
    std::memcpy(bytes + kDispatchArgsAt, dispatchArgs, sizeof(dispatchArgs));
    vk.vkUnmapMemory(s.device, s.memory);

    VkImageCreateInfo iinfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                            VK_FORMAT_R8G8B8A8_UNORM, {kExtent, kExtent, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_SHARING_MODE_EXCLUSIVE, 0,
                            nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    if (vk.vkCreateImage(s.device, &iinfo, nullptr, &s.image) != VK_SUCCESS) return false;
    vk.vkGetImageMemoryRequirements(s.device, s.image, &req);
    // `minfo` and `req` are used again for the image; both the size and the memory type have to be
    // replaced, since an image may allow other memory types than the buffer.
    minfo.allocationSize = req.size;
    // No flags are asked for, as the host does not map the image.
    minfo.memoryTypeIndex = MemoryType(memoryProperties, req.memoryTypeBits, 0);
    if (vk.vkAllocateMemory(s.device, &minfo, nullptr, &s.imageMemory) != VK_SUCCESS ||
        vk.vkBindImageMemory(s.device, s.image, s.imageMemory, 0) != VK_SUCCESS) {
        return false;
    }
    // The empty component mapping is all zeros, which is the identity swizzle for each channel.
    VkImageViewCreateInfo vinfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, s.image, VK_IMAGE_VIEW_TYPE_2D,
                                VK_FORMAT_R8G8B8A8_UNORM, {}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    if (vk.vkCreateImageView(s.device, &vinfo, nullptr, &s.view) != VK_SUCCESS) return false;
    // The image is created in the undefined layout and cleared on load, so the pass may start from
    // undefined and drop the old contents. It is used and left in the general layout, so the end
    // of the pass has no layout change to make.
    VkAttachmentDescription att{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL};
    // Index 0 in the framebuffer's views and in the clear values given to vkCmdBeginRenderPass.
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &ref, nullptr, nullptr, 0, nullptr};
    VkRenderPassCreateInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &att, 1, &sub, 0, nullptr};
    if (vk.vkCreateRenderPass(s.device, &rinfo, nullptr, &s.pass) != VK_SUCCESS) return false;
    VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, s.pass, 1, &s.view,
                                  kExtent, kExtent, 1};
    if (vk.vkCreateFramebuffer(s.device, &finfo, nullptr, &s.framebuffer) != VK_SUCCESS) return false;

    // Set 0: the uniform block for the graphics stages, the values for the compute stage; 16 bytes
    // of push constants for the vertex and compute stages.
    const VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    VkDescriptorSetLayoutCreateInfo sinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2, bindings};
    if (vk.vkCreateDescriptorSetLayout(s.device, &sinfo, nullptr, &s.setLayout) != VK_SUCCESS) return false;
    // 16 bytes hold either the four floats pushed for the draws or the four integers pushed for
    // the dispatches. Because one range serves both stages, each push in Record has to name both
    // stage flags.
    VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 0, 16};
    VkPipelineLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &s.setLayout, 1,
                                     &push};
    if (vk.vkCreatePipelineLayout(s.device, &linfo, nullptr, &s.layout) != VK_SUCCESS) return false;
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
    // Room for one set with one descriptor of each type, just what the layout takes; a second set
    // would need larger counts here.
    VkDescriptorPoolCreateInfo dpinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 2, sizes};
    if (vk.vkCreateDescriptorPool(s.device, &dpinfo, nullptr, &s.descriptorPool) != VK_SUCCESS) return false;
    VkDescriptorSetAllocateInfo dsinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, s.descriptorPool, 1,
                                       &s.setLayout};
    if (vk.vkAllocateDescriptorSets(s.device, &dsinfo, &s.set) != VK_SUCCESS) return false;
    const VkDescriptorBufferInfo ub{s.buffer, kUniformsAt, 32};
    const VkDescriptorBufferInfo sb{s.buffer, kValuesAt, kValuesBytes};
    const VkWriteDescriptorSet writes[2] = {
        {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, s.set, 0, 0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr,
         &ub, nullptr},
        {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, s.set, 1, 0, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr,
         &sb, nullptr}};
    // The set is written before anything is recorded with it: updating it after it was bound in a
    // command buffer would make that command buffer invalid.
    vk.vkUpdateDescriptorSets(s.device, 2, writes, 0, nullptr);
    return true;
}

// Makes the three modules in the order that Scene::modules is indexed by. A failure does not stop
// the loop, so each module gets its own reported step, and one failure makes the result false.
bool MakeModules(Scene& s) {
    const struct {
        const uint32_t* words;
        // In bytes, as VkShaderModuleCreateInfo wants it, although the code is an array of words:
        // 250 words are 1000 bytes. sizeof gives this only while the names are arrays, not
        // pointers.
        size_t bytes;
        const char* name;
    } kCode[3] = {{kSceneVert, sizeof(kSceneVert), "scene.vert"},
                  {kSceneFrag, sizeof(kSceneFrag), "scene.frag"},
                  {kSceneComp, sizeof(kSceneComp), "scene.comp"}};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, kCode[i].bytes,
                                      kCode[i].words};
        ok &= Check(s.vk.vkCreateShaderModule(s.device, &info, nullptr, &s.modules[i]) == VK_SUCCESS,
                    "vkCreateShaderModule: %s, %zu bytes of SPIR-V from glslangValidator", kCode[i].name,
                    kCode[i].bytes);
    }
    return ok;
}

// The steady clock cannot jump when the system time is set, and a double keeps the fraction: 1500
// microseconds give 1.5.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Creates the three pipelines through a cache: both graphics pipelines in one
// vkCreateGraphicsPipelines call, then the compute pipeline. Puts the time the two calls took in
// *milliseconds.
bool CreatePipelines(Scene& s, VkPipelineCache cache, VkPipeline out[3], double* milliseconds) {
    // Both graphics pipelines share these two stages; they differ in topology and in the dynamic
    // line width.
    const VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, s.modules[0],
         "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, s.modules[1],
         "main", nullptr}};
    const VkVertexInputBindingDescription binding{0, sizeof(Vertex), VK_VERTEX_INPUT_RATE_VERTEX};
    // Location, binding, format and offset. The colour starts at byte 16, and UNORM turns its
    // bytes into floats from 0 to 1, so 255 arrives as 1.0. Both attributes read from binding 0,
    // the one that Record binds.
    const VkVertexInputAttributeDescription attributes[2] = {
        {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}, {1, 0, VK_FORMAT_R8G8B8A8_UNORM, offsetof(Vertex, colour)}};
    const VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, nullptr,
                                                  0, 1, &binding, 2, attributes};
    const VkPipelineInputAssemblyStateCreateInfo ia[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, nullptr, 0, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
         VK_FALSE},
        {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, nullptr, 0, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
         VK_FALSE}};
    // Viewport and scissor are fixed in the pipelines, so Record has no command to set them.
    const VkViewport viewport{0, 0, float(kExtent), float(kExtent), 0, 1};
    const VkRect2D scissor{{0, 0}, {kExtent, kExtent}};
    const VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1,
                                               &viewport, 1, &scissor};
    // The last value is the static line width. The line pipeline ignores it, because there the
    // width is dynamic.
    const VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
                                                    nullptr, 0, VK_FALSE, VK_FALSE, VK_POLYGON_MODE_FILL,
                                                    VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_FALSE,
                                                    0, 0, 0, 1.0f};
    const VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO, nullptr,
                                                  0, VK_SAMPLE_COUNT_1_BIT, VK_FALSE, 0.0f, nullptr, VK_FALSE,
                                                  VK_FALSE};
    // Colour becomes source x alpha + destination x (1 - alpha): with alpha 0.25, a source of 1
    // over a destination of 0 gives 0.25. Alpha is taken from the source as it is, and 0xF writes
    // all four channels. Blending is why the format check asks for the blend feature.
    const VkPipelineColorBlendAttachmentState blend{VK_TRUE, VK_BLEND_FACTOR_SRC_ALPHA,
                                                    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                                                    VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF};
    const VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO, nullptr, 0,
                                                 VK_FALSE, VK_LOGIC_OP_COPY, 1, &blend, {0, 0, 0, 0}};
    const VkDynamicState lineWidth = VK_DYNAMIC_STATE_LINE_WIDTH;
    const VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO, nullptr, 0, 1,
                                               &lineWidth};
    VkGraphicsPipelineCreateInfo ginfo[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Only the second pipeline gets the dynamic state. The null handle and the -1 at the end
        // say that neither derives from another pipeline.
        ginfo[i] = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, nullptr, 0, 2, stages, &vi, &ia[i], nullptr, &vp,
                    &rs, &ms, nullptr, &cb, i == 1 ? &dyn : nullptr, s.layout, s.pass, 0, VK_NULL_HANDLE, -1};
    }
    auto start = std::chrono::steady_clock::now();
    // Vulkan gives one result for the whole call, so this is false if either pipeline failed. One
    // that was made is still in `out`, which is a row of Scene::pipelines, and the destructor
    // releases it.
    const bool graphics = s.vk.vkCreateGraphicsPipelines(s.device, cache, 2, ginfo, nullptr, out) == VK_SUCCESS;
    const double graphicsMs = MillisecondsSince(start);
    // The result is not acted on here: the compute pipeline is tried even after a failure, so both
    // calls are reported, and the return value joins the two.
    Check(graphics, "vkCreateGraphicsPipelines: %s; %s (%.2f ms)", kPipelineNames[0], kPipelineNames[1], graphicsMs);

    const VkComputePipelineCreateInfo cinfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
                                            nullptr,
                                            0,
                                            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                                             VK_SHADER_STAGE_COMPUTE_BIT, s.modules[2], "main", nullptr},
                                            s.layout,
                                            VK_NULL_HANDLE,
                                            -1};
    start = std::chrono::steady_clock::now();
    const bool compute = s.vk.vkCreateComputePipelines(s.device, cache, 1, &cinfo, nullptr, &out[2]) == VK_SUCCESS;
    const double computeMs = MillisecondsSince(start);
    Check(compute, "vkCreateComputePipelines: %s (%.2f ms)", kPipelineNames[2], computeMs);
    *milliseconds = graphicsMs + computeMs;
    return graphics && compute;
}

// Asks for the size first and then for the data. A failure of either call gives an empty vector,
// which ShowPipelines takes as "not saved"; so does VK_INCOMPLETE, which is returned when the data
// no longer fits.
std::vector<uint8_t> CacheData(Scene& s, VkPipelineCache cache) {
    size_t size = 0;
    if (s.vk.vkGetPipelineCacheData(s.device, cache, &size, nullptr) != VK_SUCCESS) return {};
    std::vector<uint8_t> data(size);
    if (s.vk.vkGetPipelineCacheData(s.device, cache, &size, data.data()) != VK_SUCCESS) return {};
    // The second call writes back how many bytes it stored, which may be fewer than the first call
    // announced.
    data.resize(size);
    return data;
}

// Reads a word in the host's byte order, and copies it so that `at` need not be aligned. If fewer
// than 4 bytes are left the result is 0: with 36 bytes, offset 32 can be read and offset 33 gives
// 0. Callers that must tell a stored 0 from a missing word check the size themselves.
uint32_t U32At(const std::vector<uint8_t>& data, size_t at) {
    uint32_t v = 0;
    if (data.size() >= at + 4) std::memcpy(&v, data.data() + at, 4);
    return v;
}

// The cache data's Vulkan header (length, version, vendor, device, UUID) and, after it, the number
// of shader states the data holds.
void ShowCacheData(const std::vector<uint8_t>& data, const VkPhysicalDeviceProperties& properties) {
    const uint32_t headerBytes = U32At(data, 0);
    std::printf("  cache data: %zu bytes; header of %u bytes: version %u, vendor 0x%04X, device 0x%08X\n",
                data.size(), headerBytes, U32At(data, 4), U32At(data, 8), U32At(data, 12));
    // 36 bytes are the 32 of the header and the state count after it. The size is tested first
    // because memcmp, unlike U32At, has no bounds check of its own; the UUID fills bytes 16 to 31.
    Check(data.size() >= 36 && headerBytes == 32 && U32At(data, 4) == VK_PIPELINE_CACHE_HEADER_VERSION_ONE &&
              U32At(data, 8) == properties.vendorID && U32At(data, 12) == properties.deviceID &&
              std::memcmp(data.data() + 16, properties.pipelineCacheUUID, VK_UUID_SIZE) == 0,
          "the header names this device and its pipeline-cache UUID");
}

// The pipelines through two caches: the first starts empty and compiles; its data is saved; the
// second is made from that data and creates the same pipelines.
bool ShowPipelines(Scene& s, const VkPhysicalDeviceProperties& properties) {
    demo::Section("Pipelines from SPIR-V through a pipeline cache");
    if (!MakeModules(s)) return false;
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO, nullptr, 0, 0, nullptr};
    if (!Check(s.vk.vkCreatePipelineCache(s.device, &info, nullptr, &s.caches[0]) == VK_SUCCESS,
               "vkCreatePipelineCache: an empty cache")) {
        return false;
    }
    std::printf("  first creation, every shader compiled:\n");
    double firstMs = 0, secondMs = 0;
    if (!CreatePipelines(s, s.caches[0], s.pipelines[0], &firstMs)) return false;
    // Saved after both creation calls, so that the graphics and the compute states are in the
    // data.
    const std::vector<uint8_t> saved = CacheData(s, s.caches[0]);
    if (!Check(!saved.empty(), "vkGetPipelineCacheData saves the cache")) return false;
    ShowCacheData(saved, properties);
    // The word right after the 32-byte header, where the driver's own part of the data begins.
    const uint32_t states = U32At(saved, 32);
    Check(states == 3, "the data holds %u shader states, one per pipeline (fixed-function state is part of the key)",
          states);

    // The create info of the empty cache is used again, now with initial data. Vulkan reads that
    // data during the call, so `saved` has to be alive until it returns.
    info.initialDataSize = saved.size();
    info.pInitialData = saved.data();
    if (!Check(s.vk.vkCreatePipelineCache(s.device, &info, nullptr, &s.caches[1]) == VK_SUCCESS,
               "vkCreatePipelineCache from the saved data")) {
        return false;
    }
    std::printf("  second creation, through the cache made from the saved data:\n");
    // The same modules and create infos with the other cache. These pipelines go into row 1, the
    // row that Record draws with.
    if (!CreatePipelines(s, s.caches[1], s.pipelines[1], &secondMs)) return false;
    const std::vector<uint8_t> again = CacheData(s, s.caches[1]);
    // Size and count are compared rather than the bytes, because the words that hold code
    // addresses may differ without anything having been compiled. One miss would make the count 4
    // instead of 3.
    Check(again.size() == saved.size() && U32At(again, 32) == states,
          "nothing compiled: the second cache's data holds the same %u shader states in the same %zu bytes",
          U32At(again, 32), again.size());
    std::printf("  A lookup that missed would have compiled and added a state. Creation took %.2f ms from the\n"
                "  saved data, %.2f ms compiling.\n",
                secondMs, firstMs);
    std::vector<size_t> differing;
    // Goes word by word to the end of the shorter data: with 40 and 44 bytes the last word
    // compared is at 36.
    for (size_t at = 0; at + 4 <= again.size() && at + 4 <= saved.size(); at += 4) {
        if (U32At(again, at) != U32At(saved, at)) differing.push_back(at);
    }
    std::printf("  %zu word(s) of the data differ, each the address of a loaded state's shader code in the data of\n"
                "  the data-sequencer program that starts it (a loaded state is uploaded anew; its code lands\n"
                "  elsewhere):\n",
                differing.size());
    for (size_t at : differing) {
        std::printf("    at byte %zu: 0x%08X, now 0x%08X\n", at, U32At(saved, at), U32At(again, at));
    }
    // The comparisons above are reported but do not stop the scene. Only a failure that leaves it
    // without modules, caches, saved data or pipelines returns false.
    return true;
}

// Records the render pass and the compute pass with the pipelines of the second creation.
void Record(Scene& s, float lineWidth) {
    const DeviceCommands& vk = s.vk;
    VkPipeline* p = s.pipelines[1];
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    vk.vkBeginCommandBuffer(s.cmd, &begin);
    // Red and green stay 0, so the attachment is cleared to a dark, opaque blue.
    VkClearValue clear{};
    clear.color.float32[2] = 0.25f;
    clear.color.float32[3] = 1.0f;
    VkRenderPassBeginInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, s.pass, s.framebuffer,
                             {{0, 0}, {kExtent, kExtent}}, 1, &clear};
    vk.vkCmdBeginRenderPass(s.cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
    vk.vkCmdBindPipeline(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p[0]);
    // Set, buffers and push constants outlast the change to the line pipeline, because both
    // pipelines have the same layout; that is why nothing but the line width is set after that
    // change.
    vk.vkCmdBindDescriptorSets(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.layout, 0, 1, &s.set, 0, nullptr);
    const VkDeviceSize vertices = kVerticesAt;
    vk.vkCmdBindVertexBuffers(s.cmd, 0, 1, &s.buffer, &vertices);
    vk.vkCmdBindIndexBuffer(s.cmd, s.buffer, kIndicesAt, VK_INDEX_TYPE_UINT16);
    const float still[4] = {0, 0, 0, 0};
    const float shifted[4] = {0.25f, 0.25f, 0, 0};
    vk.vkCmdPushConstants(s.cmd, s.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          sizeof(still), still);
    vk.vkCmdDraw(s.cmd, 3, 1, 0, 0);
    // Push constants are recorded with the command stream: the draw above keeps the zeros, while
    // this indexed draw and the line draws after it get the shifted values.
    vk.vkCmdPushConstants(s.cmd, s.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          sizeof(shifted), shifted);
    vk.vkCmdDrawIndexed(s.cmd, 6, 2, 0, 0, 0);
    vk.vkCmdBindPipeline(s.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p[1]);
    // Needed before the first draw with the line pipeline, whose width is dynamic. It cannot move
    // above the bind of the triangle pipeline, since binding a pipeline with a static width makes
    // an earlier setting void.
    vk.vkCmdSetLineWidth(s.cmd, lineWidth);
    // A line list takes its vertices in pairs, so 4 vertices are two separate lines.
    vk.vkCmdDraw(s.cmd, 4, 1, 0, 0);
    // One draw, so the multiDrawIndirect feature is not needed. The stride of 16 is the size of
    // one argument record.
    vk.vkCmdDrawIndirect(s.cmd, s.buffer, kDrawArgsAt, 1, 16);
    // Vulkan allows no dispatch inside a render pass, so the pass has to end before the compute
    // work.
    vk.vkCmdEndRenderPass(s.cmd);
    vk.vkCmdBindPipeline(s.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p[2]);
    // Graphics and compute have separate bind points: the set bound for the draws is not seen by
    // the compute pipeline and is bound again.
    vk.vkCmdBindDescriptorSets(s.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s.layout, 0, 1, &s.set, 0, nullptr);
    // An integer this time, in the same 16 bytes that held the floats of the draws.
    const uint32_t factor[4] = {3, 0, 0, 0};
    vk.vkCmdPushConstants(s.cmd, s.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          sizeof(factor), factor);
    vk.vkCmdDispatch(s.cmd, 2, 2, 1);
    vk.vkCmdDispatchIndirect(s.cmd, s.buffer, kDispatchArgsAt);
}

size_t KicksOf(const std::vector<demo::TracedKick>& kicks, const char* call) {
    size_t n = 0;
    for (const demo::TracedKick& k : kicks) n += k.call == call;
    return n;
}

// How many times a text occurs in the traced kicks of one call.
size_t Count(const std::vector<demo::TracedKick>& kicks, const char* call, const char* text) {
    size_t n = 0;
    for (const demo::TracedKick& k : kicks) {
        if (k.call != call) continue;
        // Each search starts one character after the last hit, so overlapping hits count too: "aa"
        // occurs twice in "aaa".
        for (size_t at = k.text.find(text); at != std::string::npos; at = k.text.find(text, at + 1)) ++n;
    }
    return n;
}

// Records, submits, waits, and only then reads the trace and tests its text. It needs row 1 of the
// pipelines and the descriptor set, so it runs only after ShowPipelines has returned true.
void ShowDrawsAndDispatches(Scene& s, VkQueue queue, float lineWidth, const demo::KickTrace& trace) {
    const DeviceCommands& vk = s.vk;
    demo::Section("Draws and dispatches");
    std::printf("  The stand-in firmware walks the control streams and runs sync, transfer and event work; it\n"
                "  does not execute shader code, so nothing is rendered or computed here.\n");
    const VkCommandPoolCreateInfo cpinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    const VkFenceCreateInfo finfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    bool made = vk.vkCreateCommandPool(s.device, &cpinfo, nullptr, &s.commandPool) == VK_SUCCESS;
    if (made) {
        const VkCommandBufferAllocateInfo cbinfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                                 s.commandPool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        // The chain stops at the first failure; what was made by then is in the scene and is
        // released with it.
        made = vk.vkAllocateCommandBuffers(s.device, &cbinfo, &s.cmd) == VK_SUCCESS &&
               vk.vkCreateFence(s.device, &finfo, nullptr, &s.fence) == VK_SUCCESS;
    }
    if (!Check(made, "a command pool, a primary command buffer and a fence")) return;
    Record(s, lineWidth);
    std::printf("  recorded with the pipelines of the second creation:\n"
                "    render pass:  the triangle pipeline, its set, vertex and index buffers, push constants;\n"
                "                  a draw of 3 vertices; new push constants; an indexed draw of 6 indices, 2 instances;\n"
                "                  the line pipeline, a line width of %g; a draw of 4 vertices; an indirect draw\n"
                "    compute pass: the compute pipeline, its set, push constants; a dispatch of 2 x 2 x 1 groups;\n"
                "                  an indirect dispatch\n",
                lineWidth);
    // The vkCmd calls return nothing, so an error while recording first shows here.
    Check(vk.vkEndCommandBuffer(s.cmd) == VK_SUCCESS, "vkEndCommandBuffer");
    // Taken before the submission, so that KicksSince gives this submission's kicks and not those
    // of earlier work.
    const size_t mark = trace.Mark();
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &s.cmd, 0, nullptr};
    // The timeout is in nanoseconds, 5 seconds here. A timeout is not VK_SUCCESS, so it fails the
    // step and the trace is not read.
    if (!Check(vk.vkQueueSubmit(queue, 1, &submit, s.fence) == VK_SUCCESS, "vkQueueSubmit with the fence") ||
        !Check(vk.vkWaitForFences(s.device, 1, &s.fence, VK_TRUE, 5000000000ull) == VK_SUCCESS,
               "vkWaitForFences: the firmware ran every kick and signalled the fence")) {
        return;
    }
    // Read only once the fence has signalled; before that the submission's kicks might not all
    // have been traced.
    const std::vector<demo::TracedKick> kicks = trace.KicksSince(mark);
    std::printf("  %zu kicks, from the kick trace (LMC_KICK_TRACE), named as the firmware reads them:\n",
                kicks.size());
    for (const demo::TracedKick& k : kicks) demo::PrintKick(k);
    const size_t ta = KicksOf(kicks, "QLXKickTA"), cdm = KicksOf(kicks, "QLXKickCDM");
    Check(ta == 1 && cdm == 1, "one TA kick for the render pass and one CDM kick for the compute pass (%zu, %zu)",
          ta, cdm);
    // The stream and its end must occur exactly once, while the vertex programs need only one
    // mention or more, as two pipelines draw in this pass. The newline in the terminate text lets
    // it match only at the end of a line.
    Check(Count(kicks, "QLXKickTA", "VDM stream at") == 1 && Count(kicks, "QLXKickTA", " terminate\n") == 1 &&
              Count(kicks, "QLXKickTA", "vertex program code at") >= 1 &&
              Count(kicks, "QLXKickTA", "indirect draw program code at") == 1,
          "the TA kick's VDM stream names the pipelines' programs and the indirect draw's, and ends in terminate");
    // Two links are expected for the one indirect dispatch: one out to its kernel block and one
    // back to the stream.
    Check(Count(kicks, "QLXKickCDM", "groups 2 x 2 x 1") == 1 && Count(kicks, "QLXKickCDM", "link ->") == 2 &&
              Count(kicks, "QLXKickCDM", " terminate\n") == 1,
          "the CDM stream: the 2 x 2 x 1 dispatch, a link to the indirect one's kernel block and back, terminate");
    // The counts cannot be negative, so a sum of 0 means that neither kick has an unmapped word.
    Check(Count(kicks, "QLXKickTA", "<not mapped") + Count(kicks, "QLXKickCDM", "<not mapped") == 0,
          "every word the kicks point at is in mapped device memory");
}

}  // namespace

// Runs the steps in the order they depend on each other: what the device offers, resources,
// pipelines, then draws. A failed step returns early, and the scene's destructor then releases
// whatever was made so far.
void ShowScene(const DeviceCommands& vk, VkDevice device, VkQueue queue, const DeviceOffer& offer,
               const demo::KickTrace& trace) {
    Scene s(vk, device);
    if (!ShowWhatTheSceneAsks(offer)) return;
    if (!Check(MakeResources(s, offer.memory),
               "the scene's buffer, a %u x %u colour attachment, its render pass and framebuffer, a descriptor set",
               kExtent, kExtent)) {
        return;
    }
    // The width comes from the same function that ShowWhatTheSceneAsks checked, so the width
    // recorded is the one that passed.
    if (ShowPipelines(s, offer.properties)) ShowDrawsAndDispatches(s, queue, SceneLineWidth(offer), trace);
}
