// Query resets, ends and result copies recorded as query-transfer sub-commands and availability
// updates: the transfer commands and ops word for word and, submitted, what the firmware leaves in
// the counters, availability words, prims and the destination buffer, and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "android_test.h"
#include "core/buffer.h"
#include "core/query.h"
#include "core/queue.h"
#include "core/sync.h"
#include "submit_fixture.h"
#include "svcbridge_tq.h"
#include "tq_commands.h"

namespace {

class QueryTransferTest : public SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, nullptr, 0, VK_QUERY_TYPE_OCCLUSION, 8,
                                   0};
        ASSERT_EQ(vkCreateQueryPool(w_.device, &info, nullptr, &pool_), VK_SUCCESS);
        for (uint32_t i = 0; i < 8; ++i) Pool()->pui32CpuAddress[i] = 100 + i;
        VkBufferCreateInfo binfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 64,
                                 VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
        ASSERT_EQ(vkCreateBuffer(w_.device, &binfo, nullptr, &buffer_), VK_SUCCESS);
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(w_.device, buffer_, &req);
        VkMemoryAllocateInfo ainfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
        ASSERT_EQ(vkAllocateMemory(w_.device, &ainfo, nullptr, &memory_), VK_SUCCESS);
        ASSERT_EQ(vkBindBufferMemory(w_.device, buffer_, memory_, 0), VK_SUCCESS);
        ASSERT_EQ(vkMapMemory(w_.device, memory_, 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void**>(&words_)),
                  VK_SUCCESS);
        for (uint32_t i = 0; i < 16; ++i) words_[i] = 0xEEEEEEEEu;
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(w_.cmd, &begin), VK_SUCCESS);
    }
    void TearDown() override {
        vkUnmapMemory(w_.device, memory_);
        vkDestroyBuffer(w_.device, buffer_, nullptr);
        vkFreeMemory(w_.device, memory_, nullptr);
        vkDestroyQueryPool(w_.device, pool_, nullptr);
        SubmitTest::TearDown();
    }
    QUERY_POOL* Pool() const { return reinterpret_cast<QUERY_POOL*>(pool_); }
    LMCSRV_MEMDESC PoolMem() const { return Pool()->psMemory->hMemDesc; }
    LMCSRV_MEMDESC BufferMem() const { return reinterpret_cast<BUFFER*>(buffer_)->sObject.hMemDesc; }
    // The command buffer's sub-commands, of the types given in order.
    std::vector<SUB_COMMAND*> Subs(std::initializer_list<SUB_COMMAND_TYPE> types) const {
        std::vector<SUB_COMMAND*> subs;
        for (SUB_COMMAND* sub = w_.Cmd()->psSubCommands; sub; sub = sub->psNext) subs.push_back(sub);
        EXPECT_EQ(subs.size(), types.size());
        if (subs.size() != types.size()) return {};
        size_t i = 0;
        for (SUB_COMMAND_TYPE t : types) EXPECT_EQ(subs[i++]->eType, static_cast<uint32_t>(t)) << i;
        return subs;
    }
    // The commands of the command buffer's only sub-command, which must be a query transfer.
    std::vector<TQ_COMMAND> Commands() const {
        auto subs = Subs({SUB_COMMAND_TYPE_QUERY_TRANSFER});
        return subs.empty() ? std::vector<TQ_COMMAND>{} : TQCommandsOf(subs[0]->uPayload.sTransfer);
    }
    // The recorded ops of an availability-update sub-command: each an update of a query's prim.
    void ExpectUpdates(const SUB_COMMAND* sub, std::initializer_list<uint32_t> queries, uint32_t value) const {
        const SUB_COMMAND_EVENT& e = sub->uPayload.sEvent;
        EXPECT_EQ(e.eKind, static_cast<uint32_t>(EVENT_SUB_COMMAND_QUERY_AVAILABILITY));
        ASSERT_EQ(e.ui32SyncOpCount, queries.size());
        uint32_t i = 0;
        for (uint32_t q : queries) {
            EXPECT_EQ(e.psSyncOps[i].ui32Flags, LMCSRV_SYNC_PRIM_OP_UPDATE) << q;
            EXPECT_EQ(e.psSyncOps[i].psSyncPrim, Pool()->apsAvailability[q]) << q;
            EXPECT_EQ(e.psSyncOps[i].ui32UpdateValue, value) << q;
            ++i;
        }
    }
    // A fill of words of memory with the value, one row of 4-byte texels.
    static void ExpectWordFill(const TQ_COMMAND& c, LMCSRV_MEMDESC mem, uint32_t offset, uint32_t words,
                               uint32_t value) {
        EXPECT_EQ(c.ui32Flags, TQ_FLAG_FILL);
        EXPECT_EQ(c.ui32FillValue, value);
        EXPECT_EQ(c.ui32SourceCount, 0u);
        ExpectSurface(c.sDest, mem, offset, words, 52);
    }
    // The pool's availability words.
    std::vector<uint32_t> AvailabilityWords() const {
        return std::vector<uint32_t>(Pool()->pui32CpuAddress + 8, Pool()->pui32CpuAddress + 16);
    }
    std::vector<uint32_t> PrimValues() const {
        std::vector<uint32_t> out;
        for (uint32_t q = 0; q < 8; ++q) out.push_back(SyncPrimRead(Pool()->apsAvailability[q]));
        return out;
    }
    void SubmitAndRun() {
        ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
        VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 0, nullptr};
        ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
        SvcTestFirmwareRunReady();
        EXPECT_TRUE(QueueWorkIdle(w_.Queue()));
    }
    static void ExpectSurface(const TQ_SURFACE& s, LMCSRV_MEMDESC mem, uint32_t offset, uint32_t width,
                              uint32_t format) {
        EXPECT_EQ(s.hMemDesc, mem);
        EXPECT_EQ(s.ui32ByteOffset, offset);
        EXPECT_EQ(s.ui32Width, width);
        EXPECT_EQ(s.ui32Height, 1u);
        EXPECT_EQ(s.ui32Stride, width);
        EXPECT_EQ(s.ui32PixelFormat, format);
        EXPECT_EQ(s.i32X1, static_cast<int32_t>(width));
        EXPECT_EQ(s.i32Y1, 1);
    }

    VkQueryPool pool_ = VK_NULL_HANDLE;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    uint32_t* words_ = nullptr;
};

