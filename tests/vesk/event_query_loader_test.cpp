// Events and queries as a real client reaches them: through the Khronos loader, with the services
// stand-in's firmware running on its own thread inside the driver's process.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "loader_fixture.h"
#include "svcbridge_test.h"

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

// Occlusion queries: a one-attachment render pass to end queries in, a pool, a host-visible
// buffer for copied results, and two command buffers of a resettable pool with a fence each.
class LoaderQueryTest : public LoaderEventQueryTest {
protected:
    static constexpr uint32_t kQueries = 32;
    static constexpr uint32_t kSentinel = 0xEEEEEEEEu;
    static constexpr uint64_t kWaitNs = 5000000000ull;

    void SetUp() override {
        LoaderEventQueryTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ColourTargetWithPass(VK_IMAGE_USAGE_TRANSFER_DST_BIT, &target_));
        VkQueryPoolCreateInfo qinfo{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION,
                                    kQueries, 0};
        ASSERT_EQ(vkCreateQueryPool(device_, &qinfo, nullptr, &queries_), VK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(BufferWithMemory(256, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &buffer_, &bufferMemory_));
        ASSERT_EQ(vkMapMemory(device_, bufferMemory_, 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void**>(&words_)),
                  VK_SUCCESS);
        for (uint32_t i = 0; i < 64; ++i) words_[i] = kSentinel;
        VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                      VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
        ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, &commands_), VK_SUCCESS);
        VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, commands_,
                                          VK_COMMAND_BUFFER_LEVEL_PRIMARY, 2};
        ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, cmds_), VK_SUCCESS);
        VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
        for (VkFence& f : fences_) ASSERT_EQ(vkCreateFence(device_, &fenceInfo, nullptr, &f), VK_SUCCESS);
    }
    void TearDown() override {
        if (device_) vkDeviceWaitIdle(device_);
        for (VkFence f : fences_) vkDestroyFence(device_, f, nullptr);
        if (commands_) vkDestroyCommandPool(device_, commands_, nullptr);
        if (bufferMemory_) vkFreeMemory(device_, bufferMemory_, nullptr);
        vkDestroyBuffer(device_, buffer_, nullptr);
        vkDestroyQueryPool(device_, queries_, nullptr);
        DestroyColourTarget(&target_);
        LoaderEventQueryTest::TearDown();
    }
    static void Begin(VkCommandBuffer cmd) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cmd, &begin), VK_SUCCESS);
    }
    // A render pass in which the query is begun and ended.
    void QueryInPass(VkCommandBuffer cmd, uint32_t query) const {
        VkClearValue clear{};
        VkRenderPassBeginInfo binfo{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, target_.pass, target_.framebuffer,
                                    {{0, 0}, {64, 64}}, 1, &clear};
        vkCmdBeginRenderPass(cmd, &binfo, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBeginQuery(cmd, queries_, query, 0);
        vkCmdEndQuery(cmd, queries_, query);
        vkCmdEndRenderPass(cmd);
    }
    // Ends the recording and submits it with the fence, which it resets first.
    void EndAndSubmit(VkCommandBuffer cmd, VkFence fence) const {
        ASSERT_EQ(vkEndCommandBuffer(cmd), VK_SUCCESS);
        ASSERT_EQ(vkResetFences(device_, 1, &fence), VK_SUCCESS);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd, 0, nullptr};
        ASSERT_EQ(vkQueueSubmit(queue_, 1, &submit, fence), VK_SUCCESS);
    }
    // The results of the queries as 32-bit values with availability, each pair starting as the
    // sentinel so that a value not written shows.
    VkResult Results(uint32_t first, uint32_t count, VkQueryResultFlags flags, std::vector<uint32_t>* words) const {
        words->assign(2 * count, kSentinel);
        return vkGetQueryPoolResults(device_, queries_, first, count, words->size() * 4, words->data(), 8,
                                     flags | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
    }
    // Records a copy of queries 0-3 as 64-bit values with availability, stride 16, at the byte
    // offset of the buffer.
    void CopyFour(VkCommandBuffer cmd, VkDeviceSize offset) const {
        vkCmdCopyQueryPoolResults(cmd, queries_, 0, 4, buffer_, offset, 16,
                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
    }
    // The 64-bit availability of the four queries copied at the byte offset, with 0xFFFF... for a
    // value that is not exactly 0 or 1 in 64 bits.
    std::vector<uint64_t> CopiedAvailability(uint32_t offset) const {
        std::vector<uint64_t> out;
        for (uint32_t q = 0; q < 4; ++q) {
            const uint32_t* at = words_ + offset / 4 + 4 * q + 2;
            out.push_back(at[1] == 0 && at[0] <= 1 ? at[0] : ~0ull);
        }
        return out;
    }

    ColourTarget target_;
    VkQueryPool queries_ = VK_NULL_HANDLE;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory bufferMemory_ = VK_NULL_HANDLE;
    uint32_t* words_ = nullptr;
    VkCommandPool commands_ = VK_NULL_HANDLE;
    VkCommandBuffer cmds_[2] = {};
    VkFence fences_[2] = {};
};

// A new pool, queries reset and never begun, and a query that a later submission reset again read
// VK_NOT_READY with availability 0 and no value; a query whose pass ran reads its value and 1.
TEST_F(LoaderQueryTest, ResetAndNeverBegunQueriesAreNotAvailable) {
    const uint32_t S = kSentinel;
    std::vector<uint32_t> w;
    EXPECT_EQ(Results(0, 2, 0, &w), VK_NOT_READY);
    EXPECT_EQ(w, (std::vector<uint32_t>{S, 0, S, 0})) << "a new pool";
    Begin(cmds_[0]);
    vkCmdResetQueryPool(cmds_[0], queries_, 0, 4);
    QueryInPass(cmds_[0], 1);
    EndAndSubmit(cmds_[0], fences_[0]);
    ASSERT_EQ(vkWaitForFences(device_, 1, &fences_[0], VK_TRUE, kWaitNs), VK_SUCCESS);
    EXPECT_EQ(Results(0, 3, 0, &w), VK_NOT_READY);
    EXPECT_EQ(w, (std::vector<uint32_t>{S, 0, 0, 1, S, 0})) << "queries 0 and 2 reset, never begun";
    EXPECT_EQ(Results(1, 1, 0, &w), VK_SUCCESS);
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 1}));
    uint64_t wide[3] = {~0ull, ~0ull, ~0ull};
    EXPECT_EQ(vkGetQueryPoolResults(device_, queries_, 0, 1, sizeof(wide), wide, 16,
                                    VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_NOT_READY);
    EXPECT_EQ(wide[0], ~0ull) << "no value for a query not available";
    EXPECT_EQ(wide[1], 0u);

    Begin(cmds_[1]);
    vkCmdResetQueryPool(cmds_[1], queries_, 1, 1);
    EndAndSubmit(cmds_[1], fences_[1]);
    ASSERT_EQ(vkWaitForFences(device_, 1, &fences_[1], VK_TRUE, kWaitNs), VK_SUCCESS);
    EXPECT_EQ(Results(1, 1, 0, &w), VK_NOT_READY);
    EXPECT_EQ(w, (std::vector<uint32_t>{S, 0})) << "reset by a later submission";
    EXPECT_EQ(Results(1, 1, VK_QUERY_RESULT_PARTIAL_BIT, &w), VK_NOT_READY);
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 0})) << "a partial value of the reset counter";
}

