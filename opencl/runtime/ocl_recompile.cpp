// Recompiled kernel variants: records, argument facts, the ring, the recompile task; see
// ocl_recompile.h.
#include "opencl/runtime/ocl_recompile.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "opencl/runtime/ocl_blobcache.h"
#include "opencl/runtime/ocl_compiler.h"
#include "opencl/runtime/ocl_deferred.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_kernel.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_program.h"

namespace {

// Picks a kernel variant specialised to a launch's arguments and geometry, and has one made when
// none fits. Setting arguments captures facts whose hashes fold into an argument key; launch
// set-up folds in the local size and, where tracked, the global geometry, then looks the result up
// in the record's ring. On a miss, a private copy of the record goes to a deferred task, which
// compiles without the global mutex and then takes it to fill the ring and the blob cache. The
// pending count ties the two sides together: it rises before a task exists and drops once its
// variant is in the ring or the task has given up.
constexpr char kVersionText[] = "1.6@5190274";
// Hashed by OCL_CaptureRecompileArg in place of a value. The text is the same for each unaliased
// buffer, so only the argument's name and index tell two such facts apart.
constexpr char kNotAliasedText[] = "ThisPointerIsNotAliased";
// Largest __local size recorded as a fact. 4096 itself still qualifies; anything above it at
// capture ends the tracking of that argument.
constexpr uint32_t kMaxLocalFact = 4096;
// Kernel description flags: the kernel reads its global size or offset; its image arguments'
// height and width matter.
constexpr uint32_t kFlagsGlobalGeometry = 0x52;
constexpr uint32_t kFlagImageHeight = 0x80;
constexpr uint32_t kFlagImageWidth = 0x100;

LMCSRV_MUTEX* RecompileMutex() { return OCL_GetRecompileMutex(); }

// ---- Process exit ---------------------------------------------------------------------------------
// The first recompile scheduled registers the exit handler of the runtime's task work
// (OCL_QuiesceTaskWorkAtExit). Kernel creation has used the blob cache by then, so the handler runs
// before that cache's own exit handlers. Under the global mutex.
bool g_bExitHandlerSet = false;

// The pending count is changed under the recompile mutex and read without it, to decide whether
// a ring read needs the mutex.
uint32_t Pending(const OCLRecompileInfo* psInfo) { return __atomic_load_n(&psInfo->ui32PendingTasks, __ATOMIC_ACQUIRE); }

// A delta of -1 becomes 0xFFFFFFFF, and the wrapping unsigned addition then takes one off. Holding
// the mutex keeps the change from landing in the middle of a ring search or insertion.
void AddPending(OCLRecompileInfo* psInfo, int32_t i32Delta)
{
	OCL_UnderMutex(*RecompileMutex(), "the recompile mutex", [&] {
		return __atomic_add_fetch(&psInfo->ui32PendingTasks, static_cast<uint32_t>(i32Delta), __ATOMIC_RELEASE);
	});
}

// Without a global context each hint reads as 0, that is, switched off.
uint32_t Hint(OCL_APPHINT eHint)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	return psGC != nullptr ? psGC->aui32AppHints[eHint] : 0;
}

// A null text is passed on with length 0, so strlen never sees it.
uint32_t HashText(const char* pszText, uint32_t ui32Seed)
{
	return OCL_HashBytes(pszText, pszText != nullptr ? static_cast<uint32_t>(strlen(pszText)) : 0, ui32Seed);
}

// Returns a malloc copy that the caller must free. Null means either a null source or a failed
// allocation, so a caller that must tell them apart checks the source as well, as MakeTaskCopy
// does.
template <typename T>
T* CopyBytes(const T* pvSource, size_t uiSize)
{
	if (pvSource == nullptr)
	{
		return nullptr;
	}
	// malloc(0) may return null, which would look like a failure, so an empty source still gets
	// one byte.
	void* pvCopy = malloc(uiSize != 0 ? uiSize : 1);
	if (pvCopy != nullptr)
	{
		memcpy(pvCopy, pvSource, uiSize);
	}
	return static_cast<T*>(pvCopy);
}

// Only a buffer object qualifies, and neither a sub-buffer nor a buffer that has sub-buffers does.
// A buffer without object data counts as whole.
bool IsWholeBuffer(cl_mem memobj)
{
	if (memobj == nullptr || memobj->eObjectType != CL_MEM_OBJECT_BUFFER)
	{
		return false;
	}
	const auto* psBuffer = static_cast<const OCLBufferData*>(memobj->pvObjectData);
	return psBuffer == nullptr || (psBuffer->psParent == nullptr && OCL_MemObjListIsEmpty(psBuffer->sSubBuffers));
}

// An image argument's level-0 width and height, when it has exactly one level.
bool SingleLevelImageSize(cl_mem memobj, uint32_t* pui32Width, uint32_t* pui32Height)
{
	if (memobj == nullptr || !OCL_IsImageType(memobj->eObjectType))
	{
		return false;
	}
	const OCLImageData* psImage = OCL_GetImageData(memobj);
	// On a false return the outputs keep their old values, so callers may use them only after
	// true.
	if (psImage == nullptr || psImage->ui32LevelCount != 1 || psImage->psLevels == nullptr)
	{
		return false;
	}
	*pui32Width = psImage->psLevels[0].ui32Width;
	*pui32Height = psImage->psLevels[0].ui32Height;
	return true;
}

