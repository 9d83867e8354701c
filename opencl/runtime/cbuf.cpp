// Circular command buffers; see cbuf.h. Offsets are bytes, always multiples of 4. The read offset
// is the only value the GPU side writes; it is read as one aligned 32-bit load and cached, so a
// reservation decides on one consistent value per pass.
#include "opencl/runtime/cbuf.h"

#include <algorithm>
#include <initializer_list>

#include "opencl/runtime/ocl_steps.h"

namespace
{

const char* const kNames[CBUF_TYPE_COUNT] = {
	"CBUF:VDM_CTRL",   "CBUF:VERTEX_DATA", "CBUF:INDEX_DATA", "CBUF:PDS_VERT",
	"CBUF:PPP_STATE",  "CBUF:CDM_CTRL",    "CBUF:DRAW_INDIRECT_VDM_CTRL",
	"CBUF:PDS_FRAG",   "CBUF:SCISSOR",     "CBUF:DEPTHBIAS",  "CBUF:CONSTANT_FRAG",
	"CBUF:VSC_FRAG"};

void Log(const char* pszText) { LMCSRVDebugPrintf(2, "", 0, "%s", pszText); }

uint64_t RoundUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

constexpr uint64_t kSparsePageSize = 4096;

bool IsCtrl(uint32_t eType) { return eType == CBUF_TYPE_VDM_CTRL || eType == CBUF_TYPE_CDM_CTRL; }

// Alignment of a reservation's start.
uint32_t StartAlign(uint32_t eType)
{
	switch (eType)
	{
	case CBUF_TYPE_PDS_VERT:
	case CBUF_TYPE_PDS_FRAG:
	case CBUF_TYPE_CONSTANT_FRAG:
	case CBUF_TYPE_VSC_FRAG: return 64;
	case CBUF_TYPE_PPP_STATE: return 4;
	case CBUF_TYPE_DRAW_INDIRECT_VDM_CTRL: return 16;
	default: return 1;
	}
}

// Space a reservation of ui32Bytes needs, with the room that must stay free beyond it.
uint64_t Needed(uint32_t eType, uint32_t ui32Bytes, bool bUseReserve)
{
	if (bUseReserve) return ui32Bytes;
	switch (eType)
	{
	case CBUF_TYPE_VDM_CTRL: return uint64_t(ui32Bytes) + 84;
	case CBUF_TYPE_PPP_STATE: return uint64_t(ui32Bytes) + 28;
	case CBUF_TYPE_CDM_CTRL: return uint64_t(ui32Bytes) + 68;
	case CBUF_TYPE_PDS_VERT:
	case CBUF_TYPE_DRAW_INDIRECT_VDM_CTRL: return RoundUp(uint64_t(ui32Bytes) + 320, 64);
	default: return ui32Bytes;
	}
}

uint32_t LinkBit(uint32_t eType) { return eType == CBUF_TYPE_VDM_CTRL ? CBUF_VDM_LINK_BIT : CBUF_CDM_LINK_BIT; }

// The link the GPU follows from the old write offset back to the buffer start.
void WriteLink(CBUF_BUFFER* psBuf)
{
	auto* pui32 = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(psBuf->pvCpuAddr) + psBuf->ui32WriteOffset);
	pui32[0] = LinkBit(psBuf->eType) | static_cast<uint32_t>(psBuf->uiDevAddr >> 32);
	pui32[1] = static_cast<uint32_t>(psBuf->uiDevAddr) & ~3u;
}

// The GPU's read offset. A value outside the buffer (or not on a dword) cannot be one the
// firmware was given; trusting it would grant space past the buffer's end, so the last good value
// is kept instead.
uint32_t ReadOffset(CBUF_BUFFER* psBuf)
{
	// The firmware writes this word from its own thread: read it as the atomic it is.
	const uint32_t ui32Value = __atomic_load_n(psBuf->pui32ReadOffset, __ATOMIC_ACQUIRE);
	if (ui32Value > psBuf->ui32Size || (ui32Value & 3u) != 0)
	{
		LMCSRVDebugPrintf(2, "", 0, "CBUF: ignoring read offset 0x%x outside the %s buffer", ui32Value,
		                  kNames[psBuf->eType]);
		return psBuf->ui32CachedReadOffset;
	}
	return ui32Value;
}

