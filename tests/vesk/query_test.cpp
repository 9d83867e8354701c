// Occlusion query pools on a device made by vkCreateDevice: the pool's counters in the "VisTest"
// heap, begin and end in a command buffer, and the results on the CPU with each flag, while work
// is pending and once it is done (the firmware in manual mode, and threaded for the waiting read).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "android_test.h"
#include "core/query.h"
#include "core/queue.h"
#include "submit_fixture.h"

namespace {

constexpr uint32_t kSentinel = 0xEEEEEEEEu;

class QueryTest : public SubmitTest {
protected:
    void TearDown() override {
        for (VkQueryPool p : pools_) vkDestroyQueryPool(w_.device, p, nullptr);
        SubmitTest::TearDown();
    }
    VkQueryPool NewPool(uint32_t count) {
        VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION,
                                   count, 0};
        VkQueryPool p = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateQueryPool(w_.device, &info, nullptr, &p), VK_SUCCESS);
        if (p) pools_.push_back(p);
        return p;
    }
    static QUERY_POOL* Pool(VkQueryPool p) { return reinterpret_cast<QUERY_POOL*>(p); }
    // Puts values into the pool's counters, as the GPU would.
    static void SetCounters(VkQueryPool p, std::initializer_list<uint32_t> values) {
        uint32_t i = 0;
        for (uint32_t v : values) Pool(p)->pui32CpuAddress[i++] = v;
    }
    // Leaves one graphics sub-command's kicks pending in the firmware.
    void SubmitPendingWork() {
        RecordGraphics(w_.cmd, 1);
        VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 0, nullptr};
        ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    }

    std::vector<VkQueryPool> pools_;
};

TEST_F(QueryTest, PoolsAreDisjointZeroedCountersInVisTest) {
    const int suballocs = SvcTestLiveHandles("suballoc");
    const int mappings = SvcTestLiveHandles("cpu_mapping");
    VkQueryPool a = NewPool(10), b = NewPool(7);
    ASSERT_TRUE(a && b);
    uint64_t base = 0, size = 0;
    ASSERT_TRUE(SvcTestHeapSpace("VisTest", &base, &size));
    EXPECT_EQ(w_.Device()->ui64VisTestHeapBase, base);
    for (VkQueryPool p : {a, b}) {
        QUERY_POOL* pool = Pool(p);
        EXPECT_EQ(pool->ui32QueryType, static_cast<uint32_t>(VK_QUERY_TYPE_OCCLUSION));
        EXPECT_EQ(pool->psMemory->sDevVAddr, base + 4ull * pool->ui32FirstVisibilityIndex);
        EXPECT_EQ(pool->psMemory->uiSize, 4ull * pool->ui32QueryCount);
        EXPECT_EQ(SvcTestDevAddrToHost(pool->psMemory->sDevVAddr), pool->pui32CpuAddress);
        for (uint32_t i = 0; i < pool->ui32QueryCount; ++i) EXPECT_EQ(pool->pui32CpuAddress[i], 0u) << i;
    }
    const uint32_t a0 = Pool(a)->ui32FirstVisibilityIndex, b0 = Pool(b)->ui32FirstVisibilityIndex;
    EXPECT_TRUE(a0 + 10 <= b0 || b0 + 7 <= a0);
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs + 2);
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), mappings + 2);
    for (VkQueryPool p : pools_) vkDestroyQueryPool(w_.device, p, nullptr);
    pools_.clear();
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs);
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), mappings);
}

TEST_F(QueryTest, BeginAndEndSetTheControlWordAndTheDirtyFlag) {
    VkQueryPool p = NewPool(8);
    // A pool whose counters start at visibility index 40: query 3 is counter 43.
    Pool(p)->ui32FirstVisibilityIndex = 40;
    COMMAND_BUFFER* cb = w_.Cmd();
    // Neither looks at the recording state.
    vkCmdBeginQuery(w_.cmd, p, 3, 0);
    EXPECT_EQ(cb->bOcclusionQueryActive, 1);
    EXPECT_EQ(cb->ui32OcclusionQueryControl, 43u);
    EXPECT_EQ(cb->bOcclusionQueryDirty, 1);
    cb->bOcclusionQueryDirty = 0;
    vkCmdEndQuery(w_.cmd, p, 3);
    EXPECT_EQ(cb->bOcclusionQueryActive, 0);
    EXPECT_EQ(cb->bOcclusionQueryDirty, 1);
    EXPECT_EQ(cb->eBuildError, VK_SUCCESS);
}

