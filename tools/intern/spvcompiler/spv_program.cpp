// SpvCompiler from the lowered module to the completed VDX program: the GPU target run and the
// take-over of what it made, the static and driver constants, the stage's type and flags, and
// the points where pipeline creation puts a prolog or an epilog. Also the compile entry.
#define VESK_SOURCE_PATH "tools/intern/spvcompiler/spv_program"

#include "spv_compiler.h"

#include "spv_extract.h"

#include "core/compiler_context.h"
#include "core/descriptor.h"
#include "util/log.h"
#include "vlt/target_machine.h"

#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

using Id = SpvModule::Id;
using M = SpvModule;

namespace {

// Static constants of fragment and compute programs: 13 zero words, then the values the
// per-fragment and conversion code reads, and an end marker.
const uint32_t g_aui32FFPFOStaticConstsValues[] = {
    0,          0,          0,          0,          0,          0,          0,          0,
    0,          0,          0,          0,          0,          0x3F800000, 0x3F000000, 0x3E800000,
    0x3ED55555, 0x3F870A3D, 0x3D6147AE, 0x3B4D2E1C, 0x414EB852, 0x3D9E8391, 0x3F72A76F, 0x4019999A,
    0x3D25AEE6, 0x41800000, 0x41400000, 0x40400000, 0x3E99999A, 0x3F170A3D, 0x3DE147AE, 0xDEADBEEF,
};
const uint32_t g_aui32FFPFOStaticConstsValuesCount =
    sizeof(g_aui32FFPFOStaticConstsValues) / sizeof(g_aui32FFPFOStaticConstsValues[0]);
static_assert(sizeof(g_aui32FFPFOStaticConstsValues) / 4 % 32 == 0, "a whole number of 32-word groups");

// Static constants of the other stages: 0.0, 1.0 and the integer 1.
const uint32_t g_aui32VUPStaticConstsValues[] = {0x00000000, 0x3F800000, 1};
const uint32_t g_aui32VUPStaticConstsValuesCount = 3;
static_assert(sizeof(g_aui32VUPStaticConstsValues) / 4 == 3, "three vertex static constants");

constexpr uint32_t kStaticPrefix = 32;
constexpr uint32_t kNoReturn = 0xFFFFFFFFu;
constexpr uint32_t kEpilogLabel = 0xFFFFFFFEu;

// Shader type and stage value by execution model (0..6).
struct StageRow {
    uint32_t shaderType;
    uint32_t stageValue;
};
const StageRow kStages[] = {{1, 2048}, {4, 2048}, {5, 2048}, {2, 2048}, {0, 1024}, {3, 2048}, {3, 2048}};

} // namespace

void* SpvCompiler::scopedCalloc(size_t bytes)
{
    if (!psScopedAllocator || bytes == 0 || bytes > 0xFFFFFFFFu)
        return nullptr;
    return ScopedCalloc(psScopedAllocator, static_cast<uint32_t>(bytes));
}

// ---------------------------------------------------------------------------------------------
// The target run

bool SpvCompiler::CreateVaridex(std::string& error)
{
    if (!lowerToLLVM(error))
        return false;
    return runTarget(error);
}

