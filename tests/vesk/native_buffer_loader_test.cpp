// A native buffer's round trip as the window system and an application make it, through the
// Khronos loader: the gralloc stand-in's allocator makes the buffer, the application creates an
// image over it (VkNativeBufferANDROID), copies into it on the queue, releases it with
// vkQueueSignalReleaseImageANDROID, and the buffer's owner reads the bytes through its lock. The
// driver imports the buffer's descriptor through the services stand-in's real import, so what the
// simulated firmware writes at the image's address lands in the buffer's own pages. Images over
// buffers whose stride is wider than their width (odd widths) lay their rows at the buffer's
// stride, whatever their usage, in both directions; a stride the layout cannot take is refused.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <android/sync.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>
#include <vulkan/vk_android_native_buffer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "android_test.h"
#include "loader_fixture.h"
#include "svcbridge_test.h"

namespace {

const bool g_bModulePath = setenv(HW_MODULE_PATH_ENV, HWMODULE_DIR, 1) == 0;

class NativeBufferLoaderTest : public LoaderDeviceFixture {
protected:
    void SetUp() override {
        SvcTestReset();
        SvcTestSetAppHint(nullptr, "EnableCDMTransfer", "0");  // the transfer-queue path
        SvcTestSetAppHint(nullptr, "DebugLevel", "1");  // errors are written, for the refusals' lines
        ASSERT_TRUE(g_bModulePath);
        LoaderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        const hw_module_t* module = nullptr;
        ASSERT_EQ(hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module), 0);
        gralloc_ = reinterpret_cast<const gralloc_module_t*>(module);
        hw_device_t* device = nullptr;
        ASSERT_EQ(module->methods->open(module, GRALLOC_HARDWARE_GPU0, &device), 0);
        alloc_ = reinterpret_cast<alloc_device_t*>(device);
        ASSERT_NO_FATAL_FAILURE(CommandBufferAndFence(0, &pool_, &cmd_, &fence_));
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

