// Compiler contexts and the scoped allocator. Only the device's cached slot is shared between
// threads (under the device's compiler-context mutex); a record and its allocator belong to the
// one thread that acquired it. New records are set up outside the lock. Blocks are not cleared
// when they are allocated: a rewound block holds the last build's bytes anyway, so every user
// writes what it takes (ScopedAlloc) or has it cleared (ScopedCalloc), and a block's pages are
// touched only as far as builds use it.
#include "core/compiler_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/device.h"

#define VESK_SOURCE_PATH "vesk/core/compiler_context"

namespace {

ALLOCATION_CONTEXT Labelled(const ALLOCATION_CONTEXT* context, const char* label) {
    ALLOCATION_CONTEXT copy = *context;
    copy.pszDebugLabel = label;
    return copy;
}

void* BackEndAlloc(size_t size) { return std::malloc(size); }
void BackEndFree(void* memory) { std::free(memory); }

// Moves to the next block, growing the slot array and allocating the block as needed. On failure
// nothing changes, so no address inside a missing block is ever handed out; the next request
// tries again.
bool NextBlock(SCOPED_ALLOCATOR* a) {
    const uint32_t next = a->ui32CurrentBlock + 1;
    if (next >= a->ui32BlockCapacity) {
        const uint32_t capacity = a->ui32BlockCapacity ? a->ui32BlockCapacity * 2 : 1;
        ALLOCATION_CONTEXT context = Labelled(a->psAllocationContext, "SCOPED_ALLOCATOR::apsBlocks");
        void** grown = static_cast<void**>(VeskRealloc(&context, a->apsBlocks, capacity * sizeof(void*)));
        if (!grown) {
            VESK_ERROR("Failed to grow the scoped allocator's block slots");
            return false;
        }
        for (uint32_t i = a->ui32BlockCapacity; i < capacity; ++i) grown[i] = nullptr;
        a->apsBlocks = grown;
        a->ui32BlockCapacity = capacity;
    }
    if (!a->apsBlocks[next]) {
        ALLOCATION_CONTEXT context = Labelled(a->psAllocationContext, "SCOPED_ALLOCATOR::BLOCK");
        a->apsBlocks[next] = VeskAllocUncleared(&context, SCOPED_ALLOCATOR_BLOCK_SIZE);
        if (!a->apsBlocks[next]) return false;
    }
    a->ui32CurrentBlock = next;
    a->ui32BytesUsed = 0;
    return true;
}

void FreeRecord(DEVICE* device, COMPILER_CONTEXT* ctx) {
    SCOPED_ALLOCATOR& a = ctx->sAllocator;
    for (uint32_t i = 0; i < a.ui32BlockCapacity; ++i) VeskFree(&device->sAllocationContext, a.apsBlocks[i]);
    VeskFree(&device->sAllocationContext, a.apsBlocks);
    if (ctx->hVaridexContext) LMCVaridexDestroyContext(ctx->hVaridexContext);
    VeskFree(&device->sAllocationContext, ctx);
}

}  // namespace

void ResetScopedAllocator(SCOPED_ALLOCATOR* psAllocator) {
    psAllocator->ui32CurrentBlock = 0;
    psAllocator->ui32BytesUsed = 0;
}

