/*
 * Test controls of the GPU services stand-in; never included by a deliverable.
 * - fault injection: make the Nth call (counted from now) of a named function fail;
 * - a call log with deep copies of the records passed;
 * - the captured debug print;
 * - live-handle counts per kind ("connection", "mutex", "apphint_state", ...), to find leaks;
 * - app hints set from tests, on top of the hint file named by LMC_APPHINT_FILE.
 */
#ifndef SVCBRIDGE_TEST_H
#define SVCBRIDGE_TEST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "svcbridge.h"

/* Environment variable naming the app-hint file: "[Section]" lines open a section, "Name=Value"
 * lines set a hint, lines before the first section are global (read by every section), "#"
 * starts a comment. The file is read again at every LMCSRVCreateAppHintState. */
#define LMC_APPHINT_FILE_ENV "LMC_APPHINT_FILE"

LMCSRV_EXPORT void SvcTestFailCall(const char* pszFunction, uint32_t ui32Nth,
                                   LMCSRV_ERROR eError = LMCSRV_ERROR_INJECTED);
LMCSRV_EXPORT void SvcTestClearFaults();

struct SvcCall {
    std::string function;
    std::vector<uint64_t> args;               /* scalars and handles, in argument order */
    std::vector<std::string> texts;           /* string arguments, in argument order */
    std::vector<std::vector<uint8_t>> records; /* deep copies of the records passed */
    LMCSRV_ERROR result = LMCSRV_OK;
};
LMCSRV_EXPORT std::vector<SvcCall> SvcTestCalls();
LMCSRV_EXPORT std::vector<SvcCall> SvcTestCallsOf(const char* pszFunction);
LMCSRV_EXPORT void SvcTestClearCalls();

struct SvcDebugRecord {
    uint32_t level;
    std::string file;
    uint32_t line;
    std::string text;
};
LMCSRV_EXPORT std::vector<SvcDebugRecord> SvcTestDebugCaptured();
LMCSRV_EXPORT void SvcTestClearDebug();

LMCSRV_EXPORT int SvcTestLiveHandles(const char* pszKind);

/* pszSection NULL sets a global hint. Test hints win over the file's. */
LMCSRV_EXPORT void SvcTestSetAppHint(const char* pszSection, const char* pszName,
                                     const char* pszValue);
LMCSRV_EXPORT void SvcTestClearAppHints();

/* Clears faults, the call log, the debug capture and the test app hints. */
LMCSRV_EXPORT void SvcTestReset();

/* ---- Device memory ------------------------------------------------------------------------
 * Live-handle kinds: "devmem_context", "phys_alloc", "virt_range", "memdesc", "suballoc",
 * "cpu_mapping" (one per CPU mapping not yet released). */

/* Every byte of a fresh physical allocation or sub-allocation. */
#define SVC_TEST_POISON_BYTE 0xA5

/* The host byte behind a device address (a sub-allocation, or a virtual range's mapped page);
 * NULL when nothing is mapped there. */
LMCSRV_EXPORT void* SvcTestDevAddrToHost(uint64_t uiDevAddr);

/* One page-table entry of a virtual range. */
struct SvcTestPage {
    bool bMapped;
    LMCSRV_PHYS_ALLOC hPhysical; /* the allocation it shows (may since have been released) */
    uint32_t ui32PhysPage;
};
LMCSRV_EXPORT bool SvcTestVirtRangePages(LMCSRV_VIRT_RANGE hRange, std::vector<SvcTestPage>* psPages);
/* Host address of one page of a physical allocation; NULL when out of range. */
LMCSRV_EXPORT void* SvcTestPhysPageHost(LMCSRV_PHYS_ALLOC hPhysical, uint32_t ui32Page);
/* The virtual range a memory descriptor was created over; false for a stale descriptor. */
LMCSRV_EXPORT bool SvcTestMemDescInfo(LMCSRV_MEMDESC hMemDesc, LMCSRV_VIRT_RANGE* phRange);
/* The device-address window of a heap, by name. */
LMCSRV_EXPORT bool SvcTestHeapSpace(const char* pszName, uint64_t* puiBase, uint64_t* puiSize);

/* Hides a heap from LMCSRVFindHeapByName (it answers LMCSRV_ERROR_NOT_FOUND) until shown again;
 * SvcTestReset shows every heap. */
LMCSRV_EXPORT void SvcTestHideHeap(const char* pszName, bool bHidden);

/* ---- Sync primitives and the global event -----------------------------------------------
 * Live-handle kinds: "sync_prim_context", "sync_prim", "event". */

/* The word a freed sync prim holds; a prim used after it was freed is refused and counted. */
#define SVC_TEST_SYNC_POISON 0xDEADBEEFu
LMCSRV_EXPORT int SvcTestSyncPrimMisuse();
/* The annotation a live prim was allocated with; false for a freed or foreign handle. */
LMCSRV_EXPORT bool SvcTestSyncPrimName(LMCSRV_SYNC_PRIM psSyncPrim, std::string* pName);
/* LMCSRVEventObjectWait returns after progress, or with LMCSRV_ERROR_TIMEOUT after this long. */
#define SVC_TEST_EVENT_WAIT_MS 20
/* Progress as the firmware reports it: wakes every event waiter. */
LMCSRV_EXPORT void SvcTestSignalProgress();

/* ---- Firmware contexts -------------------------------------------------------------------
 * Live-handle kinds: "render_context", "compute_context", "transfer_context", "global_pb".
 * Creation records appear in the call log as deep copies (records[0]). */
LMCSRV_EXPORT bool SvcTestGlobalPBSizes(QLX_GLOBAL_PB hGlobalPB, uint32_t* pui32Initial,
                                        uint32_t* pui32Max);

#endif
