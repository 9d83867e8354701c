// The simulated firmware of the services stand-in: ordering per context, independent contexts,
// check and update operations, fences, deep copies, compute-stream walks and the kick trace.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "firmware_faults.h"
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
        for (LMCSRV_DEVMEM_ALLOC* a : memory) EXPECT_EQ(LMCSRVFreeDeviceMemMIW(a), LMCSRV_OK);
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
    // Kicks the compute stream at `stream` with one update of `done` (to 0x999), traced into
    // `trace`, and runs it: one step, the update written (by a stream the firmware refuses too).
    std::vector<SvcFirmwareStep> RunTracedComputeKick(uint64_t stream, LMCSRV_SYNC_PRIM done,
                                                      const std::string& trace) {
        LMCSRV_CLIENT_SYNC_PRIM_OP ops[CDM_KICK_MAX_SYNC_OPS] = {{kUpdate, done, 0, 0x999}};
        CDM_KICK_DATA cdm{};
        cdm.hComputeContext = compute;
        cdm.ui64CDMControlStreamAddr = stream;
        cdm.psSyncOps = ops;
        cdm.ui32SyncOpCount = 1;
        SvcTestSetKickTrace(trace.c_str());
        EXPECT_EQ(QLXKickCDM(conn, &cdm), LMCSRV_OK);
        SvcTestSetKickTrace(nullptr);
        EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
        EXPECT_EQ(Value(done), 0x999u);
        return SvcTestFirmwareHistory();
    }
    // Words in the "General" heap; their device address.
    uint64_t DeviceWords(const std::vector<uint32_t>& words) {
        LMCSRV_HEAP heap = nullptr;
        LMCSRV_DEVMEM_ALLOC* a = nullptr;
        EXPECT_EQ(LMCSRVFindHeapByName(devmem, "General", &heap), LMCSRV_OK);
        EXPECT_EQ(LMCSRVSubAllocDeviceMemMIW(1, heap, 4 * words.size(), 64, 0, "words", &a), LMCSRV_OK);
        memory.push_back(a);
        std::memcpy(SvcTestDevAddrToHost(a->sDevVAddr), words.data(), 4 * words.size());
        return a->sDevVAddr;
    }
    // A data-sequencer program's place in the PDS heap (its offset there): data at the offset,
    // code 64 bytes on, as the stream blocks name them.
    uint32_t PdsProgram() {
        LMCSRV_HEAP heap = nullptr;
        LMCSRV_DEVMEM_ALLOC* a = nullptr;
        uint64_t base = 0;
        EXPECT_EQ(LMCSRVFindHeapByName(devmem, "PDS Code and Data", &heap), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDevmemGetHeapBaseDevVAddr(heap, &base), LMCSRV_OK);
        EXPECT_EQ(LMCSRVSubAllocDeviceMemMIW(1, heap, 128, 64, 0, "pds", &a), LMCSRV_OK);
        memory.push_back(a);
        return static_cast<uint32_t>(a->sDevVAddr - base);
    }
    // An event-update block of ten words at b: it runs program and writes 1 into the status word
    // at slot.
    static void EventUpdateBlock(uint32_t* b, uint32_t program, uint64_t slot) {
        b[0] = ((((4 * 4 + 15) >> 2) | 0x08000002u) & 0x3FFFFFFEu);
        b[1] = program;
        b[2] = program + 64;
        b[3] = b[4] = b[5] = 0;
        b[6] = 0x08000000;
        b[7] = static_cast<uint32_t>(slot >> 32);
        b[8] = static_cast<uint32_t>(slot);
        b[9] = 1;
    }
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
    std::vector<LMCSRV_DEVMEM_ALLOC*> memory;  // freed at tear-down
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
    kick->ui64VDMControlStreamAddr = DeviceWords({0xC0000000u});  // the terminate word alone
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
    const uint32_t program = PdsProgram();
    const uint32_t dispatch[7] = {0x00040008, program | 8, program + 64, 1, 0, 0, 0x40000000};
    std::memcpy(w1, dispatch, sizeof(dispatch));
    w1[7] = static_cast<uint32_t>(second->sDevVAddr >> 32) | 0x80000000u;
    w1[8] = static_cast<uint32_t>(second->sDevVAddr);
    std::memcpy(w2, dispatch, sizeof(dispatch));
    w2[3] = 3;
    w2[7] = 0x80000000u;

    LMCSRV_SYNC_PRIM done = Prim(0x888, "CDM sync");
    const test_support::TempDirectory dir;
    const std::string path = dir.File("kick_trace_cdm.txt");
    const auto history = RunTracedComputeKick(first->sDevVAddr, done, path);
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
    // The context is named by kind and number, the prim by its firmware address; no host pointer
    // of the caller's appears (they change from run to run).
    EXPECT_NE(t.find("QLXKickCDM on compute context "), std::string::npos) << t;
    for (const void* host : {static_cast<const void*>(compute), static_cast<const void*>(done)}) {
        char text[32];
        std::snprintf(text, sizeof(text), "%p", host);
        EXPECT_EQ(t.find(text), std::string::npos) << text << " in\n" << t;
    }

    // A stream that runs into unmapped memory faults and is reported; its work is not done, but
    // its job ends with a reset of the context, its update written.
    w2[7] = 0;
    w2[8] = 0;
    ASSERT_EQ(LMCSRVFreeDeviceMemMIW(second), LMCSRV_OK);
    ASSERT_EQ(LMCSRVSyncPrimSet(done, 0x888), LMCSRV_OK);
    const auto faulted = RunTracedComputeKick(first->sDevVAddr, done, dir.File("kick_trace_fault.txt"));
    EXPECT_TRUE(faulted.back().streamFault);
    EXPECT_TRUE(faulted.back().reset);
    ASSERT_EQ(LMCSRVFreeDeviceMemMIW(first), LMCSRV_OK);
}