void* ScopedAlloc(SCOPED_ALLOCATOR* psAllocator, uint32_t ui32Size) {
    if (ui32Size > SCOPED_ALLOCATOR_BLOCK_SIZE) {
        VESK_ERROR("Scoped allocation of %u bytes exceeds a block", ui32Size);
        return nullptr;
    }
    const bool noBlock = psAllocator->ui32CurrentBlock >= psAllocator->ui32BlockCapacity ||
                         !psAllocator->apsBlocks[psAllocator->ui32CurrentBlock];
    if (noBlock || SCOPED_ALLOCATOR_BLOCK_SIZE - psAllocator->ui32BytesUsed < ui32Size) {
        if (!NextBlock(psAllocator)) return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(psAllocator->apsBlocks[psAllocator->ui32CurrentBlock]);
    void* result = block + psAllocator->ui32BytesUsed;
    // Every result is 8-byte aligned: the records placed here hold pointers and 64-bit fields
    // (4-byte steps would misalign them on this build).
    psAllocator->ui32BytesUsed += (ui32Size + 7u) & ~7u;
    return result;
}

void* ScopedCalloc(SCOPED_ALLOCATOR* psAllocator, uint32_t ui32Size) {
    void* memory = ScopedAlloc(psAllocator, ui32Size);
    if (memory) std::memset(memory, 0, ui32Size);
    return memory;
}

namespace {

// The back end's explanation of the last thing it refused on this thread (a compile runs on the
// thread that holds its compiler context), for the failing step's report.
thread_local char t_acBackEndText[512];

// The back-end context's debug-text callback: the text is kept, not logged, since the back end
// may explain more than failures; a compile that fails logs it (CompilerContextBackEndText).
void KeepBackEndText(void*, const char* pszFormat, const char* pszText) {
    std::snprintf(t_acBackEndText, sizeof(t_acBackEndText), "%s",
                  pszText ? pszText : (pszFormat ? pszFormat : ""));
}

}  // namespace

void CompilerContextClearBackEndText() { t_acBackEndText[0] = '\0'; }
const char* CompilerContextBackEndText() { return t_acBackEndText; }

COMPILER_CONTEXT* AcquireCompilerContext(DEVICE* psDevice) {
    pthread_mutex_lock(&psDevice->sCompilerContextMutex);
    COMPILER_CONTEXT* ctx = psDevice->psCompilerContext;
    if (ctx) {
        psDevice->psCompilerContext = nullptr;
    } else {
        ALLOCATION_CONTEXT context = Labelled(&psDevice->sAllocationContext, "COMPILER_CONTEXT");
        ctx = static_cast<COMPILER_CONTEXT*>(VeskAlloc(&context, sizeof(COMPILER_CONTEXT)));
        if (!ctx) {
            VESK_ERROR("Failed to acquire compiler context");
            pthread_mutex_unlock(&psDevice->sCompilerContextMutex);
            return nullptr;
        }
        ctx->psDevice = nullptr;
    }
    pthread_mutex_unlock(&psDevice->sCompilerContextMutex);
    if (ctx->psDevice) return ctx;

    SCOPED_ALLOCATOR& a = ctx->sAllocator;
    a.ui32CurrentBlock = 0;
    a.ui32BytesUsed = 0;
    a.ui32BlockCapacity = 1;
    a.psAllocationContext = &psDevice->sAllocationContext;
    ALLOCATION_CONTEXT slots = Labelled(&psDevice->sAllocationContext, "SCOPED_ALLOCATOR::apsBlocks");
    a.apsBlocks = static_cast<void**>(VeskAlloc(&slots, sizeof(void*)));
    if (a.apsBlocks) {
        ALLOCATION_CONTEXT block = Labelled(&psDevice->sAllocationContext, "SCOPED_ALLOCATOR::BLOCK");
        a.apsBlocks[0] = VeskAllocUncleared(&block, SCOPED_ALLOCATOR_BLOCK_SIZE);
        if (a.apsBlocks[0]) {
            ctx->hVaridexContext =
                LMCVaridexCreateContext(BackEndAlloc, BackEndFree, 0, KeepBackEndText, 0, 0, 0, 0, 0);
            if (ctx->hVaridexContext) {
                ctx->psDevice = psDevice;
                return ctx;
            }
            VeskFree(&psDevice->sAllocationContext, a.apsBlocks[0]);
        }
        VeskFree(&psDevice->sAllocationContext, a.apsBlocks);
    }
    VeskFree(&psDevice->sAllocationContext, ctx);
    VESK_ERROR("Failed to acquire compiler context");
    return nullptr;
}

void ReleaseCompilerContext(COMPILER_CONTEXT* psContext) {
    DEVICE* device = psContext->psDevice;
    pthread_mutex_lock(&device->sCompilerContextMutex);
    if (!device->psCompilerContext) {
        ResetScopedAllocator(&psContext->sAllocator);
        device->psCompilerContext = psContext;
    } else {
        FreeRecord(device, psContext);
    }
    pthread_mutex_unlock(&device->sCompilerContextMutex);
}

void DestroyCompilerContext(DEVICE* psDevice, COMPILER_CONTEXT* psContext) {
    if (psContext) FreeRecord(psDevice, psContext);
}
