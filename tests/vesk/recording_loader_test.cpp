// Command pools and buffers as a real client reaches them: through the Khronos loader, which
// writes its dispatch pointer into every command buffer's first slot.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <string>
#include <vector>

#include "loader_fixture.h"

namespace {

using LoaderRecordingTest = LoaderDeviceFixture;

// Takes two primary buffers and a secondary one from a single pool through begin, end, both kinds
// of reset, a second recording, and both ways of being freed. Every call goes through the loader's
// dispatch pointer, so a driver that overwrote a buffer's first slot on reset or begin would break
// the next call on it.
TEST_F(LoaderRecordingTest, PoolAndBufferLifecycle) {
    // The reset flag is what allows vkResetCommandBuffer on a single buffer of this pool; without
    // it a buffer could be reset just through the pool.
    VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                  VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                      VK_COMMAND_BUFFER_LEVEL_PRIMARY, 2};
    VkCommandBuffer primaries[2] = {};
    ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, primaries), VK_SUCCESS);
    // The same info is used again for the secondary buffer; the pool stays, the level and count
    // change.
    ainfo.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    ainfo.commandBufferCount = 1;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, &secondary), VK_SUCCESS);

    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    for (VkCommandBuffer cb : {primaries[0], primaries[1], secondary}) {
        ASSERT_EQ(vkBeginCommandBuffer(cb, &begin), VK_SUCCESS);
        EXPECT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
    }
    // Resets one buffer alone, then the whole pool, which includes the buffer just reset: a reset
    // of an already reset buffer has to succeed too.
    EXPECT_EQ(vkResetCommandBuffer(primaries[0], 0), VK_SUCCESS);
    EXPECT_EQ(vkResetCommandPool(device_, pool, 0), VK_SUCCESS);
    // Shows that a buffer that had finished recording can be recorded again after the pool's
    // reset, without a reset of its own.
    ASSERT_EQ(vkBeginCommandBuffer(primaries[1], &begin), VK_SUCCESS);
    EXPECT_EQ(vkEndCommandBuffer(primaries[1]), VK_SUCCESS);
    // Frees one of the three buffers by hand, which leaves primaries[1] and the secondary for the
    // pool to free.
    vkFreeCommandBuffers(device_, pool, 1, &primaries[0]);
    // The pool frees the buffers the application left.
    vkDestroyCommandPool(device_, pool, nullptr);
}

// A reset ends the recording, whether of the buffer or of its pool: the buffer is begun again,
// records, ends and runs, and the driver reports nothing (begin once reported the buffer as still
// building).
class LoaderResetTest : public LoaderDeviceFixture {
protected:
    // Has the fixture read the driver's log, which DriverLines needs in the test below.
    bool ReadsLog() const override { return true; }
};

// Leaves a recording open, resets it in one of four ways, then records, submits and waits for a
// second one. The fill values tell the two recordings apart: the abandoned one would write
// 0x11111111, the one that must run writes 0x22222222.
TEST_F(LoaderResetTest, AResetEndsTheRecording) {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(BufferWithMemory(256, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &buffer, &memory));
    // Each row picks the call and its flags; the flags field serves both calls, so a row's
    // constant has to come from the enum that matches its pool value.
    const struct {
        const char* what;
        bool pool;
        uint32_t flags;  // VkCommandBufferResetFlags or VkCommandPoolResetFlags
    } resets[] = {
        {"buffer reset", false, 0},
        {"buffer reset releasing resources", false, VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT},
        {"pool reset", true, 0},
        {"pool reset releasing resources", true, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT},
    };
    for (const auto& reset : resets) {
        SCOPED_TRACE(reset.what);
        // Pool, buffer and fence are new for each row, so no state of one kind of reset reaches
        // the next; the filled buffer is shared by the rows.
        VkCommandPool pool = VK_NULL_HANDLE;
        VkCommandBuffer cmd = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        ASSERT_NO_FATAL_FAILURE(
            CommandBufferAndFence(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, &pool, &cmd, &fence));
        const VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cmd, &begin), VK_SUCCESS);
        vkCmdFillBuffer(cmd, buffer, 0, 256, 0x11111111u);
        // The buffer is still recording here, with no vkEndCommandBuffer before the reset: that is
        // the state the reset has to end.
        if (reset.pool) {
            EXPECT_EQ(vkResetCommandPool(device_, pool, reset.flags), VK_SUCCESS);
        } else {
            EXPECT_EQ(vkResetCommandBuffer(cmd, reset.flags), VK_SUCCESS);
        }
        // This begin is the call under test. It succeeds just when the reset took the buffer out
        // of its recording state.
        ASSERT_EQ(vkBeginCommandBuffer(cmd, &begin), VK_SUCCESS);
        vkCmdFillBuffer(cmd, buffer, 0, 256, 0x22222222u);
        ASSERT_EQ(vkEndCommandBuffer(cmd), VK_SUCCESS);
        const VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd, 0, nullptr};
        ASSERT_EQ(vkQueueSubmit(queue_, 1, &submit, fence), VK_SUCCESS);
        // The wait comes before the map, since the fill has surely finished once the fence
        // signals; it also makes it valid to destroy the fence and the pool below.
        EXPECT_EQ(vkWaitForFences(device_, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        void* mapped = nullptr;
        ASSERT_EQ(vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
        // 256 bytes are 64 words, so word 63 is the last one: the fill reached the end of the
        // buffer.
        EXPECT_EQ(static_cast<const uint32_t*>(mapped)[63], 0x22222222u);
        vkUnmapMemory(device_, memory);
        // An empty list means that the driver wrote no line, not even for a reset that returned
        // success.
        EXPECT_EQ(DriverLines(), std::vector<std::string>{});
        vkDestroyFence(device_, fence, nullptr);
        vkDestroyCommandPool(device_, pool, nullptr);
    }
    vkDestroyBuffer(device_, buffer, nullptr);
    vkFreeMemory(device_, memory, nullptr);
}

}  // namespace

