/*
 * Records and destroy functions of object types whose units are not built yet. Each record holds
 * only what the built units read; the destroy functions report that their unit is missing and
 * free nothing (no operation can create these objects yet). A unit that is built moves its record
 * into its own header and its destroy function into its own source, and deletes them here.
 */
#ifndef VESK_CORE_PENDING_H
#define VESK_CORE_PENDING_H

#include "core/device.h"
#include "core/object.h"

#define VESK_HEADER_ONLY_RECORD(NAME) \
    typedef struct NAME {             \
        OBJECT sObject;               \
    } NAME;

VESK_HEADER_ONLY_RECORD(COMMAND_BUFFER)
VESK_HEADER_ONLY_RECORD(COMMAND_POOL)
VESK_HEADER_ONLY_RECORD(DISPLAY_ALLOCATION)
VESK_HEADER_ONLY_RECORD(SAMPLER)
VESK_HEADER_ONLY_RECORD(DESCRIPTOR_SET)
VESK_HEADER_ONLY_RECORD(FENCE)
VESK_HEADER_ONLY_RECORD(QUERY_POOL)
VESK_HEADER_ONLY_RECORD(FRAMEBUFFER)
VESK_HEADER_ONLY_RECORD(RENDER_PASS)
VESK_HEADER_ONLY_RECORD(DESCRIPTOR_POOL)
VESK_HEADER_ONLY_RECORD(SET_LAYOUT)
VESK_HEADER_ONLY_RECORD(PIPELINE_LAYOUT)
VESK_HEADER_ONLY_RECORD(EVENT)
VESK_HEADER_ONLY_RECORD(SEMAPHORE)
#undef VESK_HEADER_ONLY_RECORD

void CommandPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void FenceDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void QueryPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void FramebufferDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void RenderPassDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void DescriptorPoolDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void DescriptorSetLayoutDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void PipelineLayoutDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void EventDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);
void SemaphoreDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

#endif
