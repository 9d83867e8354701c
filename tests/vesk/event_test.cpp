// Events and pipeline barriers on a device made by vkCreateDevice, with the simulated firmware in
// manual mode: the host commands, the recorded event sub-commands word for word, and set, reset
// and wait round trips through submission and the firmware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "android_test.h"
#include "core/event.h"
#include "core/kick_setup.h"
#include "core/queue.h"
#include "submit_fixture.h"
#include "svcbridge_kick.h"

namespace {

// ExpectOp compares an op's whole flag word with one of these, so an op that carried both bits
// would match neither.
constexpr uint32_t kCheck = LMCSRV_SYNC_PRIM_OP_CHECK;
constexpr uint32_t kUpdate = LMCSRV_SYNC_PRIM_OP_UPDATE;

// Host callbacks that count live allocations and fail the Nth allocation from now when asked.
struct FailingAllocator {
    // Goes up on a successful allocation and down on a non-null free. Zero at the end of a test
    // therefore means that whatever was taken through these callbacks has been given back.
    int live = 0;
    // A countdown shared by allocation and reallocation. 1 fails the next call; 3 lets two through
    // and fails the third. The failing call brings it to 0, which disarms it, so arming it once
    // causes a single failure.
    int failIn = 0;
    VkAllocationCallbacks callbacks{};
    // The callbacks find their counters through pUserData, which holds this object's address. A
    // copied or moved object would still count in the original, so keep it in place while a Vulkan
    // object made with it is alive.
    FailingAllocator() {
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void* user, size_t size, size_t, VkSystemAllocationScope) -> void* {
            auto* self = static_cast<FailingAllocator*>(user);
            // The test for a positive value comes first, so a disarmed counter stays at 0 and does
            // not run below it.
            if (self->failIn > 0 && --self->failIn == 0) return nullptr;
            void* p = std::malloc(size);
            if (p) self->live++;
            return p;
        };
        callbacks.pfnReallocation = [](void* user, void* old, size_t size, size_t, VkSystemAllocationScope) -> void* {
            auto* self = static_cast<FailingAllocator*>(user);
            if (self->failIn > 0 && --self->failIn == 0) return nullptr;
            void* p = std::realloc(old, size);
            // A realloc of an existing block leaves the count as it is, and so does a failed one,
            // since the old block then stays allocated. Only a call with no old block makes a new
            // allocation.
            if (p && !old) self->live++;
            return p;
        };
        callbacks.pfnFree = [](void* user, void* p) {
            // Vulkan lets an implementation call pfnFree with null, and that must not lower the
            // live count.
            if (!p) return;
            static_cast<FailingAllocator*>(user)->live--;
            std::free(p);
        };
    }
};

// Compares a sync op field by field. A null prim skips the pointer comparison, for callers that
// care only about flags and values. In these tests a check op has an update value of 0 and an
// update op a check value of 0.
void ExpectOp(const LMCSRV_CLIENT_SYNC_PRIM_OP& op, uint32_t flags, LMCSRV_SYNC_PRIM prim, uint32_t check,
              uint32_t update) {
    EXPECT_EQ(op.ui32Flags, flags);
    if (prim) {
        EXPECT_EQ(op.psSyncPrim, prim);
    }
    EXPECT_EQ(op.ui32CheckValue, check);
    EXPECT_EQ(op.ui32UpdateValue, update);
}

// Reads the prim's current word straight from its CPU mapping, without waiting, so the result
// depends on what the host and the simulated firmware have written so far.
uint32_t Value(LMCSRV_SYNC_PRIM prim) { return *prim->pui32LinAddr; }

// Adds to the submit fixture the events a test makes, short forms of begin and submit, and views
// of what was recorded (SubCommands) and of what reached the services layer (KicksOn). The usual
// order in a test is Begin, record, end, SvcTestClearCalls, Submit, look at the kicks, then let
// the firmware run.
class EventTest : public SubmitTest {
protected:
    // The events go first because vkDestroyEvent needs w_.device alive. A test that destroys an
    // event from NewEvent itself has to take it out of events_, or it would be destroyed a second
    // time here.
    void TearDown() override {
        for (VkEvent e : events_) vkDestroyEvent(w_.device, e, nullptr);
        SubmitTest::TearDown();
    }
    VkEvent NewEvent() {
        VkEventCreateInfo info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO, nullptr, 0};
        VkEvent e = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateEvent(w_.device, &info, nullptr, &e), VK_SUCCESS);
        // A failed creation is reported by the EXPECT above and leaves a null handle, which is
        // returned but not kept for TearDown.
        if (e) events_.push_back(e);
        return e;
    }
    // The VkEvent handle is the address of the driver's EVENT, so the cast reaches the prim that
    // carries the event's state.
    static LMCSRV_SYNC_PRIM Prim(VkEvent e) { return reinterpret_cast<EVENT*>(e)->psSyncPrim; }
    // A null cmd stands for the fixture's w_.cmd. The usage flags are 0, not one-time submit, so a
    // recording may be submitted again once it has finished, as the three-event wait does. A
    // failing ASSERT here leaves only this helper, and the test carries on.
    void Begin(VkCommandBuffer cmd = VK_NULL_HANDLE) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
        ASSERT_EQ(vkBeginCommandBuffer(cmd ? cmd : w_.cmd, &begin), VK_SUCCESS);
    }
    // Submits w_.cmd alone, with no semaphores and no fence, so the tests follow its progress
    // through prim values and QueueWorkIdle.
    void Submit() {
        VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 0, nullptr};
        ASSERT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_SUCCESS);
    }
    // Follows the psNext links, so an index is the position in recording order. The pointers still
    // belong to the command buffer and must not be used after it is recorded anew or freed.
    std::vector<SUB_COMMAND*> SubCommands(VkCommandBuffer cmd = VK_NULL_HANDLE) const {
        std::vector<SUB_COMMAND*> out;
        for (SUB_COMMAND* s = w_.Cmd(cmd)->psSubCommands; s; s = s->psNext) out.push_back(s);
        return out;
    }
    // The ops of the sync-transfer kicks sent on one of the queue's contexts (or the wake-up one).
    std::vector<std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP>> KicksOn(QLX_TRANSFER_CONTEXT ctx) const {
        std::vector<std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP>> out;
        for (const SvcCall& c : SvcTestCallsOf("QLXKickSyncTransfer")) {
            // Argument 1 of the kick call is the context and record 0 holds its op array. The
            // search covers the calls since the last SvcTestClearCalls, so tests clear just before
            // the step they measure.
            if (c.args[1] == reinterpret_cast<uintptr_t>(ctx)) out.push_back(Ops(c.records[0]));
        }
        return out;
    }
    QLX_TRANSFER_CONTEXT EventContext() const { return w_.Queue()->ahTransferContexts[QUEUE_TRANSFER_EVENT]; }

    // Events made by NewEvent that TearDown still has to destroy.
    std::vector<VkEvent> events_;
};

