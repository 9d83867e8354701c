// The process-wide record of the OpenCL runtime (OCLContext) and its services part
// (OCLDeviceContext): the one platform and device, the live contexts, the GPU services
// connection with its heaps and firmware contexts, the app hints, the global mutex and the count
// of live API objects.
//
// The record is created by the first platform, device or context call and torn down when the
// last API object is released; the record and its platform record stay allocated across
// tear-downs so that the platform handle an application holds never changes, and so does the
// global mutex, which a thread may be waiting for while the last release tears the runtime down.
// Every unit reaches it through OCL_GetGlobalContextPtr; all fields change only under the global
// mutex.
//
// May call: the GPU services (svcbridge), the hardware-module loader, the typed lists and the
// transfer-queue and deferred-freeing units.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_icd.h"
#include "opencl/runtime/ocl_leaflock.h"
#include "opencl/runtime/ocl_list.h"
#include "opencl/runtime/ocl_log.h"
#include "svcbridge.h"

struct gralloc_module_t;
struct CBUF_BUFFER;
struct VCH_MEMHEAP;
struct VCH_MEMBLOCK;
struct OCLDeviceAlloc;
struct OCLEventSet;

// The platform record: {dispatch table, 1}. The second word marks it as the platform record.
struct _cl_platform_id
{
	const void* pvDispatch;
	uint32_t ui32IsPlatform;
};

// A device record: {dispatch table, platform}. A cl_device_id is the address of one element of
// OCLContext::asDevices.
struct _cl_device_id
{
	const void* pvDispatch;
	_cl_platform_id* psPlatform;
};

// App hints, in the order they are read and stored.
enum OCL_APPHINT
{
	OCL_APPHINT_INT_COORDS,
	OCL_APPHINT_NUM_EVENTS_PER_BLOCK,
	OCL_APPHINT_USE_FAST_RELAXED_MATH,
	OCL_APPHINT_USE_STRIDED_TEXTURES,
	OCL_APPHINT_USE_TRANSFER_QUEUE,
	OCL_APPHINT_USE_CACHED_CPU_MEMORY,
	OCL_APPHINT_MAX_INSTANCES_PER_SLOT,
	OCL_APPHINT_MAX_TEMPS_PER_INSTANCE,
	OCL_APPHINT_REDUCE_LOCAL_MEMORY,
	OCL_APPHINT_USE_INTERRUPTS,
	OCL_APPHINT_WORK_GROUP_SPAN,
	OCL_APPHINT_MULTIPLE_COMMANDS_PER_KICK,
	OCL_APPHINT_NUM_CDM_PDS_TASKS,
	OCL_APPHINT_ENABLE_KERNEL_BLOB_CACHE,
	OCL_APPHINT_ENABLE_RECOMPILE,
	OCL_APPHINT_RECOMPILE_ARGS,
	OCL_APPHINT_RECOMPILE_ALIAS,
	OCL_APPHINT_RECOMPILE_GLOBAL_SIZE,
	OCL_APPHINT_RECOMPILE_LOCAL_MEMORY,
	OCL_APPHINT_RECOMPILE_IMAGE_DIM,
	OCL_APPHINT_ENABLE_DEFERRED_FREE,
	OCL_APPHINT_ENABLE_DEFERRED_RW_BUFFERS,
	OCL_APPHINT_ENABLE_COEFFICIENT_UPDATE,
	OCL_APPHINT_DISABLE_OPTIMISATIONS,
	OCL_APPHINT_GENERATE_DEBUG_INFO,
	OCL_APPHINT_TEST_BINARIES,
	OCL_APPHINT_COUNT
};

struct OCLAppHintDesc
{
	const char* pszName;
	uint32_t ui32Default;
};

// The hint table: names and defaults, indexed by OCL_APPHINT.
extern const OCLAppHintDesc g_asOCLAppHints[OCL_APPHINT_COUNT];

// Circular-buffer slots of the device context, indexed by CBUF_TYPE; types 1, 3 and 5 are made.
#define OCL_CBUF_SLOT_COUNT 12

