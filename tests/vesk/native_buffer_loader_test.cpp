// A native buffer's round trip as the window system and an application make it, through the
// Khronos loader: the gralloc stand-in's allocator makes the buffer, the application creates an
// image over it (VkNativeBufferANDROID), copies into it on the queue, releases it with
// vkQueueSignalReleaseImageANDROID, and the buffer's owner reads the bytes through its lock. The
// driver imports the buffer's descriptor through the services stand-in's real import, so what the
// simulated firmware writes at the image's address lands in the buffer's own pages.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <android/sync.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>
#include <vulkan/vk_android_native_buffer.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "loader_fixture.h"
#include "svcbridge_test.h"

namespace {

const bool g_bModulePath = setenv(HW_MODULE_PATH_ENV, HWMODULE_DIR, 1) == 0;

class NativeBufferLoaderTest : public LoaderDeviceFixture {
protected:
    void SetUp() override {
        SvcTestReset();
        SvcTestSetAppHint(nullptr, "EnableCDMTransfer", "0");  // the transfer-queue path
        ASSERT_TRUE(g_bModulePath);
        LoaderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        const hw_module_t* module = nullptr;
        ASSERT_EQ(hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module), 0);
        gralloc_ = reinterpret_cast<const gralloc_module_t*>(module);
        hw_device_t* device = nullptr;
        ASSERT_EQ(module->methods->open(module, GRALLOC_HARDWARE_GPU0, &device), 0);
        alloc_ = reinterpret_cast<alloc_device_t*>(device);
        VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
        ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, &pool_), VK_SUCCESS);
        VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                          VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, &cmd_), VK_SUCCESS);
        VkFenceCreateInfo finfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
        ASSERT_EQ(vkCreateFence(device_, &finfo, nullptr, &fence_), VK_SUCCESS);
    }
    void TearDown() override {
        if (device_) vkDeviceWaitIdle(device_);
        if (image_) vkDestroyImage(device_, image_, nullptr);
        if (buffer_) vkDestroyBuffer(device_, buffer_, nullptr);
        if (memory_) vkFreeMemory(device_, memory_, nullptr);
        if (fence_) vkDestroyFence(device_, fence_, nullptr);
        if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
        if (handle_) {
            EXPECT_EQ(alloc_->free(alloc_, handle_), 0);
        }
        if (alloc_) alloc_->common.close(&alloc_->common);
        LoaderDeviceFixture::TearDown();
        SvcTestReset();
    }

    const gralloc_module_t* gralloc_ = nullptr;
    alloc_device_t* alloc_ = nullptr;
    buffer_handle_t handle_ = nullptr;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
    VkImage image_ = VK_NULL_HANDLE;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
};

TEST_F(NativeBufferLoaderTest, ACopyIntoTheImageIsReadThroughTheBuffersLock) {
    constexpr uint32_t kWidth = 40, kHeight = 12;
    int stride = 0;
    ASSERT_EQ(alloc_->alloc(alloc_, kWidth, kHeight, HAL_PIXEL_FORMAT_RGBA_8888, 0x33, &handle_, &stride), 0);
    ASSERT_EQ(stride, static_cast<int>(kWidth));
    // The buffer's old content, which the copy must replace everywhere.
    void* cpu = nullptr;
    ASSERT_EQ(gralloc_->lock(gralloc_, handle_, 0x33, 0, 0, kWidth, kHeight, &cpu), 0);
    std::memset(cpu, 0xEE, kWidth * kHeight * 4);
    ASSERT_EQ(gralloc_->unlock(gralloc_, handle_), 0);

    VkNativeBufferANDROID native{VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID, nullptr, handle_, stride,
                                 HAL_PIXEL_FORMAT_RGBA_8888, 0x33};
    VkImageCreateInfo iinfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, &native, 0, VK_IMAGE_TYPE_2D,
                            VK_FORMAT_R8G8B8A8_UNORM, {kWidth, kHeight, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                            VK_IMAGE_TILING_OPTIMAL,
                            VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                            VK_SHARING_MODE_EXCLUSIVE, 0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    ASSERT_EQ(vkCreateImage(device_, &iinfo, nullptr, &image_), VK_SUCCESS);
    VkMemoryRequirements ireq{};
    vkGetImageMemoryRequirements(device_, image_, &ireq);
    EXPECT_EQ(ireq.size, 0u);  // the buffer's memory is the image's

    // The source: a buffer of host-visible memory with a pattern.
    const size_t bytes = kWidth * kHeight * 4;
    ASSERT_NO_FATAL_FAILURE(BufferWithMemory(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &buffer_, &memory_));
    void* mapped = nullptr;
    ASSERT_EQ(vkMapMemory(device_, memory_, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    std::vector<uint8_t> pattern(bytes);
    for (size_t i = 0; i < bytes; ++i) pattern[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    std::memcpy(mapped, pattern.data(), bytes);
    vkUnmapMemory(device_, memory_);

    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
    VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {kWidth, kHeight, 1}};
    vkCmdCopyBufferToImage(cmd_, buffer_, image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
    ASSERT_EQ(vkQueueSubmit(queue_, 1, &submit, fence_), VK_SUCCESS);

    // The release hands the window system the queue's completion fence, or -1 when the queue has
    // none; the copy is known done once the submission's fence signals.
    auto release = reinterpret_cast<PFN_vkQueueSignalReleaseImageANDROID>(
        vkGetDeviceProcAddr(device_, "vkQueueSignalReleaseImageANDROID"));
    ASSERT_NE(release, nullptr);
    int fenceFd = -2;
    ASSERT_EQ(release(queue_, 0, nullptr, image_, &fenceFd), VK_SUCCESS);
    EXPECT_GE(fenceFd, -1);
    if (fenceFd >= 0) {
        EXPECT_EQ(sync_wait(fenceFd, 5000), 0);
        close(fenceFd);
    }
    ASSERT_EQ(vkWaitForFences(device_, 1, &fence_, VK_TRUE, 5000000000ull), VK_SUCCESS);
    EXPECT_EQ(SvcTestTransferFaultCount(), 0u) << ::testing::PrintToString(SvcTestTransferFaults());

    ASSERT_EQ(gralloc_->lock(gralloc_, handle_, 0x33, 0, 0, kWidth, kHeight, &cpu), 0);
    const auto* seen = static_cast<const uint8_t*>(cpu);
    EXPECT_EQ(std::vector<uint8_t>(seen, seen + bytes), pattern);
    ASSERT_EQ(gralloc_->unlock(gralloc_, handle_), 0);
}

}  // namespace
