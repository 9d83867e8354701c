/*
 * Host allocation and logging of the Vulkan driver: every host allocation goes through the
 * application's allocation callbacks chosen by scope, every message through VeskDebugPrintf,
 * which writes to the Android log under the tag "VESK". Also two small numeric helpers.
 * May call: the Android log. Used by every other unit of the driver.
 */
#ifndef VESK_UTIL_MISC_H
#define VESK_UTIL_MISC_H

#include <stdint.h>

#include <vulkan/vulkan.h>

typedef struct ALLOCATION_CONTEXT {
    const VkAllocationCallbacks* psInstanceCallbacks;
    const VkAllocationCallbacks* psDeviceCallbacks;
    const VkAllocationCallbacks* psCallSiteCallbacks;
    const char* pszDebugLabel;
    VkSystemAllocationScope eScope;
} ALLOCATION_CONTEXT;

typedef enum VESK_LOG_LEVEL {
    VESK_LOG_LEVEL_ERROR = 0,
    VESK_LOG_LEVEL_WARNING = 1,
    VESK_LOG_LEVEL_INFO = 2,
} VESK_LOG_LEVEL;

/* Alignment asked of the callbacks: driver records hold pointers, 64-bit values and mutexes. */
constexpr size_t VESK_HOST_ALLOC_ALIGNMENT =
    alignof(void*) > alignof(uint64_t) ? alignof(void*) : alignof(uint64_t);

/* The instance callbacks when the application gives none: malloc, realloc and free. */
extern const VkAllocationCallbacks sDefaultAllocationCallbacks;

/* Debug level at load: nothing is logged. */
constexpr uint32_t VESK_DEBUG_LEVEL_NONE = 999;
uint32_t VeskGetDebugLevel();
void VeskSetDebugLevel(uint32_t ui32Level);

const VkAllocationCallbacks* ChooseCallbacks(const ALLOCATION_CONTEXT* psContext);
void* VeskAlloc(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Size);
void* VeskCalloc(const ALLOCATION_CONTEXT* psContext, uint32_t ui32Count, uint32_t ui32Size);
void* VeskRealloc(const ALLOCATION_CONTEXT* psContext, void* pvOriginal, uint32_t ui32Size);
void VeskFree(const ALLOCATION_CONTEXT* psContext, void* pvMemory);

void VeskDebugPrintf(uint32_t ui32Level, const char* pszSourcePath, uint32_t ui32Line,
                     const char* pszFunction, const char* pszFormat, ...)
    __attribute__((format(printf, 5, 6)));
void VeskDebugHook(void* pvContext, const char* pszFormat, const char* pszText);

uint32_t VeskFloorLog2(uint32_t ui32Value);
uint16_t VeskLodToFixed(float fLod);

/*
 * Logging and asserts. Each source file defines VESK_SOURCE_PATH ("vesk/core/init", ...) before
 * using them. An assert only logs "<VeskAssert> (condition) message" at error level; execution
 * goes on with the next statement.
 */
#define VESK_LOG(level, ...) \
    VeskDebugPrintf((level), VESK_SOURCE_PATH, __LINE__, __func__, __VA_ARGS__)
#define VESK_ERROR(...) VESK_LOG(VESK_LOG_LEVEL_ERROR, __VA_ARGS__)
#define VESK_WARNING(...) VESK_LOG(VESK_LOG_LEVEL_WARNING, __VA_ARGS__)
#define VESK_INFO(...) VESK_LOG(VESK_LOG_LEVEL_INFO, __VA_ARGS__)

#define VESK_ASSERT_TEXT(conditionText, format, ...)                                     \
    VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, __func__,           \
                    "<VeskAssert> (%s) " format, conditionText, ##__VA_ARGS__)
#define VESK_ASSERT(condition, format, ...)                                                \
    do {                                                                                    \
        if (!(condition)) VESK_ASSERT_TEXT(#condition, format, ##__VA_ARGS__);              \
    } while (0)
/* A failure without a condition: the condition text is "0". */
#define VESK_ASSERT_FAIL(format, ...) VESK_ASSERT_TEXT("0", format, ##__VA_ARGS__)

#endif