// The services part of the global context.
struct OCLDeviceContext
{
	CBUF_BUFFER* apsCircularBuffers[OCL_CBUF_SLOT_COUNT];
	LMCSRV_HEAP hVSCCodeHeap;
	LMCSRV_HEAP hPDSCodeDataHeap;
	LMCSRV_HEAP hGeneralHeap;
	LMCSRV_DEVMEM_CONTEXT hDevMemContext;
	QLX_COMPUTE_CONTEXT hComputeContext;
	LMCSRV_SYNC_PRIM_CONTEXT hSyncPrimContext;
	QLX_TRANSFER_CONTEXT hTransferContext;
	QLX_TRANSFER_CONTEXT_CREATE sTransferCreate;
	// The transfer context's last reset the runtime has seen (reason 0: none), and the number of
	// copies handed to the transfer queue, which orders them (OCLCommand::ui32JobRef).
	uint32_t ui32TransferResetReason;
	uint32_t ui32TransferResetJob;
	uint32_t ui32TransferCopies;
	uint64_t uiVSCCodeHeapBase;
	uint64_t uiPDSCodeDataHeapBase;
	LMCSRV_EVENT hGlobalEvent;
	LMCSRV_CONNECTION hConnection;
	VCH_MEMHEAP* psShaderCodeHeap;
	VCH_MEMHEAP* psPDSCodeHeap;
	const gralloc_module_t* psGralloc;
};

#define OCL_MAX_DEVICES 16

struct OCLContext
{
	_cl_platform_id* psPlatform;
	_cl_device_id asDevices[OCL_MAX_DEVICES];
	uint32_t ui32NumDevices;
	OCLList sContextList;

	// The compiler module: its library once loaded, and its table of entry points.
	void* hCompilerLibrary;
	void* psCompilerFuncs;
	void* hEGLLibrary;
	void* psEGLFuncs;

	OCLDeviceContext* psDevContext;
	uint32_t bInitialised;

	uint64_t ui64LastTimestampNs;
	uint32_t ui32TimestampWraps;

	uint32_t aui32AppHints[OCL_APPHINT_COUNT];

	LMCSRV_MUTEX hMutex;

	OCLDeviceAlloc* psZeroBuffer;
	OCLDeviceAlloc* psYUVCoefficients;

	// Compute-program state of the kick unit (ocl_cdm.h): the fixed programs' code-heap blocks,
	// the IDF/WDF store and shared memory, the packed block words and the kick bookkeeping.
	VCH_MEMBLOCK* psIDFWDFCode;
	VCH_MEMBLOCK* psFenceData;
	VCH_MEMBLOCK* psFenceCode;
	uint32_t ui32FenceDataSize;
	VCH_MEMBLOCK* psEventUpdateData;
	VCH_MEMBLOCK* psEventUpdateCode;
	uint32_t ui32EventUpdateDataSize;
	VCH_MEMBLOCK* psIDFWDFProgram;
	OCLDeviceAlloc* psIDFWDFStore;
	OCLDeviceAlloc* psIDFWDFShared;
	uint32_t aui32IDFWDFShareds[12];
	uint32_t aui32IDFWDFWords[7];
	uint32_t aui32EventUpdateWords[7];
	uint32_t aui32FenceWords[7];
	uint32_t aui32EventUpdateBlock[10];
	uint32_t ui32KickSharedSize;
	uint32_t bKickPending;
	uint32_t ui32YUVImageCount;

	void* hDebugger;
	LMCSRV_CACHE_BATCH hCacheBatch;

	OCLList sKickEventList;
	OCLList sKickSyncPrimList;
	uint32_t ui32KickCounter;
	// The deferred tasks tear-down must see finished: one OCLDeferredTask record per task
	// (ocl_deferred.h), with the task's body and data beside its handle.
	OCLList sDeferredTaskList;
	// Deferred frees of events and shared sync primitives (ocl_deferred.h): the lists the two
	// persistent tasks work through, each guarded by its own mutex, and the tasks themselves. All
	// are made on first use and go with this record's tear-down, so that a record brought up again
	// makes its own and never uses a handle of the last one.
	OCLList* psEventFreeList;
	OCLList* psSyncPrimFreeList;
	LMCSRV_MUTEX hEventFreeListMutex;
	LMCSRV_MUTEX hSyncPrimFreeListMutex;
	LMCSRV_DEFERRED_TASK hDestroyEventTask;
	LMCSRV_DEFERRED_TASK hDestroySyncPrimTask;
	// The progress task (ocl_progress.h), made on first use and listed for tear-down; its number,
	// which its body is given; whether it is queued (set by a flush that leaves work in flight,
	// cleared by the body once nothing is). Under the global mutex.
	LMCSRV_DEFERRED_TASK hProgressTask;
	uintptr_t uiProgressTaskNumber;
	uint32_t bProgressQueued;