TEST_F(EventTest, HostSetResetAndStatus) {
    // The count taken beforehand makes the later checks differences, so prims that already exist
    // do not matter.
    const int prims = SvcTestLiveHandles("sync_prim");
    VkEvent e = NewEvent();
    ASSERT_NE(e, VK_NULL_HANDLE);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + 1);
    // 0x555 is the reset value of an event's prim and 0x666 the set value. A new event starts out
    // reset.
    EXPECT_EQ(Value(Prim(e)), 0x555u);
    EXPECT_EQ(vkGetEventStatus(w_.device, e), VK_EVENT_RESET);

    SvcTestClearCalls();
    EXPECT_EQ(vkSetEvent(w_.device, e), VK_SUCCESS);
    EXPECT_EQ(Value(Prim(e)), 0x666u);
    // The firmware has not run since the set, so the host call itself wrote the prim. The kick
    // checked below only wakes work that may be waiting on it.
    EXPECT_EQ(vkGetEventStatus(w_.device, e), VK_EVENT_SET);
    // One wake-up kick on the device's wake-up context, with the kick's fixed arguments.
    auto calls = SvcTestCallsOf("QLXKickSyncTransfer");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[1], reinterpret_cast<uintptr_t>(w_.Device()->hWakeUpContext));
    // Arguments are recorded as unsigned words, so a file descriptor of -1 has to be cast back to
    // a signed type to compare equal.
    EXPECT_EQ(static_cast<int64_t>(calls[0].args[3]), -1);  // check fence
    EXPECT_EQ(static_cast<int64_t>(calls[0].args[4]), -1);  // update timeline
    EXPECT_EQ(calls[0].args[5], 0u);                         // no out fence
    EXPECT_EQ(calls[0].args[6], 0x1020000u);
    EXPECT_EQ(calls[0].args[7], 0u);

    EXPECT_EQ(vkResetEvent(w_.device, e), VK_SUCCESS);
    EXPECT_EQ(Value(Prim(e)), 0x555u);
    EXPECT_EQ(vkGetEventStatus(w_.device, e), VK_EVENT_RESET);
    // In manual mode the wake-up kick queued by vkSetEvent has been pending since then and runs
    // only here, after the host reset.
    SvcTestFirmwareRunReady();
    // The wake-up kick ran after the reset and must not have set the event again.
    EXPECT_EQ(vkGetEventStatus(w_.device, e), VK_EVENT_RESET);

    vkDestroyEvent(w_.device, e, nullptr);
    // The event is already destroyed, so TearDown must not find it in the list.
    events_.clear();
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims);
}

TEST_F(EventTest, StatusOfAnUnknownValueIsSetAfterTheAssert) {
    VkEvent e = NewEvent();
    // 0x123 is neither 0x555 nor 0x666. The query logs the assert and then reports the event as
    // set, so an unknown value is not treated as reset.
    LMCSRVSyncPrimSet(Prim(e), 0x123);
    AndroidLogClear();
    EXPECT_EQ(vkGetEventStatus(w_.device, e), VK_EVENT_SET);
    EXPECT_TRUE(Logged("<VeskAssert> (ui32Value == EVENT_SYNC_SET) Event object in unknown state"));
}

TEST_F(EventTest, CreationAndSetFailures) {
    const int prims = SvcTestLiveHandles("sync_prim");
    VkEventCreateInfo info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO, nullptr, 0};
    FailingAllocator alloc;
    // Fails the next prim allocation. If the event's host memory was taken by then, live being 0
    // afterwards shows that it was returned.
    SvcTestFailCall("LMCSRVSyncPrimAlloc", 1);
    VkEvent e = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateEvent(w_.device, &info, &alloc.callbacks, &e), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(Logged("Failed to allocate sync prim for event"));
    EXPECT_EQ(alloc.live, 0);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims);

    // Now the first host allocation fails, and the unchanged prim count shows that no prim is left
    // over from the attempt.
    alloc.failIn = 1;
    EXPECT_EQ(vkCreateEvent(w_.device, &info, &alloc.callbacks, &e), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims);

    // Wrong structure, flags and an extension are asserted and creation goes on.
    VkEventCreateInfo odd{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, &info, 1};
    AndroidLogClear();
    // This event is made with the counting callbacks and is not in events_, so the test destroys
    // it itself and passes the same callbacks, as Vulkan requires.
    ASSERT_EQ(vkCreateEvent(w_.device, &odd, &alloc.callbacks, &e), VK_SUCCESS);
    EXPECT_TRUE(Logged("<VeskAssert> (pCreateInfo->flags == 0) Unknown flag"));
    EXPECT_TRUE(Logged("<VeskAssert> (0) Unexpected structure type: 8, expected VK_STRUCTURE_TYPE_EVENT_CREATE_INFO"));
    EXPECT_TRUE(Logged("Extensions not supported for VK_STRUCTURE_TYPE_EVENT_CREATE_INFO"));

    // The wake-up kick is part of setting an event, so its failure becomes the result of
    // vkSetEvent.
    SvcTestFailCall("QLXKickSyncTransfer", 1);
    EXPECT_EQ(vkSetEvent(w_.device, e), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(Logged("QLXKickSyncTransfer failed"));
    vkDestroyEvent(w_.device, e, &alloc.callbacks);
    EXPECT_EQ(alloc.live, 0);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims);
}

