// Global context: creation, tear-down, app hints and the live-object count.
//
// The services' process-wide mutex guards only the allocation and publication of the record and
// the creation of its global mutex; everything after that runs under the global mutex, so two
// threads making their first call at once build the record once. The rest of the creation is one
// table of {name, do, undo} steps (ocl_steps.h): a failed step unwinds the steps before it in
// reverse order and leaves the record uninitialised and without mutex for the next call to try
// again; the tear-down is the same reverse walk over every step.
#include "opencl/runtime/ocl_globalctx.h"

#include <pthread.h>

#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <vector>

#include <hardware/gralloc.h>

#include "opencl/runtime/cbuf.h"
#include "opencl/runtime/ocl_devmem.h"
#include "opencl/runtime/ocl_compiler.h"
#include "opencl/runtime/ocl_recompile.h"
#include "opencl/runtime/ocl_debugger.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_program.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_egl.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_executor.h"
#include "opencl/runtime/ocl_cdm.h"
#include "opencl/runtime/ocl_pool.h"
#include "opencl/runtime/ocl_progress.h"
#include "opencl/runtime/ocl_transfer_queue.h"
#include "opencl/runtime/ocl_steps.h"
#include "opencl/runtime/vch_memheap.h"

namespace {

OCLContext* g_psGlobalContext = nullptr;
LMCSRV_MUTEX g_hEventLock = nullptr;
// Task bodies of the runtime running on this thread: non-zero only on the deferred worker.
thread_local uint32_t t_ui32WorkerBodies = 0;
// Whether this thread holds the global mutex, and the application callbacks it made due meanwhile
// (first to last), which it runs once it has given the mutex back.
thread_local bool t_bHoldsGlobalMutex = false;
thread_local OCLDueCallback* t_psFirstDue = nullptr;
thread_local OCLDueCallback* t_psLastDue = nullptr;
// Flushes this thread runs: its due callbacks wait for their end.
thread_local uint32_t t_ui32DueHeld = 0;
// How long a body run in place pauses before it runs again when it asked to (the worker's pause).
constexpr uint32_t kRetryPauseUs = 1000;

// Module identifier under which the runtime's hints are read.
constexpr uint32_t kAppHintModule = 10;
// What a creation step returns when it failed without a services error of its own.
constexpr uint32_t kStepFailed = 1;

// The services' error as a step result (0 stays success).
uint32_t StepResult(LMCSRV_ERROR eError) { return static_cast<uint32_t>(eError); }

// A failed step of the device-context set-up: its own message is logged, then the summary.
uint32_t DeviceContextFailed(uint32_t ui32Error)
{
	OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Could not initiate device context");
	return ui32Error != 0 ? ui32Error : kStepFailed;
}

OCLDeviceContext* DC(OCLContext* psGC) { return psGC->psDevContext; }

// ---- Creation steps, each with its undo ----------------------------------------------------

uint32_t StepPlatform(OCLContext* psGC)
{
	_cl_platform_id* psPlatform = psGC->psPlatform;
	if (psPlatform == nullptr)
	{
		psPlatform = static_cast<_cl_platform_id*>(calloc(1, sizeof(_cl_platform_id)));
		if (psPlatform == nullptr)
		{
			OCL_Log("Failed to alloc gc->psPlatform");
			return kStepFailed;
		}
	}
	psPlatform->ui32IsPlatform = 1;
	psPlatform->pvDispatch = OCL_GetDispatchTable();
	// Published for the extension lookup, which compares handles with it without a lock.
	__atomic_store_n(&psGC->psPlatform, psPlatform, __ATOMIC_RELEASE);
	return 0;
}

uint32_t StepLists(OCLContext* psGC)
{
	psGC->sContextList = OCL_ContextListInit();
	psGC->sKickEventList = OCL_EventListInit();
	psGC->sKickSyncPrimList = OCL_EventSyncPrimListInit();
	psGC->sDeferredTaskList = OCL_DeferredTaskListInit();
	psGC->psEvents = nullptr;
	psGC->psEventFreeList = psGC->psSyncPrimFreeList = nullptr;
	psGC->hEventFreeListMutex = psGC->hSyncPrimFreeListMutex = nullptr;
	psGC->hDestroyEventTask = psGC->hDestroySyncPrimTask = nullptr;
	psGC->hProgressTask = nullptr;
	psGC->uiProgressTaskNumber = 0;
	psGC->bProgressQueued = 0;
	psGC->hCompilerLibrary = nullptr;
	psGC->psCompilerFuncs = nullptr;
	psGC->psZeroBuffer = nullptr;
	psGC->psYUVCoefficients = nullptr;
	psGC->psIDFWDFCode = nullptr;
	psGC->psFenceData = psGC->psFenceCode = nullptr;
	psGC->psEventUpdateData = psGC->psEventUpdateCode = nullptr;
	psGC->psIDFWDFProgram = nullptr;
	psGC->psIDFWDFStore = psGC->psIDFWDFShared = nullptr;
	return 0;
}

// Nodes only: the objects the lists named are gone or not the record's to free.
void UndoLists(OCLContext* psGC)
{
	OCL_ContextListClear(&psGC->sContextList);
	OCL_EventListClear(&psGC->sKickEventList);
	OCL_EventSyncPrimListClear(&psGC->sKickSyncPrimList);
	OCL_DeferredFreeTearDown(psGC);
	OCL_ProgressTearDown(psGC);
	OCL_ClearListedDeferredTasks(psGC);
	OCL_ForgetEvents(psGC);
}

uint32_t StepDeviceContext(OCLContext* psGC)
{
	psGC->psDevContext = static_cast<OCLDeviceContext*>(calloc(1, sizeof(OCLDeviceContext)));
	if (psGC->psDevContext == nullptr)
	{
		OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Could not allocate memory for gc");
		return kStepFailed;
	}
	return 0;
}

void UndoDeviceContext(OCLContext* psGC)
{
	free(psGC->psDevContext);
	psGC->psDevContext = nullptr;
}

// The gralloc module hands the runtime its services connection.
uint32_t StepConnection(OCLContext* psGC)
{
	const hw_module_t* psModule = nullptr;
	const int iStatus = hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &psModule);
	if (iStatus != 0 || psModule == nullptr)
	{
		OCL_Log("hw_get_module return non-zero error status (%d)", iStatus);
		return DeviceContextFailed(static_cast<uint32_t>(iStatus));
	}
	const auto* psGralloc = reinterpret_cast<const gralloc_module_t*>(psModule);
	const int iResult =
		psGralloc->perform(psGralloc, GRALLOC_PERFORM_GET_SERVICES_CONNECTION, &DC(psGC)->hConnection);
	if (iResult != 0)
	{
		DC(psGC)->hConnection = nullptr;
		OCL_Log("%s: Failed to get device data (%d)", "OCL_InitDeviceContext", iResult);
		return DeviceContextFailed(static_cast<uint32_t>(iResult));
	}
	psGC->ui32NumDevices = 1;
	psGC->asDevices[0].pvDispatch = OCL_GetDispatchTable();
	psGC->asDevices[0].psPlatform = psGC->psPlatform;
	return 0;
}

