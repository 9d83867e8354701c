// vkQueueSubmit in the firmware's manual mode: the exact kicks and operations of each submit
// shape, counts restored, re-submission, failures, and what the firmware then does with them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <string>

#include "core/init.h"
#include "core/queue.h"
#include "core/sync.h"
#include "svcbridge_tq.h"
#include "util/host_alloc.h"
#include "util/log.h"
#include "submit_fixture.h"
#include "svcbridge_kick.h"
#include "sync_test.h"
#include "tq_commands.h"
#include "temp_dir.h"

namespace {

constexpr uint32_t kCheck = LMCSRV_SYNC_PRIM_OP_CHECK;
constexpr uint32_t kUpdate = LMCSRV_SYNC_PRIM_OP_UPDATE;

std::vector<SvcCall> Kicks() {
    static const std::set<std::string> kNames = {"QLXKickSyncTransfer", "QLXKickTA", "QLXKickCDM",
                                                 "QLXQueueTransfer"};
    std::vector<SvcCall> out;
    for (SvcCall& c : SvcTestCalls()) {
        if (kNames.count(c.function)) out.push_back(std::move(c));
    }
    return out;
}

// Compares the fields that matter of an op: flags, prim (when given), check value of checks and
// update value of updates.
void ExpectOp(const LMCSRV_CLIENT_SYNC_PRIM_OP& op, uint32_t flags, LMCSRV_SYNC_PRIM prim,
              uint32_t check, uint32_t update) {
    EXPECT_EQ(op.ui32Flags, flags);
    if (prim) {
        EXPECT_EQ(op.psSyncPrim, prim);
    }
    if (flags & kCheck) {
        EXPECT_EQ(op.ui32CheckValue, check);
    }
    if (flags & kUpdate) {
        EXPECT_EQ(op.ui32UpdateValue, update);
    }
}

// The ops a lone graphics sub-command's TA kick carries on a submit without waits: on the TA half
// its recorded update, the submit's own update and the check of the ordering prim; on the 3D half
// its recorded update and the submit's own (counters zeroed first).
void ExpectOneKicksOps(const TA_KICK_DATA& sent, LMCSRV_SYNC_PRIM taPrim, LMCSRV_SYNC_PRIM tdPrim,
                       LMCSRV_SYNC_PRIM ordering) {
    ASSERT_EQ(sent.ui32TAOpCount, 3u);
    ExpectOp(sent.asTAOps[0], kUpdate, taPrim, 0, 0x999);
    ExpectOp(sent.asTAOps[1], kUpdate, nullptr, 0, 0x01000000);
    ExpectOp(sent.asTAOps[2], kCheck, ordering, 0x09000000, 0);
    ASSERT_EQ(sent.ui323DOpCount, 2u);
    ExpectOp(sent.as3DOps[0], kUpdate, tdPrim, 0, 0x999);
    ExpectOp(sent.as3DOps[1], kUpdate, nullptr, 0, 0x02000000);
}

uint64_t Ctx(QUEUE* q, QUEUE_TRANSFER_CONTEXT c) {
    return reinterpret_cast<uintptr_t>(q->ahTransferContexts[c]);
}

VkSubmitInfo Info(const VkCommandBuffer* cmds, uint32_t count) {
    return VkSubmitInfo{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, count, cmds, 0, nullptr};
}

TEST_F(SubmitTest, OneGraphicsSubCommandWithAFence) {
    RecordGraphics(w_.cmd, 1);
    SUB_COMMAND* sub = w_.Cmd()->psSubCommands;
    ASSERT_NE(sub, nullptr);
    TA_KICK_DATA& rec = sub->uPayload.sGraphics.sTAKick;
    const LMCSRV_SYNC_PRIM taPrim = rec.asTAOps[0].psSyncPrim, tdPrim = rec.as3DOps[0].psSyncPrim;
    VkFence fence = w_.NewFence();
    fences_.push_back(fence);
    auto* psFence = reinterpret_cast<FENCE*>(fence);
    ZeroCounters();
    SvcTestClearCalls();
    VkSubmitInfo info = Info(&w_.cmd, 1);
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, fence), VK_SUCCESS);

    auto kicks = Kicks();
    ASSERT_EQ(kicks.size(), 3u);
    // The ordering kick.
    EXPECT_EQ(kicks[0].function, "QLXKickSyncTransfer");
    EXPECT_EQ(kicks[0].args[1], Ctx(w_.Queue(), QUEUE_TRANSFER_ORDERING));
    EXPECT_EQ(static_cast<int64_t>(kicks[0].args[3]), -1);
    EXPECT_EQ(kicks[0].args[5], 0u);  // no out fence
    EXPECT_EQ(kicks[0].args[6], 0x1020000u);
    auto ord = Ops(kicks[0].records[0]);
    ASSERT_EQ(ord.size(), 1u);
    ExpectOp(ord[0], kUpdate, nullptr, 0, 0x09000000);
    // The TA kick: recorded op, its own update, the ordering check; 3D: recorded op, update.
    ASSERT_EQ(kicks[1].function, "QLXKickTA");
    EXPECT_EQ(kicks[1].texts[0], "3D");
    TA_KICK_DATA sent;
    ASSERT_EQ(kicks[1].records[0].size(), sizeof(sent));
    std::memcpy(&sent, kicks[1].records[0].data(), sizeof(sent));
    EXPECT_EQ(sent.hRenderContext, w_.Queue()->hRenderContext);
    EXPECT_EQ(sent.i32FenceFd, -1);
    EXPECT_EQ(sent.ui32Word1604, 0u);
    ExpectOneKicksOps(sent, taPrim, tdPrim, ord[0].psSyncPrim);
    if (HasFatalFailure()) return;
    // The fence kick checks both halves.
    EXPECT_EQ(kicks[2].args[1], Ctx(w_.Queue(), QUEUE_TRANSFER_FENCE));
    auto fen = Ops(kicks[2].records[0]);
    ASSERT_EQ(fen.size(), 4u);
    ExpectOp(fen[0], kUpdate, psFence->psSyncPrim, 0, 0x222);
    ExpectOp(fen[1], kUpdate, nullptr, 0, 0x0A000000);
    ExpectOp(fen[2], kCheck, sent.asTAOps[1].psSyncPrim, 0x01000000, 0);
    ExpectOp(fen[3], kCheck, sent.as3DOps[1].psSyncPrim, 0x02000000, 0);
    // Counts restored: the record holds only what recording put there.
    EXPECT_EQ(rec.ui32TAOpCount, 1u);
    EXPECT_EQ(rec.ui323DOpCount, 1u);
    EXPECT_EQ(sub->bSubmitted, 1);

    EXPECT_EQ(vkWaitForFences(w_.device, 1, &fence, VK_TRUE, 0), VK_TIMEOUT);
    EXPECT_EQ(SvcTestFirmwareRunReady(), 4u);  // ordering, TA, 3D, fence
    EXPECT_EQ(*taPrim->pui32LinAddr, 0x999u);
    EXPECT_EQ(*tdPrim->pui32LinAddr, 0x999u);
    EXPECT_EQ(vkWaitForFences(w_.device, 1, &fence, VK_TRUE, 0), VK_SUCCESS);
    // The out fence of the TA kick became the queue's completion fence.
    ASSERT_GE(w_.Queue()->iLastNativeFenceFd, 0);
    EXPECT_EQ(SyncTestFenceStatus(w_.Queue()->iLastNativeFenceFd), 1);
}