// The trace names each program block of a compute stream by what word 1's kind flag says it runs,
// and whether word 0 gives it shared registers to load: the uniform program of the dispatch after
// it (flag 2, loading some), with flag 0xA a constant load (loading some) or the closing program
// ahead of the fence (loading none), a fence, and a dispatch with its groups (flags 0 and 8, and
// flag 2 loading none). Each counts as run by the history.
TEST_F(KickTest, TheTraceNamesEachComputeBlockByItsKind) {
    LMCSRV_HEAP general = nullptr;
    ASSERT_EQ(LMCSRVFindHeapByName(devmem, "General", &general), LMCSRV_OK);
    LMCSRV_DEVMEM_ALLOC* stream = nullptr;
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general, 256, 64, 0, "cs", &stream), LMCSRV_OK);
    auto* w = static_cast<uint32_t*>(SvcTestDevAddrToHost(stream->sDevVAddr));
    const uint32_t program = PdsProgram();
    struct Block {
        uint32_t word0, flag;
        const char* name;
    };
    const Block blocks[] = {
        {0x00040008, 2, "uniform program"},   {0x00040008, 8, "dispatch"},
        {0x00040008, 0, "dispatch"},          {0x0000000A, 2, "dispatch"},
        {0x00040008, 0xA, "constant load"},   {0x00000008, 0xA, "closing program"},
        {0x0000000B, 4, "fence"},
    };
    size_t at = 0;
    for (const Block& b : blocks) {
        const uint32_t words[7] = {b.word0, program | b.flag, program + 64, 1, 0, 0, 0x40000000};
        std::memcpy(w + at, words, sizeof(words));
        at += 7;
    }
    w[at] = 0x80000000u;
    const test_support::TempDirectory dir;
    const std::string path = dir.File("kick_trace_kinds.txt");
    const auto history = RunTracedComputeKick(stream->sDevVAddr, Prim(0x888, "CDM sync"), path);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_FALSE(history[0].streamFault);
    EXPECT_EQ(history[0].dispatches, 6u);
    EXPECT_EQ(history[0].fences, 1u);

    // Each block's line: its address, its name, then its words (and a dispatch's groups).
    std::ifstream in(path);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(": ");
        if (line.compare(0, 6, "    0x") != 0 || colon == std::string::npos) continue;
        const std::string rest = line.substr(colon + 2);
        names.push_back(rest.substr(0, rest.find(" 0")));
    }
    std::vector<std::string> expected;
    for (const Block& b : blocks) expected.push_back(b.name);
    expected.push_back("80000000 terminate");
    EXPECT_EQ(names, expected);
    ASSERT_EQ(LMCSRVFreeDeviceMemMIW(stream), LMCSRV_OK);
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
    const uint32_t program = PdsProgram();
    const uint32_t fence[7] = {(((4 * 4 + 15) >> 2) | 3u), program | 4, program + 64, 0, 0, 0, 0x08000000};
    std::memcpy(w, fence, sizeof(fence));
    for (uint32_t e = 0; e < 2; ++e) EventUpdateBlock(w + 7 + 10 * e, program, slots->sDevVAddr + 4 * e);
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

