// Deferred freeing; see ocl_deferred.h. One table row per kind, one queuing routine and one task
// body for all of them.
#include "opencl/runtime/ocl_deferred.h"

#include <cstdlib>

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_program.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_sampler.h"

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

// One queued free. The records form one list, read and changed under the global mutex only.
struct DeferredFree
{
	const DeferredKind* psKind;
	void* pvObject;
	LMCSRV_DEFERRED_TASK hTask;
	DeferredFree* psNext;
};

DeferredFree* g_psPending = nullptr;

DeferredFree* FindPending(void* pvObject)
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
// object is still held. A free that fails is not tried again (the object cannot be freed safely,
// and a task that retried for ever would hold tear-down up for ever).
LMCSRV_ERROR DeferredFreeBody(void* pvData)
{
	auto* psFree = static_cast<DeferredFree*>(pvData);
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr || psGC->hMutex == nullptr)
	{
		return LMCSRV_ERROR_RETRY;
	}
	LMCSRVLockMutex(psGC->hMutex);
	uint32_t bFreed = 0;
	const uint32_t bDone = psFree->psKind->pfnFree(psFree->pvObject, &bFreed);
	if (bDone && !bFreed)
	{
		LMCSRVUnlockMutex(psGC->hMutex);
		return LMCSRV_ERROR_RETRY;
	}
	if (!bDone)
	{
		OCL_Log("Failed to free unused %s %p.", psFree->psKind->pszKindName, psFree->pvObject);
	}
	Unlink(psFree);
	// Tear-down takes the handle out of the list before it waits for the task, and destroys it
	// itself; otherwise the task ends here.
	int bListed = 0;
	OCL_DeferredTaskListRemove(&psGC->sDeferredTaskList, psFree->hTask, &bListed);
	if (bListed)
	{
		LMCSRVDestroyDeferredTask(psFree->hTask);
	}
	free(psFree);
	LMCSRVUnlockMutex(psGC->hMutex);
	return LMCSRV_OK;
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
		if (LMCSRVCreateDeferredTask(&psFree->hTask, DeferredFreeBody, psFree, 0, 0, sKind.pszTaskName) == LMCSRV_OK)
		{
			if (OCL_DeferredTaskListAppend(&psGC->sDeferredTaskList, psFree->hTask))
			{
				psFree->psNext = g_psPending;
				g_psPending = psFree;
				bQueued = LMCSRVQueueDeferredTask(psGC->psDevContext->hConnection, psFree->hTask) == LMCSRV_OK;
				if (!bQueued)
				{
					Unlink(psFree);
					OCL_DeferredTaskListRemove(&psGC->sDeferredTaskList, psFree->hTask);
				}
			}
			if (!bQueued)
			{
				LMCSRVDestroyDeferredTask(psFree->hTask);
			}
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

} // namespace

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

uint32_t OCL_DeferredFreesPending()
{
	uint32_t ui32Count = 0;
	for (DeferredFree* psAt = g_psPending; psAt != nullptr; psAt = psAt->psNext)
	{
		ui32Count++;
	}
	return ui32Count;
}