// The wrap rule: with R <= W, the region at the start of the buffer a wrap may use (0: none).
int64_t WrapRegion(int64_t W, int64_t R, int64_t S)
{
	if (R > W) return 0;
	if (S - W < R) return R;
	if (S - W == R && W == R) return S;
	return 0;
}

CBUF_BUFFER* Lookup(CBUF_BUFFER* const* ppsTable, uint32_t eType)
{
	if (ppsTable == nullptr || eType >= CBUF_TYPE_COUNT) return nullptr;
	return ppsTable[eType];
}

// Distance written since the last kick, against the threshold.
bool ThresholdReached(CBUF_BUFFER* psBuf)
{
	psBuf->ui32SnapshotOffset = psBuf->ui32WriteOffset;
	int64_t written = int64_t(psBuf->ui32WriteOffset) - int64_t(psBuf->ui32KickBaseOffset);
	if (written < 0) written += psBuf->ui32Size;
	return written >= int64_t(psBuf->ui32KickThreshold);
}


// Bytes of the allocation the buffer uses: its usable size, and the 32 bytes type 11 keeps back.
uint64_t CommittedBytes(const CBUF_BUFFER* psBuf)
{
	return uint64_t(psBuf->ui32Size) + (psBuf->eType == CBUF_TYPE_VSC_FRAG ? 32u : 0u);
}

// A sparse buffer whose reserved range still has uncommitted pages.
bool HasUncommittedPages(const CBUF_BUFFER* psBuf) { return psBuf->psAlloc->uiSize > CommittedBytes(psBuf); }

void UpdateCtrlKickBase(CBUF_BUFFER* psBuf, uint32_t ui32Room, const char* pszMessage)
{
	if (psBuf == nullptr) return;
	const int64_t R = psBuf->ui32CachedReadOffset = ReadOffset(psBuf);
	const int64_t S = psBuf->ui32Size;
	int64_t W = psBuf->ui32WriteOffset;
	const int64_t P = RoundUp(W, 4) - W;
	const int64_t end = R > W ? R : S;
	if (end - W - 4 > P + ui32Room)
	{
		W += P;
	}
	else
	{
		const int64_t region = WrapRegion(W, R, S);
		if (region != 0 && region - 4 > ui32Room && W + 8 <= S)
		{
			WriteLink(psBuf);
			W = 0;
		}
		else
		{
			Log(pszMessage);
			W += P;
		}
	}
	psBuf->ui32WriteOffset = static_cast<uint32_t>(W);
	psBuf->uiKickBaseAddr = psBuf->uiDevAddr + psBuf->ui32WriteOffset;
}

} // namespace

namespace
{

// What one creation knows and has made so far; the rows of kCreateSteps fill it in.
struct CreateCtx
{
	const char* pszFunction; // the creating call, for its messages
	bool bSparse;
	LMCSRV_DEVMEM_CONTEXT hDevMemContext;
	LMCSRV_CONNECTION hConnection;
	uint32_t eType;
	LMCSRV_HEAP hHeap;
	uint64_t uiHeapBase;
	LMCSRV_SYNC_PRIM_CONTEXT hSyncContext;
	LMCSRV_EVENT hEvent;
	uint64_t uiSize;    // in: requested; after CheckType: the size allocated (sparse: committed)
	uint64_t uiMaxSize; // sparse: in: the maximum; after CheckType: the reserved size
	bool bNoMinimum;
	uint32_t ui32FlagSelector;
	bool bGrowable;