    // Submits the recorded command buffer and waits for it.
    void SubmitAndWait() {
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
        ASSERT_EQ(vkResetFences(device_, 1, &fence_), VK_SUCCESS);
        ASSERT_EQ(vkQueueSubmit(queue_, 1, &submit, fence_), VK_SUCCESS);
        ASSERT_EQ(vkWaitForFences(device_, 1, &fence_, VK_TRUE, 5000000000ull), VK_SUCCESS);
        EXPECT_EQ(SvcTestTransferFaultCount(), 0u) << ::testing::PrintToString(SvcTestTransferFaults());
    }
    // Records one copy between buffer_ (rows packed) and image_ and runs it.
    void Copy(bool toImage, uint32_t width, uint32_t height) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
        VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
        if (toImage) {
            vkCmdCopyBufferToImage(cmd_, buffer_, image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        } else {
            vkCmdCopyImageToBuffer(cmd_, image_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer_, 1, &region);
        }
        ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(SubmitAndWait());
    }
    // The image over handle_ with the stride and usage; VK_NULL_HANDLE with the result otherwise.
    VkResult CreateImageOver(uint32_t width, uint32_t height, int stride, VkImageUsageFlags usage, VkImage* image) {
        VkNativeBufferANDROID native{VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID, nullptr, handle_, stride,
                                     HAL_PIXEL_FORMAT_RGBA_8888, 0x33};
        VkImageCreateInfo iinfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, &native, 0, VK_IMAGE_TYPE_2D,
                                VK_FORMAT_R8G8B8A8_UNORM, {width, height, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                                VK_IMAGE_TILING_OPTIMAL, usage, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr,
                                VK_IMAGE_LAYOUT_UNDEFINED};
        *image = VK_NULL_HANDLE;
        return vkCreateImage(device_, &iinfo, nullptr, image);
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

// Odd and even widths with each usage the driver lays out differently (rows padded to an even
// length for transfer destinations and render targets, not padded otherwise): the image's row
// pitch is the buffer's stride (42 pixels for a 41-pixel buffer), so what the owner writes through
// the lock is what a copy out of the image reads, and what a copy into the image writes is what
// the owner reads, row by row, the pixel past each row untouched.
TEST_F(NativeBufferLoaderTest, ImagesLayTheirRowsAtTheBuffersStride) {
    constexpr uint32_t kHeight = 6;
    const struct {
        const char* name;
        VkImageUsageFlags usage;
    } usages[] = {
        {"sampled, transfer source", VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT},
        {"colour attachment, transfer destination",
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT},
        {"transfer source and destination", VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT},
    };
    ASSERT_NO_FATAL_FAILURE(BufferWithMemory(64 * kHeight * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                                                   VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                             &buffer_, &memory_));
    uint8_t* mapped = nullptr;
    ASSERT_EQ(vkMapMemory(device_, memory_, 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void**>(&mapped)), VK_SUCCESS);
    for (uint32_t width : {40u, 41u}) {
        for (const auto& u : usages) {
            SCOPED_TRACE(std::to_string(width) + " pixels wide, " + u.name);
            int stride = 0;
            ASSERT_EQ(alloc_->alloc(alloc_, width, kHeight, HAL_PIXEL_FORMAT_RGBA_8888, 0x33, &handle_, &stride), 0);
            EXPECT_EQ(stride, static_cast<int>((width + 1) & ~1u));
            const size_t rowBytes = width * 4, strideBytes = static_cast<size_t>(stride) * 4;
            ASSERT_EQ(CreateImageOver(width, kHeight, stride, u.usage, &image_), VK_SUCCESS);
            VkSubresourceLayout layout{};
            const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
            vkGetImageSubresourceLayout(device_, image_, &sub, &layout);
            EXPECT_EQ(layout.rowPitch, strideBytes);

            // The owner's bytes, padding included, as a copy out of the image reads them.
            void* cpu = nullptr;
            std::vector<uint8_t> owner(strideBytes * kHeight);
            for (size_t i = 0; i < owner.size(); ++i) owner[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + width);
            ASSERT_EQ(gralloc_->lock(gralloc_, handle_, 0x33, 0, 0, width, kHeight, &cpu), 0);
            std::memcpy(cpu, owner.data(), owner.size());
            ASSERT_EQ(gralloc_->unlock(gralloc_, handle_), 0);
            if (u.usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) {
                ASSERT_NO_FATAL_FAILURE(Copy(false, width, kHeight));
                for (uint32_t y = 0; y < kHeight; ++y) {
                    EXPECT_EQ(std::vector<uint8_t>(mapped + y * rowBytes, mapped + (y + 1) * rowBytes),
                              std::vector<uint8_t>(owner.begin() + y * strideBytes,
                                                   owner.begin() + y * strideBytes + rowBytes))
                        << "row " << y << " read out of the image";
                }
            }
            // A copy into the image, as the owner reads it.
            if (u.usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) {
                std::vector<uint8_t> rows(rowBytes * kHeight);
                for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
                std::memcpy(mapped, rows.data(), rows.size());
                ASSERT_NO_FATAL_FAILURE(Copy(true, width, kHeight));
                ASSERT_EQ(gralloc_->lock(gralloc_, handle_, 0x33, 0, 0, width, kHeight, &cpu), 0);
                const auto* seen = static_cast<const uint8_t*>(cpu);
                for (uint32_t y = 0; y < kHeight; ++y) {
                    EXPECT_EQ(std::vector<uint8_t>(seen + y * strideBytes, seen + y * strideBytes + rowBytes),
                              std::vector<uint8_t>(rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes))
                        << "row " << y << " written into the image";
                    EXPECT_EQ(std::vector<uint8_t>(seen + y * strideBytes + rowBytes, seen + (y + 1) * strideBytes),
                              std::vector<uint8_t>(owner.begin() + y * strideBytes + rowBytes,
                                                   owner.begin() + (y + 1) * strideBytes))
                        << "the padding after row " << y;
                }
                ASSERT_EQ(gralloc_->unlock(gralloc_, handle_), 0);
            }
            vkDestroyImage(device_, image_, nullptr);
            image_ = VK_NULL_HANDLE;
            EXPECT_EQ(alloc_->free(alloc_, handle_), 0);
            handle_ = nullptr;
        }
    }
    vkUnmapMemory(device_, memory_);
}

// A stride the layout cannot take is refused with a line that names it: one shorter than a row,
// an odd one where render targets and transfer destinations need even rows, a negative one and
// one past the widest row. An odd stride that holds the row is taken where rows need not be even.
TEST_F(NativeBufferLoaderTest, StridesTheLayoutCannotTakeAreRefused) {
    constexpr uint32_t kWidth = 41, kHeight = 4;
    int stride = 0;
    ASSERT_EQ(alloc_->alloc(alloc_, kWidth, kHeight, HAL_PIXEL_FORMAT_RGBA_8888, 0x33, &handle_, &stride), 0);
    const VkImageUsageFlags sampled = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    const VkImageUsageFlags target = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    const struct {
        int stride;
        VkImageUsageFlags usage;
    } refused[] = {{40, sampled}, {41, target}, {41, VK_IMAGE_USAGE_TRANSFER_DST_BIT}, {-42, sampled},
                   {0, sampled}, {16386, sampled}};
    for (const auto& c : refused) {
        SCOPED_TRACE("stride " + std::to_string(c.stride) + ", usage " + std::to_string(c.usage));
        AndroidLogClear();
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(CreateImageOver(kWidth, kHeight, c.stride, c.usage, &image), VK_ERROR_OUT_OF_DEVICE_MEMORY);
        EXPECT_EQ(image, VK_NULL_HANDLE);
        char line[128];
        std::snprintf(line, sizeof(line),
                      "Native buffer stride of %d pixels does not fit a linear image of width 41 with usage 0x%x",
                      c.stride, static_cast<unsigned>(c.usage));
        bool logged = false;
        for (const AndroidLogRecord& r : AndroidLogCaptured()) logged = logged || r.text.find(line) != std::string::npos;
        EXPECT_TRUE(logged) << line;
    }
    VkImage image = VK_NULL_HANDLE;
    ASSERT_EQ(CreateImageOver(kWidth, kHeight, 41, sampled, &image), VK_SUCCESS);
    VkSubresourceLayout layout{};
    const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    vkGetImageSubresourceLayout(device_, image, &sub, &layout);
    EXPECT_EQ(layout.rowPitch, 41u * 4);
    vkDestroyImage(device_, image, nullptr);
}

}  // namespace
