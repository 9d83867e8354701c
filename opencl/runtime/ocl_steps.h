// The runtime's one way to run a set-up sequence: a table of {name, do, undo} rows run in order by
// one runner, with one reverse unwinder shared by a failed set-up and by the tear-down.
//
// A row's do returns 0 on success or a non-zero code, after logging its own message; a failed do
// leaves nothing of its own step behind. On a failure the runner reports the step as
// "%s returned error [%x]!" with its name, then unwinds: the failed step's "FAILED_<name>" label,
// and for each earlier step in reverse order its undo and its label. A row without a name is
// silent (its messages are its own). Each undo releases what its do made and skips what is null,
// so the tear-down is the same reverse walk over every row.
//
// Calls only the runtime's log routine.
#pragma once

#include <cstddef>
#include <cstdint>

template <typename Ctx>
struct OCLSetupStep
{
	const char* pszName;            // step name, or null for a silent row
	uint32_t (*pfnDo)(Ctx* psCtx);  // 0 on success
	void (*pfnUndo)(Ctx* psCtx);    // may be null
};

// Logs the label of one unwound step ("FAILED_<name>"); nothing for a silent row.
void OCL_LogStepLabel(const char* pszName);
// Logs "%s returned error [%x]!" for a failed step; nothing for a silent row.
void OCL_LogStepError(const char* pszName, uint32_t ui32Error);

// Undoes the first ui32Done rows in reverse order; with bLabels each row's label is logged after
// its undo.
template <typename Ctx, size_t N>
void OCL_UndoSetupSteps(const OCLSetupStep<Ctx> (&asSteps)[N], Ctx* psCtx, size_t uiDone, bool bLabels)
{
	for (size_t i = uiDone < N ? uiDone : N; i-- > 0;)
	{
		if (asSteps[i].pfnUndo != nullptr)
		{
			asSteps[i].pfnUndo(psCtx);
		}
		if (bLabels)
		{
			OCL_LogStepLabel(asSteps[i].pszName);
		}
	}
}

// Runs every row; on the first failure reports and unwinds it and returns its code. 0 when all
// rows succeeded.
template <typename Ctx, size_t N>
uint32_t OCL_RunSetupSteps(const OCLSetupStep<Ctx> (&asSteps)[N], Ctx* psCtx)
{
	for (size_t i = 0; i < N; i++)
	{
		const uint32_t ui32Error = asSteps[i].pfnDo(psCtx);
		if (ui32Error == 0)
		{
			continue;
		}
		OCL_LogStepError(asSteps[i].pszName, ui32Error);
		OCL_LogStepLabel(asSteps[i].pszName);
		OCL_UndoSetupSteps(asSteps, psCtx, i, true);
		return ui32Error;
	}
	return 0;
}