// A compute kick ended by a reset of its context does nothing of its stream but is over: its
// update is written, and the context reports the reason with the kick's number; the next kick
// runs as usual.
TEST_F(KickTest, AComputeKickEndedByAResetWritesNoStatusWordButItsUpdates) {
    LMCSRV_HEAP general = nullptr;
    ASSERT_EQ(LMCSRVFindHeapByName(devmem, "General", &general), LMCSRV_OK);
    LMCSRV_DEVMEM_ALLOC *stream = nullptr, *slots = nullptr;
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general, 256, 64, 0, "cs", &stream), LMCSRV_OK);
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general, 16, 16, 0, "slots", &slots), LMCSRV_OK);
    auto* w = static_cast<uint32_t*>(SvcTestDevAddrToHost(stream->sDevVAddr));
    auto* status = static_cast<uint32_t*>(SvcTestDevAddrToHost(slots->sDevVAddr));
    status[0] = 0;
    EventUpdateBlock(w, PdsProgram(), slots->sDevVAddr);
    w[10] = 0x80000000u;
    LMCSRV_SYNC_PRIM done = Prim(0);
    uint32_t reason = 99, jobRef = 99;
    ASSERT_EQ(QLXGetLastComputeContextResetReason(conn, compute, &reason, &jobRef), LMCSRV_OK);
    EXPECT_EQ(reason, 0u);
    EXPECT_EQ(jobRef, 99u) << "no job reference without a reset";

    SvcTestResetNextComputeKick(7);
    for (uint32_t kick = 1; kick <= 2; ++kick) {
        LMCSRV_CLIENT_SYNC_PRIM_OP op{kUpdate, done, 0, kick};
        CDM_KICK_DATA cdm{};
        cdm.hComputeContext = compute;
        cdm.ui64CDMControlStreamAddr = stream->sDevVAddr;
        cdm.ui32SyncOpCount = 1;
        cdm.psSyncOps = &op;
        cdm.ui32KickNumber = 40 + kick;
        ASSERT_EQ(QLXKickCDM(conn, &cdm), LMCSRV_OK);
        EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
        EXPECT_EQ(Value(done), kick) << "the firmware is done with the kick either way";
        EXPECT_EQ(status[0], kick == 1 ? 0u : 1u) << "kick " << kick;
        ASSERT_EQ(QLXGetLastComputeContextResetReason(conn, compute, &reason, &jobRef), LMCSRV_OK);
        EXPECT_EQ(reason, 7u);
        EXPECT_EQ(jobRef, 41u) << "the kick the reset ended";
    }
    auto history = SvcTestFirmwareHistory();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(history[0].reset);
    EXPECT_EQ(history[0].eventUpdates, 0u);
    EXPECT_FALSE(history[1].reset);
    EXPECT_EQ(history[1].eventUpdates, 1u);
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
    cmd->ui32FillValue = 0x12345678;
    LMCSRV_HEAP general = nullptr;
    LMCSRV_DEVMEM_ALLOC* dest = nullptr;
    ASSERT_EQ(LMCSRVFindHeapByName(devmem, "General", &general), LMCSRV_OK);
    ASSERT_EQ(LMCSRVSubAllocDeviceMemMIW(1, general, 4, 4, 0, "fill", &dest), LMCSRV_OK);
    memory.push_back(dest);
    cmd->sDest.hMemDesc = dest->hMemDesc;
    cmd->sDest.ui32Width = cmd->sDest.ui32Height = cmd->sDest.ui32Stride = 1;
    cmd->sDest.ui32PixelFormat = 52;  // 32-bit raw
    cmd->sDest.i32X1 = cmd->sDest.i32Y1 = 1;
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
    EXPECT_EQ(*static_cast<uint32_t*>(SvcTestDevAddrToHost(dest->sDevVAddr)), 0x12345678u);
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