// A reset first takes the queries' availability back (their prims' updates), then fills their
// counters and availability words with zero.
TEST_F(QueryTransferTest, ResetFillsTheQueriesCountersWithZero) {
    for (uint32_t q = 0; q < 8; ++q) LMCSRVSyncPrimSet(Pool()->apsAvailability[q], OP_SYNC_DONE);
    for (uint32_t q = 0; q < 8; ++q) Pool()->pui32CpuAddress[8 + q] = 1;
    vkCmdResetQueryPool(w_.cmd, pool_, 1, 3);
    auto subs = Subs({SUB_COMMAND_TYPE_EVENT, SUB_COMMAND_TYPE_QUERY_TRANSFER});
    ASSERT_EQ(subs.size(), 2u);
    ExpectUpdates(subs[0], {1, 2, 3}, OP_SYNC_PENDING);
    auto cmds = TQCommandsOf(subs[1]->uPayload.sTransfer);
    ASSERT_EQ(cmds.size(), 2u);  // 12 bytes each: three 4-byte texels
    EXPECT_EQ(cmds[0].ui32Word0, 4u);
    EXPECT_EQ(cmds[0].ui32Word8, 0x02010000u);
    ExpectWordFill(cmds[0], PoolMem(), 4, 3, 0);
    ExpectWordFill(cmds[1], PoolMem(), 4 * (8 + 1), 3, 0);
    SubmitAndRun();
    const uint32_t* c = Pool()->pui32CpuAddress;
    EXPECT_EQ(std::vector<uint32_t>(c, c + 8), (std::vector<uint32_t>{100, 0, 0, 0, 104, 105, 106, 107}));
    EXPECT_EQ(AvailabilityWords(), (std::vector<uint32_t>{1, 0, 0, 0, 1, 1, 1, 1}));
    const uint32_t D = OP_SYNC_DONE, P = OP_SYNC_PENDING;
    EXPECT_EQ(PrimValues(), (std::vector<uint32_t>{D, P, P, P, D, D, D, D}));
}

