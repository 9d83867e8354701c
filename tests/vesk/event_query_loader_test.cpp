// Events and queries as a real client reaches them: through the Khronos loader, with the services
// stand-in's firmware running on its own thread inside the driver's process.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "loader_fixture.h"

namespace {

class LoaderEventQueryTest : public LoaderDeviceFixture {
protected:
    void SetUp() override {
        LoaderDeviceFixture::SetUp();
        VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
        ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, &pool_), VK_SUCCESS);
        VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                          VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, &cmd_), VK_SUCCESS);
    }
    void TearDown() override {
        if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
        LoaderDeviceFixture::TearDown();
    }
    VkEvent NewEvent() {
        VkEventCreateInfo info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO, nullptr, 0};
        VkEvent e = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateEvent(device_, &info, nullptr, &e), VK_SUCCESS);
        return e;
    }

    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
};

// The GPU waits for an event the host sets from another thread, then sets a second one; the
// fence of the submit signals only after that.
TEST_F(LoaderEventQueryTest, HostReleasesAGpuWaitThatSetsAnotherEvent) {
    VkEvent gate = NewEvent(), done = NewEvent();
    EXPECT_EQ(vkGetEventStatus(device_, gate), VK_EVENT_RESET);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
    vkCmdWaitEvents(cmd_, 1, &gate, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0,
                    nullptr, 0, nullptr);
    vkCmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
                         0, nullptr, 0, nullptr);
    vkCmdSetEvent(cmd_, done, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
    VkFenceCreateInfo finfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device_, &finfo, nullptr, &fence), VK_SUCCESS);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
    ASSERT_EQ(vkQueueSubmit(queue_, 1, &submit, fence), VK_SUCCESS);
    EXPECT_EQ(vkWaitForFences(device_, 1, &fence, VK_TRUE, 0), VK_TIMEOUT);
    EXPECT_EQ(vkGetEventStatus(device_, done), VK_EVENT_RESET);
    std::thread setter([&] { EXPECT_EQ(vkSetEvent(device_, gate), VK_SUCCESS); });
    EXPECT_EQ(vkWaitForFences(device_, 1, &fence, VK_TRUE, 5000000000ull), VK_SUCCESS);
    setter.join();
    EXPECT_EQ(vkGetEventStatus(device_, done), VK_EVENT_SET);
    EXPECT_EQ(vkResetEvent(device_, done), VK_SUCCESS);
    EXPECT_EQ(vkGetEventStatus(device_, done), VK_EVENT_RESET);
    vkDestroyFence(device_, fence, nullptr);
    vkDestroyEvent(device_, gate, nullptr);
    vkDestroyEvent(device_, done, nullptr);
}

// Vulkan lets several threads watch one fence: two poll vkGetFenceStatus and two wait in
// vkWaitForFences while the GPU holds the work behind an event that the host sets once every
// watcher has looked at the fence. Each watcher sees the fence signalled, none before the event
// was set; the fence is reset and the work submitted again for a few rounds.
TEST_F(LoaderEventQueryTest, SeveralThreadsWatchOneFence) {
    VkEvent gate = NewEvent();
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
    vkCmdWaitEvents(cmd_, 1, &gate, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0,
                    nullptr, 0, nullptr);
    ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
    VkFenceCreateInfo finfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device_, &finfo, nullptr, &fence), VK_SUCCESS);
    const VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
    constexpr int kRounds = 4;
    constexpr int kPollers = 2;
    constexpr int kWaiters = 2;
    constexpr uint64_t kWaitNs = 5000000000ull;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(vkResetFences(device_, 1, &fence), VK_SUCCESS);
        ASSERT_EQ(vkResetEvent(device_, gate), VK_SUCCESS);
        ASSERT_EQ(vkQueueSubmit(queue_, 1, &submit, fence), VK_SUCCESS);
        std::atomic<bool> set{false};
        std::atomic<int> looked{0};
        std::vector<std::thread> watchers;
        for (int p = 0; p < kPollers; ++p) {
            watchers.emplace_back([&] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kWaitNs);
                VkResult r = vkGetFenceStatus(device_, fence);
                ++looked;
                while (r == VK_NOT_READY && std::chrono::steady_clock::now() < deadline) {
                    r = vkGetFenceStatus(device_, fence);
                }
                EXPECT_EQ(r, VK_SUCCESS);
                EXPECT_TRUE(set) << "signalled before the event was set";
            });
        }
        for (int w = 0; w < kWaiters; ++w) {
            watchers.emplace_back([&] {
                EXPECT_EQ(vkWaitForFences(device_, 1, &fence, VK_TRUE, 0), VK_TIMEOUT);
                ++looked;
                EXPECT_EQ(vkWaitForFences(device_, 1, &fence, VK_TRUE, kWaitNs), VK_SUCCESS);
                EXPECT_TRUE(set) << "signalled before the event was set";
            });
        }
        while (looked < kPollers + kWaiters) std::this_thread::yield();
        set = true;
        EXPECT_EQ(vkSetEvent(device_, gate), VK_SUCCESS);
        for (std::thread& t : watchers) t.join();
        EXPECT_EQ(vkGetFenceStatus(device_, fence), VK_SUCCESS) << "round " << round;
    }
    vkDestroyFence(device_, fence, nullptr);
    vkDestroyEvent(device_, gate, nullptr);
}

