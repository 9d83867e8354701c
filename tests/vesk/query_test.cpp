// Occlusion query pools on a device made by vkCreateDevice: the pool's counters and availability
// words in the "VisTest" heap with a prim per query, begin and end in a command buffer, and the
// results on the CPU with each flag, while a query's work is pending and once it is done (the
// firmware in manual mode, and threaded for the waiting read).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "android_test.h"
#include "core/query.h"
#include "core/sync.h"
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
    // Makes queries available, as the firmware does once their work is done.
    static void SetAvailable(VkQueryPool p, std::initializer_list<uint32_t> queries) {
        for (uint32_t q : queries) LMCSRVSyncPrimSet(Pool(p)->apsAvailability[q], OP_SYNC_DONE);
    }
    // Submits the end of the queries, recorded outside a render pass; the firmware, in manual mode,
    // leaves it pending.
    void SubmitEnds(VkQueryPool p, std::initializer_list<uint32_t> queries) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(w_.cmd, &begin), VK_SUCCESS);
        for (uint32_t q : queries) {
            vkCmdBeginQuery(w_.cmd, p, q, 0);
            vkCmdEndQuery(w_.cmd, p, q);
        }
        ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
        VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 0, nullptr};
        ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    }

    std::vector<VkQueryPool> pools_;
};

// Each pool holds its counters, then an availability word per query, all 0, and a pending prim per
// query: no query of a new pool is available.
TEST_F(QueryTest, PoolsAreDisjointZeroedCountersInVisTest) {
    const int suballocs = SvcTestLiveHandles("suballoc");
    const int mappings = SvcTestLiveHandles("cpu_mapping");
    const int prims = SvcTestLiveHandles("sync_prim");
    VkQueryPool a = NewPool(10), b = NewPool(7);
    ASSERT_TRUE(a && b);
    uint64_t base = 0, size = 0;
    ASSERT_TRUE(SvcTestHeapSpace("VisTest", &base, &size));
    EXPECT_EQ(w_.Device()->ui64VisTestHeapBase, base);
    for (VkQueryPool p : {a, b}) {
        QUERY_POOL* pool = Pool(p);
        EXPECT_EQ(pool->ui32QueryType, static_cast<uint32_t>(VK_QUERY_TYPE_OCCLUSION));
        EXPECT_EQ(pool->psMemory->sDevVAddr, base + 4ull * pool->ui32FirstVisibilityIndex);
        EXPECT_EQ(pool->psMemory->uiSize, 8ull * pool->ui32QueryCount);
        EXPECT_EQ(SvcTestDevAddrToHost(pool->psMemory->sDevVAddr), pool->pui32CpuAddress);
        for (uint32_t i = 0; i < 2 * pool->ui32QueryCount; ++i) EXPECT_EQ(pool->pui32CpuAddress[i], 0u) << i;
        for (uint32_t i = 0; i < pool->ui32QueryCount; ++i) {
            EXPECT_EQ(SyncPrimRead(pool->apsAvailability[i]), OP_SYNC_PENDING) << i;
        }
    }
    const uint32_t a0 = Pool(a)->ui32FirstVisibilityIndex, b0 = Pool(b)->ui32FirstVisibilityIndex;
    EXPECT_TRUE(a0 + 10 <= b0 || b0 + 7 <= a0);
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs + 2);
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), mappings + 2);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + 17);
    for (VkQueryPool p : pools_) vkDestroyQueryPool(w_.device, p, nullptr);
    pools_.clear();
    EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs);
    EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), mappings);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims);
}