	CBUF_BUFFER* psBuf;
	LMCSRV_DEVMEM_ALLOC* psAlloc;
	void* pvCpu;
	LMCSRV_SYNC_PRIM psPrim;
};

constexpr uint32_t kFailed = 1;

void LogCreate(const CreateCtx* c, const char* pszWhat)
{
	LMCSRVDebugPrintf(2, "", 0, "%s: %s", c->pszFunction, pszWhat);
}

uint32_t StepRecord(CreateCtx* c)
{
	c->psBuf = static_cast<CBUF_BUFFER*>(LMCSRVAllocUserModeMem(sizeof(CBUF_BUFFER)));
	if (c->psBuf == nullptr)
	{
		LogCreate(c, "Failed to allocate host memory for buffer structure");
		return kFailed;
	}
	return 0;
}

void UndoRecord(CreateCtx* c) { LMCSRVFreeUserModeMem(c->psBuf); }

// The type's size rules. A sparse buffer rounds both its sizes and reserves whole pages.
uint32_t StepType(CreateCtx* c)
{
	if (c->eType >= CBUF_TYPE_COUNT)
	{
		LogCreate(c, "Invalid buffer type");
		return kFailed;
	}
	const auto Round = [c](uint64_t a) {
		c->uiSize = RoundUp(c->uiSize, a);
		c->uiMaxSize = RoundUp(c->uiMaxSize, a);
	};
	switch (c->eType)
	{
	case CBUF_TYPE_PDS_VERT: break;
	case CBUF_TYPE_PPP_STATE: Round(4); break;
	case CBUF_TYPE_DRAW_INDIRECT_VDM_CTRL: Round(16); break;
	case CBUF_TYPE_PDS_FRAG:
		if (!c->bSparse)
		{
			c->uiSize = c->uiSize < 8192 ? 8192 : c->uiSize;
		}
		else if (!c->bNoMinimum && c->uiMaxSize < 8192)
		{
			c->uiMaxSize = 8192;
		}
		break;
	default: Round(64); break;
	}
	if (c->bSparse)
	{
		c->uiMaxSize = RoundUp(c->uiMaxSize, kSparsePageSize);
		c->uiSize = RoundUp(c->uiSize, kSparsePageSize);
		if (c->uiSize > c->uiMaxSize)
		{
			return kFailed;
		}
	}
	// Offsets are 32-bit: a size they cannot address is refused rather than truncated.
	const uint64_t uiLargest = c->bSparse ? c->uiMaxSize : c->uiSize;
	if (c->uiSize == 0 || uiLargest > 0xFFFFFFC0u || (c->eType == CBUF_TYPE_VSC_FRAG && c->uiSize <= 32))
	{
		return kFailed;
	}
	return 0;
}

uint32_t StepDeviceMemory(CreateCtx* c)
{
	const uint64_t uiAlign = c->eType == CBUF_TYPE_DRAW_INDIRECT_VDM_CTRL ? 16 : 64;
	if (!c->bSparse)
	{
		const uint32_t ui32Flags = c->ui32FlagSelector != 0 ? 0xB33u : 0xB31u;
		return LMCSRVSubAllocDeviceMemMIW(1, c->hHeap, c->uiSize, uiAlign, ui32Flags, kNames[c->eType],
		                                  &c->psAlloc) == LMCSRV_OK
		           ? 0
		           : kFailed;
	}
	const uint32_t ui32Flags = c->ui32FlagSelector != 0 ? 0x40B33u : 0x40B31u;
	const auto ui32Committed = static_cast<uint32_t>(c->uiSize / kSparsePageSize);
	const auto ui32Reserved = static_cast<uint32_t>(c->uiMaxSize / kSparsePageSize);
	uint32_t* pui32Pages = static_cast<uint32_t*>(LMCSRVAllocUserModeMem(sizeof(uint32_t) * ui32Committed));
	if (pui32Pages == nullptr)
	{
		return kFailed;
	}
	for (uint32_t i = 0; i < ui32Committed; ++i)
	{
		pui32Pages[i] = i;
	}
	const LMCSRV_ERROR eError = LMCSRVAllocSparseDeviceMemMIW2(
		c->hDevMemContext, c->hHeap, c->uiMaxSize, kSparsePageSize, ui32Committed, ui32Reserved, pui32Pages,
		static_cast<uint32_t>(uiAlign), 0, ui32Flags, "CircularBuff", &c->psAlloc);
	LMCSRVFreeUserModeMem(pui32Pages);
	return eError == LMCSRV_OK ? 0 : kFailed;
}

void UndoDeviceMemory(CreateCtx* c) { LMCSRVFreeDeviceMemMIW(c->psAlloc); }

uint32_t StepMap(CreateCtx* c) { return LMCSRVAcquireCPUMappingMIW(c->psAlloc, &c->pvCpu) == LMCSRV_OK ? 0 : kFailed; }

void UndoMap(CreateCtx* c) { LMCSRVReleaseCPUMappingMIW(c->psAlloc); }

uint32_t StepReadOffsetPrim(CreateCtx* c)
{
	if (LMCSRVSyncPrimAlloc(c->hSyncContext, &c->psPrim, kNames[c->eType]) != LMCSRV_OK)
	{
		return kFailed;
	}
	if (LMCSRVSyncPrimSet(c->psPrim, 0) != LMCSRV_OK)
	{
		LMCSRVSyncPrimFree(c->psPrim);
		return kFailed;
	}
	return 0;
}

// Silent rows: a failure after the type check leaves no message, only what was obtained released.
const OCLSetupStep<CreateCtx> kCreateSteps[] = {
	{nullptr, StepRecord, UndoRecord},
	{nullptr, StepType, nullptr},
	{nullptr, StepDeviceMemory, UndoDeviceMemory},
	{nullptr, StepMap, UndoMap},
	{nullptr, StepReadOffsetPrim, nullptr},
};

// Half the committed size, or for the fragment data-sequencer buffer all but one page.
uint32_t Threshold(uint32_t eType, uint64_t uiSize)
{
	return eType == CBUF_TYPE_PDS_FRAG ? static_cast<uint32_t>(uiSize - 4096) : static_cast<uint32_t>(uiSize / 2);
}

CreateCtx NewCreateCtx(const char* pszFunction, LMCSRV_CONNECTION hConnection, uint32_t eType, LMCSRV_HEAP hHeap,
                       uint64_t uiHeapBase, LMCSRV_SYNC_PRIM_CONTEXT hSyncContext, LMCSRV_EVENT hEvent,
                       uint64_t uiSize, uint32_t ui32FlagSelector)
{
	CreateCtx c{};
	c.pszFunction = pszFunction;
	c.hConnection = hConnection;
	c.eType = eType;
	c.hHeap = hHeap;
	c.uiHeapBase = uiHeapBase;
	c.hSyncContext = hSyncContext;
	c.hEvent = hEvent;
	c.uiSize = uiSize;
	c.ui32FlagSelector = ui32FlagSelector;
	return c;
}

CBUF_BUFFER* Create(CreateCtx* c)
{
	if (OCL_RunSetupSteps(kCreateSteps, c) != 0)
	{
		return nullptr;
	}
	CBUF_BUFFER* psBuf = c->psBuf;
	psBuf->psAlloc = c->psAlloc;
	psBuf->ui32WriteOffset = 0;
	psBuf->ui32SnapshotOffset = 0;
	psBuf->ui32KickBaseOffset = 0;
	psBuf->ui32Size = static_cast<uint32_t>(c->eType == CBUF_TYPE_VSC_FRAG ? c->uiSize - 32 : c->uiSize);
	// A growable sparse buffer measures its threshold on what is committed, so it grows with it.
	psBuf->ui32KickThreshold = Threshold(c->eType, c->bSparse && !c->bGrowable ? c->uiMaxSize : c->uiSize);
	psBuf->uiDevAddr = c->psAlloc->sDevVAddr;
	psBuf->uiKickBaseAddr = c->psAlloc->sDevVAddr;
	psBuf->psReadOffsetPrim = c->psPrim;
	psBuf->pvCpuAddr = c->pvCpu;
	psBuf->uiHeapBase = c->uiHeapBase;
	psBuf->pui32ReadOffset = c->psPrim->pui32LinAddr;
	psBuf->ui32CachedReadOffset = 0;
	psBuf->bGrowable = c->bSparse && c->bGrowable;
	psBuf->bLocked = false;
	psBuf->ui32ReservedDwords = 0;
	psBuf->hConnection = c->hConnection;
	psBuf->hEvent = c->hEvent;
	psBuf->eType = c->eType;
	return psBuf;
}

} // namespace