TEST_F(QueryTest, WriteTimestampLeavesTheCommandBufferUnchanged) {
    VkQueryPool p = NewPool(1);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(w_.cmd, &begin), VK_SUCCESS);
    AndroidLogClear();
    vkCmdWriteTimestamp(w_.cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, p, 0);
    EXPECT_EQ(Log(), std::vector<std::string>{"Unimplemented entry point!"});
    EXPECT_EQ(w_.Cmd()->psSubCommands, nullptr);
    EXPECT_EQ(w_.Cmd()->eBuildError, VK_SUCCESS);
    EXPECT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
}

TEST_F(QueryTest, BeginOutsideThePoolIsRefusedWithAStickyError) {
    VkQueryPool p = NewPool(4);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(w_.cmd, &begin), VK_SUCCESS);
    AndroidLogClear();
    vkCmdBeginQuery(w_.cmd, p, 4, 0);
    EXPECT_EQ(w_.Cmd()->bOcclusionQueryActive, 0);
    EXPECT_TRUE(Logged("Query 4 outside a pool of 4"));
    EXPECT_EQ(vkEndCommandBuffer(w_.cmd), VK_ERROR_FEATURE_NOT_PRESENT);
}

// Results of counters 7, 8, 9 (queries 1-3) with each flag combination: the words each query
// writes at its stride.
TEST_F(QueryTest, ResultLayoutsByFlags) {
    VkQueryPool p = NewPool(5);
    SetCounters(p, {6, 7, 8, 9, 10});
    struct Case {
        VkQueryResultFlags flags;
        VkDeviceSize stride;
        std::vector<uint32_t> perQuery;  // words of query i, with C standing for its counter
    } const cases[] = {
        {0, 4, {'C'}},
        {VK_QUERY_RESULT_WAIT_BIT, 8, {'C', kSentinel}},
        {VK_QUERY_RESULT_64_BIT, 8, {'C', 0}},
        {VK_QUERY_RESULT_WITH_AVAILABILITY_BIT, 8, {'C', 1}},
        {VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT, 16, {'C', 0, 1, 0}},
        {VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT | VK_QUERY_RESULT_WAIT_BIT, 20,
         {'C', 0, 1, 0, kSentinel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        std::vector<uint32_t> data(3 * c.stride / 4, kSentinel);
        EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 1, 3, data.size() * 4, data.data(), c.stride, c.flags),
                  VK_SUCCESS);
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < 3; ++i) {
            for (uint32_t w : c.perQuery) expected.push_back(w == 'C' ? 7 + i : w);
        }
        EXPECT_EQ(data, expected);
    }
}

// Work still pending: without the wait flag the call looks once and reports VK_NOT_READY,
// availability 0 and no counters unless partial results were asked for; once the firmware ran,
// the same call succeeds.
TEST_F(QueryTest, PendingWorkMakesResultsNotReady) {
    VkQueryPool p = NewPool(2);
    SetCounters(p, {5, 6});
    SubmitPendingWork();
    struct Case {
        VkQueryResultFlags flags;
        std::vector<uint32_t> words;
    } const cases[] = {
        {0, {kSentinel, kSentinel, kSentinel, kSentinel}},
        {VK_QUERY_RESULT_WITH_AVAILABILITY_BIT, {kSentinel, 0, kSentinel, 0}},
        {VK_QUERY_RESULT_PARTIAL_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT, {5, 0, 6, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        std::vector<uint32_t> data(4, kSentinel);
        EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 0, 2, 16, data.data(), 8, c.flags), VK_NOT_READY);
        EXPECT_EQ(data, c.words);
    }
    // With the wait flag and the firmware stopped, the bounded wait gives up.
    EXPECT_EQ(WaitForDeviceWork(w_.Device(), 2000000), VK_ERROR_DEVICE_LOST);
    EXPECT_TRUE(Logged("Device work not done after 2000000ns"));
    SvcTestFirmwareRunReady();
    std::vector<uint32_t> data(4, kSentinel);
    EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 0, 2, 16, data.data(), 8, VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_SUCCESS);
    EXPECT_EQ(data, (std::vector<uint32_t>{5, 1, 6, 1}));
}