TEST_F(SubmitTest, AnEmptySubmitWithAFenceSendsOnlyTheFenceKick) {
    VkFence fence = w_.NewFence();
    fences_.push_back(fence);
    ZeroCounters();
    SvcTestClearCalls();
    ASSERT_EQ(vkQueueSubmit(w_.queue, 0, nullptr, fence), VK_SUCCESS);
    auto kicks = Kicks();
    ASSERT_EQ(kicks.size(), 1u);
    EXPECT_EQ(kicks[0].args[1], Ctx(w_.Queue(), QUEUE_TRANSFER_FENCE));
    auto ops = Ops(kicks[0].records[0]);
    ASSERT_EQ(ops.size(), 2u);
    ExpectOp(ops[0], kUpdate, reinterpret_cast<FENCE*>(fence)->psSyncPrim, 0, 0x222);
    ExpectOp(ops[1], kUpdate, nullptr, 0, 0x0A000000);
    EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
    EXPECT_EQ(vkGetFenceStatus(w_.device, fence), VK_SUCCESS);
}

TEST_F(SubmitTest, APlainWaitSemaphoreIsCheckedAndResetByTheSemaphoreKick) {
    RecordGraphics(w_.cmd, 1);
    VkSemaphore sem = w_.NewSemaphore();
    semaphores_.push_back(sem);
    auto* psSem = reinterpret_cast<SEMAPHORE*>(sem);
    ZeroCounters();
    SvcTestClearCalls();
    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 1, &sem, &stage, 1, &w_.cmd, 0, nullptr};
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    auto kicks = Kicks();
    ASSERT_EQ(kicks.size(), 3u);
    EXPECT_EQ(kicks[0].args[1], Ctx(w_.Queue(), QUEUE_TRANSFER_SEMAPHORE));
    EXPECT_EQ(static_cast<int64_t>(kicks[0].args[3]), -1);                     // no check fence
    EXPECT_EQ(static_cast<int64_t>(kicks[0].args[4]), w_.Queue()->iTimelineFd);  // update timeline
    EXPECT_EQ(kicks[0].args[5], 1u);                                            // an out fence
    EXPECT_EQ(kicks[0].texts[0], "semaphore");
    auto sems = Ops(kicks[0].records[0]);
    ASSERT_EQ(sems.size(), 2u);
    ExpectOp(sems[0], kUpdate, nullptr, 0, 0x0B000000);
    ExpectOp(sems[1], kCheck | kUpdate, psSem->psSyncPrim, 0xCCC, 0xBBB);
    // The first ordering kick after the waits checks the semaphore kick.
    auto ord = Ops(kicks[1].records[0]);
    ASSERT_EQ(ord.size(), 2u);
    ExpectOp(ord[1], kCheck, sems[0].psSyncPrim, 0x0B000000, 0);

    EXPECT_EQ(SvcTestFirmwareRunReady(), 0u);  // nothing signalled the semaphore
    ASSERT_EQ(LMCSRVSyncPrimSet(psSem->psSyncPrim, 0xCCC), LMCSRV_OK);
    EXPECT_EQ(SvcTestFirmwareRunReady(), 4u);
    EXPECT_EQ(*psSem->psSyncPrim->pui32LinAddr, 0xBBBu);
}

