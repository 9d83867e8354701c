// Shader-debugger hook (see ocl_debugger.h). The shader list has no lock of its own: its callers
// hold the global-context mutex.
#include "opencl/runtime/ocl_debugger.h"

#include "opencl/runtime/ocl_globalctx.h"

namespace {

// Clears *ppv first, so a failed lookup leaves null behind; a symbol that resolves to a null
// address counts as missing too.
bool Lookup(LMCSRV_LIBRARY hLibrary, const char* pszName, void** ppv)
{
	*ppv = nullptr;
	return LMCSRVGetLibFuncAddr(hLibrary, pszName, ppv) == LMCSRV_OK && *ppv != nullptr;
}

// Frees the copy before the node that holds its pointer. The node must already be off the list,
// since nothing here repairs the link to it.
void FreeNode(OCLDebuggerShader* psNode)
{
	if (psNode->pvCopy != nullptr)
	{
		LMCSRVFreeUserModeMem(psNode->pvCopy);
	}
	LMCSRVFreeUserModeMem(psNode);
}

}  // namespace

void* OCL_DebuggerInit(uint32_t ui32User, LMCSRV_CONNECTION hConnection)
{
	LMCSRV_LIBRARY hLibrary = LMCSRVLoadLibrary("libLMCDebugger.so");
	if (hLibrary == nullptr)
	{
		return nullptr;
	}
	void* pvAttached = nullptr;
	void* pvOptOff = nullptr;
	// The order matters: each symbol is dereferenced only after its lookup succeeded, and any
	// attached value other than 1 counts as no debugger. The reads are volatile because the
	// variable belongs to the library and may change outside this code.
	if (!Lookup(hLibrary, "bDebuggerAttached", &pvAttached) || *static_cast<volatile uint32_t*>(pvAttached) != 1 ||
	    !Lookup(hLibrary, "bOptimisationOff", &pvOptOff))
	{
		LMCSRVUnloadLibrary(hLibrary);
		return nullptr;
	}
	auto* psFns = static_cast<OCLDebuggerFns*>(LMCSRVAllocUserModeMem(sizeof(OCLDebuggerFns)));
	if (psFns == nullptr)
	{
		LMCSRVUnloadLibrary(hLibrary);
		return nullptr;
	}
	psFns->hLibrary = hLibrary;
	psFns->ui32User = ui32User;
	psFns->psShaderList = nullptr;
	psFns->ui32OptimisationOff = 0;
	void* apv[4] = {};
	// The chain stops at the first missing symbol, and one missing entry point is enough to give
	// up the hook.
	bool bBound = Lookup(hLibrary, "LMCDB_dispatch_initialise", &apv[0]) &&
	              Lookup(hLibrary, "LMCDB_dispatch_finalise", &apv[1]) &&
	              Lookup(hLibrary, "LMCDB_dispatch_newShader", &apv[2]) &&
	              Lookup(hLibrary, "LMCDB_dispatch_endShader", &apv[3]);
	if (bBound)
	{
		psFns->pfnInitialise = reinterpret_cast<PFN_LMCDB_INITIALISE>(apv[0]);
		psFns->pfnFinalise = reinterpret_cast<PFN_LMCDB_FINALISE>(apv[1]);
		psFns->pfnNewShader = reinterpret_cast<PFN_LMCDB_NEW_SHADER>(apv[2]);
		psFns->pfnEndShader = reinterpret_cast<PFN_LMCDB_END_SHADER>(apv[3]);
		if (psFns->pfnInitialise(hConnection) != 0)
		{
			OCL_Log("LMCDebugger: Couldn't initialise debug library");
			bBound = false;
		}
	}
	// Reached with either a symbol missing or the initialise call refused, so there is no session
	// to finalise, only the record and the library to give back.
	if (!bBound)
	{
		LMCSRVFreeUserModeMem(psFns);
		LMCSRVUnloadLibrary(hLibrary);
		return nullptr;
	}
	// Sampled once, after a successful initialise; a later change of the library's variable is not
	// seen through the hook.
	psFns->ui32OptimisationOff = *static_cast<volatile uint32_t*>(pvOptOff);
	return psFns;
}

void OCL_DebuggerDeinit(void* hDebugger)
{
	auto* psFns = static_cast<OCLDebuggerFns*>(hDebugger);
	if (psFns == nullptr)
	{
		return;
	}
	// Must come before the unload, as the function lives in the library. The shader copies are the
	// runtime's own memory and can go afterwards, but before the record, which holds the list
	// head.
	psFns->pfnFinalise();
	LMCSRVUnloadLibrary(psFns->hLibrary);
	OCL_DebuggerFreeShaders(psFns);
	LMCSRVFreeUserModeMem(psFns);
}