// ---- What the firmware refuses ---------------------------------------------------------------

// Device memory the streams are built in: the test connection's "General" heap (stream words,
// event slots, PPP state, index data, a one-entry scissor table) and PDS heap (a program's data and
// code), another heap of the connection, and memory of another connection.
class StreamTest : public KickTest {
public:
    void SetUp() override {
        KickTest::SetUp();
        ASSERT_TRUE(SvcTestHeapSpace("PDS Code and Data", &pdsBase, nullptr));
        general = Alloc(devmem, "General", 4096);
        pds = Alloc(devmem, "PDS Code and Data", 256);
        table = Alloc(devmem, "General", 8);
        vis = Alloc(devmem, "VisTest", 64);
        ASSERT_EQ(LMCSRVConnect(&otherConn), LMCSRV_OK);
        ASSERT_EQ(LMCSRVCreateDeviceMemContext(otherConn, &otherDevmem), LMCSRV_OK);
        foreign = Alloc(otherDevmem, "General", 64);
        LMCSRV_DEVMEM_ALLOC* gone = Alloc(devmem, "General", 64);
        freed = gone->sDevVAddr;
        ASSERT_EQ(LMCSRVFreeDeviceMemMIW(gone), LMCSRV_OK);
        allocs.pop_back();
        for (LMCSRV_DEVMEM_ALLOC* a : allocs) std::memset(Host(a->sDevVAddr), 0, a->uiSize);
        std::memset(Host(general->sDevVAddr), SVC_TEST_POISON_BYTE, general->uiSize);
        taDone = Prim(0x888, "TA sync");
        threeDDone = Prim(0x888, "TA sync");
        cdmDone = Prim(0x888, "CDM sync");
    }
    void TearDown() override {
        for (LMCSRV_DEVMEM_ALLOC* a : allocs) EXPECT_EQ(LMCSRVFreeDeviceMemMIW(a), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDestroyDeviceMemContext(otherDevmem), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDisconnect(otherConn), LMCSRV_OK);
        KickTest::TearDown();
    }
    LMCSRV_DEVMEM_ALLOC* Alloc(LMCSRV_DEVMEM_CONTEXT ctx, const char* heapName, uint64_t size) {
        LMCSRV_HEAP heap = nullptr;
        LMCSRV_DEVMEM_ALLOC* a = nullptr;
        EXPECT_EQ(LMCSRVFindHeapByName(ctx, heapName, &heap), LMCSRV_OK);
        EXPECT_EQ(LMCSRVSubAllocDeviceMemMIW(1, heap, size, 64, 0, heapName, &a), LMCSRV_OK);
        allocs.push_back(a);
        return a;
    }
    static uint32_t* Host(uint64_t addr) { return static_cast<uint32_t*>(SvcTestDevAddrToHost(addr)); }
    uint32_t* G(uint32_t byteOffset) const { return Host(general->sDevVAddr + byteOffset); }
    uint64_t GAddr(uint32_t byteOffset) const { return general->sDevVAddr + byteOffset; }
    uint32_t PdsData() const { return static_cast<uint32_t>(pds->sDevVAddr - pdsBase); }
    uint32_t PdsCode() const { return PdsData() + 64; }
    static void Link(uint32_t* at, uint32_t bit, uint64_t target) {
        at[0] = bit | static_cast<uint32_t>(target >> 32);
        at[1] = static_cast<uint32_t>(target);
    }