TEST_F(SubmitTest, ADescriptorBackedWaitSemaphoreBecomesTheKicksCheckFence) {
    RecordGraphics(w_.cmd, 1);
    VkSemaphore sem = w_.NewSemaphore(), none = w_.NewSemaphore();
    semaphores_ = {sem, none};
    SyncTimeline* app = SyncTimelineCreate();
    ASSERT_EQ(vkAcquireImageANDROID(w_.device, VK_NULL_HANDLE, SyncTimelineCreateFence(app, "acquire", 1),
                                    sem, VK_NULL_HANDLE),
              VK_SUCCESS);
    ASSERT_EQ(vkAcquireImageANDROID(w_.device, VK_NULL_HANDLE, -1, none, VK_NULL_HANDLE), VK_SUCCESS);
    const int semFd = reinterpret_cast<SEMAPHORE*>(sem)->iNativeFenceFd;
    ASSERT_GE(semFd, 0);
    SvcTestClearCalls();
    VkSemaphore both[2] = {none, sem};
    VkPipelineStageFlags stages[2] = {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 2, both, stages, 1, &w_.cmd, 0, nullptr};
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    auto kicks = Kicks();
    ASSERT_GE(kicks.size(), 1u);
    const int64_t checkFence = static_cast<int64_t>(kicks[0].args[3]);
    EXPECT_GE(checkFence, 0);
    EXPECT_NE(checkFence, semFd);                      // a merged duplicate, closed after the kick
    EXPECT_EQ(Ops(kicks[0].records[0]).size(), 1u);    // fd-backed semaphores add no op
    EXPECT_EQ(SvcTestFirmwareRunReady(), 0u);          // the kick waits for the window system
    SyncTimelineAdvance(app, 1);
    EXPECT_EQ(SvcTestFirmwareRunReady(), 4u);
    SyncTimelineDestroy(app);

    // A semaphore that holds no fence (fd -1) merges nothing.
    SvcTestClearCalls();
    VkSubmitInfo only{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 1, &none, stages, 0, nullptr, 0, nullptr};
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &only, VK_NULL_HANDLE), VK_SUCCESS);
    kicks = Kicks();
    ASSERT_EQ(kicks.size(), 1u);
    EXPECT_EQ(static_cast<int64_t>(kicks[0].args[3]), -1);
}

TEST_F(SubmitTest, ASecondSubmissionResetsTheSubCommandPrimsFirst) {
    RecordGraphics(w_.cmd, 1);
    SUB_COMMAND* sub = w_.Cmd()->psSubCommands;
    const LMCSRV_SYNC_PRIM taPrim = sub->uPayload.sGraphics.sTAKick.asTAOps[0].psSyncPrim;
    VkSubmitInfo info = Info(&w_.cmd, 1);
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    SvcTestFirmwareRunReady();
    ASSERT_EQ(*taPrim->pui32LinAddr, 0x999u);
    SvcTestClearCalls();
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    auto calls = SvcTestCalls();
    size_t firstKick = calls.size(), resets = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].function == "QLXKickSyncTransfer" && firstKick == calls.size()) firstKick = i;
        if (calls[i].function == "LMCSRVSyncPrimSet" && calls[i].args[1] == 0x888) {
            EXPECT_LT(i, firstKick);
            ++resets;
        }
    }
    EXPECT_EQ(resets, 2u);  // the TA and 3D prims of the sub-command
    EXPECT_EQ(*taPrim->pui32LinAddr, 0x888u);
    SvcTestFirmwareRunReady();
    EXPECT_EQ(*taPrim->pui32LinAddr, 0x999u);
}