void UndoConnection(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	if (psDC->hConnection != nullptr)
	{
		if (LMCSRVDisconnect(psDC->hConnection) != LMCSRV_OK)
		{
			OCL_Log("Couldn't disconnect from services");
		}
		psDC->hConnection = nullptr;
	}
}

uint32_t StepDeviceMemContext(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	const LMCSRV_ERROR eError = LMCSRVCreateDeviceMemContext(psDC->hConnection, &psDC->hDevMemContext);
	if (eError != LMCSRV_OK)
	{
		psDC->hDevMemContext = nullptr;
		OCL_Log("Couldn't create device memory context");
		return DeviceContextFailed(StepResult(eError));
	}
	return 0;
}

void UndoDeviceMemContext(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	if (psDC->hDevMemContext != nullptr)
	{
		LMCSRVDestroyDeviceMemContext(psDC->hDevMemContext);
		psDC->hDevMemContext = nullptr;
	}
}

uint32_t StepHeaps(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	const struct
	{
		const char* pszName;
		LMCSRV_HEAP* phHeap;
	} asHeaps[] = {{"PDS Code and Data", &psDC->hPDSCodeDataHeap},
	               {"VSC Code", &psDC->hVSCCodeHeap},
	               {"General", &psDC->hGeneralHeap}};
	for (const auto& sHeap : asHeaps)
	{
		const LMCSRV_ERROR eError = LMCSRVFindHeapByName(psDC->hDevMemContext, sHeap.pszName, sHeap.phHeap);
		if (eError != LMCSRV_OK)
		{
			*sHeap.phHeap = nullptr;
			OCL_Log("Couldn't find %s heap", sHeap.pszName);
			return DeviceContextFailed(StepResult(eError));
		}
	}
	const struct
	{
		const char* pszName;
		LMCSRV_HEAP hHeap;
		uint64_t* puiBase;
	} asBases[] = {{"PDS Code and Data", psDC->hPDSCodeDataHeap, &psDC->uiPDSCodeDataHeapBase},
	               {"VSC Code", psDC->hVSCCodeHeap, &psDC->uiVSCCodeHeapBase}};
	for (const auto& sBase : asBases)
	{
		const LMCSRV_ERROR eError = LMCSRVDevmemGetHeapBaseDevVAddr(sBase.hHeap, sBase.puiBase);
		if (eError != LMCSRV_OK)
		{
			OCL_Log("Couldn't find %s base address", sBase.pszName);
			return DeviceContextFailed(StepResult(eError));
		}
	}
	return 0;
}

uint32_t StepGlobalEvent(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	const LMCSRV_ERROR eError = LMCSRVAcquireGlobalEventHandle(psDC->hConnection, &psDC->hGlobalEvent);
	if (eError != LMCSRV_OK)
	{
		psDC->hGlobalEvent = nullptr;
		OCL_Log("Couldn't get event object");
		return DeviceContextFailed(StepResult(eError));
	}
	return 0;
}

// A failed release is logged, and the device-memory context and connection are still released:
// the device context that holds them is freed at the end, and they would be lost for good.
void UndoGlobalEvent(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	if (psDC->hGlobalEvent != nullptr)
	{
		if (LMCSRVReleaseGlobalEventHandle(psDC->hConnection, psDC->hGlobalEvent) != LMCSRV_OK)
		{
			OCL_Log("Couldn't release the event object");
		}
		psDC->hGlobalEvent = nullptr;
	}
}

uint32_t StepComputeContext(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	QLX_COMPUTE_CONTEXT_CREATE sCreate = {0, psDC->hDevMemContext, 0};
	const LMCSRV_ERROR eError = QLXCreateComputeContext(psDC->hConnection, &sCreate, &psDC->hComputeContext);
	if (eError != LMCSRV_OK)
	{
		psDC->hComputeContext = nullptr;
		OCL_Log("Couldn't create CDM context");
		return DeviceContextFailed(StepResult(eError));
	}
	return 0;
}

