// Sync primitives, the global event and the firmware contexts of the services stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "svcbridge.h"
#include "svcbridge_test.h"

namespace {

class SyncFirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        SvcTestReset();
        ASSERT_EQ(LMCSRVConnect(&conn), LMCSRV_OK);
        ASSERT_EQ(LMCSRVCreateDeviceMemContext(conn, &devmem), LMCSRV_OK);
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp, because the device-memory context was
        // created from the connection.
        EXPECT_EQ(LMCSRVDestroyDeviceMemContext(devmem), LMCSRV_OK);
        EXPECT_EQ(LMCSRVDisconnect(conn), LMCSRV_OK);
        SvcTestReset();
    }
    LMCSRV_CONNECTION conn = nullptr;
    LMCSRV_DEVMEM_CONTEXT devmem = nullptr;
};

TEST_F(SyncFirmwareTest, PrimWordsAreSharedWithTheCpuAndPoisonedAfterFree) {
    LMCSRV_SYNC_PRIM_CONTEXT ctx = nullptr;
    ASSERT_EQ(LMCSRVSyncPrimContextCreate(conn, &ctx), LMCSRV_OK);
    LMCSRV_SYNC_PRIM a = nullptr, b = nullptr;
    ASSERT_EQ(LMCSRVSyncPrimAlloc(ctx, &a, "A"), LMCSRV_OK);
    ASSERT_EQ(LMCSRVSyncPrimAlloc(ctx, &b, "B"), LMCSRV_OK);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), 2);
    // Each prim has its own word, seen through two addresses: a pointer for the CPU and a number
    // for the firmware. Neither may be shared between two live prims.
    EXPECT_NE(a->pui32LinAddr, b->pui32LinAddr);
    EXPECT_NE(a->ui32FWAddr, b->ui32FWAddr);
    std::string name;
    ASSERT_TRUE(SvcTestSyncPrimName(b, &name));
    EXPECT_EQ(name, "B");

    EXPECT_EQ(LMCSRVSyncPrimSet(a, 0x888), LMCSRV_OK);
    EXPECT_EQ(*a->pui32LinAddr, 0x888u);
    *b->pui32LinAddr = 0x999;  // what the firmware does
    EXPECT_EQ(*b->pui32LinAddr, 0x999u);

    // The context refuses to go while prims live.
    EXPECT_EQ(LMCSRVSyncPrimContextDestroy(ctx), LMCSRV_ERROR_BUSY);

    // The pointer is copied out before the free so that the word can be read afterwards without
    // going through the freed prim. The word must stay readable and hold the poison value.
    volatile uint32_t* word = a->pui32LinAddr;
    const int misuse = SvcTestSyncPrimMisuse();
    EXPECT_EQ(LMCSRVSyncPrimFree(a), LMCSRV_OK);
    EXPECT_EQ(*word, SVC_TEST_SYNC_POISON);
    EXPECT_EQ(LMCSRVSyncPrimSet(a, 1), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(LMCSRVSyncPrimFree(a), LMCSRV_ERROR_INVALID_PARAMS);
    // The set and the second free on the dead prim each count as one misuse, hence plus 2.
    EXPECT_EQ(SvcTestSyncPrimMisuse(), misuse + 2);
    EXPECT_FALSE(SvcTestSyncPrimName(a, &name));

    EXPECT_EQ(LMCSRVSyncPrimFree(b), LMCSRV_OK);
    EXPECT_EQ(LMCSRVSyncPrimContextDestroy(ctx), LMCSRV_OK);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim"), 0);
    EXPECT_EQ(SvcTestLiveHandles("sync_prim_context"), 0);
}

