// Global context: creation, tear-down, app hints and the live-object count.
//
// The services' process-wide mutex guards only the allocation and publication of the record and
// the creation of its global mutex; everything after that runs under the global mutex, so two
// threads making their first call at once build the record once. A failed creation unwinds
// through the tear-down, which skips whatever was not acquired, and leaves the record
// uninitialised and without mutex for the next call to try again.
#include "opencl/runtime/ocl_globalctx.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <hardware/gralloc.h>

#include "opencl/runtime/cbuf.h"
#include "opencl/runtime/ocl_devmem.h"
#include "opencl/runtime/ocl_debugger.h"
#include "opencl/runtime/ocl_egl.h"
#include "opencl/runtime/ocl_pending.h"
#include "opencl/runtime/vch_memheap.h"

namespace {

OCLContext* g_psGlobalContext = nullptr;
LMCSRV_MUTEX g_hEventLock = nullptr;

// Module identifier under which the runtime's hints are read.
constexpr uint32_t kAppHintModule = 10;

void Log(uint32_t ui32Level, const char* pszFormat, ...) LMCSRV_PRINTF(2, 3);

void Log(uint32_t ui32Level, const char* pszFormat, ...)
{
	char acText[512];
	va_list ap;
	va_start(ap, pszFormat);
	vsnprintf(acText, sizeof(acText), pszFormat, ap);
	va_end(ap);
	LMCSRVDebugPrintf(ui32Level, "", 0, "%s", acText);
}

// Fails creation: the whole record is unwound; the caller returns null.
OCLContext* TearDown()
{
	OCL_DestroyGlobalContext();
	return nullptr;
}

// Connection, heaps, global event, compute context, code heaps and the gralloc module. 1 on
// success; every failure has logged its own line.
uint32_t InitDeviceContext(OCLContext* psGC, OCLDeviceContext* psDC)
{
	const hw_module_t* psModule = nullptr;
	const int iStatus = hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &psModule);
	if (iStatus != 0 || psModule == nullptr)
	{
		Log(2, "hw_get_module return non-zero error status (%d)", iStatus);
		return 0;
	}
	const auto* psGralloc = reinterpret_cast<const gralloc_module_t*>(psModule);
	const int iResult = psGralloc->perform(psGralloc, GRALLOC_PERFORM_GET_SERVICES_CONNECTION,
	                                       &psDC->hConnection);
	if (iResult != 0)
	{
		psDC->hConnection = nullptr;
		Log(2, "%s: Failed to get device data (%d)", "OCL_InitDeviceContext", iResult);
		return 0;
	}

	psGC->ui32NumDevices = 1;
	psGC->asDevices[0].pvDispatch = OCL_GetDispatchTable();
	psGC->asDevices[0].psPlatform = psGC->psPlatform;

	if (LMCSRVCreateDeviceMemContext(psDC->hConnection, &psDC->hDevMemContext) != LMCSRV_OK)
	{
		psDC->hDevMemContext = nullptr;
		Log(2, "Couldn't create device memory context");
		return 0;
	}

	const struct
	{
		const char* pszName;
		LMCSRV_HEAP* phHeap;
	} asHeaps[] = {{"PDS Code and Data", &psDC->hPDSCodeDataHeap},
	               {"VSC Code", &psDC->hVSCCodeHeap},
	               {"General", &psDC->hGeneralHeap}};
	for (const auto& sHeap : asHeaps)
	{
		if (LMCSRVFindHeapByName(psDC->hDevMemContext, sHeap.pszName, sHeap.phHeap) != LMCSRV_OK)
		{
			*sHeap.phHeap = nullptr;
			Log(2, "Couldn't find %s heap", sHeap.pszName);
			return 0;
		}
	}
	if (LMCSRVDevmemGetHeapBaseDevVAddr(psDC->hPDSCodeDataHeap, &psDC->uiPDSCodeDataHeapBase) != LMCSRV_OK)
	{
		Log(2, "Couldn't find %s base address", "PDS Code and Data");
		return 0;
	}
	if (LMCSRVDevmemGetHeapBaseDevVAddr(psDC->hVSCCodeHeap, &psDC->uiVSCCodeHeapBase) != LMCSRV_OK)
	{
		Log(2, "Couldn't find %s base address", "VSC Code");
		return 0;
	}

