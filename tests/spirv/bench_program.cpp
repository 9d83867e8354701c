// One shader stage from SPIR-V words to a completed VDX program (lowering, the GPU target and
// the completion), for a typical fragment and compute shader of the corpus, beside
// glslangValidator making the same SPIR-V from the GLSL source (a process per run, as pipeline
// tooling runs it). The ratio of the two times is the figure to read.
#include "spv_compiler.h"
#include "spv_program_layout.h"
#include "spv_target_metadata.h"
#include "spv_test_util.h"

#include "core/compiler_context.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

// A scoped allocator of host memory, rewound before every compile.
struct Scratch {
    VkAllocationCallbacks callbacks{};
    ALLOCATION_CONTEXT context{};
    SCOPED_ALLOCATOR allocator{};
    Scratch()
    {
        callbacks.pfnAllocation = [](void*, size_t size, size_t align, VkSystemAllocationScope) -> void* {
            return aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~size_t(15));
        };
        callbacks.pfnFree = [](void*, void* memory) { free(memory); };
        context.psInstanceCallbacks = &callbacks;
        allocator.ui32BlockCapacity = 16;
        allocator.apsBlocks = static_cast<void**>(calloc(16, sizeof(void*)));
        context.pszDebugLabel = "";
        allocator.psAllocationContext = &context;
    }
    ~Scratch()
    {
        for (uint32_t i = 0; i < 16; ++i)
            VeskFree(&context, allocator.apsBlocks[i]);
        free(allocator.apsBlocks);
    }
};

void compile(benchmark::State& state, const char* file, SPV_ENTRY_POINT_EXEMODEL model)
{
    const spvtest::Words words = spvtest::loadSpv(std::string(SPV_CORPUS_DIR) + "/" + file);
    Scratch scratch;
    SPV_COMPILE_REQUEST request{};
    request.pszEntryPointName = "main";
    request.eExecutionModel = model;
    request.psScopedAllocator = &scratch.allocator;
    // Set 0: two buffers, the shaders' bindings 0 and 1.
    spvtest::Layout layout;
    layout.addSet({{DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, 0}, {DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, 0}});
    request.psPipelineLayout = &layout.layout;
    for (auto _ : state) {
        ResetScopedAllocator(&scratch.allocator);
        SpvCompiler compiler(request, &words);
        std::string error;
        VARIDEX_PROGRAM* program = nullptr;
        if (compiler.lowerToLLVM(error) && spvtest::addTargetMetadata(*compiler.module()) &&
            compiler.runTarget(error))
            program = compiler.completeProgram();
        if (!program) {
            state.SkipWithError("compile failed");
            return;
        }
        benchmark::DoNotOptimize(program->sInstructions.uCount);
        SpvFreeVaridexProgram(program);
    }
}

void glslang(benchmark::State& state, const char* shader)
{
    const std::string command = std::string(GLSLANG_VALIDATOR) + " -V --target-env vulkan1.0 -o /dev/null " +
                                SPV_SHADER_DIR + "/" + shader + " > /dev/null";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("glslangValidator failed");
            return;
        }
    }
}

void BM_SpvCompileFragment(benchmark::State& s)
{
    compile(s, "shuffles.frag.plain.spv", SPV_ENTRY_POINT_EXEMODEL_FRAGMENT);
}
void BM_GlslangFragment(benchmark::State& s) { glslang(s, "shuffles.frag"); }
void BM_SpvCompileCompute(benchmark::State& s)
{
    compile(s, "buffers.comp.plain.spv", SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE);
}
void BM_GlslangCompute(benchmark::State& s) { glslang(s, "buffers.comp"); }

BENCHMARK(BM_SpvCompileFragment)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlslangFragment)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpvCompileCompute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlslangCompute)->Unit(benchmark::kMicrosecond);

} // namespace
