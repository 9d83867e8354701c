// readSpv on a large module, beside memcpy of the same bytes, and on a tiny module whose header
// declares the largest id bound, beside the same module with a small bound. The large module
// is synthesised (many functions of arithmetic, branches and loads; valid for Vulkan 1.0) and
// written to "spirv_read_benchmark.spv" in the working directory, so that the reader as a
// process (spirv_read_tool) and spirv-val can be timed on the same file. Each read also reports
// the heap allocations it made and the bytes they asked for (a large module's arena chunk is
// mapped directly and not among them).
//
// The whole compile path up to LLVM IR (read, preparation, lowering and the verifier) is
// measured beside readSpv on the same module in the form the lowering takes (the extended
// instruction replaced by a subtraction), written to "spirv_lower_benchmark.spv".
#include "spv_compiler.h"
#include "spv_test_util.h"

#include <llvm/IR/Module.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_allocatedBytes{0};

} // namespace

void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Aligned requests (the arena's) are counted too.
void* operator new(size_t size, std::align_val_t align)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    size_t a = static_cast<size_t>(align);
    if (void* p = aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

// The replacements above hand out malloc'd memory; GCC cannot see that they pair with these.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    free(p);
}

void operator delete(void* p, size_t) noexcept
{
    free(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    free(p);
}

void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    free(p);
}
#pragma GCC diagnostic pop

using namespace spvtest;
using spv::Op;

namespace {

Words largeModule(uint32_t functionCount, uint32_t blocksPerFunction, bool extInst = true)
{
    std::vector<Inst> v = {
        Inst(Op::OpCapability, {1}),
        Inst(Op::OpExtInstImport, {kGlsl}, str("GLSL.std.450")),
        Inst(Op::OpMemoryModel, {0, 1}),
        Inst(Op::OpEntryPoint, {5, kMain}, str("main")),
        Inst(Op::OpExecutionMode, {kMain, 17, 8, 8, 1}),
        Inst(Op::OpSource, {2, 450}),
        Inst(Op::OpName, {kMain}, str("main")),
        Inst(Op::OpTypeVoid, {kVoid}),
        Inst(Op::OpTypeFunction, {kVoidFn, kVoid}),
        Inst(Op::OpTypeFloat, {20, 32}),
        Inst(Op::OpTypeVector, {21, 20, 4}),
        Inst(Op::OpConstant, {20, 22, 0x3F800000}),
        Inst(Op::OpConstantComposite, {21, 23, 22, 22, 22, 22}),
        Inst(Op::OpTypePointer, {24, 6, 21}),
        Inst(Op::OpTypePointer, {25, 7, 21}),
        Inst(Op::OpTypeBool, {26}),
        Inst(Op::OpConstantTrue, {26, 27}),
        Inst(Op::OpTypeFunction, {28, 21, 21}),
        Inst(Op::OpVariable, {24, 30, 6}),
    };
    uint32_t next = 40;
    // Helper functions first so main can call them all.
    std::vector<uint32_t> helpers;
    std::vector<Inst> bodies;
    for (uint32_t f = 0; f < functionCount; ++f) {
        uint32_t fn = next++, param = next++, local = next++;
        helpers.push_back(fn);
        bodies.push_back(Inst(Op::OpFunction, {21, fn, 0, 28}));
        bodies.push_back(Inst(Op::OpFunctionParameter, {21, param}));
        uint32_t value = param;
        for (uint32_t b = 0; b < blocksPerFunction; ++b) {
            uint32_t label = next++;
            bodies.push_back(Inst(Op::OpLabel, {label}));
            if (b == 0)
                bodies.push_back(Inst(Op::OpVariable, {25, local, 7}));
            for (int k = 0; k < 8; ++k) {
                uint32_t r = next++;
                bodies.push_back(Inst(k % 2 ? Op::OpFMul : Op::OpFAdd, {21, r, value, 23}));
                value = r;
            }
            uint32_t loaded = next++;
            bodies.push_back(Inst(Op::OpStore, {local, value}));
            bodies.push_back(Inst(Op::OpLoad, {21, loaded, 30}));
            uint32_t mixed = next++;
            if (extInst)
                bodies.push_back(Inst(Op::OpExtInst, {21, mixed, kGlsl, 46, loaded, value, 23}));
            else
                bodies.push_back(Inst(Op::OpFSub, {21, mixed, loaded, value}));
            value = mixed;
            if (b + 1 < blocksPerFunction)
                bodies.push_back(Inst(Op::OpBranchConditional, {27, next, next}));
        }
        bodies.push_back(Inst(Op::OpReturnValue, {value}));
        bodies.push_back(Inst(Op::OpFunctionEnd, {}));
    }
    v.push_back(Inst(Op::OpFunction, {kVoid, kMain, 0, kVoidFn}));
    v.push_back(Inst(Op::OpLabel, {kEntry}));
    for (uint32_t fn : helpers)
        v.push_back(Inst(Op::OpFunctionCall, {21, next++, fn, 23}));
    v.push_back(Inst(Op::OpReturn, {}));
    v.push_back(Inst(Op::OpFunctionEnd, {}));
    v.insert(v.end(), bodies.begin(), bodies.end());
    return assemble(next, v);
}

// The words, also written to `file` in the working directory.
Words written(const char* file, Words words)
{
    if (FILE* f = fopen(file, "wb")) {
        fwrite(words.data(), 4, words.size(), f);
        fclose(f);
    }
    return words;
}

const Words& module()
{
    static const Words words = written("spirv_read_benchmark.spv", largeModule(400, 16));
    return words;
}

// The same module in the form the lowering takes.
const Words& lowerableModule()
{
    static const Words words = written("spirv_lower_benchmark.spv", largeModule(400, 16, false));
    return words;
}

// Reads `words` once per iteration; reports bytes per second and, per read, the allocations.
void readLoop(benchmark::State& state, const Words& words)
{
    uint64_t allocations = 0, bytes = 0;
    for (auto _ : state) {
        uint64_t a0 = g_allocations.load(), b0 = g_allocatedBytes.load();
        {
            SpvModule m(&words);
            std::string error;
            if (!m.readSpv(error))
                state.SkipWithError(m.readFailure().c_str());
            benchmark::DoNotOptimize(m.idData.data());
        }
        allocations += g_allocations.load() - a0;
        bytes += g_allocatedBytes.load() - b0;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(words.size() * 4));
    double reads = double(state.iterations());
    state.counters["heap_allocs_per_read"] = double(allocations) / reads;
    state.counters["heap_MB_per_read"] = double(bytes) / reads / (1 << 20);
}

// The limit: copying the module's bytes.
void BM_Memcpy(benchmark::State& state)
{
    const Words& words = module();
    Words copy(words.size());
    for (auto _ : state) {
        memcpy(copy.data(), words.data(), words.size() * 4);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(words.size() * 4));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_ReadSpv(benchmark::State& state)
{
    state.counters["words"] = double(module().size());
    readLoop(state, module());
}
BENCHMARK(BM_ReadSpv)->Unit(benchmark::kMillisecond);

void BM_ReadSpvSwapped(benchmark::State& state)
{
    static const Words swapped = byteSwapped(module());
    readLoop(state, swapped);
}
BENCHMARK(BM_ReadSpvSwapped)->Unit(benchmark::kMillisecond);

void BM_ReadSpvLowerable(benchmark::State& state)
{
    readLoop(state, lowerableModule());
}
BENCHMARK(BM_ReadSpvLowerable)->Unit(benchmark::kMillisecond);

void BM_LowerToLLVM(benchmark::State& state)
{
    const Words& words = lowerableModule();
    SPV_COMPILE_REQUEST request = {};
    request.pszEntryPointName = "main";
    request.eExecutionModel = SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE;
    size_t instructions = 0;
    for (auto _ : state) {
        SpvCompiler compiler(request, &words);
        std::string error;
        if (!compiler.lowerToLLVM(error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(compiler.module()->llvmModule.get());
        state.PauseTiming();
        instructions = 0;
        if (llvm::Module* m = compiler.module()->llvmModule.get())
            for (const llvm::Function& f : *m)
                instructions += f.getInstructionCount();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(words.size() * 4));
    state.counters["instructions"] = double(instructions);
}
BENCHMARK(BM_LowerToLLVM)->Unit(benchmark::kMillisecond);

// A 40-byte module (header, capability, memory model; refused for want of an entry point):
// only the bound it declares differs between the runs, and so must nothing else.
void BM_ReadTinyModule(benchmark::State& state)
{
    Words words = assemble(uint32_t(state.range(0)), {Inst(Op::OpCapability, {1}), Inst(Op::OpMemoryModel, {0, 1})});
    state.counters["bytes"] = double(words.size() * 4);
    uint64_t allocations = 0, bytes = 0;
    for (auto _ : state) {
        uint64_t a0 = g_allocations.load(), b0 = g_allocatedBytes.load();
        {
            SpvModule m(&words);
            std::string error;
            benchmark::DoNotOptimize(m.readSpv(error)); // refused; what the read cost is the point
        }
        allocations += g_allocations.load() - a0;
        bytes += g_allocatedBytes.load() - b0;
    }
    state.counters["heap_allocs_per_read"] = double(allocations) / double(state.iterations());
    state.counters["heap_bytes_per_read"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_ReadTinyModule)->Arg(16)->Arg(0x3FFFFF)->ArgName("bound")->Unit(benchmark::kMicrosecond);

} // namespace
