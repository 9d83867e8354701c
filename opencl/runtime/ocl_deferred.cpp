// Deferred freeing; see ocl_deferred.h. API objects: one table row per kind, one queuing routine
// and one task body for all of them. Events and sync primitives: one row per list, one routine
// that lists an object and queues the list's task.
#include "opencl/runtime/ocl_deferred.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_pool.h"
#include "opencl/runtime/ocl_program.h"
#include "opencl/runtime/ocl_progress.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_sampler.h"

namespace {

// The first node of a listed task with this handle, else (without a handle) with this data; null
// when none is listed.
OCLListNode* FindListedTask(OCLContext* psGC, LMCSRV_DEFERRED_TASK hTask, const void* pvData)
{
	for (OCLListNode* psNode = OCL_DeferredTaskListHead(psGC->sDeferredTaskList); psNode != nullptr;
	     psNode = psNode->next)
	{
		const auto* psRecord = static_cast<const OCLDeferredTask*>(psNode->value);
		if (hTask != nullptr ? psRecord->hTask == hTask : psRecord->pvData == pvData)
		{
			return psNode;
		}
	}
	return nullptr;
}

// The first node of a listed task with this body (any body when null); null when none is listed.
OCLListNode* FindListedTaskWithBody(OCLContext* psGC, LMCSRV_DEFERRED_TASK_FN pfnBody)
{
	for (OCLListNode* psNode = OCL_DeferredTaskListHead(psGC->sDeferredTaskList); psNode != nullptr;
	     psNode = psNode->next)
	{
		if (pfnBody == nullptr || static_cast<const OCLDeferredTask*>(psNode->value)->pfnBody == pfnBody)
		{
			return psNode;
		}
	}
	return nullptr;
}

// A queued free's task taken off the list is its free's no longer (defined with the frees).
void ForgetFreeTask(const OCLDeferredTask& sTask);

// Takes the node and its record off the list; the record's contents are returned.
OCLDeferredTask TakeListedTask(OCLContext* psGC, OCLListNode* psNode)
{
	auto* psRecord = static_cast<OCLDeferredTask*>(psNode->value);
	const OCLDeferredTask sTask = *psRecord;
	OCL_DeferredTaskListRemoveNode(&psGC->sDeferredTaskList, psNode);
	OCL_PoolFree(psRecord);
	return sTask;
}

} // namespace

uint32_t OCL_ListDeferredTask(OCLContext* psGC, LMCSRV_DEFERRED_TASK hTask, LMCSRV_DEFERRED_TASK_FN pfnBody,
                              void* pvData)
{
	auto* psRecord = static_cast<OCLDeferredTask*>(OCL_PoolCalloc(sizeof(OCLDeferredTask)));
	if (psRecord == nullptr)
	{
		return 0;
	}
	*psRecord = {hTask, pfnBody, pvData};
	if (!OCL_DeferredTaskListAppend(&psGC->sDeferredTaskList, psRecord))
	{
		OCL_PoolFree(psRecord);
		return 0;
	}
	return 1;
}

uint32_t OCL_IsDeferredTaskListed(OCLContext* psGC, LMCSRV_DEFERRED_TASK hTask)
{
	return hTask != nullptr && FindListedTask(psGC, hTask, nullptr) != nullptr ? 1 : 0;
}

void OCL_UnlistDeferredTask(OCLContext* psGC, LMCSRV_DEFERRED_TASK hTask, int* pbListed, void** ppvData)
{
	OCLListNode* psNode = hTask != nullptr ? FindListedTask(psGC, hTask, nullptr) : nullptr;
	if (pbListed != nullptr)
	{
		// As a removal from any list that is asked whether it found its value.
		if (psNode == nullptr)
		{
			LMCSRVDebugPrintf(2, "", 0, "Failed to find value in list.");
		}
		*pbListed = psNode != nullptr ? 1 : 0;
	}
	void* pvData = psNode != nullptr ? TakeListedTask(psGC, psNode).pvData : nullptr;
	if (ppvData != nullptr)
	{
		*ppvData = pvData;
	}
}

LMCSRV_DEFERRED_TASK OCL_UnlistDeferredTaskOf(OCLContext* psGC, const void* pvData)
{
	OCLListNode* psNode = FindListedTask(psGC, nullptr, pvData);
	return psNode != nullptr ? TakeListedTask(psGC, psNode).hTask : nullptr;
}

