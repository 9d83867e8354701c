// SpvCompiler and its facade SpvCompilerIF: one shader compile as far as the SPIR-V front end
// drives it. The compiler holds the request's values and owns the SpvModule; the facade is the
// narrow interface through which the module asks about the request while it works (entry
// point, input attachments, specialisation data, flags, varying types, image divisors).
//
// lowerToLLVM reads the words, reduces the module to the requested entry point, prepares and
// lowers it into an LLVM context the compiler holds while it lives; it is the boundary of those
// steps: a failed check or an allocation failure inside them ends it with false, and nothing is
// thrown out of it. LLVM is built without exceptions, so after an allocation failure its objects
// may be half made: the context and module of that compile are then given up, never destroyed.
//
// Contexts are kept between compiles (making and destroying one costs about as much as lowering
// a small shader): a compiler takes one from a small locked store or makes one, and gives it
// back when it goes, with the names of the struct types it made cleared so that the next
// compile names its own exactly as in a new context. A context goes back only after lowerings
// and target runs that all succeeded, and only for a bounded number of compiles, since what
// modules leave in it (uniqued constants, metadata, types) stays until it is destroyed.
//
// compileToVaridex goes on from there: it runs the GPU target ("vsc") on the lowered module,
// takes over the VDX program the target made and completes it in the driver's numbering
// (resources, constant buffers, interface variables, registers; spv_program.cpp and
// spv_mapping.cpp). The program record and every block it points to come from the request's
// scoped allocator, except the instruction block and the two target arrays, which are the C
// library's and are released by SpvFreeVaridexProgram. A compile that fails releases everything
// of the target and the back end it took.
//
// May call: SpvModule, SpvExtractEP, SpvSpecialisationData, the Vulkan driver core's descriptor
// lookups (DescriptorMappingFromBinding), its scoped allocator and log, LLVM (the context the
// caller gives), the GPU target (libLLVMVLT) and the back end's records and calls (vsc.h).
#ifndef SPVCOMPILER_SPV_COMPILER_H
#define SPVCOMPILER_SPV_COMPILER_H

#include "spv_compile_request.h"
#include "spv_module.h"
#include "spv_specialisation.h"

#include "vsc.h"

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One shader stage from SPIR-V words to a completed VDX program, or null when the compile fails.
// The program lives in the request's scoped allocator; SpvFreeVaridexProgram releases its
// instruction block and target arrays (the record itself stays until the allocator is rewound).
VARIDEX_PROGRAM* SpvCompileShaderToVaridex(const SPV_COMPILE_REQUEST* psRequest);
void SpvFreeVaridexProgram(VARIDEX_PROGRAM* psProgram);

// One entry point of a module written back as SPIR-V words.
typedef struct SPV_EXTRACT_ENTRY_POINT_REQUEST {
    SCOPED_ALLOCATOR* psScopedAllocator;
    uint32_t ui32EntryPointId;
    const uint32_t* pui32InputWords;
    uint32_t ui32InputWordCount;
    uint32_t* pui32OutputWords;   /* written on success: a block of the scoped allocator */
    uint32_t ui32OutputWordCount; /* written on success */
} SPV_EXTRACT_ENTRY_POINT_REQUEST;
// False, with the output fields untouched, on every failure.
bool SpvExtractEntryPointWords(SPV_EXTRACT_ENTRY_POINT_REQUEST* psRequest);

// A stage's uniform blocks live in constant buffers 0-14 (15 holds the buffer lengths): at most
// this many per stage, each a uniform buffer among the first this many the layout gives the stage.
constexpr uint32_t kStageUniformBlocks = VDX_CONSTBUFFERID_DYNAMIC_CONSTS_15;

class SpvCompiler;
struct DESCRIPTOR_MAPPING;
struct SET_LAYOUT_IN_CHAIN;

class SpvCompilerIF {
public:
    struct RequiredEntryPoint {
        const char* pszName;
        SPV_ENTRY_POINT_EXEMODEL eExecutionModel;
    };
    using InputAttachment = SPV_INPUT_ATTACHMENT_ENTRY;

