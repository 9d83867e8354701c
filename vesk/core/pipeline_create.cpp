// Pieces every pipeline creation uses: shader states from a cache or private, compile requests,
// back-end parameters and the upload of a stage's code.
#include "core/pipeline_create.h"

#include <cstring>

#include "core/device.h"
#include "core/hash.h"
#include "core/init.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "core/shader_constants.h"
#include "pds/doz_pds.h"
#include "spv_compiler.h"

// Supplies the operations from which pipeline creation is assembled. A pipeline acquires a shader
// state and, if that state is pending, builds a compile request, gets a program from the front
// end, sets the back end's parameters, compiles to hardware code, uploads it and finishes the
// state. On failure the state is dropped instead. Two flags steer this: bCompilePending says that
// the state still has to be compiled, and the shared flag says that a cache, and perhaps waiting
// threads, must learn the outcome.
#define VESK_SOURCE_PATH "vesk/core/pipeline"

namespace {

// Zero bytes placed behind each stage's code; both the upload and the recorded MEMORY size include
// them.
constexpr uint32_t kCodePadding = 32;
constexpr uint32_t kInputAttachments = 16;
constexpr uint32_t kDisableOptimisationFlag = 0x4000;
constexpr uint32_t kRobustAccessFlag = 0x400;
constexpr uint32_t kRobustAccessFlag2 = 0x40000000;
constexpr uint32_t kMarkerWord = 183;

}  // namespace

void ReportPipelineStep(const char* pszFunction, const char* pszStep, VkResult eResult) {
    VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, pszFunction, "%s returned error [%x]!", pszStep,
                    static_cast<uint32_t>(eResult));
}

// The PipelineCreateAll template tests the type itself and calls this only on a mismatch, so the
// assert is raised unconditionally.
void ReportPipelineDeviceType() {
    VESK_ASSERT_TEXT("(((OBJECT *)psDevice)->eType==OBJECT_TYPE_DEVICE)", "Invalid internal object type");
}
void ReportPipelineCacheType() {
    VESK_ASSERT_TEXT("(((OBJECT *)psCache)->eType==OBJECT_TYPE_PIPELINE_CACHE)", "Invalid internal object type");
}

// Runs after the last step has succeeded, so a pipeline that gets unwound is never counted.
void PipelineCreated(DEVICE* psDevice, OBJECT* psObject, VkPipeline* pPipeline) {
    VeskMetricsAddObject(InstanceOfDevice(psDevice), psObject);
    *pPipeline = VeskToHandle<VkPipeline>(psObject);
}

