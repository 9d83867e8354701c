// Compute pipelines: the GLCompute stage compiled (or found in a pipeline cache), its code
// uploaded, its constant buffers and secondary program built, and the compute data-sequencer
// program that starts it.
#include <cstring>

#include "core/device.h"
#include "core/hash.h"
#include "core/init.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "core/pipeline.h"
#include "core/shader_constants.h"
#include "pds/doz_pds.h"
#include "pds/pds_programs.h"
#include "spv_compiler.h"

#define VESK_SOURCE_PATH "vesk/core/pipeline"

namespace {

// The one place the driver hands a stage to the SPIR-V front end.
VARIDEX_PROGRAM* CompileStage(const SPV_COMPILE_REQUEST* psRequest) { return SpvCompileShaderToVaridex(psRequest); }

constexpr uint32_t kCodePadding = 32;
constexpr uint32_t kInputAttachments = 16;
constexpr uint32_t kConstBufferDriver = VDX_CONSTBUFFERID_DRIVER_CONSTS;

// The compute data-sequencer program: code segment and data segment, with the stage's task words
// and the registers of the builtins the shader reads.
VkResult BuildComputePDSProgram(DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext, SHADER_STATE* psState,
                                const VARIDEX_PROGRAM* psProgram, const HW_SHADER* psShader) {
    PDS_COMPUTE_SHADER_PROGRAM sProgram;
    SetupComputePDSProgram(psProgram, psShader, MemoryDevAddr(&psState->asStage[0].sCode), &sProgram);
    PIPELINE_STAGE_STATE& sStage = psState->asStage[0];
    PDSGenerateComputeShaderProgram(&sProgram, nullptr, PDS_GENERATE_SIZES);
    const uint32_t ui32CodeBytes = sProgram.ui32CodeSizeBytes;
    const uint32_t ui32DataDwords = sProgram.ui32DataSize;
    if (ui32CodeBytes == 0 || ui32DataDwords == 0) return VK_ERROR_INITIALIZATION_FAILED;
    auto* pui32Code = static_cast<uint32_t*>(ScopedCalloc(&psCompilerContext->sAllocator, ui32CodeBytes));
    auto* pui32Data = static_cast<uint32_t*>(ScopedCalloc(&psCompilerContext->sAllocator, ui32DataDwords * 4));
    if (!pui32Code || !pui32Data) return VK_ERROR_OUT_OF_HOST_MEMORY;
    PDSGenerateComputeShaderProgram(&sProgram, pui32Code, PDS_GENERATE_CODE_SEGMENT);
    VkResult eResult = UploadPDSWords(psDevice, pui32Code, ui32CodeBytes / 4, &sStage.sPrimaryPDSProgram);
    if (eResult != VK_SUCCESS) return eResult;
    PDSGenerateComputeShaderProgram(&sProgram, pui32Data, PDS_GENERATE_DATA_SEGMENT);
    eResult = UploadPDSWords(psDevice, pui32Data, ui32DataDwords, &psState->sComputePDSData);
    if (eResult != VK_SUCCESS) return eResult;
    sStage.sPrimaryPDSProgramInfo = {sProgram.ui32TempCount, ui32CodeBytes / 4, ui32DataDwords, 0, nullptr};
    return VK_SUCCESS;
}

// The back end's parameters that pipeline creation sets in the program.
void SetBackEndParameters(DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext, VARIDEX_PROGRAM* psProgram,
                          PIPELINE_LAYOUT* psLayout, bool* pbFailed) {
    VARIDEX_PROGRAM_PARAMS& sParams = psProgram->sParams;
    PIPELINE_LAYOUT_PUSH_RANGE* psPush = &psLayout->asPushConstantRange[SHADER_STAGE_COMPUTE];
    sParams.pvConstMapping = (psPush->uOffset || psPush->uSize) ? psPush : nullptr;
    if (VeskAppHints().ui32DisableCompilerOptimisation) {
        sParams.ui32Flags |= 0x4000;
        sParams.ui32Flags2 |= 1;
        *VaridexParamWord(&sParams, 183) = 0;  // the marker word
    }
    if (psDevice->sPhysicalDeviceFeatures.robustBufferAccess) {
        sParams.ui32Flags |= 0x400;
        sParams.ui32Flags2 |= 0x40000000;
    }
    // The driver-constants buffer: one range {0, 2}, format 1.
    auto* psRange = static_cast<VARIDEX_RANGE*>(ScopedCalloc(&psCompilerContext->sAllocator, sizeof(VARIDEX_RANGE)));
    auto* pui32Format = static_cast<uint32_t*>(ScopedCalloc(&psCompilerContext->sAllocator, 4));
    if (!psRange || !pui32Format) {
        *pbFailed = true;
        return;
    }
    *psRange = {0, 2};
    *reinterpret_cast<uint8_t*>(pui32Format) = 1;
    VARIDEX_CONST_BUFFER_DESC& sDesc = sParams.asConstBuffer[kConstBufferDriver];
    sDesc.aui32Words0[2] = 1;
    sDesc.psRange = psRange;
    sDesc.pui32Shared = pui32Format;
}

// Compiles a pending compute state: every blob it gets belongs to it, so a failure leaves the
// state for its owner to free.
VkResult CompileComputeState(DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext,
                             const VkComputePipelineCreateInfo* psInfo, PIPELINE_LAYOUT* psLayout,
                             SHADER_STATE* psState) {
    auto* psShaderModule = VeskFromHandle<SHADER_MODULE>(psInfo->stage.module);
    VESK_ASSERT_TYPE(psShaderModule, OBJECT_TYPE_SHADER_MODULE);
    SPV_INPUT_ATTACHMENT_ENTRY asInputs[kInputAttachments];
    for (uint32_t i = 0; i < kInputAttachments; ++i) asInputs[i] = {1, i, 0, 0};
    SPV_COMPILE_REQUEST sRequest{};
    sRequest.psDevice = psDevice;
    sRequest.pui32SpirvWords = psShaderModule->pui32Code;
    sRequest.ui32SpirvWordCount = static_cast<uint32_t>(psShaderModule->sCreateInfo.codeSize / 4);
    sRequest.psPipelineLayout = psLayout;
    sRequest.sInputAttachments = {kInputAttachments, asInputs};
    sRequest.psSpecializationInfo = psInfo->stage.pSpecializationInfo;
    sRequest.bForceF16Varyings = VeskAppHints().ui32ForceF16Varyings != 0;
    sRequest.psScopedAllocator = &psCompilerContext->sAllocator;
    sRequest.pszEntryPointName = psInfo->stage.pName;
    sRequest.eExecutionModel = SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE;
    sRequest.bRobustBufferAccess = psDevice->sPhysicalDeviceFeatures.robustBufferAccess != 0;
    sRequest.bSwapFrontFacing = 0;
    VARIDEX_PROGRAM* psProgram = CompileStage(&sRequest);
    if (!psProgram) return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memcpy(psState->aui32WorkGroupSize, psProgram->aui32LocalWorkGroupSize, sizeof(psState->aui32WorkGroupSize));

    VkResult eResult = VK_SUCCESS;
    bool bFailed = false;
    auto* psShader = static_cast<HW_SHADER*>(ScopedCalloc(&psCompilerContext->sAllocator, sizeof(HW_SHADER)));
    if (psShader) SetBackEndParameters(psDevice, psCompilerContext, psProgram, psLayout, &bFailed);
    bool bCompiled = false;
    if (!psShader || bFailed) {
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else if (LMCVaridexCompileToHw(psCompilerContext->hVaridexContext, psProgram->sInstructions.psInstructions,
                                     &psProgram->sStaticConsts, &psProgram->sParams, psShader) != 0) {
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else {
        bCompiled = true;
        // The code goes up with 32 bytes of zeros behind it; the back end's own buffer is never
        // read past its size.
        const uint32_t ui32CodeBytes = psShader->ui32CodeSizeInBytes;
        auto* pui8Code = static_cast<uint8_t*>(ScopedCalloc(&psCompilerContext->sAllocator, ui32CodeBytes + kCodePadding));
        LMCSRV_DEVMEM_ALLOC* psAlloc = nullptr;
        if (!pui8Code) {
            eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
        } else {
            std::memcpy(pui8Code, psShader->pui8Code, ui32CodeBytes);
            eResult = SubAllocDeviceMemAndUpload(psDevice->hVSCHeap, ui32CodeBytes + kCodePadding, 64, pui8Code,
                                                 &psAlloc, VESK_SOURCE_PATH, __LINE__);
            if (eResult != VK_SUCCESS) VESK_ERROR("%s returned error [%x]!", "PipelineUploadShader", eResult);
        }
        if (eResult == VK_SUCCESS) {
            psState->asStage[0].sCode = MEMORY{psAlloc, 1, ui32CodeBytes + kCodePadding, psAlloc->sDevVAddr};
            psState->bUsesNumWorkGroups = psProgram->sNumWorkGroups.bPresent;
            ALLOCATION_CONTEXT sDeviceContext = psDevice->sAllocationContext;
            eResult = WriteCompileTimeBuffer(&sDeviceContext, psCompilerContext, psDevice, SHADER_STAGE_COMPUTE,
                                             &psState->asStage[0], psShader, psProgram, psLayout);
        }
        if (eResult == VK_SUCCESS) eResult = BuildComputePDSProgram(psDevice, psCompilerContext, psState, psProgram, psShader);
        if (eResult == VK_SUCCESS) {
            PIPELINE_STAGE_STATE& sStage = psState->asStage[0];
            // The sizes a dispatch block carries, as for the driver's own kernels: first size
            // (word 15), second size (word 6), shared registers (word 20).
            sStage.ui32SharedSize = psShader->aui32Words8[15 - 8];
            sStage.ui32TempCount = psShader->ui32TempRegisterCount;
            sStage.ui32PrimAttrCount = psShader->aui32Words5[6 - 5];
            sStage.ui32SecAttrCount = psShader->ui32SharedRegisterCount;
        }
    }
    SpvFreeVaridexProgram(psProgram);
    if (bCompiled) LMCCleanupVaridexHw(psCompilerContext->hVaridexContext, psShader);
    if (eResult != VK_SUCCESS) return eResult;
    STORE_CONTEXT sCount = ShaderStoreContext(psDevice, STORE_MODE_COUNT, nullptr, 0);
    eResult = SerialiseShaderState(psState, &sCount);
    psState->ui32SerialisedSize = sCount.ui32BytesLeft;
    return eResult;
}

// A state read from cache data was checked on its own when loaded; what it names in the
// pipeline's layout is checked here, so that recording never indexes past the layout's lists.
bool StateFitsLayout(const SHADER_STATE* psState, const PIPELINE_LAYOUT* psLayout) {
    const PIPELINE_STAGE_STATE& sStage = psState->asStage[0];
    const PIPELINE_LAYOUT_STAGE& st = psLayout->asStage[SHADER_STAGE_COMPUTE];
    const uint32_t ui32Buffers = st.uUniformBufferEntryCount + st.uStorageBufferEntryCount;
    for (uint32_t i = 0; i < sStage.ui32BufferLengthCount; ++i) {
        const BUFFER_LENGTH_ENTRY& e = sStage.psBufferLengths[i];
        if (e.ui32DriverId >= (e.ui32Kind == 2 ? st.uImageEntryCount : ui32Buffers)) return false;
    }
    const STATE_PDS_PROGRAM_INFO& info = sStage.sUniformProgramInfo;
    for (uint32_t i = 0; i < info.ui32ConstMapCount; ++i) {
        const VESK_PDS_CONST_MAP_ENTRY& e = info.psConstMap[i];
        if ((e.eType == VESK_PDS_CONST_MAP_ENTRY_CONSTANT_BUFFER || e.eType == VESK_PDS_CONST_MAP_ENTRY_ZEROING) &&
            e.ui32Payload0 >= ui32Buffers) {
            return false;
        }
    }
    return true;
}

VkResult CreateComputePipeline(DEVICE* psDevice, PIPELINE_CACHE* psCache, COMPILER_CONTEXT* psCompilerContext,
                               ALLOCATION_CONTEXT* psContext, const VkComputePipelineCreateInfo* psInfo,
                               VkPipeline* pPipeline) {
    if (psInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO");
    if (psInfo->flags >= 8) VESK_ERROR("Unsupported creation flags");
    auto* psShaderModule = VeskFromHandle<SHADER_MODULE>(psInfo->stage.module);
    VESK_ASSERT_TYPE(psShaderModule, OBJECT_TYPE_SHADER_MODULE);
    if (psInfo->flags) VESK_ERROR("Unsupported creation flags");
    if (psInfo->stage.flags) VESK_ERROR("Unsupported creation flags");
    OBJECT* psObject = nullptr;
    VkResult eResult = CreateObject(psDevice, psContext, OBJECT_TYPE_COMPUTE_PIPELINE, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    auto* psPipeline = reinterpret_cast<COMPUTE_PIPELINE*>(psObject);
    psPipeline->psLayout = VeskFromHandle<PIPELINE_LAYOUT>(psInfo->layout);
    VESK_ASSERT_TYPE(psPipeline->psLayout, OBJECT_TYPE_PIPELINE_LAYOUT);

    bool bShared = psCache && !VeskAppHints().ui32DisablePipelineHashing;
    if (bShared) {
        psPipeline->psShaderState = FindOrCreateHashTableEntry(psCache, psInfo, PIPELINE_KEY_TYPE_COMPUTE);
        if (!psPipeline->psShaderState) {
            VeskFree(psContext, psPipeline);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        VESK_ASSERT(psPipeline->psShaderState->bCompute, "mismatched shader state");
        // A complete state from cache data that does not fit this layout is not used: this
        // pipeline compiles a private one.
        if (!psPipeline->psShaderState->bCompilePending &&
            (!psPipeline->psShaderState->bCompute || !StateFitsLayout(psPipeline->psShaderState, psPipeline->psLayout))) {
            ReleaseShaderState(psDevice, psPipeline->psShaderState);
            psPipeline->psShaderState = nullptr;
            bShared = false;
        }
    }
    if (!psPipeline->psShaderState) {
        psPipeline->psShaderState = NewShaderState(psDevice, "pipeline.psShaderState", 1, 1);
        if (!psPipeline->psShaderState) {
            VeskFree(psContext, psPipeline);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    SHADER_STATE* psState = psPipeline->psShaderState;
    if (psState->bCompilePending) {
        eResult = CompileComputeState(psDevice, psCompilerContext, psInfo, psPipeline->psLayout, psState);
        if (eResult != VK_SUCCESS) {
            // Threads waiting for the same key are released with nothing; later lookups compile
            // again.
            if (bShared) AbandonShaderState(psCache, psState);
            ReleaseShaderState(psDevice, psState);
            VeskFree(psContext, psPipeline);
            ResetScopedAllocator(&psCompilerContext->sAllocator);
            return eResult;
        }
        if (bShared) {
            PublishShaderState(psState);
        } else {
            psState->bCompilePending = 0;
        }
    }
    VeskMetricsAddObject(InstanceOfDevice(psDevice), psObject);
    *pPipeline = VeskToHandle<VkPipeline>(psPipeline);
    ResetScopedAllocator(&psCompilerContext->sAllocator);
    return VK_SUCCESS;
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateComputePipelines(VkDevice device, VkPipelineCache pipelineCache,
                                                        uint32_t createInfoCount,
                                                        const VkComputePipelineCreateInfo* pCreateInfos,
                                                        const VkAllocationCallbacks* pAllocator,
                                                        VkPipeline* pPipelines) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    auto* psCache = VeskFromHandle<PIPELINE_CACHE>(pipelineCache);
    if (psCache) VESK_ASSERT_TYPE(psCache, OBJECT_TYPE_PIPELINE_CACHE);
    COMPILER_CONTEXT* psCompilerContext = AcquireCompilerContext(psDevice);
    if (!psCompilerContext) return VK_ERROR_OUT_OF_HOST_MEMORY;
    VkResult eResult = VK_SUCCESS;
    for (uint32_t i = 0; i < createInfoCount; ++i) {
        pPipelines[i] = VK_NULL_HANDLE;
        if (eResult != VK_SUCCESS) continue;  // the handles after a failure are null
        eResult = CreateComputePipeline(psDevice, psCache, psCompilerContext, &sContext, &pCreateInfos[i],
                                        &pPipelines[i]);
    }
    ReleaseCompilerContext(psCompilerContext);
    return eResult;
}