    explicit SpvCompilerIF(SpvCompiler* owner) : psCompiler(owner) {}

    // False when the request names no entry point; otherwise fills name and model.
    bool GetRequiredEntryPoint(RequiredEntryPoint& entryPoint);
    uint32_t GetNumInputAttachments() const;
    // False (and the output untouched) when index is not below the count.
    bool GetInputAttachment(uint32_t index, InputAttachment& attachment) const;
    // Appends the first map entry for specId as whole words; false without one.
    bool GetSpecialisationData(uint32_t specId, std::vector<uint32_t>& words) const;
    bool GetRobustBufferAccessFlag() const;
    bool GetSwapFrontFacingFlag() const;
    bool GetForceF16VaryingsFlag() const;
    uint32_t GetVaryingType(SpvModule::Id variable) const;
    uint32_t GetImageArraySizeDivisor(SpvModule::Id variable) const;

private:
    SpvCompiler* psCompiler;
};

class SpvCompiler {
public:
    // Varying-type bits of GetVaryingType.
    enum : uint32_t {
        kVaryingFull = 1,
        kVaryingHalf = 2,
        kVaryingPosition = 8,
        kVaryingPerspective = 16,
        kVaryingNoPerspective = 32, // also the PointCoord builtin
        kVaryingFlat = 64,
        kVaryingPointSize = 1024,
    };

    // The words must outlive the compiler; the other arguments are the request's.
    SpvCompiler(DEVICE* psDevice, SCOPED_ALLOCATOR* psScopedAllocator, const PIPELINE_LAYOUT* psPipelineLayout,
                const SPV_INPUT_ATTACHMENT_DATA* psInputAttachments, const VkSpecializationInfo* psSpecializationInfo,
                const char* pszEntryPointName, SPV_ENTRY_POINT_EXEMODEL eExecutionModel,
                const std::vector<uint32_t>* words, bool bForceF16Varyings, bool bRobustBufferAccess,
                bool bSwapFrontFacing);
    // A compiler for a request record.
    SpvCompiler(const SPV_COMPILE_REQUEST& request, const std::vector<uint32_t>* words);
    ~SpvCompiler();
    SpvCompiler(const SpvCompiler&) = delete;
    SpvCompiler& operator=(const SpvCompiler&) = delete;

    // Reads, reduces, prepares and lowers the module into an LLVM module of a new context
    // (left in module()->llvmModule until the compiler goes). False on any failure, with a
    // reason in `error` and no module.
    bool lowerToLLVM(std::string& error);
    // Lowers without names on instructions, arguments and blocks (functions and globals keep
    // theirs): nothing past the lowering reads them, and naming costs allocations. For compiles
    // whose module nobody prints.
    void discardValueNames() { bDiscardValueNames = true; }

    // The whole compile: the completed program, or null.
    VARIDEX_PROGRAM* compileToVaridex();

    // The steps of compileToVaridex, for tests that look between them: lowerToLLVM, then
    // runTarget on the lowered module (the kernel is the target's result; the LLVM module is
    // dropped), then completeProgram.
    bool runTarget(std::string& error);
    VARIDEX_PROGRAM* completeProgram();
    GLSL_COMPUTE_KERNEL* kernel() const { return psKernel; }
    VARIDEX_PROGRAM* program() const { return psProgram; }

    // Varying-type bits of an interface variable (0 when its type has no scalar leaf).
    uint32_t GetVaryingType(SpvModule::Id variable) const;
    // 6 for an arrayed cube storage image, else 1; 0 when the variable breaks a check (the
    // compile then fails).
    uint32_t GetImageArraySizeDivisor(SpvModule::Id variable) const;
    // Whether the variable's binding is a storage image; false when the binding breaks a
    // check of the layout (then `storage` is untouched).
    bool isStorageImage(SpvModule::Id variable, bool* storage) const;

