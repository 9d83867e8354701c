// The compiler module binding and the wrappers around its entry points.
#include "opencl/runtime/ocl_compiler.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "opencl/runtime/ocl_binary.h"
#include "opencl/runtime/ocl_blobcache.h"
#include "opencl/runtime/ocl_debugger.h"
#include "opencl/runtime/ocl_globalctx.h"

namespace {

// The loader gets a bare file name, with no directory. The name is used again in the failure log,
// so both follow a change made here.
constexpr const char* kCompilerLibrary = "libclcompiler.so";
constexpr const char* kNotLoaded = "OCL compiler module has not been loaded.";

// The entry points in lookup order, with their slots in the table.
struct EntryPoint
{
	const char* pszName;
	// Byte offset of the slot inside OCLCompilerFuncs. OCL_LoadCompilerModule adds it to the
	// table's base address, so one loop can fill slots of different function-pointer types.
	size_t uiOffset;
};
// Each row ties an exported name to its slot. A row added here becomes a requirement: loading
// fails as a whole when one name cannot be resolved.
const EntryPoint kEntryPoints[] = {
	{"OCLInitCompiler", offsetof(OCLCompilerFuncs, pfnInitCompiler)},
	{"OCLCompileProgram", offsetof(OCLCompilerFuncs, pfnCompileProgram)},
	{"OCLLinkProgram", offsetof(OCLCompilerFuncs, pfnLinkProgram)},
	{"OCLBuildProgram", offsetof(OCLCompilerFuncs, pfnBuildProgram)},
	{"OCLRecompileKernel", offsetof(OCLCompilerFuncs, pfnRecompileKernel)},
	{"OCLCreateVSCBinary", offsetof(OCLCompilerFuncs, pfnCreateVSCBinary)},
	{"OCLFreeCompiledProgram", offsetof(OCLCompilerFuncs, pfnFreeCompiledProgram)},
	{"OCLFinaliseKernel", offsetof(OCLCompilerFuncs, pfnFinaliseKernel)},
	{"OCLShutDownCompiler", offsetof(OCLCompilerFuncs, pfnShutDownCompiler)},
};

LMCSRV_MUTEX* FinaliseMutex()
{
	static LMCSRV_MUTEX hMutex = nullptr;
	return OCL_MutexOnFirstUse(&hMutex);
}

// The context holds the table as an untyped pointer. It is null until a load has resolved every
// entry point, and null again after OCL_ShutDownCompilerModule.
OCLCompilerFuncs* Funcs(OCLContext* psGC) { return static_cast<OCLCompilerFuncs*>(psGC->psCompilerFuncs); }

// The global context with a loaded module, else null (logged when the module is missing).
OCLContext* LoadedContext()
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr)
	{
		return nullptr;
	}
	// Both are tested because they do not end together: between shut-down and unload the library
	// handle is still set while the table is already freed.
	if (psGC->hCompilerLibrary == nullptr || Funcs(psGC) == nullptr)
	{
		OCL_Log("%s", kNotLoaded);
		return nullptr;
	}
	return psGC;
}

// Writes only the words that do not depend on the input, so the block must arrive zeroed, as the
// callers do with sArgs{}. Callers that need another value change it after this call, never
// before.
void FillCommonWords(OCLContext* psGC, OCLCompilerArgs* psArgs)
{
	const uint32_t* pui32Hints = psGC->aui32AppHints;
	psArgs->ui32GenerateDebugInfo = pui32Hints[OCL_APPHINT_GENERATE_DEBUG_INFO];
	psArgs->bDebuggerAttached = psGC->hDebugger != nullptr ? 1 : 0;
	psArgs->ui32IntCoords = pui32Hints[OCL_APPHINT_INT_COORDS];
	psArgs->ui32Const2048 = 2048;
	// Only the default: OCL_BuildProgram replaces it when the build options carry a number of
	// their own.
	psArgs->ui32MaxTemps = pui32Hints[OCL_APPHINT_MAX_TEMPS_PER_INSTANCE];
	// Either source is enough, the application hint or the debugger. A build with this word set
	// also bypasses the program cache.
	psArgs->bOptimisationOff = (pui32Hints[OCL_APPHINT_DISABLE_OPTIMISATIONS] != 0 ||
	                            OCL_DebuggerOptimisationOff(psGC->hDebugger) != 0)
	                               ? 1
	                               : 0;
	// OCL_FinaliseKernel sets this word back to 0 after the fill; compile, link and build keep the
	// 1.
	psArgs->ui32Word21 = 1;
	psArgs->ui32Word22 = 1;
	psArgs->ui32Word23 = 1;
	psArgs->ui32EnableCoefficientUpdate = pui32Hints[OCL_APPHINT_ENABLE_COEFFICIENT_UPDATE];
	psArgs->ui32BinaryVersion = OCL_PROGRAM_BINARY_VERSION;
}

