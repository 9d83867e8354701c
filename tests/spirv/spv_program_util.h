// Helpers of the program tests: a scoped allocator of its own, hand-built pipeline layouts, the
// back-end metadata a test module needs when the lowering has not made it, and a compile run
// step by step (lower, target, complete) or through the compile entry.
#ifndef TESTS_SPIRV_SPV_PROGRAM_UTIL_H
#define TESTS_SPIRV_SPV_PROGRAM_UTIL_H

#include "spv_lower_util.h"
#include "spv_program_layout.h"
#include "spv_target_metadata.h"

#include "core/compiler_context.h"
#include "core/descriptor.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

namespace spvtest {

// A scoped allocator over host memory. `limit` blocks may be taken (0: no limit); `leave` bytes
// of the first block are left free when a test wants the allocator to run out after that much.
struct Arena {
    static constexpr uint32_t kSlots = 64;
    ALLOCATION_CONTEXT context{};
    VkAllocationCallbacks callbacks{};
    SCOPED_ALLOCATOR allocator{};
    uint32_t limit = 0;
    uint32_t taken = 0;

    Arena()
    {
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void* user, size_t size, size_t align, VkSystemAllocationScope) -> void* {
            auto* self = static_cast<Arena*>(user);
            if (self->limit && self->taken >= self->limit)
                return nullptr;
            ++self->taken;
            return aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~size_t(15));
        };
        callbacks.pfnReallocation = [](void*, void*, size_t, size_t, VkSystemAllocationScope) -> void* {
            return nullptr;
        };
        callbacks.pfnFree = [](void* user, void* memory) {
            if (memory)
                --static_cast<Arena*>(user)->taken;
            free(memory);
        };
        context.psInstanceCallbacks = &callbacks;
        context.pszDebugLabel = "";
        allocator.ui32BlockCapacity = kSlots;
        allocator.apsBlocks = static_cast<void**>(calloc(kSlots, sizeof(void*)));
        allocator.psAllocationContext = &context;
    }
    ~Arena()
    {
        for (uint32_t i = 0; i < kSlots; ++i)
            if (allocator.apsBlocks[i])
                callbacks.pfnFree(this, allocator.apsBlocks[i]);
        free(allocator.apsBlocks);
    }
    // Bytes handed out so far.
    uint64_t used() const
    {
        return uint64_t{allocator.ui32CurrentBlock} * SCOPED_ALLOCATOR_BLOCK_SIZE + allocator.ui32BytesUsed;
    }
    // Only `bytes` more may be handed out.
    void leaveOnly(uint32_t bytes)
    {
        ResetScopedAllocator(&allocator);
        ASSERT_NE(ScopedAlloc(&allocator, SCOPED_ALLOCATOR_BLOCK_SIZE - bytes), nullptr);
        limit = taken;
    }
};

// A compile request of the given stage over the arena, with the layout (may be null).
inline SPV_COMPILE_REQUEST programRequest(SPV_ENTRY_POINT_EXEMODEL model, Arena& arena, const Layout* layout,
                                          const Words& words, const char* entry = "main")
{
    SPV_COMPILE_REQUEST r = Request(model, entry).request;
    r.psScopedAllocator = &arena.allocator;
    r.psPipelineLayout = layout ? &layout->layout : nullptr;
    r.pui32SpirvWords = words.data();
    r.ui32SpirvWordCount = static_cast<uint32_t>(words.size());
    r.psDevice = reinterpret_cast<DEVICE*>(0x1234);
    return r;
}

// One compile step by step; `program` is null when a step failed (`step` says which).
struct Staged {
    Words words;
    std::unique_ptr<SpvCompiler> compiler;
    VARIDEX_PROGRAM* program = nullptr;
    std::string step;
    std::string error;
    // Kernel fields as the target left them, kept before the completion releases the kernel.
    uint32_t kernelInstructions = 0;
    uint32_t kernelReturn = 0;
    std::vector<GLSL_KERNEL_ARG> args;
    std::vector<std::string> argNames;

    // `between` runs after the target, before the completion: tests change the kernel or the
    // taken-over instructions there to reach cases the target never makes.
    Staged(Words w, const SPV_COMPILE_REQUEST& request, const std::function<void(SpvCompiler&)>& between = {})
        : words(std::move(w))
    {
        compiler.reset(new SpvCompiler(request, &words));
        if (!compiler->lowerToLLVM(error)) {
            step = "lower";
            return;
        }
        if (!addTargetMetadata(*compiler->module())) {
            step = "metadata";
            return;
        }
        if (!compiler->runTarget(error)) {
            step = "target";
            return;
        }
        GLSL_COMPUTE_KERNEL* k = compiler->kernel();
        kernelInstructions = compiler->program()->sInstructions.uCount;
        kernelReturn = k->uReturnInstIndex;
        for (uint32_t i = 0; i < k->uArgCount; ++i) {
            args.push_back(k->psArgs[i]);
            argNames.push_back(k->psArgs[i].pszName);
        }
        if (between)
            between(*compiler);
        program = compiler->completeProgram();
        if (!program)
            step = "complete";
    }
    ~Staged() { SpvFreeVaridexProgram(program); }
    // The kernel argument of a metadata name, or null.
    const GLSL_KERNEL_ARG* arg(const std::string& name) const
    {
        for (size_t i = 0; i < args.size(); ++i)
            if (argNames[i] == name)
                return &args[i];
        return nullptr;
    }
    std::vector<VARIDEX_INST*> instructions() const
    {
        std::vector<VARIDEX_INST*> out;
        for (VARIDEX_INST* i = program->sInstructions.psInstructions; i; i = i->psNext)
            out.push_back(i);
        return out;
    }
    // IO records of a SPIR-V variable, in order.
    std::vector<VARIDEX_IO_VARIABLE> io(SpvModule::Id variable) const
    {
        std::vector<VARIDEX_IO_VARIABLE> out;
        for (uint32_t i = 0; i < program->uVariableCount; ++i)
            if (program->asVariables[i].uVariableId == variable)
                out.push_back(program->asVariables[i]);
        return out;
    }
    SpvModule::Id id(const std::string& name) const
    {
        SpvModule* m = compiler->module();
        for (size_t i = 1; i < m->idData.size(); ++i)
            if (m->idData[i] && m->idData[i]->name == name && m->idData[i]->type == SpvModule::SpvIdTypeVar)
                return SpvModule::Id(i);
        return 0;
    }
};

// The stage of a corpus shader, by its extension.
inline SPV_ENTRY_POINT_EXEMODEL corpusModel(const std::string& shader)
{
    const std::string stage = shader.substr(shader.rfind('.') + 1);
    return stage == "vert" ? SPV_ENTRY_POINT_EXEMODEL_VERTEX
           : stage == "frag" ? SPV_ENTRY_POINT_EXEMODEL_FRAGMENT
                             : SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE;
}

// A file name as a test name.
inline std::string testName(std::string file)
{
    for (char& c : file)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return file;
}

// One compile with a scoped allocator and a layout of its own.
struct Compiled {
    Arena arena;
    Layout layout;
    Staged s;
    Compiled(const Words& w, SPV_ENTRY_POINT_EXEMODEL model, Layout l = {}, const char* entry = "main",
             const std::function<void(SpvCompiler&)>& between = {})
        : layout(std::move(l)), s(w, programRequest(model, arena, &layout, w, entry), between)
    {
    }
};

} // namespace spvtest

#endif