// How an argument is tracked, from its description and the hints.
void InitArg(const OCLKernelDesc& sKernelDesc, const OCLKernelArgDesc& sDesc, OCLRecompileArg* psArg)
{
	// The entry was zeroed by calloc, so each early return leaves the argument untracked.
	if (!sDesc.bUsed)
	{
		return;
	}
	// Depends on the order of the kinds: whatever is numbered up to OCL_ARG_KIND_IMAGE3D is
	// handled as an image.
	if (sDesc.ui32Kind <= OCL_ARG_KIND_IMAGE3D)
	{
		if (Hint(OCL_APPHINT_RECOMPILE_IMAGE_DIM))
		{
			psArg->ui32FactKind = OCL_RECOMPILE_FACT_IMAGE_DIM;
			// When the kernel's flags name neither dimension, the image's size never enters the
			// key, and different sizes share a variant.
			psArg->bTracked = (sKernelDesc.ui32Flags & (kFlagImageHeight | kFlagImageWidth)) != 0 ? 1 : 0;
		}
		return;
	}
	if (sDesc.ui32Kind != OCL_ARG_KIND_DATA)
	{
		return;
	}
	// The starting values serve pointers other than __local ones. The branches replace the fact
	// and its hint together, so each sort can be switched off alone: an int passed by value
	// becomes a constant fact under OCL_APPHINT_RECOMPILE_ARGS.
	uint32_t ui32Kind = OCL_RECOMPILE_FACT_NOT_ALIASED;
	OCL_APPHINT eHint = OCL_APPHINT_RECOMPILE_ALIAS;
	if (sDesc.ui32AddressQualifier == OCL_ARG_ADDRESS_LOCAL)
	{
		ui32Kind = OCL_RECOMPILE_FACT_LOCAL_SIZE;
		eHint = OCL_APPHINT_RECOMPILE_LOCAL_MEMORY;
	}
	else if (!sDesc.bPointer || sDesc.bByValue)
	{
		ui32Kind = OCL_RECOMPILE_FACT_CONSTANT;
		eHint = OCL_APPHINT_RECOMPILE_ARGS;
	}
	psArg->bTracked = Hint(eHint) != 0 ? 1 : 0;
	psArg->ui32FactKind = psArg->bTracked ? ui32Kind : OCL_RECOMPILE_FACT_NONE;
}

// Whether argument i's current value still has its recorded fact.
uint32_t ArgHolds(const OCLRecompileInfo* psInfo, uint32_t i)
{
	const OCLRecompileArg& sEntry = psInfo->psArgs[i];
	cl_kernel kernel = psInfo->psKernel;
	const OCLKernelArg* psArg = kernel->ppsArgs[i];
	switch (sEntry.ui32FactKind)
	{
	case OCL_RECOMPILE_FACT_CONSTANT:
		// The sizes are compared before the bytes, so memcmp stays inside both buffers.
		return psArg->pui8ByValue != nullptr && sEntry.pvValue != nullptr && psArg->ui32Size == sEntry.ui32ValueSize &&
		               memcmp(psArg->pui8ByValue, sEntry.pvValue, sEntry.ui32ValueSize) == 0
		           ? 1
		           : 0;
	case OCL_RECOMPILE_FACT_LOCAL_SIZE:
		return psArg->ui32Size == sEntry.ui32Fact1 ? 1 : 0;
	case OCL_RECOMPILE_FACT_IMAGE_DIM: {
		uint32_t ui32Width = 0;
		uint32_t ui32Height = 0;
		if (!SingleLevelImageSize(psArg->psMemObj, &ui32Width, &ui32Height))
		{
			return 0;
		}
		const uint32_t ui32Flags = psInfo->psKernelDesc->ui32Flags;
		// A dimension that the flags do not name is ignored. With only the width flag set, a
		// change from 64x64 to 64x32 still holds.
		return (!(ui32Flags & kFlagImageWidth) || ui32Width == sEntry.ui32Fact1) &&
		               (!(ui32Flags & kFlagImageHeight) || ui32Height == sEntry.ui32Fact2)
		           ? 1
		           : 0;
	}
	case OCL_RECOMPILE_FACT_NOT_ALIASED:
		return IsWholeBuffer(psArg->psMemObj) ? 1 : 0;
	default:
		// With nothing to compare, the last answer is repeated, so OCL_UpdateRecompileArg sees no
		// change.
		return sEntry.bHolds;
	}
}

void FreeArgEntries(OCLRecompileInfo* psInfo)
{
	// The array may be null here: MakeTaskCopy also comes this way when its own allocation failed.
	for (uint32_t i = 0; psInfo->psArgs != nullptr && i < psInfo->ui32NumArgs; i++)
	{
		free(psInfo->psArgs[i].pvValue);
	}
	free(psInfo->psArgs);
	psInfo->psArgs = nullptr;
}

// ---- Task copies ----------------------------------------------------------------------------------

// A task copy owns its entries, the value copies of the constants it specialises on, and its own
// copies of the kernel name, the build options and the recompilation input, so that nothing the
// application thread changes or frees meanwhile is read by the worker.
void FreeTaskCopy(OCLRecompileInfo* psCopy)
{
	FreeArgEntries(psCopy);
	free(const_cast<char*>(psCopy->pszKernelName));
	free(const_cast<char*>(psCopy->pszOptions));
	free(const_cast<uint8_t*>(psCopy->pui8RecompileInput));
	free(psCopy);
}

