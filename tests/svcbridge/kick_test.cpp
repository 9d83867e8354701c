// The simulated firmware of the services stand-in: ordering per context, independent contexts,
// check and update operations, fences, deep copies, compute-stream walks and the kick trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "svcbridge.h"
#include "svcbridge_kick.h"
#include "svcbridge_tq.h"
#include "svcbridge_test.h"
#include "sync_test.h"
#include "temp_dir.h"

namespace {

constexpr uint32_t kCheck = LMCSRV_SYNC_PRIM_OP_CHECK;
constexpr uint32_t kUpdate = LMCSRV_SYNC_PRIM_OP_UPDATE;

class KickTest : public ::testing::Test {
protected:
    void SetUp() override {
        SvcTestReset();
        SvcTestFirmwareSetManual(true);
        SvcTestFirmwareClearHistory();
        ASSERT_EQ(LMCSRVConnect(&conn), LMCSRV_OK);
        ASSERT_EQ(LMCSRVCreateDeviceMemContext(conn, &devmem), LMCSRV_OK);
        ASSERT_EQ(LMCSRVSyncPrimContextCreate(conn, &syncs), LMCSRV_OK);
        for (QLX_TRANSFER_CONTEXT* t : {&tq1, &tq2}) {
            QLX_TRANSFER_CONTEXT_CREATE create{devmem, 0, 0};
            ASSERT_EQ(QLXCreateTransferContext(conn, &create, t), LMCSRV_OK);
        }
        QLX_RENDER_CONTEXT_CREATE rc{0, 0, devmem, 0, 0, 1};
        ASSERT_EQ(QLXCreateRenderContext(conn, &rc, &render), LMCSRV_OK);
        QLX_COMPUTE_CONTEXT_CREATE cc{0, devmem, 0};
        ASSERT_EQ(QLXCreateComputeContext(conn, &cc, &compute), LMCSRV_OK);
    }
    void TearDown() override {
        SvcTestFirmwareDiscard();
        for (LMCSRV_SYNC_PRIM p : prims) EXPECT_EQ(LMCSRVSyncPrimFree(p), LMCSRV_OK);
        EXPECT_EQ(LMCSRVSyncPrimContextDestroy(syncs), LMCSRV_OK);
        EXPECT_EQ(QLXDestroyComputeContext(conn, compute), LMCSRV_OK);
        EXPECT_EQ(QLXDestroyRenderContext(conn, render), LMCSRV_OK);
        EXPECT_EQ(QLXDestroyTransferContext(tq1), LMCSRV_OK);
        EXPECT_EQ(QLXDestroyTransferContext(tq2), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDestroyDeviceMemContext(devmem), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDisconnect(conn), LMCSRV_OK);
        SvcTestFirmwareSetManual(false);
        SvcTestReset();
    }
    LMCSRV_SYNC_PRIM Prim(uint32_t value, const char* name = "test") {
        LMCSRV_SYNC_PRIM p = nullptr;
        EXPECT_EQ(LMCSRVSyncPrimAlloc(syncs, &p, name), LMCSRV_OK);
        EXPECT_EQ(LMCSRVSyncPrimSet(p, value), LMCSRV_OK);
        prims.push_back(p);
        return p;
    }
    static uint32_t Value(LMCSRV_SYNC_PRIM p) { return __atomic_load_n(p->pui32LinAddr, __ATOMIC_ACQUIRE); }
    LMCSRV_ERROR Sync(QLX_TRANSFER_CONTEXT ctx, std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP> ops,
                      int checkFence = -1, int timeline = -1, int* outFence = nullptr,
                      const char* name = nullptr) {
        return QLXKickSyncTransfer(conn, ctx, ops.data(), static_cast<uint32_t>(ops.size()),
                                   checkFence, timeline, outFence, name, 0x1020000, 0);
    }