CBUF_BUFFER* CBUF_CreateBuffer(LMCSRV_CONNECTION hConnection, uint32_t eType, LMCSRV_HEAP hHeap,
                               uint64_t uiHeapBase, LMCSRV_SYNC_PRIM_CONTEXT hSyncContext,
                               LMCSRV_EVENT hEvent, uint64_t uiSize, uint32_t ui32FlagSelector)
{
	CreateCtx c = NewCreateCtx("CBUF_CreateBuffer", hConnection, eType, hHeap, uiHeapBase, hSyncContext, hEvent,
	                           uiSize, ui32FlagSelector);
	return Create(&c);
}

CBUF_BUFFER* CBUF_CreateSparseBuffer(LMCSRV_DEVMEM_CONTEXT hDevMemContext, LMCSRV_CONNECTION hConnection,
                                     uint32_t eType, LMCSRV_HEAP hHeap, uint64_t uiHeapBase,
                                     LMCSRV_SYNC_PRIM_CONTEXT hSyncContext, LMCSRV_EVENT hEvent,
                                     uint64_t uiInitialSize, uint64_t uiMaxSize, uint32_t bNoMinimum,
                                     uint32_t ui32FlagSelector, uint32_t bGrowable)
{
	CreateCtx c = NewCreateCtx("CBUF_CreateSparseBuffer", hConnection, eType, hHeap, uiHeapBase, hSyncContext,
	                           hEvent, uiInitialSize, ui32FlagSelector);
	c.bSparse = true;
	c.hDevMemContext = hDevMemContext;
	c.uiMaxSize = uiMaxSize;
	c.bNoMinimum = bNoMinimum != 0;
	c.bGrowable = bGrowable != 0;
	return Create(&c);
}