OCLRecompileInfo* MakeTaskCopy(const OCLRecompileInfo* psInfo, uint32_t ui32Key)
{
	auto* psCopy = static_cast<OCLRecompileInfo*>(malloc(sizeof(OCLRecompileInfo)));
	if (psCopy == nullptr)
	{
		return nullptr;
	}
	*psCopy = *psInfo;
	psCopy->ui32VariantKey = ui32Key;
	// The task reaches the live ring and pending count through this pointer; the ones inside the
	// copy are only a snapshot from the time of scheduling.
	psCopy->psParent = const_cast<OCLRecompileInfo*>(psInfo);
	// The struct copy above brought over pointers that belong to the record and its kernel. All
	// four are cleared before anything can fail, or FreeTaskCopy would free memory the copy does
	// not own.
	psCopy->psArgs = nullptr;
	psCopy->pszKernelName = nullptr;
	psCopy->pszOptions = nullptr;
	psCopy->pui8RecompileInput = nullptr;
	bool bOK = true;
	if (psInfo->ui32NumArgs != 0)
	{
		// Zeroed, so that after a failure halfway through the loop the entries not yet reached
		// hold null values, which free accepts.
		psCopy->psArgs = static_cast<OCLRecompileArg*>(calloc(psInfo->ui32NumArgs, sizeof(OCLRecompileArg)));
		bOK = psCopy->psArgs != nullptr;
	}
	for (uint32_t i = 0; bOK && i < psInfo->ui32NumArgs; i++)
	{
		const OCLRecompileArg& sEntry = psInfo->psArgs[i];
		psCopy->psArgs[i] = sEntry;
		psCopy->psArgs[i].pvValue = nullptr;
		// Only a constant that still holds is specialised on, so only its value is copied; other
		// entries keep a null value.
		if (sEntry.bHolds && sEntry.bTracked && sEntry.ui32FactKind == OCL_RECOMPILE_FACT_CONSTANT)
		{
			psCopy->psArgs[i].pvValue = CopyBytes(sEntry.pvValue, sEntry.ui32ValueSize);
			// A null copy is a failure only when there was something to copy.
			bOK = psCopy->psArgs[i].pvValue != nullptr || sEntry.pvValue == nullptr;
		}
	}
	if (bOK && psInfo->pszKernelName != nullptr)
	{
		psCopy->pszKernelName = CopyBytes(psInfo->pszKernelName, strlen(psInfo->pszKernelName) + 1);
		bOK = psCopy->pszKernelName != nullptr;
	}
	if (bOK && psInfo->pszOptions != nullptr)
	{
		psCopy->pszOptions = CopyBytes(psInfo->pszOptions, strlen(psInfo->pszOptions) + 1);
		bOK = psCopy->pszOptions != nullptr;
	}
	if (bOK && psInfo->pui8RecompileInput != nullptr)
	{
		psCopy->pui8RecompileInput = CopyBytes(psInfo->pui8RecompileInput, psInfo->ui32RecompileInputSize);
		bOK = psCopy->pui8RecompileInput != nullptr;
	}
	if (!bOK)
	{
		FreeTaskCopy(psCopy);
		return nullptr;
	}
	return psCopy;
}

// Schedules the recompile of the record for the key: null either way (the launch runs the
// application kernel).
cl_kernel ScheduleRecompile(OCLRecompileInfo* psInfo, uint32_t ui32Key)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	OCLRecompileInfo* psCopy = MakeTaskCopy(psInfo, ui32Key);
	if (psCopy == nullptr || psGC == nullptr || psGC->psDevContext == nullptr)
	{
		if (psCopy != nullptr)
		{
			FreeTaskCopy(psCopy);
		}
		return nullptr;
	}
	// Raised before the task exists, so ring searches already take the recompile mutex by the time
	// a worker could change the ring. Each failure path below takes it back.
	AddPending(psInfo, 1);
	LMCSRV_DEFERRED_TASK hTask = nullptr;
	if (LMCSRVCreateDeferredTask(&hTask, OCL_RecompileKernelTask, psCopy, 0, 0, "Recompile Kernel") != LMCSRV_OK)
	{
		AddPending(psInfo, -1);
		OCL_Log("%s: Failed to create recompile kernel task", "OCL_RecompileGetKernel");
		FreeTaskCopy(psCopy);
		return nullptr;
	}
	// Listed before it is queued: tear-down waits for every listed task, so a task that could not
	// be listed is never run (it would outlive the runtime it reads).
	if (!OCL_ListDeferredTask(psGC, hTask, OCL_RecompileKernelTask, psCopy))
	{
		OCL_Log("%s: Failed to add deferred recompile handle to the list", "OCL_RecompileGetKernel");
		LMCSRVDestroyDeferredTask(hTask);
		AddPending(psInfo, -1);
		FreeTaskCopy(psCopy);
		return nullptr;
	}
	OCL_QuiesceTaskWorkAtExit(&g_bExitHandlerSet);
	// The task's reference on the application kernel is taken before the task can run.
	OCL_RetainKernel(psInfo->psKernel);
	if (LMCSRVQueueDeferredTask(psGC->psDevContext->hConnection, hTask) != LMCSRV_OK)
	{
		OCL_Log("%s: Failed to queue recompile kernel task", "OCL_RecompileGetKernel");
		// Taken off the list before it is destroyed, or tear-down could wait on a dead handle.
		OCL_UnlistDeferredTask(psGC, hTask);
		LMCSRVDestroyDeferredTask(hTask);
		AddPending(psInfo, -1);
		FreeTaskCopy(psCopy);
		// Gives back the reference taken just before queueing; the earlier failure paths had none
		// to give back.
		OCL_ReleaseKernel(psInfo->psKernel, 0);
		return nullptr;
	}
	// The task cannot have run: its body takes the global mutex, which the caller holds.
	psInfo->psKernel->hLastRecompileTask = hTask;
	return nullptr;
}