namespace {

// One stage's buffer-length entries and uniform-program constants against its layout stage.
bool StageFitsLayout(const PIPELINE_STAGE_STATE& sStage, const PIPELINE_LAYOUT_STAGE& st) {
    // Uniform and storage buffers are checked as one index range: with 3 uniform and 2 storage
    // entries, ids 0 to 4 fit and 5 is refused.
    const uint32_t ui32Buffers = st.uUniformBufferEntryCount + st.uStorageBufferEntryCount;
    for (uint32_t i = 0; i < sStage.ui32BufferLengthCount; ++i) {
        const BUFFER_LENGTH_ENTRY& e = sStage.psBufferLengths[i];
        // Kind 2 entries index the image list and all other kinds the buffers. The comparison is
        // >=, so with one image only id 0 fits, and with an empty list nothing does.
        if (e.ui32DriverId >= (e.ui32Kind == 2 ? st.uImageEntryCount : ui32Buffers)) return false;
    }
    const STATE_PDS_PROGRAM_INFO& info = sStage.sUniformProgramInfo;
    for (uint32_t i = 0; i < info.ui32ConstMapCount; ++i) {
        const VESK_PDS_CONST_MAP_ENTRY& e = info.psConstMap[i];
        // Only constant-buffer entries are checked here, through the buffer index in their first
        // payload; other entry types pass.
        if (e.eType == VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER && e.ui32Payload0 >= ui32Buffers) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ShaderStateFitsLayout(const SHADER_STATE* psState, const PIPELINE_LAYOUT* psLayout) {
    // All its counts are zero, so without a layout only a state that names no buffers or images
    // fits.
    static const PIPELINE_LAYOUT_STAGE kEmpty{};  // what a missing layout offers
    const auto stage = [psLayout](uint32_t s) -> const PIPELINE_LAYOUT_STAGE& {
        return psLayout ? psLayout->asStage[s] : kEmpty;
    };
    // A compute state uses stage slot 0 alone; a graphics state keeps vertex in slot 0 and
    // fragment in slot 1.
    if (psState->bCompute) return StageFitsLayout(psState->asStage[0], stage(SHADER_STAGE_COMPUTE));
    return StageFitsLayout(psState->asStage[0], stage(SHADER_STAGE_VERTEX)) &&
           StageFitsLayout(psState->asStage[1], stage(SHADER_STAGE_FRAGMENT));
}

SHADER_STATE* PipelineAcquireShaderState(DEVICE* psDevice, PIPELINE_CACHE* psCache, const void* pvCreateInfo,
                                         uint32_t ui32KeyType, uint8_t bCompute, const PIPELINE_LAYOUT* psLayout,
                                         bool* pbShared) {
    *pbShared = psCache && !VeskAppHints().ui32DisablePipelineHashing;
    if (*pbShared) {
        SHADER_STATE* psState = FindOrCreateHashTableEntry(psCache, pvCreateInfo, ui32KeyType);
        if (!psState) return nullptr;
        if (psState->bCompute != bCompute) {
            VESK_ASSERT_TEXT(bCompute ? "psPipeline->psShaderState->bCompute" : "!psPipeline->psShaderState->bCompute",
                             "mismatched shader state");
        }
        // A pending state is taken without the layout check, because this pipeline is about to
        // compile it against its own layout. A complete one must match in both kind and layout.
        if (psState->bCompilePending || (psState->bCompute == bCompute && ShaderStateFitsLayout(psState, psLayout))) {
            return psState;
        }
        // Gives back only the reference from the lookup; the cache entry keeps its own. Clearing
        // the flag afterwards keeps the private replacement from being published or abandoned as
        // if it were the cache's.
        ReleaseShaderState(psDevice, psState);
        *pbShared = false;
    }
    return NewShaderState(psDevice, "pipeline.psShaderState", bCompute, 1);
}

void PipelineDropShaderState(DEVICE* psDevice, PIPELINE_CACHE* psCache, SHADER_STATE* psState, bool bShared) {
    if (!psState) return;
    // Threads waiting for the same key are released with nothing; later lookups compile again.
    if (bShared && psState->bCompilePending) AbandonShaderState(psCache, psState);
    ReleaseShaderState(psDevice, psState);
}

VkResult PipelineFinishShaderState(DEVICE* psDevice, SHADER_STATE* psState, bool bShared) {
    // A dry run of the serialiser with no buffer, which only counts bytes.
    STORE_CONTEXT sCount = ShaderStoreContext(psDevice, STORE_MODE_COUNT, nullptr, 0);
    const VkResult eResult = SerialiseShaderState(psState, &sCount);
    // The state stays pending here, so the caller's unwinding takes a shared one out of the cache.
    if (eResult != VK_SUCCESS) return eResult;
    // In counting mode this field ends up holding the total. It is stored before publication
    // because other threads may use the state from then on.
    psState->ui32SerialisedSize = sCount.ui32BytesLeft;
    if (bShared) {
        PublishShaderState(psState);
    } else {
        // No other thread waits for a private state, so clearing the flag is enough.
        psState->bCompilePending = 0;
    }
    return VK_SUCCESS;
}

const SPV_INPUT_ATTACHMENT_DATA& PipelineDefaultInputAttachments() {
    // Built once, on the first call. sData points into asEntries beside it, and requests copy that
    // pointer, so the storage has to be static.
    static const struct Defaults {
        SPV_INPUT_ATTACHMENT_ENTRY asEntries[kInputAttachments];
        SPV_INPUT_ATTACHMENT_DATA sData;
        Defaults() : asEntries{}, sData{kInputAttachments, asEntries} {
            for (uint32_t i = 0; i < kInputAttachments; ++i) asEntries[i] = {1, i, 0, 0};
        }
    } sDefaults;
    return sDefaults.sData;
}

SPV_COMPILE_REQUEST PipelineCompileRequest(DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext,
                                           const VkPipelineShaderStageCreateInfo* psStage, PIPELINE_LAYOUT* psLayout,
                                           SPV_ENTRY_POINT_EXEMODEL eModel, const SPV_INPUT_ATTACHMENT_DATA& sInputs,
                                           uint8_t bSwapFrontFacing) {
    const auto* psShaderModule = VeskFromHandle<SHADER_MODULE>(psStage->module);
    // Fields not set below stay zero. The request borrows the module's words, the entry name and
    // the specialization data, so it must be used while the module and create info are alive.
    SPV_COMPILE_REQUEST sRequest{};
    sRequest.psDevice = psDevice;
    sRequest.pui32SpirvWords = psShaderModule->pui32Code;
    // codeSize is in bytes: 1024 bytes make 256 words.
    sRequest.ui32SpirvWordCount = static_cast<uint32_t>(psShaderModule->sCreateInfo.codeSize / 4);
    sRequest.psPipelineLayout = psLayout;
    sRequest.sInputAttachments = sInputs;
    sRequest.psSpecializationInfo = psStage->pSpecializationInfo;
    sRequest.bForceF16Varyings = VeskAppHints().ui32ForceF16Varyings != 0;
    sRequest.psScopedAllocator = &psCompilerContext->sAllocator;
    sRequest.pszEntryPointName = psStage->pName;
    sRequest.eExecutionModel = eModel;
    sRequest.bRobustBufferAccess = psDevice->sPhysicalDeviceFeatures.robustBufferAccess != 0;
    sRequest.bSwapFrontFacing = bSwapFrontFacing;
    return sRequest;
}

VARIDEX_PROGRAM* PipelineCompileToVaridex(const SPV_COMPILE_REQUEST* psRequest) {
    return SpvCompileShaderToVaridex(psRequest);
}

bool PipelineSetBackEndParameters(DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext, VARIDEX_PROGRAM* psProgram,
                                  PIPELINE_LAYOUT* psLayout, uint32_t ui32DescriptorStage, bool bDriverConstants) {
    VARIDEX_PROGRAM_PARAMS& sParams = psProgram->sParams;
    PIPELINE_LAYOUT_PUSH_RANGE* psPush = &psLayout->asPushConstantRange[ui32DescriptorStage];
    // A push range counts as absent only when offset and size are both 0. The pointer leads into
    // the layout, which must therefore be present and outlive the back-end compile.
    sParams.pvConstMapping = (psPush->uOffset || psPush->uSize) ? psPush : nullptr;
    if (VeskAppHints().ui32DisableCompilerOptimisation) {
        // Flags are ORed in, keeping those already in the program; with this hint and robust
        // access both on, 0x4400 is added.
        sParams.ui32Flags |= kDisableOptimisationFlag;
        sParams.ui32Flags2 |= 1;
        *VaridexParamWord(&sParams, kMarkerWord) = 0;
    }
    if (psDevice->sPhysicalDeviceFeatures.robustBufferAccess) {
        sParams.ui32Flags |= kRobustAccessFlag;
        sParams.ui32Flags2 |= kRobustAccessFlag2;
    }
    // Only the part below allocates, so without driver constants the call cannot fail.
    if (!bDriverConstants) return true;
    // The driver-constants buffer: one range {0, 2}, format 1.
    auto* psRange = static_cast<VARIDEX_RANGE*>(ScopedCalloc(&psCompilerContext->sAllocator, sizeof(VARIDEX_RANGE)));
    auto* pui32Format = static_cast<uint32_t*>(ScopedCalloc(&psCompilerContext->sAllocator, 4));
    if (!psRange || !pui32Format) return false;
    *psRange = {0, 2};
    *reinterpret_cast<uint8_t*>(pui32Format) = 1;
    VARIDEX_CONST_BUFFER_DESC& sDesc = sParams.asConstBuffer[VDX_CONSTBUFFERID_DRIVER_CONSTS];
    sDesc.aui32Words0[2] = 1;
    // The description keeps pointers to both scratch blocks, so the allocator must not be rewound
    // before PipelineCompileToHw has run.
    sDesc.psRange = psRange;
    sDesc.pui32Shared = pui32Format;
    return true;
}

bool PipelineCompileToHw(COMPILER_CONTEXT* psCompilerContext, VARIDEX_INST* psFirst, VARIDEX_PROGRAM* psProgram,
                         HW_SHADER* psShader, const char* pszFunction) {
    // Clears text left by an earlier compile, which would otherwise be reported as the reason for
    // this one.
    CompilerContextClearBackEndText();
    const int iResult = LMCVaridexCompileToHw(psCompilerContext->hVaridexContext, psFirst, &psProgram->sStaticConsts,
                                              &psProgram->sParams, psShader);
    if (iResult == 0) return true;
    // The back end's own explanation first, then its result, as the front end's refusals are.
    const char* pszWhy = CompilerContextBackEndText();
    if (*pszWhy) VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, pszFunction, "%s", pszWhy);
    // The back end's own result code is cast only so that it can be printed; callers just see
    // false.
    ReportPipelineStep(pszFunction, "LMCVaridexCompileToHw", static_cast<VkResult>(iResult));
    return false;
}

VkResult PipelineUploadShader(DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext, const HW_SHADER* psShader,
                              MEMORY* psCode, const char* pszFunction) {
    // The back end's own buffer is never read past its size: the padding is a copy's.
    const uint32_t ui32CodeBytes = psShader->ui32CodeSizeInBytes;
    auto* pui8Code = static_cast<uint8_t*>(ScopedAlloc(&psCompilerContext->sAllocator, ui32CodeBytes + kCodePadding));
    // Starting from this value lets a failed scratch allocation share the report and return below
    // with a failed upload; *psCode is left unwritten in both cases.
    VkResult eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    LMCSRV_DEVMEM_ALLOC* psAlloc = nullptr;
    if (pui8Code) {
        std::memcpy(pui8Code, psShader->pui8Code, ui32CodeBytes);
        std::memset(pui8Code + ui32CodeBytes, 0, kCodePadding);
        eResult = SubAllocDeviceMemAndUpload(psDevice->hVSCHeap, ui32CodeBytes + kCodePadding, 64, pui8Code, &psAlloc,
                                             VESK_SOURCE_PATH, __LINE__);
    }
    if (eResult != VK_SUCCESS) {
        ReportPipelineStep(pszFunction, "PipelineUploadShader", eResult);
        return eResult;
    }
    *psCode = MEMORY{psAlloc, 1, ui32CodeBytes + kCodePadding, psAlloc->sDevVAddr};
    return VK_SUCCESS;
}