// The common frame of compile, link and build: the result record, the call under the compiler
// mutex, the returned record marked as the module's.
template <typename Fn>
OCLCompiledProgram* CallCompiling(OCLCompilerArgs* psArgs, Fn fnCall)
{
	// The runtime allocates the record and the module is expected to hand the same one back. It is
	// zeroed, so fields the module leaves alone read as 0 or null.
	psArgs->psResult = static_cast<OCLCompiledProgram*>(calloc(1, sizeof(OCLCompiledProgram)));
	if (psArgs->psResult == nullptr)
	{
		OCL_Log("Out of memory, could not allocate program structure.");
		return nullptr;
	}
	OCLCompiledProgram* psResult =
	    OCL_UnderMutex(*OCL_GetCompilerMutex(), "the compiler mutex", [&] { return fnCall(psArgs); });
	// Covers a null result as well as a different record: in both cases the record made above has
	// no other owner and is freed here.
	if (psResult != psArgs->psResult)
	{
		free(psArgs->psResult);
	}
	if (psResult != nullptr)
	{
		// With the marker at 0, OCL_FreeCompiledProgram passes the record to the module's own free
		// function rather than to the binary reader's.
		psResult->ui32OwnedByRuntime = 0;
	}
	return psResult;
}

// A compile or build on one input: the block and the input array live for the call.
template <typename Fn>
OCLCompiledProgram* WithOneInput(const void* pvInput, Fn fnCall)
{
	OCLContext* psGC = LoadedContext();
	if (psGC == nullptr)
	{
		return nullptr;
	}
	const void* apvInputs[1] = {pvInput};
	OCLCompilerArgs sArgs{};
	return fnCall(Funcs(psGC), &sArgs, apvInputs);
}

// Removes uiLength characters at pszAt.
void Cut(char* pszAt, size_t uiLength) { memmove(pszAt, pszAt + uiLength, strlen(pszAt + uiLength) + 1); }

}  // namespace

LMCSRV_MUTEX* OCL_GetCompilerMutex()
{
	static LMCSRV_MUTEX hMutex = nullptr;
	return OCL_MutexOnFirstUse(&hMutex);
}

// Unlike LoadedContext this logs nothing, so it can be used to ask whether the module is there.
// The result can still be null after shut-down, when the handle outlives the table.
const OCLCompilerFuncs* OCL_GetCompilerFuncs()
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	return psGC != nullptr && psGC->hCompilerLibrary != nullptr ? Funcs(psGC) : nullptr;
}

uint32_t OCL_LoadCompilerModule()
{
	OCLContext* psGC = OCL_GetInitialisedGlobalContext();
	if (psGC == nullptr)
	{
		OCL_Log("Failed to load OCL compiler module.");
		return 0;
	}
	// The library handle alone marks the module as loaded, so a second call neither loads nor
	// initialises again.
	if (psGC->hCompilerLibrary != nullptr)
	{
		return 1;
	}
	LMCSRV_LIBRARY hLibrary = LMCSRVLoadLibrary(kCompilerLibrary);
	if (hLibrary == nullptr)
	{
		OCL_Log("Failed to load library %s", kCompilerLibrary);
		OCL_Log("Failed to load OCL compiler module.");
		return 0;
	}
	auto* psFuncs = static_cast<OCLCompilerFuncs*>(calloc(1, sizeof(OCLCompilerFuncs)));
	if (psFuncs == nullptr)
	{
		LMCSRVUnloadLibrary(hLibrary);
		OCL_Log("Failed to create function table for compiler module");
		OCL_Log("Failed to load OCL compiler module.");
		return 0;
	}
	for (const EntryPoint& sEntry : kEntryPoints)
	{
		void** ppvSlot = reinterpret_cast<void**>(reinterpret_cast<char*>(psFuncs) + sEntry.uiOffset);
		// A lookup that reports success but leaves a null address counts as a failure too, so that
		// no later call can jump through an empty slot.
		if (LMCSRVGetLibFuncAddr(hLibrary, sEntry.pszName, ppvSlot) != LMCSRV_OK || *ppvSlot == nullptr)
		{
			// Nothing has been stored in the context yet, so after this clean-up the state is as
			// before the call and a later call can try the load again.
			free(psFuncs);
			LMCSRVUnloadLibrary(hLibrary);
			OCL_Log("Failed to load compiler function table");
			OCL_Log("Failed to load OCL compiler module.");
			return 0;
		}
	}
	// Handle and table are published together, and only once every slot is filled.
	psGC->hCompilerLibrary = hLibrary;
	psGC->psCompilerFuncs = psFuncs;
	// Here 0 means failure, the reverse of the finalise entry point, where 0 means success.
	if (psFuncs->pfnInitCompiler() == 0)
	{
		// Kept loaded: later calls see the module and do not initialise it again.
		OCL_Log("Failed to initialise the OCL compiler");
		return 0;
	}
	return 1;
}

