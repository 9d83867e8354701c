/*
 * Pipeline-cache keys and the cache's table: the bytes that decide what a pipeline's shaders
 * compile to, and the lookup that hands each distinct key one shared SHADER_STATE, compiled once
 * however many threads ask. Source unit vesk/core/hash.
 *
 * A key holds everything the compile reads: the SPIR-V words and specialisation data of each
 * stage, its stage and entry-point name, the pipeline layout's numbering, the device's robust
 * buffer access and the compile hints, and for graphics the fixed-function state and the
 * render-target set-up of the subpass's hardware pass.
 *
 * Locks: the cache mutex guards the table; a state's own mutex its reference count and its
 * pending and failed flags. Order: cache mutex, then a state's mutex. A thread that receives a
 * pending state compiles it holding neither, then publishes or abandons it.
 *
 * May call: vesk/util, the object model, shader states, the services' mutexes, the create info
 * as pipeline creation reads it (pipeline_static).
 */
#ifndef VESK_CORE_HASH_H
#define VESK_CORE_HASH_H

#include "core/pipeline.h"

#define PIPELINE_KEY_TYPE_GRAPHICS 28u
#define PIPELINE_KEY_TYPE_COMPUTE 29u

/* The key bytes of a graphics (28) or compute (29) create info, allocated through the context
 * with the label "Pipeline cache entry key"; NULL on failure or for an empty key. */
void* BuildHashKey(ALLOCATION_CONTEXT* psContext, const void* pvCreateInfo, uint32_t ui32KeyType,
                   uint32_t* pui32KeySize);
/* Key bytes of a graphics create info, written to pui8Out unless bCountOnly; returns the count. */
uint32_t WriteGraphicsHashKey(const VkGraphicsPipelineCreateInfo* psCreateInfo, uint8_t* pui8Out,
                              uint32_t bCountOnly);
/* The same for a compute create info. */
uint32_t WriteComputeHashKey(const VkComputePipelineCreateInfo* psCreateInfo, uint8_t* pui8Out,
                             uint32_t bCountOnly);

/* The state for the create info with one reference for the caller, or NULL (allocation failure,
 * or the compile another thread ran for the same key failed). Returned pending, the caller
 * compiles it and then calls PublishShaderState or AbandonShaderState; otherwise it is complete
 * and resident. */
SHADER_STATE* FindOrCreateHashTableEntry(PIPELINE_CACHE* psPipelineCache, const void* pvCreateInfo,
                                         uint32_t ui32KeyType);
/* The compile of a pending state succeeded: it is complete; waiting threads go on with it. */
void PublishShaderState(SHADER_STATE* psState);
/* The compile of a pending state failed: its entry leaves the cache (later lookups compile
 * again), and waiting threads get NULL. The caller still releases its own reference. */
void AbandonShaderState(PIPELINE_CACHE* psPipelineCache, SHADER_STATE* psState);

/* Adds an entry over a key copy and a state reference the caller hands over; 0 when the key
 * is present already or an allocation failed (nothing is taken then). Caller holds hMutex. */
uint32_t CacheAddEntry(PIPELINE_CACHE* psPipelineCache, void* pvKey, uint32_t ui32KeySize,
                       SHADER_STATE* psState);
/* Whether the table has an entry with these key bytes. Caller holds hMutex. */
uint32_t CacheHasKey(PIPELINE_CACHE* psPipelineCache, const void* pvKey, uint32_t ui32KeySize);
/* Removes and frees every entry, releasing their states. */
void CacheClear(PIPELINE_CACHE* psPipelineCache);

#endif
