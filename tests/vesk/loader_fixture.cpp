/*
 * Builds a Vulkan instance, device and queue through the loader for each test, and makes the
 * objects that tests commonly need. SetUp fixes the environment before the first Vulkan call, then
 * creates the instance, takes a physical device and opens a device with one queue; TearDown undoes
 * this in reverse. The helpers report through gtest assertions instead of return codes, so a
 * caller that must stop on failure has to check for a fatal failure itself. What they create hangs
 * off device_, so a test destroys it before its body ends.
 */
#include "loader_fixture.h"

#include <cstdlib>

#include "android_test.h"
#include "svcbridge_test.h"

void LoaderDeviceFixture::SetUp() {
    // The loader looks for its manifest while creating the instance, so these come first. Older
    // loaders know only VK_ICD_FILENAMES and newer ones prefer VK_DRIVER_FILES; with one value in
    // both, either finds the same driver.
    setenv("VK_ICD_FILENAMES", VESK_ICD_MANIFEST, 1);
    setenv("VK_DRIVER_FILES", VESK_ICD_MANIFEST, 1);
    setenv("ANDROID_LOG_STDERR", "0", 1);
    setenv("LMCSRV_DEBUG_STDERR", "0", 1);
    if (ReadsLog()) {
        SvcTestSetAppHint(nullptr, "DebugLevel", "1");
        AndroidLogSetEcho(false);
    }
    faults_.Begin();
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance_), VK_SUCCESS);
    // The count caps the list at one entry. A second physical device would make the call return
    // VK_INCOMPLETE and fail the assertion.
    uint32_t count = 1;
    ASSERT_EQ(vkEnumeratePhysicalDevices(instance_, &count, &gpu_), VK_SUCCESS);
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    // Both results are kept in locals because dinfo holds pointers into them until vkCreateDevice
    // returns.
    const VkPhysicalDeviceFeatures features = Features();
    const std::vector<const char*> extensions = Extensions();
    VkDeviceCreateInfo dinfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr,
                             static_cast<uint32_t>(extensions.size()), extensions.data(), &features};
    ASSERT_EQ(vkCreateDevice(gpu_, &dinfo, nullptr, &device_), VK_SUCCESS);
    vkGetDeviceQueue(device_, 0, 0, &queue_);
    // Drops what creation logged, so the first DriverLines of a test starts with the test's own
    // work.
    if (ReadsLog()) AndroidLogClear();
}

void LoaderDeviceFixture::TearDown() {
    // gtest runs TearDown even when an assertion stopped SetUp, so either handle may still be
    // null. The device goes first, as Vulkan requires before its instance is destroyed.
    if (device_) vkDestroyDevice(device_, nullptr);
    if (instance_) vkDestroyInstance(instance_, nullptr);
    // The watch ends after both destructions, so a fault raised during them still falls inside it.
    faults_.End();
    if (ReadsLog()) {
        SvcTestClearAppHints();
        AndroidLogSetEcho(true);
    }
}

std::vector<std::string> LoaderDeviceFixture::DriverLines() {
    std::vector<std::string> texts;
    for (const AndroidLogRecord& r : AndroidLogCaptured()) {
        // A text such as "<f>: [x]" is skipped, while "<VeskAssert> (0) x" stays because no ": ["
        // follows its bracket.
        if (r.tag != "VESK" || (r.text.rfind("<", 0) == 0 && r.text.find(">: [") != std::string::npos)) continue;
        texts.push_back(r.text);
    }
    AndroidLogClear();
    return texts;
}

VkShaderModule LoaderDeviceFixture::Module(const std::vector<uint32_t>& words) const {
    // A SPIR-V header takes five words, so a module with any instruction has at least six.
    EXPECT_GT(words.size(), 5u);
    // codeSize counts bytes: 6 words give 24.
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, words.size() * 4,
                                  words.data()};
    VkShaderModule module = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateShaderModule(device_, &info, nullptr, &module), VK_SUCCESS);
    return module;
}

void LoaderDeviceFixture::BufferWithMemory(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer,
                                           VkDeviceMemory* memory) const {
    VkBufferCreateInfo binfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, size, usage, VK_SHARING_MODE_EXCLUSIVE,
                             0, nullptr};
    // Each assertion returns at the first failure and leaves the handles made so far in the
    // caller's variables.
    ASSERT_EQ(vkCreateBuffer(device_, &binfo, nullptr, buffer), VK_SUCCESS);
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device_, *buffer, &req);
    // Allocates the size the driver asks for, which may be larger than the buffer's own.
    VkMemoryAllocateInfo minfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
    ASSERT_EQ(vkAllocateMemory(device_, &minfo, nullptr, memory), VK_SUCCESS);
    ASSERT_EQ(vkBindBufferMemory(device_, *buffer, *memory, 0), VK_SUCCESS);
}