// Recording again takes the kept sub-command record without clearing its kick's sync-op entries
// past the counts (filled with bytes no op has here): the TA kick still carries exactly its own
// recorded op and what the submission adds, and the firmware runs it to its updates.
TEST_F(SubmitTest, AKeptRecordsOpEntriesPastTheCountsAreNeverSent) {
    RecordGraphics(w_.cmd, 1);
    VkSubmitInfo info = Info(&w_.cmd, 1);
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    SvcTestFirmwareRunReady();
    ASSERT_EQ(vkQueueWaitIdle(w_.queue), VK_SUCCESS);
    ASSERT_EQ(vkResetCommandBuffer(w_.cmd, 0), VK_SUCCESS);
    SUB_COMMAND* kept = w_.Cmd()->psSpareSubCommands;
    ASSERT_NE(kept, nullptr);
    TA_KICK_DATA& rec = kept->uPayload.sGraphics.sTAKick;
    std::memset(rec.asTAOps, 0xAB, sizeof(rec.asTAOps));
    std::memset(rec.as3DOps, 0xAB, sizeof(rec.as3DOps));
    RecordGraphics(w_.cmd, 1);
    ASSERT_EQ(w_.Cmd()->psSubCommands, kept);
    const LMCSRV_SYNC_PRIM taPrim = rec.asTAOps[0].psSyncPrim, tdPrim = rec.as3DOps[0].psSyncPrim;
    ZeroCounters();
    SvcTestClearCalls();
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    const auto kicks = Kicks();
    ASSERT_EQ(kicks.size(), 2u);
    ASSERT_EQ(kicks[1].function, "QLXKickTA");
    TA_KICK_DATA sent;
    ASSERT_EQ(kicks[1].records[0].size(), sizeof(sent));
    std::memcpy(&sent, kicks[1].records[0].data(), sizeof(sent));
    const auto ord = Ops(kicks[0].records[0]);
    ASSERT_EQ(ord.size(), 1u);
    ExpectOneKicksOps(sent, taPrim, tdPrim, ord[0].psSyncPrim);
    EXPECT_EQ(SvcTestFirmwareRunReady(), 3u);  // ordering, TA, 3D
    EXPECT_EQ(*taPrim->pui32LinAddr, 0x999u);
    EXPECT_EQ(*tdPrim->pui32LinAddr, 0x999u);
}

TEST_F(SubmitTest, ComputeSubCommandsCarryTheirRecordedOpThenTheirOwn) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(w_.cmd, &begin), VK_SUCCESS);
    SUB_COMMAND* sub = AddComputeSubCommand(w_.Cmd());
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    CDM_KICK_DATA& rec = sub->uPayload.sCompute.sCDMKick;
    ZeroCounters();
    SvcTestClearCalls();
    VkSubmitInfo info = Info(&w_.cmd, 1);
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    auto kicks = Kicks();
    ASSERT_EQ(kicks.size(), 2u);
    ASSERT_EQ(kicks[1].function, "QLXKickCDM");
    CDM_KICK_DATA sent;
    std::memcpy(&sent, kicks[1].records[0].data(), sizeof(sent));
    EXPECT_EQ(sent.hComputeContext, w_.Queue()->hComputeContext);
    auto ops = Ops(kicks[1].records[1]);
    ASSERT_EQ(ops.size(), 3u);
    ExpectOp(ops[0], kUpdate, rec.psSyncOps[0].psSyncPrim, 0, 0x999);
    ExpectOp(ops[1], kUpdate, nullptr, 0, 0x04000000);
    ExpectOp(ops[2], kCheck, nullptr, 0x09000000, 0);
    EXPECT_EQ(rec.ui32SyncOpCount, 1u);
    EXPECT_EQ(SvcTestFirmwareRunReady(), 2u);
    auto history = SvcTestFirmwareHistory();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().kick, "QLXKickCDM");
    EXPECT_FALSE(history.back().streamFault);  // the stream ends in its terminate word
    EXPECT_EQ(*rec.psSyncOps[0].psSyncPrim->pui32LinAddr, 0x999u);
}

