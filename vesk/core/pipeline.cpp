// Destroy functions of pipelines, shader modules and pipeline caches.
#include "core/pipeline.h"

#include <atomic>

#define VESK_SOURCE_PATH "vesk/core/pipeline"

void GraphicsPipelineDestroy(const ALLOCATION_CONTEXT* psContext, void* pvPipeline) {
    auto* psPipeline = static_cast<GRAPHICS_PIPELINE*>(pvPipeline);
    VESK_ASSERT(psPipeline->sObject.eType == OBJECT_TYPE_GRAPHICS_PIPELINE,
                "Invalid internal object type");
    if (psPipeline->psShaderState) ShaderStateRelease(psPipeline->psShaderState);
    VeskFree(psContext, psPipeline);
}

void ComputePipelineDestroy(const ALLOCATION_CONTEXT* psContext, void* pvPipeline) {
    auto* psPipeline = static_cast<COMPUTE_PIPELINE*>(pvPipeline);
    VESK_ASSERT(psPipeline->sObject.eType == OBJECT_TYPE_COMPUTE_PIPELINE,
                "Invalid internal object type");
    if (psPipeline->psShaderState) ShaderStateRelease(psPipeline->psShaderState);
    VeskFree(psContext, psPipeline);
}

void ShaderModuleDestroy(const ALLOCATION_CONTEXT* psContext, void* pvModule) {
    auto* psModule = static_cast<SHADER_MODULE*>(pvModule);
    VeskFree(psContext, psModule->pui32Code);
    VeskFree(psContext, psModule);
}

void PipelineCacheDestroy(const ALLOCATION_CONTEXT* psContext, void* pvCache) {
    auto* psCache = static_cast<PIPELINE_CACHE*>(pvCache);
    PIPELINE_CACHE_ENTRY* psEntry;
    PIPELINE_CACHE_ENTRY* psTmp;
    HASH_ITER(hh, psCache->psEntries, psEntry, psTmp) {
        HASH_DEL(psCache->psEntries, psEntry);
        if (psEntry->psShaderState) ShaderStateRelease(psEntry->psShaderState);
        VeskFree(psContext, psEntry);
    }
    if (psCache->hMutex) LMCSRVDestroyMutex(psCache->hMutex);
    VeskFree(psContext, psCache);
}

void ShaderStateRelease(SHADER_STATE* psState) {
    // Pipelines and caches on several threads share a state: the count is atomic.
    if (__atomic_sub_fetch(&psState->ui32RefCount, 1, __ATOMIC_ACQ_REL) == 0) {
        ShaderStateFree(psState);
    }
}