// A submission whose transfers all wait for an event the same thread sets only once the submit has
// returned: more of them than the queue keeps sync commands for. The submit must return rather
// than wait for work that only the application's vkSetEvent releases.
TEST_F(LoaderEventQueryTest, TransfersBehindAHostEventDoNotHoldTheSubmit) {
    constexpr uint32_t kFills = 800;
    VkEvent gate = NewEvent();
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    BufferWithMemory(kFills * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &buffer, &memory);
    void* mapped = nullptr;
    ASSERT_EQ(vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    std::memset(mapped, 0, kFills * 4);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
    vkCmdWaitEvents(cmd_, 1, &gate, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, nullptr, 0,
                    nullptr, 0, nullptr);
    for (uint32_t i = 0; i < kFills; ++i) vkCmdFillBuffer(cmd_, buffer, 4 * i, 4, 0xA0000000u | i);
    ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
    VkFenceCreateInfo finfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device_, &finfo, nullptr, &fence), VK_SUCCESS);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
    EXPECT_EQ(vkQueueSubmit(queue_, 1, &submit, fence), VK_SUCCESS);
    EXPECT_EQ(vkGetFenceStatus(device_, fence), VK_NOT_READY);
    EXPECT_EQ(static_cast<const uint32_t*>(mapped)[0], 0u) << "a fill ran before the event was set";
    EXPECT_EQ(vkSetEvent(device_, gate), VK_SUCCESS);
    EXPECT_EQ(vkWaitForFences(device_, 1, &fence, VK_TRUE, 5000000000ull), VK_SUCCESS);
    std::vector<uint32_t> got(kFills), want(kFills);
    std::memcpy(got.data(), mapped, kFills * 4);
    for (uint32_t i = 0; i < kFills; ++i) want[i] = 0xA0000000u | i;
    EXPECT_EQ(got, want);
    vkDestroyFence(device_, fence, nullptr);
    vkDestroyEvent(device_, gate, nullptr);
    vkDestroyBuffer(device_, buffer, nullptr);
    vkFreeMemory(device_, memory, nullptr);
}

TEST_F(LoaderEventQueryTest, FreshQueryPoolReadsZeroAndAvailable) {
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION, 4, 0};
    VkQueryPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateQueryPool(device_, &info, nullptr, &pool), VK_SUCCESS);
    uint64_t results[8];
    for (uint64_t& r : results) r = ~0ull;
    EXPECT_EQ(vkGetQueryPoolResults(device_, pool, 0, 4, sizeof(results), results, 16,
                                    VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT |
                                        VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_SUCCESS);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[2 * i], 0u) << i;
        EXPECT_EQ(results[2 * i + 1], 1u) << i;
    }
    EXPECT_EQ(vkGetQueryPoolResults(device_, pool, 2, 3, sizeof(results), results, 16, 0),
              VK_ERROR_FEATURE_NOT_PRESENT);
    vkDestroyQueryPool(device_, pool, nullptr);
}

}  // namespace
