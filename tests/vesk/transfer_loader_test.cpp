// Buffer transfers as an application makes them, through the Khronos loader with the simulated
// firmware on its own thread: submissions of many more transfer commands than the queue keeps
// sync commands for, each waited on with a fence and read back whole.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <string>
#include <vector>

#include "loader_fixture.h"

namespace {

class LoaderManyTransfers : public LoaderDeviceFixture {
protected:
    void SetUp() override {
        LoaderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(CommandBufferAndFence(0, &pool_, &cmd_, &fence_));
    }
    void TearDown() override {
        if (device_) vkDeviceWaitIdle(device_);
        for (const Mapped& b : buffers_) {
            vkDestroyBuffer(device_, b.buffer, nullptr);
            vkFreeMemory(device_, b.memory, nullptr);
        }
        if (fence_) vkDestroyFence(device_, fence_, nullptr);
        if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
        LoaderDeviceFixture::TearDown();
    }

    struct Mapped {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        uint8_t* cpu = nullptr;
    };
    Mapped NewBuffer(VkDeviceSize size) {
        Mapped b;
        BufferWithMemory(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, &b.buffer,
                         &b.memory);
        void* p = nullptr;
        EXPECT_EQ(vkMapMemory(device_, b.memory, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        b.cpu = static_cast<uint8_t*>(p);
        buffers_.push_back(b);
        return b;
    }
    void Begin() {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cmd_, &begin), VK_SUCCESS);
    }
    // Submits the command buffer with the fence and waits for it.
    VkResult SubmitAndWait() {
        VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
        const VkResult result = vkQueueSubmit(queue_, 1, &info, fence_);
        if (result != VK_SUCCESS) return result;
        const VkResult waited = vkWaitForFences(device_, 1, &fence_, VK_TRUE, 20000000000ull);
        vkResetFences(device_, 1, &fence_);
        return waited;
    }

    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
    std::vector<Mapped> buffers_;
};

// Submissions in a row of many fills of 4 bytes each, recorded anew for each submission with its
// own values: every submission succeeds and every word holds its fill. The queue keeps 500 sync
// commands at most and each fill takes one.
struct FillRun {
    const char* name;
    uint32_t fills;
    uint32_t submissions;
};

class LoaderFillRuns : public LoaderManyTransfers, public ::testing::WithParamInterface<FillRun> {};

TEST_P(LoaderFillRuns, EverySubmissionCompletesWhole) {
    const FillRun run = GetParam();
    Mapped words = NewBuffer(run.fills * 4);
    std::vector<uint32_t> got(run.fills), want(run.fills);
    for (uint32_t round = 0; round < run.submissions; ++round) {
        std::memset(words.cpu, 0, run.fills * 4);
        Begin();
        for (uint32_t i = 0; i < run.fills; ++i) vkCmdFillBuffer(cmd_, words.buffer, 4 * i, 4, round << 24 | i);
        ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
        ASSERT_EQ(SubmitAndWait(), VK_SUCCESS) << "submission " << round;
        std::memcpy(got.data(), words.cpu, run.fills * 4);
        for (uint32_t i = 0; i < run.fills; ++i) want[i] = round << 24 | i;
        ASSERT_EQ(got, want) << "submission " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, LoaderFillRuns,
                         ::testing::Values(FillRun{"TwentyThousandFillsOnce", 20000, 1},
                                           FillRun{"TwoThousandFillsTenTimes", 2000, 10}),
                         [](const ::testing::TestParamInfo<FillRun>& info) { return std::string(info.param.name); });

// One vkCmdCopyBuffer with 3,000 regions, each scattered to its own place.
TEST_F(LoaderManyTransfers, ACopyOfThreeThousandRegionsCopiesEachOne) {
    constexpr uint32_t kRegions = 3000;
    Mapped src = NewBuffer(kRegions * 16), dst = NewBuffer(kRegions * 16);
    for (uint32_t i = 0; i < kRegions * 16; ++i) src.cpu[i] = static_cast<uint8_t>(i * 131 >> 3);
    std::memset(dst.cpu, 0xEE, kRegions * 16);
    std::vector<VkBufferCopy> regions(kRegions);
    for (uint32_t i = 0; i < kRegions; ++i) regions[i] = VkBufferCopy{16u * ((i * 1237) % kRegions), 16u * i + 4, 8};
    Begin();
    vkCmdCopyBuffer(cmd_, src.buffer, dst.buffer, kRegions, regions.data());
    ASSERT_EQ(vkEndCommandBuffer(cmd_), VK_SUCCESS);
    ASSERT_EQ(SubmitAndWait(), VK_SUCCESS);
    std::vector<uint8_t> want(kRegions * 16, 0xEE);
    for (const VkBufferCopy& r : regions) std::memcpy(&want[r.dstOffset], src.cpu + r.srcOffset, r.size);
    for (uint32_t i = 0; i < kRegions; ++i) {
        ASSERT_EQ(std::memcmp(dst.cpu + 16 * i, &want[16 * i], 16), 0) << "region " << i;
    }
}

}  // namespace