    LMCSRV_CONNECTION conn = nullptr;
    LMCSRV_DEVMEM_CONTEXT devmem = nullptr;
    LMCSRV_SYNC_PRIM_CONTEXT syncs = nullptr;
    QLX_TRANSFER_CONTEXT tq1 = nullptr, tq2 = nullptr;
    QLX_RENDER_CONTEXT render = nullptr;
    QLX_COMPUTE_CONTEXT compute = nullptr;
    std::vector<LMCSRV_SYNC_PRIM> prims;
};

TEST_F(KickTest, AKickWaitsForItsChecksThenWritesItsUpdates) {
    LMCSRV_SYNC_PRIM gate = Prim(0), done = Prim(0x888);
    ASSERT_EQ(Sync(tq1, {{kCheck, gate, 7, 0}, {kUpdate, done, 0, 0x999}}), LMCSRV_OK);
    EXPECT_EQ(SvcTestFirmwarePending(), 1u);
    EXPECT_EQ(SvcTestLiveHandles("kick"), 1);
    EXPECT_FALSE(SvcTestFirmwareStep());
    EXPECT_EQ(Value(done), 0x888u);

    ASSERT_EQ(LMCSRVSyncPrimSet(gate, 7), LMCSRV_OK);  // a host write re-evaluates the kick
    EXPECT_TRUE(SvcTestFirmwareStep());
    EXPECT_EQ(Value(done), 0x999u);
    EXPECT_EQ(SvcTestFirmwarePending(), 0u);
    EXPECT_EQ(SvcTestLiveHandles("kick"), 0);
}

// Long runs hold a bounded record: the call log keeps its latest 4096 calls and the history its
// latest 4096 steps, the newest last.
TEST_F(KickTest, TheCallLogAndHistoryKeepOnlyTheLatestEntries) {
    LMCSRV_SYNC_PRIM done = Prim(0);
    SvcTestClearCalls();
    for (uint32_t i = 1; i <= 5000; ++i) {
        ASSERT_EQ(Sync(tq1, {{kUpdate, done, 0, i}}), LMCSRV_OK);
        ASSERT_TRUE(SvcTestFirmwareStep());
    }
    const auto calls = SvcTestCallsOf("QLXKickSyncTransfer");
    ASSERT_EQ(calls.size(), 4096u);
    LMCSRV_CLIENT_SYNC_PRIM_OP last;
    std::memcpy(&last, calls.back().records[0].data(), sizeof(last));
    EXPECT_EQ(last.ui32UpdateValue, 5000u);
    const auto history = SvcTestFirmwareHistory();
    ASSERT_EQ(history.size(), 4096u);
    EXPECT_EQ(history.back().seq - history.front().seq, 4095u);
    EXPECT_EQ(Value(done), 5000u);
}

TEST_F(KickTest, KicksOfOneContextRunInOrderAndContextsAreIndependent) {
    LMCSRV_SYNC_PRIM gate = Prim(0), a = Prim(0), b = Prim(0), c = Prim(0);
    ASSERT_EQ(Sync(tq1, {{kCheck | kUpdate, gate, 1, 2}, {kUpdate, a, 0, 1}}), LMCSRV_OK);
    ASSERT_EQ(Sync(tq1, {{kUpdate, b, 0, 1}}), LMCSRV_OK);  // ready, but behind the blocked one
    ASSERT_EQ(Sync(tq2, {{kUpdate, c, 0, 1}}), LMCSRV_OK);  // another context: runs at once
    EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
    EXPECT_EQ(Value(c), 1u);
    EXPECT_EQ(Value(b), 0u);

    ASSERT_EQ(LMCSRVSyncPrimSet(gate, 1), LMCSRV_OK);
    EXPECT_EQ(SvcTestFirmwareRunReady(), 2u);
    EXPECT_EQ(Value(gate), 2u);
    EXPECT_EQ(Value(a), 1u);
    EXPECT_EQ(Value(b), 1u);
    auto history = SvcTestFirmwareHistory();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].context, tq2);
    EXPECT_EQ(history[1].context, tq1);
    EXPECT_LT(history[1].seq, history[2].seq);
}

