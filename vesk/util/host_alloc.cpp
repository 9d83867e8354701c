// Host allocation through the application's callbacks. No lock: the callbacks' thread safety is
// the application's.
#include "host_alloc.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

// Serves the driver's host memory requests through VkAllocationCallbacks picked from an
// ALLOCATION_CONTEXT. Allocation, reallocation and freeing all go through ChooseCallbacks, which
// decides by the context's scope whose callbacks apply. VeskCalloc and VeskAllocLabelled check a
// 64-bit size and then hand over to VeskAlloc, which clears the block. Nothing records which
// callbacks produced a block, so it must be resized or freed with a context that leads to
// compatible ones. Failure is reported as a null return.
#define VESK_SOURCE_PATH "vesk/util/host_alloc"

namespace {

// The alignment argument is ignored; the block has the alignment malloc gives.
void* VKAPI_CALL DefaultAllocation(void*, size_t size, size_t, VkSystemAllocationScope) {
    return std::malloc(size);
}

// As with realloc, a null original acts as a new allocation, and a failed resize leaves the old
// block valid.
void* VKAPI_CALL DefaultReallocation(void*, void* original, size_t size, size_t,
                                     VkSystemAllocationScope) {
    return std::realloc(original, size);
}

void VKAPI_CALL DefaultFree(void*, void* memory) { std::free(memory); }

}  // namespace

// The two trailing nulls are the internal allocation and free notifications, which Vulkan wants
// either both set or both null. ChooseCallbacks does not fall back to this table itself; a context
// has to point to it.
const VkAllocationCallbacks sDefaultAllocationCallbacks = {
    nullptr, DefaultAllocation, DefaultReallocation, DefaultFree, nullptr, nullptr,
};

// Walks from the most specific callbacks to the instance's and takes the first that are set. With
// object scope, no call-site callbacks and device callbacks present, the device's are chosen; with
// device scope, call-site callbacks are ignored even when set. The result is null for an unknown
// scope or when no candidate is set, so callers must check it.
const VkAllocationCallbacks* ChooseCallbacks(const ALLOCATION_CONTEXT* psContext) {
    const VkAllocationCallbacks* psChosen = nullptr;
    switch (psContext->eScope) {
    case VK_SYSTEM_ALLOCATION_SCOPE_COMMAND:
    case VK_SYSTEM_ALLOCATION_SCOPE_OBJECT:
    case VK_SYSTEM_ALLOCATION_SCOPE_CACHE:
        psChosen = psContext->psCallSiteCallbacks;
        if (!psChosen) psChosen = psContext->psDeviceCallbacks;
        break;
    case VK_SYSTEM_ALLOCATION_SCOPE_DEVICE:
        psChosen = psContext->psDeviceCallbacks;
        break;
    // Leaves the choice null so that the instance fallback below the switch fills it.
    case VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE:
        break;
    default:
        VESK_ASSERT_FAIL("Invalid allocation scope");
        return nullptr;
    }
    if (!psChosen) psChosen = psContext->psInstanceCallbacks;
    if (!psChosen) {
        VESK_ASSERT_FAIL("Could not find allocator");
        return nullptr;
    }
    return psChosen;
}

namespace {

// The application's allocation through the chosen callbacks; NULL when it fails, with *pbChosen
// false when no callbacks could be chosen (ChooseCallbacks has said why).
void* Allocate(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Size, bool* pbChosen) {
    const VkAllocationCallbacks* psCallbacks = ChooseCallbacks(psContext);
    *pbChosen = psCallbacks != nullptr;
    if (!psCallbacks) return nullptr;
    // The scope is passed on as well, since the application's callback may place memory by
    // lifetime.
    return psCallbacks->pfnAllocation(psCallbacks->pUserData, ui32Size, VESK_HOST_ALLOC_ALIGNMENT,
                                      psContext->eScope);
}

}  // namespace

void* VeskAlloc(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Size) {
    bool bChosen = false;
    void* pvMemory = Allocate(psContext, ui32Size, &bChosen);
    if (!pvMemory) {
        // Logged just when callbacks were found but returned null; otherwise ChooseCallbacks has
        // already reported the cause.
        if (bChosen) VESK_ERROR("Failed to allocate: %s", psContext->pszDebugLabel);
        return nullptr;
    }
    std::memset(pvMemory, 0, ui32Size);
    return pvMemory;
}

// Same path as VeskAlloc without the memset, so the caller must write the contents before reading
// them.
void* VeskAllocUncleared(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Size) {
    bool bChosen = false;
    void* pvMemory = Allocate(psContext, ui32Size, &bChosen);
    if (!pvMemory && bChosen) VESK_ERROR("Failed to allocate: %s", psContext->pszDebugLabel);
    return pvMemory;
}

void* VeskCalloc(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Count, uint32_t ui32Size) {
    // A product past 32 bits would wrap to a smaller block than the count fills.
    const uint64_t ui64Size = static_cast<uint64_t>(ui32Count) * ui32Size;
    // For example, 65536 elements of 65536 bytes give 4294967296, one more than UINT32_MAX, and
    // are refused; in 32 bits that product would be 0.
    if (ui64Size > UINT32_MAX) {
        VESK_ERROR("Failed to allocate: %s", psContext->pszDebugLabel);
        return nullptr;
    }
    return VeskAlloc(psContext, static_cast<uint32_t>(ui64Size));
}

// Bytes gained by growing are not cleared, unlike in VeskAlloc. When a nonzero resize fails the
// original block still belongs to the caller, so keep the old pointer until the result is known to
// be non-null.
void* VeskRealloc(const ALLOCATION_CONTEXT* psContext, void* pvOriginal, uint32_t ui32Size) {
    const VkAllocationCallbacks* psCallbacks = ChooseCallbacks(psContext);
    if (!psCallbacks) return nullptr;
    return psCallbacks->pfnReallocation(psCallbacks->pUserData, pvOriginal, ui32Size,
                                        VESK_HOST_ALLOC_ALIGNMENT, psContext->eScope);
}

void VeskFree(const ALLOCATION_CONTEXT* psContext, void* pvMemory) {
    // Returning first keeps a null pointer from reaching ChooseCallbacks and its assertions.
    if (!pvMemory) return;
    const VkAllocationCallbacks* psCallbacks = ChooseCallbacks(psContext);
    if (!psCallbacks) return;
    psCallbacks->pfnFree(psCallbacks->pUserData, pvMemory);
}

// Stores the label pointer in the context, where it stays for later calls, so the string must
// outlive the context's use. A size above UINT32_MAX returns null before the label is changed.
void* VeskAllocLabelled(ALLOCATION_CONTEXT* psContext, const char* pszLabel, uint64_t ui64Size) {
    if (ui64Size > UINT32_MAX) return nullptr;
    // Set before allocating because VeskAlloc prints this label if the allocation fails.
    psContext->pszDebugLabel = pszLabel;
    return VeskAlloc(psContext, static_cast<uint32_t>(ui64Size));
}