    SpvModule* module() const { return psModule.get(); }
    llvm::LLVMContext* llvmContext() const { return sContext.psContext; }
    SpvCompilerIF* facade() { return &sFacade; }
    // The request's records the program is built from and into.
    DEVICE* device() const { return psDevice; }
    SCOPED_ALLOCATOR* scopedAllocator() const { return psScopedAllocator; }
    const PIPELINE_LAYOUT* pipelineLayout() const { return psPipelineLayout; }
    const VkSpecializationInfo* specializationInfo() const { return psSpecializationInfo; }

    // A kernel argument: the target's record and the SPIR-V variable it stands for.
    struct KernelArg {
        GLSL_KERNEL_ARG* psArg;
        SpvModule::Id variable;
    };
    // The GPU target's machine and the result slot it holds (spv_program.cpp).
    struct KeptTarget;
    // An LLVM context, the compiles it has served and the target machine of its compiles (made by
    // the first target run on it), kept together between compiles.
    struct KeptContext {
        llvm::LLVMContext* psContext = nullptr;
        uint32_t uCompiles = 0;
        KeptTarget* psTarget = nullptr;
    };
    // Destroys a kept context and its target machine.
    static void destroyKept(KeptContext& kept);
    // {old, new} sampler numbers of instructions that take a sampler record of their own.
    using SamplerReplacement = VARIDEX_SAMPLER_REPLACEMENT;

private:
    friend class SpvCompilerIF;
    bool readReduceAndLower(llvm::LLVMContext& context, std::string& error);
    // Drops the lowered module and gives the held context back (or destroys it).
    void giveBackContext();
    bool pushConstantsFit();
    bool uniformBlocksFit();
    bool CreateVaridex(std::string& error);
    bool CompileLLVMToComputeKernel(std::string& error);
    bool takeOverInstructions();
    void releaseTargetResults();
    // Scoped-allocator blocks (zero-filled); null when the allocator is exhausted.
    void* scopedCalloc(size_t bytes);
    template <typename T>
    T* scopedArray(size_t count)
    {
        return count > (uint32_t(-1) / sizeof(T)) ? nullptr : static_cast<T*>(scopedCalloc(count * sizeof(T)));
    }

    // Program completion (spv_program.cpp).
    bool createKernelArgInfo();
    bool SetStaticConstants();
    bool CreateDriverConstants();
    bool AdjustCodeForDriverPrologAndEpilog();
    void RecordLocalWorkgroupSize();
    bool setStageAndFlags();