// The variant program of a task, made by the compiler module: null (logged) when it made none.
OCLCompiledProgram* RecompileProgram(OCLRecompileInfo* psCopy)
{
	auto* psProgram = static_cast<OCLCompiledProgram*>(calloc(1, sizeof(OCLCompiledProgram)));
	if (psProgram == nullptr)
	{
		OCL_Log("OCL Recompile: Could not allocate computeprogram");
		return nullptr;
	}
	psProgram->bVariant = 1;
	OCLCompilerArgs sArgs{};
	uint32_t ui32Made = 0;
	const OCLCompilerFuncs* psFuncs = OCL_GetCompilerFuncs();
	if (psFuncs != nullptr &&
	    OCL_InitCompilerArgs(&sArgs, 0, nullptr, nullptr, nullptr, nullptr, 0, psCopy->pszOptions, 0))
	{
		sArgs.psResult = psProgram;
		// The task calls this before it takes the global mutex, so application threads are not
		// held up while the kernel compiles. The compiler mutex keeps calls into the module apart.
		ui32Made = OCL_UnderMutex(*OCL_GetCompilerMutex(), "the compiler mutex",
		                          [&] { return psFuncs->pfnRecompileKernel(&sArgs, psCopy); });
	}
	// From here on the module's own release frees it (the record too).
	psProgram->ui32OwnedByRuntime = 0;
	if (ui32Made == 0)
	{
		OCL_Log("OCL Recompile: Could not recompile the kernel, llvm");
	}
	else if (OCL_FinaliseKernel(psProgram, 0) != 0)
	{
		OCL_Log("OCL Recompile: Could not recompile the kernel, finalise");
		ui32Made = 0;
	}
	// Both failures meet here. With the module present, its own release frees the program and
	// whatever was attached to it; without the module nothing was attached, and a plain free is
	// enough.
	if (ui32Made == 0)
	{
		if (psFuncs != nullptr)
		{
			OCL_ReleaseCompiledProgram(psProgram);
		}
		else
		{
			free(psProgram);
		}
		return nullptr;
	}
	return psProgram;
}

// Installs the task's program (under the global mutex): a variant of the base kernel when an
// application still holds it, else only the cache entries. The pending count drops exactly once,
// here or in the caller.
void InstallVariant(OCLRecompileInfo* psCopy, OCLCompiledProgram* psProgram, uint32_t* pbPendingDropped)
{
	OCLRecompileInfo* psInfo = psCopy->psParent;
	cl_kernel base = psCopy->psKernel;
	const uint32_t ui32Key = psCopy->ui32VariantKey;
	uint32_t aui32Keys[OCL_RECOMPILE_RING_SIZE];
	cl_kernel variant = nullptr;
	// The task holds one reference itself, so a count of 2 or more means that someone else still
	// has the kernel. At 1, no kernel object is made for the variant.
	if (OCL_GetKernelRefCount(base) >= 2)
	{
		variant = OCL_CreateKernel(nullptr, nullptr, nullptr, psProgram, base);
		if (variant == nullptr)
		{
			// No kernel took the program over, so it is released here. The flag stays 0, which
			// leaves the pending count to the caller.
			OCL_ReleaseCompiledProgram(psProgram);
			return;
		}
	}
	// Called even when the variant is null: the insertion also drops the pending count and yields
	// the key list that is stored below.
	OCL_RecompileRingInsert(variant, psInfo, 1, ui32Key, aui32Keys);
	*pbPendingDropped = 1;
	// Stored whether or not a kernel was made, so a later creation of the same kernel can load the
	// variant by its key.
	OCL_StoreVariantBlob(psProgram, ui32Key);
	OCL_StoreKernelHashList(aui32Keys, OCL_RECOMPILE_RING_SIZE, OCL_KernelHashListKey(psInfo->ui32ProgramKey));
	// A variant keeps the program. Without one it is released here, after its blob has been
	// written.
	if (variant == nullptr)
	{
		OCL_ReleaseCompiledProgram(psProgram);
	}
}

} // namespace

LMCSRV_MUTEX* OCL_GetRecompileMutex()
{
	static LMCSRV_MUTEX hMutex = nullptr;
	return OCL_MutexOnFirstUse(&hMutex);
}

uint32_t OCL_FoldRecompileWord(uint32_t ui32Hash, uint32_t ui32Word)
{
	for (uint32_t i = 0; i < 4; i++)
	{
		// The cast through int8_t makes a byte of 0xFF count as -1. Folding 0x000000FF into 1
		// gives 1 x 31 - 1 = 30, then 930, 28830 and 893730 for the three zero bytes.
		ui32Hash = ui32Hash * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(ui32Word >> (8 * i))));
	}
	return ui32Hash;
}