    // A compute stream: a dispatch, an event update of slot 0 of the event area, a pool link to a
    // fence at byte 1024 and the terminate word.
    static constexpr uint32_t kSlot = 2048;
    static constexpr uint32_t kKickNumber = 77;
    void ComputeStream() {
        const uint32_t dispatch[7] = {0x00040006, PdsData() | 8, PdsCode(), 3, 0, 0, 0x40000000};
        std::memcpy(G(0), dispatch, sizeof(dispatch));
        const uint64_t slot = GAddr(kSlot);
        const uint32_t update[10] = {0x08000006, PdsData(), PdsCode(), 0, 0, 0, 0x08000000,
                                     static_cast<uint32_t>(slot >> 32), static_cast<uint32_t>(slot), 1};
        std::memcpy(G(28), update, sizeof(update));
        Link(G(68), 0x80000000u, GAddr(1024));
        const uint32_t fence[7] = {7, PdsData() | 4, PdsCode(), 0, 0, 0, 0x08000000};
        std::memcpy(G(1024), fence, sizeof(fence));
        *G(1024 + 28) = 0x80000000u;
        *G(kSlot) = 0;
    }
    SvcFirmwareStep RunCompute() {
        LMCSRV_CLIENT_SYNC_PRIM_OP ops[CDM_KICK_MAX_SYNC_OPS] = {{kUpdate, cdmDone, 0, 0x999}};
        CDM_KICK_DATA cdm{};
        cdm.hComputeContext = compute;
        cdm.ui64CDMControlStreamAddr = GAddr(0);
        cdm.psSyncOps = ops;
        cdm.ui32SyncOpCount = 1;
        cdm.ui32KickNumber = kKickNumber;
        SvcTestFirmwareClearHistory();
        EXPECT_EQ(QLXKickCDM(conn, &cdm), LMCSRV_OK);
        EXPECT_EQ(SvcTestFirmwareRunReady(), 1u);
        const auto h = SvcTestFirmwareHistory();
        return h.empty() ? SvcFirmwareStep{} : h.back();
    }

    // A geometry stream: a state update loading a two-word PPP block (its table indices: scissor
    // entry 0), a uniform program, a VDM state block, an indexed list of three 16-bit indices, a
    // pool link to byte 1024, where the terminate state update and the terminate word follow.
    static constexpr uint32_t kPpp = 2560, kTerminateState = 2600, kIndices = 3072;
    void GeometryStream() {
        const uint64_t ppp = GAddr(kPpp), indices = GAddr(kIndices), end = GAddr(kTerminateState);
        const uint32_t pppWords[2] = {0x20, 0};
        std::memcpy(G(kPpp), pppWords, sizeof(pppWords));
        const uint32_t terminateState[3] = {0x2000000, 0x00040003, 0};
        std::memcpy(G(kTerminateState), terminateState, sizeof(terminateState));
        std::memset(G(kIndices), 0, 8);
        const uint32_t words[15] = {(2u << 8) | static_cast<uint32_t>(ppp >> 32), static_cast<uint32_t>(ppp),
                                    0x20010001, PdsData(), PdsCode(),
                                    0x4C002F80, PdsData(), PdsCode(), 4, 0x401,
                                    0x78020600 | static_cast<uint32_t>(indices >> 32), static_cast<uint32_t>(indices), 3,
                                    0, 0};
        std::memcpy(G(0), words, sizeof(words));
        Link(G(52), 0x80000000u, GAddr(1024));
        const uint32_t tail[3] = {(3u << 8) | static_cast<uint32_t>(end >> 32), static_cast<uint32_t>(end), 0xC0000000u};
        std::memcpy(G(1024), tail, sizeof(tail));
    }
    std::vector<SvcFirmwareStep> RunGeometry() {
        auto kick = std::make_unique<TA_KICK_DATA>();
        std::memset(kick.get(), 0, sizeof(*kick));
        kick->hRenderContext = render;
        kick->ui64VDMControlStreamAddr = GAddr(0);
        kick->ui64ScissorTableAddr = table->sDevVAddr;
        kick->ui32TAOpCount = 1;
        kick->asTAOps[0] = {kUpdate, taDone, 0, 0x999};
        kick->ui323DOpCount = 1;
        kick->as3DOps[0] = {kUpdate, threeDDone, 0, 0x999};
        kick->i32FenceFd = -1;
        SvcTestFirmwareClearHistory();
        int unused = 0;
        EXPECT_EQ(QLXKickTA(conn, kick.get(), &unused, -1, nullptr, "3D"), LMCSRV_OK);
        SvcTestFirmwareRunReady();
        EXPECT_EQ(SvcTestFirmwarePending(), 0u);
        return SvcTestFirmwareHistory();
    }

