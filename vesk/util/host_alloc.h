/*
 * Host allocation of the Vulkan driver: every host allocation goes through the application's
 * allocation callbacks chosen by scope, with a text label per allocation used in failure messages;
 * every allocation is zero-filled, except the blocks a user hands out only as memory it writes or
 * clears itself (VeskAllocUncleared: the compiler context's scratch blocks).
 * May call: the log routine (vesk/util/log). Used by every other unit of the driver.
 */
#ifndef VESK_UTIL_HOST_ALLOC_H
#define VESK_UTIL_HOST_ALLOC_H

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

typedef struct ALLOCATION_CONTEXT {
    const VkAllocationCallbacks* psInstanceCallbacks;
    const VkAllocationCallbacks* psDeviceCallbacks;
    const VkAllocationCallbacks* psCallSiteCallbacks;
    const char* pszDebugLabel;
    VkSystemAllocationScope eScope;
} ALLOCATION_CONTEXT;

/* Alignment asked of the callbacks: driver records hold pointers, 64-bit values and mutexes. */
constexpr size_t VESK_HOST_ALLOC_ALIGNMENT =
    alignof(void*) > alignof(uint64_t) ? alignof(void*) : alignof(uint64_t);

/* The instance callbacks when the application gives none: malloc, realloc and free. */
extern const VkAllocationCallbacks sDefaultAllocationCallbacks;

const VkAllocationCallbacks* ChooseCallbacks(const ALLOCATION_CONTEXT* psContext);
void* VeskAlloc(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Size);
/* VeskAlloc without the zero fill, for a block whose user never reads a byte it has not written:
 * filling megabytes that are written before they are read costs a page fault and a clear per page
 * up front. */
void* VeskAllocUncleared(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Size);
void* VeskCalloc(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Count, uint32_t ui32Size);
void* VeskRealloc(const ALLOCATION_CONTEXT* psContext, void* pvOriginal, uint32_t ui32Size);
void VeskFree(const ALLOCATION_CONTEXT* psContext, void* pvMemory);
/* Labels the context and allocates; a size past 32 bits is refused (NULL) before any call. */
void* VeskAllocLabelled(ALLOCATION_CONTEXT* psContext, const char* pszLabel, uint64_t ui64Size);

#endif