LMCSRV_DEFERRED_TASK OCL_TakeListedDeferredTask(OCLContext* psGC, OCLDeferredTask* psTaken,
                                                LMCSRV_DEFERRED_TASK_FN pfnOnly)
{
	*psTaken = OCLDeferredTask{};
	OCLListNode* psNode = FindListedTaskWithBody(psGC, pfnOnly);
	if (psNode == nullptr)
	{
		return nullptr;
	}
	*psTaken = TakeListedTask(psGC, psNode);
	// The taker destroys it: a list task taken is the list's no longer (the next object listed
	// makes a new one), and a queued free's handle is forgotten, so that a later task given the
	// same address is never taken or waited for as it.
	for (LMCSRV_DEFERRED_TASK* phListTask : {&psGC->hDestroyEventTask, &psGC->hDestroySyncPrimTask})
	{
		if (*phListTask == psTaken->hTask)
		{
			*phListTask = nullptr;
		}
	}
	ForgetFreeTask(*psTaken);
	OCL_ProgressTaskTaken(psGC, psTaken->hTask);
	return psTaken->hTask;
}

void OCL_ClearListedDeferredTasks(OCLContext* psGC)
{
	while (OCLListNode* psHead = OCL_DeferredTaskListHead(psGC->sDeferredTaskList))
	{
		TakeListedTask(psGC, psHead);
	}
}