	// Every event made and not yet freed (ocl_event.h), made on first use.
	OCLEventSet* psEvents;

	uint32_t ui32LiveObjects;
	// Of those, the callbacks queued on the worker: the rest are the application's.
	uint32_t ui32QueuedCallbacks;
	// Set while the last application release lets the enqueued work finish and waits for the
	// deferred tasks: one thread at a time does that, and tears down when nothing came alive.
	uint32_t bFinishingWork;
	// clRetainDevice calls not yet matched by clReleaseDevice: a release beyond these changes
	// nothing, so it cannot drop the live count under the objects still alive.
	uint32_t ui32DeviceRetains;
};

// Address of the process-wide record pointer (null before the first creation). No lock.
OCLContext** OCL_GetGlobalContextPtr();
// Address of the event-lock handle.
LMCSRV_MUTEX* OCL_GetEventLockPtr();
void OCL_CheckGlobalContext(OCLContext* psGC);

// Creates or re-initialises the record; null on failure (logged).
OCLContext* OCL_CreateGlobalContext();
// Tears the record down; the caller holds the global mutex, which this unlocks (it stays for the
// process).
void OCL_DestroyGlobalContext();

void OCL_IncLiveObjectCount(OCLContext* psGC);
void OCL_DecLiveObjectCount(OCLContext* psGC);
// After a release: tears down when nothing is alive any more. Returns 1. On the services' deferred
// worker (inside a runtime task body) it never waits for a listed task, which may be queued behind
// the body running: it takes each off the worker's queue and runs its body in place.
uint32_t OCL_DestroyGlobalContextIfUnused(OCLContext* psGC);
// On the worker, with the global mutex held: every task listed now (with the body pfnOnly, when
// given) is taken off the worker's queue and its body run here once, in the order listed, with the
// mutex dropped. A body that asks to be run again goes back to the worker as a new listed task
// after a pause (OCL_GiveBackDeferredTask), as the worker would run it again; one that cannot is
// run again here. Tasks listed meanwhile are left to the next call: the caller looks at the runtime
// between calls (the application may have brought it back into use). *pui32Ran (when given): how
// many bodies ran. 1, or 0 when the mutex went away meanwhile.
uint32_t OCL_RunListedTasksInPlace(OCLContext* psGC, LMCSRV_DEFERRED_TASK_FN pfnOnly, uint32_t* pui32Ran);
// Mark the calling thread as the deferred worker for the length of a task body that may reach the
// tear-down (an event callback, and the API calls the application's callback makes).
void OCL_EnterDeferredWorkerBody();
void OCL_LeaveDeferredWorkerBody();
// 1 on the deferred worker inside such a body: a wait there never waits for a task queued behind
// the body (it runs the deferred commands listed in place instead).
uint32_t OCL_OnDeferredWorker();

// The runtime's task work at process exit. A process may end with objects alive while the services'
// worker runs a recompile or the progress task, and exit handlers destroy what other libraries keep
// (the blob cache, the services' threads). The first task of each such kind registers, once, an
// exit handler that lets no such task start its work any more and waits for the one running (each
// kind keeps its flag, under the global mutex): registered after what that task uses has
// registered its own, it runs before those. A body starts its work only when OCL_StartTaskWork
// answers true (false once the process is ending: it touches nothing then) and ends it with
// OCL_EndTaskWork.
void OCL_QuiesceTaskWorkAtExit(bool* pbRegistered);
bool OCL_StartTaskWork();
void OCL_EndTaskWork();

// The global context when it exists and is initialised, else null. No creation.
OCLContext* OCL_GetInitialisedGlobalContext();