namespace {

// A render pass recorded through the loader: image, view, pass, framebuffer, begin and end.
TEST_F(LoaderRecordingTest, RenderPassRecordsThroughTheLoader) {
    VkImageCreateInfo iinfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                            VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_SHARING_MODE_EXCLUSIVE,
                            0, nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(ImageWithMemory(iinfo, &image, &memory));
    VkImageViewCreateInfo vinfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, nullptr, 0, image, VK_IMAGE_VIEW_TYPE_2D,
                                VK_FORMAT_R8G8B8A8_UNORM, {}, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    VkImageView view = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateImageView(device_, &vinfo, nullptr, &view), VK_SUCCESS);

    // The attachment is cleared at the start and stored at the end, so the pass has work at both
    // ends although nothing is drawn between begin and end.
    VkAttachmentDescription attachment{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT,
                                       VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                                       VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                       VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR};
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{0, VK_PIPELINE_BIND_POINT_GRAPHICS, 0, nullptr, 1, &ref, nullptr, nullptr, 0, nullptr};
    VkRenderPassCreateInfo rinfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &attachment, 1, &sub, 0,
                                 nullptr};
    VkRenderPass pass = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateRenderPass(device_, &rinfo, nullptr, &pass), VK_SUCCESS);
    VkExtent2D granularity{};
    vkGetRenderAreaGranularity(device_, pass, &granularity);
    EXPECT_EQ(granularity.width, 32u);
    VkFramebufferCreateInfo finfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO, nullptr, 0, pass, 1, &view, 64, 64, 1};
    VkFramebuffer fb = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFramebuffer(device_, &finfo, nullptr, &fb), VK_SUCCESS);

    // No reset flag here: the one buffer of this pool is recorded a single time.
    VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                      VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, &cb), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cb, &begin), VK_SUCCESS);
    VkClearValue clear{};
    clear.color = {{0.25f, 0.5f, 0.75f, 1.0f}};
    // The render area is the framebuffer's full 64 x 64, and the one clear value belongs to
    // attachment 0, whose load op reads it.
    VkRenderPassBeginInfo binfo{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, pass, fb, {{0, 0}, {64, 64}}, 1,
                                &clear};
    vkCmdBeginRenderPass(cb, &binfo, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdEndRenderPass(cb);
    EXPECT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);

    // The pool goes first, as its buffer's recording refers to the framebuffer and the pass. The
    // rest go in reverse order of their making, so that nothing is destroyed while a later object
    // still refers to it.
    vkDestroyCommandPool(device_, pool, nullptr);
    vkDestroyFramebuffer(device_, fb, nullptr);
    vkDestroyRenderPass(device_, pass, nullptr);
    vkDestroyImageView(device_, view, nullptr);
    vkDestroyImage(device_, image, nullptr);
    vkFreeMemory(device_, memory, nullptr);
}

}  // namespace