void CBUF_DestroyBuffer(CBUF_BUFFER* psBuf)
{
	if (psBuf == nullptr) return;
	LMCSRVSyncPrimFree(psBuf->psReadOffsetPrim);
	LMCSRVReleaseCPUMappingMIW(psBuf->psAlloc);
	LMCSRVFreeDeviceMemMIW(psBuf->psAlloc);
	LMCSRVFreeUserModeMem(psBuf);
}

void* CBUF_GetBufferSpace(CBUF_BUFFER* const* ppsTable, uint32_t ui32Dwords, uint32_t eType, uint32_t bUseReserve)
{
	CBUF_BUFFER* psBuf = Lookup(ppsTable, eType);
	if (psBuf == nullptr) return nullptr;
	if (psBuf->bLocked)
	{
		Log("CBUF_GetBufferSpace: Buffer is already locked !");
		return nullptr;
	}
	int64_t S = psBuf->ui32Size;
	const int64_t W = psBuf->ui32WriteOffset;
	// A request the whole buffer could never hold, even grown to its reserved size, would wait
	// forever for space.
	const uint64_t uiMostUsable = psBuf->psAlloc->uiSize - (uint64_t(CommittedBytes(psBuf)) - uint64_t(S));
	if (uint64_t(ui32Dwords) * 4 + 4 >= uiMostUsable) return nullptr;
	const int64_t N = int64_t(ui32Dwords) * 4;
	const int64_t Q = int64_t(Needed(eType, static_cast<uint32_t>(N), bUseReserve != 0));
	const int64_t P = int64_t(RoundUp(uint64_t(W), StartAlign(eType))) - W;

	int64_t grant = -1;
	bool bLink = false;
	bool bGrew = false;
	// The control streams keep room for their end word after every reservation; the bound only
	// guards against a caller that asks for more than that room.
	if (IsCtrl(eType) && bUseReserve != 0 && W + N <= S) grant = W;

	for (uint32_t ui32Pass = 0; grant < 0; ++ui32Pass)
	{
		if (ui32Pass != 0) psBuf->ui32CachedReadOffset = ReadOffset(psBuf);
		const int64_t R = psBuf->ui32CachedReadOffset;
		bool bSpace = true;
		if (!IsCtrl(eType))
		{
			const int64_t dist = R > W ? R - W : R - W + S;
			bSpace = dist - 4 >= Q;
		}
		if (bSpace)
		{
			const int64_t end = R > W ? R : S;
			if (end - W - 4 > P + Q)
			{
				grant = W + P;
				break;
			}
			const int64_t region = WrapRegion(W, R, S);
			if (region != 0 && region - 4 > P + Q && (!IsCtrl(eType) || W + 8 <= S))
			{
				grant = 0;
				bLink = IsCtrl(eType);
				break;
			}
		}
		// Once per call, a sparse buffer with pages still uncommitted grows instead of waiting.
		if (!bGrew && HasUncommittedPages(psBuf))
		{
			bGrew = true;
			const uint64_t uiWanted = std::max<uint64_t>(uint64_t(S) / 2, uint64_t(P + Q));
			const uint64_t uiLeft = psBuf->psAlloc->uiSize - CommittedBytes(psBuf);
			if (CBUF_GrowBuffer(psBuf, eType, static_cast<uint32_t>(std::min(uiWanted, uiLeft))))
			{
				S = psBuf->ui32Size;
				continue;
			}
		}
		if (R == psBuf->ui32KickBaseOffset)
		{
			if (eType != CBUF_TYPE_VERTEX_DATA && eType != CBUF_TYPE_INDEX_DATA)
			{
				LMCSRVDebugPrintf(2, "", 0,
				                  "CBUF_GetBufferSpace: Run out of space in the %s buffer, with no outstanding HW ops",
				                  kNames[eType]);
			}
			return nullptr;
		}
		if (ui32Pass != 0 && psBuf->hEvent != nullptr) LMCSRVEventObjectWait(psBuf->hConnection, psBuf->hEvent);
	}
	if (bLink) WriteLink(psBuf);
	psBuf->ui32WriteOffset = static_cast<uint32_t>(grant);
	psBuf->bLocked = true;
	psBuf->ui32ReservedDwords = ui32Dwords;
	return static_cast<uint8_t*>(psBuf->pvCpuAddr) + grant;
}

