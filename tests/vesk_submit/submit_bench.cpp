// vkQueueSubmit per sub-command against the services stand-in (firmware thread running), with
// the number of host allocations the driver makes per submit once the queue is warm. The aim on
// the steady path is none: op arrays live on the stack, sync commands are recycled.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "android_test.h"
#include "submit_world.h"

namespace {

std::atomic<long> g_allocations{0};

VkAllocationCallbacks CountingCallbacks() {
    VkAllocationCallbacks c{};
    c.pfnAllocation = [](void*, size_t size, size_t align, VkSystemAllocationScope) -> void* {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        return std::aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~size_t(15));
    };
    c.pfnReallocation = [](void*, void* p, size_t size, size_t, VkSystemAllocationScope) -> void* {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        return std::realloc(p, size);
    };
    c.pfnFree = [](void*, void* p) { std::free(p); };
    return c;
}

void BM_QueueSubmit(benchmark::State& state) {
    AndroidLogSetEcho(false);
    SvcTestFirmwareSetManual(false);
    static VkAllocationCallbacks callbacks = CountingCallbacks();
    SubmitWorld w;
    if (!w.Create(&callbacks) || !RecordGraphicsSubCommands(w.cmd, static_cast<uint32_t>(state.range(0)))) {
        state.SkipWithError("set-up failed");
        return;
    }
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &w.cmd, 0, nullptr};
    // Warm the sync-command pool up to its steady size.
    for (int i = 0; i < 2000; ++i) {
        vkQueueSubmit(w.queue, 1, &info, VK_NULL_HANDLE);
        vkQueueWaitIdle(w.queue);
    }
    SvcTestClearCalls();
    const long before = g_allocations.load();
    int64_t submits = 0;
    for (auto _ : state) {
        vkQueueSubmit(w.queue, 1, &info, VK_NULL_HANDLE);
        vkQueueWaitIdle(w.queue);
        if ((++submits & 255) == 0) {
            state.PauseTiming();
            SvcTestClearCalls();  // the stand-in's call log is a test aid, not part of the path
            state.ResumeTiming();
        }
    }
    state.counters["host_allocs_per_submit"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(submits));
    state.counters["sub_commands"] = static_cast<double>(state.range(0));
    state.SetItemsProcessed(submits * state.range(0));
    SvcTestFirmwareWaitIdle(2000);
    w.Destroy();
    SvcTestClearCalls();
}

}  // namespace

BENCHMARK(BM_QueueSubmit)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