// The query types beside occlusion. A timestamp pool is made, with nothing logged; the queue
// family has no timestamp bits, so nothing writes its queries (a timestamp write records
// nothing), and they read VK_NOT_READY without a value after a reset and a write have run. A
// pipeline-statistics pool needs a feature the device does not offer, and an unknown type is
// none: both are refused with the reason logged and no pool made.
class LoaderQueryTypeTest : public LoaderQueryTest {
protected:
    bool ReadsLog() const override { return true; }
};

TEST_F(LoaderQueryTypeTest, TimestampPoolsNeverTurnAvailableAndOtherTypesAreRefused) {
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_TIMESTAMP, 2, 0};
    VkQueryPool timestamps = VK_NULL_HANDLE;
    DriverLines();
    ASSERT_EQ(vkCreateQueryPool(device_, &info, nullptr, &timestamps), VK_SUCCESS);
    EXPECT_EQ(DriverLines(), std::vector<std::string>{});
    Begin(cmds_[0]);
    vkCmdResetQueryPool(cmds_[0], timestamps, 0, 2);
    vkCmdWriteTimestamp(cmds_[0], VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestamps, 1);
    EndAndSubmit(cmds_[0], fences_[0]);
    ASSERT_EQ(vkWaitForFences(device_, 1, &fences_[0], VK_TRUE, kWaitNs), VK_SUCCESS);
    uint64_t results[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(vkGetQueryPoolResults(device_, timestamps, 0, 2, sizeof(results), results, 16,
                                    VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_NOT_READY);
    EXPECT_EQ(results[0], kSentinel) << "no value";
    EXPECT_EQ(results[1], 0u);
    EXPECT_EQ(results[2], kSentinel) << "no value";
    EXPECT_EQ(results[3], 0u);
    vkDestroyQueryPool(device_, timestamps, nullptr);
    DriverLines();

    const struct {
        VkQueryType type;
        VkQueryPipelineStatisticFlags statistics;
        std::string line;
    } refused[] = {
        {VK_QUERY_TYPE_PIPELINE_STATISTICS, VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT,
         "Pipeline-statistics queries need the pipelineStatisticsQuery feature, which the device does not offer"},
        {static_cast<VkQueryType>(7), 0, "Unknown query type 7"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.line);
        info.queryType = c.type;
        info.pipelineStatistics = c.statistics;
        VkQueryPool pool = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateQueryPool(device_, &info, nullptr, &pool), VK_ERROR_FEATURE_NOT_PRESENT);
        EXPECT_EQ(pool, VK_NULL_HANDLE);
        EXPECT_EQ(DriverLines(), std::vector<std::string>{c.line});
    }
}