OCLRecompileInfo* OCL_CreateRecompileInfo(cl_kernel kernel)
{
	auto* psInfo = static_cast<OCLRecompileInfo*>(calloc(1, sizeof(OCLRecompileInfo)));
	if (psInfo == nullptr)
	{
		OCL_Log("OCL Recompile: Could not allocate memory for recompile");
		return nullptr;
	}
	cl_program program = kernel->psProgram;
	OCLCompiledProgram* psCompiled = program->psCompiled;
	uint32_t ui32Key = psCompiled->ui32ProgramKey;
	// A key of 0 means not computed yet. It is made from the source once and kept in the compiled
	// program, so the program's other kernels reuse it.
	if (ui32Key == 0 && program->pszSource != nullptr)
	{
		ui32Key = OCL_HashBytes(program->pszSource, program->ui32SourceLength, 0);
		psCompiled->ui32ProgramKey = ui32Key;
	}
	// Each hash seeds the next: program, version text, build options, kernel name. Changing the
	// version text therefore changes the hash list key and the variant keys built on it, and blobs
	// stored under the old ones are no longer looked up.
	ui32Key = OCL_HashBytes(kVersionText, sizeof(kVersionText) - 1, ui32Key);
	if (program->pszBuildOptions != nullptr)
	{
		ui32Key = HashText(program->pszBuildOptions, ui32Key);
	}
	psInfo->ui32ProgramKey = HashText(kernel->pszName, ui32Key);
	// Borrowed, like the options and the recompilation input below: they belong to the kernel and
	// its program, and OCL_FreeRecompileInfo leaves them alone. The record must not outlive them.
	psInfo->pszKernelName = kernel->pszName;
	psInfo->pszOptions = program->pszBuildOptions;
	psInfo->ui32NumArgs = kernel->ui32NumArgs;
	psInfo->pui8RecompileInput = psCompiled->pui8IR;
	psInfo->ui32RecompileInputSize = psCompiled->ui32IRSize;
	psInfo->aui32ProgramWords[0] = psCompiled->ui32Word3;
	psInfo->aui32ProgramWords[1] = psCompiled->ui32ProgramWord;
	psInfo->psKernel = kernel;
	psInfo->psKernelDesc = kernel->psDesc;
	// Without arguments OCL_UpdateRecompileArg never gets to compute the key, so it is set here to
	// what folding no facts would give.
	if (kernel->ui32NumArgs == 0)
	{
		psInfo->ui32ArgKey = psInfo->ui32ProgramKey;
		return psInfo;
	}
	psInfo->psArgs = static_cast<OCLRecompileArg*>(calloc(kernel->ui32NumArgs, sizeof(OCLRecompileArg)));
	if (psInfo->psArgs == nullptr)
	{
		OCL_Log("OCL Recompile: Could not allocate memory for recompile");
		free(psInfo);
		return nullptr;
	}
	for (uint32_t i = 0; i < kernel->ui32NumArgs; i++)
	{
		InitArg(*kernel->psDesc, kernel->psArgDescs[i], &psInfo->psArgs[i]);
	}
	return psInfo;
}

void OCL_FreeRecompileInfo(OCLRecompileInfo* psInfo)
{
	if (psInfo == nullptr)
	{
		return;
	}
	FreeArgEntries(psInfo);
	free(psInfo);
}

void OCL_ReleaseRecompileVariants(OCLRecompileInfo* psInfo)
{
	for (uint32_t i = 0; i < OCL_RECOMPILE_RING_SIZE; i++)
	{
		cl_kernel variant = psInfo->apsRingKernels[i];
		// The slot is emptied before the release, so the ring never points at a freed kernel.
		psInfo->apsRingKernels[i] = nullptr;
		if (variant != nullptr)
		{
			// A launch may still hold the variant: it must not reach the values freed with the base.
			variant->ppsArgs = nullptr;
			OCL_ReleaseKernel(variant, 0);
		}
	}
}

void OCL_LoadKernelVariants(OCLRecompileInfo* psInfo, cl_kernel kernel)
{
	uint32_t aui32Keys[OCL_RECOMPILE_RING_SIZE] = {};
	if (!OCL_LoadKernelHashList(aui32Keys, OCL_RECOMPILE_RING_SIZE, OCL_KernelHashListKey(psInfo->ui32ProgramKey)))
	{
		return;
	}
	// A zero key ends the list. A missing blob only skips its entry, and the variants that do load
	// fill successive slots; a gap would end the search in OCL_RecompileRingFind early.
	for (uint32_t i = 0; i < OCL_RECOMPILE_RING_SIZE && aui32Keys[i] != 0; i++)
	{
		OCLCompiledProgram* psProgram = OCL_LoadVariantBlob(aui32Keys[i]);
		if (psProgram == nullptr)
		{
			continue;
		}
		psProgram->bVariant = 1;
		cl_kernel variant = OCL_CreateKernel(nullptr, nullptr, nullptr, psProgram, kernel);
		if (variant == nullptr)
		{
			OCL_ReleaseCompiledProgram(psProgram);
			continue;
		}
		// The zero for bFromTask matters: no pending count was raised for variants loaded from the
		// cache.
		OCL_RecompileRingInsert(variant, psInfo, 0, aui32Keys[i]);
	}
}

