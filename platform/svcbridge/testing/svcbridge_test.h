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
/* The call log and the firmware history are kept from the first SvcTestReset, SvcTestRecordCalls
 * or call of a function that reads or clears them; the log holds the latest 4096 calls and the
 * history the latest 4096 steps. */
LMCSRV_EXPORT void SvcTestRecordCalls();
LMCSRV_EXPORT std::vector<SvcCall> SvcTestCalls();
LMCSRV_EXPORT std::vector<SvcCall> SvcTestCallsOf(const char* pszFunction);
LMCSRV_EXPORT void SvcTestClearCalls();

struct SvcDebugRecord {
    uint32_t level;
    std::string file;
    uint32_t line;
    std::string text;
};
/* The debug print's latest SVC_TEST_DEBUG_KEPT records, oldest first. */
#define SVC_TEST_DEBUG_KEPT 4096u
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
 * "cpu_mapping" (one per CPU mapping not yet released), "devmem" (whole allocations of
 * LMCSRVSubAllocDeviceMem / LMCSRVAllocExportableDevMem), "device_mapping" (their mappings). */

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

/* The word a freed sync prim holds; a prim used after it was freed is refused and counted while
 * it is in quarantine: until at least this many later frees, after which its record is reused. */
#define SVC_TEST_SYNC_POISON 0xDEADBEEFu
#define SVC_TEST_SYNC_QUARANTINE 4096u
LMCSRV_EXPORT int SvcTestSyncPrimMisuse();
/* The annotation a live prim was allocated with; false for a freed or foreign handle. */
LMCSRV_EXPORT bool SvcTestSyncPrimName(LMCSRV_SYNC_PRIM psSyncPrim, std::string* pName);
/* LMCSRVEventObjectWait returns after progress, or with LMCSRV_ERROR_TIMEOUT after this long. */
#define SVC_TEST_EVENT_WAIT_MS 20
/* Progress as the firmware reports it: wakes every event waiter. */
LMCSRV_EXPORT void SvcTestSignalProgress();

/* ---- Deferred tasks -----------------------------------------------------------------------
 * Live-handle kind "deferred_task". */
/* Waits until no task is queued or running on the worker; false after the time-out. */
LMCSRV_EXPORT bool SvcTestDeferredWaitIdle(uint32_t ui32TimeoutMs);
/* Holds the worker: queued tasks stay queued, none starts, until the hold is lifted here or a
 * thread waits for a task (LMCSRVWaitDeferredTask lifts it first, so a waiter is never stuck
 * behind it). A body already running finishes. SvcTestReset lifts it too. */
LMCSRV_EXPORT void SvcTestDeferredHold(bool bHold);

/* ---- Firmware contexts -------------------------------------------------------------------
 * Live-handle kinds: "render_context", "compute_context", "transfer_context", "global_pb".
 * Creation records appear in the call log as deep copies (records[0]). */
/* Reports a reset of a compute context: QLXGetLastComputeContextResetReason answers it from now on. */
LMCSRV_EXPORT void SvcTestSetComputeReset(QLX_COMPUTE_CONTEXT hContext, uint32_t ui32Reason, uint32_t ui32JobRef);
/* Ends the next compute kick the firmware runs (of any context) as the firmware ends work it
 * refuses, but without a fault: none of its control stream's work is done, so no event-update word
 * of it is written, but the firmware is done with it: its update values are written and its out
 * fence signals. QLXGetLastComputeContextResetReason then answers ui32Reason, with the kick's
 * number as the job reference. A reason of 0 takes back a reset not yet used. */
LMCSRV_EXPORT void SvcTestResetNextComputeKick(uint32_t ui32Reason);
/* Makes the transfer engine refuse the next transfer command the firmware runs (of any context),
 * as it refuses one it cannot do: nothing of it is written, its transfer context is reset
 * (QLXGetLastTransferContextResetReason) and its updates are written; the refusal counts as a
 * fault (SvcTestFirmwareFaultCount, SvcTestTransferFaultCount). */
LMCSRV_EXPORT void SvcTestRefuseNextTransfer(void);
LMCSRV_EXPORT bool SvcTestGlobalPBSizes(QLX_GLOBAL_PB hGlobalPB, uint32_t* pui32Initial,
                                        uint32_t* pui32Max);