// The end of a query outside a render pass fills its availability word with 1, then updates its
// prim. Submitted, the update is a sync kick on the transfer context that runs the fill, after it,
// and stands as the queue's last query transfer.
TEST_F(QueryTransferTest, AnEndOutsideAPassMakesTheQueryAvailableBehindItsFill) {
    vkCmdBeginQuery(w_.cmd, pool_, 5, 0);
    vkCmdEndQuery(w_.cmd, pool_, 5);
    auto subs = Subs({SUB_COMMAND_TYPE_QUERY_TRANSFER, SUB_COMMAND_TYPE_EVENT});
    ASSERT_EQ(subs.size(), 2u);
    auto cmds = TQCommandsOf(subs[0]->uPayload.sTransfer);
    ASSERT_EQ(cmds.size(), 1u);
    ExpectWordFill(cmds[0], PoolMem(), 4 * (8 + 5), 1, 1);
    ExpectUpdates(subs[1], {5}, OP_SYNC_DONE);
    SvcTestClearCalls();
    SubmitAndRun();
    const QLX_TRANSFER_CONTEXT plain = w_.Queue()->ahTransferContexts[QUEUE_TRANSFER_PLAIN];
    std::vector<std::string> onPlain;
    for (const SvcCall& call : SvcTestCalls()) {
        if ((call.function == "QLXQueueTransfer" && call.args[0] == reinterpret_cast<uintptr_t>(plain)) ||
            (call.function == "QLXKickSyncTransfer" && call.args[1] == reinterpret_cast<uintptr_t>(plain))) {
            onPlain.push_back(call.function);
        }
    }
    EXPECT_EQ(onPlain, (std::vector<std::string>{"QLXQueueTransfer", "QLXKickSyncTransfer"}));
    const SYNC_COMMAND* last = w_.Queue()->apsSyncSlots[QUEUE_SYNC_LAST_QUERY_TRANSFER];
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->ui32ExpectedValue >> 24, uint32_t{SYNC_COMMAND_KIND_TRANSFER});
    EXPECT_EQ(AvailabilityWords(), (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 0, 0}));
    const uint32_t D = OP_SYNC_DONE, P = OP_SYNC_PENDING;
    EXPECT_EQ(PrimValues(), (std::vector<uint32_t>{P, P, P, P, P, D, P, P}));
}

// Queries ended inside a render pass wait for the pass's end: then each run of consecutive
// queries of a pool is one fill, and one sub-command updates every prim.
TEST_F(QueryTransferTest, QueriesEndedInAPassAreRecordedAtItsEndInRuns) {
    RENDER_PASS_INFO& pass = w_.Cmd()->sCurrentRenderPassInfo;
    pass.psRenderPass = reinterpret_cast<RENDER_PASS*>(&pass);  // inside some pass: only the pointer is read
    for (uint32_t q : {2u, 3u, 6u, 4u}) {
        vkCmdBeginQuery(w_.cmd, pool_, q, 0);
        vkCmdEndQuery(w_.cmd, pool_, q);
    }
    EXPECT_EQ(w_.Cmd()->psSubCommands, nullptr);
    EXPECT_EQ(w_.Cmd()->sEndedInPass.ui32Count, 4u);
    pass.psRenderPass = nullptr;
    RecordEndedQueries(w_.Cmd());
    EXPECT_EQ(w_.Cmd()->sEndedInPass.ui32Count, 0u);
    auto subs = Subs({SUB_COMMAND_TYPE_QUERY_TRANSFER, SUB_COMMAND_TYPE_EVENT});
    ASSERT_EQ(subs.size(), 2u);
    auto cmds = TQCommandsOf(subs[0]->uPayload.sTransfer);
    ASSERT_EQ(cmds.size(), 3u);
    ExpectWordFill(cmds[0], PoolMem(), 4 * (8 + 2), 2, 1);
    ExpectWordFill(cmds[1], PoolMem(), 4 * (8 + 6), 1, 1);
    ExpectWordFill(cmds[2], PoolMem(), 4 * (8 + 4), 1, 1);
    ExpectUpdates(subs[1], {2, 3, 6, 4}, OP_SYNC_DONE);
    SubmitAndRun();
    EXPECT_EQ(AvailabilityWords(), (std::vector<uint32_t>{0, 0, 1, 1, 1, 0, 1, 0}));
}

// Three results, stride 16, 64-bit with availability: a one-texel copy per query widened to 64
// bits, then one of its availability word, widened the same way. Queries 2 and 4 were available.
TEST_F(QueryTransferTest, CopyOf64BitResultsWithAvailability) {
    Pool()->pui32CpuAddress[8 + 2] = 1;
    Pool()->pui32CpuAddress[8 + 4] = 1;
    vkCmdCopyQueryPoolResults(w_.cmd, pool_, 2, 3, buffer_, 0, 16,
                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 6u);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        for (const TQ_COMMAND& c : {cmds[i], cmds[3 + i]}) {
            EXPECT_EQ(c.ui32Flags, 0u);
            EXPECT_EQ(c.ui32SourceCount, 1u);
        }
        ExpectSurface(cmds[i].asSources[0], PoolMem(), 4 * (2 + i), 1, 52);
        ExpectSurface(cmds[i].sDest, BufferMem(), 16 * i, 1, 18);
        ExpectSurface(cmds[3 + i].asSources[0], PoolMem(), 4 * (8 + 2 + i), 1, 52);
        ExpectSurface(cmds[3 + i].sDest, BufferMem(), 16 * i + 8, 1, 18);
    }
    SubmitAndRun();
    EXPECT_EQ(std::vector<uint32_t>(words_, words_ + 13),
              (std::vector<uint32_t>{102, 0, 1, 0, 103, 0, 0, 0, 104, 0, 1, 0, 0xEEEEEEEEu}));
}

