// Recording's innermost operation, beside its floor in the same iteration: a space request in the
// command buffer's current drop against a plain pointer bump into one large buffer (both then
// write the same words), and the write form against the same bump plus memcpy of the same words.
// Like a recording writer's, the bump's cursor lives in memory between requests (a writer's cursor
// is state of its command buffer, not a register of one loop), and where ours is asked for the
// device address of the words (state words are, control-stream words are not, as at their
// callers) the bump gives one too: its cursor plus a fixed bias. The bump never checks its room.
// An iteration makes a batch of requests with each (ours, then the usage released, which is part
// of the measurement; the peer, then its cursor rewound), each batch timed alone. The counters
// give nanoseconds per request of each and their ratio (ours / peer). The pool's memory is made
// before the first iteration, as a command pool's is there from its first recording, and the
// peer's buffer (page-aligned like the pool's puddles) is written once before it too. Every batch
// function starts on a 64-byte boundary, so that where a loop falls against fetch and branch
// boundaries does not move with unrelated code from one build to the next.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/device.h"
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
        for (uint32_t r = 0; r < POOL_ROW_COUNT; ++r) {
            pool.asRows[r].ui32DropSize = kPoolRowPresets[r][0];
            pool.asRows[r].ui32Granule = kPoolRowPresets[r][1];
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

constexpr uint32_t kBatch = 1u << 14;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Whether the callers of a row ask for the device address of its words: state words' they do,
// control-stream words' they do not.
constexpr bool Addressed(POOL_ROW row) { return row != POOL_ROW_CONTROL_STREAM; }

// The peer: a cursor in memory and the device-address bias of the memory it runs over.
struct Bump {
    uint32_t* cursor;
    uint64_t bias;
};

// One batch of space requests, each written word by word, then the usage released. The row is a
// constant at the call, as at the recording callers.
template <POOL_ROW kRow>
__attribute__((noinline, aligned(64))) void OurSpaceBatch(Bench& b, uint32_t n) {
    for (uint32_t i = 0; i < kBatch; ++i) {
        uint32_t* cpu = nullptr;
        VeskBufferGetSpaceInDwords(&b.usage, kRow, 0, n, &cpu, nullptr);
        for (uint32_t w = 0; w < n; ++w) cpu[w] = w;
        benchmark::DoNotOptimize(cpu);
    }
    ReleasePoolUsages(&b.usage);
}

// The same words through a pointer bump over one buffer that holds the whole batch.
__attribute__((noinline, aligned(64))) void BumpBatch(Bump& bump, uint32_t* buffer, uint32_t n) {
    bump.cursor = buffer;
    for (uint32_t i = 0; i < kBatch; ++i) {
        uint32_t* cpu = bump.cursor;
        bump.cursor = cpu + n;
        for (uint32_t w = 0; w < n; ++w) cpu[w] = w;
        benchmark::DoNotOptimize(cpu);
    }
}

// One batch of writes of the same words (asking for each one's device address where the row's
// callers do), then the usage released. The row is a constant at the call, as at the recording
// callers.
template <POOL_ROW kRow>
__attribute__((noinline, aligned(64))) void OurWriteBatch(Bench& b, const uint32_t* source, uint32_t n) {
    for (uint32_t i = 0; i < kBatch; ++i) {
        uint64_t addr = 0;
        VeskBufferWriteDwords(&b.usage, kRow, 0, source, n, Addressed(kRow) ? &addr : nullptr);
        benchmark::DoNotOptimize(addr);
    }
    ReleasePoolUsages(&b.usage);
}

// The same words bumped and copied with memcpy, with the same device address when ours gives one.
template <bool kAddress>
__attribute__((noinline, aligned(64))) void MemcpyBatch(Bump& bump, uint32_t* buffer, const uint32_t* source, uint32_t n) {
    bump.cursor = buffer;
    for (uint32_t i = 0; i < kBatch; ++i) {
        uint32_t* cpu = bump.cursor;
        bump.cursor = cpu + n;
        uint64_t addr = 0;
        if (kAddress) addr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cpu)) + bump.bias;
        std::memcpy(cpu, source, n * sizeof(uint32_t));
        benchmark::DoNotOptimize(addr);
    }
}

enum class Form { Space, Write };

void BM_Pool(benchmark::State& state, Form form, POOL_ROW row) {
    Bench b;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> source(n, 0x12345678u);
    // Page-aligned, as the pool's puddles are, so that both write the same cache lines per request.
    const size_t bytes = (static_cast<size_t>(kBatch) * n * sizeof(uint32_t) + 4095) & ~size_t{4095};
    std::unique_ptr<uint32_t, decltype(&std::free)> buffer(static_cast<uint32_t*>(std::aligned_alloc(4096, bytes)),
                                                         &std::free);
    Bump bump{buffer.get(), 0x100000000ull};
    const bool address = Addressed(row);
    const auto ours = [&](Form f) {
        if (row == POOL_ROW_STATE) {
            f == Form::Space ? OurSpaceBatch<POOL_ROW_STATE>(b, n) : OurWriteBatch<POOL_ROW_STATE>(b, source.data(), n);
        } else {
            f == Form::Space ? OurSpaceBatch<POOL_ROW_CONTROL_STREAM>(b, n)
                             : OurWriteBatch<POOL_ROW_CONTROL_STREAM>(b, source.data(), n);
        }
    };
    const auto peer = [&](Form f) {
        if (f == Form::Space) {
            BumpBatch(bump, buffer.get(), n);
        } else if (address) {
            MemcpyBatch<true>(bump, buffer.get(), source.data(), n);
        } else {
            MemcpyBatch<false>(bump, buffer.get(), source.data(), n);
        }
    };
    // The pool's puddles made and every buffer touched, as after a first recording; through the
    // other form, which takes the same drops and bytes, so that a profile's call counts of the
    // measured batch functions are those of the iterations.
    const Form other = form == Form::Space ? Form::Write : Form::Space;
    ours(other);
    peer(other);
    double oursNs = 0, peerNs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        ours(form);
        oursNs += Since(start);
        start = Clock::now();
        peer(form);
        peerNs += Since(start);
    }
    const double requests = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ours_ns_per_call"] = oursNs / requests;
    state.counters[form == Form::Space ? "bump_ns_per_call" : "memcpy_ns_per_call"] = peerNs / requests;
    state.counters["ratio"] = oursNs / peerNs;
}

BENCHMARK_CAPTURE(BM_Pool, get_space_state_row, Form::Space, POOL_ROW_STATE)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(BM_Pool, get_space_control_stream, Form::Space, POOL_ROW_CONTROL_STREAM)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64);
BENCHMARK_CAPTURE(BM_Pool, write_dwords_state_row, Form::Write, POOL_ROW_STATE)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(BM_Pool, write_dwords_control_stream, Form::Write, POOL_ROW_CONTROL_STREAM)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64);

}  // namespace