/* ---- Simulated firmware -------------------------------------------------------------------
 * Live-handle kind "kick": kicks accepted and not yet finished. Kick calls log deep copies:
 * QLXKickTA records[0] = the TA_KICK_DATA; QLXKickCDM records[0] = the CDM_KICK_DATA and
 * records[1] = its sync ops; QLXQueueTransfer records[0] = the TQ_COMMAND; QLXKickSyncTransfer
 * records[0] = its sync ops. A kick's last arg is the out fence it handed back (-1 for none). */

/* Environment variable naming the kick-trace file (appended to). */
#define LMC_KICK_TRACE_ENV "LMC_KICK_TRACE"
/* Names the trace file from a test (NULL: back to the environment variable). */
LMCSRV_EXPORT void SvcTestSetKickTrace(const char* pszPath);

/* Manual mode: nothing runs until a test steps the firmware. Threaded mode (the default) runs
 * ready kicks on the firmware thread. Switching to manual waits for the thread to stop. */
LMCSRV_EXPORT void SvcTestFirmwareSetManual(bool bManual);
/* Runs the oldest ready step (a TA kick has two: TA, then 3D); false when none is ready. */
LMCSRV_EXPORT bool SvcTestFirmwareStep();
/* Steps until nothing is ready; the number of steps run. */
LMCSRV_EXPORT uint32_t SvcTestFirmwareRunReady();
/* Kicks accepted and not finished. */
LMCSRV_EXPORT uint32_t SvcTestFirmwarePending();
/* Threaded mode: waits until nothing is pending; false after the time-out. */
LMCSRV_EXPORT bool SvcTestFirmwareWaitIdle(uint32_t ui32TimeoutMs);
/* Drops every pending kick without running it (signals their out fences). */
LMCSRV_EXPORT void SvcTestFirmwareDiscard();

/* One step the firmware ran, in the order it ran them. */
struct SvcFirmwareStep {
    std::string kick;          /* "QLXKickTA", "QLXKickCDM", "QLXQueueTransfer", "QLXKickSyncTransfer" */
    uint64_t seq = 0;          /* submission order, counted over all contexts */
    const void* context = nullptr;
    int half = 0;              /* 1 for the 3D half of a TA kick */
    std::string name;          /* the fence name given */
    uint32_t dispatches = 0;   /* compute kicks: dispatch blocks in the control stream */
    uint32_t fences = 0;       /* compute kicks: fence blocks */
    uint32_t eventUpdates = 0; /* compute kicks: event-update blocks (their status words written) */
    uint32_t draws = 0;        /* TA half of a TA kick: index lists and indirect draws */
    bool streamFault = false;  /* compute kicks and TA halves: the control stream was refused */
    bool reset = false;        /* the step ended the kick with a reset of its context: its work was
                                  refused, or SvcTestResetNextComputeKick asked for it */
    uint64_t transferBytes = 0; /* transfer kicks: bytes the copy or fill wrote */
    bool transferFault = false; /* transfer kicks: refused, nothing written, the context reset */
};
LMCSRV_EXPORT std::vector<SvcFirmwareStep> SvcTestFirmwareHistory();
LMCSRV_EXPORT void SvcTestFirmwareClearHistory();

/* Kicks the firmware stopped on a fault, since the process started (never reset, so a fixture
 * compares it across a test): a control stream it refused (an unknown word, an address outside
 * the memory of the kick's connection, a link out of its heap, a stream without end) or a
 * transfer command the engine refused. Such a kick's work writes nothing; it resets the context it
 * ran on (QLXGetLastRenderContextResetReason, QLXGetLastComputeContextResetReason or
 * QLXGetLastTransferContextResetReason: reason QLX_RESET_REASON_STREAM_REFUSED or
 * QLX_RESET_REASON_TRANSFER_REFUSED) and, as the end of its job, writes its update values (both
 * halves' for a TA kick) and signals its out fence. Each fault also goes to the debug print at
 * level 0.
 * SvcTestFirmwareFaults gives the latest reasons ("QLXKickCDM: control stream at ... refused:
 * ...", "QLXKickTA: ...", "QLXQueueTransfer: ..."), oldest first. */
LMCSRV_EXPORT uint64_t SvcTestFirmwareFaultCount();
LMCSRV_EXPORT std::vector<std::string> SvcTestFirmwareFaults();
/* The transfer commands among them, since the last SvcTestReset, with their latest reasons. */
LMCSRV_EXPORT uint32_t SvcTestTransferFaultCount();
LMCSRV_EXPORT std::vector<std::string> SvcTestTransferFaults();

#endif