bool SpvCompiler::runTarget(std::string& error)
{
    if (!psModule || !psModule->llvmModule || !psProgram) {
        error = psProgram ? "no lowered module" : "no program record";
        return false;
    }
    bool ran = false;
    try {
        ran = CompileLLVMToComputeKernel(error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (const std::length_error&) {
        error = "out of memory";
    }
    // The LLVM module goes whatever the target gave; the SPIR-V records stay.
    psModule->llvmModule = nullptr;
    for (SpvModule::SpvIdData* data : psModule->idData) {
        if (data) {
            data->llvmValue = nullptr;
            data->llvmType = nullptr;
        }
    }
    if (!ran) {
        bContextSound = false;
        return false;
    }
    return takeOverInstructions();
}

namespace {

// The GPU target, registered and looked up by its name (it matches no triple's architecture)
// until it is found, then kept: the registry's targets live as long as the process.
const llvm::Target* findVscTarget(std::string& error)
{
    static std::atomic<const llvm::Target*> found{nullptr};
    const llvm::Target* target = found.load(std::memory_order_acquire);
    if (target)
        return target;
    InitialiseVDXWriter();
    llvm::Triple triple("vsc");
    target = llvm::TargetRegistry::lookupTarget("vsc", triple, error);
    if (target)
        found.store(target, std::memory_order_release);
    return target;
}

} // namespace

// The target machine, its data layout and the pass manager are the same for every compile
// (making them parses the triple and the layout, builds the library information and adds the
// target's passes): made on the first target run of a kept context, they are kept with the
// context and serve every later run on it. The machine and its emission pass hold the result
// slot from then on; each run puts its kernel in the slot and takes the result out again.
struct SpvCompiler::KeptTarget {
    std::unique_ptr<llvm::TargetMachine> machine;
    VSCTargetMachine* vsc = nullptr;
    VSCGLSLResultSlot slot = {0, nullptr};
    llvm::Optional<llvm::DataLayout> layout;
    // Destroyed before the machine (members go in reverse order).
    std::unique_ptr<llvm::legacy::PassManager> passes;
};

void SpvCompiler::destroyKept(KeptContext& kept)
{
    delete kept.psTarget;
    delete kept.psContext;
    kept = KeptContext();
}

namespace {

// A "vsc" machine with the option byte of Vulkan shaders set, holding the record's slot, its
// data layout, and a legacy pass manager of the library information for the machine's triple
// with every library function disabled, then the target's shader emission; null, with the error,
// when the target gives no machine or cannot emit shaders.
std::unique_ptr<SpvCompiler::KeptTarget> NewTarget(const llvm::Target& target, std::string& error)
{
    auto kept = std::make_unique<SpvCompiler::KeptTarget>();
    kept->machine.reset(target.createTargetMachine("vsc", "", "VK", llvm::TargetOptions(), llvm::None, llvm::None,
                                                   llvm::CodeGenOpt::Default));
    kept->vsc = dynamic_cast<VSCTargetMachine*>(kept->machine.get());
    if (!kept->vsc) {
        error = "no target machine";
        return nullptr;
    }
    kept->vsc->ui8VulkanShaders = 1;
    kept->vsc->psGLSLResult = &kept->slot;
    kept->layout = kept->vsc->createDataLayout();
    kept->passes = std::make_unique<llvm::legacy::PassManager>();
    llvm::TargetLibraryInfoImpl library(kept->vsc->getTargetTriple());
    library.disableAllFunctions();
    kept->passes->add(new llvm::TargetLibraryInfoWrapperPass(library));
    if (kept->vsc->addPassesToEmitOpenGL(*kept->passes, 127)) {
        error = "the target cannot emit shaders";
        return nullptr;
    }
    return kept;
}

} // namespace

bool SpvCompiler::CompileLLVMToComputeKernel(std::string& error)
{
    const llvm::Target* target = findVscTarget(error);
    if (!target)
        return false;
    // A run without a kept context (none is held outside a lowering) makes a machine for itself
    // alone.
    std::unique_ptr<KeptTarget> own;
    KeptTarget* run = sContext.psContext ? sContext.psTarget : nullptr;
    if (!run) {
        own = NewTarget(*target, error);
        if (!own)
            return false;
        run = own.get();
        if (sContext.psContext)
            sContext.psTarget = own.release();
    }
    GLSL_COMPUTE_KERNEL* kernel = scopedArray<GLSL_COMPUTE_KERNEL>(1);
    if (!kernel) {
        error = "out of memory";
        return false;
    }
    run->slot = {0, kernel};
    llvm::Module& module = *psModule->llvmModule;
    module.setDataLayout(*run->layout);
    run->passes->run(module);
    psKernel = run->slot.psKernel;
    run->slot = {0, nullptr};
    if (!psKernel)
        error = "the target made no kernel";
    return psKernel != nullptr;
}

bool SpvCompiler::takeOverInstructions()
{
    VARIDEX_INSTRUCTIONS& list = psProgram->sInstructions;
    list.psInstructions = psKernel->psInstructions;
    uint32_t count = 0;
    for (const VARIDEX_INST* i = list.psInstructions; i; i = i->psNext)
        ++count;
    list.uCount = list.uCountCopy = count;
    psKernel->psInstructions = nullptr;
    psProgram->sParams.sTargetArrayA = {psKernel->ui32ArrayACount, psKernel->pvArrayA};
    psProgram->sParams.sTargetArrayB = {psKernel->ui32ArrayBCount, psKernel->pvArrayB};
    psKernel->pvArrayA = psKernel->pvArrayB = nullptr;
    psKernel->ui32ArrayACount = psKernel->ui32ArrayBCount = 0;
    return true;
}

void SpvCompiler::releaseTargetResults()
{
    if (psKernel) {
        GLSLFreeComputeKernel(0, psKernel);
        psKernel = nullptr;
    }
    // A program that is not handed out gives back what it took over.
    if (psProgram && !bProgramReturned)
        SpvFreeVaridexProgram(psProgram);
}

// ---------------------------------------------------------------------------------------------
// Completion

VARIDEX_PROGRAM* SpvCompiler::compileToVaridex()
{
    std::string error;
    if (!psProgram || !CreateVaridex(error)) {
        VESK_ERROR("SPIR-V compile refused: %s", error.empty() ? "no program record" : error.c_str());
        return nullptr;
    }
    return completeProgram();
}

VARIDEX_PROGRAM* SpvCompiler::completeProgram()
{
    if (!psProgram || !psKernel || bProgramReturned)
        return nullptr;
    bool ok = false;
    // The step that refused the program, for the log.
    const char* refusedBy = "out of memory";
    auto step = [&refusedBy](const char* name, bool result) {
        if (!result)
            refusedBy = name;
        return result;
    };
    try {
        ok = step("createKernelArgInfo", createKernelArgInfo()) && step("SetStaticConstants", SetStaticConstants()) &&
             step("CreateVSCConstBuffers", CreateVSCConstBuffers()) &&
             step("MapVSCConstBuffers", MapVSCConstBuffers()) && step("CreateIOVariables", CreateIOVariables()) &&
             step("CreateVSCSamplerParams", CreateVSCSamplerParams()) &&
             step("CreateVSCImageParams", CreateVSCImageParams());
        if (ok) {
            RecordLocalWorkgroupSize();
            ok = step("MapLinkOutRegisters", MapLinkOutRegisters()) &&
                 step("AdjustCodeRegisterOperands", AdjustCodeRegisterOperands()) &&
                 step("CreateDriverConstants", CreateDriverConstants()) &&
                 step("setStageAndFlags", setStageAndFlags()) &&
                 step("AdjustCodeForDriverPrologAndEpilog", AdjustCodeForDriverPrologAndEpilog());
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        refusedBy = "out of memory";
    } catch (const std::length_error&) {
        ok = false;
        refusedBy = "out of memory";
    }
    GLSLFreeComputeKernel(0, psKernel);
    psKernel = nullptr;
    if (!ok) {
        VESK_ERROR("VDX program completion refused the shader: %s", refusedBy);
        SpvFreeVaridexProgram(psProgram);
        return nullptr;
    }
    bProgramReturned = true;
    return psProgram;
}

bool SpvCompiler::createKernelArgInfo()
{
    kernelArgs.clear();
    kernelArgs.reserve(psKernel->uArgCount);
    for (uint32_t i = 0; i < psKernel->uArgCount; ++i) {
        GLSL_KERNEL_ARG* arg = &psKernel->psArgs[i];
        if (!arg->pszName)
            return false;
        auto it = psModule->mapMetaDataNameToSpvId.find(arg->pszName);
        if (it == psModule->mapMetaDataNameToSpvId.end())
            return false;
        kernelArgs.push_back({arg, it->second});
    }
    return true;
}

bool SpvCompiler::SetStaticConstants()
{
    const uint32_t n = psKernel->uStaticConstCount;
    if (n > 0x10000000u || (n && (!psKernel->pui32StaticConstValues || !psKernel->pui32StaticConstMask)))
        return false;
    const uint32_t total = kStaticPrefix + n;
    auto* mask = scopedArray<uint8_t>((total + 31) / 8);
    auto* values = scopedArray<uint32_t>(total);
    if (!mask || !values)
        return false;
    const bool pfo = eExecutionModel == SPV_ENTRY_POINT_EXEMODEL_FRAGMENT ||
                     eExecutionModel == SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE;
    if (pfo) {
        memcpy(values, g_aui32FFPFOStaticConstsValues, g_aui32FFPFOStaticConstsValuesCount * 4);
        memset(mask, 0xFF, kStaticPrefix / 8);
    } else {
        memcpy(values, g_aui32VUPStaticConstsValues, g_aui32VUPStaticConstsValuesCount * 4);
        mask[0] = 7;
    }
    if (n) {
        memcpy(values + kStaticPrefix, psKernel->pui32StaticConstValues, n * 4);
        memcpy(mask + kStaticPrefix / 8, psKernel->pui32StaticConstMask, (n + 31) / 32 * 4);
    }
    psProgram->sStaticConsts = {total, reinterpret_cast<const uint32_t*>(mask), values};
    psProgram->ui32StaticConstCountCopy = total;
    uStaticConstOffset = kStaticPrefix / 4;
    return true;
}

void SpvCompiler::RecordLocalWorkgroupSize()
{
    for (int d = 0; d < 3; ++d)
        psProgram->aui32LocalWorkGroupSize[d] = psModule->workGroupSize[d];
}

bool SpvCompiler::CreateDriverConstants()
{
    const std::vector<M::DriverConstant>& constants = psModule->getDriverConstants();
    psProgram->ui32DriverConstBuffer = VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15;
    psProgram->ui32DriverConstCount = static_cast<uint32_t>(constants.size());
    if (constants.empty()) {
        psProgram->psDriverConsts = nullptr;
        return true;
    }
    auto* entries = scopedArray<VARIDEX_DRIVER_CONST>(constants.size());
    if (!entries)
        return false;
    const uint32_t stage = GetVeskStage();
    for (size_t c = 0; c < constants.size(); ++c) {
        const M::DriverConstant& k = constants[c];
        const M::SpvIdData* var = psModule->getSpvDataForID(k.variableId);
        uint32_t set = 0, binding = 0, id = 0;
        if (!var || var->type != M::SpvIdTypeVar || !setAndBinding(k.variableId, &set, &binding))
            return false;
        uint32_t* w = entries[c].aui32Words;
        switch (k.kind) {
        case 0: {
            const bool buffer = psModule->IsBufferBlock(var);
            if (!GetVeskIDForUniform(set, binding, var->varDef().elementIndex, stage, buffer, &id))
                return false;
            w[0] = buffer ? 1 : 0;
            w[1] = id;
            w[2] = k.word2;
            w[3] = k.word3;
            break;
        }
        case 1:
            if (!GetVeskIDForImage(set, binding, stage, &id))
                return false;
            // The element of an array of texel buffers the lowering recorded.
            w[0] = 2;
            w[1] = id + k.word2;
            break;
        default:
            return false;
        }
    }
    psProgram->psDriverConsts = entries;
    VARIDEX_RANGE& range = psProgram->asConstBufferRange[VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15];
    if (range.uRangeStart != 0 || range.uRangeEnd != 0)
        return false;
    range = {0, static_cast<uint32_t>(constants.size() / 16)};
    return true;
}

bool SpvCompiler::setStageAndFlags()
{
    const uint32_t model = static_cast<uint32_t>(eExecutionModel);
    if (model >= sizeof(kStages) / sizeof(kStages[0]))
        return false;
    VARIDEX_PROGRAM_PARAMS& p = psProgram->sParams;
    p.eShaderType = kStages[model].shaderType;
    *VaridexParamWord(&p, 9) = kStages[model].stageValue;
    *VaridexParamWord(&p, 18) = 248;
    p.ui32SampleMode = 1;
    p.ui32SampleCount = 1;
    const spv::SourceLanguage language = psModule->getSourceLanguage();
    if (language == spv::SourceLanguage::OpenCL_C || language == spv::SourceLanguage::OpenCL_CPP)
        p.ui32Flags |= 0x200000;
    if (language == spv::SourceLanguage::ESSL || language == spv::SourceLanguage::GLSL)
        p.ui32Flags |= 4;
    if (model != static_cast<uint32_t>(spv::ExecutionModel::Kernel))
        p.ui32Flags |= 4;
    p.ui32Flags2 |= 0x400;
    *VaridexParamWord(&p, 185) = 6;
    p.ui32Flags |= 0x80000;
    p.ui32Flags |= 0x1000;
    p.ui32Flags2 |= 0x80;
    *VaridexParamWord(&p, 183) = 0xFFFFFFFFu;
    return true;
}

bool SpvCompiler::AdjustCodeForDriverPrologAndEpilog()
{
    VARIDEX_INSTRUCTIONS& list = psProgram->sInstructions;
    if (eExecutionModel == SPV_ENTRY_POINT_EXEMODEL_VERTEX) {
        VARIDEX_INST* first = list.psInstructions;
        if (!first || list.uCount == 0)
            return false;
        psProgram->sParams.ui32Flags |= 0x100000;
        if (first->eOpCode != VDXOP_LABEL || first->asSrc[0].eType != VDXREG_TYPE_LABEL ||
            first->asSrc[0].uNum != VSC_MAIN_LABEL_NUM)
            return false;
        first->eOpCode = VDXOP_NOP;
        return true;
    }
    if (eExecutionModel != SPV_ENTRY_POINT_EXEMODEL_FRAGMENT)
        return true;
    if (!list.psInstructions || list.uCount == 0)
        return false;
    const uint32_t r = psKernel->uReturnInstIndex;
    if (r == kNoReturn)
        return true;
    if (r == 0 || r > list.uCount)
        return false;
    VARIDEX_INST* ret = &list.psInstructions[r - 1];
    if (r == list.uCount) {
        if (ret->eOpCode != VDXOP_RET)
            return false;
        ret->eOpCode = VDXOP_NOP;
        return true;
    }
    ret->eOpCode = VDXOP_BRANCH;
    ret->asSrc[0].eType = VDXREG_TYPE_LABEL;
    ret->asSrc[0].uNum = kEpilogLabel;
    auto* added = scopedArray<VARIDEX_INST>(2);
    if (!added)
        return false;
    LMCVaridexInitInst(nullptr, &added[0]);
    LMCVaridexInitInst(nullptr, &added[1]);
    added[0].eOpCode = VDXOP_BRANCH_TARGET;
    added[0].asSrc[0].eType = VDXREG_TYPE_LABEL;
    added[0].asSrc[0].uNum = kEpilogLabel;
    added[1].eOpCode = VDXOP_NOP;
    VARIDEX_INST* last = &list.psInstructions[list.uCount - 1];
    last->psNext = &added[0];
    added[0].psPrev = last;
    added[0].psNext = &added[1];
    added[1].psPrev = &added[0];
    added[1].psNext = nullptr;
    list.uCount += 2;
    list.uCountCopy = list.uCount;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The compile entry

VARIDEX_PROGRAM* SpvCompileShaderToVaridex(const SPV_COMPILE_REQUEST* psRequest)
{
    if (!psRequest || (!psRequest->pui32SpirvWords && psRequest->ui32SpirvWordCount))
        return nullptr;
    try {
        std::vector<uint32_t> words(psRequest->pui32SpirvWords,
                                    psRequest->pui32SpirvWords + psRequest->ui32SpirvWordCount);
        SpvCompiler compiler(*psRequest, &words);
        compiler.discardValueNames();
        return compiler.compileToVaridex();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

void SpvFreeVaridexProgram(VARIDEX_PROGRAM* psProgram)
{
    if (!psProgram)
        return;
    free(psProgram->sInstructions.psInstructions);
    psProgram->sInstructions = {nullptr, 0, 0};
    free(psProgram->sParams.sTargetArrayA.pvData);
    free(psProgram->sParams.sTargetArrayB.pvData);
    psProgram->sParams.sTargetArrayA = {0, nullptr};
    psProgram->sParams.sTargetArrayB = {0, nullptr};
}

bool SpvExtractEntryPointWords(SPV_EXTRACT_ENTRY_POINT_REQUEST* psRequest)
{
    if (!psRequest || (!psRequest->pui32InputWords && psRequest->ui32InputWordCount))
        return false;
    try {
        std::vector<uint32_t> words(psRequest->pui32InputWords,
                                    psRequest->pui32InputWords + psRequest->ui32InputWordCount);
        SpvModule module(&words);
        std::string error;
        if (!module.readSpv(error))
            return false;
        const std::vector<Id>& entries = module.getEntryPoints();
        bool found = false;
        for (Id e : entries)
            found = found || e == psRequest->ui32EntryPointId;
        if (!found)
            return false;
        SpvExtractEP extract(&module);
        std::unique_ptr<SpvModule> one(extract.extract(psRequest->ui32EntryPointId));
        if (!one)
            return false;
        std::vector<uint32_t> out;
        // A module that cannot be written back is a failure, not an empty result.
        if (!one->writeSpv(out) || out.empty() || out.size() > 0xFFFFFFFFu / 4)
            return false;
        auto* block = static_cast<uint32_t*>(
            psRequest->psScopedAllocator
                ? ScopedAlloc(psRequest->psScopedAllocator, static_cast<uint32_t>(out.size() * 4))
                : nullptr);
        if (!block)
            return false;
        memcpy(block, out.data(), out.size() * 4);
        psRequest->pui32OutputWords = block;
        psRequest->ui32OutputWordCount = static_cast<uint32_t>(out.size());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}