// Frame 1's query is read while frame 2 is held behind an event the host has not set: it is
// available once its own work is done, and a waiting read of it returns at once; a waiting read of
// frame 2's query returns once the host releases that frame.
TEST_F(LoaderQueryTest, QueriesOfDoneWorkAreAvailableWhileLaterWorkIsHeld) {
    VkEvent gate = NewEvent();
    Begin(cmds_[0]);
    vkCmdResetQueryPool(cmds_[0], queries_, 0, 2);
    QueryInPass(cmds_[0], 0);
    EndAndSubmit(cmds_[0], fences_[0]);
    Begin(cmds_[1]);
    vkCmdWaitEvents(cmds_[1], 1, &gate, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr,
                    0, nullptr, 0, nullptr);
    QueryInPass(cmds_[1], 1);
    EndAndSubmit(cmds_[1], fences_[1]);
    ASSERT_EQ(vkWaitForFences(device_, 1, &fences_[0], VK_TRUE, kWaitNs), VK_SUCCESS);

    std::vector<uint32_t> w;
    EXPECT_EQ(Results(0, 1, 0, &w), VK_SUCCESS);
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Results(0, 1, VK_QUERY_RESULT_WAIT_BIT, &w), VK_SUCCESS);
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(Results(0, 2, 0, &w), VK_NOT_READY);
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 1, kSentinel, 0}));
    EXPECT_EQ(vkGetFenceStatus(device_, fences_[1]), VK_NOT_READY) << "frame 2 is held";

    VkResult waited = VK_INCOMPLETE;
    std::vector<uint32_t> held;
    std::thread waiter([&] { waited = Results(1, 1, VK_QUERY_RESULT_WAIT_BIT, &held); });
    EXPECT_EQ(vkSetEvent(device_, gate), VK_SUCCESS);
    waiter.join();
    EXPECT_EQ(waited, VK_SUCCESS);
    EXPECT_EQ(held, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(vkWaitForFences(device_, 1, &fences_[1], VK_TRUE, kWaitNs), VK_SUCCESS);
    vkDestroyEvent(device_, gate, nullptr);
}

