// SpvCompiler: the request's values, the facade over them, the varying and image questions the
// lowering asks, and the read-reduce-prepare-lower sequence of one compile.
#define VESK_SOURCE_PATH "tools/intern/spvcompiler/spv_compiler"

#include "spv_compiler.h"

#include "spv_extract.h"

#include "core/compiler_context.h"
#include "core/descriptor.h"
#include "util/log.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

using Id = SpvModule::Id;
using M = SpvModule;

// ---------------------------------------------------------------------------------------------
// Facade

bool SpvCompilerIF::GetRequiredEntryPoint(RequiredEntryPoint& entryPoint)
{
    if (!psCompiler->pszEntryPointName)
        return false;
    entryPoint.pszName = psCompiler->pszEntryPointName;
    entryPoint.eExecutionModel = psCompiler->eExecutionModel;
    return true;
}

uint32_t SpvCompilerIF::GetNumInputAttachments() const
{
    return psCompiler->sInputAttachments.ui32Count;
}

bool SpvCompilerIF::GetInputAttachment(uint32_t index, InputAttachment& attachment) const
{
    const SPV_INPUT_ATTACHMENT_DATA& data = psCompiler->sInputAttachments;
    if (index >= data.ui32Count || !data.psEntries)
        return false;
    const SPV_INPUT_ATTACHMENT_ENTRY& entry = data.psEntries[index];
    attachment.bFlag = entry.bFlag;
    attachment.uIndex = entry.uIndex;
    attachment.ui32Value = entry.ui32Value;
    attachment.ui8Value = entry.ui8Value;
    return true;
}

bool SpvCompilerIF::GetSpecialisationData(uint32_t specId, std::vector<uint32_t>& words) const
{
    return psCompiler->sSpecialisation.GetSpecialisationData(specId, words);
}

bool SpvCompilerIF::GetRobustBufferAccessFlag() const
{
    return psCompiler->bRobustBufferAccess;
}

bool SpvCompilerIF::GetSwapFrontFacingFlag() const
{
    return psCompiler->bSwapFrontFacing;
}

bool SpvCompilerIF::GetForceF16VaryingsFlag() const
{
    return psCompiler->bForceF16Varyings;
}

uint32_t SpvCompilerIF::GetVaryingType(Id variable) const
{
    return psCompiler->GetVaryingType(variable);
}

uint32_t SpvCompilerIF::GetImageArraySizeDivisor(Id variable) const
{
    return psCompiler->GetImageArraySizeDivisor(variable);
}

// ---------------------------------------------------------------------------------------------
// Kept LLVM contexts

namespace {

// The contexts between compiles, behind a lock: compiles run on several threads, each with a
// context of its own while it holds it.
class KeptContexts {
public:
    using Kept = SpvCompiler::KeptContext;
    // Contexts kept at most, and compiles one context serves before it is destroyed.
    static constexpr size_t kKept = 4;
    static constexpr uint32_t kCompiles = 64;

    ~KeptContexts()
    {
        for (size_t i = 0; i < count; ++i)
            SpvCompiler::destroyKept(kept[i]);
    }
    // A kept context, or a new one (bad_alloc when none can be made).
    Kept take()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (count)
                return kept[--count];
        }
        return {new llvm::LLVMContext(), 0};
    }
    void giveBack(Kept context)
    {
        if (++context.uCompiles < kCompiles) {
            std::lock_guard<std::mutex> hold(lock);
            if (count < kKept) {
                kept[count++] = context;
                return;
            }
        }
        SpvCompiler::destroyKept(context);
    }

private:
    std::mutex lock;
    Kept kept[kKept];
    size_t count = 0;
};

