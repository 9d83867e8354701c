// Recording's innermost operation: a space request in the command buffer's current drop, against
// a plain pointer bump into one large buffer, the same bump with its cursor kept in an object, and
// memcpy for the write form. Usages are released every few thousand requests so that the pool
// stays small; that cost is part of the measurement.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/pending.h"
#include "core/pool.h"

namespace {

struct Bench {
    DEVICE device{};
    POOL pool{};
    POOL_USAGE usage{};
    ALLOCATION_CONTEXT context{};

    Bench() {
        LMCSRVConnect(&device.hConnection);
        LMCSRVCreateDeviceMemContext(device.hConnection, &device.hDevMemContext);
        LMCSRVFindHeapByName(device.hDevMemContext, "General", &device.hGeneralHeap);
        LMCSRVFindHeapByName(device.hDevMemContext, "PDS Code and Data", &device.hPDSHeap);
        LMCSRVDevmemGetHeapBaseDevVAddr(device.hPDSHeap, &device.ui64PDSHeapBase);
        LMCSRVFindHeapByName(device.hDevMemContext, "VSC Code", &device.hVSCHeap);
        context = ALLOCATION_CONTEXT{&sDefaultAllocationCallbacks, nullptr, nullptr, "bench",
                                     VK_SYSTEM_ALLOCATION_SCOPE_OBJECT};
        const uint32_t presets[POOL_ROW_COUNT][2] = {{512, 4}, {512, 4}, {512, 1}, {512, 1}, {256, 16}};
        for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
            pool.asRows[r].ui32DropSize = presets[r][0];
            pool.asRows[r].ui32Granule = presets[r][1];
        }
        InitPool(&context, &device, &pool);
        InitPoolUsages(&pool, &usage);
    }
    ~Bench() {
        DestroyPoolUsages(&usage);
        DestroyPool(&pool);
        LMCSRVDestroyDeviceMemContext(device.hDevMemContext);
        LMCSRVDisconnect(device.hConnection);
    }
};

constexpr uint32_t kReleaseEvery = 1u << 14;

void BM_PoolGetSpace(benchmark::State& state, POOL_ROW row) {
    Bench b;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    uint64_t start = 0;
    StartControlStream(&b.usage, &start);
    uint32_t i = 0;
    for (auto _ : state) {
        uint32_t* cpu = nullptr;
        VeskBufferGetSpaceInDwords(&b.usage, row, 0, n, &cpu, nullptr);
        for (uint32_t w = 0; w < n; ++w) cpu[w] = w;
        benchmark::DoNotOptimize(cpu);
        if (++i == kReleaseEvery) {
            i = 0;
            ReleasePoolUsages(&b.usage);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PoolWriteDwords(benchmark::State& state, POOL_ROW row) {
    Bench b;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> source(n, 0x12345678u);
    uint32_t i = 0;
    for (auto _ : state) {
        uint64_t addr = 0;
        VeskBufferWriteDwords(&b.usage, row, 0, source.data(), n, &addr);
        benchmark::DoNotOptimize(addr);
        if (++i == kReleaseEvery) {
            i = 0;
            ReleasePoolUsages(&b.usage);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The baseline: one buffer as large as the pool uses between releases, bumped and rewound.
void BM_PointerBump(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> buffer(static_cast<size_t>(kReleaseEvery) * ((n + 3) & ~3u) + 4);
    uint32_t* cursor = buffer.data();
    uint32_t i = 0;
    for (auto _ : state) {
        uint32_t* cpu = cursor;
        cursor += n;
        for (uint32_t w = 0; w < n; ++w) cpu[w] = w;
        benchmark::DoNotOptimize(cpu);
        if (++i == kReleaseEvery) {
            i = 0;
            cursor = buffer.data();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The same bump with its cursor and room kept in an object reached through a pointer, as any
// writer that keeps its state between calls must: each request reloads what the last one stored.
// The floor for the space request, beside the register-held bump above.
void BM_PointerBumpInObject(benchmark::State& state) {
    struct Writer {
        uint32_t* cursor;
        uint32_t left;
    };
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const uint32_t step = (n + 3) & ~3u;
    std::vector<uint32_t> buffer(static_cast<size_t>(kReleaseEvery) * step + 4);
    Writer writer{buffer.data(), kReleaseEvery * step};
    Writer* w = &writer;
    benchmark::DoNotOptimize(w);
    uint32_t i = 0;
    for (auto _ : state) {
        uint32_t* cpu = nullptr;
        if (w->left >= step) {
            cpu = w->cursor;
            w->cursor += step;
            w->left -= step;
        }
        for (uint32_t k = 0; k < n; ++k) cpu[k] = k;
        benchmark::DoNotOptimize(cpu);
        if (++i == kReleaseEvery) {
            i = 0;
            w->cursor = buffer.data();
            w->left = kReleaseEvery * step;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Memcpy(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> source(n, 0x12345678u);
    std::vector<uint32_t> buffer(static_cast<size_t>(kReleaseEvery) * n + 4);
    uint32_t* cursor = buffer.data();
    uint32_t i = 0;
    for (auto _ : state) {
        std::memcpy(cursor, source.data(), n * sizeof(uint32_t));
        benchmark::DoNotOptimize(cursor);
        cursor += n;
        if (++i == kReleaseEvery) {
            i = 0;
            cursor = buffer.data();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_PoolGetSpace, state_row, POOL_ROW_STATE)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(BM_PoolGetSpace, control_stream, POOL_ROW_CONTROL_STREAM)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_PointerBump)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_PointerBumpInObject)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(BM_PoolWriteDwords, state_row, POOL_ROW_STATE)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(BM_PoolWriteDwords, control_stream, POOL_ROW_CONTROL_STREAM)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

}  // namespace
