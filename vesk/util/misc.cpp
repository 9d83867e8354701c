// Host allocation through the application's callbacks, the driver's log routine and two numeric
// helpers. No lock: the callbacks' thread safety is the application's, the log is thread safe.
#include "misc.h"

#include <android/log.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Routes host memory requests to a set of Vulkan allocation callbacks picked from the caller's
// context, and writes filtered messages to the Android log. Allocating, reallocating and freeing
// each pick the callbacks afresh from the context, so a block carries no record of its owner.
// Allocation failures and bad contexts are reported through the log half, whose threshold is the
// one piece of mutable shared state. Two numeric helpers at the end depend on neither half.
#define VESK_SOURCE_PATH "vesk/util/misc"

namespace {

// The requested alignment is ignored: malloc already aligns for pointers and 64-bit values, which
// is what VESK_HOST_ALLOC_ALIGNMENT asks for.
void* VKAPI_CALL DefaultAllocation(void*, size_t size, size_t, VkSystemAllocationScope) {
    return std::malloc(size);
}

void* VKAPI_CALL DefaultReallocation(void*, void* original, size_t size, size_t,
                                     VkSystemAllocationScope) {
    return std::realloc(original, size);
}

void VKAPI_CALL DefaultFree(void*, void* memory) { std::free(memory); }

// Written by vkCreateInstance, read by every log call without a lock: the last writer wins by
// design, and relaxed atomics keep that well defined.
uint32_t g_ui32DebugLevel = VESK_DEBUG_LEVEL_NONE;

struct LevelRow {
    int priority;
    const char* label;
    const char* decoration;
};

// Indexed directly by VESK_LOG_LEVEL, so the row order must match the enum values.
const LevelRow kLevels[] = {
    {ANDROID_LOG_ERROR, "  ERROR", "*******"},
    {ANDROID_LOG_WARN, "WARNING", "+++++++"},
    {ANDROID_LOG_INFO, "   INFO", "-------"},
};

}  // namespace

// The extern declaration in misc.h gives this const table external linkage. The last two entries
// are the optional internal-allocation notifications, left out here.
const VkAllocationCallbacks sDefaultAllocationCallbacks = {
    nullptr, DefaultAllocation, DefaultReallocation, DefaultFree, nullptr, nullptr,
};

uint32_t VeskGetDebugLevel() { return __atomic_load_n(&g_ui32DebugLevel, __ATOMIC_RELAXED); }
void VeskSetDebugLevel(uint32_t ui32Level) {
    __atomic_store_n(&g_ui32DebugLevel, ui32Level, __ATOMIC_RELAXED);
}

// Falls back from the narrowest callbacks to the widest: call site, device, instance for command,
// object and cache scopes; device, instance for device scope; instance alone for instance scope.
// An unknown scope or an exhausted chain logs an assert and gives null, which callers must handle.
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

void* VeskAlloc(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Size) {
    const VkAllocationCallbacks* psCallbacks = ChooseCallbacks(psContext);
    if (!psCallbacks) return nullptr;
    void* pvMemory = psCallbacks->pfnAllocation(psCallbacks->pUserData, ui32Size,
                                                VESK_HOST_ALLOC_ALIGNMENT, psContext->eScope);
    if (!pvMemory) {
        VESK_ERROR("Failed to allocate: %s", psContext->pszDebugLabel);
        return nullptr;
    }
    std::memset(pvMemory, 0, ui32Size);
    return pvMemory;
}

void* VeskCalloc(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Count, uint32_t ui32Size) {
    return VeskAlloc(psContext, ui32Count * ui32Size);
}

void* VeskRealloc(const ALLOCATION_CONTEXT* psContext, void* pvOriginal, uint32_t ui32Size) {
    const VkAllocationCallbacks* psCallbacks = ChooseCallbacks(psContext);
    if (!psCallbacks) return nullptr;
    return psCallbacks->pfnReallocation(psCallbacks->pUserData, pvOriginal, ui32Size,
                                        VESK_HOST_ALLOC_ALIGNMENT, psContext->eScope);
}

// The context must select the same callbacks as when the block was allocated, since the choice is
// made again here. A null block returns before that choice, so it cannot trigger its asserts.
void VeskFree(const ALLOCATION_CONTEXT* psContext, void* pvMemory) {
    if (!pvMemory) return;
    const VkAllocationCallbacks* psCallbacks = ChooseCallbacks(psContext);
    if (!psCallbacks) return;
    psCallbacks->pfnFree(psCallbacks->pUserData, pvMemory);
}

void VeskDebugPrintf(uint32_t ui32Level, const char* pszSourcePath, uint32_t ui32Line,
                     const char* pszFunction, const char* pszFormat, ...) {
    const uint32_t ui32Threshold = VeskGetDebugLevel();
    // Needs its own test: lower numbers are more severe, so 999 would otherwise let every level
    // through the next comparison.
    if (ui32Threshold == VESK_DEBUG_LEVEL_NONE) return;
    if (ui32Level > ui32Threshold) return;
    // Also keeps the index inside kLevels for larger level values.
    if (ui32Level > VESK_LOG_LEVEL_WARNING) return;
    const LevelRow& row = kLevels[ui32Level];
    __android_log_print(row.priority, "VESK", "<%s>: [%s:%d %s]\n   %s  ", row.label,
                        pszSourcePath, static_cast<int>(ui32Line), pszFunction, row.decoration);
    va_list ap;
    va_start(ap, pszFormat);
    __android_log_vprint(row.priority, "VESK", pszFormat, ap);
    va_end(ap);
}

void VeskDebugHook(void*, const char*, const char*) {}

// For example, 10 shifts to 5, 2 and 1 before reaching 0, giving 3.
uint32_t VeskFloorLog2(uint32_t ui32Value) {
    // Counts how many shifts empty the value; 0 and 1 both give 0.
    uint32_t ui32Result = 0;
    while ((ui32Value >>= 1) != 0) ++ui32Result;
    return ui32Result;
}

// Converts to unsigned fixed point with 6 fraction bits, truncating: 2.75 gives (2 << 6) | 48 =
// 176. Negative values and NaN become 0; NaN needs the explicit test because it fails every
// ordered comparison and would reach the integer casts.
uint16_t VeskLodToFixed(float fLod) {
    if (std::isnan(fLod) || fLod < 0.0f) return 0;
    const float fInteger = std::floor(fLod);
    // 0x3BF is 14 + 63/64, the largest result the code below can produce. Returning here also
    // keeps huge and infinite inputs away from the casts.
    if (fInteger >= 15.0f) return 0x3BF;
    const uint32_t ui32Integer = static_cast<uint32_t>(fInteger);
    const uint32_t ui32Fraction = static_cast<uint32_t>((fLod - fInteger) * 64.0f);
    return static_cast<uint16_t>((ui32Integer << 6) | ui32Fraction);
}