namespace {

// A kind's row: whether its object is still referenced (no task is queued then), its immediate
// free (1 done with *pbFreed telling whether it went, 0 failure), and its texts.
struct DeferredKind
{
	const char* pszTaskName;
	const char* pszKindName;  // in "Failed to free unused %s %p."
	const char* pszQueueFailure;
	bool (*pfnReferenced)(void* pvObject);
	uint32_t (*pfnFree)(void* pvObject, uint32_t* pbFreed);
};

// Program and context frees say "not yet" by leaving the object: they are tried only once their
// own conditions hold.
uint32_t FreeProgram(void* pvObject, uint32_t* pbFreed)
{
	auto* program = static_cast<cl_program>(pvObject);
	*pbFreed = 0;
	if (OCL_GetProgramRefCount(program) != 0 || !OCL_KernelListIsEmpty(program->sKernelList))
	{
		return 1;
	}
	*pbFreed = 1;
	return OCL_FreeUnusedProgram_Immediate(program);
}

uint32_t FreeContext(void* pvObject, uint32_t* pbFreed)
{
	auto* context = static_cast<cl_context>(pvObject);
	*pbFreed = 0;
	if (context->ui32RefCount != 0 || !OCL_MemObjListIsEmpty(context->sMemObjList) ||
	    !OCL_CommandQueueListIsEmpty(context->sCommandQueueList) || !OCL_SamplerListIsEmpty(context->sSamplerList) ||
	    !OCL_ProgramListIsEmpty(context->sProgramList) || !OCL_EventListIsEmpty(context->sUserEventList))
	{
		return 1;
	}
	*pbFreed = 1;
	return OCL_FreeUnusedContext_Immediate(context);
}

const DeferredKind kMemObj = {
	"Free unused MemObj", "MemObj", "InitContext: Failed to create Free Unused MemObj deferred task",
	[](void* pv) { return static_cast<cl_mem>(pv)->i32RefCount != 0; },
	[](void* pv, uint32_t* pbFreed) { return OCL_FreeUnusedMemObj_Immediate(static_cast<cl_mem>(pv), pbFreed); }};
const DeferredKind kSampler = {
	"Free unused Sampler", "Sampler", "InitContext: Failed to create Free Unused Sampler deferred task",
	[](void* pv) { return static_cast<cl_sampler>(pv)->ui32RefCount != 0; },
	[](void* pv, uint32_t* pbFreed) { return OCL_FreeUnusedSampler_Immediate(static_cast<cl_sampler>(pv), pbFreed); }};
const DeferredKind kProgram = {
	"Free unused program", "Program", "InitContext: Failed to create Free Unused program deferred task",
	[](void* pv) { return OCL_GetProgramRefCount(static_cast<cl_program>(pv)) != 0; }, FreeProgram};
const DeferredKind kKernel = {
	"Free unused kernel", "Kernel", "InitContext: Failed to create Free Unused Kernel deferred task",
	[](void* pv) { return OCL_GetKernelRefCount(static_cast<cl_kernel>(pv)) != 0; },
	[](void* pv, uint32_t* pbFreed) { return OCL_FreeUnusedKernel_Immediate(static_cast<cl_kernel>(pv), pbFreed); }};
const DeferredKind kCommandQueue = {
	"Free unused Command Queue", "Command Queue",
	"InitContext: Failed to create Free Unused Command Queue deferred task",
	[](void* pv) { return static_cast<cl_command_queue>(pv)->ui32RefCount != 0; },
	[](void* pv, uint32_t* pbFreed) {
		return OCL_FreeUnusedCommandQueue_Immediate(static_cast<cl_command_queue>(pv), pbFreed);
	}};
const DeferredKind kContext = {
	"Free unused Context", "Context", "InitContext: Failed to create Free Unused Context deferred task",
	[](void* pv) { return static_cast<cl_context>(pv)->ui32RefCount != 0; }, FreeContext};

// A command is handed to the worker detached from its queue (OCL_FreeUnusedCommand_Defer): the
// body only frees its record.
const DeferredKind kCommand = {
	"Free unused Command", "Command", "OCL_FreeUnusedCommand_Defer: Failed to create Free Unused Command deferred task",
	[](void* pv) { return static_cast<OCLCommand*>(pv)->psEvent != nullptr; },
	[](void* pv, uint32_t* pbFreed) {
		OCL_FreeDetachedCommand(static_cast<OCLCommand*>(pv));
		*pbFreed = 1;
		return 1u;
	}};

// One queued free. The records form one list, read and changed under the global mutex only.
struct DeferredFree
{
	const DeferredKind* psKind;
	void* pvObject;
	LMCSRV_DEFERRED_TASK hTask;
	DeferredFree* psNext;
};

DeferredFree* g_psPending = nullptr;

DeferredFree* FindPending(const void* pvObject)
{
	for (DeferredFree* psAt = g_psPending; psAt != nullptr; psAt = psAt->psNext)
	{
		if (psAt->pvObject == pvObject)
		{
			return psAt;
		}
	}
	return nullptr;
}

void Unlink(DeferredFree* psFree)
{
	for (DeferredFree** ppsAt = &g_psPending; *ppsAt != nullptr; ppsAt = &(*ppsAt)->psNext)
	{
		if (*ppsAt == psFree)
		{
			*ppsAt = psFree->psNext;
			return;
		}
	}
}

// The body of every queued free, on the worker: the free under the global mutex; 25 while the
// object is still held, and 25 after a free that failed (logged) before the object went: it stays
// alive and its free is tried again like one that is not due yet. (A failure after the object
// went, in freeing what held it, is logged and ends the task.)
LMCSRV_ERROR DeferredFreeBody(void* pvData)
{
	auto* psFree = static_cast<DeferredFree*>(pvData);
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	// Nothing here is touched without the mutex: the object and the pending list are the API's too.
	if (psGC == nullptr || psGC->hMutex == nullptr || !OCL_LockGlobalMutex(psGC))
	{
		return LMCSRV_ERROR_RETRY;
	}
	uint32_t bFreed = 0;
	const uint32_t bDone = psFree->psKind->pfnFree(psFree->pvObject, &bFreed);
	if (!bDone)
	{
		OCL_Log("Failed to free unused %s %p.", psFree->psKind->pszKindName, psFree->pvObject);
	}
	if (!bFreed)
	{
		OCL_UnlockGlobalMutex(psGC);
		return LMCSRV_ERROR_RETRY;
	}
	Unlink(psFree);
	// Tear-down takes the task off the list before it waits for it or runs it in place, and
	// destroys it itself; otherwise the task ends here. Found by its data, not by the handle kept
	// here: a task run in place is destroyed already, and a new task may have its address.
	if (LMCSRV_DEFERRED_TASK hSelf = OCL_UnlistDeferredTaskOf(psGC, psFree))
	{
		LMCSRVDestroyDeferredTask(hSelf);
	}
	free(psFree);
	// The destructor callbacks of a memory object freed here run now, on the worker, unlocked.
	OCL_UnlockGlobalMutex(psGC);
	return LMCSRV_OK;
}

// Makes the free's task, lists it and queues it: true, or false with no task left.
bool QueueFreeTask(OCLContext* psGC, DeferredFree* psFree)
{
	if (LMCSRVCreateDeferredTask(&psFree->hTask, DeferredFreeBody, psFree, 0, 0, psFree->psKind->pszTaskName) !=
	    LMCSRV_OK)
	{
		psFree->hTask = nullptr;
		return false;
	}
	if (OCL_ListDeferredTask(psGC, psFree->hTask, DeferredFreeBody, psFree))
	{
		if (LMCSRVQueueDeferredTask(psGC->psDevContext->hConnection, psFree->hTask) == LMCSRV_OK)
		{
			return true;
		}
		OCL_UnlistDeferredTask(psGC, psFree->hTask);
	}
	LMCSRVDestroyDeferredTask(psFree->hTask);
	psFree->hTask = nullptr;
	return false;
}

uint32_t QueueFree(const DeferredKind& sKind, void* pvObject, uint32_t* pbFreed)
{
	if (pbFreed != nullptr)
	{
		*pbFreed = 1;
	}
	if (sKind.pfnReferenced(pvObject) || FindPending(pvObject) != nullptr)
	{
		return 1;
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	auto* psFree = static_cast<DeferredFree*>(calloc(1, sizeof(DeferredFree)));
	bool bQueued = false;
	if (psGC != nullptr && psGC->psDevContext != nullptr && psFree != nullptr)
	{
		*psFree = {&sKind, pvObject, nullptr, nullptr};
		// The body takes the global mutex, which the caller holds: it finds the free pending.
		bQueued = QueueFreeTask(psGC, psFree);
		if (bQueued)
		{
			psFree->psNext = g_psPending;
			g_psPending = psFree;
		}
	}
	if (!bQueued)
	{
		free(psFree);
		OCL_Log("%s", sKind.pszQueueFailure);
		if (pbFreed != nullptr)
		{
			*pbFreed = 0;
		}
		return 0;
	}
	return 1;
}

// A list of events or primitives with its persistent task: the global context's members that
// hold them, and the task's body, name and the routine named in its failure texts.
struct DeferredList
{
	OCLList* OCLContext::*ppsList;
	LMCSRV_MUTEX OCLContext::*phMutex;
	LMCSRV_DEFERRED_TASK OCLContext::*phTask;
	LMCSRV_DEFERRED_TASK_FN pfnBody;
	const char* pszTaskName;
	const char* pszCaller;
};

const DeferredList kEventList = {&OCLContext::psEventFreeList, &OCLContext::hEventFreeListMutex,
                                 &OCLContext::hDestroyEventTask, OCL_DestroyEventListTask, "Destroy Event list",
                                 "OCL_deferred_queueEventFree"};
const DeferredList kSyncPrimList = {&OCLContext::psSyncPrimFreeList, &OCLContext::hSyncPrimFreeListMutex,
                                    &OCLContext::hDestroySyncPrimTask, OCL_DestroySyncPrimListTask,
                                    "Destroy SyncPrim list", "OCL_deferred_queueEventSyncPrimFree"};
const DeferredList* const kDeferredLists[] = {&kEventList, &kSyncPrimList};

// Makes the list, its mutex and its task on first use (the task listed for tear-down). 1 / 0
// (logged; what was made stays for the next try).
uint32_t PrepareList(const DeferredList& sList, OCLContext* psGC)
{
	if (psGC->*sList.ppsList == nullptr)
	{
		// The mutex may be there already (made by its getter).
		auto* psNew = static_cast<OCLList*>(calloc(1, sizeof(OCLList)));
		if (psNew == nullptr || *OCL_MutexOnFirstUse(&(psGC->*sList.phMutex)) == nullptr)
		{
			free(psNew);
			OCL_Log("InitContext: Failed to create deferred free of Event Sync Prim");
			return 0;
		}
		psGC->*sList.ppsList = psNew;
	}
	// A task is the list's only while it is listed: tear-down takes it off the list to wait for it
	// and destroy it, and a body run meanwhile that lists an object needs a task of its own.
	if (psGC->*sList.phTask != nullptr && !OCL_IsDeferredTaskListed(psGC, psGC->*sList.phTask))
	{
		psGC->*sList.phTask = nullptr;
	}
	if (psGC->*sList.phTask == nullptr)
	{
		LMCSRV_DEFERRED_TASK hTask = nullptr;
		if (LMCSRVCreateDeferredTask(&hTask, sList.pfnBody, psGC, 1, 0, sList.pszTaskName) != LMCSRV_OK)
		{
			OCL_Log("InitContext: Failed to create deferred free of Event Sync Prim");
			return 0;
		}
		if (!OCL_ListDeferredTask(psGC, hTask, sList.pfnBody, psGC))
		{
			OCL_Log("%s: Failed to add Event Sync Prim handle to the list", sList.pszCaller);
			LMCSRVDestroyDeferredTask(hTask);
			return 0;
		}
		psGC->*sList.phTask = hTask;
	}
	return 1;
}

// Lists the object and queues the list's task; under the global mutex. 1 / 0 (nothing listed).
uint32_t ListAndQueue(const DeferredList& sList, void* pvObject)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr || psGC->psDevContext == nullptr || !PrepareList(sList, psGC))
	{
		return 0;
	}
	OCLList* psList = psGC->*sList.ppsList;
	LMCSRV_MUTEX hMutex = psGC->*sList.phMutex;
	{
		const OCLLeafLock sLock(hMutex, sList.pszTaskName);
		if (!sLock.Held() || !OCLListAppendValue(psList, pvObject))
		{
			return 0;
		}
	}
	if (LMCSRVQueueDeferredTask(psGC->psDevContext->hConnection, psGC->*sList.phTask) != LMCSRV_OK)
	{
		// The body cannot be running: it takes the global mutex, which the caller holds.
		const OCLLeafLock sLock(hMutex, sList.pszTaskName);
		OCLListRemoveValue(psList, pvObject, nullptr);
		return 0;
	}
	return 1;
}