void UndoComputeContext(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	if (psDC->hComputeContext != nullptr)
	{
		if (QLXDestroyComputeContext(psDC->hConnection, psDC->hComputeContext) != LMCSRV_OK)
		{
			OCL_Log("Couldn't destroy compute context");
		}
		psDC->hComputeContext = nullptr;
	}
}

void UndoCodeHeaps(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	for (VCH_MEMHEAP** ppsHeap : {&psDC->psShaderCodeHeap, &psDC->psPDSCodeHeap})
	{
		if (*ppsHeap != nullptr)
		{
			VCH_MemHeapDestroy(*ppsHeap);
			*ppsHeap = nullptr;
		}
	}
}

uint32_t StepCodeHeaps(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	psDC->psShaderCodeHeap =
		VCH_MemHeapCreate(VCH_HEAP_TYPE_VSC_CODE, psDC->hVSCCodeHeap, psDC->uiVSCCodeHeapBase, 0, 1, 1);
	if (psDC->psShaderCodeHeap == nullptr)
	{
		OCL_Log("Failed to create VSC code heap");
		return DeviceContextFailed(kStepFailed);
	}
	psDC->psPDSCodeHeap =
		VCH_MemHeapCreate(VCH_HEAP_TYPE_PDS_CODE, psDC->hPDSCodeDataHeap, psDC->uiPDSCodeDataHeapBase, 0, 1, 1);
	if (psDC->psPDSCodeHeap == nullptr)
	{
		OCL_Log("Failed to create PDS code heap");
		UndoCodeHeaps(psGC);
		return DeviceContextFailed(kStepFailed);
	}
	return 0;
}

uint32_t StepGrallocModule(OCLContext* psGC)
{
	const hw_module_t* psModule = nullptr;
	if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &psModule) != 0 || psModule == nullptr)
	{
		OCL_Log("Unable to retrieve gralloc_module_t.");
		return DeviceContextFailed(kStepFailed);
	}
	DC(psGC)->psGralloc = reinterpret_cast<const gralloc_module_t*>(psModule);
	return 0;
}

uint32_t StepSyncPrimContext(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	const LMCSRV_ERROR eError = LMCSRVSyncPrimContextCreate(psDC->hConnection, &psDC->hSyncPrimContext);
	if (eError != LMCSRV_OK)
	{
		psDC->hSyncPrimContext = nullptr;
		OCL_Log("OCL_CreateGlobalContext : Failed to create synchronisation context");
		return StepResult(eError);
	}
	return 0;
}

void UndoSyncPrimContext(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	if (psDC->hSyncPrimContext != nullptr)
	{
		LMCSRVSyncPrimContextDestroy(psDC->hSyncPrimContext);
		psDC->hSyncPrimContext = nullptr;
	}
}

void UndoCircularBuffers(OCLContext* psGC)
{
	for (CBUF_BUFFER*& psBuffer : DC(psGC)->apsCircularBuffers)
	{
		if (psBuffer != nullptr)
		{
			CBUF_DestroyBuffer(psBuffer);
			psBuffer = nullptr;
		}
	}
}

uint32_t StepCircularBuffers(OCLContext* psGC)
{
	OCLDeviceContext* psDC = DC(psGC);
	const struct
	{
		uint32_t ui32Type;
		LMCSRV_HEAP hHeap;
		uint64_t uiBase;
		uint32_t ui32Size;
	} asBuffers[] = {{CBUF_TYPE_VERTEX_DATA, psDC->hGeneralHeap, 0, 5120},
	                 {CBUF_TYPE_PDS_VERT, psDC->hPDSCodeDataHeap, psDC->uiPDSCodeDataHeapBase, 51200},
	                 {CBUF_TYPE_CDM_CTRL, psDC->hGeneralHeap, 0, 20480}};
	for (const auto& sBuffer : asBuffers)
	{
		psDC->apsCircularBuffers[sBuffer.ui32Type] =
			CBUF_CreateBuffer(psDC->hConnection, sBuffer.ui32Type, sBuffer.hHeap, sBuffer.uiBase,
			                  psDC->hSyncPrimContext, psDC->hGlobalEvent, sBuffer.ui32Size, 1);
		if (psDC->apsCircularBuffers[sBuffer.ui32Type] == nullptr)
		{
			OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Could not initiate global buffers");
			UndoCircularBuffers(psGC);
			return kStepFailed;
		}
	}
	return 0;
}

uint32_t StepTransferQueue(OCLContext* psGC)
{
	if (!SRV_QLXServicesInit(DC(psGC)))
	{
		OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Could not create transfer queue");
		return kStepFailed;
	}
	return 0;
}

void UndoTransferQueue(OCLContext* psGC) { SRV_QLXServicesDeInit(DC(psGC)); }

uint32_t StepAppHints(OCLContext* psGC)
{
	psGC->ui64LastTimestampNs = 0;
	psGC->ui32TimestampWraps = 0;
	LMCSRV_APPHINT_STATE hState = nullptr;
	const bool bHaveState = LMCSRVCreateAppHintState(kAppHintModule, nullptr, &hState) == LMCSRV_OK;
	for (uint32_t i = 0; i < OCL_APPHINT_COUNT; i++)
	{
		const uint32_t ui32Default = g_asOCLAppHints[i].ui32Default;
		psGC->aui32AppHints[i] = ui32Default;
		if (bHaveState)
		{
			LMCSRVGetAppHint(hState, g_asOCLAppHints[i].pszName, LMCSRV_APPHINT_TYPE_UINT32, &ui32Default,
			                 &psGC->aui32AppHints[i]);
		}
	}
	if (bHaveState)
	{
		LMCSRVFreeAppHintState(kAppHintModule, hState);
	}
	return 0;
}