	if (LMCSRVAcquireGlobalEventHandle(psDC->hConnection, &psDC->hGlobalEvent) != LMCSRV_OK)
	{
		psDC->hGlobalEvent = nullptr;
		Log(2, "Couldn't get event object");
		return 0;
	}

	QLX_COMPUTE_CONTEXT_CREATE sCreate = {0, psDC->hDevMemContext, 0};
	if (QLXCreateComputeContext(psDC->hConnection, &sCreate, &psDC->hComputeContext) != LMCSRV_OK)
	{
		psDC->hComputeContext = nullptr;
		Log(2, "Couldn't create CDM context");
		return 0;
	}

	psDC->psShaderCodeHeap = VCH_MemHeapCreate(VCH_HEAP_TYPE_VSC_CODE, psDC->hVSCCodeHeap,
	                                           psDC->uiVSCCodeHeapBase, 0, 1, 1);
	if (psDC->psShaderCodeHeap == nullptr)
	{
		Log(2, "Failed to create VSC code heap");
		return 0;
	}
	psDC->psPDSCodeHeap = VCH_MemHeapCreate(VCH_HEAP_TYPE_PDS_CODE, psDC->hPDSCodeDataHeap,
	                                        psDC->uiPDSCodeDataHeapBase, 0, 1, 1);
	if (psDC->psPDSCodeHeap == nullptr)
	{
		Log(2, "Failed to create PDS code heap");
		return 0;
	}

	psModule = nullptr;
	if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &psModule) != 0 || psModule == nullptr)
	{
		Log(2, "Unable to retrieve gralloc_module_t.");
		return 0;
	}
	psDC->psGralloc = reinterpret_cast<const gralloc_module_t*>(psModule);
	return 1;
}

uint32_t CreateCircularBuffers(OCLDeviceContext* psDC)
{
	const struct
	{
		uint32_t ui32Type;
		LMCSRV_HEAP hHeap;
		uint64_t uiBase;
		uint32_t ui32Size;
	} asBuffers[] = {{1, psDC->hGeneralHeap, 0, 5120},
	                 {3, psDC->hPDSCodeDataHeap, psDC->uiPDSCodeDataHeapBase, 51200},
	                 {5, psDC->hGeneralHeap, 0, 20480}};
	for (const auto& sBuffer : asBuffers)
	{
		psDC->apsCircularBuffers[sBuffer.ui32Type] =
			CBUF_CreateBuffer(psDC->hConnection, sBuffer.ui32Type, sBuffer.hHeap, sBuffer.uiBase,
			                  psDC->hSyncPrimContext, psDC->hGlobalEvent, sBuffer.ui32Size, 1);
		if (psDC->apsCircularBuffers[sBuffer.ui32Type] == nullptr) return 0;
	}
	return 1;
}

void ReadAppHints(OCLContext* psGC)
{
	LMCSRV_APPHINT_STATE hState = nullptr;
	const bool bHaveState = LMCSRVCreateAppHintState(kAppHintModule, nullptr, &hState) == LMCSRV_OK;
	for (uint32_t i = 0; i < OCL_APPHINT_COUNT; i++)
	{
		const uint32_t ui32Default = g_asOCLAppHints[i].ui32Default;
		psGC->aui32AppHints[i] = ui32Default;
		if (bHaveState)
		{
			LMCSRVGetAppHint(hState, g_asOCLAppHints[i].pszName, LMCSRV_APPHINT_TYPE_UINT32,
			                 &ui32Default, &psGC->aui32AppHints[i]);
		}
	}
	if (bHaveState)
	{
		LMCSRVFreeAppHintState(kAppHintModule, hState);
	}
}

void DestroyMutex(LMCSRV_MUTEX* phMutex)
{
	const LMCSRV_ERROR eError = LMCSRVDestroyMutex(*phMutex);
	if (eError != LMCSRV_OK)
	{
		Log(2, "OCL_DestroyGlobalContext: LMCSRVDestroyMutex failed with error code (%d)", eError);
	}
	*phMutex = nullptr;
}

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