void ForgetFreeTask(const OCLDeferredTask& sTask)
{
	if (sTask.pfnBody == DeferredFreeBody)
	{
		static_cast<DeferredFree*>(sTask.pvData)->hTask = nullptr;
	}
}

// An event's free is due once it has ended (complete, or in error: the immediate free takes those
// too), no application reference is left and no command waits on it.
bool EventFreeDue(cl_event event)
{
	return (event->i32Status == CL_COMPLETE || event->i32Status < 0) && event->i32AppRefCount == 0 &&
	       OCL_CommandListIsEmpty(event->sWaitingList);
}

} // namespace

uint32_t OCL_GiveBackDeferredTask(OCLContext* psGC, LMCSRV_DEFERRED_TASK_FN pfnBody, void* pvData)
{
	if (pfnBody == DeferredFreeBody)
	{
		// Still pending: its body answered again without freeing it.
		return QueueFreeTask(psGC, static_cast<DeferredFree*>(pvData)) ? 1 : 0;
	}
	for (const DeferredList* psList : kDeferredLists)
	{
		if (pfnBody == psList->pfnBody)
		{
			// The list's task went with it: a new one is made (unless an object listed since made
			// one) and queued.
			return PrepareList(*psList, psGC) &&
			               LMCSRVQueueDeferredTask(psGC->psDevContext->hConnection, psGC->*psList->phTask) == LMCSRV_OK
			           ? 1
			           : 0;
		}
	}
	return 0;
}

