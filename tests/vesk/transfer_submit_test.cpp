// Transfers end to end: recorded, submitted and waited on, with the simulated firmware moving the
// bytes through the buffers' page tables; the destination is read back through the memory's own
// CPU mapping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/sync.h"
#include "svcbridge_test.h"
#include "transfer_fixture.h"

namespace {

void Pattern(uint8_t* p, size_t n, uint32_t seed) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i * 131 + seed) >> 1);
}

// Bytes [from, to) of p all equal v.
::testing::AssertionResult AllEqual(const uint8_t* p, size_t from, size_t to, uint8_t v) {
    for (size_t i = from; i < to; ++i) {
        if (p[i] != v) return ::testing::AssertionFailure() << "byte " << i << " is " << int(p[i]);
    }
    return ::testing::AssertionSuccess();
}

class CopyEndToEnd : public TransferTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CopyEndToEnd, MovesExactlyTheRegion) {
    const uint32_t size = GetParam();
    Buffer src = NewBuffer(size + 64), dst = NewBuffer(size + 64, 0xEE);
    Pattern(src.cpu, size + 64, size);
    Begin();
    VkBufferCopy region{5, 11, size};
    vkCmdCopyBuffer(cmd_, src.handle, dst.handle, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    SubmitAndWait();
    EXPECT_TRUE(AllEqual(dst.cpu, 0, 11, 0xEE));
    EXPECT_EQ(std::memcmp(dst.cpu + 11, src.cpu + 5, size), 0);
    EXPECT_TRUE(AllEqual(dst.cpu, 11 + size, size + 64, 0xEE));
    EXPECT_EQ(*SubCommands()[0]->uPayload.sTransfer.psFinalOpSync->pui32LinAddr, 0x999u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyEndToEnd, ::testing::Values(1u, 3u, 4u, 7u, 16u, 100u, 4099u, 40000u, 65536u + 21u));

TEST_F(TransferTest, FillUpdateAndCopyRunInRecordingOrder) {
    Buffer a = NewBuffer(20000 + 16, 0x11), b = NewBuffer(20000 + 16, 0x22);
    std::vector<uint8_t> data(64);
    Pattern(data.data(), data.size(), 9);
    Begin();
    vkCmdFillBuffer(cmd_, a.handle, 4, 20000, 0xDEADBEEFu);
    vkCmdUpdateBuffer(cmd_, a.handle, 1000, data.size(), data.data());
    VkBufferCopy region{0, 0, 20000 + 16};
    vkCmdCopyBuffer(cmd_, a.handle, b.handle, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    ASSERT_EQ(SubCommands().size(), 1u);
    SubmitAndWait();
    std::vector<uint8_t> expected(20000 + 16, 0x11);
    for (size_t i = 4; i < 20004; ++i) expected[i] = static_cast<uint8_t>(0xDEADBEEFu >> (8 * ((i - 4) % 4)));
    std::memcpy(&expected[1000], data.data(), data.size());
    EXPECT_EQ(std::memcmp(a.cpu, expected.data(), expected.size()), 0);
    EXPECT_EQ(std::memcmp(b.cpu, expected.data(), expected.size()), 0);
}

TEST_F(TransferTest, FillSizesFollowWholeSizeAndRoundDown) {
    Buffer a = NewBuffer(10, 0x55), b = NewBuffer(64, 0x55);
    Begin();
    vkCmdFillBuffer(cmd_, a.handle, 2, VK_WHOLE_SIZE, 0x04030201u);
    vkCmdFillBuffer(cmd_, b.handle, 8, 7, 0xFFFFFFFFu);
    ASSERT_EQ(End(), VK_SUCCESS);
    SubmitAndWait();
    const uint8_t wantA[10] = {0x55, 0x55, 1, 2, 3, 4, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(a.cpu, wantA, sizeof(wantA)), 0);
    EXPECT_TRUE(AllEqual(b.cpu, 0, 8, 0x55));
    EXPECT_TRUE(AllEqual(b.cpu, 8, 12, 0xFF));
    EXPECT_TRUE(AllEqual(b.cpu, 12, 64, 0x55));
}

// Buffers bound at an offset into their memory: the engine reaches the pages the page tables
// name, so the bytes land at memory offset + buffer offset.
TEST_F(TransferTest, CopiesFollowThePageTablesOfBuffersBoundAtAnOffset) {
    Buffer src = NewBuffer(3 * 4096, 0, 8192), dst = NewBuffer(3 * 4096, 0x77, 4096);
    Pattern(src.cpu, 3 * 4096, 3);
    Begin();
    VkBufferCopy region{4000, 100, 8000};  // crosses page boundaries on both sides
    vkCmdCopyBuffer(cmd_, src.handle, dst.handle, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    SubmitAndWait();
    EXPECT_TRUE(AllEqual(dst.cpu, 0, 100, 0x77));
    EXPECT_EQ(std::memcmp(dst.cpu + 100, src.cpu + 4000, 8000), 0);
    EXPECT_TRUE(AllEqual(dst.cpu, 8100, 3 * 4096, 0x77));
    // The first pages of the destination memory, before the bound range, are untouched.
    EXPECT_TRUE(AllEqual(dst.cpu - 4096, 0, 4096, SVC_TEST_POISON_BYTE));
}

TEST_F(TransferTest, ACommandBufferSubmittedTwiceRunsTwice) {
    Buffer a = NewBuffer(256), b = NewBuffer(256, 0);
    Begin();
    VkBufferCopy region{0, 0, 256};
    vkCmdCopyBuffer(cmd_, a.handle, b.handle, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    for (uint8_t round = 1; round <= 2; ++round) {
        std::memset(a.cpu, round, 256);
        SubmitAndWait();
        EXPECT_TRUE(AllEqual(b.cpu, 0, 256, round)) << int(round);
    }
}

// Overlapping source and destination ranges in one buffer are invalid in Vulkan and recorded as
// given; within one command the engine reads the whole source before it writes.
TEST_F(TransferTest, AnOverlappingCopyWithinOneCommandReadsBeforeItWrites) {
    Buffer a = NewBuffer(128);
    Pattern(a.cpu, 128, 1);
    std::vector<uint8_t> before(a.cpu, a.cpu + 128);
    Begin();
    VkBufferCopy region{0, 16, 64};  // four 16-byte texels in one command
    vkCmdCopyBuffer(cmd_, a.handle, a.handle, 1, &region);
    ASSERT_EQ(End(), VK_SUCCESS);
    ASSERT_EQ(SubCommands()[0]->uPayload.sTransfer.ui32TQCommandCount, 1u);
    SubmitAndWait();
    EXPECT_EQ(std::memcmp(a.cpu, before.data(), 16), 0);
    EXPECT_EQ(std::memcmp(a.cpu + 16, before.data(), 64), 0);
    EXPECT_EQ(std::memcmp(a.cpu + 80, before.data() + 80, 48), 0);
}

TEST_F(TransferTest, TheFirmwareReportsWhatEachTransferWrote) {
    Buffer a = NewBuffer(256), b = NewBuffer(256);
    SvcTestFirmwareClearHistory();
    Begin();
    VkBufferCopy region{0, 0, 100};
    vkCmdCopyBuffer(cmd_, a.handle, b.handle, 1, &region);
    vkCmdFillBuffer(cmd_, b.handle, 0, 20, 0);
    ASSERT_EQ(End(), VK_SUCCESS);
    SubmitAndWait();
    std::vector<uint64_t> written;
    for (const SvcFirmwareStep& s : SvcTestFirmwareHistory()) {
        if (s.kick != "QLXQueueTransfer") continue;
        EXPECT_FALSE(s.transferFault);
        written.push_back(s.transferBytes);
    }
    EXPECT_EQ(written, (std::vector<uint64_t>{96, 4, 20}));
}

// One submission of more transfer commands than the queue's sync-command pool holds, with the
// engine held back until the submit has taken every entry of the full pool: the submit then waits
// for the oldest entry in flight and reuses it, instead of failing half way. The firmware is
// stepped by hand, one step at a time, on a second thread; every fill and every copied region is
// read back.
TEST_F(TransferTest, MoreTransfersThanThePoolHoldsAllRunWhenTheEngineHoldsThemBack) {
    constexpr uint32_t kFills = 700, kRegions = 500;
    Buffer filled = NewBuffer(kFills * 16, 0x5A), src = NewBuffer(kRegions * 32), dst = NewBuffer(kRegions * 32, 0xC3);
    Pattern(src.cpu, kRegions * 32, 7);
    auto FillValue = [](uint32_t i) { return 0x9E3779B9u * (i + 1); };
    std::vector<VkBufferCopy> regions(kRegions);
    for (uint32_t i = 0; i < kRegions; ++i) regions[i] = VkBufferCopy{32u * ((i * 7) % kRegions), 32u * i + 3, 20};
    Begin();
    for (uint32_t i = 0; i < kFills; ++i) vkCmdFillBuffer(cmd_, filled.handle, 16u * i + 4, 8, FillValue(i));
    vkCmdCopyBuffer(cmd_, src.handle, dst.handle, kRegions, regions.data());
    ASSERT_EQ(End(), VK_SUCCESS);
    ASSERT_EQ(SubCommands().size(), 1u);
    ASSERT_GT(SubCommands()[0]->uPayload.sTransfer.ui32TQCommandCount, 2 * SYNC_POOL_MAX_ENTRIES);

    VkFenceCreateInfo finfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device_, &finfo, nullptr, &fence), VK_SUCCESS);
    SvcTestFirmwareSetManual(true);
    std::atomic<bool> submitted{false};
    uint32_t pendingWhenFull = 0, entriesWhenFull = 0;
    bool waitingWhenFull = false;
    std::thread engine([&] {
        // The submit hands out the whole pool, one entry per kick, before anything can finish.
        while (!submitted && SvcTestFirmwarePending() < SYNC_POOL_MAX_ENTRIES) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pendingWhenFull = SvcTestFirmwarePending();
        entriesWhenFull = Dev()->psQueues[0].ui32PoolEntryCount;
        waitingWhenFull = !submitted;
        while (!submitted) {
            if (!SvcTestFirmwareStep()) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd_, 0, nullptr};
    const VkResult result = vkQueueSubmit(queue_, 1, &info, fence);
    submitted = true;
    engine.join();
    SvcTestFirmwareRunReady();
    SvcTestFirmwareSetManual(false);

    EXPECT_EQ(result, VK_SUCCESS);
    EXPECT_FALSE(Logged("Unable to get free sync from pool"));
    EXPECT_TRUE(waitingWhenFull) << "the submit returned before the engine ran anything";
    EXPECT_EQ(pendingWhenFull, SYNC_POOL_MAX_ENTRIES);
    EXPECT_EQ(entriesWhenFull, SYNC_POOL_MAX_ENTRIES);
    EXPECT_EQ(Dev()->psQueues[0].ui32PoolEntryCount, SYNC_POOL_MAX_ENTRIES) << "the pool never grows past its limit";
    EXPECT_EQ(vkWaitForFences(device_, 1, &fence, VK_TRUE, 0), VK_SUCCESS);
    vkDestroyFence(device_, fence, nullptr);
    for (uint32_t i = 0; i < kFills; ++i) {
        const uint8_t* p = filled.cpu + 16 * i;
        const uint32_t want[2] = {FillValue(i), FillValue(i)};
        ASSERT_TRUE(AllEqual(p, 0, 4, 0x5A)) << "fill " << i;
        ASSERT_EQ(std::memcmp(p + 4, want, 8), 0) << "fill " << i;
        ASSERT_TRUE(AllEqual(p, 12, 16, 0x5A)) << "fill " << i;
    }
    for (uint32_t i = 0; i < kRegions; ++i) {
        const uint8_t* p = dst.cpu + 32 * i;
        ASSERT_TRUE(AllEqual(p, 0, 3, 0xC3)) << "region " << i;
        ASSERT_EQ(std::memcmp(p + 3, src.cpu + regions[i].srcOffset, 20), 0) << "region " << i;
        ASSERT_TRUE(AllEqual(p, 23, 32, 0xC3)) << "region " << i;
    }
}

}  // namespace

namespace {

TEST_F(TransferTest, AWideningCopyZeroExtendsEachValue) {
    Buffer src = NewBuffer(64), dst = NewBuffer(64, 0xFF);
    const uint32_t values[3] = {0x11111111u, 0x22222222u, 0x33333333u};
    std::memcpy(src.cpu, values, sizeof(values));
    TQ_COMMAND tmpl;
    InitTQCommandTemplate(&tmpl);
    Begin();
    ASSERT_EQ(AddBufferCopyOps(&tmpl, Cb(), Desc(src), 0, Desc(dst), 8, 12, SUB_COMMAND_TYPE_QUERY_TRANSFER,
                               TQ_COPY_FLAG_DEST_64BIT),
              VK_SUCCESS);
    ASSERT_EQ(End(), VK_SUCCESS);
    SubmitAndWait();
    const uint32_t want[6] = {0x11111111u, 0, 0x22222222u, 0, 0x33333333u, 0};
    EXPECT_TRUE(AllEqual(dst.cpu, 0, 8, 0xFF));
    EXPECT_EQ(std::memcmp(dst.cpu + 8, want, sizeof(want)), 0);
    EXPECT_TRUE(AllEqual(dst.cpu, 32, 64, 0xFF));
}

}  // namespace