// Must run before OCL_UnloadCompilerModule, because the table's pointers lead into the library. A
// second call finds the table null, skips the module and still answers 1.
uint32_t OCL_ShutDownCompilerModule(OCLContext* psGC)
{
	if (psGC == nullptr)
	{
		return 0;
	}
	if (Funcs(psGC) != nullptr)
	{
		Funcs(psGC)->pfnShutDownCompiler();
		free(psGC->psCompilerFuncs);
		psGC->psCompilerFuncs = nullptr;
	}
	return 1;
}

uint32_t OCL_UnloadCompilerModule(OCLContext* psGC)
{
	if (psGC == nullptr || psGC->hCompilerLibrary == nullptr)
	{
		return 0;
	}
	const LMCSRV_ERROR eError = LMCSRVUnloadLibrary(psGC->hCompilerLibrary);
	// Cleared even when the unload reported an error, so the handle is never unloaded twice; a
	// repeated call answers 0 at the check above.
	psGC->hCompilerLibrary = nullptr;
	if (eError != LMCSRV_OK)
	{
		OCL_Log("OCL_UnloadCompilerModule: Unloading the module caused an error");
		return 0;
	}
	return 1;
}

uint32_t OCL_InitCompilerArgs(OCLCompilerArgs* psArgs, uint32_t ui32NumHeaders, const char** ppszHeaderNames,
                              const char** ppszHeaderSources, const uint32_t* pui32HeaderLengths,
                              const void* const* ppvInputs, uint32_t ui32InputSize, const char* pszOptions,
                              uint32_t bSPIR)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr)
	{
		return 0;
	}
	FillCommonWords(psGC, psArgs);
	psArgs->bSPIRInput = bSPIR;
	psArgs->ui32NumHeaders = ui32NumHeaders;
	psArgs->ppszHeaderIncludeNames = ppszHeaderNames;
	psArgs->ppszHeaderSources = ppszHeaderSources;
	psArgs->pui32HeaderLengths = pui32HeaderLengths;
	psArgs->ppvInputs = ppvInputs;
	psArgs->ui32InputSize = ui32InputSize;
	// The first input is passed in two ways, as element 0 of the array and directly.
	// OCL_BuildProgram takes the direct one away again for source input.
	psArgs->pvInput = ppvInputs != nullptr ? ppvInputs[0] : nullptr;
	psArgs->pszOptions = pszOptions;
	return 1;
}

OCLCompiledProgram* OCL_CompileProgram(uint32_t ui32NumHeaders, const char** ppszHeaderNames,
                                       const char** ppszHeaderSources, const uint32_t* pui32HeaderLengths,
                                       const void* pvInput, uint32_t ui32InputSize, const char* pszOptions,
                                       uint32_t bSPIR)
{
	return WithOneInput(pvInput, [&](OCLCompilerFuncs* psFuncs, OCLCompilerArgs* psArgs, const void* const* ppvInputs) {
		// The result needs no check: it is 0 only without a global context, and WithOneInput has
		// already found one.
		OCL_InitCompilerArgs(psArgs, ui32NumHeaders, ppszHeaderNames, ppszHeaderSources, pui32HeaderLengths,
		                     ppvInputs, ui32InputSize, pszOptions, bSPIR);
		return CallCompiling(psArgs, psFuncs->pfnCompileProgram);
	});
}

OCLCompiledProgram* OCL_LinkProgram(uint32_t ui32NumInputs, OCLCompiledProgram* const* ppsInputs,
                                    const char* pszOptions)
{
	OCLContext* psGC = LoadedContext();
	if (psGC == nullptr)
	{
		return nullptr;
	}
	OCLCompilerArgs sArgs{};
	FillCommonWords(psGC, &sArgs);
	sArgs.ppvInputs = reinterpret_cast<const void* const*>(ppsInputs);
	// For a link this word holds the number of input programs, not a length in bytes as for
	// compile and build. pvInput stays null.
	sArgs.ui32InputSize = ui32NumInputs;
	sArgs.pszOptions = pszOptions;
	OCLCompiledProgram* psResult = CallCompiling(&sArgs, Funcs(psGC)->pfnLinkProgram);
	if (psResult != nullptr && psGC->aui32AppHints[OCL_APPHINT_ENABLE_RECOMPILE] == 1)
	{
		// The key is taken from the argument block, so it must be computed while sArgs and the
		// inputs it points to are still alive.
		psResult->ui32ProgramKey = OCL_HashProgramKey(&sArgs, pszOptions, OCL_PROGRAM_KEY_LINK);
	}
	return psResult;
}