// A freed prim stays refused while later frees are fewer than the quarantine; records then go
// round, so a long stream of prims holds a bounded number of them.
TEST_F(SyncFirmwareTest, FreedPrimsStayInQuarantineThenTheirRecordsAreReused) {
    LMCSRV_SYNC_PRIM_CONTEXT ctx = nullptr;
    ASSERT_EQ(LMCSRVSyncPrimContextCreate(conn, &ctx), LMCSRV_OK);
    // Returns a handle that is already freed. Callers may compare it or pass it to calls expected
    // to refuse it, but must not dereference it.
    auto cycle = [&](const char* name) {
        LMCSRV_SYNC_PRIM p = nullptr;
        EXPECT_EQ(LMCSRVSyncPrimAlloc(ctx, &p, name), LMCSRV_OK);
        EXPECT_EQ(LMCSRVSyncPrimFree(p), LMCSRV_OK);
        return p;
    };
    LMCSRV_SYNC_PRIM first = cycle("first");
    // Runs SVC_TEST_SYNC_QUARANTINE - 2 times: a quarantine of 8 would give 6 later frees, 7 with
    // the first one, so the first prim is still held back. Adding 2 to i, not subtracting it from
    // the limit, avoids unsigned wraparound for a tiny limit.
    for (uint32_t i = 0; i + 2 < SVC_TEST_SYNC_QUARANTINE; ++i) cycle("later");
    const int misuse = SvcTestSyncPrimMisuse();
    EXPECT_EQ(LMCSRVSyncPrimSet(first, 1), LMCSRV_ERROR_INVALID_PARAMS);
    EXPECT_EQ(SvcTestSyncPrimMisuse(), misuse + 1);

    // The set keeps distinct handle values, so its size shows how many records were in
    // circulation. With a quarantine of 8, 24 cycles may show at most 9 handles: 8 held back and
    // one in use.
    std::set<LMCSRV_SYNC_PRIM> seen;
    for (uint32_t i = 0; i < 3 * SVC_TEST_SYNC_QUARANTINE; ++i) seen.insert(cycle("steady"));
    EXPECT_LE(seen.size(), SVC_TEST_SYNC_QUARANTINE + 1u);
    // A reused record is a new prim in every respect.
    LMCSRV_SYNC_PRIM again = nullptr;
    ASSERT_EQ(LMCSRVSyncPrimAlloc(ctx, &again, "a name longer than the short-string buffer"), LMCSRV_OK);
    // The word must start at zero again, not at the poison left by an earlier free.
    EXPECT_EQ(*again->pui32LinAddr, 0u);
    std::string name;
    ASSERT_TRUE(SvcTestSyncPrimName(again, &name));
    EXPECT_EQ(name, "a name longer than the short-string buffer");
    EXPECT_EQ(LMCSRVSyncPrimFree(again), LMCSRV_OK);
    EXPECT_EQ(LMCSRVSyncPrimContextDestroy(ctx), LMCSRV_OK);
}

TEST_F(SyncFirmwareTest, EventWaitReturnsOnProgressOrTimesOut) {
    LMCSRV_EVENT ev = nullptr;
    ASSERT_EQ(LMCSRVAcquireGlobalEventHandle(conn, &ev), LMCSRV_OK);
    auto start = std::chrono::steady_clock::now();
    // Nothing has signalled progress yet, so the wait has to run its full time. The check below
    // allows one millisecond less than the nominal wait.
    EXPECT_EQ(LMCSRVEventObjectWait(conn, ev), LMCSRV_ERROR_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(SVC_TEST_EVENT_WAIT_MS - 1));

    // The short sleep makes it likely that the main thread is already waiting when the signal
    // comes.
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        SvcTestSignalProgress();
    });
    LMCSRV_ERROR e = LMCSRV_ERROR_TIMEOUT;
    // One wait may time out before the signal arrives, so it is retried up to 50 times. The limit
    // makes a lost signal fail the test instead of hanging it.
    for (int i = 0; i < 50 && e != LMCSRV_OK; ++i) e = LMCSRVEventObjectWait(conn, ev);
    // Joined before the checks, since destroying a std::thread that is still joinable ends the
    // program.
    signaller.join();
    EXPECT_EQ(e, LMCSRV_OK);

    EXPECT_EQ(SvcTestLiveHandles("event"), 1);
    EXPECT_EQ(LMCSRVReleaseGlobalEventHandle(conn, ev), LMCSRV_OK);
    EXPECT_EQ(SvcTestLiveHandles("event"), 0);
    EXPECT_EQ(LMCSRVReleaseGlobalEventHandle(conn, ev), LMCSRV_ERROR_INVALID_PARAMS);
}