// Copies of results write each query's availability as it is at that point of the queue: 0 right
// after a reset in the same command buffer, 1 after the pass that ended the query, and 0 again for
// a query a later submission reset, while the others keep theirs.
TEST_F(LoaderQueryTest, CopiesWriteEachQuerysAvailabilityInQueueOrder) {
    Begin(cmds_[0]);
    vkCmdResetQueryPool(cmds_[0], queries_, 0, 4);
    CopyFour(cmds_[0], 0);
    QueryInPass(cmds_[0], 1);
    QueryInPass(cmds_[0], 2);
    CopyFour(cmds_[0], 64);
    EndAndSubmit(cmds_[0], fences_[0]);
    ASSERT_EQ(vkWaitForFences(device_, 1, &fences_[0], VK_TRUE, kWaitNs), VK_SUCCESS);
    EXPECT_EQ(CopiedAvailability(0), (std::vector<uint64_t>{0, 0, 0, 0})) << "after the reset";
    EXPECT_EQ(CopiedAvailability(64), (std::vector<uint64_t>{0, 1, 1, 0})) << "after the passes";
    for (uint32_t q : {1u, 2u}) {
        EXPECT_EQ(words_[16 + 4 * q], 0u) << q;
        EXPECT_EQ(words_[16 + 4 * q + 1], 0u) << q;
    }

    Begin(cmds_[1]);
    vkCmdResetQueryPool(cmds_[1], queries_, 1, 1);
    CopyFour(cmds_[1], 128);
    EndAndSubmit(cmds_[1], fences_[1]);
    ASSERT_EQ(vkWaitForFences(device_, 1, &fences_[1], VK_TRUE, kWaitNs), VK_SUCCESS);
    EXPECT_EQ(CopiedAvailability(128), (std::vector<uint64_t>{0, 0, 1, 0})) << "query 1 reset again";
}

// A query ended by a secondary recorded inside the pass is available once the primary's pass ran.
TEST_F(LoaderQueryTest, AQueryEndedInASecondaryIsAvailableAfterThePass) {
    VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, commands_,
                                      VK_COMMAND_BUFFER_LEVEL_SECONDARY, 1};
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, &secondary), VK_SUCCESS);
    VkCommandBufferInheritanceInfo inherit{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO, nullptr, target_.pass, 0,
                                           target_.framebuffer, VK_FALSE, 0, 0};
    VkCommandBufferBeginInfo sbegin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                    VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT, &inherit};
    ASSERT_EQ(vkBeginCommandBuffer(secondary, &sbegin), VK_SUCCESS);
    vkCmdBeginQuery(secondary, queries_, 3, 0);
    vkCmdEndQuery(secondary, queries_, 3);
    ASSERT_EQ(vkEndCommandBuffer(secondary), VK_SUCCESS);

    Begin(cmds_[0]);
    vkCmdResetQueryPool(cmds_[0], queries_, 3, 1);
    VkClearValue clear{};
    VkRenderPassBeginInfo binfo{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, target_.pass, target_.framebuffer,
                                {{0, 0}, {64, 64}}, 1, &clear};
    vkCmdBeginRenderPass(cmds_[0], &binfo, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
    vkCmdExecuteCommands(cmds_[0], 1, &secondary);
    vkCmdEndRenderPass(cmds_[0]);
    EndAndSubmit(cmds_[0], fences_[0]);
    ASSERT_EQ(vkWaitForFences(device_, 1, &fences_[0], VK_TRUE, kWaitNs), VK_SUCCESS);
    std::vector<uint32_t> w;
    EXPECT_EQ(Results(3, 1, 0, &w), VK_SUCCESS);
    EXPECT_EQ(w, (std::vector<uint32_t>{0, 1}));
}

