/*
 * Brings up a Vulkan instance, device, queue and command pool on the test service layer for each
 * test, and takes them down again with checks for leaks. SetUp notes the number of live
 * suballocations before creating anything, and TearDown compares against it once all is destroyed.
 * In between, tests submit command buffers, search the captured log and create image views whose
 * images and memory the fixture owns.
 */
#include "device_fixture.h"

#include "android_test.h"
#include "core/init.h"
#include "svcbridge_test.h"
#include "vsc_test.h"

void DeviceFixture::SetUp() {
    AndroidLogSetEcho(false);
    SvcTestReset();
    VscTestClearFaults();
    faults_.Begin();
    suballocs_ = SvcTestLiveHandles("suballoc");
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance_), VK_SUCCESS);
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo dinfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                             nullptr};
    // The physical device handle is the address of the GPU struct inside the instance, so no
    // enumeration is needed.
    auto* gpu = &reinterpret_cast<INSTANCE*>(instance_)->sGPU;
    ASSERT_EQ(vkCreateDevice(reinterpret_cast<VkPhysicalDevice>(gpu), &dinfo, nullptr, &device_), VK_SUCCESS);
    vkGetDeviceQueue(device_, 0, 0, &queue_);
    VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, &pool_), VK_SUCCESS);
    // Drops what start-up logged, so that a test searching the log finds just its own messages.
    AndroidLogClear();
}

void DeviceFixture::TearDown() {
    if (levelSet_) VeskSetDebugLevel(savedLevel_);
    for (VkImageView v : views_) vkDestroyImageView(device_, v, nullptr);
    for (VkImage i : images_) vkDestroyImage(device_, i, nullptr);
    for (VkDeviceMemory m : memories_) vkFreeMemory(device_, m, nullptr);
    // These may still be null, because a failed assertion in SetUp returns early while TearDown
    // still runs. The order matters: children go before the device, and the device before the
    // instance.
    if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
    if (device_) vkDestroyDevice(device_, nullptr);
    if (instance_) vkDestroyInstance(instance_, nullptr);
    // Counted before SvcTestReset, which must not run until the leak checks are done.
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs_);
    EXPECT_EQ(SvcTestLiveHandles("render_target"), 0);
    faults_.End();
    VscTestClearFaults();
    SvcTestReset();
    AndroidLogSetEcho(true);
}

bool DeviceFixture::SubmitAndWait(VkCommandBuffer cmd) {
    // Compares with the count before the submit, so faults from earlier work are not charged to
    // this one. If the firmware does not become idle in time, its pending work is discarded before
    // returning false.
    const uint64_t faults = faults_.Count();
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd, 0, nullptr};
    if (vkQueueSubmit(queue_, 1, &info, VK_NULL_HANDLE) != VK_SUCCESS) return false;
    if (!SvcTestFirmwareWaitIdle(5000)) {
        SvcTestFirmwareDiscard();
        return false;
    }
    if (faults_.Count() != faults) return false;
    return vkQueueWaitIdle(queue_) == VK_SUCCESS;
}

void DeviceFixture::LogErrorsAndWarnings() {
    // Saves the level on the first call only; a second call would otherwise save the raised level,
    // and TearDown would restore that.
    if (!levelSet_) savedLevel_ = VeskGetDebugLevel();
    levelSet_ = true;
    VeskSetDebugLevel(1);
}

bool DeviceFixture::Logged(const std::string& text) const {
    for (const AndroidLogRecord& e : AndroidLogCaptured()) {
        if (e.text.find(text) != std::string::npos) return true;
    }
    return false;
}

VkCommandBuffer DeviceFixture::Allocate(VkCommandBufferLevel level) {
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_, level, 1};
    VkCommandBuffer cb = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateCommandBuffers(device_, &info, &cb), VK_SUCCESS);
    return cb;
}

VkImageView DeviceFixture::View(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
                                VkImageAspectFlags aspect) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D, format,
                           {width, height, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_TILING_OPTIMAL, usage,
                           VK_SHARING_MODE_EXCLUSIVE, 0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    VkImage image = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateImage(device_, &info, nullptr, &image), VK_SUCCESS);
    images_.push_back(image);
    VkMemoryRequirements req{};
    // The memory has the size the image asks for and is bound at offset 0, before the view is
    // created.
    vkGetImageMemoryRequirements(device_, image, &req);
    VkMemoryAllocateInfo ainfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateMemory(device_, &ainfo, nullptr, &memory), VK_SUCCESS);
    memories_.push_back(memory);
    EXPECT_EQ(vkBindImageMemory(device_, image, memory, 0), VK_SUCCESS);
    VkImageViewCreateInfo vinfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image, VK_IMAGE_VIEW_TYPE_2D,
                                format, {}, {aspect, 0, 1, 0, 1}};
    VkImageView view = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateImageView(device_, &vinfo, nullptr, &view), VK_SUCCESS);
    views_.push_back(view);
    return view;
}
