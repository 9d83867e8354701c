// Helpers of the program tests: a scoped allocator of its own, hand-built pipeline layouts, the
// back-end metadata a test module needs when the lowering has not made it, and a compile run
// step by step (lower, target, complete) or through the compile entry.
#ifndef TESTS_SPIRV_SPV_PROGRAM_UTIL_H
#define TESTS_SPIRV_SPV_PROGRAM_UTIL_H

#include "spv_lower_util.h"

#include "core/compiler_context.h"
#include "core/descriptor.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Metadata.h>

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

// A binding of a hand-built set layout: its driver type and, for every stage, its resource
// number in its class and its second (sampler) number.
struct Binding {
    uint32_t type;
    uint32_t resource;
    uint32_t second;
};

// A pipeline layout of dense set layouts (binding n is entry n); `bases` gives every set the
// same base numbers per resource class (image, sampler, uniform, storage) in every stage.
struct Layout {
    std::deque<SET_LAYOUT> sets;
    std::deque<std::vector<DESCRIPTOR_MAPPING>> mappings;
    PIPELINE_LAYOUT layout{};

    void addSet(const std::vector<Binding>& bindings, uint32_t image = 0, uint32_t sampler = 0, uint32_t uniform = 0,
                uint32_t storage = 0)
    {
        std::vector<DESCRIPTOR_MAPPING>& m = mappings.emplace_back(bindings.size());
        for (size_t b = 0; b < bindings.size(); ++b) {
            m[b].eType = bindings[b].type;
            for (auto& stage : m[b].asStage) {
                stage.bUsed = 1;
                stage.uResourceIndex = bindings[b].resource;
                stage.uSecondResourceIndex = bindings[b].second;
            }
        }
        SET_LAYOUT& set = sets.emplace_back();
        set = SET_LAYOUT{};
        set.uDescriptorMappingCount = static_cast<uint32_t>(m.size());
        set.psDescriptorMappings = m.data();
        SET_LAYOUT_IN_CHAIN& chain = layout.asChain[layout.uChainSize++];
        chain.psLayout = &set;
        for (auto& base : chain.auBaseResourceIndex) {
            base[RESOURCE_CLASS_IMAGE] = image;
            base[RESOURCE_CLASS_SAMPLER] = sampler;
            base[RESOURCE_CLASS_UNIFORM_BUFFER] = uniform;
            base[RESOURCE_CLASS_STORAGE_BUFFER] = storage;
        }
    }
};

// The back-end metadata the target reads, for a lowered module that does not carry it yet: the
// entry point, the work-group size and one node per global variable (builtin id 117 for
// NumWorkgroups, else 0), recorded in the module's name map. Does nothing when the lowering made
// the entry-point node.
inline void addTargetMetadata(SpvModule& m)
{
    llvm::Module& module = *m.llvmModule;
    if (module.getNamedMetadata("SPV.EntryPoints"))
        return;
    llvm::LLVMContext& c = module.getContext();
    auto text = [&](const std::string& s) { return llvm::MDString::get(c, s); };
    for (SpvModule::Id e : m.entryPoints) {
        auto* f = llvm::dyn_cast_or_null<llvm::Function>(m.getSpvDataForID(e)->llvmValue);
        ASSERT_NE(f, nullptr);
        module.getOrInsertNamedMetadata("SPV.EntryPoints")->addOperand(llvm::MDNode::get(c, {llvm::ValueAsMetadata::get(f)}));
    }
    m.findWGSize(m.workGroupSize);
    module.getOrInsertNamedMetadata("GLSL.API.work_group_size")
        ->addOperand(llvm::MDNode::get(c, {text(std::to_string(m.workGroupSize[0])), text(std::to_string(m.workGroupSize[1])),
                                           text(std::to_string(m.workGroupSize[2]))}));
    for (size_t id = 1; id < m.idData.size(); ++id) {
        SpvModule::SpvIdData* d = m.idData[id];
        if (!d || d->type != SpvModule::SpvIdTypeVar || !llvm::isa_and_nonnull<llvm::GlobalVariable>(d->llvmValue))
            continue;
        const std::string name = d->varDef.storage == spv::StorageClass::PushConstant ? "A10_VLT_PushConstant"
                                                                                     : m.GetMetaDataNameForId(d);
        uint32_t builtin = 0;
        const bool numGroups = SpvModule::getDecoration(d->decorations, spv::Decoration::BuiltIn, &builtin) &&
                               builtin == uint32_t(spv::BuiltIn::NumWorkgroups);
        module.getOrInsertNamedMetadata(name)->addOperand(
            llvm::MDNode::get(c, {text(numGroups ? "117" : "0"), text("0"), nullptr}));
        m.mapMetaDataNameToSpvId[name] = SpvModule::Id(id);
    }
}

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
        addTargetMetadata(*compiler->module());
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

} // namespace spvtest

#endif