// vkCmdSetEvent and vkCmdResetEvent make one event sub-command each; submitted, the firmware sets
// and then resets the event.
TEST_F(EventTest, RecordedSetAndResetRoundTrip) {
    VkEvent e = NewEvent();
    Begin();
    vkCmdSetEvent(w_.cmd, e, VK_PIPELINE_STAGE_TRANSFER_BIT);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    auto subs = SubCommands();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_EVENT));
    EXPECT_EQ(subs[0]->uPayload.sEvent.eKind, static_cast<uint32_t>(EVENT_SUB_COMMAND_SET));
    EXPECT_EQ(subs[0]->uPayload.sEvent.psSyncPrim, Prim(e));
    EXPECT_EQ(subs[0]->uPayload.sEvent.ui32StageMask, static_cast<uint32_t>(VK_PIPELINE_STAGE_TRANSFER_BIT));
    // The prim written here is the event's own, so the command buffer has nothing to list. A wait
    // or barrier makes a prim of its own and puts it on the sync list.
    EXPECT_EQ(subs[0]->psSyncList, nullptr);
    // An event sub-command is complete once recorded and leaves no open sub-command behind.
    EXPECT_EQ(w_.Cmd()->psCurrentSubCommand, nullptr);

    SvcTestClearCalls();
    Submit();
    auto kicks = KicksOn(EventContext());
    ASSERT_EQ(kicks.size(), 1u);
    // Only the first op is the recorded one, the write of 0x666 to the event's prim. Submission
    // adds its own ops after it.
    ExpectOp(kicks[0][0], kUpdate, Prim(e), 0, 0x666);
    EXPECT_EQ(vkGetEventStatus(w_.device, e), VK_EVENT_RESET);  // the firmware has not run yet
    SvcTestFirmwareRunReady();
    EXPECT_EQ(vkGetEventStatus(w_.device, e), VK_EVENT_SET);
    // The command buffer is recorded again next, and Vulkan forbids that while it is still
    // pending.
    WaitForQueueIdle(w_.Queue());

    // Beginning again drops the earlier recording, so the list below holds the reset alone.
    Begin();
    vkCmdResetEvent(w_.cmd, e, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    subs = SubCommands();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]->uPayload.sEvent.eKind, static_cast<uint32_t>(EVENT_SUB_COMMAND_RESET));
    SvcTestClearCalls();
    Submit();
    kicks = KicksOn(EventContext());
    ASSERT_EQ(kicks.size(), 1u);
    ExpectOp(kicks[0][0], kUpdate, Prim(e), 0, 0x555);
    SvcTestFirmwareRunReady();
    EXPECT_EQ(vkGetEventStatus(w_.device, e), VK_EVENT_RESET);
}

// A wait on three events: three checks for 0x666 and the update of its own prim to 0x999. The
// GPU holds the wait until the host has set all three.
TEST_F(EventTest, WaitOnThreeEventsHoldsUntilTheHostSetsThem) {
    VkEvent ev[3] = {NewEvent(), NewEvent(), NewEvent()};
    Begin();
    vkCmdWaitEvents(w_.cmd, 3, ev, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, nullptr, 0,
                    nullptr, 0, nullptr);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    auto subs = SubCommands();
    ASSERT_EQ(subs.size(), 1u);
    // A reference into the command buffer's own payload. It stays good through both rounds below
    // because the buffer is submitted twice but not recorded again.
    const SUB_COMMAND_EVENT& wait = subs[0]->uPayload.sEvent;
    EXPECT_EQ(wait.eKind, static_cast<uint32_t>(EVENT_SUB_COMMAND_WAIT));
    // One check for each of the three events plus the update of the wait's own prim makes four.
    ASSERT_EQ(wait.ui32SyncOpCount, 4u);
    for (int i = 0; i < 3; ++i) ExpectOp(wait.psSyncOps[i], kCheck, Prim(ev[i]), 0x666, 0);
    ExpectOp(wait.psSyncOps[3], kUpdate, wait.psSyncPrim, 0, 0x999);
    EXPECT_EQ(wait.ui32StageMask, static_cast<uint32_t>(VK_PIPELINE_STAGE_TRANSFER_BIT));
    std::string name;
    ASSERT_TRUE(SvcTestSyncPrimName(wait.psSyncPrim, &name));
    EXPECT_EQ(name, "WAIT EVENT");
    // 0x888 is the pending value of a wait's or barrier's prim, and 0x999 the value its kick
    // writes when it is done.
    EXPECT_EQ(Value(wait.psSyncPrim), 0x888u);
    ASSERT_NE(subs[0]->psSyncList, nullptr);
    // The sync list has a single item, the wait's prim. The event prims that it checks are not on
    // it.
    EXPECT_EQ(subs[0]->psSyncList->psSyncPrim, wait.psSyncPrim);
    EXPECT_EQ(subs[0]->psSyncList->psNext, nullptr);

    // The second round submits the same recording. Its prim then holds 0x999 from the first round
    // and has to go back to 0x888, or the wait would look finished before it ran.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // In the second round the events are still set from the first, and the wait would pass at
        // once without this reset.
        for (VkEvent e : ev) vkResetEvent(w_.device, e);
        Submit();
        EXPECT_EQ(Value(wait.psSyncPrim), 0x888u);  // a resubmission makes it pending again
        SvcTestFirmwareRunReady();
        EXPECT_EQ(Value(wait.psSyncPrim), 0x888u);
        EXPECT_FALSE(QueueWorkIdle(w_.Queue()));
        // Events 0 and 2 are set and the middle one is left out. The wait must still hold, so
        // neither the first nor the last check alone releases it.
        vkSetEvent(w_.device, ev[0]);
        vkSetEvent(w_.device, ev[2]);
        SvcTestFirmwareRunReady();
        EXPECT_EQ(Value(wait.psSyncPrim), 0x888u);
        vkSetEvent(w_.device, ev[1]);
        SvcTestFirmwareRunReady();
        EXPECT_EQ(Value(wait.psSyncPrim), 0x999u);
        EXPECT_TRUE(QueueWorkIdle(w_.Queue()));
    }
}