// The global mutex and the event lock are made with the same messages; the event lock is destroyed
// at the tear-down, the global mutex never.
uint32_t CreateMutex(LMCSRV_MUTEX* phMutex)
{
	const LMCSRV_ERROR eError = LMCSRVCreateMutex(phMutex);
	if (eError != LMCSRV_OK)
	{
		*phMutex = nullptr;
		OCL_Log("OCL_CreateGlobalContext : LMCSRVCreateMutex failed with error code (%d)", eError);
		return StepResult(eError);
	}
	return 0;
}

void DestroyMutex(LMCSRV_MUTEX* phMutex)
{
	if (*phMutex == nullptr)
	{
		return;
	}
	const LMCSRV_ERROR eError = LMCSRVDestroyMutex(*phMutex);
	if (eError != LMCSRV_OK)
	{
		OCL_Log("OCL_DestroyGlobalContext: LMCSRVDestroyMutex failed with error code (%d)", eError);
	}
	*phMutex = nullptr;
}

uint32_t StepEventLock(OCLContext*) { return CreateMutex(&g_hEventLock); }

void UndoEventLock(OCLContext*) { DestroyMutex(&g_hEventLock); }

uint32_t StepComputePrograms(OCLContext*)
{
	if (!OCL_GenerateComputePrograms())
	{
		OCL_Log("OCL_CreateGlobalContext : Failed to create compute programs");
		return kStepFailed;
	}
	return 0;
}

// The programs, the IDF/WDF allocations and the code blocks are one family of the kick unit,
// released together.
void UndoComputePrograms(OCLContext* psGC) { OCL_FreeComputeProgramState(psGC); }

uint32_t StepIDFWDFShareds(OCLContext* psGC)
{
	if (!OCL_GenerateIDFWDFShareds(psGC))
	{
		OCL_Log("%s: Failed to generate IDF/WDF shareds", "OCL_CreateGlobalContext");
		return kStepFailed;
	}
	return 0;
}

uint32_t StepCodeBlocks(OCLContext* psGC)
{
	if (!OCL_GenerateCodeBlocks(psGC))
	{
		OCL_Log("OCL_CreateGlobalContext : Failed to create code blocks");
		return kStepFailed;
	}
	return 0;
}

uint32_t StepDebugger(OCLContext* psGC)
{
	psGC->hDebugger = OCL_DebuggerInit(3, DC(psGC)->hConnection);
	if (psGC->hDebugger != nullptr)
	{
		// A debugger needs the kernels it was shown and objects freed when released.
		const OCL_APPHINT aeOff[] = {OCL_APPHINT_ENABLE_RECOMPILE, OCL_APPHINT_RECOMPILE_ARGS,
		                             OCL_APPHINT_RECOMPILE_ALIAS, OCL_APPHINT_RECOMPILE_GLOBAL_SIZE,
		                             OCL_APPHINT_RECOMPILE_IMAGE_DIM, OCL_APPHINT_ENABLE_DEFERRED_FREE,
		                             OCL_APPHINT_ENABLE_DEFERRED_RW_BUFFERS};
		for (OCL_APPHINT eHint : aeOff)
		{
			psGC->aui32AppHints[eHint] = 0;
		}
	}
	return 0;
}

void UndoDebugger(OCLContext* psGC)
{
	if (psGC->hDebugger != nullptr)
	{
		OCL_DebuggerDeinit(psGC->hDebugger);
		psGC->hDebugger = nullptr;
	}
}

uint32_t StepCacheBatch(OCLContext* psGC)
{
	const LMCSRV_ERROR eError = LMCSRVCacheBatchOpCreate(DC(psGC)->hConnection, &psGC->hCacheBatch);
	if (eError != LMCSRV_OK)
	{
		psGC->hCacheBatch = nullptr;
		OCL_Log("OCL_CreateGlobalContext : Failed to create cache batch op");
		return StepResult(eError);
	}
	LMCSRVCacheBatchOpStart(psGC->hCacheBatch);
	return 0;
}

void UndoCacheBatch(OCLContext* psGC)
{
	if (psGC->hCacheBatch != nullptr)
	{
		LMCSRVCacheBatchOpExec(psGC->hCacheBatch);
		LMCSRVCacheBatchOpDestroy(psGC->hCacheBatch);
		psGC->hCacheBatch = nullptr;
	}
}

uint32_t StepKickState(OCLContext* psGC)
{
	psGC->ui32KickSharedSize = 0;
	psGC->bKickPending = 0;
	psGC->ui32YUVImageCount = 0;
	psGC->ui32KickCounter = 0;
	psGC->ui32LiveObjects = 0;
	psGC->ui32QueuedCallbacks = 0;
	psGC->bFinishingWork = 0;
	psGC->ui32DeviceRetains = 0;
	return 0;
}

uint32_t StepCompilerModule(OCLContext*)
{
	// The process-wide compiler, program and recompile mutexes exist from the first creation on.
	OCL_GetCompilerMutex();
	OCL_GetRecompileMutex();
	OCL_GetProgramMutex();
	return 0;
}

void UndoCompilerModule(OCLContext* psGC)
{
	OCL_ShutDownCompilerModule(psGC);
	OCL_UnloadCompilerModule(psGC);
}

// What is made on first use while the record lives: the zero and coefficient buffers and the EGL
// library. Nothing to do at creation; released first at tear-down.
uint32_t StepOnDemandState(OCLContext*) { return 0; }