// With the firmware running on its own thread, the waiting read returns once the work is done.
TEST_F(QueryTest, WaitingReadReturnsWhenTheFirmwareFinishes) {
    VkQueryPool p = NewPool(1);
    SetCounters(p, {42});
    SubmitPendingWork();
    std::vector<uint32_t> data(2, kSentinel);
    std::thread release([] { SvcTestFirmwareSetManual(false); });
    EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 0, 1, 8, data.data(), 8,
                                    VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_SUCCESS);
    release.join();
    EXPECT_EQ(data, (std::vector<uint32_t>{42, 1}));
    EXPECT_TRUE(QueueWorkIdle(w_.Queue()));
    SvcTestFirmwareSetManual(true);
}

// Queries outside the pool and results larger than the caller's buffer: refused, nothing written.
TEST_F(QueryTest, ResultRequestsThatDoNotFitAreRefused) {
    VkQueryPool p = NewPool(4);
    struct Case {
        uint32_t first, count;
        size_t dataSize;
        VkDeviceSize stride;
        VkQueryResultFlags flags;
    } const cases[] = {
        {3, 2, 64, 4, 0},                                      // past the end
        {4, 1, 64, 4, 0},                                      // first past the end
        {0xFFFFFFFFu, 2, 64, 4, 0},                            // wraps in 32 bits
        {0, 4, 15, 4, 0},                                      // one word short
        {0, 2, 15, 8, VK_QUERY_RESULT_64_BIT},                 // 8 + 8 needed
        {0, 2, 16, 8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT},  // 8 + 16
        {0, 3, 64, 0xFFFFFFFFFFFFFFF0ull, 0},                  // stride overflows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.count << " " << c.dataSize);
        std::vector<uint32_t> data(16, kSentinel);
        EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, c.first, c.count, c.dataSize, data.data(), c.stride, c.flags),
                  VK_ERROR_FEATURE_NOT_PRESENT);
        EXPECT_EQ(data, std::vector<uint32_t>(16, kSentinel));
    }
    EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 4, 0, 0, nullptr, 4, 0), VK_SUCCESS);  // nothing asked
    std::vector<uint32_t> data(4, kSentinel);
    EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 0, 4, 16, data.data(), 4, 0), VK_SUCCESS);  // exact fit
    EXPECT_EQ(data, std::vector<uint32_t>(4, 0));
}

TEST_F(QueryTest, CreationMessagesAndFailures) {
    const int suballocs = SvcTestLiveHandles("suballoc");
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, &info, 1, VK_QUERY_TYPE_TIMESTAMP, 2, 0};
    VkQueryPool p = VK_NULL_HANDLE;
    AndroidLogClear();
    ASSERT_EQ(vkCreateQueryPool(w_.device, &info, nullptr, &p), VK_SUCCESS);
    pools_.push_back(p);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "<VeskAssert> (0) Unexpected structure type: 8, expected VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO",
                         "Extensions not supported for VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO",
                         "Unsupported creation flags",
                         "<VeskAssert> (pCreateInfo->queryType == VK_QUERY_TYPE_OCCLUSION) No support for queries "
                         "other than OCCLUSION"}));

    info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION, 2, 0};
    struct Case {
        const char* failing;
        uint32_t count;
        VkResult result;
    } const cases[] = {
        {"LMCSRVSubAllocDeviceMemMIW", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY},
        {"LMCSRVAcquireCPUMappingMIW", 2, VK_ERROR_MEMORY_MAP_FAILED},
        {nullptr, 0x40000000u, VK_ERROR_OUT_OF_DEVICE_MEMORY},  // 4 x count wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        if (c.failing) SvcTestFailCall(c.failing, 1);
        info.queryCount = c.count;
        VkQueryPool q = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateQueryPool(w_.device, &info, nullptr, &q), c.result);
        SvcTestClearFaults();
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs + 1);  // only the pool made above
    }
}

}  // namespace
