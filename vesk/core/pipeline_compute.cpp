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
#include "core/pipeline_create.h"
#include "core/shader_constants.h"
#include "pds/doz_pds.h"
#include "pds/pds_programs.h"
#include "spv_compiler.h"

// Builds compute pipelines by running a fixed table of steps over one working record per create
// info. The object is made first, then its shader state is taken from the cache or created
// privately, then the stage is compiled and uploaded, and last the state is marked complete. A
// state that arrives already complete passes through the last two steps untouched, so a cache hit
// costs no compile. Scratch memory comes from the compiler context and is rewound after each
// create info, while uploaded code and programs belong to the shader state.
#define VESK_SOURCE_PATH "vesk/core/pipeline"

namespace {


// The compute data-sequencer program: code segment and data segment, with the stage's task words
// and the registers of the builtins the shader reads.
VkResult BuildComputePDSProgram(DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext, SHADER_STATE* psState,
                                const VARIDEX_PROGRAM* psProgram, const HW_SHADER* psShader) {
    PDS_COMPUTE_SHADER_PROGRAM sProgram;
    // The program embeds the device address of the stage's code, so sCode must already be uploaded
    // when this runs.
    SetupComputePDSProgram(psProgram, psShader, MemoryDevAddr(&psState->asStage[0].sCode), &sProgram);
    PIPELINE_STAGE_STATE& sStage = psState->asStage[0];
    // The same record goes through the generator three times: this pass, with no buffer, only
    // yields the sizes, and the later two write the code and data segments.
    PDSGenerateComputeShaderProgram(&sProgram, nullptr, PDS_GENERATE_SIZES);
    // The two sizes use different units. 48 code bytes are uploaded as 12 words, while 10 data
    // dwords need 40 bytes of scratch.
    const uint32_t ui32CodeBytes = sProgram.ui32CodeSizeBytes;
    const uint32_t ui32DataDwords = sProgram.ui32DataSize;
    if (ui32CodeBytes == 0 || ui32DataDwords == 0) {
        VESK_ERROR("%s returned error [%x]!", "PDSGenerateComputeShaderProgram", VK_ERROR_INITIALIZATION_FAILED);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    auto* pui32Code = static_cast<uint32_t*>(ScopedCalloc(&psCompilerContext->sAllocator, ui32CodeBytes));
    auto* pui32Data = static_cast<uint32_t*>(ScopedCalloc(&psCompilerContext->sAllocator, ui32DataDwords * 4));
    // Nothing is freed on the early returns: both buffers are scratch, and PipelineRunCreate
    // rewinds the allocator whatever the result.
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

// Compiles a pending compute state: every blob it gets belongs to it, so a failure leaves the
// state for its owner to free.
VkResult CompileComputeState(DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext,
                             const VkComputePipelineCreateInfo* psInfo, PIPELINE_LAYOUT* psLayout,
                             SHADER_STATE* psState) {
    VESK_ASSERT_TYPE(VeskFromHandle<SHADER_MODULE>(psInfo->stage.module), OBJECT_TYPE_SHADER_MODULE);
    // Compute has no subpass and no front face, hence the default input attachments and a swap
    // flag of 0.
    const SPV_COMPILE_REQUEST sRequest =
        PipelineCompileRequest(psDevice, psCompilerContext, &psInfo->stage, psLayout, SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE,
                               PipelineDefaultInputAttachments(), 0);
    VARIDEX_PROGRAM* psProgram = PipelineCompileToVaridex(&sRequest);
    if (!psProgram) return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Copied out because the program is freed before this function returns.
    std::memcpy(psState->aui32WorkGroupSize, psProgram->aui32LocalWorkGroupSize, sizeof(psState->aui32WorkGroupSize));

    // From here on failures are recorded in eResult instead of returned, so that the program is
    // freed on every path.
    VkResult eResult = VK_SUCCESS;
    auto* psShader = static_cast<HW_SHADER*>(ScopedCalloc(&psCompilerContext->sAllocator, sizeof(HW_SHADER)));
    // The back end's cleanup may run only on a result it actually filled; psShader can still be
    // NULL or merely zeroed.
    bool bCompiled = false;
    if (!psShader ||
        !PipelineSetBackEndParameters(psDevice, psCompilerContext, psProgram, psLayout, SHADER_STAGE_COMPUTE, true)) {
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else if (!PipelineCompileToHw(psCompilerContext, psProgram->sInstructions.psInstructions, psProgram, psShader,
                                    "vkCreateComputePipelines")) {
        eResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else {
        bCompiled = true;
        // The upload comes first because BuildComputePDSProgram reads the address it stores in
        // sCode.
        eResult = PipelineUploadShader(psDevice, psCompilerContext, psShader, &psState->asStage[0].sCode,
                                       "vkCreateComputePipelines");
        if (eResult == VK_SUCCESS) {
            psState->bUsesNumWorkGroups = psProgram->sNumWorkGroups.bPresent;
            // Uses the device's allocation context, not the one of the create call: a shared state
            // is also referenced by its cache entry and can outlive this pipeline.
            ALLOCATION_CONTEXT sDeviceContext = psDevice->sAllocationContext;
            eResult = WriteCompileTimeBuffer(&sDeviceContext, psCompilerContext, psDevice, SHADER_STAGE_COMPUTE,
                                             &psState->asStage[0], psShader, psProgram, psLayout);
        }
        if (eResult == VK_SUCCESS) eResult = BuildComputePDSProgram(psDevice, psCompilerContext, psState, psProgram, psShader);
        if (eResult == VK_SUCCESS) {
            PIPELINE_STAGE_STATE& sStage = psState->asStage[0];
            // The sizes a dispatch block carries, as for the driver's own kernels.
            sStage.ui32SharedSize = HWShaderFirstSize(psShader);
            sStage.ui32TempCount = psShader->ui32TempRegisterCount;
            // The names are easy to cross: the primary count takes the second size, whereas the
            // secondary count below takes the shared registers.
            sStage.ui32PrimAttrCount = HWShaderSecondSize(psShader);
            sStage.ui32SecAttrCount = psShader->ui32SharedRegisterCount;
        }
    }
    SpvFreeVaridexProgram(psProgram);
    if (bCompiled) LMCCleanupVaridexHw(psCompilerContext->hVaridexContext, psShader);
    return eResult;
}

// One compute create info being turned into a pipeline.
struct COMPUTE_CREATE {
    DEVICE* psDevice;
    PIPELINE_CACHE* psCache;
    COMPILER_CONTEXT* psCompilerContext;
    ALLOCATION_CONTEXT* psObjectContext;
    const VkComputePipelineCreateInfo* psInfo;
    // NULL until StepObject has run; the later steps and both undo functions rely on it.
    COMPUTE_PIPELINE* psPipeline;
    // Set by StepShaderState; finishing and undoing use it to tell a cache's state from a private
    // one.
    bool bShared;
};

VkResult StepObject(COMPUTE_CREATE* c) {
    const VkComputePipelineCreateInfo* psInfo = c->psInfo;
    // This check and the flag checks below only log; creation carries on.
    if (psInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO");
    if (psInfo->flags >= 8) VESK_ERROR("Unsupported creation flags");
    VESK_ASSERT_TYPE(VeskFromHandle<SHADER_MODULE>(psInfo->stage.module), OBJECT_TYPE_SHADER_MODULE);
    if (psInfo->flags) VESK_ERROR("Unsupported creation flags");
    if (psInfo->stage.flags) VESK_ERROR("Unsupported creation flags");
    OBJECT* psObject = nullptr;
    const VkResult eResult = CreateObject(c->psDevice, c->psObjectContext, OBJECT_TYPE_COMPUTE_PIPELINE, &psObject);
    if (eResult != VK_SUCCESS) return eResult;
    c->psPipeline = reinterpret_cast<COMPUTE_PIPELINE*>(psObject);
    c->psPipeline->psLayout = VeskFromHandle<PIPELINE_LAYOUT>(psInfo->layout);
    VESK_ASSERT_TYPE(c->psPipeline->psLayout, OBJECT_TYPE_PIPELINE_LAYOUT);
    return VK_SUCCESS;
}
// A plain free is enough, since UndoShaderState has already run if a state was acquired, and the
// object is counted in the metrics only after all steps succeed.
void UndoObject(COMPUTE_CREATE* c) { VeskFree(c->psObjectContext, c->psPipeline); }

VkResult StepShaderState(COMPUTE_CREATE* c) {
    COMPUTE_PIPELINE* psPipeline = c->psPipeline;
    psPipeline->psShaderState = PipelineAcquireShaderState(c->psDevice, c->psCache, c->psInfo, PIPELINE_KEY_TYPE_COMPUTE,
                                                           1, psPipeline->psLayout, &c->bShared);
    return psPipeline->psShaderState ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}
void UndoShaderState(COMPUTE_CREATE* c) {
    PipelineDropShaderState(c->psDevice, c->psCache, c->psPipeline->psShaderState, c->bShared);
}

VkResult StepCompile(COMPUTE_CREATE* c) {
    SHADER_STATE* psState = c->psPipeline->psShaderState;
    // A complete state from the cache already has its code and programs.
    if (!psState->bCompilePending) return VK_SUCCESS;
    return CompileComputeState(c->psDevice, c->psCompilerContext, c->psInfo, c->psPipeline->psLayout, psState);
}

VkResult StepFinish(COMPUTE_CREATE* c) {
    SHADER_STATE* psState = c->psPipeline->psShaderState;
    // Compiling leaves the flag set, so a state compiled by the previous step still gets here as
    // pending and is completed below.
    if (!psState->bCompilePending) return VK_SUCCESS;
    return PipelineFinishShaderState(c->psDevice, psState, c->bShared);
}

// Order matters: each step uses what the earlier ones stored. A failing step's own undo is not
// run, so StepCompile leaves its partial results in the state, which UndoShaderState then drops.
const PIPELINE_STEP<COMPUTE_CREATE> kComputeSteps[] = {
    {nullptr, StepObject, UndoObject},
    {"PipelineGetShaderState", StepShaderState, UndoShaderState},
    {"PipelineCompileComputeStage", StepCompile, nullptr},
    {"SerialiseShaderState", StepFinish, nullptr},
};

VkResult CreateComputePipeline(DEVICE* psDevice, PIPELINE_CACHE* psCache, COMPILER_CONTEXT* psCompilerContext,
                               ALLOCATION_CONTEXT* psContext, const VkComputePipelineCreateInfo* psInfo,
                               VkPipeline* pPipeline) {
    COMPUTE_CREATE c{psDevice, psCache, psCompilerContext, psContext, psInfo, nullptr, false};
    return PipelineRunCreate(&c, kComputeSteps, "vkCreateComputePipelines", pPipeline);
}

}  // namespace

// If the second of three create infos fails, the first handle stays valid, the second and third
// are VK_NULL_HANDLE, and the third is never attempted.
VKAPI_ATTR VkResult VKAPI_CALL vkCreateComputePipelines(VkDevice device, VkPipelineCache pipelineCache,
                                                        uint32_t createInfoCount,
                                                        const VkComputePipelineCreateInfo* pCreateInfos,
                                                        const VkAllocationCallbacks* pAllocator,
                                                        VkPipeline* pPipelines) {
    return PipelineCreateAll(device, pipelineCache, createInfoCount, pCreateInfos, pAllocator, pPipelines, CreateComputePipeline);
}
