// Object metrics. The counters and the list of an instance are shared by every thread that creates
// or destroys objects of its devices (Vulkan allows that), so each instance guards them with its
// own metrics mutex.
#include "core/metrics.h"

#define UNW_LOCAL_ONLY
#include <dlfcn.h>
#include <libunwind.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/init.h"

// Counts the objects created and destroyed per type and, from level 2 on, remembers where each was
// created, to report those never destroyed. The level must be set before VeskMetricsInit, which
// allocates the counters; without counters the add, remove and dump calls return at once. Adding
// pushes a record on the instance's list and links it from the object, removing only marks it
// dead, and the dump prints the totals and the live records and frees everything. Metrics use the
// C heap directly, not the application's allocator.
#define VESK_SOURCE_PATH "vesk/core/metrics"

namespace {

uint32_t g_ui32MetricsLevel = 0; // relaxed atomics: written by vkCreateInstance, read anywhere

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void Report(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* pszFormat, ...) {
    // A longer line is cut at 1023 characters. The finished text is passed on as an argument to
    // "%s", so a percent sign in a file or symbol name is not read as a format.
    char acLine[1024];
    va_list ap;
    va_start(ap, pszFormat);
    std::vsnprintf(acLine, sizeof(acLine), pszFormat, ap);
    va_end(ap);
    VeskDebugPrintf(VESK_LOG_LEVEL_INFO, VESK_SOURCE_PATH, __LINE__, "VeskMetricsDump", "%s", acLine);
}

// Fills the record's return addresses from the current call chain, innermost first.
// Inlined so that frame 0 lies in VeskMetricsAddObject itself.
__attribute__((always_inline)) inline void CaptureCallChain(METRICS_RECORD* psRecord) {
    // Zeroed first, so each early exit leaves a valid record with an empty chain.
    psRecord->ui32Count = 0;
    unw_context_t sContext;
    if (unw_getcontext(&sContext) != 0) return;
    auto* psCursor = static_cast<unw_cursor_t*>(std::malloc(sizeof(unw_cursor_t)));
    if (!psCursor) return;
    if (unw_init_local(psCursor, &sContext) == 0) {
        for (uint32_t k = 0; k < VESK_METRICS_MAX_FRAMES; ++k) {
            unw_word_t uiIP = 0;
            if (unw_get_reg(psCursor, UNW_REG_IP, &uiIP) != 0) break;
            psRecord->auiReturnAddresses[k] = static_cast<uintptr_t>(uiIP);
            if (unw_step(psCursor) <= 0) break;
            // A frame counts only once the step beyond it succeeds, so the outermost frame is left
            // out: a walk over 5 frames gives a count of 4. The walk also ends after
            // VESK_METRICS_MAX_FRAMES.
            psRecord->ui32Count = k + 1;
        }
    }
    std::free(psCursor);
}

// Names the function that holds an address, through libunwind: a local cursor moved to the
// address answers for it. False when no name is known.
bool ProcName(unw_cursor_t* psCursor, uintptr_t uiAddr, char* pszName, size_t uiSize,
              unw_word_t* puiOffset) {
    // A null cursor is allowed, so a caller that could not set one up still gets its lines, just
    // without function names.
    if (!psCursor) return false;
    if (unw_set_reg(psCursor, UNW_REG_IP, static_cast<unw_word_t>(uiAddr)) != 0) return false;
    pszName[0] = '\0';
    return unw_get_proc_name(psCursor, pszName, uiSize, puiOffset) == 0 && pszName[0] != '\0';
}

// Works from the record alone: the object's address is printed but never followed, and the type
// comes from the copy made at creation. If the chain is empty or memory runs out, the heading is
// still printed.
void ReportLostObject(const METRICS_RECORD* psRecord) {
    const uint32_t ui32Count = psRecord->ui32Count;
    unw_context_t sContext;
    const bool bContext = unw_getcontext(&sContext) == 0;
    // One fixed slot of 512 bytes per frame, so line k starts at k * 512; frame 3 is at 1536.
    char* pcLines = (bContext && ui32Count) ? static_cast<char*>(std::calloc(ui32Count, 512)) : nullptr;
    if (pcLines) {
        auto* psCursor = static_cast<unw_cursor_t*>(std::malloc(sizeof(unw_cursor_t)));
        if (psCursor && unw_init_local(psCursor, &sContext) != 0) {
            std::free(psCursor);
            psCursor = nullptr;
        }
        for (uint32_t k = 0; k < ui32Count; ++k) {
            const uintptr_t uiAddr = psRecord->auiReturnAddresses[k];
            void* pvAddr = reinterpret_cast<void*>(uiAddr);
            Dl_info sInfo;
            const char* pszFile = "??";
            if (dladdr(pvAddr, &sInfo) && sInfo.dli_fname) pszFile = sInfo.dli_fname;
            char acName[512];
            unw_word_t uiOffset = 0;
            char* pcLine = pcLines + k * 512;
            if (ProcName(psCursor, uiAddr, acName, sizeof(acName), &uiOffset)) {
                std::snprintf(pcLine, 512, " #%02u  pc %p  %s (%s+%lu)", k, pvAddr, pszFile, acName,
                              static_cast<unsigned long>(uiOffset));
            } else {
                std::snprintf(pcLine, 512, " #%02u  pc %p  %s", k, pvAddr, pszFile);
            }
        }
        std::free(psCursor);
    }
    Report("Lost Object [%p] of type %s:", static_cast<void*>(psRecord->psObject),
           OBJECT_SHORT_NAMES[psRecord->eType].pszShortName);
    if (pcLines) {
        for (uint32_t k = 0; k < ui32Count; ++k) Report("    %s", pcLines + k * 512);
        std::free(pcLines);
    }
}

}  // namespace