TEST_F(QueryTest, BeginAndEndSetTheControlWordAndTheDirtyFlag) {
    VkQueryPool p = NewPool(8);
    // A pool whose counters start at visibility index 40: query 3 is counter 43.
    Pool(p)->ui32FirstVisibilityIndex = 40;
    COMMAND_BUFFER* cb = w_.Cmd();
    // Neither needs the recording state for these (the end records nothing here).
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

// Results of counters 7, 8, 9 (queries 1-3, available) with each flag combination: the words each
// query writes at its stride.
TEST_F(QueryTest, ResultLayoutsByFlags) {
    VkQueryPool p = NewPool(5);
    SetCounters(p, {6, 7, 8, 9, 10});
    SetAvailable(p, {1, 2, 3});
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

// The queries' work still pending: without the wait flag the call looks once and reports
// VK_NOT_READY, availability 0 and no counters unless partial results were asked for; the bounded
// wait gives up while the firmware is stopped; once it ran, the same call succeeds. A query made
// available beside them answers on its own.
TEST_F(QueryTest, PendingWorkMakesResultsNotReady) {
    VkQueryPool p = NewPool(3);
    SetCounters(p, {5, 6, 7});
    SetAvailable(p, {2});
    SubmitEnds(p, {0, 1});
    struct Case {
        VkQueryResultFlags flags;
        std::vector<uint32_t> words;
    } const cases[] = {
        {0, {kSentinel, kSentinel, kSentinel, kSentinel, 7, kSentinel}},
        {VK_QUERY_RESULT_WITH_AVAILABILITY_BIT, {kSentinel, 0, kSentinel, 0, 7, 1}},
        {VK_QUERY_RESULT_PARTIAL_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT, {5, 0, 6, 0, 7, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        std::vector<uint32_t> data(6, kSentinel);
        EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 0, 3, 24, data.data(), 8, c.flags), VK_NOT_READY);
        EXPECT_EQ(data, c.words);
    }
    std::vector<uint32_t> data(2, kSentinel);
    EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 2, 1, 8, data.data(), 8,
                                    VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_SUCCESS);
    EXPECT_EQ(data, (std::vector<uint32_t>{7, 1}));
    // With the firmware stopped, the bounded wait gives up, naming the first query it waits for.
    EXPECT_EQ(WaitForQueries(w_.Device(), Pool(p), 0, 3, 2000000), VK_ERROR_DEVICE_LOST);
    EXPECT_TRUE(Logged("Query 0 not available after 2000000ns"));
    SvcTestFirmwareRunReady();
    data.assign(6, kSentinel);
    EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 0, 3, 24, data.data(), 8, VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_SUCCESS);
    EXPECT_EQ(data, (std::vector<uint32_t>{5, 1, 6, 1, 7, 1}));
}

// With the firmware running on its own thread, the waiting read returns once the query's work is
// done.
TEST_F(QueryTest, WaitingReadReturnsWhenTheFirmwareFinishes) {
    VkQueryPool p = NewPool(1);
    SetCounters(p, {42});
    SubmitEnds(p, {0});
    std::vector<uint32_t> data(2, kSentinel);
    std::thread release([] { SvcTestFirmwareSetManual(false); });
    EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 0, 1, 8, data.data(), 8,
                                    VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_SUCCESS);
    release.join();
    EXPECT_EQ(data, (std::vector<uint32_t>{42, 1}));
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
    SetAvailable(p, {0, 1, 2, 3});
    std::vector<uint32_t> data(4, kSentinel);
    EXPECT_EQ(vkGetQueryPoolResults(w_.device, p, 0, 4, 16, data.data(), 4, 0), VK_SUCCESS);  // exact fit
    EXPECT_EQ(data, std::vector<uint32_t>(4, 0));
}

TEST_F(QueryTest, CreationMessagesAndFailures) {
    const int suballocs = SvcTestLiveHandles("suballoc");
    const int prims = SvcTestLiveHandles("sync_prim");
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, &info, 1, VK_QUERY_TYPE_TIMESTAMP, 2, 0};
    VkQueryPool p = VK_NULL_HANDLE;
    AndroidLogClear();
    ASSERT_EQ(vkCreateQueryPool(w_.device, &info, nullptr, &p), VK_SUCCESS);
    pools_.push_back(p);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "<VeskAssert> (0) Unexpected structure type: 8, expected VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO",
                         "Extensions not supported for VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO",
                         "Unsupported creation flags"}));

    info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION, 2, 0};
    struct Case {
        const char* failing;
        uint32_t nth;
        uint32_t count;
        VkResult result;
    } const cases[] = {
        {"LMCSRVSubAllocDeviceMemMIW", 1, 2, VK_ERROR_OUT_OF_DEVICE_MEMORY},
        {"LMCSRVAcquireCPUMappingMIW", 1, 2, VK_ERROR_MEMORY_MAP_FAILED},
        {"LMCSRVSyncPrimAlloc", 2, 2, VK_ERROR_OUT_OF_DEVICE_MEMORY},  // the first prim is freed again
        {nullptr, 0, 0x20000000u, VK_ERROR_OUT_OF_DEVICE_MEMORY},     // 8 x count wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        if (c.failing) SvcTestFailCall(c.failing, c.nth);
        info.queryCount = c.count;
        VkQueryPool q = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateQueryPool(w_.device, &info, nullptr, &q), c.result);
        SvcTestClearFaults();
        // Only the pool made above is left.
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), suballocs + 1);
        EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + 2);
    }
    EXPECT_TRUE(Logged("Failed to allocate sync prim for query"));
}

}  // namespace
