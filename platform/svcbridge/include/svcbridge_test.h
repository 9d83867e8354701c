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

#endif
