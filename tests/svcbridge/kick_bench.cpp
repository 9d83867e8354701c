// What the services stand-in costs per submission: the kicks a queue submission of one transfer
// makes (an ordering sync kick, the transfer, a fence's sync kick), run by the firmware thread.
// Reports host allocations per submission in the stand-in and the heap it still holds once the
// run is torn down; the floor of both is 0. "logged:1" runs with the call log and kick history on,
// as a test that reads them has them; "logged:0" as any other client.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "svcbridge.h"
#include "svcbridge_kick.h"
#include "svcbridge_test.h"
#include "svcbridge_tq.h"

namespace {

std::atomic<long> g_news{0};

}  // namespace

void* operator new(size_t size) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

struct World {
    LMCSRV_CONNECTION conn = nullptr;
    LMCSRV_DEVMEM_CONTEXT devmem = nullptr;
    LMCSRV_SYNC_PRIM_CONTEXT syncs = nullptr;
    LMCSRV_SYNC_PRIM order = nullptr, done = nullptr, fence = nullptr;
    QLX_TRANSFER_CONTEXT tq = nullptr;
    LMCSRV_DEVMEM_ALLOC* mem = nullptr;
    LMCSRV_HEAP general = nullptr;
    TQ_COMMAND cmd;

    void Create() {
        LMCSRVConnect(&conn);
        LMCSRVCreateDeviceMemContext(conn, &devmem);
        LMCSRVSyncPrimContextCreate(conn, &syncs);
        LMCSRVSyncPrimAlloc(syncs, &order, "order");
        LMCSRVSyncPrimAlloc(syncs, &done, "done");
        LMCSRVSyncPrimAlloc(syncs, &fence, "fence");
        QLX_TRANSFER_CONTEXT_CREATE create{devmem, 0, 0};
        QLXCreateTransferContext(conn, &create, &tq);
        LMCSRVFindHeapByName(devmem, "General", &general);
        LMCSRVSubAllocDeviceMemMIW(1, general, 512, 64, 0, "bench", &mem);
        std::memset(&cmd, 0, sizeof(cmd));
        cmd.ui32Word0 = 4;
        cmd.ui32Word8 = 0x02010000;
        cmd.ui32SourceCount = 1;
        for (TQ_SURFACE* s : {&cmd.asSources[0], &cmd.sDest}) {
            s->hMemDesc = mem->hMemDesc;
            s->ui32Width = s->ui32Stride = 16;
            s->ui32Height = 1;
            s->ui32PixelFormat = 3;
            s->i32X1 = 16;
            s->i32Y1 = 1;
        }
        cmd.sDest.ui32ByteOffset = 256;
        cmd.i32CheckFence = -1;
    }
    // One submission: order, transfer, fence; waits until the fence prim is written.
    void Submit(uint32_t n) {
        LMCSRV_CLIENT_SYNC_PRIM_OP ordering{LMCSRV_SYNC_PRIM_OP_UPDATE, order, 0, n};
        QLXKickSyncTransfer(conn, tq, &ordering, 1, -1, -1, nullptr, "order", 0, 0);
        cmd.ui32SyncOpCount = 2;
        cmd.asSyncOps[0] = {LMCSRV_SYNC_PRIM_OP_CHECK, order, n, 0};
        cmd.asSyncOps[1] = {LMCSRV_SYNC_PRIM_OP_UPDATE, done, 0, n};
        QLXQueueTransfer(tq, &cmd, 0, 0);
        LMCSRV_CLIENT_SYNC_PRIM_OP signal[2] = {{LMCSRV_SYNC_PRIM_OP_CHECK, done, n, 0},
                                                {LMCSRV_SYNC_PRIM_OP_UPDATE, fence, 0, n}};
        QLXKickSyncTransfer(conn, tq, signal, 2, -1, -1, nullptr, "fence", 0, 0);
        while (__atomic_load_n(fence->pui32LinAddr, __ATOMIC_ACQUIRE) != n) {
        }
    }
    void Destroy() {
        SvcTestFirmwareWaitIdle(5000);
        LMCSRVFreeDeviceMemMIW(mem);
        QLXDestroyTransferContext(tq);
        for (LMCSRV_SYNC_PRIM p : {order, done, fence}) LMCSRVSyncPrimFree(p);
        LMCSRVSyncPrimContextDestroy(syncs);
        LMCSRVDestroyDeviceMemContext(devmem);
        LMCSRVDisconnect(conn);
    }
};

void BM_Submit(benchmark::State& state) {
    const bool logged = state.range(0) != 0;
    SvcTestFirmwareSetManual(false);
    if (logged) SvcTestReset();  // a test that reads the call log starts here
    const size_t heapBefore = mallinfo2().uordblks;
    World w;
    w.Create();
    for (uint32_t i = 1; i <= 1000; ++i) w.Submit(i);  // warm
    const long newsBefore = g_news.load();
    uint32_t n = 1000;
    int64_t submits = 0;
    for (auto _ : state) {
        w.Submit(++n);
        ++submits;
    }
    const long news = g_news.load() - newsBefore;
    w.Destroy();
    state.counters["allocs_per_submit"] = static_cast<double>(news) / static_cast<double>(submits);
    state.counters["heap_kept_bytes"] = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore);
    state.SetItemsProcessed(submits);
}

}  // namespace

BENCHMARK(BM_Submit)->Arg(0)->Arg(1)->ArgNames({"logged"})->Iterations(200000)->UseRealTime();