uint32_t VeskMetricsLevel() { return __atomic_load_n(&g_ui32MetricsLevel, __ATOMIC_RELAXED); }
void VeskMetricsSetLevel(uint32_t ui32Level) {
    __atomic_store_n(&g_ui32MetricsLevel, ui32Level, __ATOMIC_RELAXED);
}

// At level 0, or when the allocation fails, the counters stay null, and that switches metrics off
// for this instance.
void VeskMetricsInit(INSTANCE* psInstance) {
    psInstance->psMetricsCounters = nullptr;
    psInstance->psMetricsList = nullptr;
    if (VeskMetricsLevel() == 0) return;
    psInstance->psMetricsCounters =
        static_cast<METRICS_COUNTER*>(std::calloc(OBJECT_TYPE_COUNT, sizeof(METRICS_COUNTER)));
}

void VeskMetricsAddObject(INSTANCE* psInstance, OBJECT* psObject) {
    const uint32_t ui32Level = VeskMetricsLevel();
    if (ui32Level == 0 || !psInstance || !psInstance->psMetricsCounters) return;
    METRICS_RECORD* psRecord = nullptr;
    // The record is built before the lock is taken, so other threads do not wait for the
    // unwinding. If it cannot be allocated, the object is still counted but has no call chain.
    if (ui32Level >= 2) {
        psRecord = static_cast<METRICS_RECORD*>(std::calloc(1, sizeof(METRICS_RECORD)));
        if (psRecord) {
            psRecord->psObject = psObject;
            psRecord->eType = psObject->eType;
            psRecord->bLive = 1;
            CaptureCallChain(psRecord);
        }
    }
    pthread_mutex_lock(&psInstance->sMetricsMutex);
    ++psInstance->psMetricsCounters[psObject->eType].ui32Created;
    if (psRecord) {
        psObject->psMetricsNode = psRecord;
        psRecord->psNext = psInstance->psMetricsList;
        psInstance->psMetricsList = psRecord;
    }
    pthread_mutex_unlock(&psInstance->sMetricsMutex);
}

// The record stays in the list with bLive cleared, which avoids a search through a singly linked
// list. Records therefore pile up until the dump frees them.
void VeskMetricsRemoveObject(INSTANCE* psInstance, OBJECT* psObject) {
    const uint32_t ui32Level = VeskMetricsLevel();
    if (ui32Level == 0 || !psInstance || !psInstance->psMetricsCounters) return;
    pthread_mutex_lock(&psInstance->sMetricsMutex);
    ++psInstance->psMetricsCounters[psObject->eType].ui32Destroyed;
    if (ui32Level >= 2 && psObject->psMetricsNode) psObject->psMetricsNode->bLive = 0;
    pthread_mutex_unlock(&psInstance->sMetricsMutex);
}

// Takes no lock while it reads and frees the shared data, so no other thread may still be creating
// or destroying objects of this instance.
void VeskMetricsDump(INSTANCE* psInstance) {
    const uint32_t ui32Level = VeskMetricsLevel();
    if (ui32Level == 0 || !psInstance->psMetricsCounters) return;
    Report("Metrics per-object-type");
    Report("%-40s | %-12s | %-12s | %-12s", "Type", "Allocated", "Freed", "Lost");
    for (uint32_t t = 0; t < OBJECT_TYPE_COUNT; ++t) {
        const METRICS_COUNTER& c = psInstance->psMetricsCounters[t];
        // The signed cast shows an excess of frees as a negative number: 5 created and 7 destroyed
        // print as -2.
        Report("%-40s | %-12u | %-12u | %-12d", OBJECT_SHORT_NAMES[t].pszShortName, c.ui32Created,
               c.ui32Destroyed, static_cast<int32_t>(c.ui32Created - c.ui32Destroyed));
    }
    std::free(psInstance->psMetricsCounters);
    // With the pointer null, later add, remove and dump calls on this instance do nothing.
    psInstance->psMetricsCounters = nullptr;
    if (ui32Level < 2) return;
    METRICS_RECORD* psRecord = psInstance->psMetricsList;
    while (psRecord) {
        // Read before the record is freed below, as the link lies inside it.
        METRICS_RECORD* psNext = psRecord->psNext;
        if (psRecord->bLive) ReportLostObject(psRecord);
        std::free(psRecord);
        psRecord = psNext;
    }
    psInstance->psMetricsList = nullptr;
}
