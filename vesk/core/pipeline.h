/*
 * Pipelines and pipeline caches: the records binding and drawing read, the pipeline-cache
 * commands and compute pipeline creation. Source unit vesk/core/pipeline; the cache's keys and
 * table are vesk/core/hash.
 * May call: vesk/util, the object model and metrics, shader states, compiler contexts, the
 * SPIR-V compile entry, the shader back end, the PDS generators, device memory, the services'
 * mutexes.
 */
#ifndef VESK_CORE_PIPELINE_H
#define VESK_CORE_PIPELINE_H

/* The table's own allocations may fail without ending the process: an entry that could not be
 * added has a NULL hh.tbl. Every unit that includes uthash does so through this header. */
#define HASH_NONFATAL_OOM 1
#include <uthash.h>

#include "core/descriptor.h"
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
    uint32_t bRasterizerDiscard;  /* rasterizerDiscardEnable: sets bit 21 of the ISP control word */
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

/* One key of a cache and its shared state. */
typedef struct PIPELINE_CACHE_ENTRY {
    SHADER_STATE* psShaderState; /* one reference held by the entry */
    void* pvKey;                 /* "Pipeline cache entry key" */
    uint32_t ui32KeySize;
    UT_hash_handle hh;           /* keyed by the ui32KeySize bytes at pvKey */
} PIPELINE_CACHE_ENTRY;

typedef struct PIPELINE_CACHE {
    OBJECT sObject;
    VkAllocationCallbacks sAllocator;  /* copy of the application's, when given */
    ALLOCATION_CONTEXT sAllocContext;  /* entries and keys; scope VK_SYSTEM_ALLOCATION_SCOPE_CACHE */
    LMCSRV_MUTEX hMutex;               /* guards the table */
    PIPELINE_CACHE_ENTRY* psHashTable; /* uthash head, in insertion order */
} PIPELINE_CACHE;

/* Bytes of the head of pipeline-cache data: the Vulkan header and the entry count. */
#define PIPELINE_CACHE_HEADER_BYTES 32u
#define PIPELINE_CACHE_HEAD_BYTES 36u

void GraphicsPipelineDestroy(const ALLOCATION_CONTEXT* psContext, void* pvPipeline);
void ComputePipelineDestroy(const ALLOCATION_CONTEXT* psContext, void* pvPipeline);
void PipelineCacheDestroy(const ALLOCATION_CONTEXT* psContext, void* pvCache);

#endif