// A stream the firmware refuses (here its end word spoilt) does none of its work, but its job ends
// all the same: the firmware resets the compute context and writes the kick's updates, so the
// queue goes idle and the device reads lost; the fault is counted and printed. The test says it
// expects the fault; any other test that leaves one fails at tear-down.
TEST_F(SubmitTest, AComputeStreamTheFirmwareRefusesEndsItsJobAndLosesTheDevice) {
    ExpectFirmwareFaults();
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(w_.cmd, &begin), VK_SUCCESS);
    SUB_COMMAND* sub = AddComputeSubCommand(w_.Cmd());
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    auto* end = static_cast<uint32_t*>(SvcTestDevAddrToHost(sub->uPayload.sCompute.sControlStreamAddr));
    ASSERT_NE(end, nullptr);
    ASSERT_EQ(*end, 0x80000000u);
    *end = 0xE0000000u;
    const uint64_t faults = SvcTestFirmwareFaultCount();
    SvcTestClearDebug();
    SvcTestClearCalls();
    VkSubmitInfo info = Info(&w_.cmd, 1);
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_FALSE(DeviceIsLost(w_.Device()));
    EXPECT_EQ(SvcTestFirmwareRunReady(), 2u);
    EXPECT_EQ(SvcTestFirmwareFaultCount(), faults + 1);
    EXPECT_TRUE(SvcTestFirmwareHistory().back().streamFault);
    const LMCSRV_SYNC_PRIM done = sub->uPayload.sCompute.sCDMKick.psSyncOps[0].psSyncPrim;
    EXPECT_EQ(*done->pui32LinAddr, 0x999u);
    EXPECT_TRUE(QueueWorkIdle(w_.Queue()));
    const auto debug = SvcTestDebugCaptured();
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.back().level, 0u);
    EXPECT_NE(debug.back().text.find("refused: unknown word 0xe0000000"), std::string::npos) << debug.back().text;
    EXPECT_TRUE(DeviceIsLost(w_.Device()));
    EXPECT_EQ(vkQueueWaitIdle(w_.queue), VK_ERROR_DEVICE_LOST);
}

TEST_F(SubmitTest, SignalledSemaphoresFollowTheWorkAndFeedALaterWait) {
    RecordGraphics(w_.cmd, 1);
    VkSemaphore sem = w_.NewSemaphore();
    semaphores_.push_back(sem);
    ZeroCounters();
    SvcTestClearCalls();
    VkSubmitInfo signal{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 1, &sem};
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &signal, VK_NULL_HANDLE), VK_SUCCESS);
    auto kicks = Kicks();
    ASSERT_EQ(kicks.size(), 3u);
    EXPECT_EQ(kicks[2].args[1], Ctx(w_.Queue(), QUEUE_TRANSFER_SEMAPHORE));
    auto ops = Ops(kicks[2].records[0]);
    ASSERT_EQ(ops.size(), 4u);
    ExpectOp(ops[0], kUpdate, nullptr, 0, 0x0B000000);
    ExpectOp(ops[1], kCheck, nullptr, 0x01000000, 0);
    ExpectOp(ops[2], kCheck, nullptr, 0x02000000, 0);
    ExpectOp(ops[3], kUpdate, reinterpret_cast<SEMAPHORE*>(sem)->psSyncPrim, 0, 0xCCC);

    VkFence fence = w_.NewFence();
    fences_.push_back(fence);
    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo wait{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 1, &sem, &stage, 0, nullptr, 0, nullptr};
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &wait, fence), VK_SUCCESS);
    // The fence also waits for the semaphore kick, which runs on its own context.
    auto fenceOps = Ops(SvcTestCallsOf("QLXKickSyncTransfer").back().records[0]);
    ASSERT_EQ(fenceOps.size(), 3u);
    ExpectOp(fenceOps[2], kCheck, w_.Queue()->psLastSemaphoreSync->psSyncPrim,
             w_.Queue()->psLastSemaphoreSync->ui32ExpectedValue, 0);
    SvcTestFirmwareRunReady();
    EXPECT_EQ(vkGetFenceStatus(w_.device, fence), VK_SUCCESS);
    EXPECT_EQ(*reinterpret_cast<SEMAPHORE*>(sem)->psSyncPrim->pui32LinAddr, 0xBBBu);
}