// Records the argument's present value as its fact and hashes it. A value that does not qualify
// clears bTracked, which nothing here sets again, so the argument stays out of the key from then
// on.
void OCL_CaptureRecompileArg(OCLRecompileInfo* psInfo, uint32_t ui32Index)
{
	OCLRecompileArg& sEntry = psInfo->psArgs[ui32Index];
	if (!sEntry.bTracked)
	{
		return;
	}
	cl_kernel kernel = psInfo->psKernel;
	const OCLKernelArg* psArg = kernel->ppsArgs[ui32Index];
	const OCLKernelArgDesc& sDesc = kernel->psArgDescs[ui32Index];
	const void* pvFact = nullptr;
	uint32_t ui32FactSize = 0;
	uint32_t aui32Words[2] = {};
	switch (sEntry.ui32FactKind)
	{
	case OCL_RECOMPILE_FACT_CONSTANT:
		// An argument still unset at the first launch is captured there, and again when it is
		// first set, so an older copy may exist.
		free(sEntry.pvValue);
		sEntry.pvValue = CopyBytes(psArg->pui8ByValue, psArg->ui32Size);
		sEntry.ui32ValueSize = sEntry.pvValue != nullptr ? psArg->ui32Size : 0;
		pvFact = sEntry.pvValue;
		ui32FactSize = sEntry.ui32ValueSize;
		break;
	case OCL_RECOMPILE_FACT_NOT_ALIASED:
		if (sDesc.bPointer && !sDesc.bByValue && !psArg->bNoData && IsWholeBuffer(psArg->psMemObj))
		{
			pvFact = kNotAliasedText;
			ui32FactSize = sizeof(kNotAliasedText) - 1;
		}
		break;
	case OCL_RECOMPILE_FACT_IMAGE_DIM:
		if (SingleLevelImageSize(psArg->psMemObj, &sEntry.ui32Fact1, &sEntry.ui32Fact2))
		{
			aui32Words[0] = sEntry.ui32Fact1;
			aui32Words[1] = sEntry.ui32Fact2;
			pvFact = aui32Words;
			ui32FactSize = 2 * sizeof(uint32_t);
		}
		break;
	case OCL_RECOMPILE_FACT_LOCAL_SIZE:
		if (psArg->ui32Size <= kMaxLocalFact)
		{
			sEntry.ui32Fact1 = psArg->ui32Size;
			aui32Words[0] = psArg->ui32Size;
			pvFact = aui32Words;
			ui32FactSize = sizeof(uint32_t);
		}
		break;
	default:
		break;
	}
	if (pvFact != nullptr)
	{
		// The name seeds the hash and the index is folded in last, so the value 4 in argument 0
		// and the same 4 in argument 1 are hashed as different facts.
		const uint32_t ui32NameHash = HashText(sDesc.pszName != nullptr ? sDesc.pszName : "", 0);
		sEntry.ui32FactHash = OCL_FoldRecompileWord(OCL_HashBytes(pvFact, ui32FactSize, ui32NameHash), ui32Index);
	}
	else
	{
		sEntry.bTracked = 0;
	}
	// Set for an untracked entry too; OCL_ComputeRecompileArgKey asks for both flags, so that
	// entry still stays out.
	sEntry.bHolds = 1;
}

// Folds the hashes in argument order and leaves out facts that no longer hold. If A holds and B is
// broken, the key is the seed folded with A alone, which names a variant not specialised on B.
uint32_t OCL_ComputeRecompileArgKey(const OCLRecompileInfo* psInfo, uint32_t ui32Seed)
{
	uint32_t ui32Hash = ui32Seed;
	for (uint32_t i = 0; psInfo->psArgs != nullptr && i < psInfo->ui32NumArgs; i++)
	{
		if (psInfo->psArgs[i].bTracked && psInfo->psArgs[i].bHolds)
		{
			ui32Hash = OCL_FoldRecompileWord(ui32Hash, psInfo->psArgs[i].ui32FactHash);
		}
	}
	return ui32Hash;
}

void OCL_UpdateRecompileArg(OCLRecompileInfo* psInfo, uint32_t ui32Index, uint32_t bWasSet)
{
	if (ui32Index >= psInfo->ui32NumArgs)
	{
		return;
	}
	psInfo->bChanged = 1;
	if (!bWasSet)
	{
		OCL_CaptureRecompileArg(psInfo, ui32Index);
		// Computed once, when the last argument gets its first value: with three arguments, on the
		// third first-time call. A launch before that computes the key itself.
		if (++psInfo->ui32ArgsSet == psInfo->ui32NumArgs)
		{
			psInfo->ui32ArgKey = OCL_ComputeRecompileArgKey(psInfo, psInfo->ui32ProgramKey);
		}
		return;
	}
	// Re-evaluated before the first launch too: a value changed since its fact was captured must
	// not be folded into a variant.
	OCLRecompileArg& sEntry = psInfo->psArgs[ui32Index];
	if (!sEntry.bTracked)
	{
		return;
	}
	const uint32_t bHolds = ArgHolds(psInfo, ui32Index);
	// The recorded hash stays fixed, so the key moves only when the answer flips. If 5 was
	// captured and 7 is set, the fact drops out of the key; setting 5 again restores the old key
	// and with it the old variant.
	if (bHolds != sEntry.bHolds)
	{
		sEntry.bHolds = bHolds;
		psInfo->ui32ArgKey = OCL_ComputeRecompileArgKey(psInfo, psInfo->ui32ProgramKey);
	}
}

