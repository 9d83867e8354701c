/*
 * Pipelines and pipeline caches as far as binding, drawing and the object model read them.
 * Their create commands are not built yet. Source unit vesk/core/pipeline.
 */
#ifndef VESK_CORE_PIPELINE_H
#define VESK_CORE_PIPELINE_H

#include <uthash.h>

#include "core/pending.h"
#include "core/shader.h"

#define VESK_MAX_VIEWPORTS 16

typedef struct STENCIL_STATIC_STATE {
    uint32_t ui32CompareMask;
    uint32_t ui32WriteMask;
    uint32_t ui32Reference;
} STENCIL_STATIC_STATE;

typedef struct GRAPHICS_PIPELINE {
    OBJECT sObject;
    SHADER_STATE* psShaderState;
    PIPELINE_LAYOUT* psLayout;
    uint32_t eTopology;           /* VkPrimitiveTopology 0-10 */
    uint32_t bPrimitiveRestart;
    uint32_t bRasterisation;      /* sets bit 21 of the ISP control word */
    uint32_t eCullMode;           /* VkCullModeFlags 0-3 */
    uint32_t bFrontFace;          /* non-zero: front and back ISP words keep their order */
    uint32_t bDepthBiasEnable;
    uint32_t ui32ISPFrontDepthWord;
    uint32_t ui32ISPFrontStencilWord;
    uint32_t ui32ISPBackStencilWord;
    uint32_t ui32ViewportCount;
    VkViewport asViewports[VESK_MAX_VIEWPORTS];
    uint32_t ui32ScissorCount;
    VkRect2D asScissors[VESK_MAX_VIEWPORTS];
    float fLineWidth;
    float fDepthBiasConstant;
    float fDepthBiasClamp;
    float fDepthBiasSlope;
    float afBlendConstants[4];
    STENCIL_STATIC_STATE sStencilFront;
    STENCIL_STATIC_STATE sStencilBack;
    uint32_t ui32StaticStateMask; /* bit n: VkDynamicState n is static */
} GRAPHICS_PIPELINE;

typedef struct COMPUTE_PIPELINE {
    OBJECT sObject;
    SHADER_STATE* psShaderState;
    PIPELINE_LAYOUT* psLayout;
} COMPUTE_PIPELINE;

typedef struct PIPELINE_CACHE_ENTRY {
    uint8_t aui8Hash[20];
    SHADER_STATE* psShaderState; /* one reference held by the cache */
    UT_hash_handle hh;
} PIPELINE_CACHE_ENTRY;

typedef struct PIPELINE_CACHE {
    OBJECT sObject;
    LMCSRV_MUTEX hMutex;
    PIPELINE_CACHE_ENTRY* psEntries; /* uthash table */
} PIPELINE_CACHE;

void GraphicsPipelineDestroy(const ALLOCATION_CONTEXT* psContext, void* pvPipeline);
void ComputePipelineDestroy(const ALLOCATION_CONTEXT* psContext, void* pvPipeline);
void PipelineCacheDestroy(const ALLOCATION_CONTEXT* psContext, void* pvCache);

#endif