    // Resources, constant buffers, interface variables and registers (spv_mapping.cpp).
    uint32_t GetVeskStage() const;
    const DESCRIPTOR_MAPPING* descriptorMappingFromSetAndBinding(uint32_t set, uint32_t binding,
                                                                 const SET_LAYOUT_IN_CHAIN** chain) const;
    bool GetVeskIDForSampler(uint32_t set, uint32_t binding, uint32_t stage, uint32_t* id) const;
    bool GetVeskIDForImage(uint32_t set, uint32_t binding, uint32_t stage, uint32_t* id) const;
    bool GetVeskIDForUniform(uint32_t set, uint32_t binding, uint32_t offset, uint32_t stage, bool isBufferBlock,
                             uint32_t* id) const;
    bool setAndBinding(SpvModule::Id variable, uint32_t* set, uint32_t* binding) const;
    // The image or sampled-image type the variable's type reaches through arrays (0: none) and
    // the product of the array lengths; false when a length is not a constant.
    bool GetImageTypeFromId(SpvModule::Id variable, SpvModule::Id* image, uint32_t* elements) const;
    // Whether the descriptor of a sampler source variable holds no sampler (an image, a texel
    // buffer): a read through it takes the driver's sampler state.
    bool HasNoSampler(SpvModule::Id source) const;
    bool CreateVSCConstBuffers();
    bool MapVSCConstBuffers();
    bool CreateIOVariables();
    bool HandleBuiltIn(const SpvModule::SpvDecorations& decorations, uint32_t regType, uint32_t s, uint32_t n,
                       uint32_t arrayTag, bool* handled);
    bool FillIOVariable(spv::StorageClass storage, uint32_t regType, SpvModule::Id type, uint32_t r,
                        uint32_t& location, const SpvModule::SpvDecorations& decorations,
                        const SpvModule::SpvDecorations& memberDecorations, SpvModule::Id variable,
                        const SpvModule::Referenced* referenced, uint32_t component, bool addRanges,
                        uint32_t depth);
    bool MapVSCSamplerParams(std::map<uint32_t, SpvModule::Id>& local, uint32_t* count, bool images);
    bool CreateVSCSamplerParams();
    bool CreateVSCImageParams();
    bool MapLinkOutRegisters();
    bool AdjustCodeRegisterOperands();
    bool AdjustRegisterOperand(VDX_REGISTER& operand, const VARIDEX_INST& instruction, uint32_t& nextSampler,
                               std::vector<SamplerReplacement>& samplerMap);
    // `kind` 0 for a sampler of the layout (pipeline creation copies its words into the
    // duplicate), 1 for an image whose descriptor holds no sampler (the duplicate keeps the
    // driver's sampler state of a fetch: unnormalised coordinates, nearest, no filtering).
    void ReplaceSamplerOperand(VDX_REGISTER& operand, uint32_t& nextSampler,
                               std::vector<SamplerReplacement>& samplerMap, uint32_t kind = 0);
    bool AddRange(VARIDEX_RANGES_LIST& list, uint32_t start, uint32_t end);
    bool AddVaridexRange(spv::StorageClass storage, uint32_t regType, uint32_t r, uint32_t k);
    bool AddIOVariable(SpvModule::Id variable, uint32_t location, uint32_t r, uint32_t size, uint32_t varyingType,
                       uint32_t interfaceType, uint32_t component);
    bool SetVaridexTypeInfo(uint32_t varyingType, uint32_t regType, uint32_t r, uint32_t k);
    bool SetVaridexValidOutputs(spv::StorageClass storage, uint32_t r, uint32_t k);
    uint32_t GetVaryingForType(SpvModule::Id leafType, const SpvModule::SpvDecorations& decorations,
                               const SpvModule::SpvDecorations& memberDecorations) const;

    DEVICE* psDevice;
    SCOPED_ALLOCATOR* psScopedAllocator;
    const PIPELINE_LAYOUT* psPipelineLayout;
    SPV_INPUT_ATTACHMENT_DATA sInputAttachments;
    const VkSpecializationInfo* psSpecializationInfo;
    const char* pszEntryPointName;
    SPV_ENTRY_POINT_EXEMODEL eExecutionModel;
    SpvSpecialisationData sSpecialisation;
    SpvCompilerIF sFacade;
    KeptContext sContext; // of the lowering
    bool bContextSound = true; // no lowering or target run on it failed
    bool bDiscardValueNames = false;
    std::unique_ptr<SpvModule> psModule;
    bool bForceF16Varyings;
    bool bRobustBufferAccess;
    bool bSwapFrontFacing;
    uint32_t ui32ColourAttachments = 0; // counted with a fragment stage's resources

    // The program and what the completion keeps while it works.
    VARIDEX_PROGRAM* psProgram = nullptr;
    GLSL_COMPUTE_KERNEL* psKernel = nullptr;
    bool bProgramReturned = false;
    uint32_t uStaticConstOffset = 0;
    bool bPointCoordSeen = false;
    uint32_t uPointCoordRegister = 0;
    std::map<uint32_t, uint32_t> driverRanges;
    std::vector<KernelArg> kernelArgs;
    std::map<uint32_t, std::pair<uint32_t, int32_t>> mapConstBuffIDToVesk;
    std::map<uint32_t, uint32_t> samplerMap;
    std::map<uint32_t, uint32_t> imageMap;
    // Target sampler numbers of images whose descriptor holds no sampler (sampled images,
    // texel buffers, input attachments).
    std::set<uint32_t> samplerlessSamplers;
    std::map<uint32_t, uint32_t> linkOutMap;
    std::map<uint32_t, std::pair<uint32_t, int32_t>> bufferBlockMap;
};

#endif