void LoaderDeviceFixture::ImageWithMemory(const VkImageCreateInfo& info, VkImage* image, VkDeviceMemory* memory) const {
    ASSERT_EQ(vkCreateImage(device_, &info, nullptr, image), VK_SUCCESS);
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(device_, *image, &req);
    VkMemoryAllocateInfo minfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
    ASSERT_EQ(vkAllocateMemory(device_, &minfo, nullptr, memory), VK_SUCCESS);
    ASSERT_EQ(vkBindImageMemory(device_, *image, *memory, 0), VK_SUCCESS);
}

void LoaderDeviceFixture::ColourTargetWithPass(VkImageUsageFlags extraUsage, ColourTarget* target) const {
    VkImageCreateInfo iinfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                            VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | extraUsage,
                            VK_SHARING_MODE_EXCLUSIVE, 0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    // A fatal failure inside the helper returns only from the helper. Without this check the view
    // would be made for an image that may not exist.
    ASSERT_NO_FATAL_FAILURE(ImageWithMemory(iinfo, &target->image, &target->memory));
    VkImageViewCreateInfo vinfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, target->image,
                                VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {},
                                {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    ASSERT_EQ(vkCreateImageView(device_, &vinfo, nullptr, &target->view), VK_SUCCESS);
    // The old contents may be discarded, since the pass clears them, so the initial layout is
    // undefined. The pass leaves the image in the attachment layout; a test that copies from it
    // must change the layout first.
    VkAttachmentDescription attachment{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT,
                                       VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                                       VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                       VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &ref, nullptr, nullptr, 0, nullptr};
    VkRenderPassCreateInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &attachment, 1, &sub, 0,
                                 nullptr};
    ASSERT_EQ(vkCreateRenderPass(device_, &rinfo, nullptr, &target->pass), VK_SUCCESS);
    VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, target->pass, 1,
                                  &target->view, 64, 64, 1};
    ASSERT_EQ(vkCreateFramebuffer(device_, &finfo, nullptr, &target->framebuffer), VK_SUCCESS);
}

// Users go before what they use: the framebuffer before its pass and view, the view before the
// image, the image before its memory. The reset at the end turns a second call into a no-op.
void LoaderDeviceFixture::DestroyColourTarget(ColourTarget* target) const {
    vkDestroyFramebuffer(device_, target->framebuffer, nullptr);
    vkDestroyRenderPass(device_, target->pass, nullptr);
    vkDestroyImageView(device_, target->view, nullptr);
    vkDestroyImage(device_, target->image, nullptr);
    if (target->memory) vkFreeMemory(device_, target->memory, nullptr);
    *target = ColourTarget{};
}

void LoaderDeviceFixture::OneSetLayout(const std::vector<VkDescriptorSetLayoutBinding>& bindings,
                                       VkDescriptorSetLayout* setLayout, VkPipelineLayout* layout,
                                       const std::vector<VkPushConstantRange>& push) const {
    VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0,
                                          static_cast<uint32_t>(bindings.size()), bindings.data()};
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, setLayout), VK_SUCCESS);
    // setLayout serves as an array of one, so the set layout must already have been created.
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, setLayout,
                                      static_cast<uint32_t>(push.size()), push.data()};
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, layout), VK_SUCCESS);
}

void LoaderDeviceFixture::TransferBarrier(VkCommandBuffer cmd) {
    // Covers reads and writes after a transfer write, for all resources at once. Shader or host
    // access needs a barrier of its own.
    const VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &b, 0, nullptr, 0,
                         nullptr);
}

void LoaderDeviceFixture::CommandBufferAndFence(VkCommandPoolCreateFlags flags, VkCommandPool* pool,
                                                VkCommandBuffer* cmd, VkFence* fence) const {
    // Queue family 0 matches the queue SetUp fetched. The command buffer goes with its pool, so it
    // needs no separate free.
    VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, flags, 0};
    ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, *pool,
                                      VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, cmd), VK_SUCCESS);
    VkFenceCreateInfo finfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    ASSERT_EQ(vkCreateFence(device_, &finfo, nullptr, fence), VK_SUCCESS);
}