// GPU set, then a wait on it in the same command buffer: the wait runs once the set has.
TEST_F(EventTest, RecordedSetReleasesALaterWait) {
    VkEvent e = NewEvent();
    Begin();
    vkCmdSetEvent(w_.cmd, e, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    vkCmdWaitEvents(w_.cmd, 1, &e, 0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
    vkCmdResetEvent(w_.cmd, e, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    ASSERT_EQ(SubCommands().size(), 3u);
    Submit();
    // One run takes the event to 0x666, which satisfies the wait's check, then the wait's prim to
    // 0x999, and last the event to 0x555. A reset that overtook the wait would leave the wait at
    // 0x888 and the queue busy.
    SvcTestFirmwareRunReady();
    EXPECT_TRUE(QueueWorkIdle(w_.Queue()));
    EXPECT_EQ(vkGetEventStatus(w_.device, e), VK_EVENT_RESET);
    EXPECT_EQ(Value(SubCommands()[1]->uPayload.sEvent.psSyncPrim), 0x999u);
}

// The firmware on its own thread: the queue's idle wait ends once another thread sets the event
// the submitted wait holds on, and the GPU's set that follows is seen by the host.
TEST_F(EventTest, ThreadedWaitEndsWhenAnotherThreadSetsTheEvent) {
    VkEvent gate = NewEvent(), done = NewEvent();
    Begin();
    vkCmdWaitEvents(w_.cmd, 1, &gate, 0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
    vkCmdSetEvent(w_.cmd, done, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    Submit();
    // The firmware leaves manual mode only after the submit, and from here it runs without calls
    // to SvcTestFirmwareRunReady.
    SvcTestFirmwareSetManual(false);
    std::thread setter([&] {
        // The pause makes it likely that the main thread is already in vkQueueWaitIdle when the
        // event is set. The checks hold in either order: if the set comes first, the wait simply
        // passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(vkSetEvent(w_.device, gate), VK_SUCCESS);
    });
    EXPECT_EQ(vkQueueWaitIdle(w_.queue), VK_SUCCESS);
    // A std::thread that is still joinable when destroyed ends the program, so the setter is
    // joined before anything that could leave the test.
    setter.join();
    EXPECT_EQ(vkGetEventStatus(w_.device, done), VK_EVENT_SET);
    EXPECT_EQ(Value(SubCommands()[0]->uPayload.sEvent.psSyncPrim), 0x999u);
    // Back to the manual mode that the fixture works in.
    SvcTestFirmwareSetManual(true);
}

// A barrier records one op, the update of its own prim, with its source and destination stages;
// submitted, its kick follows the queue's last kick of each engine its source stages name, and
// checks none of the command buffer's own prims.
TEST_F(EventTest, BarrierFollowsTheQueuesLastKicksOfItsSourceStages) {
    // These serve both as members of a case's expected set and as indexes into the values array
    // below.
    enum Engine { kTA, k3D, kCompute };
    struct Case {
        VkPipelineStageFlags src;
        std::set<int> checks;
    } const cases[] = {
        {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, {}},
        {VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, {kTA}},
        {VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT, {kTA, kCompute}},  // indirect draws and dispatches read there
        {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, {k3D}},
        {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, {kCompute}},
        {VK_PIPELINE_STAGE_TRANSFER_BIT, {}},  // no transfer submitted
        {VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, {kTA, k3D}},
        {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, {kTA, k3D, kCompute}},
        {VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, {kTA, k3D, kCompute}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Begin();
        // One graphics and one compute sub-command give the queue a TA, a 3D and a compute kick
        // for the barrier to follow. The barrier comes third, which is why it is subs[2].
        ASSERT_NE(AddGraphicsSubCommand(w_.Cmd()), nullptr);
        ASSERT_NE(AddComputeSubCommand(w_.Cmd()), nullptr);
        vkCmdPipelineBarrier(w_.cmd, c.src, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 0,
                             nullptr);
        ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
        auto subs = SubCommands();
        ASSERT_EQ(subs.size(), 3u);
        const SUB_COMMAND_EVENT& barrier = subs[2]->uPayload.sEvent;
        EXPECT_EQ(barrier.eKind, static_cast<uint32_t>(EVENT_SUB_COMMAND_BARRIER));
        ASSERT_EQ(barrier.ui32SyncOpCount, 1u);
        ExpectOp(barrier.psSyncOps[0], kUpdate, barrier.psSyncPrim, 0, 0x999);
        EXPECT_EQ(barrier.ui32SrcStageMask, c.src);
        EXPECT_EQ(barrier.ui32StageMask, static_cast<uint32_t>(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT));
        std::string name;
        ASSERT_TRUE(SvcTestSyncPrimName(barrier.psSyncPrim, &name));
        EXPECT_EQ(name, "GRAPHICS_PIPELINE BARRIER");
        EXPECT_EQ(Value(barrier.psSyncPrim), 0x888u);
        ASSERT_NE(subs[2]->psSyncList, nullptr);
        EXPECT_EQ(subs[2]->psSyncList->psSyncPrim, barrier.psSyncPrim);

        SvcTestClearCalls();
        Submit();
        // The values of the queue's TA, 3D and compute kicks, from their update ops.
        uint32_t values[3] = {};
        const std::vector<SvcCall> ta = SvcTestCallsOf("QLXKickTA");
        ASSERT_EQ(ta.size(), 1u);
        TA_KICK_DATA kick;
        // The record is a plain run of bytes. Its size is checked first, and the copy into a real
        // TA_KICK_DATA avoids reading through a pointer that may not be aligned. The structure
        // carries the ops of both halves, TA and 3D.
        ASSERT_GE(ta[0].records[0].size(), sizeof(kick));
        std::memcpy(&kick, ta[0].records[0].data(), sizeof(kick));
        for (const auto& op : Ops(kick.asTAOps, kick.ui32TAOpCount)) {
            // The shift keeps only the kind byte. An op such as the recorded update to 0x999 has a
            // top byte of 0, so its low bits play no part in the comparison.
            if (op.ui32UpdateValue >> 24 == SYNC_COMMAND_KIND_TA) values[kTA] = op.ui32UpdateValue;
        }
        for (const auto& op : Ops(kick.as3DOps, kick.ui323DOpCount)) {
            if (op.ui32UpdateValue >> 24 == SYNC_COMMAND_KIND_3D) values[k3D] = op.ui32UpdateValue;
        }
        const std::vector<SvcCall> cdm = SvcTestCallsOf("QLXKickCDM");
        ASSERT_EQ(cdm.size(), 1u);
        for (const auto& op : Ops(cdm[0].records[1])) {
            if (op.ui32UpdateValue >> 24 == SYNC_COMMAND_KIND_COMPUTE) values[kCompute] = op.ui32UpdateValue;
        }
        const auto kicks = KicksOn(EventContext());
        ASSERT_EQ(kicks.size(), 1u);
        std::set<int> checked;
        for (const auto& op : kicks[0]) {
            if (op.ui32Flags != kCheck) continue;
            for (int e : {kTA, k3D, kCompute}) {
                // Checks are matched to kicks by value. The test against 0 keeps a kick that was
                // not found from matching a check op whose value is 0.
                if (values[e] != 0 && op.ui32CheckValue == values[e]) checked.insert(e);
            }
            for (const SUB_COMMAND* sub : {subs[0], subs[1]}) {
                // The lists of the graphics and compute sub-commands hold the prims made while
                // recording. The barrier has to wait on the queue's sync commands, so none of
                // these prims may turn up in its checks.
                for (const SYNC_LIST_ITEM* item = sub->psSyncList; item; item = item->psNext) {
                    EXPECT_NE(op.psSyncPrim, item->psSyncPrim) << "a check of the command buffer's own prim";
                }
            }
        }
        // Set equality catches a missing dependency and a needless one alike. The draw-indirect
        // case, for example, must give exactly the TA and compute entries, so a check of the 3D
        // kick would fail it.
        EXPECT_EQ(checked, c.checks);
        SvcTestFirmwareRunReady();
        EXPECT_EQ(Value(barrier.psSyncPrim), 0x999u);
        // The queue must be idle here, because the next case records the same command buffer
        // again.
        EXPECT_TRUE(QueueWorkIdle(w_.Queue()));
    }
}

// Back-to-back barriers outside a pass share one sub-command and one sync prim: the later one adds
// its source and destination stages. Anything recorded between keeps them apart.
TEST_F(EventTest, ConsecutiveBarriersShareOneSyncPrim) {
    Begin();
    ASSERT_NE(AddGraphicsSubCommand(w_.Cmd()), nullptr);
    ASSERT_NE(AddComputeSubCommand(w_.Cmd()), nullptr);
    // Counted after the graphics and compute sub-commands, so that any prims they made are left
    // out of the difference.
    const int prims = SvcTestLiveHandles("sync_prim");
    vkCmdPipelineBarrier(w_.cmd, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, 0, nullptr);
    // With the barrier above this makes four in a row, and together they may cost one prim.
    for (int i = 0; i < 3; ++i) {
        vkCmdPipelineBarrier(w_.cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    }
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims + 1);
    auto subs = SubCommands();
    ASSERT_EQ(subs.size(), 3u);
    const SUB_COMMAND_EVENT& barrier = subs[2]->uPayload.sEvent;
    ASSERT_EQ(barrier.ui32SyncOpCount, 1u);
    ExpectOp(barrier.psSyncOps[0], kUpdate, barrier.psSyncPrim, 0, 0x999);
    // The vertex stage is named by all four barriers and the compute stage by the last three. The
    // merged mask is the OR of them, so repeats change nothing.
    EXPECT_EQ(barrier.ui32SrcStageMask,
              static_cast<uint32_t>(VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT));
    EXPECT_EQ(barrier.ui32StageMask,
              static_cast<uint32_t>(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT));
    ASSERT_NE(AddComputeSubCommand(w_.Cmd()), nullptr);
    vkCmdPipelineBarrier(w_.cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                         0, nullptr, 0, nullptr);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    // Graphics, compute, the merged barrier, the compute added in between, and a new barrier. Had
    // the last barrier joined the earlier one, the count would be 4 and the second compute's work
    // would be outside its source.
    EXPECT_EQ(SubCommands().size(), 5u);
}

// A barrier with compute stages, or the draw-indirect stage at which an indirect dispatch reads its
// group counts, follows the compute work before it in its command buffer and on the queue.
TEST_F(EventTest, SubmittedBarrierFollowsTheComputeWorkBeforeIt) {
    // Both source masks must give the same dependency on compute. The command buffer is recorded
    // anew for each, after the previous pass has left the queue idle.
    for (VkPipelineStageFlags src : {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT}) {
        SCOPED_TRACE(src);
        Begin();
        ASSERT_NE(AddComputeSubCommand(w_.Cmd()), nullptr);
        vkCmdPipelineBarrier(w_.cmd, src, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 0, nullptr);
        ASSERT_NE(AddComputeSubCommand(w_.Cmd()), nullptr);
        ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
        auto subs = SubCommands();
        ASSERT_EQ(subs.size(), 3u);
        // The barrier sits between the two compute sub-commands, so it is subs[1] here.
        const LMCSRV_SYNC_PRIM barrierPrim = subs[1]->uPayload.sEvent.psSyncPrim;
        SvcTestClearCalls();
        Submit();
        auto kicks = KicksOn(EventContext());
        ASSERT_EQ(kicks.size(), 1u);
        // Own update, sync command, ordering, the queue's last compute kick.
        ASSERT_EQ(kicks[0].size(), 4u);
        ExpectOp(kicks[0][0], kUpdate, barrierPrim, 0, 0x999);
        // The barrier kick's own sync command. Later work waits for the barrier by checking this
        // prim for this value, as the last expectation on laterOps shows.
        const LMCSRV_CLIENT_SYNC_PRIM_OP barrierSync = kicks[0][1];
        EXPECT_EQ(barrierSync.ui32UpdateValue >> 24, static_cast<uint32_t>(SYNC_COMMAND_KIND_BARRIER));
        const std::vector<SvcCall> computeKicks = SvcTestCallsOf("QLXKickCDM");
        ASSERT_EQ(computeKicks.size(), 2u);
        const auto firstOps = Ops(computeKicks[0].records[1]);
        ASSERT_GE(firstOps.size(), 2u);
        // Op 1 of the first compute kick is the update that marks it finished. The barrier checks
        // the same prim for the same value, so it cannot complete ahead of that kick.
        ExpectOp(kicks[0][3], kCheck, firstOps[1].psSyncPrim, firstOps[1].ui32UpdateValue, 0);
        // The ordering kick checks nothing more; the later compute kick checks the barrier's kick.
        auto ordering = KicksOn(w_.Queue()->ahTransferContexts[QUEUE_TRANSFER_ORDERING]);
        ASSERT_EQ(ordering.size(), 3u);
        EXPECT_EQ(ordering[2].size(), 1u);
        const auto laterOps = Ops(computeKicks[1].records[1]);
        ASSERT_FALSE(laterOps.empty());
        // This closes the chain: the first compute kick releases the barrier, and the barrier's
        // value releases the second compute kick.
        ExpectOp(laterOps.back(), kCheck, barrierSync.psSyncPrim, barrierSync.ui32UpdateValue, 0);
        SvcTestFirmwareRunReady();
        EXPECT_EQ(Value(barrierPrim), 0x999u);
        EXPECT_TRUE(QueueWorkIdle(w_.Queue()));
    }
}

TEST_F(EventTest, BarrierWithNoSourceStagesRecordsNothingEvenWhenNotRecording) {
    AndroidLogClear();
    // The buffer has not been begun, yet the log stays empty. An empty source mask returns before
    // the check of the recording state, which would otherwise log a message as in RecordingGuard.
    vkCmdPipelineBarrier(w_.cmd, 0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_TRUE(Log().empty());
    Begin();
    vkCmdPipelineBarrier(w_.cmd, 0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    EXPECT_TRUE(SubCommands().empty());
}

// Inside a render pass a wait or barrier becomes a node of the open graphics sub-command.
TEST_F(EventTest, WaitAndBarrierInsideARenderPassAddNoSubCommand) {
    VkEvent ev[2] = {NewEvent(), NewEvent()};
    Begin();
    COMMAND_BUFFER* cb = w_.Cmd();
    // The sub-command is opened directly, without a real render pass. The non-null pass pointer
    // set below is what makes the wait and the barrier take the in-pass path.
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    SUB_COMMAND* graphics = cb->psCurrentSubCommand;
    cb->sCurrentRenderPassInfo.psRenderPass = reinterpret_cast<RENDER_PASS*>(0x1000);  // never read
    vkCmdWaitEvents(w_.cmd, 2, ev, 0, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
    vkCmdPipelineBarrier(w_.cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, 0, nullptr);
    // Cleared before anything else runs, since the pointer does not refer to a real object.
    cb->sCurrentRenderPassInfo.psRenderPass = nullptr;
    EXPECT_EQ(cb->eBuildError, VK_SUCCESS);
    ASSERT_EQ(SubCommands().size(), 1u);
    EXPECT_EQ(cb->psCurrentSubCommand, graphics);

    const IN_PASS_SYNC_NODE* wait = graphics->uPayload.sGraphics.psWaitEventsInPass;
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->psNext, nullptr);
    // Two checks, one per event, and the update of the wait's own prim, which is therefore at
    // index 2.
    ASSERT_EQ(wait->ui32SyncOpCount, 3u);
    ExpectOp(wait->psSyncOps[0], kCheck, Prim(ev[0]), 0x666, 0);
    ExpectOp(wait->psSyncOps[1], kCheck, Prim(ev[1]), 0x666, 0);
    EXPECT_EQ(wait->ui32StageMask, static_cast<uint32_t>(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT));
    const IN_PASS_SYNC_NODE* barrier = graphics->uPayload.sGraphics.psBarriersInPass;
    ASSERT_NE(barrier, nullptr);
    ASSERT_EQ(barrier->ui32SyncOpCount, 1u);
    EXPECT_EQ(barrier->psSyncOps[0].ui32Flags, kUpdate);
    EXPECT_EQ(barrier->ui32StageMask, static_cast<uint32_t>(VK_PIPELINE_STAGE_VERTEX_SHADER_BIT));
    // Both prims are on the graphics sub-command's sync list, newest first.
    ASSERT_NE(graphics->psSyncList, nullptr);
    EXPECT_EQ(graphics->psSyncList->psSyncPrim, barrier->psSyncOps[0].psSyncPrim);
    ASSERT_NE(graphics->psSyncList->psNext, nullptr);
    EXPECT_EQ(graphics->psSyncList->psNext->psSyncPrim, wait->psSyncOps[2].psSyncPrim);
    cb->psCurrentSubCommand = nullptr;  // the pass state to end it is not part of this test
    // Without an open graphics sub-command the wait cannot go into one: it becomes an event
    // sub-command of its own rather than a node in another type's payload.
    cb->sCurrentRenderPassInfo.psRenderPass = reinterpret_cast<RENDER_PASS*>(0x1000);
    vkCmdWaitEvents(w_.cmd, 1, ev, 0, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
    cb->sCurrentRenderPassInfo.psRenderPass = nullptr;
    auto subs = SubCommands();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[1]->eType, static_cast<uint32_t>(SUB_COMMAND_TYPE_EVENT));
    // One check and one update, as for a wait recorded outside a pass.
    EXPECT_EQ(subs[1]->uPayload.sEvent.ui32SyncOpCount, 2u);
    // The node list of the earlier graphics sub-command still starts with the same node, so the
    // second wait was not added to it.
    EXPECT_EQ(graphics->uPayload.sGraphics.psWaitEventsInPass, wait);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    // TearDown checks that freeing the command buffer's sub-commands freed both prims.
}

// Closes the open graphics sub-command the way the render-pass end does for these tests' purpose:
// terminate words and the kick's sync prims.
void CloseGraphics(COMMAND_BUFFER* cb) {
    SUB_COMMAND* sc = cb->psCurrentSubCommand;
    ASSERT_EQ(AddVDMControlStreamTerminate(cb, kTerminateStateWords), VK_SUCCESS);
    ASSERT_EQ(SetupTAKickSyncPrims(cb, sc), VK_SUCCESS);
    sc->uPayload.sGraphics.sTAKick.ui32Flags |= TA_KICK_FLAG_BASE;
    sc->uPayload.sGraphics.sTAKick.ui64VDMControlStreamAddr = sc->uPayload.sGraphics.sControlStreamAddr;
    // With no current sub-command, vkEndCommandBuffer does not try to end the graphics one, which
    // would need pass state that these tests do not set up.
    cb->psCurrentSubCommand = nullptr;
}

// Submitted, a wait recorded inside the pass holds the pass's TA half until the host sets the
// event; its prim and the in-pass barrier's read done once the pass has run.
TEST_F(EventTest, WaitInsideAPassHoldsThePassUntilTheEventIsSet) {
    VkEvent e = NewEvent();
    Begin();
    COMMAND_BUFFER* cb = w_.Cmd();
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    SUB_COMMAND* graphics = cb->psCurrentSubCommand;
    cb->sCurrentRenderPassInfo.psRenderPass = reinterpret_cast<RENDER_PASS*>(0x1000);  // never read
    vkCmdWaitEvents(w_.cmd, 1, &e, 0, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
    vkCmdPipelineBarrier(w_.cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, 0, nullptr);
    cb->sCurrentRenderPassInfo.psRenderPass = nullptr;
    CloseGraphics(cb);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    // With one event the node holds its check at index 0 and the update of the wait's own prim at
    // index 1.
    const LMCSRV_SYNC_PRIM waitPrim = graphics->uPayload.sGraphics.psWaitEventsInPass->psSyncOps[1].psSyncPrim;
    const LMCSRV_SYNC_PRIM barrierPrim = graphics->uPayload.sGraphics.psBarriersInPass->psSyncOps[0].psSyncPrim;

    SvcTestClearCalls();
    Submit();
    auto calls = SvcTestCallsOf("QLXKickTA");
    ASSERT_EQ(calls.size(), 1u);
    TA_KICK_DATA sent;
    std::memcpy(&sent, calls[0].records[0].data(), sizeof(sent));
    // The six are one recorded update, the wait's check and update, the barrier's update, the sync
    // command and the ordering op. The in-pass ops therefore sit at indexes 1 to 3.
    ASSERT_EQ(sent.ui32TAOpCount, 6u);  // recorded update, in-pass ops, sync command, ordering
    ExpectOp(sent.asTAOps[1], kCheck, Prim(e), 0x666, 0);
    ExpectOp(sent.asTAOps[2], kUpdate, waitPrim, 0, 0x999);
    ExpectOp(sent.asTAOps[3], kUpdate, barrierPrim, 0, 0x999);
    // The in-pass and queue ops exist only in the kick that was sent. The recorded kick is back to
    // its single op, so a further submit would not pile new ops on top of old ones.
    EXPECT_EQ(graphics->uPayload.sGraphics.sTAKick.ui32TAOpCount, 1u);  // restored

    // The event is still reset, so its check holds back the TA half. The wait's update to 0x999 is
    // in the same kick and is held with it.
    SvcTestFirmwareRunReady();
    EXPECT_EQ(Value(waitPrim), 0x888u);
    EXPECT_FALSE(QueueWorkIdle(w_.Queue()));
    vkSetEvent(w_.device, e);
    SvcTestFirmwareRunReady();
    EXPECT_EQ(Value(waitPrim), 0x999u);
    EXPECT_EQ(Value(barrierPrim), 0x999u);
    EXPECT_TRUE(QueueWorkIdle(w_.Queue()));
}

// More in-pass ops than the TA half can carry fail the submit rather than overrun its array.
TEST_F(EventTest, InPassOpsBeyondTheKicksArrayFailTheSubmit) {
    std::vector<VkEvent> ev;
    // Thirty events give thirty checks and one update, 31 in-pass ops, before submission adds any
    // of its own.
    for (int i = 0; i < 30; ++i) ev.push_back(NewEvent());
    Begin();
    COMMAND_BUFFER* cb = w_.Cmd();
    ASSERT_EQ(StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS), VK_SUCCESS);
    cb->sCurrentRenderPassInfo.psRenderPass = reinterpret_cast<RENDER_PASS*>(0x1000);
    vkCmdWaitEvents(w_.cmd, 30, ev.data(), 0, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, nullptr, 0, nullptr, 0,
                    nullptr);
    cb->sCurrentRenderPassInfo.psRenderPass = nullptr;
    CloseGraphics(cb);
    ASSERT_EQ(vkEndCommandBuffer(w_.cmd), VK_SUCCESS);
    // Built here because the Submit helper asserts success and this submit has to fail.
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w_.cmd, 0, nullptr};
    AndroidLogClear();
    EXPECT_EQ(vkQueueSubmit(w_.queue, 1, &info, VK_NULL_HANDLE), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_TRUE(Logged("ui32NumClientsSyncs exceeded array size"));
    // The limit is found before the kick is sent, so no partly filled TA kick reaches the
    // firmware.
    EXPECT_TRUE(SvcTestCallsOf("QLXKickTA").empty());
}

TEST_F(EventTest, RecordingGuard) {
    VkEvent e = NewEvent();
    AndroidLogClear();
    vkCmdSetEvent(w_.cmd, e, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    vkCmdWaitEvents(w_.cmd, 1, &e, 0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
    // The whole log is compared, so each call must give its message once and nothing else.
    EXPECT_EQ(Log(), (std::vector<std::string>{"Command buffer is not in building state",
                                               "Command buffer is not in building state"}));
    Begin();
    // Puts the buffer in the state that an earlier failed command would leave, without having to
    // make one fail.
    w_.Cmd()->eBuildError = VK_ERROR_OUT_OF_HOST_MEMORY;
    AndroidLogClear();
    vkCmdResetEvent(w_.cmd, e, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    vkCmdPipelineBarrier(w_.cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                         nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(Log(), (std::vector<std::string>{"Skipping function as command buffer has previous build error",
                                               "Skipping function as command buffer has previous build error"}));
    EXPECT_TRUE(SubCommands().empty());
    // The stored error outlives the skipped commands and comes out as the result of ending the
    // buffer.
    EXPECT_EQ(vkEndCommandBuffer(w_.cmd), VK_ERROR_OUT_OF_HOST_MEMORY);
}

// Each allocation of a wait or barrier failing in turn: the sticky error, the message, and
// nothing left behind.
TEST_F(EventTest, WaitAndBarrierFailuresFreeWhatTheyMade) {
    VkEvent e = NewEvent();
    FailingAllocator alloc;
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    VkCommandPool pool = VK_NULL_HANDLE;
    // The pool is given the counting callbacks so that host allocations made while recording into
    // its buffer pass through them and can be made to fail.
    ASSERT_EQ(vkCreateCommandPool(w_.device, &poolInfo, &alloc.callbacks, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo cbInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                       VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(w_.device, &cbInfo, &cmd), VK_SUCCESS);
    const int prims = SvcTestLiveHandles("sync_prim");

    // The cases follow the order in which a command takes its resources: the op array, the prim,
    // the sync list item, the sub-command. The later the failure, the more there is to undo.
    struct Case {
        bool barrier;
        int hostFail;  // Nth host allocation fails (0: none)
        bool primFail;
        VkResult result;
        // Null where no message is checked.
        const char* message;
    } const cases[] = {
        {false, 1, false, VK_ERROR_OUT_OF_HOST_MEMORY, "Failed to allocate memory for event sync list"},
        {false, 0, true, VK_ERROR_OUT_OF_DEVICE_MEMORY, "Failed to create wait sync"},
        {false, 2, false, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr},  // the sync list item
        {false, 3, false, VK_ERROR_OUT_OF_HOST_MEMORY, "Failed to allocate sub command"},
        {true, 1, false, VK_ERROR_OUT_OF_HOST_MEMORY, "Failed to allocate memory for pipeline event sync list"},
        {true, 0, true, VK_ERROR_OUT_OF_DEVICE_MEMORY, "Failed to create barrier sync"},
        {true, 2, false, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr},
        {true, 3, false, VK_ERROR_OUT_OF_HOST_MEMORY, "Failed to allocate sub command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.barrier << " " << c.hostFail << " " << c.primFail);
        // Beginning again clears the error left by the previous case, so each case ends with its
        // own result.
        Begin(cmd);
        // Taken after the begin, so that only what the tested command leaves behind counts.
        const int live = alloc.live;
        AndroidLogClear();
        // Armed last, so that the count starts at the command's own first allocation.
        alloc.failIn = c.hostFail;
        if (c.primFail) SvcTestFailCall("LMCSRVSyncPrimAlloc", 1);
        if (c.barrier) {
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                                 nullptr, 0, nullptr, 0, nullptr);
        } else {
            vkCmdWaitEvents(cmd, 1, &e, 0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
        }
        // Both kinds of fault are disarmed before the checks, so that one which was not used up
        // cannot fail the end of the buffer or the next case.
        alloc.failIn = 0;
        SvcTestClearFaults();
        EXPECT_EQ(alloc.live, live);
        EXPECT_EQ(SvcTestLiveHandles("sync_prim"), prims);
        EXPECT_TRUE(SubCommands(cmd).empty());
        if (c.message) {
            EXPECT_TRUE(Logged(c.message));
        }
        // The recording commands return nothing, so this is where the application learns of the
        // failure.
        EXPECT_EQ(vkEndCommandBuffer(cmd), c.result);
    }
    // Destroying the pool also frees its command buffer. With that done, the count must be back to
    // zero for everything made through these callbacks.
    vkDestroyCommandPool(w_.device, pool, &alloc.callbacks);
    EXPECT_EQ(alloc.live, 0);
}

}  // namespace