OCLContext* OCL_EnterGlobalContext()
{
	OCLContext* psGC = OCL_GetInitialisedGlobalContext();
	if (psGC == nullptr || psGC->hMutex == nullptr)
	{
		return nullptr;
	}
	LMCSRVLockMutex(psGC->hMutex);
	return psGC;
}

void OCL_LeaveGlobalContext(OCLContext* psGC)
{
	if (psGC->hMutex != nullptr)
	{
		LMCSRVUnlockMutex(psGC->hMutex);
	}
}

void OCL_SetErrorCode(cl_int* errcode_ret, cl_int eError)
{
	if (errcode_ret != nullptr)
	{
		*errcode_ret = eError;
	}
}

void OCL_Log(const char* pszFormat, ...)
{
	char acText[256];
	va_list ap;
	va_start(ap, pszFormat);
	vsnprintf(acText, sizeof(acText), pszFormat, ap);
	va_end(ap);
	LMCSRVDebugPrintf(2, "", 0, "%s", acText);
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
			Log(2, "Failed to alloc OCLContext");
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

	if (psGC->hMutex == nullptr)
	{
		const LMCSRV_ERROR eError = LMCSRVCreateMutex(&psGC->hMutex);
		if (eError != LMCSRV_OK)
		{
			psGC->hMutex = nullptr;
			Log(2, "OCL_CreateGlobalContext : LMCSRVCreateMutex failed with error code (%d)", eError);
			if (bAllocated)
			{
				free(psGC);
			}
			LMCSRVUnlockProcessGlobalMutex();
			return nullptr;
		}
	}
	__atomic_store_n(&g_psGlobalContext, psGC, __ATOMIC_RELEASE);
	LMCSRVUnlockProcessGlobalMutex();

	LMCSRVLockMutex(psGC->hMutex);
	if (__atomic_load_n(&psGC->bInitialised, __ATOMIC_ACQUIRE))
	{
		LMCSRVUnlockMutex(psGC->hMutex);
		return psGC;
	}

	if (psGC->psPlatform == nullptr)
	{
		psGC->psPlatform = static_cast<_cl_platform_id*>(calloc(1, sizeof(_cl_platform_id)));
		if (psGC->psPlatform == nullptr)
		{
			Log(2, "Failed to alloc gc->psPlatform");
			return TearDown();
		}
	}
	psGC->psPlatform->ui32IsPlatform = 1;
	psGC->psPlatform->pvDispatch = OCL_GetDispatchTable();

	psGC->sContextList = OCL_ContextListInit();
	psGC->sKickEventList = OCL_EventListInit();
	psGC->sKickSyncPrimList = OCL_EventSyncPrimListInit();
	psGC->sDeferredTaskList = OCL_DeferredTaskListInit();
	psGC->bCompilerLoaded = 0;
	psGC->psCompilerFuncs = nullptr;
	psGC->psZeroBuffer = nullptr;
	psGC->psYUVCoefficients = nullptr;
	for (void*& pvBlock : psGC->apvComputeCodeBlocks)
	{
		pvBlock = nullptr;
	}

	psGC->psDevContext = static_cast<OCLDeviceContext*>(calloc(1, sizeof(OCLDeviceContext)));
	if (psGC->psDevContext == nullptr)
	{
		Log(1, "Could not allocate memory for gc");
		return TearDown();
	}
	OCLDeviceContext* psDC = psGC->psDevContext;
	if (!InitDeviceContext(psGC, psDC))
	{
		Log(1, "Could not initiate device context");
		return TearDown();
	}

	if (LMCSRVSyncPrimContextCreate(psDC->hConnection, &psDC->hSyncPrimContext) != LMCSRV_OK)
	{
		psDC->hSyncPrimContext = nullptr;
		Log(2, "OCL_CreateGlobalContext : Failed to create synchronisation context");
		return TearDown();
	}
	if (!CreateCircularBuffers(psDC))
	{
		Log(1, "Could not initiate global buffers");
		return TearDown();
	}
	if (!SRV_QLXServicesInit(psDC))
	{
		Log(1, "Could not create transfer queue");
		return TearDown();
	}

	psGC->ui64LastTimestampNs = 0;
	psGC->ui32TimestampWraps = 0;

	ReadAppHints(psGC);

	const LMCSRV_ERROR eLockError = LMCSRVCreateMutex(&g_hEventLock);
	if (eLockError != LMCSRV_OK)
	{
		g_hEventLock = nullptr;
		Log(2, "OCL_CreateGlobalContext : LMCSRVCreateMutex failed with error code (%d)", eLockError);
		return TearDown();
	}

	if (!OCL_GenerateComputePrograms())
	{
		Log(2, "OCL_CreateGlobalContext : Failed to create compute programs");
		return TearDown();
	}
	if (!OCL_GenerateIDFWDFShareds(psGC))
	{
		Log(2, "%s: Failed to generate IDF/WDF shareds", "OCL_CreateGlobalContext");
		return TearDown();
	}
	if (!OCL_GenerateCodeBlocks(psGC))
	{
		Log(2, "OCL_CreateGlobalContext : Failed to create code blocks");
		return TearDown();
	}

	psGC->hDebugger = OCL_DebuggerInit(3, psDC->hConnection);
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

	if (LMCSRVCacheBatchOpCreate(psDC->hConnection, &psGC->hCacheBatch) != LMCSRV_OK)
	{
		psGC->hCacheBatch = nullptr;
		Log(2, "OCL_CreateGlobalContext : Failed to create cache batch op");
		return TearDown();
	}
	LMCSRVCacheBatchOpStart(psGC->hCacheBatch);

	for (uint32_t& ui32Word : psGC->aui32KickWords)
	{
		ui32Word = 0;
	}
	psGC->bKickPending = 0;
	psGC->ui32LiveYUVImages = 0;
	psGC->ui32KickCounter = 0;
	psGC->ui32LiveObjects = 0;
	psGC->ui32DeviceRetains = 0;

	OCL_GetCompilerModuleMutex();

	__atomic_store_n(&psGC->bInitialised, 1u, __ATOMIC_RELEASE);
	LMCSRVUnlockMutex(psGC->hMutex);
	return psGC;
}