TEST_F(SyncFirmwareTest, ContextsKeepTheirRecordsAndCountLiveHandles) {
    // These records are filled by position, and devmem sits in a different place in each: first,
    // second and third.
    QLX_TRANSFER_CONTEXT_CREATE tq{devmem, 0, 0};
    QLX_COMPUTE_CONTEXT_CREATE cdm{0, devmem, 0};
    QLX_RENDER_CONTEXT_CREATE rc{0, 0, devmem, 0, 0, 1};
    QLX_TRANSFER_CONTEXT t = nullptr;
    QLX_COMPUTE_CONTEXT c = nullptr;
    QLX_RENDER_CONTEXT r = nullptr;
    ASSERT_EQ(QLXCreateTransferContext(conn, &tq, &t), LMCSRV_OK);
    ASSERT_EQ(QLXCreateComputeContext(conn, &cdm, &c), LMCSRV_OK);
    ASSERT_EQ(QLXCreateRenderContext(conn, &rc, &r), LMCSRV_OK);
    // The field was passed in as 0, so a nonzero value shows that the create call writes back into
    // the caller's record.
    EXPECT_NE(tq.ui32ScratchBufferSize, 0u);
    auto calls = SvcTestCallsOf("QLXCreateRenderContext");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].records.size(), 1u);
    QLX_RENDER_CONTEXT_CREATE logged;
    // The log holds the record as raw bytes. Copying them into a real struct avoids alignment and
    // aliasing trouble, and the fields can then be compared with what was passed in.
    memcpy(&logged, calls[0].records[0].data(), sizeof logged);
    EXPECT_EQ(logged.hDevMemContext, devmem);
    EXPECT_EQ(logged.ui32MaxTAKicks, 1u);
    for (const char* kind : {"render_context", "compute_context", "transfer_context"}) {
        EXPECT_EQ(SvcTestLiveHandles(kind), 1) << kind;
    }
    // Handles of the wrong kind are refused.
    EXPECT_NE(QLXDestroyTransferContext(reinterpret_cast<QLX_TRANSFER_CONTEXT>(c)), LMCSRV_OK);
    // The refused call above must not have harmed the compute context, whose own destroy still
    // succeeds on the next line.
    EXPECT_EQ(QLXDestroyTransferContext(t), LMCSRV_OK);
    EXPECT_EQ(QLXDestroyComputeContext(conn, c), LMCSRV_OK);
    EXPECT_EQ(QLXDestroyRenderContext(conn, r), LMCSRV_OK);
    EXPECT_NE(QLXDestroyRenderContext(conn, r), LMCSRV_OK);
    for (const char* kind : {"render_context", "compute_context", "transfer_context"}) {
        EXPECT_EQ(SvcTestLiveHandles(kind), 0) << kind;
    }
    // A context needs a live device-memory context.
    QLX_TRANSFER_CONTEXT_CREATE bad{nullptr, 0, 0};
    EXPECT_EQ(QLXCreateTransferContext(conn, &bad, &t), LMCSRV_ERROR_INVALID_PARAMS);
}

TEST_F(SyncFirmwareTest, GlobalParameterBufferChecksSizesAndInjectsFaults) {
    LMCSRV_EVENT ev = nullptr;
    LMCSRV_SYNC_PRIM_CONTEXT sc = nullptr;
    ASSERT_EQ(LMCSRVAcquireGlobalEventHandle(conn, &ev), LMCSRV_OK);
    ASSERT_EQ(LMCSRVSyncPrimContextCreate(conn, &sc), LMCSRV_OK);
    QLX_GLOBAL_PB pb = nullptr;
    // The initial size 0x20000000 is twice the maximum 0x10000000, so the request is refused. The
    // later calls use 0x80000, which fits.
    EXPECT_EQ(QLXCreateGlobalPB(conn, devmem, 0x20000000, 0x10000000, ev, sc, &pb),
              LMCSRV_ERROR_INVALID_PARAMS);
    // The injected fault hits only the next create call. The same arguments succeed right after
    // it, which shows that the failure came from the injection and not from the sizes.
    SvcTestFailCall("QLXCreateGlobalPB", 1);
    EXPECT_EQ(QLXCreateGlobalPB(conn, devmem, 0x80000, 0x10000000, ev, sc, &pb),
              LMCSRV_ERROR_INJECTED);
    ASSERT_EQ(QLXCreateGlobalPB(conn, devmem, 0x80000, 0x10000000, ev, sc, &pb), LMCSRV_OK);
    uint32_t initial = 0, max = 0;
    ASSERT_TRUE(SvcTestGlobalPBSizes(pb, &initial, &max));
    EXPECT_EQ(initial, 0x80000u);
    EXPECT_EQ(max, 0x10000000u);
    EXPECT_EQ(QLXDestroyGlobalPB(conn, pb), LMCSRV_OK);
    EXPECT_EQ(SvcTestLiveHandles("global_pb"), 0);
    // The sync context and the event were handed to the buffer at creation, so they are released
    // only after it is gone.
    EXPECT_EQ(LMCSRVSyncPrimContextDestroy(sc), LMCSRV_OK);
    EXPECT_EQ(LMCSRVReleaseGlobalEventHandle(conn, ev), LMCSRV_OK);
}

// Hiding works by name and can be undone: while one heap is hidden another is still found, and the
// hidden one is found again once the flag is cleared.
TEST_F(SyncFirmwareTest, HiddenHeapIsNotFound) {
    LMCSRV_HEAP heap = nullptr;
    SvcTestHideHeap("VSC Code", true);
    EXPECT_EQ(LMCSRVFindHeapByName(devmem, "VSC Code", &heap), LMCSRV_ERROR_NOT_FOUND);
    EXPECT_EQ(LMCSRVFindHeapByName(devmem, "General", &heap), LMCSRV_OK);
    SvcTestHideHeap("VSC Code", false);
    EXPECT_EQ(LMCSRVFindHeapByName(devmem, "VSC Code", &heap), LMCSRV_OK);
}

}  // namespace