uint32_t OCL_DeferredFreeEnabled()
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	return psGC != nullptr && psGC->aui32AppHints[OCL_APPHINT_ENABLE_DEFERRED_FREE] != 0 ? 1 : 0;
}

uint32_t OCL_FreeUnusedMemObj_Defer(cl_mem memobj, uint32_t* pbFreed) { return QueueFree(kMemObj, memobj, pbFreed); }

uint32_t OCL_FreeUnusedSampler_Defer(cl_sampler sampler, uint32_t* pbFreed)
{
	return QueueFree(kSampler, sampler, pbFreed);
}

uint32_t OCL_FreeUnusedProgram_Defer(cl_program program) { return QueueFree(kProgram, program, nullptr); }

uint32_t OCL_FreeUnusedKernel_Defer(cl_kernel kernel, uint32_t* pbFreed) { return QueueFree(kKernel, kernel, pbFreed); }

uint32_t OCL_FreeUnusedCommandQueue_Defer(cl_command_queue queue, uint32_t* pbFreed)
{
	return QueueFree(kCommandQueue, queue, pbFreed);
}

uint32_t OCL_FreeUnusedContext_Defer(cl_context context) { return QueueFree(kContext, context, nullptr); }

uint32_t OCL_FreeUnusedCommand_Defer(OCLCommand* psCommand, uint32_t* pbFreed)
{
	// Freed says what became of the command, as the immediate free's does: 1 once it is handed to
	// the worker or freed, 0 while its event holds it (nothing is done then) or when it was not on
	// its queue's retired list.
	if (pbFreed != nullptr)
	{
		*pbFreed = 0;
	}
	if (psCommand->psEvent != nullptr)
	{
		return 1;
	}
	if (!OCL_DetachUnusedCommand(psCommand))
	{
		return 0;
	}
	// Off its queue, the command is reachable from nowhere else: one that cannot be handed over is
	// freed here rather than lost.
	if (!QueueFree(kCommand, psCommand, nullptr))
	{
		OCL_FreeDetachedCommand(psCommand);
	}
	if (pbFreed != nullptr)
	{
		*pbFreed = 1;
	}
	return 1;
}