void OCL_DestroyGlobalContext()
{
	OCLContext* psGC = g_psGlobalContext;
	if (psGC == nullptr)
	{
		return;
	}
	OCLDeviceContext* psDC = psGC->psDevContext;

	if (psGC->hDebugger != nullptr)
	{
		OCL_DebuggerDeinit(psGC->hDebugger);
		psGC->hDebugger = nullptr;
	}
	if (psGC->psZeroBuffer != nullptr)
	{
		OCL_FreeDeviceMem(&psGC->psZeroBuffer);
	}
	if (psGC->psYUVCoefficients != nullptr)
	{
		OCL_FreeDeviceMem(&psGC->psYUVCoefficients);
	}
	OCL_FreeComputeProgramState(psGC);

	if (psDC != nullptr)
	{
		SRV_QLXServicesDeInit(psDC);
		for (CBUF_BUFFER*& psBuffer : psDC->apsCircularBuffers)
		{
			if (psBuffer != nullptr)
			{
				CBUF_DestroyBuffer(psBuffer);
				psBuffer = nullptr;
			}
		}
		if (psDC->hSyncPrimContext != nullptr)
		{
			LMCSRVSyncPrimContextDestroy(psDC->hSyncPrimContext);
			psDC->hSyncPrimContext = nullptr;
		}
	}
	if (psGC->hCacheBatch != nullptr)
	{
		LMCSRVCacheBatchOpExec(psGC->hCacheBatch);
		LMCSRVCacheBatchOpDestroy(psGC->hCacheBatch);
		psGC->hCacheBatch = nullptr;
	}
	if (psDC != nullptr)
	{
		if (psDC->psShaderCodeHeap != nullptr)
		{
			VCH_MemHeapDestroy(psDC->psShaderCodeHeap);
			psDC->psShaderCodeHeap = nullptr;
		}
		if (psDC->psPDSCodeHeap != nullptr)
		{
			VCH_MemHeapDestroy(psDC->psPDSCodeHeap);
			psDC->psPDSCodeHeap = nullptr;
		}
		if (psDC->hComputeContext != nullptr)
		{
			if (QLXDestroyComputeContext(psDC->hConnection, psDC->hComputeContext) != LMCSRV_OK)
			{
				Log(2, "Couldn't destroy compute context");
			}
			psDC->hComputeContext = nullptr;
		}
		// A failed event release is logged, but the device-memory context and the connection are
		// still released: the device context that holds them is freed below, and they would
		// otherwise be lost for good.
		if (psDC->hGlobalEvent != nullptr)
		{
			if (LMCSRVReleaseGlobalEventHandle(psDC->hConnection, psDC->hGlobalEvent) != LMCSRV_OK)
			{
				Log(2, "Couldn't release the event object");
			}
			psDC->hGlobalEvent = nullptr;
		}
		if (psDC->hDevMemContext != nullptr)
		{
			LMCSRVDestroyDeviceMemContext(psDC->hDevMemContext);
			psDC->hDevMemContext = nullptr;
		}
		if (psDC->hConnection != nullptr)
		{
			if (LMCSRVDisconnect(psDC->hConnection) != LMCSRV_OK)
			{
				Log(2, "Couldn't disconnect from services");
			}
			psDC->hConnection = nullptr;
		}
	}

	OCL_ShutDownCompilerModule(psGC);
	OCL_UnloadCompilerModule(psGC);
	if (!OCL_UnloadVLTEGLLibrary(psGC))
	{
		Log(2, "OCL_DestroyGlobalContext: Failed to unload EGL");
	}

	free(psDC);
	psGC->psDevContext = nullptr;

	OCL_ContextListClear(&psGC->sContextList);
	OCL_EventListClear(&psGC->sKickEventList);
	OCL_EventSyncPrimListClear(&psGC->sKickSyncPrimList);
	OCL_DeferredTaskListClear(&psGC->sDeferredTaskList);

	__atomic_store_n(&psGC->bInitialised, 0u, __ATOMIC_RELEASE);

	if (psGC->hMutex == nullptr)
	{
		Log(2, "OCL_DestroyGlobalContext: Failed to unlock mutex");
	}
	else
	{
		LMCSRVUnlockMutex(psGC->hMutex);
		DestroyMutex(&psGC->hMutex);
	}
	if (g_hEventLock != nullptr)
	{
		DestroyMutex(&g_hEventLock);
	}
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

uint32_t OCL_DestroyGlobalContextIfUnused(OCLContext* psGC)
{
	if (psGC->ui32LiveObjects != 0)
	{
		return 1;
	}
	while (!OCL_DeferredTaskListIsEmpty(psGC->sDeferredTaskList))
	{
		OCLListNode* psHead = OCL_DeferredTaskListHead(psGC->sDeferredTaskList);
		auto hTask = static_cast<LMCSRV_DEFERRED_TASK>(psHead->value);
		OCL_DeferredTaskListRemoveNode(&psGC->sDeferredTaskList, psHead);
		LMCSRVUnlockMutex(psGC->hMutex);
		LMCSRVWaitDeferredTask(hTask);
		LMCSRVDestroyDeferredTask(hTask);
		LMCSRVLockMutex(psGC->hMutex);
	}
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
		Log(2, "%s: Failed to create CDM fence program", "OCL_GenerateComputePrograms");
		return 0;
	}
	if (!OCL_GenerateCDMEventUpdateProgram())
	{
		Log(2, "%s: Failed to create CDM event update program", "OCL_GenerateComputePrograms");
		return 0;
	}
	return 1;
}

uint32_t OCL_GenerateCodeBlocks(OCLContext* psGC)
{
	if (!OCL_GenerateCDMEventUpdateDWords(psGC) || !OCL_PackComputeCodeBlocks(psGC))
	{
		Log(2, "Failed to generate CDM Event Update words");
		return 0;
	}
	if (!OCL_GenerateIDFWDFDWords(psGC))
	{
		Log(2, "Failed to generate CDM IDF/WDF words");
		return 0;
	}
	return 1;
}