void CBUF_UpdateBufferPos(CBUF_BUFFER* const* ppsTable, uint32_t ui32Dwords, uint32_t eType)
{
	CBUF_BUFFER* psBuf = Lookup(ppsTable, eType);
	if (psBuf == nullptr) return;
	if (!psBuf->bLocked)
	{
		Log("CBUF_UpdateBufferPos: Buffer is not locked, cannot update pos");
		return;
	}
	if (ui32Dwords > psBuf->ui32ReservedDwords)
	{
		// Words beyond the reservation were written over space that was not granted: moving the
		// write offset past them would hand the GPU data it may already have overwritten.
		Log("CBUF_UpdateBufferPos: More dwords committed than reserved");
		psBuf->bLocked = false;
		psBuf->ui32ReservedDwords = 0;
		return;
	}
	psBuf->ui32WriteOffset += ui32Dwords * 4;
	if (psBuf->ui32WriteOffset == psBuf->ui32Size) psBuf->ui32WriteOffset = 0;
	psBuf->bLocked = false;
	psBuf->ui32ReservedDwords = 0;
}

uint64_t CBUF_GetDeviceAddress(CBUF_BUFFER* const* ppsTable, const void* pvCpu, uint32_t eType)
{
	CBUF_BUFFER* psBuf = Lookup(ppsTable, eType);
	if (psBuf == nullptr) return 0;
	const uint64_t uiOffset = static_cast<uint64_t>(static_cast<const uint8_t*>(pvCpu) -
	                                                static_cast<const uint8_t*>(psBuf->pvCpuAddr));
	return psBuf->uiDevAddr + uiOffset - psBuf->uiHeapBase;
}

uint32_t CBUF_GetFreeSpace(const CBUF_BUFFER* psBuf)
{
	if (psBuf == nullptr) return 0;
	const uint32_t W = psBuf->ui32WriteOffset;
	const uint32_t R = psBuf->ui32CachedReadOffset;
	const uint32_t S = psBuf->ui32Size;
	uint32_t region;
	if (R > W)
		region = R - W;
	else if (S - W < R)
		region = R;
	else if (S - W == R && R == W)
		region = S;
	else
		region = S - W;
	return region >= 4 ? region - 4 : 0;
}

uint32_t CBUF_GetEntryIndex(CBUF_BUFFER* const* ppsTable, const void* pvCpu, uint32_t eType)
{
	CBUF_BUFFER* psBuf = Lookup(ppsTable, eType);
	if (psBuf == nullptr) return 0;
	const uint64_t uiOffset = static_cast<uint64_t>(static_cast<const uint8_t*>(pvCpu) -
	                                                static_cast<const uint8_t*>(psBuf->pvCpuAddr));
	return static_cast<uint32_t>(uiOffset / (eType == CBUF_TYPE_SCISSOR ? 8u : 12u));
}

void CBUF_CheckKickThresholds(CBUF_BUFFER* const* ppsTable, uint32_t* pui32Flag, void* pvArg,
                              CBUF_KICK_CALLBACK pfnCallback)
{
	bool bDue = false;
	uint32_t ui32Fragment = 0;
	for (uint32_t t = 0; t < CBUF_TYPE_COUNT; ++t)
	{
		if (t == CBUF_TYPE_VERTEX_DATA || t == CBUF_TYPE_INDEX_DATA) continue;
		CBUF_BUFFER* psBuf = Lookup(ppsTable, t);
		if (psBuf == nullptr) continue;
		if (ThresholdReached(psBuf))
		{
			if (HasUncommittedPages(psBuf)) CBUF_GrowBuffer(psBuf, t, psBuf->ui32KickThreshold);
			bDue = true;
			if (t >= CBUF_TYPE_PDS_FRAG) ui32Fragment = 1;
		}
	}
	if (pui32Flag != nullptr) *pui32Flag = 1;
	if (bDue && pfnCallback != nullptr) pfnCallback(pvArg, ui32Fragment);
}