void UndoOnDemandState(OCLContext* psGC)
{
	for (OCLDeviceAlloc** ppsAlloc : {&psGC->psZeroBuffer, &psGC->psYUVCoefficients})
	{
		if (*ppsAlloc != nullptr)
		{
			OCL_FreeDeviceMem(ppsAlloc);
		}
	}
	if (!OCL_UnloadVLTEGLLibrary(psGC))
	{
		OCL_Log("OCL_DestroyGlobalContext: Failed to unload EGL");
	}
}

// In creation order; the tear-down is the reverse walk of the undos.
const OCLSetupStep<OCLContext> kGlobalContextSteps[] = {
	{"AllocPlatform", StepPlatform, nullptr},
	{"InitLists", StepLists, UndoLists},
	{"AllocDeviceContext", StepDeviceContext, UndoDeviceContext},
	{"GetServicesConnection", StepConnection, UndoConnection},
	{"CreateDeviceMemContext", StepDeviceMemContext, UndoDeviceMemContext},
	{"FindHeaps", StepHeaps, nullptr},
	{"AcquireGlobalEventHandle", StepGlobalEvent, UndoGlobalEvent},
	{"CreateComputeContext", StepComputeContext, UndoComputeContext},
	{"CreateCodeHeaps", StepCodeHeaps, UndoCodeHeaps},
	{"GetGrallocModule", StepGrallocModule, nullptr},
	{"CreateSyncContext", StepSyncPrimContext, UndoSyncPrimContext},
	{"CreateCircularBuffers", StepCircularBuffers, UndoCircularBuffers},
	{"CreateTransferQueue", StepTransferQueue, UndoTransferQueue},
	{"ReadAppHints", StepAppHints, nullptr},
	{"CreateEventLock", StepEventLock, UndoEventLock},
	{"GenerateComputePrograms", StepComputePrograms, UndoComputePrograms},
	{"GenerateIDFWDFShareds", StepIDFWDFShareds, nullptr},
	{"GenerateCodeBlocks", StepCodeBlocks, nullptr},
	{"AttachDebugger", StepDebugger, UndoDebugger},
	{"CreateCacheBatch", StepCacheBatch, UndoCacheBatch},
	{"ResetKickState", StepKickState, nullptr},
	{"CreateCompilerModuleMutex", StepCompilerModule, UndoCompilerModule},
	{"OnDemandState", StepOnDemandState, UndoOnDemandState},
};
constexpr size_t kGlobalContextStepCount = sizeof(kGlobalContextSteps) / sizeof(kGlobalContextSteps[0]);

// Gives back the global mutex when this thread holds it: 1, or 0 when it does not (nothing done).
// A refused unlock is logged.
uint32_t GiveBackGlobalMutex(OCLContext* psGC)
{
	if (!t_bHoldsGlobalMutex || psGC->hMutex == nullptr)
	{
		return 0;
	}
	t_bHoldsGlobalMutex = false;
	const LMCSRV_ERROR eError = LMCSRVUnlockMutex(psGC->hMutex);
	if (eError != LMCSRV_OK)
	{
		OCL_Log("Failed to unlock the global mutex (%d)", eError);
	}
	return 1;
}

// The end of every tear-down: the record is uninitialised and its global mutex, held by the
// caller, is unlocked. The mutex itself stays for the process, like the record: another thread may
// be about to take it (it read the record as initialised before the tear-down), and finds the
// runtime down once it holds it.
void ReleaseGlobalMutex(OCLContext* psGC)
{
	__atomic_store_n(&psGC->bInitialised, 0u, __ATOMIC_RELEASE);
	if (!GiveBackGlobalMutex(psGC))
	{
		OCL_Log("OCL_DestroyGlobalContext: Failed to unlock mutex");
	}
}

// Takes the global mutex whether or not the runtime is up (the creation takes it to bring the
// runtime up): 1 once held, 0 (logged) when it cannot be taken or this thread holds it already.
uint32_t LockGlobalMutexAnyState(OCLContext* psGC)
{
	if (t_bHoldsGlobalMutex)
	{
		// Taking it again would unlock the outer holder's work at the inner leave.
		OCL_Log("The global mutex is held by this thread already");
		return 0;
	}
	LMCSRV_MUTEX hMutex = psGC != nullptr ? psGC->hMutex : nullptr;
	const LMCSRV_ERROR eError = hMutex != nullptr ? LMCSRVLockMutex(hMutex) : LMCSRV_ERROR_INVALID_PARAMS;
	if (eError != LMCSRV_OK)
	{
		OCL_Log("Failed to lock the global mutex (%d)", eError);
		return 0;
	}
	t_bHoldsGlobalMutex = true;
	return 1;
}

// How many times a call that brings the runtime up tries again when the runtime went down between
// its creation and its lock (another thread's last release): each try creates it anew.
constexpr int kCreateTries = 8;

}  // namespace

const OCLAppHintDesc g_asOCLAppHints[OCL_APPHINT_COUNT] = {
	{"IntCoords", 0},
	{"NumEventsPerBlock", 8},
	{"UseFastRelaxedMath", 0},
	{"UseStridedTextures", 1},
	{"UseTransferQueue", 1},
	{"UseCachedCPUMemory", 0},
	{"MaxInstancesPerSlot", 0xFFFFFFFFu},
	{"MaxTempsPerInstance", 248},
	{"ReduceLocalMemory", 0},
	{"UseInterrupts", 1},
	{"WorkGroupSpan", 6},
	{"MultipleCommandsPerKick", 1},
	{"NumCDMPDSTasks", 0},
	{"EnableKernelBlobCache", 1},
	{"EnableRecompile", 1},
	{"RecompileArgs", 1},
	{"RecompileAlias", 1},
	{"RecompileGlobalSize", 1},
	{"RecompileLocalMemory", 1},
	{"RecompileImageDim", 1},
	{"EnableDeferredFree", 0},
	{"EnableDeferredRWBuffers", 0},
	{"EnableCoefficientUpdate", 1},
	{"DisableOptimisations", 0},
	{"GenerateDebugInfo", 0},
	{"TestBinaries", 0},
};