    // The last reset of the test's render and compute contexts: {reason, job}, {0, 0} for none.
    std::pair<uint32_t, uint32_t> RenderReset() const {
        uint32_t reason = 0, job = 0;
        EXPECT_EQ(QLXGetLastRenderContextResetReason(conn, render, &reason, &job), LMCSRV_OK);
        return {reason, job};
    }
    std::pair<uint32_t, uint32_t> ComputeReset() const {
        uint32_t reason = 0, job = 0;
        EXPECT_EQ(QLXGetLastComputeContextResetReason(conn, compute, &reason, &job), LMCSRV_OK);
        return {reason, job};
    }

    // The fault the last kick left: counted once, printed at level 0 as the fault list says.
    void ExpectRefused(uint64_t faultsBefore, const char* call, const char* reason) {
        EXPECT_EQ(SvcTestFirmwareFaultCount(), faultsBefore + 1);
        const auto faults = SvcTestFirmwareFaults();
        ASSERT_FALSE(faults.empty());
        const std::string& text = faults.back();
        EXPECT_EQ(text.rfind(std::string(call) + ": control stream at ", 0), 0u) << text;
        EXPECT_NE(text.find(" refused: "), std::string::npos) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
        bool printed = false;
        for (const SvcDebugRecord& r : SvcTestDebugCaptured()) printed |= r.level == 0 && r.text == text;
        EXPECT_TRUE(printed) << text;
    }

    uint64_t pdsBase = 0, freed = 0;
    LMCSRV_DEVMEM_ALLOC *general = nullptr, *pds = nullptr, *table = nullptr, *vis = nullptr, *foreign = nullptr;
    LMCSRV_CONNECTION otherConn = nullptr;
    LMCSRV_DEVMEM_CONTEXT otherDevmem = nullptr;
    std::vector<LMCSRV_DEVMEM_ALLOC*> allocs;
    LMCSRV_SYNC_PRIM taDone = nullptr, threeDDone = nullptr, cdmDone = nullptr;
};

TEST_F(StreamTest, AComputeStreamOfKnownBlocksRuns) {
    ComputeStream();
    const SvcFirmwareStep s = RunCompute();
    EXPECT_FALSE(s.streamFault);
    EXPECT_EQ(s.dispatches, 1u);
    EXPECT_EQ(s.eventUpdates, 1u);
    EXPECT_EQ(s.fences, 1u);
    EXPECT_EQ(*G(kSlot), 1u);
    EXPECT_EQ(Value(cdmDone), 0x999u);
    EXPECT_EQ(ComputeReset().first, 0u);
}

// Each case spoils one item of the compute stream: the kick then writes nothing of its work (not
// the event's status word), and the fault is counted and printed with its reason. Its job ends as
// a refused transfer's does: the compute context is reset (the stream refused, the kick's number as
// the job) and the kick's update is written; the render context is not reset.
struct StreamCase {
    const char* name;
    void (*spoil)(StreamTest&);
    const char* reason;
};