uint32_t OCL_DeferredFreesPending()
{
	uint32_t ui32Count = 0;
	for (DeferredFree* psAt = g_psPending; psAt != nullptr; psAt = psAt->psNext)
	{
		ui32Count++;
	}
	return ui32Count;
}

LMCSRV_DEFERRED_TASK OCL_DeferredFreeTask(const void* pvObject)
{
	const DeferredFree* psFree = FindPending(pvObject);
	return psFree != nullptr ? psFree->hTask : nullptr;
}

uint32_t OCL_FreeUnusedEvent_Defer(cl_event event, uint32_t* pbFreed)
{
	if (pbFreed != nullptr)
	{
		*pbFreed = 1;
	}
	if (event->bDeferredFreeQueued || !EventFreeDue(event))
	{
		return 1;
	}
	// The event keeps its command, queue links and slot until the worker frees them together: the
	// command's own free takes it off its queue's retired list.
	event->bDeferredFreeQueued = 1;
	if (!OCL_deferred_queueEventFree(event))
	{
		event->bDeferredFreeQueued = 0;
		if (pbFreed != nullptr)
		{
			*pbFreed = 0;
		}
		return 0;
	}
	return 1;
}

uint32_t OCL_deferred_queueEventFree(cl_event event) { return ListAndQueue(kEventList, event); }

uint32_t OCL_deferred_queueEventSyncPrimFree(OCLEventSyncPrim* psSyncPrim)
{
	if (psSyncPrim->i32RefCount != 0)
	{
		return 1;
	}
	return ListAndQueue(kSyncPrimList, psSyncPrim);
}

uint32_t OCL_FreeUnusedEventSyncPrim_Defer(OCLEventSyncPrim* psSyncPrim)
{
	if (!OCL_deferred_queueEventSyncPrimFree(psSyncPrim))
	{
		OCL_Log("InitContext: Failed to create Free Unused Event Sync Prim deferred task");
		return 0;
	}
	return 1;
}

LMCSRV_ERROR OCL_DestroyEventListTask(void* pvGlobalContext)
{
	auto* psGC = static_cast<OCLContext*>(pvGlobalContext);
	if (!OCL_LockGlobalMutex(psGC))
	{
		return LMCSRV_ERROR_RETRY;
	}
	bool bAgain = false;
	{
		const OCLLeafLock sListLock(psGC->hEventFreeListMutex, "the event free list");
		OCLList* psList = psGC->psEventFreeList;
		for (OCLListNode* psNode = psList->head; psNode != nullptr;)
		{
			auto* event = static_cast<cl_event>(psNode->value);
			uint32_t bFreed = 0;
			if (!OCL_FreeUnusedEvent_Immediate(event, &bFreed))
			{
				OCL_Log("Failed to free unused %s %p.", "Event", static_cast<void*>(event));
			}
			if (bFreed)
			{
				psNode = OCL_EventListRemoveNode(psList, psNode);
			}
			else
			{
				bAgain = true;
				psNode = psNode->next;
			}
		}
	}
	OCL_UnlockGlobalMutex(psGC);
	return bAgain ? LMCSRV_ERROR_RETRY : LMCSRV_OK;
}

LMCSRV_ERROR OCL_DestroySyncPrimListTask(void* pvGlobalContext)
{
	auto* psGC = static_cast<OCLContext*>(pvGlobalContext);
	if (!OCL_LockGlobalMutex(psGC))
	{
		return LMCSRV_ERROR_RETRY;
	}
	{
		const OCLLeafLock sListLock(psGC->hSyncPrimFreeListMutex, "the sync-prim free list");
		OCLList* psList = psGC->psSyncPrimFreeList;
		for (OCLListNode* psNode = psList->head; psNode != nullptr; psNode = psNode->next)
		{
			OCL_FreeEventSyncPrim_Immediate(static_cast<OCLEventSyncPrim*>(psNode->value));
		}
		OCL_EventSyncPrimListClear(psList);
	}
	OCL_UnlockGlobalMutex(psGC);
	return LMCSRV_OK;
}

