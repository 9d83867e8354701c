// The driver's log routine. Thread safe: the threshold is an atomic word and each record goes to
// the Android log as two calls of its own.
#include "log.h"

#include <android/log.h>

#include <cstdarg>

namespace {

// Written by vkCreateInstance, read by every log call without a lock: the last writer wins by
// design, and relaxed atomics keep that well defined.
uint32_t g_ui32DebugLevel = VESK_DEBUG_LEVEL_NONE;

struct LevelRow {
    int priority;
    const char* label;
    const char* decoration;
};

const LevelRow kLevels[] = {
    {ANDROID_LOG_ERROR, "  ERROR", "*******"},
    {ANDROID_LOG_WARN, "WARNING", "+++++++"},
    {ANDROID_LOG_INFO, "   INFO", "-------"},
};

}  // namespace

uint32_t VeskGetDebugLevel() { return __atomic_load_n(&g_ui32DebugLevel, __ATOMIC_RELAXED); }
void VeskSetDebugLevel(uint32_t ui32Level) {
    __atomic_store_n(&g_ui32DebugLevel, ui32Level, __ATOMIC_RELAXED);
}

void VeskDebugPrintf(uint32_t ui32Level, const char* pszSourcePath, uint32_t ui32Line,
                     const char* pszFunction, const char* pszFormat, ...) {
    const uint32_t ui32Threshold = VeskGetDebugLevel();
    if (ui32Threshold == VESK_DEBUG_LEVEL_NONE) return;
    if (ui32Level > ui32Threshold) return;
    // Information-level messages are never written, whatever the level: they are built and
    // passed here, and end here.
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
