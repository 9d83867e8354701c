/*
 * What graphics and compute pipeline creation share: the step table and its one unwinder, the
 * compile request of a stage, the back end's parameters, the upload of a stage's code, and the
 * shader state a pipeline gets (private, or shared through a cache) with its publication once
 * compiled. Source unit vesk/core/pipeline (pipeline_create.cpp).
 * May call: vesk/util, the object model, shader states, pipeline caches, compiler contexts, the
 * SPIR-V compile entry, device memory.
 */
#ifndef VESK_CORE_PIPELINE_CREATE_H
#define VESK_CORE_PIPELINE_CREATE_H

#include <stddef.h>

#include "core/compiler_context.h"
#include "core/device.h"
#include "core/pipeline.h"
#include "spv_compile_request.h"
#include "vsc.h"

struct DEVICE;

/* One step of a pipeline's creation. A failing step is reported as "%s returned error [%x]!"
 * with its name (a step without a name reports its own failures), and the undo of every earlier
 * step runs in reverse order; that is the only unwind path. */
template <typename Context>
struct PIPELINE_STEP {
    const char* pszName;
    VkResult (*pfnDo)(Context*);
    void (*pfnUndo)(Context*); /* may be NULL */
};

void ReportPipelineStep(const char* pszFunction, const char* pszStep, VkResult eResult);
/* The type asserts of the creation commands' device and cache. */
void ReportPipelineDeviceType();
void ReportPipelineCacheType();

template <typename Context, size_t N>
VkResult RunPipelineSteps(Context* psContext, const PIPELINE_STEP<Context> (&asSteps)[N], const char* pszFunction) {
    for (size_t i = 0; i < N; ++i) {
        const VkResult eResult = asSteps[i].pfnDo(psContext);
        if (eResult == VK_SUCCESS) continue;
        if (asSteps[i].pszName) ReportPipelineStep(pszFunction, asSteps[i].pszName, eResult);
        for (size_t j = i; j-- > 0;) {
            if (asSteps[j].pfnUndo) asSteps[j].pfnUndo(psContext);
        }
        return eResult;
    }
    return VK_SUCCESS;
}

/* A pipeline whose steps all ran: counted in the metrics, its handle written. */
void PipelineCreated(struct DEVICE* psDevice, OBJECT* psObject, VkPipeline* pPipeline);

/* Runs the step table of one create info (its context names psDevice, psCompilerContext and the
 * psPipeline made); the compiler context's scoped allocator is rewound whatever the result. */
template <typename Context, size_t N>
VkResult PipelineRunCreate(Context* psContext, const PIPELINE_STEP<Context> (&asSteps)[N], const char* pszFunction,
                           VkPipeline* pPipeline) {
    const VkResult eResult = RunPipelineSteps(psContext, asSteps, pszFunction);
    if (eResult == VK_SUCCESS) PipelineCreated(psContext->psDevice, &psContext->psPipeline->sObject, pPipeline);
    ResetScopedAllocator(&psContext->psCompilerContext->sAllocator);
    return eResult;
}

/* The shader state of a new pipeline: with a cache (and hashing allowed) the cache's state for
 * the create info, else a private pending one. A complete shared state of the other kind (compute
 * or graphics), or one naming buffers or images psLayout lacks (cache data is checked only on its
 * own when loaded), is not used: the pipeline gets a private pending state and compiles it.
 * *pbShared says which. NULL on failure. */
SHADER_STATE* PipelineAcquireShaderState(struct DEVICE* psDevice, PIPELINE_CACHE* psCache, const void* pvCreateInfo,
                                         uint32_t ui32KeyType, uint8_t bCompute, const PIPELINE_LAYOUT* psLayout,
                                         bool* pbShared);
/* Whether every buffer and image a complete state's stages name lies within psLayout's lists
 * for those stages, so that recording never indexes past them. */
bool ShaderStateFitsLayout(const SHADER_STATE* psState, const PIPELINE_LAYOUT* psLayout);
/* Gives back the pipeline's reference to a state; a shared state this pipeline was compiling
 * leaves the cache first, so waiting threads and later lookups do not take it. */
void PipelineDropShaderState(struct DEVICE* psDevice, PIPELINE_CACHE* psCache, SHADER_STATE* psState, bool bShared);
/* A compiled state: its size in cache data counted, then complete (published to waiting threads
 * when shared). */
VkResult PipelineFinishShaderState(struct DEVICE* psDevice, SHADER_STATE* psState, bool bShared);

