/*
 * The Vulkan driver's log routine: every message goes through VeskDebugPrintf, which writes to the
 * Android log under the tag "VESK" at the levels the "DebugLevel" hint lets through, and the
 * assert macros built on it.
 * May call: the Android log. Used by every other unit of the driver.
 */
#ifndef VESK_UTIL_LOG_H
#define VESK_UTIL_LOG_H

#include <stdint.h>

typedef enum VESK_LOG_LEVEL {
    VESK_LOG_LEVEL_ERROR = 0,
    VESK_LOG_LEVEL_WARNING = 1,
    VESK_LOG_LEVEL_INFO = 2,
} VESK_LOG_LEVEL;

/* Debug level at load: nothing is logged. */
constexpr uint32_t VESK_DEBUG_LEVEL_NONE = 999;
uint32_t VeskGetDebugLevel();
void VeskSetDebugLevel(uint32_t ui32Level);

void VeskDebugPrintf(uint32_t ui32Level, const char* pszSourcePath, uint32_t ui32Line,
                     const char* pszFunction, const char* pszFormat, ...)
    __attribute__((format(printf, 5, 6), cold));
void VeskDebugHook(void* pvContext, const char* pszFormat, const char* pszText);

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
