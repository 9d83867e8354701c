// The progress task; see ocl_progress.h.
#include "opencl/runtime/ocl_progress.h"

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_graph.h"
#include "opencl/runtime/ocl_list.h"
#include "opencl/runtime/ocl_queue.h"

namespace {

// The number of the latest task made, in the whole process (a record brought up again makes its
// own task): a task's body is given its number, and does its work only while the global context
// holds the task of that number. Under the global mutex.
uintptr_t g_uiLastTaskNumber = 0;
// Whether the exit handler of the task work is registered (OCL_QuiesceTaskWorkAtExit): once the
// process ends, the task touches nothing (the services' firmware and worker threads go then).
// Under the global mutex.
bool g_bExitHandlerSet = false;

bool IsCurrent(const OCLContext* psGC, void* pvNumber)
{
	return psGC->hProgressTask != nullptr && psGC->uiProgressTaskNumber == reinterpret_cast<uintptr_t>(pvNumber);
}

// Whether a flush of the context has commands to take: woken ones, or the rest of a take its last
// flush stopped before finishing.
bool TakeDue(const _cl_context* context)
{
	return context->psCommandGraph->ui32WokenCount != 0 || context->psCommandGraph->bTakeAgain;
}

// Retires what completed in every context and flushes those where that woke commands held behind
// it or a flush left its take unfinished. A retirement may free its context (the last commands of
// a released one) and a flush may drop the global mutex (another context may go meanwhile): each is
// looked up again before it is used.
void CarryEveryContextForward(OCLContext* psGC)
{
	OCL_ForEachListedContext(&psGC->sContextList, [psGC](cl_context context) {
		OCL_RetireCompletedCommands(context);
		if (OCL_ContextListFind(psGC->sContextList, context) != nullptr && TakeDue(context) &&
		    OCL_FlushCommands(context) != CL_SUCCESS)
		{
			OCL_Log("Failed to flush command queue.");
		}
	});
}

LMCSRV_ERROR CarryForward(void* pvNumber)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return LMCSRV_OK;
	}
	if (!IsCurrent(psGC, pvNumber))
	{
		// Taken by a tear-down, which destroys it: nothing of it is the global context's any more.
		OCL_LeaveGlobalContext(psGC);
		return LMCSRV_OK;
	}
	CarryEveryContextForward(psGC);
	const bool bAgain = OCL_WorkInFlight(psGC) != 0;
	if (!bAgain)
	{
		psGC->bProgressQueued = 0;
	}
	// The application callbacks the retirement made due (destructor callbacks of objects it freed)
	// run here, on the worker, once the mutex is given back.
	OCL_LeaveGlobalContext(psGC);
	return bAgain ? LMCSRV_ERROR_RETRY : LMCSRV_OK;
}

// The task body: the work with this thread marked as the worker, unless the process is ending.
LMCSRV_ERROR ProgressBody(void* pvNumber)
{
	if (!OCL_StartTaskWork())
	{
		return LMCSRV_OK;
	}
	OCL_EnterDeferredWorkerBody();
	const LMCSRV_ERROR eResult = CarryForward(pvNumber);
	OCL_LeaveDeferredWorkerBody();
	OCL_EndTaskWork();
	return eResult;
}

// The global context's task, made and listed when it has none: 1 / 0 (logged).
uint32_t PrepareTask(OCLContext* psGC)
{
	if (psGC->hProgressTask != nullptr)
	{
		return 1;
	}
	const uintptr_t uiNumber = ++g_uiLastTaskNumber;
	void* pvNumber = reinterpret_cast<void*>(uiNumber);
	LMCSRV_DEFERRED_TASK hTask = nullptr;
	if (LMCSRVCreateDeferredTask(&hTask, ProgressBody, pvNumber, 1, 0, "Carry flushed work forward") != LMCSRV_OK)
	{
		OCL_Log("%s: Failed to create the progress task", "OCL_CarryWorkForward");
		return 0;
	}
	if (!OCL_ListDeferredTask(psGC, hTask, ProgressBody, pvNumber))
	{
		OCL_Log("%s: Failed to add the progress task to the list", "OCL_CarryWorkForward");
		LMCSRVDestroyDeferredTask(hTask);
		return 0;
	}
	psGC->hProgressTask = hTask;
	psGC->uiProgressTaskNumber = uiNumber;
	psGC->bProgressQueued = 0;
	OCL_QuiesceTaskWorkAtExit(&g_bExitHandlerSet);
	return 1;
}

}  // namespace

uint32_t OCL_WorkInFlight(OCLContext* psGC)
{
	for (OCLListNode* psEntry = OCL_ContextListHead(psGC->sContextList); psEntry != nullptr; psEntry = psEntry->next)
	{
		const auto* context = static_cast<const _cl_context*>(psEntry->value);
		if (TakeDue(context))
		{
			return 1;
		}
		for (const OCLList& sRunning : context->asRunning)
		{
			if (!OCL_CommandListIsEmpty(sRunning))
			{
				return 1;
			}
		}
	}
	return 0;
}

void OCL_CarryWorkForward(OCLContext* psGC)
{
	if (psGC->bProgressQueued || psGC->psDevContext == nullptr || !OCL_WorkInFlight(psGC) || !PrepareTask(psGC))
	{
		return;
	}
	if (LMCSRVQueueDeferredTask(psGC->psDevContext->hConnection, psGC->hProgressTask) != LMCSRV_OK)
	{
		OCL_Log("%s: Failed to queue the progress task", "OCL_CarryWorkForward");
		return;
	}
	psGC->bProgressQueued = 1;
}

void OCL_ProgressTaskTaken(OCLContext* psGC, LMCSRV_DEFERRED_TASK hTask)
{
	if (hTask != nullptr && hTask == psGC->hProgressTask)
	{
		psGC->hProgressTask = nullptr;
		psGC->uiProgressTaskNumber = 0;
		psGC->bProgressQueued = 0;
	}
}

void OCL_ProgressTearDown(OCLContext* psGC)
{
	// Tear-down has waited for and destroyed every listed task; one still listed here (a set-up
	// undone) is destroyed all the same, taken off the worker's queue.
	LMCSRV_DEFERRED_TASK hTask = psGC->hProgressTask;
	if (OCL_IsDeferredTaskListed(psGC, hTask))
	{
		OCL_UnlistDeferredTask(psGC, hTask);
		LMCSRVDestroyDeferredTask(hTask);
	}
	psGC->hProgressTask = nullptr;
	psGC->uiProgressTaskNumber = 0;
	psGC->bProgressQueued = 0;
}