// A device lost to a transfer the engine refused: the query behind it reads as lost even before any
// wait has learnt of the loss, and so do event status reads once it is known.
TEST_F(LoaderQueryTest, ALostDeviceIsReportedByQueryResultsAndEventStatus) {
    ExpectFirmwareFaults();
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, nullptr, 0, VK_IMAGE_TYPE_2D,
                           VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, {64, 64, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                           VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_SHARING_MODE_EXCLUSIVE, 0,
                           nullptr, VK_IMAGE_LAYOUT_UNDEFINED};
    VkImage etc2 = VK_NULL_HANDLE, rgba = VK_NULL_HANDLE;
    VkDeviceMemory etc2Memory = VK_NULL_HANDLE, rgbaMemory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(ImageWithMemory(info, &etc2, &etc2Memory));
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    ASSERT_NO_FATAL_FAILURE(ImageWithMemory(info, &rgba, &rgbaMemory));
    VkEvent set = NewEvent();
    const VkImageSubresourceLayers colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // The device offers no blit into ETC2 (the engine writes no compressed format): it refuses this one.
    const VkImageBlit blit{colour, {{0, 0, 0}, {64, 64, 1}}, colour, {{0, 0, 0}, {64, 64, 1}}};
    Begin(cmds_[0]);
    vkCmdResetQueryPool(cmds_[0], queries_, 0, 1);
    vkCmdBlitImage(cmds_[0], rgba, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, etc2, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                   &blit, VK_FILTER_NEAREST);
    QueryInPass(cmds_[0], 0);
    vkCmdSetEvent(cmds_[0], set, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    EndAndSubmit(cmds_[0], fences_[0]);

    std::vector<uint32_t> w;
    EXPECT_EQ(Results(0, 1, VK_QUERY_RESULT_WAIT_BIT, &w), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(Results(0, 1, 0, &w), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(Results(1, 1, 0, &w), VK_ERROR_DEVICE_LOST) << "a query never begun";
    EXPECT_EQ(vkGetEventStatus(device_, set), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(vkWaitForFences(device_, 1, &fences_[0], VK_TRUE, kWaitNs), VK_ERROR_DEVICE_LOST);
    EXPECT_GT(SvcTestTransferFaultCount(), 0u);
    vkDestroyEvent(device_, set, nullptr);
    vkDestroyImage(device_, etc2, nullptr);
    vkFreeMemory(device_, etc2Memory, nullptr);
    vkDestroyImage(device_, rgba, nullptr);
    vkFreeMemory(device_, rgbaMemory, nullptr);
}

// One thread records and submits frames that reset, use and end a query of their own, under the
// application's queue mutex, while another polls every query's results without it (Vulkan asks for
// the queue's mutex only in calls that name the queue). Each query turns available once and stays
// so, with its value 0 (reset, and no sample counted).
TEST_F(LoaderQueryTest, PollingResultsWhileAnotherThreadSubmits) {
    std::mutex queueLock;
    std::atomic<bool> submitted{false};
    std::thread submitter([&] {
        for (uint32_t frame = 0; frame < kQueries; ++frame) {
            const uint32_t i = frame % 2;
            if (frame >= 2) {
                EXPECT_EQ(vkWaitForFences(device_, 1, &fences_[i], VK_TRUE, kWaitNs), VK_SUCCESS);
            }
            Begin(cmds_[i]);
            vkCmdResetQueryPool(cmds_[i], queries_, frame, 1);
            QueryInPass(cmds_[i], frame);
            ASSERT_EQ(vkEndCommandBuffer(cmds_[i]), VK_SUCCESS);
            ASSERT_EQ(vkResetFences(device_, 1, &fences_[i]), VK_SUCCESS);
            VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmds_[i], 0, nullptr};
            std::lock_guard<std::mutex> guard(queueLock);
            ASSERT_EQ(vkQueueSubmit(queue_, 1, &submit, fences_[i]), VK_SUCCESS);
        }
        submitted = true;
    });
    std::vector<bool> seen(kQueries, false);
    uint32_t available = 0;
    std::vector<uint32_t> w;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (available < kQueries && std::chrono::steady_clock::now() < deadline) {
        for (uint32_t q = 0; q < kQueries; ++q) {
            const VkResult r = Results(q, 1, 0, &w);
            ASSERT_TRUE(r == VK_SUCCESS || r == VK_NOT_READY) << r;
            if (r == VK_NOT_READY) {
                EXPECT_FALSE(seen[q]) << "query " << q << " was available before";
                EXPECT_EQ(w, (std::vector<uint32_t>{kSentinel, 0}));
                continue;
            }
            EXPECT_EQ(w, (std::vector<uint32_t>{0, 1})) << q;
            if (!seen[q]) ++available;
            seen[q] = true;
        }
    }
    submitter.join();
    EXPECT_TRUE(submitted);
    EXPECT_EQ(available, kQueries);
    w.assign(2 * kQueries, kSentinel);
    EXPECT_EQ(vkGetQueryPoolResults(device_, queries_, 0, kQueries, w.size() * 4, w.data(), 8,
                                    VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_SUCCESS);
    for (uint32_t q = 0; q < kQueries; ++q) EXPECT_EQ(w[2 * q + 1], 1u) << q;
}

}  // namespace