KeptContexts& keptContexts()
{
    static KeptContexts contexts;
    return contexts;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Compiler

SpvCompiler::SpvCompiler(DEVICE* device, SCOPED_ALLOCATOR* scopedAllocator, const PIPELINE_LAYOUT* pipelineLayout,
                         const SPV_INPUT_ATTACHMENT_DATA* inputAttachments,
                         const VkSpecializationInfo* specializationInfo, const char* entryPointName,
                         SPV_ENTRY_POINT_EXEMODEL executionModel, const std::vector<uint32_t>* words,
                         bool forceF16Varyings, bool robustBufferAccess, bool swapFrontFacing)
    : psDevice(device), psScopedAllocator(scopedAllocator), psPipelineLayout(pipelineLayout),
      sInputAttachments(inputAttachments ? *inputAttachments : SPV_INPUT_ATTACHMENT_DATA{0, nullptr}),
      psSpecializationInfo(specializationInfo), pszEntryPointName(entryPointName), eExecutionModel(executionModel),
      sSpecialisation(specializationInfo), sFacade(this),
      bForceF16Varyings(forceF16Varyings), bRobustBufferAccess(robustBufferAccess), bSwapFrontFacing(swapFrontFacing)
{
    if (psScopedAllocator)
        psProgram = static_cast<VARIDEX_PROGRAM*>(ScopedAlloc(psScopedAllocator, sizeof(VARIDEX_PROGRAM)));
    if (psProgram) {
        // Cleared but for the IO records, most of its bytes: each is written whole when it is
        // added, and nothing reads past uVariableCount.
        auto* bytes = reinterpret_cast<uint8_t*>(psProgram);
        const size_t records = offsetof(VARIDEX_PROGRAM, asVariables);
        const size_t after = offsetof(VARIDEX_PROGRAM, uVariableCount);
        memset(bytes, 0, records);
        memset(bytes + after, 0, sizeof(VARIDEX_PROGRAM) - after);
        psProgram->psDevice = psDevice;
    }
    // The module's arena starts in memory of the scoped allocator when there is one: it stays with
    // the device from one compile to the next, pages already in, where chunks from the heap would
    // be allocated, faulted in and given back every time. Room for four first chunks, within
    // [64 KiB, 1 MiB]; a module that needs more goes on in chunks from the heap. Like every other
    // scoped allocation, one that cannot be made fails the compile.
    void* firstChunk = nullptr;
    size_t firstChunkBytes = 0;
    if (psScopedAllocator) {
        constexpr size_t kMinimum = size_t{64} << 10;
        constexpr size_t kMaximum = size_t{1} << 20;
        firstChunkBytes = std::min(std::max(4 * SpvModule::firstChunkBytes(words), kMinimum), kMaximum);
        firstChunk = ScopedAlloc(psScopedAllocator, static_cast<uint32_t>(firstChunkBytes));
        if (!firstChunk) {
            firstChunkBytes = 0;
            psProgram = nullptr;
        }
    }
    psModule.reset(new SpvModule(words, &sFacade, firstChunk, firstChunkBytes));
}

SpvCompiler::SpvCompiler(const SPV_COMPILE_REQUEST& request, const std::vector<uint32_t>* words)
    : SpvCompiler(request.psDevice, request.psScopedAllocator, request.psPipelineLayout, &request.sInputAttachments,
                  request.psSpecializationInfo, request.pszEntryPointName, request.eExecutionModel, words,
                  request.bForceF16Varyings != 0, request.bRobustBufferAccess != 0, request.bSwapFrontFacing != 0)
{
    ui32ColourAttachments = request.ui32ColourAttachments;
}

SpvCompiler::~SpvCompiler()
{
    releaseTargetResults();
    giveBackContext();
}

void SpvCompiler::giveBackContext()
{
    if (!sContext.psContext)
        return;
    if (psModule) {
        psModule->llvmModule = nullptr;
        psModule->forgetLLVMTypeNames();
    }
    if (bContextSound)
        keptContexts().giveBack(sContext);
    else
        destroyKept(sContext);
    sContext = KeptContext();
}

bool SpvCompiler::lowerToLLVM(std::string& error)
{
    bool lowered = false;
    bool outOfMemory = false;
    try {
        giveBackContext();
        sContext = keptContexts().take();
        bContextSound = true;
        sContext.psContext->setDiscardValueNames(bDiscardValueNames);
        lowered = readReduceAndLower(*sContext.psContext, error);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    } catch (const std::length_error&) {
        outOfMemory = true;
    }
    if (outOfMemory) {
        error = "out of memory";
        // Half-made LLVM objects cannot be destroyed safely: they are given up.
        (void)psModule->llvmModule.release();
        sContext = KeptContext();
        return false;
    }
    if (!lowered) {
        psModule->llvmModule = nullptr; // a failed compile leaves no half-built module behind
        bContextSound = false;
    }
    return lowered;
}

bool SpvCompiler::readReduceAndLower(llvm::LLVMContext& context, std::string& error)
{
    if (static_cast<uint32_t>(eExecutionModel) > SPV_ENTRY_POINT_EXEMODEL_MAX) {
        error = "execution model out of range";
        return false;
    }
    if (!psModule->readSpv(error))
        return false;
    if (psModule->getEntryPoints().size() >= 2) {
        SpvCompilerIF::RequiredEntryPoint required;
        Id entry = 0;
        if (sFacade.GetRequiredEntryPoint(required))
            entry = psModule->getEntryPointByName(required.pszName,
                                                  static_cast<spv::ExecutionModel>(required.eExecutionModel));
        if (!entry) {
            error = "the module has several entry points and none is the requested one";
            return false;
        }
        SpvExtractEP extract(psModule.get());
        SpvModule* one = extract.extract(entry);
        if (!one) {
            error = "entry point extraction failed: " + extract.extractFailure();
            return false;
        }
        psModule.reset(one);
    }
    if (!psModule->prepareForLLVM(&sSpecialisation, ui32ColourAttachments)) {
        error = psModule->readFailure();
        return false;
    }
    if (!pushConstantsFit()) {
        error = psModule->failed() ? psModule->readFailure()
                                   : "push-constant block reaches past the device's push-constant bytes";
        return false;
    }
    if (!psModule->generateLLVM(context)) {
        error = psModule->readFailure();
        return false;
    }
    if (!uniformBlocksFit()) {
        error = psModule->failed() ? psModule->readFailure() : "more uniform blocks than a stage holds";
        return false;
    }
    return true;
}

// Whether every member of the push-constant blocks the shader uses ends within the device's
// push-constant bytes (a block it does not use need not fit). Asked before the lowering makes
// anything, so that a block no device can feed costs no more than its own member count
// (specialisation has fixed its array lengths by then).
bool SpvCompiler::pushConstantsFit()
{
    SpvModule& m = *psModule;
    return m.forEachGlobalVar([&](Id, M::SpvIdData* var) {
        const M::SpvVarDesc& v = var->varDef();
        if (v.storage != spv::StorageClass::PushConstant || v.replaced || !v.refs || !v.refs->marked)
            return true;
        const Id block = m.getTypeId(var);
        const M::SpvIdData* type = m.getSpvDataForID(block);
        const uint64_t end = type && type->type == M::SpvIdTypeType && type->typeDef().type == M::SpvTypeClassStruct
                                 ? m.getSpvStructExtent(block)
                                 : m.getSpvTypeBasicMachineUnits(block);
        return !m.failed() && end * 4 <= VESK_MAX_PUSH_CONSTANTS_SIZE;
    });
}

// Whether the stage's uniform blocks fit its constant buffers, asked once the lowering has made
// the module: every uniform block it made a variable for takes one, and so does the hidden
// sample-mask uniform of a fragment shader that reads the sample mask.
bool SpvCompiler::uniformBlocksFit()
{
    SpvModule& m = *psModule;
    uint32_t blocks = 0;
    const bool read = m.forEachGlobalVar([&](Id, M::SpvIdData* var) {
        const M::SpvVarDesc& v = var->varDef();
        if (var->llvmValue && v.storage != spv::StorageClass::PushConstant &&
            m.getAddressSpace(var) == M::VDXGEN_ADDRESS_SPACE_UNIFORM && !m.typeIsOpaque(m.getTypeId(var)))
            ++blocks;
        return !m.failed();
    });
    if (!read)
        return false;
    if (blocks > kStageUniformBlocks) {
        VESK_ERROR("Shader uses %u uniform blocks; a stage holds at most %u", blocks, kStageUniformBlocks);
        return false;
    }
    return true;
}

uint32_t SpvCompiler::GetVaryingType(Id variable) const
{
    const SpvModule& m = *psModule;
    const M::SpvIdData* var = m.getSpvDataForID(variable);
    if (!var || var->type != M::SpvIdTypeVar)
        return 0;
    // Down to the scalar leaf through first components, keeping the decorations of member 0
    // of the last struct passed.
    static const M::SpvDecorations kNone;
    const M::SpvDecorations* member = &kNone;
    const M::SpvIdData* type = m.getSpvDataForID(m.getTypeId(var));
    for (uint32_t depth = 0; type && type->type == M::SpvIdTypeType && !type->typeDef().subTypeId.empty(); ++depth) {
        if (depth > M::kMaxTypeDepth)
            return 0;
        const M::SpvTypeDesc& t = type->typeDef();
        if (t.type == M::SpvTypeClassStruct)
            member = t.memberDecorations.empty() ? &kNone : &t.memberDecorations[0];
        type = m.getSpvDataForID(t.subTypeId[0]);
    }
    if (!type || type->type != M::SpvIdTypeType)
        return 0;
    return GetVaryingForType(type->typeDef().id, var->decorations, *member);
}

uint32_t SpvCompiler::GetImageArraySizeDivisor(Id variable) const
{
    const SpvModule& m = *psModule;
    const M::SpvIdData* type = m.getSpvDataForID(m.getTypeId(m.getSpvDataForID(variable)));
    if (!type || type->type != M::SpvIdTypeType)
        return 0;
    for (uint32_t depth = 0; type && type->type == M::SpvIdTypeType && type->typeDef().type == M::SpvTypeClassArray;
         ++depth) {
        uint32_t length = 0;
        if (depth > M::kMaxTypeDepth || !m.getConstInt(type->typeDef().sizeId, &length) ||
            type->typeDef().subTypeId.empty())
            return 0;
        type = m.getSpvDataForID(type->typeDef().subTypeId[0]);
    }
    if (type && type->type == M::SpvIdTypeType && type->typeDef().type == M::SpvTypeClassSampledImage &&
        !type->typeDef().subTypeId.empty())
        type = m.getSpvDataForID(type->typeDef().subTypeId[0]);
    if (!type || type->type != M::SpvIdTypeType || type->typeDef().type != M::SpvTypeClassImage)
        return 1;
    if (type->typeDef().image_dim != spv::Dim::Cube || !(type->typeDef().flags & M::SpvTypeFlagArrayed))
        return 1;
    bool storage = false;
    if (!isStorageImage(variable, &storage))
        return 0;
    return storage ? 6 : 1;
}

bool SpvCompiler::isStorageImage(Id variable, bool* storage) const
{
    const M::SpvIdData* var = psModule->getSpvDataForID(variable);
    if (!var || var->type != M::SpvIdTypeVar)
        return false;
    uint32_t set = 0, binding = 0;
    if (!M::getDecoration(var->decorations, spv::Decoration::DescriptorSet, &set) ||
        !M::getDecoration(var->decorations, spv::Decoration::Binding, &binding)) {
        *storage = false;
        return true;
    }
    if (!psPipelineLayout || set >= psPipelineLayout->uChainSize || set >= PIPELINE_LAYOUT_MAX_SETS ||
        !psPipelineLayout->asChain[set].psLayout)
        return false;
    const DESCRIPTOR_MAPPING* mapping = DescriptorMappingFromBinding(psPipelineLayout->asChain[set].psLayout, binding);
    if (!mapping)
        return false;
    switch (mapping->eType) {
    case DESCRIPTOR_TYPE_IMAGE:
    case DESCRIPTOR_TYPE_COMBINED_IMAGESAMPLER:
        *storage = false;
        return true;
    case DESCRIPTOR_TYPE_IMAGE_STORAGE:
        *storage = true;
        return true;
    default:
        return false;
    }
}