OCLContext** OCL_GetGlobalContextPtr() { return &g_psGlobalContext; }

LMCSRV_MUTEX* OCL_GetEventLockPtr() { return &g_hEventLock; }

void OCL_CheckGlobalContext(OCLContext*) {}

// The pointer and the initialised flag are read before any lock is taken (to decide whether to
// create), so they are published and read with acquire/release ordering.
OCLContext* OCL_GetInitialisedGlobalContext()
{
	OCLContext* psGC = __atomic_load_n(OCL_GetGlobalContextPtr(), __ATOMIC_ACQUIRE);
	OCL_CheckGlobalContext(psGC);
	return (psGC != nullptr && __atomic_load_n(&psGC->bInitialised, __ATOMIC_ACQUIRE)) ? psGC : nullptr;
}

uint32_t OCL_LockGlobalMutex(OCLContext* psGC)
{
	if (!LockGlobalMutexAnyState(psGC))
	{
		return 0;
	}
	// Torn down while this thread waited for the mutex: nothing of the runtime is left to work on.
	if (!__atomic_load_n(&psGC->bInitialised, __ATOMIC_ACQUIRE))
	{
		OCL_UnlockGlobalMutex(psGC);
		return 0;
	}
	return 1;
}

void OCL_UnlockGlobalMutex(OCLContext* psGC)
{
	GiveBackGlobalMutex(psGC);
	OCL_RunDueCallbacks();
}

uint32_t OCL_HoldsGlobalMutex() { return t_bHoldsGlobalMutex ? 1 : 0; }

void OCL_DueCallback(OCLDueCallback* psCallback)
{
	psCallback->psNextDue = nullptr;
	if (t_psLastDue != nullptr)
	{
		t_psLastDue->psNextDue = psCallback;
	}
	else
	{
		t_psFirstDue = psCallback;
	}
	t_psLastDue = psCallback;
	OCL_RunDueCallbacks();
}

void OCL_RunDueCallbacks()
{
	// A callback may call the API, which may make more due: they join the end and run here too.
	while (!t_bHoldsGlobalMutex && t_ui32DueHeld == 0 && t_psFirstDue != nullptr)
	{
		OCLDueCallback* psCallback = t_psFirstDue;
		t_psFirstDue = psCallback->psNextDue;
		if (t_psFirstDue == nullptr)
		{
			t_psLastDue = nullptr;
		}
		psCallback->pfnRun(psCallback);
	}
}

LMCSRV_MUTEX* OCL_MutexOnFirstUse(LMCSRV_MUTEX* phMutex)
{
	if (__atomic_load_n(phMutex, __ATOMIC_ACQUIRE) == nullptr)
	{
		static std::mutex sMaking;
		const std::lock_guard<std::mutex> sLock(sMaking);
		LMCSRV_MUTEX hMutex = nullptr;
		if (*phMutex == nullptr && LMCSRVCreateMutex(&hMutex) == LMCSRV_OK)
		{
			__atomic_store_n(phMutex, hMutex, __ATOMIC_RELEASE);
		}
	}
	return phMutex;
}

void OCL_HoldDueCallbacks() { t_ui32DueHeld++; }

void OCL_ReleaseDueCallbacks()
{
	t_ui32DueHeld--;
	OCL_RunDueCallbacks();
}

OCLContext* OCL_EnterGlobalContext()
{
	OCLContext* psGC = OCL_GetInitialisedGlobalContext();
	if (psGC == nullptr || psGC->hMutex == nullptr || !OCL_LockGlobalMutex(psGC))
	{
		return nullptr;
	}
	return psGC;
}

void OCL_LeaveGlobalContext(OCLContext* psGC) { OCL_UnlockGlobalMutex(psGC); }

void OCL_SetErrorCode(cl_int* errcode_ret, cl_int eError)
{
	if (errcode_ret != nullptr)
	{
		*errcode_ret = eError;
	}
}

OCLContext* OCL_GetOrCreateGlobalContext()
{
	OCLContext* psGC = __atomic_load_n(OCL_GetGlobalContextPtr(), __ATOMIC_ACQUIRE);
	if (psGC == nullptr || !__atomic_load_n(&psGC->bInitialised, __ATOMIC_ACQUIRE))
	{
		psGC = OCL_CreateGlobalContext();
	}
	OCL_CheckGlobalContext(psGC);
	return psGC;
}

OCLContext* OCL_EnterCreatingGlobalContext(cl_int eNoMutexError, cl_int* peError)
{
	for (int i = 0; i < kCreateTries; i++)
	{
		OCLContext* psGC = OCL_GetOrCreateGlobalContext();
		if (psGC == nullptr)
		{
			*peError = CL_DEVICE_NOT_FOUND;
			return nullptr;
		}
		if (psGC->hMutex == nullptr || OCL_HoldsGlobalMutex())
		{
			break;
		}
		if (OCL_LockGlobalMutex(psGC))
		{
			return psGC;
		}
	}
	*peError = eNoMutexError;
	return nullptr;
}