TEST_F(KickTest, TheTAKickRunsItsTAHalfThenIts3DHalfThenSignalsItsFence) {
    LMCSRV_SYNC_PRIM ta = Prim(0x888, "TA sync"), td = Prim(0x888, "TA sync"), gate3d = Prim(0);
    auto kick = std::make_unique<TA_KICK_DATA>();
    std::memset(kick.get(), 0, sizeof(*kick));
    kick->hRenderContext = render;
    kick->ui32TAOpCount = 1;
    kick->asTAOps[0] = {kUpdate, ta, 0, 0x999};
    kick->ui323DOpCount = 2;
    kick->as3DOps[0] = {kUpdate, td, 0, 0x999};
    kick->as3DOps[1] = {kCheck, gate3d, 5, 0};
    kick->i32FenceFd = -1;

    SyncTimeline* timeline = SyncTimelineCreate();  // any valid descriptor stands for the timeline
    int tlfd = SyncTimelineCreateFence(timeline, "tl", 0);
    int unused = 77, out = -2;
    ASSERT_EQ(QLXKickTA(conn, kick.get(), &unused, tlfd, &out, "3D"), LMCSRV_OK);
    EXPECT_EQ(unused, 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(SyncTestFenceName(out), "3D");

    EXPECT_TRUE(SvcTestFirmwareStep());  // TA half
    EXPECT_EQ(Value(ta), 0x999u);
    EXPECT_EQ(Value(td), 0x888u);
    EXPECT_FALSE(SvcTestFirmwareStep());  // 3D half waits for its check
    EXPECT_EQ(SyncTestFenceStatus(out), 0);

    ASSERT_EQ(LMCSRVSyncPrimSet(gate3d, 5), LMCSRV_OK);
    EXPECT_TRUE(SvcTestFirmwareStep());
    EXPECT_EQ(Value(td), 0x999u);
    EXPECT_EQ(SyncTestFenceStatus(out), 1);
    auto history = SvcTestFirmwareHistory();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].half, 0);
    EXPECT_EQ(history[1].half, 1);
    EXPECT_EQ(history[1].name, "3D");

    // Without a timeline there is no out fence.
    ASSERT_EQ(QLXKickTA(conn, kick.get(), &unused, -1, &out, "3D"), LMCSRV_OK);
    EXPECT_EQ(out, -1);
    close(tlfd);
    SyncTimelineDestroy(timeline);
}

TEST_F(KickTest, ASyncTransferWaitsForItsCheckFenceAndSignalsItsOutFence) {
    LMCSRV_SYNC_PRIM done = Prim(0xBBB);
    SyncTimeline* app = SyncTimelineCreate();
    int appFence = SyncTimelineCreateFence(app, "app", 1);
    int tl = SyncTimelineCreateFence(app, "tl", 0);
    int out = -2;
    ASSERT_EQ(Sync(tq1, {{kUpdate, done, 0, 0xCCC}}, appFence, tl, &out, "semaphore"), LMCSRV_OK);
    close(appFence);  // the caller's copy may go at once: the firmware holds its own
    ASSERT_GE(out, 0);
    EXPECT_FALSE(SvcTestFirmwareStep());
    SyncTimelineAdvance(app, 1);
    EXPECT_TRUE(SvcTestFirmwareStep());
    EXPECT_EQ(Value(done), 0xCCCu);
    EXPECT_EQ(SyncTestFenceStatus(out), 1);
    close(out);
    close(tl);
    SyncTimelineDestroy(app);
}

