// Query resets and result copies recorded as query-transfer sub-commands: the transfer commands
// word for word and, submitted, what the firmware's transfer engine leaves in the counters and the
// destination buffer, and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "android_test.h"
#include "core/buffer.h"
#include "core/query.h"
#include "core/queue.h"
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
    LMCSRV_MEMDESC BufferMem() const { return reinterpret_cast<BUFFER*>(buffer_)->sObject.hMemDesc; }
    // The commands of the command buffer's only sub-command, which must be a query transfer.
    std::vector<TQ_COMMAND> Commands() const {
        SUB_COMMAND* sub = w_.Cmd()->psSubCommands;
        EXPECT_NE(sub, nullptr);
        if (!sub) return {};
        EXPECT_EQ(sub->psNext, nullptr);
        EXPECT_EQ(sub->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_QUERY_TRANSFER));
        const SUB_COMMAND_TRANSFER& t = sub->uPayload.sTransfer;
        return TQCommandsOf(t);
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

TEST_F(QueryTransferTest, ResetFillsTheQueriesCountersWithZero) {
    vkCmdResetQueryPool(w_.cmd, pool_, 1, 3);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);  // 12 bytes: three 4-byte texels
    EXPECT_EQ(cmds[0].ui32Word0, 4u);
    EXPECT_EQ(cmds[0].ui32Word8, 0x02010000u);
    EXPECT_EQ(cmds[0].ui32Flags, TQ_FLAG_FILL);
    EXPECT_EQ(cmds[0].ui32FillValue, 0u);
    EXPECT_EQ(cmds[0].ui32SourceCount, 0u);
    ExpectSurface(cmds[0].sDest, Pool()->psMemory->hMemDesc, 4, 3, 52);
    SubmitAndRun();
    const uint32_t* c = Pool()->pui32CpuAddress;
    EXPECT_EQ(std::vector<uint32_t>(c, c + 8), (std::vector<uint32_t>{100, 0, 0, 0, 104, 105, 106, 107}));
}

// Three results, stride 16, 64-bit with availability: a one-texel copy per query widened to 64
// bits, then the availability 1 and its zero upper word.
TEST_F(QueryTransferTest, CopyOf64BitResultsWithAvailability) {
    vkCmdCopyQueryPoolResults(w_.cmd, pool_, 2, 3, buffer_, 0, 16,
                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 9u);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cmds[i].ui32Flags, 0u);
        ASSERT_EQ(cmds[i].ui32SourceCount, 1u);
        ExpectSurface(cmds[i].asSources[0], Pool()->psMemory->hMemDesc, 4 * (2 + i), 1, 52);
        ExpectSurface(cmds[i].sDest, BufferMem(), 16 * i, 1, 18);
        const TQ_COMMAND& one = cmds[3 + 2 * i];
        const TQ_COMMAND& zero = cmds[4 + 2 * i];
        EXPECT_EQ(one.ui32Flags, TQ_FLAG_FILL);
        EXPECT_EQ(one.ui32FillValue, 1u);
        EXPECT_EQ(one.ui32SourceCount, 0u);
        ExpectSurface(one.sDest, BufferMem(), 16 * i + 8, 1, 52);
        EXPECT_EQ(zero.ui32FillValue, 0u);
        ExpectSurface(zero.sDest, BufferMem(), 16 * i + 12, 1, 52);
    }
    SubmitAndRun();
    EXPECT_EQ(std::vector<uint32_t>(words_, words_ + 13),
              (std::vector<uint32_t>{102, 0, 1, 0, 103, 0, 1, 0, 104, 0, 1, 0, 0xEEEEEEEEu}));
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
