/*
 * Compiler contexts: a shader back-end context plus a scratch allocator whose memory lives exactly
 * as long as one build, cached one per device so that the common case (one building thread at a
 * time) never creates a back-end context or a scratch block again.
 * Source unit vesk/core/compiler_context. May call: vesk/util, the shader back end's contexts.
 */
#ifndef VESK_CORE_COMPILER_CONTEXT_H
#define VESK_CORE_COMPILER_CONTEXT_H

#include <stdint.h>

#include "util/host_alloc.h"
#include "util/log.h"
#include "vsc.h"

struct DEVICE;

#define SCOPED_ALLOCATOR_BLOCK_SIZE 0x600000u

/* Bump allocator over 6 MiB blocks; nothing is freed singly, a rewind gives everything back and
 * keeps the blocks for reuse. Blocks are allocated through the device's callbacks and not cleared:
 * ScopedAlloc hands out memory its caller writes before reading, ScopedCalloc clears what it hands
 * out. */
typedef struct SCOPED_ALLOCATOR {
    uint32_t ui32CurrentBlock;
    uint32_t ui32BytesUsed;
    uint32_t ui32BlockCapacity; /* slots in apsBlocks, not blocks allocated */
    void** apsBlocks;           /* a slot is NULL until its block is first needed */
    ALLOCATION_CONTEXT* psAllocationContext;
} SCOPED_ALLOCATOR;

typedef struct COMPILER_CONTEXT {
    struct DEVICE* psDevice; /* NULL only while a fresh record is being set up */
    LMCVARIDEX_CONTEXT hVaridexContext;
    SCOPED_ALLOCATOR sAllocator;
} COMPILER_CONTEXT;

void ResetScopedAllocator(SCOPED_ALLOCATOR* psAllocator);
/* Memory is not cleared. NULL when the request exceeds a block or a block cannot be allocated;
 * the allocator then stays where it was. */
void* ScopedAlloc(SCOPED_ALLOCATOR* psAllocator, uint32_t ui32Size);
void* ScopedCalloc(SCOPED_ALLOCATOR* psAllocator, uint32_t ui32Size);

COMPILER_CONTEXT* AcquireCompilerContext(struct DEVICE* psDevice);
void ReleaseCompilerContext(COMPILER_CONTEXT* psContext);
void DestroyCompilerContext(struct DEVICE* psDevice, COMPILER_CONTEXT* psContext);
/* What the back end last explained through its debug callback on this thread ("" when nothing
 * since the last clear): a caller clears it before a compile and logs it when the compile fails. */
void CompilerContextClearBackEndText();
const char* CompilerContextBackEndText();

#endif