char* OCL_RewriteBuildOptions(const char* pszOptions, uint32_t* pui32MaxTemps)
{
	static const char kNumTemps[] = "-num-temps";
	static const char kUnroll[] = "-unroll-threshold";
	static const char kMllvm[] = "-mllvm ";
	const size_t uiLength = strlen(pszOptions);
	// Room for the one insertion.
	char* pszCopy = static_cast<char*>(malloc(uiLength + sizeof(kMllvm)));
	if (pszCopy == nullptr)
	{
		return nullptr;
	}
	memcpy(pszCopy, pszOptions, uiLength + 1);

	// Only the first occurrence is handled, and only when '=' or a space follows the name. For
	// example "-num-temps=24 -unroll-threshold=8" stores 24 and becomes " -mllvm
	// -unroll-threshold=8".
	char* pszAt = strstr(pszCopy, kNumTemps);
	const size_t uiName = sizeof(kNumTemps) - 1;
	if (pszAt != nullptr && (pszAt[uiName] == '=' || pszAt[uiName] == ' '))
	{
		char* pszEnd = nullptr;
		errno = 0;
		const long lTemps = strtol(pszAt + uiName + 1, &pszEnd, 10);
		// The option is removed only with a usable number: at least one digit, no overflow
		// reported through errno, and not negative. Otherwise the text stays and *pui32MaxTemps
		// keeps its value.
		if (pszEnd != pszAt + uiName + 1 && errno == 0 && lTemps >= 0 && lTemps <= long(UINT32_MAX))
		{
			*pui32MaxTemps = uint32_t(lTemps);
			Cut(pszAt, size_t(pszEnd - pszAt));
		}
	}

	pszAt = strstr(pszCopy, kUnroll);
	const size_t uiUnroll = sizeof(kUnroll) - 1;
	if (pszAt != nullptr && (pszAt[uiUnroll] == '=' || pszAt[uiUnroll] == ' '))
	{
		const size_t uiMllvm = sizeof(kMllvm) - 1;
		// Shifts the tail, terminator included, by the seven characters of the insertion. The
		// regions overlap, hence memmove; the copy was allocated with room for exactly this.
		memmove(pszAt + uiMllvm, pszAt, strlen(pszAt) + 1);
		memcpy(pszAt, kMllvm, uiMllvm);
	}
	return pszCopy;
}

OCLCompiledProgram* OCL_BuildProgram(const void* pvInput, uint32_t ui32InputSize, const char* pszOptions,
                                     uint32_t bSPIR)
{
	return WithOneInput(pvInput, [&](OCLCompilerFuncs* psFuncs, OCLCompilerArgs* psArgs, const void* const* ppvInputs) {
		OCL_InitCompilerArgs(psArgs, 0, nullptr, nullptr, nullptr, ppvInputs, ui32InputSize, nullptr, bSPIR);
		// Source text then reaches the module through ppvInputs alone.
		if (!bSPIR)
		{
			psArgs->pvInput = nullptr;
		}
		// Must follow OCL_InitCompilerArgs, which writes the hint's value into ui32MaxTemps and
		// would overwrite the number found in the options.
		char* pszRewritten = OCL_RewriteBuildOptions(pszOptions != nullptr ? pszOptions : "", &psArgs->ui32MaxTemps);
		if (pszRewritten == nullptr)
		{
			return static_cast<OCLCompiledProgram*>(nullptr);
		}
		psArgs->pszOptions = pszRewritten;
		// The cache is keyed by the options as the caller gave them.
		const char* pszKeyOptions = pszOptions != nullptr ? pszOptions : "";
		const uint32_t* pui32Hints = (*OCL_GetGlobalContextPtr())->aui32AppHints;
		// The key does not cover the debugging words of the block: a build for debugging neither takes
		// a stored program (made without them) nor stores its own.
		const bool bDebugging = psArgs->bDebuggerAttached != 0 || psArgs->ui32GenerateDebugInfo != 0 ||
		                        psArgs->bOptimisationOff != 0;
		const bool bCache = pui32Hints[OCL_APPHINT_ENABLE_KERNEL_BLOB_CACHE] != 0 && !bDebugging;
		OCLCompiledProgram* psResult = bCache ? OCL_LookupProgramBlob(psArgs, pszKeyOptions) : nullptr;
		if (psResult == nullptr)
		{
			psResult = CallCompiling(psArgs, psFuncs->pfnBuildProgram);
			// Only a successful build is stored, so a failed one is compiled again next time. The
			// program key is computed here only for a result that was not stored.
			if (psResult != nullptr && bCache && psResult->i32ResultCode == OCL_COMPILE_OK)
			{
				OCL_StoreProgramBlob(psArgs, pszKeyOptions, psResult);
			}
			else if (psResult != nullptr && pui32Hints[OCL_APPHINT_ENABLE_RECOMPILE] == 1)
			{
				psResult->ui32ProgramKey = OCL_HashProgramKey(psArgs, pszKeyOptions, OCL_PROGRAM_KEY_SINGLE);
			}
		}
		if (psResult != nullptr)
		{
			// Needed for a program found in the cache, which did not pass through CallCompiling.
			psResult->ui32OwnedByRuntime = 0;
		}
		// The rewritten options are still read by the cache and key calls through psArgs, so they
		// are freed only after these.
		free(pszRewritten);
		return psResult;
	});
}