TEST_F(QueryTransferTest, CopyWithStride4IsOneLinearCopy) {
    vkCmdCopyQueryPoolResults(w_.cmd, pool_, 0, 5, buffer_, 8, 4, VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 2u);  // 20 bytes: one 16-byte texel, then one 4-byte texel
    ExpectSurface(cmds[0].asSources[0], Pool()->psMemory->hMemDesc, 0, 1, 3);
    ExpectSurface(cmds[0].sDest, BufferMem(), 8, 1, 3);
    ExpectSurface(cmds[1].sDest, BufferMem(), 24, 1, 52);
    SubmitAndRun();
    EXPECT_EQ(std::vector<uint32_t>(words_, words_ + 8),
              (std::vector<uint32_t>{0xEEEEEEEEu, 0xEEEEEEEEu, 100, 101, 102, 103, 104, 0xEEEEEEEEu}));
}

// Requests that would write outside the pool or the buffer record nothing and set the sticky
// error; a request within both records.
TEST_F(QueryTransferTest, OutOfRangeResetsAndCopiesAreRefused) {
    struct Case {
        bool copy;
        uint32_t first, count;
        VkDeviceSize offset, stride;
        VkQueryResultFlags flags;
    } const cases[] = {
        {false, 6, 3, 0, 0, 0},                       // past the pool's end
        {false, 0xFFFFFFFFu, 2, 0, 0, 0},             // wraps in 32 bits
        {true, 7, 2, 0, 4, 0},                        // past the pool's end
        {true, 0, 8, 40, 4, 0},                       // 32 bytes from 40 in a 64-byte buffer
        {true, 0, 4, 0, 16, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT},  // 48 + 16 ok...
        {true, 0, 4, 4, 16, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT},  // ...4 more is not
        {true, 0, 2, 0, 0xFFFFFFFFFFFFFFF0ull, 0},    // stride overflows
        {true, 0, 1, 65, 8, 0},                       // offset past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.copy << " " << c.first << " " << c.count << " " << c.offset);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(w_.cmd, &begin), VK_SUCCESS);
        AndroidLogClear();
        if (c.copy) {
            vkCmdCopyQueryPoolResults(w_.cmd, pool_, c.first, c.count, buffer_, c.offset, c.stride, c.flags);
        } else {
            vkCmdResetQueryPool(w_.cmd, pool_, c.first, c.count);
        }
        const bool fits = c.copy && c.first == 0 && c.count == 4 && c.offset == 0;
        if (fits) {
            EXPECT_FALSE(Logged("do not fit"));
            EXPECT_NE(w_.Cmd()->eBuildError, VK_ERROR_FEATURE_NOT_PRESENT);
        } else {
            EXPECT_EQ(w_.Cmd()->psSubCommands, nullptr);
            EXPECT_EQ(vkEndCommandBuffer(w_.cmd), VK_ERROR_FEATURE_NOT_PRESENT);
        }
        vkResetCommandBuffer(w_.cmd, 0);
        w_.Cmd()->bBuilding = 0;
    }
}

TEST_F(QueryTransferTest, CopyIntoAnUnboundBufferIsRefused) {
    VkBufferCreateInfo binfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 64,
                             VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    VkBuffer unbound = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(w_.device, &binfo, nullptr, &unbound), VK_SUCCESS);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(w_.cmd, &begin), VK_SUCCESS);
    vkCmdCopyQueryPoolResults(w_.cmd, pool_, 0, 1, unbound, 0, 4, 0);
    EXPECT_EQ(w_.Cmd()->psSubCommands, nullptr);
    EXPECT_EQ(vkEndCommandBuffer(w_.cmd), VK_ERROR_FEATURE_NOT_PRESENT);
    vkDestroyBuffer(w_.device, unbound, nullptr);
}

}  // namespace