OCLContext* OCL_CreateGlobalContext()
{
	LMCSRVLockProcessGlobalMutex();
	OCLContext* psGC = g_psGlobalContext;
	bool bAllocated = false;
	if (psGC == nullptr)
	{
		psGC = static_cast<OCLContext*>(calloc(1, sizeof(OCLContext)));
		if (psGC == nullptr)
		{
			OCL_Log("Failed to alloc OCLContext");
			LMCSRVUnlockProcessGlobalMutex();
			return nullptr;
		}
		bAllocated = true;
	}
	else if (__atomic_load_n(&psGC->bInitialised, __ATOMIC_ACQUIRE))
	{
		LMCSRVUnlockProcessGlobalMutex();
		return psGC;
	}

	if (psGC->hMutex == nullptr && CreateMutex(&psGC->hMutex) != 0)
	{
		if (bAllocated)
		{
			free(psGC);
		}
		LMCSRVUnlockProcessGlobalMutex();
		return nullptr;
	}
	if (bAllocated)
	{
		// Published once: a record kept across tear-downs is already in place, and storing it again
		// would race with set-up steps of another thread reading it.
		__atomic_store_n(&g_psGlobalContext, psGC, __ATOMIC_RELEASE);
	}
	LMCSRVUnlockProcessGlobalMutex();

	if (!LockGlobalMutexAnyState(psGC))
	{
		return nullptr;
	}
	if (__atomic_load_n(&psGC->bInitialised, __ATOMIC_ACQUIRE))
	{
		OCL_UnlockGlobalMutex(psGC);
		return psGC;
	}
	if (OCL_RunSetupSteps(kGlobalContextSteps, psGC) != 0)
	{
		ReleaseGlobalMutex(psGC);
		return nullptr;
	}
	__atomic_store_n(&psGC->bInitialised, 1u, __ATOMIC_RELEASE);
	OCL_UnlockGlobalMutex(psGC);
	return psGC;
}

void OCL_DestroyGlobalContext()
{
	OCLContext* psGC = g_psGlobalContext;
	if (psGC == nullptr)
	{
		return;
	}
	if (psGC->psDevContext != nullptr)
	{
		OCL_UndoSetupSteps(kGlobalContextSteps, psGC, kGlobalContextStepCount, false);
	}
	// The runtime holds no record any more: what its queues grew goes back to the heap, before
	// another thread can bring it up again.
	OCL_GetBlockPool().AtRest();
	ReleaseGlobalMutex(psGC);
}

void OCL_IncLiveObjectCount(OCLContext* psGC) { psGC->ui32LiveObjects++; }

void OCL_DecLiveObjectCount(OCLContext* psGC)
{
	// A count at 0 stays there: releases beyond the creates are refused by their callers, and
	// wrapping would keep the context alive for ever.
	if (psGC->ui32LiveObjects > 0)
	{
		psGC->ui32LiveObjects--;
	}
}

uint32_t OCL_RunListedTasksInPlace(OCLContext* psGC, LMCSRV_DEFERRED_TASK_FN pfnOnly, uint32_t* pui32Ran)
{
	if (pui32Ran != nullptr)
	{
		*pui32Ran = 0;
	}
	std::vector<OCLDeferredTask> asRound;
	OCLDeferredTask sTaken{};
	while (LMCSRV_DEFERRED_TASK hTask = OCL_TakeListedDeferredTask(psGC, &sTaken, pfnOnly))
	{
		// Not running (this thread runs another body): destroying it takes it off the queue. A
		// deferred command's event forgets it at once, and one freed before the body runs finds
		// the body's wrapper instead.
		OCL_DeferredTaskTaken(sTaken.pfnBody, sTaken.pvData);
		LMCSRVDestroyDeferredTask(hTask);
		if (sTaken.pfnBody != nullptr)
		{
			asRound.push_back(sTaken);
		}
	}
	while (!asRound.empty())
	{
		if (pui32Ran != nullptr)
		{
			*pui32Ran += static_cast<uint32_t>(asRound.size());
		}
		std::vector<OCLDeferredTask> asAgain;
		if (!OCL_WithoutGlobalMutex(psGC, [&] {
			    for (const OCLDeferredTask& sTask : asRound)
			    {
				    if (sTask.pfnBody(sTask.pvData) == LMCSRV_ERROR_RETRY)
				    {
					    asAgain.push_back(sTask);
				    }
			    }
			    if (!asAgain.empty())
			    {
				    LMCSRVWaitus(kRetryPauseUs);
			    }
		    }))
		{
			return 0;
		}
		asRound.clear();
		for (const OCLDeferredTask& sTask : asAgain)
		{
			if (!OCL_GiveBackDeferredTask(psGC, sTask.pfnBody, sTask.pvData))
			{
				asRound.push_back(sTask);
			}
		}
	}
	return 1;
}

void OCL_EnterDeferredWorkerBody() { t_ui32WorkerBodies++; }

void OCL_LeaveDeferredWorkerBody() { t_ui32WorkerBodies--; }

uint32_t OCL_OnDeferredWorker() { return t_ui32WorkerBodies != 0 ? 1 : 0; }

namespace {

// The state of the task work at exit; the lock and condition need no destruction.
pthread_mutex_t g_sExitLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_sExitCond = PTHREAD_COND_INITIALIZER;
bool g_bExiting = false;             // under g_sExitLock
uint32_t g_ui32TaskWorkRunning = 0;  // under g_sExitLock

void QuiesceTaskWorkAtExit()
{
	pthread_mutex_lock(&g_sExitLock);
	g_bExiting = true;
	while (g_ui32TaskWorkRunning != 0)
	{
		pthread_cond_wait(&g_sExitCond, &g_sExitLock);
	}
	pthread_mutex_unlock(&g_sExitLock);
}

}  // namespace