int32_t OCL_FinaliseKernel(OCLCompiledProgram* psProgram, uint32_t ui32KernelIndex)
{
	OCLContext* psGC = LoadedContext();
	if (psGC == nullptr)
	{
		return -1;
	}
	OCLCompilerArgs sArgs{};
	FillCommonWords(psGC, &sArgs);
	sArgs.ui32Word21 = 0;
	return OCL_UnderMutex(*FinaliseMutex(), "the finalise mutex", [&] {
		return int32_t(Funcs(psGC)->pfnFinaliseKernel(&sArgs, psProgram, ui32KernelIndex));
	});
}

uint8_t* OCL_CreateProgramBinary(OCLCompiledProgram* psProgram, uint32_t* pui32Size)
{
	OCLContext* psGC = LoadedContext();
	if (psGC == nullptr)
	{
		return nullptr;
	}
	// Kernels are finalised on demand: one that already has its psHWShader is skipped, and the
	// first failure ends the call with no binary. Kernels finalised before it stay so.
	for (uint32_t i = 0; psProgram->psKernels != nullptr && i < psProgram->ui32NumKernels; i++)
	{
		if (psProgram->psKernels[i].psHWShader == nullptr && OCL_FinaliseKernel(psProgram, i) != 0)
		{
			OCL_Log("Unable to finalise the requested kernel");
			return nullptr;
		}
	}
	return Funcs(psGC)->pfnCreateVSCBinary(psProgram, pui32Size);
}

void OCL_FreeCompiledProgram(OCLCompiledProgram* psProgram)
{
	if (psProgram->ui32OwnedByRuntime == 1)
	{
		OCL_FreeReadProgramParts(psProgram);
		return;
	}
	OCLContext* psGC = LoadedContext();
	if (psGC != nullptr)
	{
		Funcs(psGC)->pfnFreeCompiledProgram(psProgram);
	}
}

void OCL_ReleaseCompiledProgram(OCLCompiledProgram* psProgram)
{
	if (psProgram == nullptr)
	{
		return;
	}
	// The marker is read first, because the record's contents must not be relied on once they have
	// been released.
	const bool bRuntimeOwned = psProgram->ui32OwnedByRuntime == 1;
	OCL_FreeCompiledProgram(psProgram);
	if (bRuntimeOwned)
	{
		free(psProgram);
	}
}

uint32_t OCL_StripSPIROptions(char* pszOptions)
{
	static const char kSPIR[] = "-x spir";
	static const char kSPIRStd[] = "-spir-std=1.2";
	if (pszOptions == nullptr)
	{
		return 0;
	}
	char* pszAt = strstr(pszOptions, kSPIR);
	if (pszAt == nullptr)
	{
		return 0;
	}
	// Works in place, since the text only gets shorter; the spaces around stay. "-x spir
	// -spir-std=1.2 -w" ends as two spaces and "-w". Without "-x spir" the standard option is left
	// alone.
	Cut(pszAt, sizeof(kSPIR) - 1);
	pszAt = strstr(pszOptions, kSPIRStd);
	if (pszAt != nullptr)
	{
		Cut(pszAt, sizeof(kSPIRStd) - 1);
	}
	return 1;
}