// Appends a node for the ids and returns its private copy of the code. Null does not mean that
// nothing was listed: an empty binary or a failed copy still leaves a node, which has to be
// removed by its ids.
void* OCL_DebuggerAddShader(void* hDebugger, const void* pvShader, uint32_t ui32Id0, uint32_t ui32Id1,
                            uint32_t ui32Size)
{
	auto* psFns = static_cast<OCLDebuggerFns*>(hDebugger);
	if (psFns == nullptr)
	{
		return nullptr;
	}
	auto* psNode = static_cast<OCLDebuggerShader*>(LMCSRVAllocUserModeMem(sizeof(OCLDebuggerShader)));
	if (psNode == nullptr)
	{
		OCL_Log("LMCDebugger: Failed to allocated memory for psDebugFns->psShaderList");
		return nullptr;
	}
	psNode->ui32Id0 = ui32Id0;
	psNode->ui32Id1 = ui32Id1;
	psNode->pvCopy = nullptr;
	psNode->psNext = nullptr;
	// Walks the links rather than the nodes, so on an empty list the write below sets the head
	// itself.
	OCLDebuggerShader** ppsTail = &psFns->psShaderList;
	while (*ppsTail != nullptr)
	{
		ppsTail = &(*ppsTail)->psNext;
	}
	*ppsTail = psNode;
	// Nothing to copy from a null binary; the node then keeps a null copy like a failed allocation.
	if (pvShader == nullptr || ui32Size == 0)
	{
		return nullptr;
	}
	psNode->pvCopy = LMCSRVAllocUserModeMem(ui32Size);
	if (psNode->pvCopy != nullptr)
	{
		LMCSRVMemCopy(psNode->pvCopy, pvShader, ui32Size);
	}
	return psNode->pvCopy;
}

void OCL_DebuggerNewShader(void* hDebugger, uint32_t a1, const void* a2, uint32_t a3, uint32_t a4, uint32_t a5,
                           const void* pvShader, uint32_t ui32Id0, uint32_t ui32Id1, uint32_t ui32Size,
                           uint32_t a10, const void* a11)
{
	auto* psFns = static_cast<OCLDebuggerFns*>(hDebugger);
	if (psFns == nullptr)
	{
		return;
	}
	// The debugger is given the hook's copy, which stays valid until the shader is ended, whatever
	// the caller does with its own binary.
	void* pvCopy = OCL_DebuggerAddShader(psFns, pvShader, ui32Id0, ui32Id1, ui32Size);
	psFns->pfnNewShader(psFns->ui32User, a1, a2, a3, a4, a5, pvCopy, ui32Id0, ui32Id1, ui32Size, a10, a11);
}

void OCL_DebuggerRemoveShader(void* hDebugger, uint32_t ui32Id0, uint32_t ui32Id1)
{
	auto* psFns = static_cast<OCLDebuggerFns*>(hDebugger);
	if (psFns == nullptr)
	{
		return;
	}
	// With nodes (1,2) and (1,3), removing (1,3) stops at the first node's psNext and redirects
	// it. Only the first match goes; a duplicate pair stays listed, and an unknown pair changes
	// nothing.
	for (OCLDebuggerShader** pps = &psFns->psShaderList; *pps != nullptr; pps = &(*pps)->psNext)
	{
		if ((*pps)->ui32Id0 == ui32Id0 && (*pps)->ui32Id1 == ui32Id1)
		{
			OCLDebuggerShader* psNode = *pps;
			*pps = psNode->psNext;
			FreeNode(psNode);
			return;
		}
	}
}

void OCL_DebuggerEndShader(void* hDebugger, uint32_t ui32Id0, uint32_t ui32Id1)
{
	auto* psFns = static_cast<OCLDebuggerFns*>(hDebugger);
	if (psFns == nullptr)
	{
		return;
	}
	// The debugger is told first, while the copy it was handed still exists.
	psFns->pfnEndShader(ui32Id0, ui32Id1);
	OCL_DebuggerRemoveShader(psFns, ui32Id0, ui32Id1);
}

uint32_t OCL_DebuggerOptimisationOff(void* hDebugger)
{
	auto* psFns = static_cast<OCLDebuggerFns*>(hDebugger);
	return psFns == nullptr ? 0 : psFns->ui32OptimisationOff;
}

void OCL_DebuggerFreeShaders(void* hDebugger)
{
	auto* psFns = static_cast<OCLDebuggerFns*>(hDebugger);
	if (psFns == nullptr)
	{
		return;
	}
	// The head moves on before its node is freed, so the list ends empty and a second call does
	// nothing.
	while (psFns->psShaderList != nullptr)
	{
		OCLDebuggerShader* psNode = psFns->psShaderList;
		psFns->psShaderList = psNode->psNext;
		FreeNode(psNode);
	}
}