void OCL_QuiesceTaskWorkAtExit(bool* pbRegistered)
{
	if (!*pbRegistered)
	{
		*pbRegistered = atexit(QuiesceTaskWorkAtExit) == 0;
	}
}

bool OCL_StartTaskWork()
{
	pthread_mutex_lock(&g_sExitLock);
	const bool bStart = !g_bExiting;
	g_ui32TaskWorkRunning += bStart ? 1 : 0;
	pthread_mutex_unlock(&g_sExitLock);
	return bStart;
}

void OCL_EndTaskWork()
{
	pthread_mutex_lock(&g_sExitLock);
	g_ui32TaskWorkRunning--;
	pthread_cond_broadcast(&g_sExitCond);
	pthread_mutex_unlock(&g_sExitLock);
}

uint32_t OCL_DestroyGlobalContextIfUnused(OCLContext* psGC)
{
	// Once the application holds nothing, the work it enqueued runs to its end before the runtime
	// may go: the callbacks that work ends in are live objects until they have run, and the last of
	// them brings the runtime down. One thread at a time is at it (the mutex is dropped while it
	// waits): a release meanwhile leaves it to that thread, which looks again after every wait.
	if (psGC->bFinishingWork || psGC->ui32LiveObjects != psGC->ui32QueuedCallbacks)
	{
		return 1;
	}
	psGC->bFinishingWork = 1;
	const bool bOnWorker = t_ui32WorkerBodies != 0;
	for (;;)
	{
		if (!OCL_FinishEnqueuedWork(psGC, bOnWorker ? 1 : 0))
		{
			return 1;
		}
		if (psGC->ui32LiveObjects != 0)
		{
			// Callbacks are still queued (the last one's end comes back here), or the application
			// brought the runtime back into use meanwhile: what it flushed goes on without it, the
			// progress task a round here took off made again.
			psGC->bFinishingWork = 0;
			OCL_CarryWorkForward(psGC);
			return 1;
		}
		if (OCL_DeferredTaskListIsEmpty(psGC->sDeferredTaskList))
		{
			// A deferred command's body that completed its event still takes the global mutex
			// once: off the worker, the runtime waits for it. (On the worker no other body runs.)
			const uint64_t ui64Seen = OCL_ProgressStamp();
			if (bOnWorker || OCL_DeferredBodiesInFlight() == 0)
			{
				break;  // nothing was dropped since the work finished
			}
			if (!OCL_WaitForProgress(psGC, ui64Seen))
			{
				return 1;
			}
			continue;
		}
		// The listed tasks are waited for, each with the mutex dropped (their bodies take it). The
		// worker itself cannot wait for a task queued behind the body it runs: there the tasks are
		// run in place, a round at a time, the runtime looked at again between rounds.
		if (bOnWorker)
		{
			if (!OCL_RunListedTasksInPlace(psGC, nullptr, nullptr))
			{
				return 1;
			}
			continue;
		}
		OCLDeferredTask sTaken{};
		LMCSRV_DEFERRED_TASK hTask = nullptr;
		while (psGC->ui32LiveObjects == 0 && (hTask = OCL_TakeListedDeferredTask(psGC, &sTaken)) != nullptr)
		{
			OCL_DeferredTaskTaken(sTaken.pfnBody, sTaken.pvData);
			if (!OCL_WithoutGlobalMutex(psGC, [&] {
				    LMCSRVWaitDeferredTask(hTask);
				    LMCSRVDestroyDeferredTask(hTask);
			    }))
			{
				return 1;
			}
		}
	}
	psGC->bFinishingWork = 0;
	if (psGC->psDevContext != nullptr)
	{
		LMCSRVKillDeferredWorker(psGC->psDevContext->hConnection);
	}
	OCL_DestroyGlobalContext();
	return 1;
}

uint32_t OCL_HashBytes(const void* pvBytes, uint32_t ui32Length, uint32_t ui32Seed)
{
	const auto* pi8Bytes = static_cast<const int8_t*>(pvBytes);
	uint32_t ui32Hash = ui32Seed != 0 ? ui32Seed : 277u;
	for (uint32_t i = 0; i < ui32Length; i++)
	{
		ui32Hash = ui32Hash * 31u + static_cast<uint32_t>(static_cast<int32_t>(pi8Bytes[i]));
	}
	return ui32Hash;
}

uint32_t OCL_GenerateComputePrograms()
{
	if (!OCL_GenerateCDMFenceProgram(1))
	{
		OCL_Log("%s: Failed to create CDM fence program", "OCL_GenerateComputePrograms");
		return 0;
	}
	if (!OCL_GenerateCDMEventUpdateProgram())
	{
		OCL_Log("%s: Failed to create CDM event update program", "OCL_GenerateComputePrograms");
		return 0;
	}
	return 1;
}

uint32_t OCL_GenerateCodeBlocks(OCLContext* psGC)
{
	if (!OCL_GenerateCDMEventUpdateDWords(psGC) || !OCL_PackCDMEventUpdateDWords(psGC) ||
	    !OCL_PackCDMFenceDWords(psGC))
	{
		OCL_Log("Failed to generate CDM Event Update words");
		return 0;
	}
	if (!OCL_GenerateIDFWDFDWords(psGC))
	{
		OCL_Log("Failed to generate CDM IDF/WDF words");
		return 0;
	}
	return 1;
}