void CBUF_CheckVertexKickThresholds(CBUF_BUFFER* const* ppsTable, uint32_t* pui32Flag, void* pvArg,
                                    CBUF_KICK_CALLBACK pfnCallback)
{
	bool bDue = false;
	for (uint32_t t : {uint32_t(CBUF_TYPE_VERTEX_DATA), uint32_t(CBUF_TYPE_INDEX_DATA)})
	{
		CBUF_BUFFER* psBuf = Lookup(ppsTable, t);
		if (psBuf != nullptr && ThresholdReached(psBuf)) bDue = true;
	}
	if (!bDue) return;
	if (pui32Flag != nullptr) *pui32Flag = 1;
	if (pfnCallback != nullptr) pfnCallback(pvArg, 0);
}

void CBUF_UpdateKickBases(CBUF_BUFFER* const* ppsTable, uint32_t bAllTypes)
{
	const uint32_t ui32Last = bAllTypes != 0 ? CBUF_TYPE_VSC_FRAG : CBUF_TYPE_DRAW_INDIRECT_VDM_CTRL;
	for (uint32_t t = 0; t <= ui32Last; ++t)
	{
		CBUF_BUFFER* psBuf = Lookup(ppsTable, t);
		if (psBuf == nullptr) continue;
		psBuf->ui32KickBaseOffset = psBuf->ui32SnapshotOffset;
		psBuf->ui32CachedReadOffset = ReadOffset(psBuf);
	}
}

void CBUF_UpdateCDMCtrlKickBase(CBUF_BUFFER* const* ppsTable)
{
	UpdateCtrlKickBase(Lookup(ppsTable, CBUF_TYPE_CDM_CTRL), 68,
	                   "CBUF_UpdateCDMCtrlKickBase: Should always be space after we've assigned some new buffers");
}

void CBUF_UpdateTACtrlKickBase(CBUF_BUFFER* const* ppsTable)
{
	UpdateCtrlKickBase(Lookup(ppsTable, CBUF_TYPE_VDM_CTRL), 84,
	                   "CBUF_UpdateTACtrlKickBase: Should always be space after we've assigned some new buffers");
}

uint32_t CBUF_GrowBuffer(CBUF_BUFFER* psBuf, uint32_t eType, uint32_t ui32Bytes)
{
	if (psBuf == nullptr || eType != psBuf->eType) return 0;
	const uint64_t uiAmount = RoundUp(ui32Bytes, kSparsePageSize);
	const uint64_t uiCommitted = CommittedBytes(psBuf);
	if (uiAmount == 0 || psBuf->psAlloc->uiSize < uiCommitted + uiAmount) return 0;
	const auto ui32Count = static_cast<uint32_t>(uiAmount / kSparsePageSize);
	const auto ui32First = static_cast<uint32_t>(uiCommitted / kSparsePageSize);
	// Up to twelve page indices fit on the stack; longer lists come from host memory.
	uint32_t aui32Local[12];
	uint32_t* pui32Pages = aui32Local;
	if (ui32Count > 12)
	{
		pui32Pages = static_cast<uint32_t*>(LMCSRVAllocUserModeMem(sizeof(uint32_t) * ui32Count));
		if (pui32Pages == nullptr) return 0;
	}
	for (uint32_t i = 0; i < ui32Count; ++i) pui32Pages[i] = ui32First + i;
	uint32_t ui32Status = 0;
	const LMCSRV_ERROR eError =
		LMCSRVChangeSparseDeviceMemMIW(psBuf->psAlloc, ui32Count, pui32Pages, 0, nullptr, 1, &ui32Status);
	if (pui32Pages != aui32Local) LMCSRVFreeUserModeMem(pui32Pages);
	if (eError != LMCSRV_OK) return 0;
	// The CPU address may move once more pages are committed.
	void* pvCpu = nullptr;
	if (LMCSRVAcquireCPUMappingMIW(psBuf->psAlloc, &pvCpu) != LMCSRV_OK) return 0;
	LMCSRVReleaseCPUMappingMIW(psBuf->psAlloc);
	psBuf->pvCpuAddr = pvCpu;
	psBuf->ui32Size += static_cast<uint32_t>(uiAmount);
	if (psBuf->bGrowable) psBuf->ui32KickThreshold = Threshold(eType, CommittedBytes(psBuf));
	return 1;
}