void OCL_DeferredFreeTearDown(OCLContext* psGC)
{
	for (const DeferredList* psList : kDeferredLists)
	{
		// Tear-down has waited for and destroyed every listed task; a task still listed here was
		// never waited for, and is destroyed (taken off the worker's queue) all the same.
		LMCSRV_DEFERRED_TASK& hTask = psGC->*psList->phTask;
		if (OCL_IsDeferredTaskListed(psGC, hTask))
		{
			OCL_UnlistDeferredTask(psGC, hTask);
			LMCSRVDestroyDeferredTask(hTask);
		}
		hTask = nullptr;
		OCLList*& psObjects = psGC->*psList->ppsList;
		if (psObjects != nullptr)
		{
			OCLListClearNodes(psObjects);
			free(psObjects);
			psObjects = nullptr;
		}
		LMCSRV_MUTEX& hMutex = psGC->*psList->phMutex;
		if (hMutex != nullptr)
		{
			LMCSRVDestroyMutex(hMutex);
			hMutex = nullptr;
		}
	}
}

// ---- Helpers nothing in the runtime calls ------------------------------------------------------

LMCSRV_ERROR OCL_FreeUnusedEventTask(void* pvEvent)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr || psGC->hMutex == nullptr || !OCL_LockGlobalMutex(psGC))
	{
		return LMCSRV_ERROR_RETRY;
	}
	uint32_t bFreed = 0;
	OCL_FreeUnusedEvent_Immediate(static_cast<cl_event>(pvEvent), &bFreed);
	OCL_UnlockGlobalMutex(psGC);
	return bFreed ? LMCSRV_OK : LMCSRV_ERROR_RETRY;
}

namespace {

// The body of "Free unused list" (data: a chain's first node).
LMCSRV_ERROR FreeListChainBody(void* pvFirst)
{
	for (auto* psNode = static_cast<OCLListNode*>(pvFirst); psNode != nullptr;)
	{
		OCLListNode* psNext = psNode->next;
		OCLListFreeNode(psNode);
		psNode = psNext;
	}
	return LMCSRV_OK;
}

} // namespace

uint32_t OCL_FreeUnusedLists(uint32_t ui32Count, OCLList* psFirst, ...)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr || psGC->psDevContext == nullptr)
	{
		return 0;
	}
	OCLList** ppsLists = static_cast<OCLList**>(calloc(ui32Count > 0 ? ui32Count : 1, sizeof(OCLList*)));
	if (ppsLists == nullptr)
	{
		return 0;
	}
	va_list args;
	va_start(args, psFirst);
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		ppsLists[i] = i == 0 ? psFirst : va_arg(args, OCLList*);
	}
	va_end(args);
	// One chain, joined in argument order; the lists keep their nodes until the task is queued.
	OCLListNode* psHead = nullptr;
	OCLListNode* psTail = nullptr;
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		OCLList* psList = ppsLists[i];
		if (psList == nullptr || psList->head == nullptr)
		{
			continue;
		}
		if (psTail == nullptr)
		{
			psHead = psList->head;
		}
		else
		{
			psTail->next = psList->head;
			psList->head->prev = psTail;
		}
		psTail = psList->tail;
	}
	const bool bQueued = psHead == nullptr ||
	                     LMCSRVQueueOneTimeDeferredTask(psGC->psDevContext->hConnection, FreeListChainBody, psHead, 0,
	                                                    2, "Free unused list") == LMCSRV_OK;
	for (uint32_t i = 0; i < ui32Count; i++)
	{
		OCLList* psList = ppsLists[i];
		if (psList == nullptr || psList->head == nullptr)
		{
			continue;
		}
		if (bQueued)
		{
			*psList = OCLList{nullptr, nullptr, 0};
		}
		else
		{
			// Cut the chain again: each list keeps its own nodes.
			psList->head->prev = nullptr;
			psList->tail->next = nullptr;
		}
	}
	free(ppsLists);
	return bQueued ? 1 : 0;
}

void OCL_ReleaseMemObjChain(OCLListNode* psFirst)
{
	for (OCLListNode* psNode = psFirst; psNode != nullptr;)
	{
		OCLListNode* psNext = psNode->next;
		auto* memobj = static_cast<cl_mem>(psNode->value);
		if (memobj != nullptr)
		{
			memobj->i32RefCount--;
			memobj->i32CommandRefCount--;
			if (!OCL_FreeUnusedMemObj(memobj, nullptr))
			{
				OCL_Log("Failed to free unused mem object.");
			}
		}
		OCLListFreeNode(psNode);
		psNode = psNext;
	}
}