TEST_F(KickTest, KicksKeepDeepCopiesAndRefuseBadInput) {
    LMCSRV_SYNC_PRIM gate = Prim(0), a = Prim(0), b = Prim(0);
    std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP> ops = {{kCheck, gate, 1, 0}, {kUpdate, a, 0, 0x42}};
    ASSERT_EQ(QLXKickSyncTransfer(conn, tq1, ops.data(), 2, -1, -1, nullptr, nullptr, 0x1020000, 0),
              LMCSRV_OK);
    ops[1] = {kUpdate, b, 0, 0x43};  // the caller reuses its array at once
    auto calls = SvcTestCallsOf("QLXKickSyncTransfer");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].records.size(), 1u);
    ASSERT_EQ(calls[0].records[0].size(), 2 * sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP));
    LMCSRV_CLIENT_SYNC_PRIM_OP logged[2];
    std::memcpy(logged, calls[0].records[0].data(), sizeof(logged));
    EXPECT_EQ(logged[1].psSyncPrim, a);
    EXPECT_EQ(logged[1].ui32UpdateValue, 0x42u);
    ASSERT_EQ(LMCSRVSyncPrimSet(gate, 1), LMCSRV_OK);
    EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
    EXPECT_EQ(Value(a), 0x42u);
    EXPECT_EQ(Value(b), 0u);

    // A freed prim is refused and reported; so are foreign contexts and oversized op counts.
    LMCSRV_SYNC_PRIM dead = nullptr;
    ASSERT_EQ(LMCSRVSyncPrimAlloc(syncs, &dead, "dead"), LMCSRV_OK);
    ASSERT_EQ(LMCSRVSyncPrimFree(dead), LMCSRV_OK);
    const int misuse = SvcTestSyncPrimMisuse();
    EXPECT_EQ(Sync(tq1, {{kUpdate, dead, 0, 1}}), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(SvcTestSyncPrimMisuse(), misuse + 1);
    EXPECT_EQ(Sync(reinterpret_cast<QLX_TRANSFER_CONTEXT>(render), {{kUpdate, a, 0, 1}}),
              LMCSRV_ERROR_INVALID_PARAMS);
    CDM_KICK_DATA cdm{};
    LMCSRV_CLIENT_SYNC_PRIM_OP cdmOps[CDM_KICK_MAX_SYNC_OPS + 1] = {};
    cdm.hComputeContext = compute;
    cdm.psSyncOps = cdmOps;
    cdm.ui32SyncOpCount = CDM_KICK_MAX_SYNC_OPS + 1;
    EXPECT_EQ(QLXKickCDM(conn, &cdm), LMCSRV_ERROR_INVALID_PARAMS);
    SvcTestFailCall("QLXKickSyncTransfer", 1);
    EXPECT_EQ(Sync(tq1, {{kUpdate, a, 0, 1}}), LMCSRV_ERROR_INJECTED);
    EXPECT_EQ(SvcTestFirmwarePending(), 0u);
}

