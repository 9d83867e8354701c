// Circular command buffers; see cbuf.h. Offsets are bytes, always multiples of 4. The read offset
// is the only value the GPU side writes; it is read as one aligned 32-bit load and cached, so a
// reservation decides on one consistent value per pass.
#include "opencl/runtime/cbuf.h"

#include <initializer_list>

namespace
{

const char* const kNames[CBUF_TYPE_COUNT] = {
	"CBUF:VDM_CTRL",   "CBUF:VERTEX_DATA", "CBUF:INDEX_DATA", "CBUF:PDS_VERT",
	"CBUF:PPP_STATE",  "CBUF:CDM_CTRL",    "CBUF:DRAW_INDIRECT_VDM_CTRL",
	"CBUF:PDS_FRAG",   "CBUF:SCISSOR",     "CBUF:DEPTHBIAS",  "CBUF:CONSTANT_FRAG",
	"CBUF:VSC_FRAG"};

void Log(const char* pszText) { LMCSRVDebugPrintf(2, "", 0, "%s", pszText); }

uint64_t RoundUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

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

CBUF_BUFFER* CBUF_CreateBuffer(LMCSRV_CONNECTION hConnection, uint32_t eType, LMCSRV_HEAP hHeap,
                               uint64_t uiHeapBase, LMCSRV_SYNC_PRIM_CONTEXT hSyncContext,
                               LMCSRV_EVENT hEvent, uint64_t uiSize, uint32_t ui32FlagSelector)
{
	auto* psBuf = static_cast<CBUF_BUFFER*>(LMCSRVAllocUserModeMem(sizeof(CBUF_BUFFER)));
	if (psBuf == nullptr)
	{
		Log("CBUF_CreateBuffer: Failed to allocate host memory for buffer structure");
		return nullptr;
	}
	if (eType >= CBUF_TYPE_COUNT)
	{
		Log("CBUF_CreateBuffer: Invalid buffer type");
		LMCSRVFreeUserModeMem(psBuf);
		return nullptr;
	}
	switch (eType)
	{
	case CBUF_TYPE_PDS_VERT: break;
	case CBUF_TYPE_PPP_STATE: uiSize = RoundUp(uiSize, 4); break;
	case CBUF_TYPE_DRAW_INDIRECT_VDM_CTRL: uiSize = RoundUp(uiSize, 16); break;
	case CBUF_TYPE_PDS_FRAG: uiSize = uiSize < 8192 ? 8192 : uiSize; break;
	default: uiSize = RoundUp(uiSize, 64); break;
	}
	const uint64_t uiUsable = eType == CBUF_TYPE_VSC_FRAG ? uiSize - 32 : uiSize;
	// Offsets are 32-bit: a size they cannot address is refused rather than truncated.
	if (uiSize == 0 || uiSize > 0xFFFFFFC0u || (eType == CBUF_TYPE_VSC_FRAG && uiSize <= 32))
	{
		LMCSRVFreeUserModeMem(psBuf);
		return nullptr;
	}
	const uint64_t uiAlign = eType == CBUF_TYPE_DRAW_INDIRECT_VDM_CTRL ? 16 : 64;
	const uint32_t ui32Flags = ui32FlagSelector != 0 ? 0xB33u : 0xB31u;
	LMCSRV_DEVMEM_ALLOC* psAlloc = nullptr;
	if (LMCSRVSubAllocDeviceMemMIW(1, hHeap, uiSize, uiAlign, ui32Flags, kNames[eType], &psAlloc) != LMCSRV_OK)
	{
		LMCSRVFreeUserModeMem(psBuf);
		return nullptr;
	}
	void* pvCpu = nullptr;
	if (LMCSRVAcquireCPUMappingMIW(psAlloc, &pvCpu) != LMCSRV_OK)
	{
		LMCSRVFreeDeviceMemMIW(psAlloc);
		LMCSRVFreeUserModeMem(psBuf);
		return nullptr;
	}
	LMCSRV_SYNC_PRIM psPrim = nullptr;
	if (LMCSRVSyncPrimAlloc(hSyncContext, &psPrim, kNames[eType]) != LMCSRV_OK ||
	    LMCSRVSyncPrimSet(psPrim, 0) != LMCSRV_OK)
	{
		if (psPrim != nullptr) LMCSRVSyncPrimFree(psPrim);
		LMCSRVReleaseCPUMappingMIW(psAlloc);
		LMCSRVFreeDeviceMemMIW(psAlloc);
		LMCSRVFreeUserModeMem(psBuf);
		return nullptr;
	}
	psBuf->psAlloc = psAlloc;
	psBuf->ui32WriteOffset = 0;
	psBuf->ui32SnapshotOffset = 0;
	psBuf->ui32KickBaseOffset = 0;
	psBuf->ui32Size = static_cast<uint32_t>(uiUsable);
	psBuf->ui32KickThreshold =
		eType == CBUF_TYPE_PDS_FRAG ? static_cast<uint32_t>(uiSize - 4096) : static_cast<uint32_t>(uiSize / 2);
	psBuf->uiDevAddr = psAlloc->sDevVAddr;
	psBuf->uiKickBaseAddr = psAlloc->sDevVAddr;
	psBuf->psReadOffsetPrim = psPrim;
	psBuf->pvCpuAddr = pvCpu;
	psBuf->uiHeapBase = uiHeapBase;
	psBuf->pui32ReadOffset = psPrim->pui32LinAddr;
	psBuf->ui32CachedReadOffset = 0;
	psBuf->bGrowable = false;
	psBuf->bLocked = false;
	psBuf->ui32ReservedDwords = 0;
	psBuf->hConnection = hConnection;
	psBuf->hEvent = hEvent;
	psBuf->eType = eType;
	return psBuf;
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
	const int64_t S = psBuf->ui32Size;
	const int64_t W = psBuf->ui32WriteOffset;
	// A request the whole buffer could never hold would wait forever for space.
	if (uint64_t(ui32Dwords) * 4 + 4 >= uint64_t(S)) return nullptr;
	const int64_t N = int64_t(ui32Dwords) * 4;
	const int64_t Q = int64_t(Needed(eType, static_cast<uint32_t>(N), bUseReserve != 0));
	const int64_t P = int64_t(RoundUp(uint64_t(W), StartAlign(eType))) - W;

	int64_t grant = -1;
	bool bLink = false;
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