cl_kernel OCL_RecompileGetKernel(OCLRecompileInfo* psInfo, const uint32_t* pui32Geometry, uint32_t bNoRetain)
{
	uint32_t* pui32Recorded = psInfo->aui32Geometry;
	const uint32_t* pui32Local = &pui32Geometry[OCL_RECOMPILE_GEOM_LOCAL];
	const uint32_t* pui32Global = &pui32Geometry[OCL_RECOMPILE_GEOM_GLOBAL];
	psInfo->ui32Retain = bNoRetain ? 0 : 1;
	if (!psInfo->bKeyed)
	{
		if (Hint(OCL_APPHINT_RECOMPILE_GLOBAL_SIZE) && (psInfo->psKernelDesc->ui32Flags & kFlagsGlobalGeometry) != 0)
		{
			memcpy(pui32Recorded, pui32Geometry, sizeof(psInfo->aui32Geometry));
			psInfo->ui32GeometryHash = OCL_HashBytes(pui32Global, 6 * sizeof(uint32_t), 0);
			psInfo->bGeometryHolds = 1;
			psInfo->bGeometryTracked = 1;
		}
		else
		{
			psInfo->bGeometryHolds = 0;
			psInfo->bGeometryTracked = 0;
			// Only the local size is recorded, since the global words are not compared while
			// bGeometryTracked is 0.
			memcpy(&pui32Recorded[OCL_RECOMPILE_GEOM_LOCAL], pui32Local, 3 * sizeof(uint32_t));
		}
		psInfo->ui32LocalSizeHash = OCL_HashBytes(pui32Local, 3 * sizeof(uint32_t), 0);
		psInfo->bKeyed = 1;
		psInfo->bChanged = 1;
		// Some arguments were never set. They are captured as they stand, because the key is
		// otherwise computed only once the last one is set.
		if (psInfo->ui32ArgsSet < psInfo->ui32NumArgs)
		{
			for (uint32_t i = 0; i < psInfo->ui32NumArgs; i++)
			{
				if (!psInfo->psKernel->ppsArgs[i]->bSet)
				{
					OCL_CaptureRecompileArg(psInfo, i);
				}
			}
			psInfo->ui32ArgKey = OCL_ComputeRecompileArgKey(psInfo, psInfo->ui32ProgramKey);
		}
	}
	else if (psInfo->bGeometryTracked)
	{
		// The global words recorded at the first launch are never replaced. A launch with others
		// only takes the geometry out of the key, and going back to the first ones puts it in
		// again.
		const uint32_t bHolds =
		    memcmp(pui32Global, &pui32Recorded[OCL_RECOMPILE_GEOM_GLOBAL], 6 * sizeof(uint32_t)) == 0 ? 1 : 0;
		if (bHolds != psInfo->bGeometryHolds)
		{
			psInfo->bChanged = 1;
		}
		psInfo->bGeometryHolds = bHolds;
	}
	// The local size is part of each key, so a new one replaces the recorded one instead of
	// dropping out like the global geometry.
	if (memcmp(pui32Local, &pui32Recorded[OCL_RECOMPILE_GEOM_LOCAL], 3 * sizeof(uint32_t)) != 0)
	{
		memcpy(&pui32Recorded[OCL_RECOMPILE_GEOM_LOCAL], pui32Local, 3 * sizeof(uint32_t));
		psInfo->ui32LocalSizeHash = OCL_HashBytes(pui32Local, 3 * sizeof(uint32_t), 0);
		psInfo->bChanged = 1;
	}
	uint32_t ui32Key = OCL_FoldRecompileWord(psInfo->ui32ArgKey, psInfo->ui32LocalSizeHash);
	if (psInfo->bGeometryHolds)
	{
		ui32Key = OCL_FoldRecompileWord(ui32Key, psInfo->ui32GeometryHash);
	}
	psInfo->ui32CurrentKey = ui32Key;
	uint32_t ui32Slot = 0;
	cl_kernel variant = OCL_RecompileRingFind(ui32Key, psInfo, &ui32Slot, 0);
	if (variant != nullptr)
	{
		psInfo->ui32LastFoundKey = ui32Key;
		psInfo->bChanged = 0;
		return variant;
	}
	// The key scheduled last gets no second task, whether the first is still at work or produced
	// nothing. Only one such key is remembered.
	if (ui32Key == psInfo->ui32LastFoundKey || ui32Key == psInfo->ui32LastScheduledKey)
	{
		psInfo->ui32LastFoundKey = 0;
		return nullptr;
	}
	psInfo->ui32LastFoundKey = 0;
	if (!psInfo->bChanged)
	{
		return nullptr;
	}
	// Noted before the attempt, so a failed ScheduleRecompile is not repeated at each further
	// launch with this key.
	psInfo->ui32LastScheduledKey = ui32Key;
	psInfo->bChanged = 0;
	return ScheduleRecompile(psInfo, ui32Key);
}

