// SpvCompiler and its facade SpvCompilerIF: one shader compile as far as the SPIR-V front end
// drives it. The compiler holds the request's values and owns the SpvModule; the facade is the
// narrow interface through which the module asks about the request while it works (entry
// point, input attachments, specialisation data, flags, varying types, image divisors).
//
// lowerToLLVM reads the words, reduces the module to the requested entry point, prepares and
// lowers it into an LLVM context of the compiler's own; it is the boundary of those steps: a
// failed check or an allocation failure inside them ends it with false, and nothing is thrown
// out of it. LLVM is built without exceptions, so after an allocation failure its objects may
// be half made: the context and module of that compile are then given up, never destroyed.
//
// May call: SpvModule, SpvExtractEP, SpvSpecialisationData, the Vulkan driver core's descriptor
// lookups (DescriptorMappingFromBinding) and LLVM (the context the caller gives).
#ifndef SPVCOMPILER_SPV_COMPILER_H
#define SPVCOMPILER_SPV_COMPILER_H

#include "spv_compile_request.h"
#include "spv_module.h"
#include "spv_specialisation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SpvCompiler;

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

    // Varying-type bits of an interface variable (0 when its type has no scalar leaf).
    uint32_t GetVaryingType(SpvModule::Id variable) const;
    // 6 for an arrayed cube storage image, else 1; 0 when the variable breaks a check (the
    // compile then fails).
    uint32_t GetImageArraySizeDivisor(SpvModule::Id variable) const;
    // Whether the variable's binding is a storage image; false when the binding breaks a
    // check of the layout (then `storage` is untouched).
    bool isStorageImage(SpvModule::Id variable, bool* storage) const;

    SpvModule* module() const { return psModule.get(); }
    llvm::LLVMContext* llvmContext() const { return psContext.get(); }
    SpvCompilerIF* facade() { return &sFacade; }
    // The request's records the program is built from and into.
    DEVICE* device() const { return psDevice; }
    SCOPED_ALLOCATOR* scopedAllocator() const { return psScopedAllocator; }
    const PIPELINE_LAYOUT* pipelineLayout() const { return psPipelineLayout; }
    const VkSpecializationInfo* specializationInfo() const { return psSpecializationInfo; }

private:
    friend class SpvCompilerIF;
    bool readReduceAndLower(llvm::LLVMContext& context, std::string& error);

    DEVICE* psDevice;
    SCOPED_ALLOCATOR* psScopedAllocator;
    const PIPELINE_LAYOUT* psPipelineLayout;
    SPV_INPUT_ATTACHMENT_DATA sInputAttachments;
    const VkSpecializationInfo* psSpecializationInfo;
    const char* pszEntryPointName;
    SPV_ENTRY_POINT_EXEMODEL eExecutionModel;
    SpvSpecialisationData sSpecialisation;
    SpvCompilerIF sFacade;
    // Declared before the module, so the module (and its LLVM module) goes first.
    std::unique_ptr<llvm::LLVMContext> psContext;
    std::unique_ptr<SpvModule> psModule;
    bool bForceF16Varyings;
    bool bRobustBufferAccess;
    bool bSwapFrontFacing;
};

#endif