// The global mutex is not recursive: a thread that holds it never takes it again. Every taker goes
// through these two, which check the services' answer and know whether the calling thread holds
// the mutex. OCL_LockGlobalMutex: 1 once held with the runtime up; 0 when the record has no mutex
// or this thread holds it already (logged), or when the runtime was torn down while this thread
// waited for it (nothing is held then). OCL_UnlockGlobalMutex gives it back (unless a tear-down by
// this thread gave it back already) and then runs the application callbacks the work under it
// left due (OCL_DueCallback).
uint32_t OCL_LockGlobalMutex(OCLContext* psGC);
void OCL_UnlockGlobalMutex(OCLContext* psGC);
// 1 while the calling thread holds the global mutex.
uint32_t OCL_HoldsGlobalMutex();

// What every API implementation does around its work: lock the initialised global context (null,
// nothing locked, when there is none or it went down before its mutex was taken), and unlock it
// unless the call tore it down (which gave the mutex back); the callbacks due then run.
OCLContext* OCL_EnterGlobalContext();
void OCL_LeaveGlobalContext(OCLContext* psGC);
// Runs fnWait with the global mutex (held by the caller) dropped, then takes it again: 1, or 0 when
// the runtime was torn down meanwhile and nothing is held. Callbacks due run while it is dropped,
// unless this thread runs a flush (OCL_HoldDueCallbacks).
template <typename Fn>
uint32_t OCL_WithoutGlobalMutex(OCLContext* psGC, Fn fnWait)
{
	OCL_UnlockGlobalMutex(psGC);
	fnWait();
	return OCL_LockGlobalMutex(psGC);
}

// An application callback that became due under the global mutex (a memory object's destructor
// callback, a context's notification). The application may call the API from it, so it never
// runs under the runtime's lock: the thread that made it due runs it once it has given the mutex
// back (at once, when it does not hold the mutex), in the order they became due. The record is
// the callback's own (made when it was registered or noted), so that making one due cannot fail;
// pfnRun calls the application and frees it.
struct OCLDueCallback
{
	void (*pfnRun)(OCLDueCallback* psCallback);
	OCLDueCallback* psNextDue;
};
void OCL_DueCallback(OCLDueCallback* psCallback);
// Runs this thread's due callbacks (none while it holds the global mutex or runs a flush).
void OCL_RunDueCallbacks();
// Around a flush: the callbacks the thread makes due meanwhile wait until the flush has ended,
// also where the flush drops the mutex (a wait for GPU work, deferred transfers run in place). A
// callback's call there would find its own thread's flush half done: the flush it asks for would
// be left to that flush, which cannot go on before the callback returns. They run where the thread
// gives the mutex back next (at the end of the API call or task body), as if made due there.
void OCL_HoldDueCallbacks();
void OCL_ReleaseDueCallbacks();

// A mutex made on first use and kept where phMutex points (left null when it cannot be made: the
// next call tries again); returns phMutex. Threads asking first at the same time get the one mutex:
// it is made under a process-wide lock of its own, and read without one once it is there.
LMCSRV_MUTEX* OCL_MutexOnFirstUse(LMCSRV_MUTEX* phMutex);
// Runs fnWork under the leaf mutex (when it exists; a refused lock is logged with pszWhat) and
// returns its result.
template <typename Fn>
auto OCL_UnderMutex(LMCSRV_MUTEX hMutex, const char* pszWhat, Fn fnWork)
{
	const OCLLeafLock sLock(hMutex, pszWhat);
	return fnWork();
}

// Stores an error code where the caller asked for one.
void OCL_SetErrorCode(cl_int* errcode_ret, cl_int eError);
// The global context, created when missing or uninitialised; null when creation failed.
OCLContext* OCL_GetOrCreateGlobalContext();
// The frame of the calls that bring the runtime up (platform, device and context creation): the
// global context, created when needed, locked; created again when another thread's last release
// took it down before it was locked. Null with *peError set when creation failed
// (CL_DEVICE_NOT_FOUND) or the mutex could not be taken (eNoMutexError).
OCLContext* OCL_EnterCreatingGlobalContext(cl_int eNoMutexError, cl_int* peError);

uint32_t OCL_HashBytes(const void* pvBytes, uint32_t ui32Length, uint32_t ui32Seed);

// Creation steps of the compute programs and their code blocks (words owned by the kick unit).
uint32_t OCL_GenerateComputePrograms();
uint32_t OCL_GenerateCodeBlocks(OCLContext* psGC);

