// Submission against the firmware thread: submit, wait and reuse loops with fences, semaphores
// between submits and idle waits. Clean under ThreadSanitizer.
#include <gtest/gtest.h>

#include "app_hint.h"
#include "core/init.h"
#include "core/sync.h"
#include "submit_fixture.h"

namespace {

// Runs the base fixture's world with the firmware out of manual mode, so the tests have to
// synchronise with it through Vulkan waits. Manual mode is switched back on only once the device
// and the firmware are idle, before the base class tears its objects down.
class ThreadedTest : public SubmitTest {
protected:
    void SetUp() override {
        SubmitTest::SetUp();
        SvcTestFirmwareSetManual(false);
    }
    void TearDown() override {
        vkDeviceWaitIdle(w_.device);
        EXPECT_TRUE(SvcTestFirmwareWaitIdle(2000));
        SvcTestFirmwareSetManual(true);
        SubmitTest::TearDown();
    }
    // Stores the fence in fences_ as well as returning it, as the tests do with semaphores_.
    VkFence Fence() {
        fences_.push_back(w_.NewFence());
        return fences_.back();
    }
};

TEST_F(ThreadedTest, SubmitWaitResetLoop) {
    RecordGraphics(w_.cmd, 2);
    VkFence fence = Fence();
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 0, nullptr};
    // The buffer is recorded once and submitted 200 times, which its begin flags of 0 allow
    // because each wait ends before the next submit. The reset is needed each round: a fence must
    // be unsignalled when it is submitted.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, fence), VK_SUCCESS);
        ASSERT_EQ(vkWaitForFences(w_.device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        ASSERT_EQ(vkResetFences(w_.device, 1, &fence), VK_SUCCESS);
    }
    const LMCSRV_SYNC_PRIM prim = w_.Cmd()->psSubCommands->uPayload.sGraphics.sTAKick.asTAOps[0].psSyncPrim;
    EXPECT_EQ(SyncPrimRead(prim), 0x999u);
}

TEST_F(ThreadedTest, SemaphoresOrderTwoSubmits) {
    VkCommandBuffer second = w_.NewCommandBuffer();
    RecordGraphics(w_.cmd, 1);
    RecordGraphics(second, 1);
    semaphores_.push_back(w_.NewSemaphore());
    VkSemaphore sem = semaphores_.back();
    VkFence fence = Fence();
    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo infos[2] = {
        {VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 1, &sem},
        {VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 1, &sem, &stage, 1, &second, 0, nullptr},
    };
    // Only the second submit carries the fence. It waits on the semaphore the first one signals,
    // so the fence covers both, and the semaphore is consumed again before the next round signals
    // it.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &infos[0], VK_NULL_HANDLE), VK_SUCCESS);
        ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &infos[1], fence), VK_SUCCESS);
        ASSERT_EQ(vkWaitForFences(w_.device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        ASSERT_EQ(vkResetFences(w_.device, 1, &fence), VK_SUCCESS);
    }
    EXPECT_EQ(SyncPrimRead(reinterpret_cast<SEMAPHORE*>(sem)->psSyncPrim), 0xBBBu);
}

// The idle wait covers the fence kick: the fence reads signalled as soon as it returns.
TEST_F(ThreadedTest, IdleWaitsCoverFenceAndSemaphoreKicks) {
    RecordGraphics(w_.cmd, 1);
    VkFence fence = Fence();
    semaphores_.push_back(w_.NewSemaphore());
    VkSemaphore sem = semaphores_.back();
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 1, &sem};
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, fence), VK_SUCCESS);
        // Odd rounds wait on the queue and even rounds on the device, so both calls are held to
        // the same promise.
        ASSERT_EQ(i % 2 ? vkQueueWaitIdle(w_.queue) : vkDeviceWaitIdle(w_.device), VK_SUCCESS);
        ASSERT_EQ(vkGetFenceStatus(w_.device, fence), VK_SUCCESS) << i;
        ASSERT_EQ(SyncPrimRead(reinterpret_cast<SEMAPHORE*>(sem)->psSyncPrim), 0xCCCu);
        // No submit here waits on the semaphore, so nothing would consume its signal. The test
        // puts the primitive back to 0xBBB by hand, the value SemaphoresOrderTwoSubmits finds
        // after a wait, so that the next round can signal it again.
        ASSERT_EQ(LMCSRVSyncPrimSet(reinterpret_cast<SEMAPHORE*>(sem)->psSyncPrim, 0xBBB), LMCSRV_OK);
        ASSERT_EQ(vkResetFences(w_.device, 1, &fence), VK_SUCCESS);
    }
}

// With "Serialize" each sub-command has finished before the next one's ordering kick is sent.
TEST_F(ThreadedTest, SerializeWaitsForEachSubCommand) {
    RecordGraphics(w_.cmd, 2);
    SetAppHint(&VESK_APP_HINTS::ui32Serialize, 1);
    // Cleared just before the submit, so the indices found below refer to this submit's kicks.
    SvcTestFirmwareClearHistory();
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 0, nullptr};
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    SetAppHint(&VESK_APP_HINTS::ui32Serialize, 0);
    // Both sub-commands already ran when the submit returned.
    LMCSRV_SYNC_PRIM prim = w_.Cmd()->psSubCommands->psNext->uPayload.sGraphics.sTAKick.as3DOps[0].psSyncPrim;
    EXPECT_EQ(SyncPrimRead(prim), 0x999u);
    auto history = SvcTestFirmwareHistory();
    const void* ordering = w_.Queue()->ahTransferContexts[QUEUE_TRANSFER_ORDERING];
    int first3D = -1, secondOrdering = -1, orderings = 0;
    for (size_t i = 0; i < history.size(); ++i) {
        // Keeps the first QLXKickTA entry with half 1, and the second entry on the ordering
        // context. The pre-increment counts each ordering entry, so only the one that makes the
        // count 2 is stored.
        if (history[i].kick == "QLXKickTA" && history[i].half == 1 && first3D < 0) first3D = static_cast<int>(i);
        if (history[i].context == ordering && ++orderings == 2) secondOrdering = static_cast<int>(i);
    }
    // Both indices start at -1, and these assertions stop the test before a missing entry is used
    // to index the history.
    ASSERT_GE(first3D, 0);
    ASSERT_GE(secondOrdering, 0);
    EXPECT_LT(first3D, secondOrdering);
    EXPECT_LT(history[first3D].seq, history[secondOrdering].seq);
}

}  // namespace