cl_kernel OCL_RecompileRingFind(uint32_t ui32Key, OCLRecompileInfo* psInfo, uint32_t* pui32Slot, uint32_t bNoRetain)
{
	const auto Find = [&]() -> cl_kernel {
		uint32_t i = 0;
		cl_kernel found = nullptr;
		for (; i < OCL_RECOMPILE_RING_SIZE; i++)
		{
			// Slots fill from 0 upwards, so the first empty one ends the search.
			if (psInfo->apsRingKernels[i] == nullptr)
			{
				break;
			}
			if (psInfo->aui32RingKeys[i] == ui32Key)
			{
				found = psInfo->apsRingKernels[i];
				break;
			}
		}
		*pui32Slot = i;
		if (found == nullptr || bNoRetain)
		{
			return found;
		}
		OCL_RetainKernel(found);
		const uint32_t ui32Next = (i + 1) % OCL_RECOMPILE_RING_SIZE;
		// Moves a hit one slot on, which puts off its eviction. With ui32NextSlot at 5, a hit in
		// slot 9 goes to 10 and is evicted sixth, not fifth. A hit in slot 4 stays, as it is
		// already last in line and a move to 5 would make it first.
		if (psInfo->bRingWrapped && ui32Next != psInfo->ui32NextSlot)
		{
			std::swap(psInfo->aui32RingKeys[i], psInfo->aui32RingKeys[ui32Next]);
			std::swap(psInfo->apsRingKernels[i], psInfo->apsRingKernels[ui32Next]);
		}
		return found;
	};
	// Reading zero with acquire also makes the finished tasks' ring writes visible, so the plain
	// search is enough. A task's own search takes the mutex, since its own count is still pending.
	return Pending(psInfo) != 0 ? OCL_UnderMutex(*RecompileMutex(), "the recompile mutex", Find) : Find();
}

void OCL_RecompileRingInsert(cl_kernel kernel, OCLRecompileInfo* psInfo, uint32_t bFromTask, uint32_t ui32Key,
                             uint32_t* pui32KeysOut)
{
	cl_kernel evicted = OCL_UnderMutex(*RecompileMutex(), "the recompile mutex", [&] {
		const uint32_t ui32Slot = psInfo->ui32NextSlot;
		cl_kernel old = psInfo->apsRingKernels[ui32Slot];
		psInfo->aui32RingKeys[ui32Slot] = ui32Key;
		psInfo->apsRingKernels[ui32Slot] = kernel;
		psInfo->ui32NextSlot = (ui32Slot + 1) % OCL_RECOMPILE_RING_SIZE;
		if (old != nullptr)
		{
			psInfo->bRingWrapped = 1;
		}
		// Dropped after the slot is filled and under the same mutex, so a launch that reads zero
		// also finds the variant.
		if (bFromTask)
		{
			__atomic_sub_fetch(&psInfo->ui32PendingTasks, 1u, __ATOMIC_RELEASE);
		}
		if (pui32KeysOut != nullptr)
		{
			// Copied under the mutex, so the list matches this insertion. Slots never used hold 0
			// from calloc, the value that ends the list in OCL_LoadKernelVariants.
			memcpy(pui32KeysOut, psInfo->aui32RingKeys, sizeof(psInfo->aui32RingKeys));
		}
		// Handed out of the lambda so that it is released only after the recompile mutex is
		// dropped.
		return old;
	});
	// Every caller holds the global mutex (a task takes it to install its variant).
	if (evicted != nullptr)
	{
		OCL_ReleaseKernel(evicted, 0);
	}
}

LMCSRV_ERROR OCL_RecompileKernelTask(void* pvCopy)
{
	if (!OCL_StartTaskWork())
	{
		return LMCSRV_OK;
	}
	auto* psCopy = static_cast<OCLRecompileInfo*>(pvCopy);
	OCLRecompileInfo* psInfo = psCopy->psParent;
	// Read out now because it is still needed after the copy is freed.
	cl_kernel base = psCopy->psKernel;
	const uint32_t ui32Key = psCopy->ui32VariantKey;
	uint32_t ui32Slot = 0;
	OCLCompiledProgram* psProgram = nullptr;
	// A key already in the ring or the blob cache is not compiled again, and the task then only
	// cleans up. The result is merely compared with null, so no reference is taken.
	if (OCL_RecompileRingFind(ui32Key, psInfo, &ui32Slot, 1) == nullptr && !OCL_IsBlobCached(ui32Key))
	{
		psProgram = RecompileProgram(psCopy);
	}
	// The task is listed with the global context, whose tear-down waits for it with the global
	// mutex dropped: the context and its mutex are there.
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (!OCL_LockGlobalMutex(psGC))
	{
		// Not reached: the context stays up, and no body runs under the mutex. Tried again.
		if (psProgram != nullptr)
		{
			// The next run starts again from the ring search, so the program is dropped, while the
			// copy, the pending count and the kernel reference are kept for it.
			OCL_ReleaseCompiledProgram(psProgram);
		}
		OCL_EndTaskWork();
		return LMCSRV_ERROR_RETRY;
	}
	uint32_t bPendingDropped = 0;
	if (psProgram != nullptr)
	{
		InstallVariant(psCopy, psProgram, &bPendingDropped);
	}
	// Reached with the flag at 0 when no program was made or InstallVariant could not create the
	// kernel.
	if (!bPendingDropped)
	{
		AddPending(psInfo, -1);
	}
	// Done: the task leaves the global context's list and goes once this body returns (a tear-down
	// that ran it in place has taken it off the list and destroyed it already).
	if (LMCSRV_DEFERRED_TASK hSelf = OCL_UnlistDeferredTaskOf(psGC, psCopy))
	{
		LMCSRVDestroyDeferredTask(hSelf);
	}
	FreeTaskCopy(psCopy);
	// This reference kept the kernel and its record alive for the task, so it goes back after the
	// last use of the record and still under the global mutex.
	OCL_ReleaseKernel(base, 0);
	OCL_UnlockGlobalMutex(psGC);
	OCL_EndTaskWork();
	return LMCSRV_OK;
}

uint32_t OCL_RecompilePendingTasks(const OCLRecompileInfo* psInfo) { return Pending(psInfo); }