TEST_F(StreamTest, TheComputeKickRefusesWhatTheDataMasterWouldRefuse) {
    const StreamCase cases[] = {
        {"an unknown word", [](StreamTest& t) { *t.G(1024) = 0xE0000000u; }, "unknown word 0xe0000000"},
        {"memory nobody wrote, past a missing end word",
         [](StreamTest& t) { *t.G(1024 + 28) = 0x00040006; }, "of unknown kind (0x00040006, 0xa5a5a5a5)"},
        {"a poisoned word", [](StreamTest& t) { *t.G(1024 + 28) = 0xA5A5A5A5u; }, "unknown word 0xa5a5a5a5"},
        {"a block of an unknown kind", [](StreamTest& t) { *t.G(1028) |= 1; }, "of unknown kind"},
        {"an event update of the wrong kind", [](StreamTest& t) { *t.G(28) |= 1; }, "of unknown kind"},
        {"program data outside the connection's memory",
         [](StreamTest& t) { *t.G(4) = (t.PdsData() + 0x100000) | 8; }, "outside the connection's memory"},
        {"a status word of another connection",
         [](StreamTest& t) { *t.G(28 + 32) = static_cast<uint32_t>(t.foreign->sDevVAddr); }, "outside the connection's memory"},
        {"a link into another heap", [](StreamTest& t) { Link(t.G(68), 0x80000000u, t.vis->sDevVAddr); },
         "leaves its heap"},
        {"a stream link to freed memory", [](StreamTest& t) { Link(t.G(68), 0x40000000u, t.freed); },
         "outside the connection's memory"},
        {"a loop of links", [](StreamTest& t) { Link(t.G(1024), 0x40000000u, t.GAddr(1024)); }, "runs past"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeStream();
        c.spoil(*this);
        ASSERT_EQ(LMCSRVSyncPrimSet(cdmDone, 0x888), LMCSRV_OK);
        const uint64_t faults = SvcTestFirmwareFaultCount();
        const SvcFirmwareStep s = RunCompute();
        EXPECT_TRUE(s.streamFault);
        EXPECT_TRUE(s.reset);
        EXPECT_EQ(*G(kSlot), 0u);
        EXPECT_EQ(Value(cdmDone), 0x999u);
        EXPECT_EQ(ComputeReset(), std::make_pair(QLX_RESET_REASON_STREAM_REFUSED, kKickNumber));
        ExpectRefused(faults, "QLXKickCDM", c.reason);
    }
    EXPECT_EQ(RenderReset().first, 0u);
}

TEST_F(StreamTest, AGeometryStreamOfKnownItemsRuns) {
    GeometryStream();
    const auto steps = RunGeometry();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_FALSE(steps[0].streamFault);
    EXPECT_EQ(steps[0].draws, 1u);
    EXPECT_EQ(Value(taDone), 0x999u);
    EXPECT_EQ(Value(threeDDone), 0x999u);
    EXPECT_EQ(RenderReset().first, 0u);
}

// Each case spoils one item of the geometry stream: the TA half is refused and its 3D half never
// runs, but the kick's job ends as a refused transfer's does: the render context is reset (the
// stream refused, the kick's place in the submission order as the job) and both halves' updates
// are written; the compute context is not reset. The reset is asked for with the context and its
// connection.
TEST_F(StreamTest, TheTAKickRefusesWhatTheVertexDataMasterWouldRefuse) {
    const StreamCase cases[] = {
        {"a return word, which only a secondary's stream has", [](StreamTest& t) { *t.G(52) = 0xA0000000u; },
         "unknown word 0xa0000000"},
        {"an unknown word", [](StreamTest& t) { *t.G(1032) = 0xE0000000u; }, "unknown word 0xe0000000"},
        {"memory nobody wrote, past a missing end word", [](StreamTest& t) { *t.G(1032) = 0xA5A5A5A5u; },
         "unknown word 0xa5a5a5a5"},
        {"a state update of no words", [](StreamTest& t) { *t.G(1032) = 0; }, "unknown word 0x00000000"},
        {"a PPP block that holds more words than the update loads", [](StreamTest& t) { *t.G(kPpp) = 0x21; },
         "the update loads 2"},
        {"a PPP block with an unknown header", [](StreamTest& t) { *t.G(kPpp) = 0x10000000; }, "unknown header"},
        {"a scissor entry beyond the kick's table", [](StreamTest& t) { t.G(kPpp)[1] = 1; }, "scissor entry 1"},
        {"an index list with an unknown bit", [](StreamTest& t) { *t.G(40) |= 0x1000; }, "unknown word"},
        {"indices of another connection",
         [](StreamTest& t) {
             *t.G(40) = 0x78020600 | static_cast<uint32_t>(t.foreign->sDevVAddr >> 32);
             *t.G(44) = static_cast<uint32_t>(t.foreign->sDevVAddr);
         },
         "outside the connection's memory"},
        {"indices running past their memory", [](StreamTest& t) { *t.G(48) = 600; }, "outside the connection's memory"},
        {"vertex program code outside the connection's memory", [](StreamTest& t) { *t.G(28) = 0x7FFFFF00; },
         "outside the connection's memory"},
        {"a link into another heap", [](StreamTest& t) { Link(t.G(52), 0x80000000u, t.vis->sDevVAddr); },
         "leaves its heap"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        GeometryStream();
        c.spoil(*this);
        ASSERT_EQ(LMCSRVSyncPrimSet(taDone, 0x888), LMCSRV_OK);
        ASSERT_EQ(LMCSRVSyncPrimSet(threeDDone, 0x888), LMCSRV_OK);
        const uint64_t faults = SvcTestFirmwareFaultCount();
        const auto steps = RunGeometry();
        ASSERT_EQ(steps.size(), 1u);  // the 3D half never runs
        EXPECT_TRUE(steps[0].streamFault);
        EXPECT_TRUE(steps[0].reset);
        EXPECT_EQ(Value(taDone), 0x999u);
        EXPECT_EQ(Value(threeDDone), 0x999u);
        EXPECT_EQ(RenderReset(), std::make_pair(QLX_RESET_REASON_STREAM_REFUSED, static_cast<uint32_t>(steps[0].seq)));
        ExpectRefused(faults, "QLXKickTA", c.reason);
    }
    EXPECT_EQ(ComputeReset().first, 0u);
    uint32_t reason = 0, job = 0;
    EXPECT_EQ(QLXGetLastRenderContextResetReason(otherConn, render, &reason, &job), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(QLXGetLastRenderContextResetReason(conn, nullptr, &reason, &job), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(QLXGetLastRenderContextResetReason(conn, render, nullptr, &job), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(QLXGetLastRenderContextResetReason(conn, render, &reason, nullptr), LMCSRV_ERROR_INVALID_PARAMS);
}

// The driver tests' fixtures fail a test whose run left a fault, unless the test expected it.
TEST_F(StreamTest, TheFixturesCheckFailsATestThatLeftAnUnexpectedFault) {
    FirmwareFaultCheck check;
    check.Begin();
    check.End();  // nothing refused yet
    ComputeStream();
    *G(1024) = 0xE0000000u;
    RunCompute();
    EXPECT_EQ(check.Count(), 1u);
    EXPECT_NONFATAL_FAILURE(check.End(), "unknown word 0xe0000000");
    check.Expect();
    check.End();
}

// The trace shows where the walk the firmware will make stops.
TEST_F(StreamTest, TheTraceShowsTheFaultOfARefusedStream) {
    GeometryStream();
    *G(kPpp) = 0x21;
    const test_support::TempDirectory dir;
    const std::string path = dir.File("kick_trace_fault.txt");
    SvcTestSetKickTrace(path.c_str());
    RunGeometry();
    SvcTestSetKickTrace(nullptr);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(": fault: PPP state block at "), std::string::npos) << text.str();
}

// A check fence must be a sync fence: any other descriptor (which a poll reports ready) is
// refused at the kick call, as the device refuses it, instead of counting as signalled.
TEST_F(KickTest, ACheckFenceThatIsNoSyncFenceIsRefused) {
    LMCSRV_SYNC_PRIM done = Prim(0x888);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int devNull = open("/dev/null", O_RDONLY);
    const int memfd = memfd_create("not a fence", 0);
    ASSERT_GE(devNull, 0);
    ASSERT_GE(memfd, 0);
    const struct {
        const char* what;
        int fd;
    } fds[] = {{"/dev/null", devNull}, {"a memfd", memfd}, {"a pipe of its own", pipeFds[0]}, {"a closed descriptor", 999}};
    auto ta = std::make_unique<TA_KICK_DATA>();
    std::memset(ta.get(), 0, sizeof(*ta));
    ta->hRenderContext = render;
    auto tq = std::make_unique<TQ_COMMAND>();
    std::memset(tq.get(), 0, sizeof(*tq));
    tq->ui32Flags = TQ_FLAG_FILL;
    for (const auto& f : fds) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(Sync(tq1, {{kUpdate, done, 0, 0x999}}, f.fd), LMCSRV_ERROR_INVALID_PARAMS);
        ta->i32FenceFd = f.fd;
        int unused = 0;
        EXPECT_EQ(QLXKickTA(conn, ta.get(), &unused, -1, nullptr, nullptr), LMCSRV_ERROR_INVALID_PARAMS);
        tq->i32CheckFence = f.fd;
        EXPECT_EQ(QLXQueueTransfer(tq1, tq.get(), 0, 0), LMCSRV_ERROR_INVALID_PARAMS);
        EXPECT_EQ(SvcTestFirmwarePending(), 0u);
    }
    EXPECT_EQ(Value(done), 0x888u);
    for (int fd : {pipeFds[0], pipeFds[1], devNull, memfd}) close(fd);
}

}  // namespace