// A compute stream in device memory: two dispatch blocks, a pool link to a second block, the
// terminate word.
TEST_F(KickTest, TheComputeKickWalksItsControlStreamAcrossLinks) {
    LMCSRV_HEAP general = nullptr;
    ASSERT_EQ(LMCSRVFindHeapByName(devmem, "General", &general), LMCSRV_OK);
    LMCSRV_DEVMEM_ALLOC *first = nullptr, *second = nullptr;
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general, 256, 64, 0, "cs", &first), LMCSRV_OK);
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general, 256, 64, 0, "cs", &second), LMCSRV_OK);
    auto* w1 = static_cast<uint32_t*>(SvcTestDevAddrToHost(first->sDevVAddr));
    auto* w2 = static_cast<uint32_t*>(SvcTestDevAddrToHost(second->sDevVAddr));
    const uint32_t dispatch[7] = {0x00040008, 0x1008, 0x2000, 1, 0, 0, 0x40000000};
    std::memcpy(w1, dispatch, sizeof(dispatch));
    w1[7] = static_cast<uint32_t>(second->sDevVAddr >> 32) | 0x80000000u;
    w1[8] = static_cast<uint32_t>(second->sDevVAddr);
    std::memcpy(w2, dispatch, sizeof(dispatch));
    w2[3] = 3;
    w2[7] = 0x80000000u;

    LMCSRV_SYNC_PRIM done = Prim(0x888, "CDM sync");
    LMCSRV_CLIENT_SYNC_PRIM_OP ops[CDM_KICK_MAX_SYNC_OPS] = {{kUpdate, done, 0, 0x999}};
    CDM_KICK_DATA cdm{};
    cdm.hComputeContext = compute;
    cdm.ui64CDMControlStreamAddr = first->sDevVAddr;
    cdm.psSyncOps = ops;
    cdm.ui32SyncOpCount = 1;
    const test_support::TempDirectory dir;
    const std::string path = dir.File("kick_trace_cdm.txt");
    SvcTestSetKickTrace(path.c_str());
    ASSERT_EQ(QLXKickCDM(conn, &cdm), LMCSRV_OK);
    SvcTestSetKickTrace(nullptr);
    EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
    EXPECT_EQ(Value(done), 0x999u);
    auto history = SvcTestFirmwareHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].dispatches, 2u);
    EXPECT_FALSE(history[0].streamFault);

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    EXPECT_NE(t.find("QLXKickCDM"), std::string::npos);
    EXPECT_NE(t.find("\"CDM sync\" update 0x00000999"), std::string::npos);
    EXPECT_NE(t.find("groups 4 x 1 x 1"), std::string::npos);
    EXPECT_NE(t.find("terminate"), std::string::npos);

    // A stream that runs into unmapped memory faults, is reported and still completes.
    w2[7] = 0;
    w2[8] = 0;
    ASSERT_EQ(LMCSRVFreeDeviceMemMIW(second), LMCSRV_OK);
    ASSERT_EQ(LMCSRVSyncPrimSet(done, 0x888), LMCSRV_OK);
    ASSERT_EQ(QLXKickCDM(conn, &cdm), LMCSRV_OK);
    EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
    EXPECT_TRUE(SvcTestFirmwareHistory().back().streamFault);
    EXPECT_EQ(Value(done), 0x999u);
    ASSERT_EQ(LMCSRVFreeDeviceMemMIW(first), LMCSRV_OK);
}

// The blocks the compute runtime writes: a fence, then per-event updates that write their value
// into the event's status word when the GPU reaches them.
TEST_F(KickTest, EventUpdateBlocksWriteTheirStatusWords) {
    LMCSRV_HEAP general = nullptr;
    ASSERT_EQ(LMCSRVFindHeapByName(devmem, "General", &general), LMCSRV_OK);
    LMCSRV_DEVMEM_ALLOC *stream = nullptr, *slots = nullptr;
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general, 256, 64, 0, "cs", &stream), LMCSRV_OK);
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general, 16, 16, 0, "slots", &slots), LMCSRV_OK);
    auto* w = static_cast<uint32_t*>(SvcTestDevAddrToHost(stream->sDevVAddr));
    auto* status = static_cast<uint32_t*>(SvcTestDevAddrToHost(slots->sDevVAddr));
    status[0] = status[1] = 0;
    const uint32_t fence[7] = {(((4 * 4 + 15) >> 2) | 3u), 0x1004, 0x2000, 0, 0, 0, 0x08000000};
    std::memcpy(w, fence, sizeof(fence));
    for (uint32_t e = 0; e < 2; ++e) {
        uint32_t* b = w + 7 + 10 * e;
        b[0] = ((((4 * 4 + 15) >> 2) | 0x08000002u) & 0x3FFFFFFEu);
        b[1] = 0x3000;
        b[2] = 0x4000;
        b[3] = b[4] = b[5] = 0;
        b[6] = 0x08000000;
        const uint64_t slot = slots->sDevVAddr + 4 * e;
        b[7] = static_cast<uint32_t>(slot >> 32);
        b[8] = static_cast<uint32_t>(slot);
        b[9] = 1;
    }
    w[27] = 0x80000000u;
    CDM_KICK_DATA cdm{};
    cdm.hComputeContext = compute;
    cdm.ui64CDMControlStreamAddr = stream->sDevVAddr;
    ASSERT_EQ(QLXKickCDM(conn, &cdm), LMCSRV_OK);
    EXPECT_EQ(status[0], 0u);  // nothing runs before the firmware reaches the blocks
    EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
    EXPECT_EQ(status[0], 1u);
    EXPECT_EQ(status[1], 1u);
    auto history = SvcTestFirmwareHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].fences, 1u);
    EXPECT_EQ(history[0].eventUpdates, 2u);
    EXPECT_EQ(history[0].dispatches, 0u);
    EXPECT_FALSE(history[0].streamFault);
    ASSERT_EQ(LMCSRVFreeDeviceMemMIW(slots), LMCSRV_OK);
    ASSERT_EQ(LMCSRVFreeDeviceMemMIW(stream), LMCSRV_OK);
}