/* The compile request of a stage, every field the stage does not choose as for every stage. */
SPV_COMPILE_REQUEST PipelineCompileRequest(struct DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext,
                                           const VkPipelineShaderStageCreateInfo* psStage, PIPELINE_LAYOUT* psLayout,
                                           SPV_ENTRY_POINT_EXEMODEL eModel, const SPV_INPUT_ATTACHMENT_DATA& sInputs,
                                           uint8_t bSwapFrontFacing);
/* The 16 input-attachment entries of stages without a subpass: entry i = {1, i, 0, 0}. */
const SPV_INPUT_ATTACHMENT_DATA& PipelineDefaultInputAttachments();
/* The one place the driver hands a stage to the SPIR-V front end. */
VARIDEX_PROGRAM* PipelineCompileToVaridex(const SPV_COMPILE_REQUEST* psRequest);

/* The back end's parameters pipeline creation sets in a program: the stage's push-constant
 * record (ui32DescriptorStage), the optimisation-off and robust-access flags, and with
 * bDriverConstants the description of the driver-constants buffer. false when scratch memory
 * runs out. */
bool PipelineSetBackEndParameters(struct DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext,
                                  VARIDEX_PROGRAM* psProgram, PIPELINE_LAYOUT* psLayout, uint32_t ui32DescriptorStage,
                                  bool bDriverConstants);

/* The back end's compile of psProgram, whose list starts at psFirst (its own first instruction,
 * or a prolog linked before it), into *psShader. A refusal is reported as "%s returned error
 * [%x]!" with "LMCVaridexCompileToHw" and the back end's result under pszFunction, the same for
 * every stage; false then. */
bool PipelineCompileToHw(COMPILER_CONTEXT* psCompilerContext, VARIDEX_INST* psFirst, VARIDEX_PROGRAM* psProgram,
                         HW_SHADER* psShader, const char* pszFunction);

/* The two sizes a stage takes from its compiled shader besides its temporaries and shared
 * registers: the first (ui32SharedSize, word 15 of the back end's result) and the second
 * (ui32PrimAttrCount, word 6). */
inline uint32_t HWShaderFirstSize(const HW_SHADER* psShader) { return psShader->aui32Words11[15 - 11]; }
inline uint32_t HWShaderSecondSize(const HW_SHADER* psShader) { return psShader->aui32Words5[6 - 5]; }

/* Uploads a compiled shader's code, with 32 bytes of zeros behind it, into *psCode (VSC code
 * heap, full device address). Reports a failure as "%s returned error [%x]!" with
 * "PipelineUploadShader" under pszFunction. */
VkResult PipelineUploadShader(struct DEVICE* psDevice, COMPILER_CONTEXT* psCompilerContext, const HW_SHADER* psShader,
                              MEMORY* psCode, const char* pszFunction);

/* Runs pfnCreate for each create info with one compiler context for the call; after a failure
 * the remaining handles are VK_NULL_HANDLE and the failure is returned. */
template <typename Info>
VkResult PipelineCreateAll(VkDevice device, VkPipelineCache pipelineCache, uint32_t ui32Count, const Info* psInfos,
                           const VkAllocationCallbacks* pAllocator, VkPipeline* pPipelines,
                           VkResult (*pfnCreate)(struct DEVICE*, PIPELINE_CACHE*, COMPILER_CONTEXT*,
                                                 ALLOCATION_CONTEXT*, const Info*, VkPipeline*)) {
    auto* psDevice = reinterpret_cast<struct DEVICE*>(device);
    if (psDevice->sObject.eType != OBJECT_TYPE_DEVICE) ReportPipelineDeviceType();
    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psDevice, pAllocator);
    auto* psCache = VeskFromHandle<PIPELINE_CACHE>(pipelineCache);
    if (psCache && psCache->sObject.eType != OBJECT_TYPE_PIPELINE_CACHE) ReportPipelineCacheType();
    COMPILER_CONTEXT* psCompilerContext = AcquireCompilerContext(psDevice);
    if (!psCompilerContext) return VK_ERROR_OUT_OF_HOST_MEMORY;
    VkResult eResult = VK_SUCCESS;
    for (uint32_t i = 0; i < ui32Count; ++i) {
        pPipelines[i] = VK_NULL_HANDLE;
        if (eResult != VK_SUCCESS) continue;
        eResult = pfnCreate(psDevice, psCache, psCompilerContext, &sContext, &psInfos[i], &pPipelines[i]);
    }
    ReleaseCompilerContext(psCompilerContext);
    return eResult;
}

#endif