// Window-system fences on the objects a submit signals: both get prims again, so the firmware
// never sees a prim that vkAcquireImageANDROID freed (the fixture checks the misuse count).
TEST_F(SubmitTest, SignallingDescriptorBackedObjectsGivesThemPrimsAgain) {
    VkSemaphore sem = w_.NewSemaphore();
    VkFence fence = w_.NewFence();
    semaphores_.push_back(sem);
    fences_.push_back(fence);
    SyncTimeline* app = SyncTimelineCreate();
    ASSERT_EQ(vkAcquireImageANDROID(w_.device, VK_NULL_HANDLE, SyncTimelineCreateFence(app, "a", 1), sem,
                                    fence),
              VK_SUCCESS);
    auto* psSem = reinterpret_cast<SEMAPHORE*>(sem);
    auto* psFence = reinterpret_cast<FENCE*>(fence);
    ASSERT_TRUE(psSem->bFdBacked && psFence->bFdBacked);
    VkSubmitInfo signal{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 0, nullptr, 1, &sem};
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &signal, fence), VK_SUCCESS);
    EXPECT_FALSE(psSem->bFdBacked);
    EXPECT_FALSE(psFence->bFdBacked);
    EXPECT_EQ(psSem->iNativeFenceFd, -1);
    EXPECT_EQ(vkGetFenceStatus(w_.device, fence), VK_NOT_READY);
    SvcTestFirmwareRunReady();
    EXPECT_EQ(vkGetFenceStatus(w_.device, fence), VK_SUCCESS);
    EXPECT_EQ(*psSem->psSyncPrim->pui32LinAddr, 0xCCCu);
    SyncTimelineDestroy(app);
}

TEST_F(SubmitTest, AnInvalidSubCommandTypeFailsTheSubmit) {
    RecordGraphics(w_.cmd, 1);
    SUB_COMMAND* sub = w_.Cmd()->psSubCommands;
    sub->eType = 6;
    VkSubmitInfo info = Info(&w_.cmd, 1);
    EXPECT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(Logged("Invalid sub-command type 6"));
    EXPECT_TRUE(Logged("Sub-command type 6 failed"));
    sub->eType = SUB_COMMAND_TYPE_GRAPHICS;
}

// Every failing kick gives its sync commands back: without that, each failure would pin entries
// until the pool could grow no more.
TEST_F(SubmitTest, FailingKicksGiveTheirSyncCommandsBack) {
    RecordGraphics(w_.cmd, 1);
    VkSubmitInfo info = Info(&w_.cmd, 1);
    const uint32_t entries = w_.Queue()->ui32PoolEntryCount;
    for (int i = 0; i < 300; ++i) {
        SvcTestFailCall("QLXKickTA", 1);
        ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_ERROR_OUT_OF_DEVICE_MEMORY);
        SvcTestFirmwareRunReady();
    }
    EXPECT_TRUE(Logged("QLXKickTA failed"));
    EXPECT_TRUE(Logged("Sub-command type 0 failed"));
    EXPECT_EQ(w_.Queue()->ui32PoolEntryCount, entries);
    // The record's counts survived every failure.
    EXPECT_EQ(w_.Cmd()->psSubCommands->uPayload.sGraphics.sTAKick.ui32TAOpCount, 1u);
    VkFence fence = w_.NewFence();
    fences_.push_back(fence);
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, fence), VK_SUCCESS);
    SvcTestFirmwareRunReady();
    EXPECT_EQ(vkGetFenceStatus(w_.device, fence), VK_SUCCESS);

    // An ordering kick that fails is given back too.
    SvcTestFailCall("QLXKickSyncTransfer", 1);
    EXPECT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(w_.Queue()->apsSyncSlots[QUEUE_SYNC_CURRENT_ORDERING], nullptr);
}

// A recorded op count beyond the array (a corrupt record) is refused, not written past.
TEST_F(SubmitTest, FullOpArraysAreRefusedNotOverrun) {
    RecordGraphics(w_.cmd, 1);
    TA_KICK_DATA& rec = w_.Cmd()->psSubCommands->uPayload.sGraphics.sTAKick;
    for (uint32_t i = 1; i < TA_KICK_MAX_SYNC_OPS; ++i) rec.asTAOps[i] = rec.asTAOps[0];
    rec.ui32TAOpCount = TA_KICK_MAX_SYNC_OPS;  // no room for the submission's own update
    VkSubmitInfo info = Info(&w_.cmd, 1);
    EXPECT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(Logged("ui32NumClientsSyncs exceeded array size"));
    EXPECT_EQ(rec.ui32TAOpCount, TA_KICK_MAX_SYNC_OPS);
    EXPECT_TRUE(SvcTestCallsOf("QLXKickTA").empty());
    rec.ui32TAOpCount = 1;
}