TEST_F(KickTest, TransfersAreSequencedWithTheirSyncOps) {
    LMCSRV_SYNC_PRIM gate = Prim(0), done = Prim(0x888);
    auto cmd = std::make_unique<TQ_COMMAND>();
    std::memset(cmd.get(), 0, sizeof(*cmd));
    cmd->ui32Word0 = 4;
    cmd->ui32Word8 = 0x02010000;
    cmd->ui32Flags = TQ_FLAG_FILL;
    cmd->ui32SyncOpCount = 2;
    cmd->asSyncOps[0] = {kCheck, gate, 9, 0};
    cmd->asSyncOps[1] = {kUpdate, done, 0, 0x999};
    cmd->i32CheckFence = -1;
    ASSERT_EQ(QLXQueueTransfer(tq1, cmd.get(), 0, 0), LMCSRV_OK);
    auto calls = SvcTestCallsOf("QLXQueueTransfer");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].records[0].size(), sizeof(TQ_COMMAND));
    EXPECT_FALSE(SvcTestFirmwareStep());
    ASSERT_EQ(LMCSRVSyncPrimSet(gate, 9), LMCSRV_OK);
    EXPECT_TRUE(SvcTestFirmwareStep());
    EXPECT_EQ(Value(done), 0x999u);
}

TEST_F(KickTest, ThreadedModeRunsKicksAndWakesEventWaiters) {
    LMCSRV_EVENT event = nullptr;
    ASSERT_EQ(LMCSRVAcquireGlobalEventHandle(conn, &event), LMCSRV_OK);
    SvcTestFirmwareSetManual(false);
    LMCSRV_SYNC_PRIM gate = Prim(0), done = Prim(0);
    for (uint32_t i = 1; i <= 50; ++i) {
        ASSERT_EQ(Sync(i % 2 ? tq1 : tq2, {{kCheck, gate, i, 0}, {kUpdate, done, 0, i}}), LMCSRV_OK);
    }
    std::thread host([&] {
        for (uint32_t i = 1; i <= 50; ++i) {
            while (Value(done) != i - 1) std::this_thread::yield();
            LMCSRVSyncPrimSet(gate, i);
        }
    });
    while (Value(done) != 50) {
        LMCSRV_ERROR e = LMCSRVEventObjectWait(conn, event);
        EXPECT_TRUE(e == LMCSRV_OK || e == LMCSRV_ERROR_TIMEOUT);
    }
    host.join();
    EXPECT_TRUE(SvcTestFirmwareWaitIdle(1000));
    SvcTestFirmwareSetManual(true);
    EXPECT_EQ(LMCSRVReleaseGlobalEventHandle(conn, event), LMCSRV_OK);
}

}  // namespace