LMCSRV_MUTEX* OCL_GetSyncPrimListMutex()
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr)
	{
		return nullptr;
	}
	LMCSRV_MUTEX* phMutex = OCL_MutexOnFirstUse(&psGC->hSyncPrimFreeListMutex);
	return *phMutex != nullptr ? phMutex : nullptr;
}

OCLEventSyncPrim* OCL_PopDeferredSyncPrim()
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	LMCSRV_MUTEX* phMutex = OCL_GetSyncPrimListMutex();
	if (phMutex == nullptr || psGC->psSyncPrimFreeList == nullptr)
	{
		return nullptr;
	}
	const OCLLeafLock sLock(*phMutex, "the sync-prim free list");
	OCLList* psList = psGC->psSyncPrimFreeList;
	if (!sLock.Held() || psList->head == nullptr)
	{
		return nullptr;
	}
	auto* psPrim = static_cast<OCLEventSyncPrim*>(psList->head->value);
	OCLListRemoveNodeAt(psList, psList->head);
	return psPrim;
}

namespace {

// Process-wide, zero at load and never freed.
struct RecordCache
{
	LMCSRV_MUTEX hMutex;
	uint32_t ui32Count;
	void* apvSlots[OCL_CACHE_RECORD_SLOTS];
};
RecordCache g_sRecordCache;

LMCSRV_MUTEX g_hStaticMutexA = nullptr;
LMCSRV_MUTEX g_hStaticMutexB = nullptr;
LMCSRV_MUTEX g_hStaticMutexC = nullptr;

} // namespace

void* OCL_CacheRecordGet()
{
	LMCSRV_MUTEX* phMutex = OCL_MutexOnFirstUse(&g_sRecordCache.hMutex);
	OCL_LockStaticMutex(phMutex);
	if (g_sRecordCache.ui32Count == 0)
	{
		while (g_sRecordCache.ui32Count < OCL_CACHE_RECORD_SLOTS)
		{
			void* pvRecord = calloc(1, OCL_CACHE_RECORD_SIZE);
			if (pvRecord == nullptr)
			{
				break;
			}
			g_sRecordCache.apvSlots[g_sRecordCache.ui32Count++] = pvRecord;
		}
	}
	void* pvRecord = nullptr;
	if (g_sRecordCache.ui32Count > 0)
	{
		pvRecord = g_sRecordCache.apvSlots[--g_sRecordCache.ui32Count];
		g_sRecordCache.apvSlots[g_sRecordCache.ui32Count] = nullptr;
	}
	OCL_UnlockStaticMutex(phMutex);
	return pvRecord;
}

void OCL_CacheRecordPut(void* pvRecord)
{
	if (pvRecord == nullptr)
	{
		return;
	}
	LMCSRV_MUTEX* phMutex = OCL_MutexOnFirstUse(&g_sRecordCache.hMutex);
	OCL_LockStaticMutex(phMutex);
	if (g_sRecordCache.ui32Count == OCL_CACHE_RECORD_SLOTS)
	{
		free(pvRecord);
	}
	else
	{
		// Handed out zero-filled, as the refill makes them.
		std::memset(pvRecord, 0, OCL_CACHE_RECORD_SIZE);
		g_sRecordCache.apvSlots[g_sRecordCache.ui32Count++] = pvRecord;
	}
	OCL_UnlockStaticMutex(phMutex);
}

uint32_t OCL_CacheRecordCount() { return g_sRecordCache.ui32Count; }

LMCSRV_MUTEX* OCL_GetStaticMutexA() { return OCL_MutexOnFirstUse(&g_hStaticMutexA); }
LMCSRV_MUTEX* OCL_GetStaticMutexB() { return OCL_MutexOnFirstUse(&g_hStaticMutexB); }
LMCSRV_MUTEX* OCL_GetStaticMutexC() { return OCL_MutexOnFirstUse(&g_hStaticMutexC); }

uint32_t OCL_LockStaticMutex(LMCSRV_MUTEX* phMutex)
{
	if (phMutex == nullptr || *phMutex == nullptr)
	{
		return 0;
	}
	return OCL_LockLeafMutex(*phMutex, "a process-wide mutex") ? 1 : 0;
}

uint32_t OCL_UnlockStaticMutex(LMCSRV_MUTEX* phMutex)
{
	if (phMutex == nullptr || *phMutex == nullptr)
	{
		return 0;
	}
	return LMCSRVUnlockMutex(*phMutex) == LMCSRV_OK ? 1 : 0;
}