// A query transfer, graphics, an event set and a wait, graphics again: the transfer kick, the 3D
// check of the last query transfer, the set's stage dependencies, and the check of the wait's kick
// that the later graphics kick carries.
TEST_F(SubmitTest, TransferAndEventSubCommandsChainTheirKicks) {
    COMMAND_BUFFER* cb = w_.Cmd();
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(w_.cmd, &begin), VK_SUCCESS);
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_QUERY_TRANSFER), VK_SUCCESS);
    SUB_COMMAND* tq = cb->psCurrentSubCommand;
    // A fill of one 32-bit texel of the device's memory.
    LMCSRV_DEVMEM_ALLOC* texel = nullptr;
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, w_.Device()->hGeneralHeap, 4, 4, 0, "fill", &texel), LMCSRV_OK);
    TQ_COMMAND fill;
    InitTQCommandTemplate(&fill);
    fill.ui32Flags = TQ_FLAG_FILL;
    fill.ui32SourceCount = 0;
    fill.ui32FillValue = 0x5A5A5A5A;
    fill.sDest.hMemDesc = texel->hMemDesc;
    fill.sDest.ui32Width = fill.sDest.ui32Height = fill.sDest.ui32Stride = 1;
    fill.sDest.ui32PixelFormat = 52;  // a 32-bit raw texel
    fill.sDest.i32X1 = fill.sDest.i32Y1 = 1;
    ASSERT_EQ(AddTQOperation(&fill, cb, SUB_COMMAND_TYPE_QUERY_TRANSFER), VK_SUCCESS);
    cb->psCurrentSubCommand = nullptr;
    ASSERT_NE(AddGraphicsSubCommand(cb), nullptr);

    LMCSRV_SYNC_PRIM event = nullptr, waitPrim = nullptr;
    ASSERT_EQ(LMCSRVSyncPrimAlloc(w_.Device()->hSyncPrimContext, &event, "event"), LMCSRV_OK);
    ASSERT_EQ(LMCSRVSyncPrimAlloc(w_.Device()->hSyncPrimContext, &waitPrim, "wait"), LMCSRV_OK);
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
    SUB_COMMAND_EVENT& set = cb->psCurrentSubCommand->uPayload.sEvent;
    set.eKind = EVENT_SUB_COMMAND_SET;
    set.psSyncPrim = event;
    set.ui32StageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    cb->psCurrentSubCommand = nullptr;
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_EVENT), VK_SUCCESS);
    SUB_COMMAND_EVENT& wait = cb->psCurrentSubCommand->uPayload.sEvent;
    wait.eKind = EVENT_SUB_COMMAND_WAIT;
    wait.psSyncPrim = waitPrim;
    wait.ui32StageMask = VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    wait.psSyncOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(
        VeskCalloc(cb->psAllocationContext, 1, sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)));
    ASSERT_NE(wait.psSyncOps, nullptr);
    wait.psSyncOps[0] = {kCheck, event, 0x666, 0};
    wait.ui32SyncOpCount = 1;
    cb->psCurrentSubCommand = nullptr;
    ASSERT_NE(AddGraphicsSubCommand(cb), nullptr);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);

    ZeroCounters();
    SvcTestClearCalls();
    VkSubmitInfo info = Info(&w_.cmd, 1);
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    auto kicks = Kicks();
    ASSERT_EQ(kicks.size(), 10u);  // ordering + one kick, five times
    // The query transfer.
    ASSERT_EQ(kicks[1].function, "QLXQueueTransfer");
    EXPECT_EQ(kicks[1].args[0], Ctx(w_.Queue(), QUEUE_TRANSFER_PLAIN));
    TQ_COMMAND sentTQ;
    std::memcpy(&sentTQ, kicks[1].records[0].data(), sizeof(sentTQ));
    EXPECT_EQ(sentTQ.i32CheckFence, -1);
    auto tqOps = Ops(sentTQ.asSyncOps, sentTQ.ui32SyncOpCount);
    ASSERT_EQ(tqOps.size(), 2u);
    ExpectOp(tqOps[0], kUpdate, nullptr, 0, 0x03000000);
    ExpectOp(tqOps[1], kCheck, nullptr, 0x09000000, 0);
    EXPECT_EQ(TQCommandAt(tq->uPayload.sTransfer, 0).ui32SyncOpCount, 0u);
    // The first 3D half checks the query transfer.
    TA_KICK_DATA ta1;
    std::memcpy(&ta1, kicks[3].records[0].data(), sizeof(ta1));
    ASSERT_EQ(ta1.ui323DOpCount, 3u);
    ExpectOp(ta1.as3DOps[2], kCheck, tqOps[0].psSyncPrim, 0x03000000, 0);
    // The event set follows the fragment work.
    EXPECT_EQ(kicks[5].args[1], Ctx(w_.Queue(), QUEUE_TRANSFER_EVENT));
    auto setOps = Ops(kicks[5].records[0]);
    ASSERT_EQ(setOps.size(), 4u);
    ExpectOp(setOps[0], kUpdate, event, 0, 0x666);
    ExpectOp(setOps[1], kUpdate, nullptr, 0, 0x05000000);
    ExpectOp(setOps[2], kCheck, nullptr, 0x09000002, 0);
    ExpectOp(setOps[3], kCheck, ta1.as3DOps[1].psSyncPrim, 0x02000000, 0);
    // The wait: its recorded op, then its own.
    auto waitOps = Ops(kicks[7].records[0]);
    ASSERT_EQ(waitOps.size(), 3u);
    ExpectOp(waitOps[0], kCheck, event, 0x666, 0);
    ExpectOp(waitOps[1], kUpdate, nullptr, 0, 0x07000000);
    EXPECT_EQ(wait.ui32SyncOpCount, 1u);
    // The next ordering kick checks nothing; the next TA half checks the wait's kick, which holds
    // the 3D half behind it too, and the wait stays pending for the later TA and 3D work of the
    // queue, not for compute or transfers.
    auto ord = Ops(kicks[8].records[0]);
    ASSERT_EQ(ord.size(), 1u);
    TA_KICK_DATA ta2;
    std::memcpy(&ta2, kicks[9].records[0].data(), sizeof(ta2));
    ASSERT_EQ(ta2.ui32TAOpCount, 4u);
    ExpectOp(ta2.asTAOps[3], kCheck, waitOps[1].psSyncPrim, 0x07000000, 0);
    ASSERT_EQ(ta2.ui323DOpCount, 3u);
    ExpectOp(ta2.as3DOps[2], kCheck, tqOps[0].psSyncPrim, 0x03000000, 0);
    const QUEUE* queue = w_.Queue();
    ASSERT_NE(queue->apsPendingWaits[QUEUE_WAIT_TA], nullptr);
    EXPECT_EQ(queue->apsPendingWaits[QUEUE_WAIT_TA]->ui32ExpectedValue, 0x07000000u);
    EXPECT_EQ(queue->apsPendingWaits[QUEUE_WAIT_3D], queue->apsPendingWaits[QUEUE_WAIT_TA]);
    EXPECT_EQ(queue->apsPendingWaits[QUEUE_WAIT_COMPUTE], nullptr);
    EXPECT_EQ(queue->apsPendingWaits[QUEUE_WAIT_TRANSFER], nullptr);

    // The wait's kick runs once the set wrote 0x666, and the later graphics kick behind it.
    EXPECT_EQ(SvcTestFirmwareRunReady(), 12u);  // five ordering kicks, four kicks, two TA kicks' halves
    EXPECT_EQ(SvcTestFirmwarePending(), 0u);
    EXPECT_EQ(*event->pui32LinAddr, 0x666u);
    EXPECT_EQ(*static_cast<uint32_t*>(SvcTestDevAddrToHost(texel->sDevVAddr)), 0x5A5A5A5Au);
    EXPECT_EQ(LMCSRVFreeDeviceMemMIW(texel), LMCSRV_OK);
    vkResetCommandBuffer(w_.cmd, 0);
    EXPECT_EQ(LMCSRVSyncPrimFree(event), LMCSRV_OK);
    EXPECT_EQ(LMCSRVSyncPrimFree(waitPrim), LMCSRV_OK);
}

// The kick trace names each kick with its ops and shows the control-stream words it points at.
TEST_F(SubmitTest, TheKickTraceShowsKicksAndTheirStreams) {
    RecordGraphics(w_.cmd, 1);
    const test_support::TempDirectory dir;
    const std::string path = dir.File("submit_kick_trace.txt");
    SvcTestSetKickTrace(path.c_str());
    VkSubmitInfo info = Info(&w_.cmd, 1);
    ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    SvcTestSetKickTrace(nullptr);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    EXPECT_NE(t.find("QLXKickSyncTransfer"), std::string::npos);
    EXPECT_NE(t.find("QLXKickTA"), std::string::npos);
    EXPECT_NE(t.find("fence-name \"3D\""), std::string::npos);
    EXPECT_NE(t.find("\"TA sync\" update 0x00000999"), std::string::npos);
    EXPECT_NE(t.find("VDM stream at"), std::string::npos);
    EXPECT_NE(t.find("c0000000 terminate"), std::string::npos);
}

}  // namespace
