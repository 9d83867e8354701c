// The transfer queue; see ocl_transfer_queue.h.
#include "opencl/runtime/ocl_transfer_queue.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vltegl.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_graph.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_log.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_simulate.h"

namespace
{

constexpr uint32_t kTooManySyncPrims = 3;
constexpr size_t kBigPassBytes = 0x4004;        // from here on a pass is made of whole 16 KiB rows
constexpr size_t kRowBytes = OCL_TQ_ROW_TEXELS * 4;
constexpr size_t kMaxPassBytes = 0x10000000;    // 4096 x 16384 texels of 4 bytes

OCLDeviceContext* DevContext() { return (*OCL_GetGlobalContextPtr())->psDevContext; }

// Whether one operation holds ui32OpCount sync-prim operations; 3 after the log line if not.
LMCSRV_ERROR SyncOpRoom(uint32_t ui32OpCount)
{
	if (ui32OpCount > TQ_COMMAND_MAX_SYNC_OPS)
	{
		OCL_Log("OCL_QueueTransfer: Too many sync prims (%d)", static_cast<int>(ui32OpCount));
		return static_cast<LMCSRV_ERROR>(kTooManySyncPrims);
	}
	return LMCSRV_OK;
}

// The scratch buffer of one copy and its transfer command, freed on every exit.
struct CopyScratch
{
	void* pvScratch = nullptr;
	TQ_COMMAND* psCommand = nullptr;
	std::vector<LMCSRV_CLIENT_SYNC_PRIM_OP> asOps;
	uint32_t ui32OpCount = 0;
	~CopyScratch()
	{
		free(pvScratch);
		free(psCommand);
	}
	bool Allocate()
	{
		const uint32_t ui32Size = DevContext()->sTransferCreate.ui32ScratchBufferSize;
		pvScratch = calloc(1, ui32Size != 0 ? ui32Size : 1);
		psCommand = static_cast<TQ_COMMAND*>(calloc(1, sizeof(TQ_COMMAND)));
		asOps.assign((*OCL_GetGlobalContextPtr())->sKickEventList.count + 1u, LMCSRV_CLIENT_SYNC_PRIM_OP{});
		return pvScratch != nullptr && psCommand != nullptr;
	}
	// Whether the operations can hold what the copy will carry: every check of the kick-check list
	// (first pass) and the update of the event's primitive (last pass), which carry over from pass
	// to pass. Decided before anything is queued: the queue offers no way to withdraw a queued
	// pass, so a copy refused by its last pass would leave its earlier ones queued. false after the
	// log lines of a refused enqueue.
	bool HasRoom(const OCLEventSyncPrim* psSyncPrim, const char* pszWho) const
	{
		const bool bUpdate = psSyncPrim != nullptr && psSyncPrim->hSyncPrim != nullptr;
		const LMCSRV_ERROR eError = SyncOpRoom(static_cast<uint32_t>(asOps.size()) - (bUpdate ? 0u : 1u));
		if (eError != LMCSRV_OK)
		{
			LogEnqueueFailure(pszWho, eError);
			return false;
		}
		return true;
	}
	static void LogEnqueueFailure(const char* pszWho, LMCSRV_ERROR eError)
	{
		OCL_Log("%s: TQ enqueue failed with %s(%u)", pszWho, LMCSRVGetErrorString(eError),
		        static_cast<uint32_t>(eError));
	}
	void AddSyncOps(bool bFirst, bool bLast, const OCLEventSyncPrim* psSyncPrim)
	{
		OCL_AddTransferSyncOps(bFirst ? 1 : 0, bLast ? 1 : 0, &ui32OpCount, psSyncPrim, asOps.data());
	}
	LMCSRV_ERROR Queue(const TQ_SURFACE& sDst, const TQ_SURFACE& sSrc, uint32_t ui32Flags)
	{
		return OCL_QueueTransfer(&sDst, &sSrc, ui32OpCount, asOps.data(), ui32Flags, pvScratch, psCommand);
	}
	// Submits what was queued; a failure is logged and the copy goes on.
	void Submit(const char* pszWho)
	{
		const LMCSRV_ERROR eError =
			QLXSubmitTransfer(DevContext()->hTransferContext, psCommand->aui8Submission, 0, 0);
		if (eError != LMCSRV_OK)
		{
			OCL_Log("%s: TQ submit transfer failed with %s(%u)", pszWho, LMCSRVGetErrorString(eError),
			        static_cast<uint32_t>(eError));
		}
	}
};

// The last step of every copy the queue took: the event's sync primitive is to reach its next value.
uint32_t SetSyncTarget(OCLEventSyncPrim* psSyncPrim)
{
	if (psSyncPrim == nullptr)
	{
		OCL_Log("Failed to update sync prim");
		return 0;
	}
	psSyncPrim->ui32Target = psSyncPrim->ui32Value + 1;
	return 1;
}

size_t SubBufferOrigin(cl_mem psMem)
{
	if (psMem == nullptr || psMem->eObjectType != CL_MEM_OBJECT_BUFFER || psMem->pvObjectData == nullptr)
	{
		return 0;
	}
	return static_cast<const OCLBufferData*>(psMem->pvObjectData)->uiOrigin;
}

// Where an object's bytes start in its allocation's memory: a sub-buffer's origin in its parent,
// and for an image on a buffer that buffer's.
size_t AllocationOrigin(cl_mem psMem)
{
	if (psMem->eObjectType == CL_MEM_OBJECT_BUFFER)
	{
		return SubBufferOrigin(psMem);
	}
	const OCLImageData* d = OCL_GetImageData(psMem);
	return d != nullptr ? SubBufferOrigin(d->psBuffer) : 0;
}

TQ_SURFACE LinearSurface(cl_mem psMem, size_t uiOffset, uint32_t ui32Width, uint32_t ui32Height, uint32_t ui32Stride,
                         uint32_t ui32Format, uint32_t ui32X0, uint32_t ui32Y0)
{
	TQ_SURFACE s;
	std::memset(&s, 0, sizeof(s));
	s.hMemDesc = psMem->psAlloc->hMemDesc;
	s.ui32ByteOffset = static_cast<uint32_t>(uiOffset);
	s.ui32Width = ui32Width;
	s.ui32Height = ui32Height;
	s.ui32Stride = ui32Stride;
	s.ui32PixelFormat = ui32Format;
	s.i32X0 = static_cast<int32_t>(ui32X0);
	s.i32Y0 = static_cast<int32_t>(ui32Y0);
	s.i32X1 = static_cast<int32_t>(ui32Width);
	s.i32Y1 = static_cast<int32_t>(ui32Height);
	return s;
}

bool IsImage(cl_mem psMem) { return psMem->eObjectType != CL_MEM_OBJECT_BUFFER; }

bool Fits32(uint64_t v) { return v <= 0xFFFFFFFFull; }

// The region rule of the image that decides a copy's shape; false (logged) for a region the
// image type does not allow. A 1D array's layers become slices.
bool ApplyRegionRule(cl_mem psImage, const size_t* puiRegion, size_t* puiOut)
{
	puiOut[0] = puiRegion[0];
	puiOut[1] = puiRegion[1];
	puiOut[2] = puiRegion[2];
	switch (psImage->eObjectType)
	{
		case CL_MEM_OBJECT_IMAGE2D:
			if (puiRegion[2] != 1)
			{
				OCL_Log("Invalid region for image 2d type");
				return false;
			}
			return true;
		case CL_MEM_OBJECT_IMAGE1D:
		case CL_MEM_OBJECT_IMAGE1D_BUFFER:
			if (puiRegion[1] != 1 || puiRegion[2] != 1)
			{
				OCL_Log("Invalid region for image 1d type");
				return false;
			}
			return true;
		case CL_MEM_OBJECT_IMAGE1D_ARRAY:
			puiOut[1] = 1;
			puiOut[2] = puiRegion[1];
			return true;
		default: return true;
	}
}

}  // namespace

uint32_t SRV_QLXServicesInit(OCLDeviceContext* psDevContext)
{
	psDevContext->sTransferCreate.hDevMemContext = psDevContext->hDevMemContext;
	psDevContext->sTransferCreate.ui32Flags = 0;
	psDevContext->ui32TransferResetReason = 0;
	psDevContext->ui32TransferResetJob = 0;
	psDevContext->ui32TransferCopies = 0;
	if (QLXCreateTransferContext(psDevContext->hConnection, &psDevContext->sTransferCreate,
	                             &psDevContext->hTransferContext) != LMCSRV_OK)
	{
		OCL_Log("SRV_QLXServicesInit: Couldn't create transfer queue");
		return 0;
	}
	return 1;
}

uint32_t SRV_QLXServicesDeInit(OCLDeviceContext* psDevContext)
{
	if (psDevContext->hTransferContext == nullptr)
	{
		return 1;
	}
	if (QLXDestroyTransferContext(psDevContext->hTransferContext) != LMCSRV_OK)
	{
		OCL_Log("SRV_QLXServicesDeInit: Couldn't destroy transfer queue");
		return 0;
	}
	psDevContext->hTransferContext = nullptr;
	return 1;
}

uint32_t OCL_WaitForTransferSyncPrim(const OCLEventSyncPrim* psSyncPrim)
{
	return LMCSRVWaitForValue(DevContext()->hConnection, nullptr, psSyncPrim->hSyncPrim->pui32LinAddr,
	                          psSyncPrim->ui32Target, 0xFFFFFFFFu) == LMCSRV_OK
	           ? 1
	           : 0;
}

uint32_t OCL_TakeTransferReset()
{
	OCLDeviceContext* psDC = DevContext();
	uint32_t ui32Reason = 0;
	uint32_t ui32Job = 0;
	if (QLXGetLastTransferContextResetReason(psDC->hConnection, psDC->hTransferContext, &ui32Reason, &ui32Job) !=
	        LMCSRV_OK ||
	    ui32Reason == 0 || (ui32Reason == psDC->ui32TransferResetReason && ui32Job == psDC->ui32TransferResetJob))
	{
		return 0;
	}
	psDC->ui32TransferResetReason = ui32Reason;
	psDC->ui32TransferResetJob = ui32Job;
	OCL_Log("The transfer queue refused a copy (reset reason %u, job %u)", ui32Reason, ui32Job);
	return 1;
}

LMCSRV_ERROR OCL_QueueTransfer(const TQ_SURFACE* psDst, const TQ_SURFACE* psSrc, uint32_t ui32OpCount,
                               const LMCSRV_CLIENT_SYNC_PRIM_OP* psOps, uint32_t ui32PassFlags, void* pvScratch,
                               TQ_COMMAND* psCommand)
{
	std::memset(psCommand, 0, sizeof(*psCommand));
	psCommand->ui32Word0 = ui32PassFlags | OCL_TQ_WORD0;
	psCommand->pvScratch = pvScratch;
	psCommand->ui32Word8 = OCL_TQ_WORD8;
	psCommand->ui32SourceCount = 1;
	psCommand->asSources[0] = *psSrc;
	psCommand->asSources[0].ui32SampleCount = 1;
	psCommand->sDest = *psDst;
	psCommand->sDest.ui32SampleCount = 1;
	psCommand->i32CheckFence = -1;
	const LMCSRV_ERROR eRoom = SyncOpRoom(ui32OpCount);
	if (eRoom != LMCSRV_OK)
	{
		return eRoom;
	}
	std::memcpy(psCommand->asSyncOps, psOps, sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP) * ui32OpCount);
	psCommand->ui32SyncOpCount = ui32OpCount;
	const LMCSRV_ERROR eError = QLXQueueTransfer(DevContext()->hTransferContext, psCommand, 0, 0);
	if (eError != LMCSRV_OK && eError != LMCSRV_ERROR_TQ_SUBMIT_FIRST)
	{
		OCL_Log("OCL_QueueTransfer: Failed to queue TQ operation");
	}
	return eError;
}

void OCL_AddTransferSyncOps(uint32_t bFirst, uint32_t bLast, uint32_t* pui32Count, const OCLEventSyncPrim* psSyncPrim,
                            LMCSRV_CLIENT_SYNC_PRIM_OP* psOps)
{
	if (bFirst)
	{
		const OCLList& sChecks = (*OCL_GetGlobalContextPtr())->sKickEventList;
		for (const OCLListNode* psEntry = sChecks.head; psEntry != nullptr; psEntry = psEntry->next)
		{
			const OCLEventSyncPrim* psWaited = static_cast<const _cl_event*>(psEntry->value)->psSyncPrim;
			LMCSRV_CLIENT_SYNC_PRIM_OP& sOp = psOps[(*pui32Count)++];
			sOp = LMCSRV_CLIENT_SYNC_PRIM_OP{};
			sOp.ui32Flags = LMCSRV_SYNC_PRIM_OP_CHECK;
			sOp.psSyncPrim = psWaited->hSyncPrim;
			sOp.ui32CheckValue = psWaited->ui32Target;
		}
	}
	if (bLast && psSyncPrim != nullptr && psSyncPrim->hSyncPrim != nullptr)
	{
		LMCSRV_CLIENT_SYNC_PRIM_OP& sOp = psOps[(*pui32Count)++];
		sOp = LMCSRV_CLIENT_SYNC_PRIM_OP{};
		sOp.ui32Flags = LMCSRV_SYNC_PRIM_OP_UPDATE;
		sOp.psSyncPrim = psSyncPrim->hSyncPrim;
		sOp.ui32UpdateValue = psSyncPrim->ui32Value + 1;
	}
}

uint32_t OCL_CopyBufferHW(cl_mem psDst, cl_mem psSrc, size_t uiDstOffset, size_t uiSrcOffset, size_t uiSize,
                          OCLEventSyncPrim* psSyncPrim)
{
	CopyScratch sScratch;
	if (!sScratch.Allocate())
	{
		OCL_Log("Failed to allocate transfer");
		return 0;
	}
	const size_t uiTail = uiSize % 4;
	const size_t uiBody = uiSize - uiTail;
	uint64_t uiSrc = uiSrcOffset + SubBufferOrigin(psSrc);
	uint64_t uiDst = uiDstOffset + SubBufferOrigin(psDst);
	if (uiBody != 0)
	{
		// Every pass's surface offset must hold its value: a copy beyond them is the CPU's.
		if (!Fits32(uiSrc + uiBody) || !Fits32(uiDst + uiBody))
		{
			OCL_Log("OCL_CopyBufferHW: offset beyond the transfer queue's reach");
			return 0;
		}
		if (!sScratch.HasRoom(psSyncPrim, "OCL_CopyBufferHW"))
		{
			return 0;
		}
	}
	// The last bytes below a whole texel are the CPU's: one row of that many bytes, copied before
	// any pass is queued, so that its failure leaves nothing queued (in particular not the pass
	// that updates the event's primitive).
	if (uiTail != 0)
	{
		const size_t auDst[3] = {uiDstOffset + uiBody, 0, 0}, auSrc[3] = {uiSrcOffset + uiBody, 0, 0};
		const size_t auRegion[3] = {uiTail, 1, 1};
		cl_int eError = CL_SUCCESS;
		OCL_MapMemObjStorageForCPU(psDst);
		OCL_MapMemObjStorageForCPU(psSrc);
		if (!OCL_SimulateCopyBufferRect(psDst, psSrc, auDst, auSrc, auRegion, 0, 0, 0, 0, &eError))
		{
			return 0;
		}
	}
	if (uiBody == 0)
	{
		// Everything was copied by the CPU just now: the event's primitive says so at once.
		if (psSyncPrim != nullptr && psSyncPrim->hSyncPrim != nullptr)
		{
			SetSyncTarget(psSyncPrim);
			LMCSRVSyncPrimSet(psSyncPrim->hSyncPrim, psSyncPrim->ui32Target);
		}
		return 1;
	}
	for (size_t uiDone = 0; uiDone < uiBody;)
	{
		const size_t uiLeft = uiBody - uiDone;
		uint32_t ui32Width = OCL_TQ_ROW_TEXELS, ui32Height = 1;
		if (uiLeft < kBigPassBytes)
		{
			ui32Width = static_cast<uint32_t>(uiLeft / 4);
		}
		else
		{
			ui32Height = uiLeft >= kMaxPassBytes ? OCL_TQ_MAX_ROWS : static_cast<uint32_t>(uiLeft / kRowBytes);
		}
		const size_t uiPass = static_cast<size_t>(ui32Width) * ui32Height * 4;
		const TQ_SURFACE sSrc = LinearSurface(psSrc, uiSrc, ui32Width, ui32Height, ui32Width, OCL_TQ_FORMAT_RAW32, 0, 0);
		const TQ_SURFACE sDst = LinearSurface(psDst, uiDst, ui32Width, ui32Height, ui32Width, OCL_TQ_FORMAT_RAW32, 0, 0);
		sScratch.AddSyncOps(uiDone == 0, uiPass == uiLeft, psSyncPrim);
		const LMCSRV_ERROR eError = sScratch.Queue(sDst, sSrc, uiDone == 0 ? OCL_TQ_PASS_FIRST : OCL_TQ_PASS_NEXT);
		if (eError != LMCSRV_OK)
		{
			// The passes queued before stay queued: they copy the bytes the CPU then copies again
			// from the same source, and none of them updates the event's primitive (only the last
			// pass does), so the event is completed by the CPU path alone.
			CopyScratch::LogEnqueueFailure("OCL_CopyBufferHW", eError);
			return 0;
		}
		uiDone += uiPass;
		uiSrc += uiPass;
		uiDst += uiPass;
	}
	sScratch.Submit("OCL_CopyBufferHW");
	return SetSyncTarget(psSyncPrim);
}

namespace
{

// Queues one operation a slice, fnSurfaces(slice, &destination, &source) giving its surfaces,
// then submits them and sets the event's target. The first slice carries the checks, the last
// the update; when the services ask for the pending batch to be submitted first, it is, and the
// slice is queued again as the first of a new batch. 0 after a failure (logged).
template <typename Surfaces>
uint32_t QueueSlices(CopyScratch* psScratch, uint32_t ui32Slices, OCLEventSyncPrim* psSyncPrim, const char* pszWho,
                     Surfaces fnSurfaces)
{
	if (ui32Slices != 0 && !psScratch->HasRoom(psSyncPrim, pszWho))
	{
		return 0;
	}
	for (uint32_t i = 0; i < ui32Slices; i++)
	{
		TQ_SURFACE sDst, sSrc;
		fnSurfaces(i, &sDst, &sSrc);
		psScratch->AddSyncOps(i == 0, i + 1 == ui32Slices, psSyncPrim);
		LMCSRV_ERROR eError = psScratch->Queue(sDst, sSrc, i == 0 ? OCL_TQ_PASS_FIRST : OCL_TQ_PASS_NEXT);
		if (eError == LMCSRV_ERROR_TQ_SUBMIT_FIRST && i != 0)
		{
			psScratch->Submit(pszWho);
			eError = psScratch->Queue(sDst, sSrc, OCL_TQ_PASS_FIRST);
		}
		if (eError != LMCSRV_OK)
		{
			// As for a buffer copy, the slices queued before stay queued and update nothing.
			CopyScratch::LogEnqueueFailure(pszWho, eError);
			return 0;
		}
	}
	psScratch->Submit(pszWho);
	return SetSyncTarget(psSyncPrim);
}

}  // namespace

uint32_t OCL_CopyBufferRectHW(cl_mem psDst, cl_mem psSrc, const size_t* puiDstOrigin, const size_t* puiSrcOrigin,
                              const size_t* puiRegion, size_t uiDstRowPitch, size_t uiDstSlicePitch,
                              size_t uiSrcRowPitch, size_t uiSrcSlicePitch, OCLEventSyncPrim* psSyncPrim)
{
	CopyScratch sScratch;
	if (!sScratch.Allocate())
	{
		OCL_Log("Failed to allocate transfer");
		return 0;
	}
	// Every surface word must hold its value: a copy beyond them is the CPU's.
	const uint64_t uiLastSrc = (puiSrcOrigin[2] + puiRegion[2]) * static_cast<uint64_t>(uiSrcSlicePitch);
	const uint64_t uiLastDst = (puiDstOrigin[2] + puiRegion[2]) * static_cast<uint64_t>(uiDstSlicePitch);
	if (!Fits32(uiLastSrc + SubBufferOrigin(psSrc)) || !Fits32(uiLastDst + SubBufferOrigin(psDst)) ||
	    !Fits32(puiSrcOrigin[0] + puiRegion[0]) || !Fits32(puiDstOrigin[0] + puiRegion[0]) ||
	    !Fits32(puiSrcOrigin[1] + puiRegion[1]) || !Fits32(puiDstOrigin[1] + puiRegion[1]) ||
	    !Fits32(uiSrcRowPitch) || !Fits32(uiDstRowPitch))
	{
		OCL_Log("OCL_CopyBufferRectHW: region beyond the transfer queue's reach");
		return 0;
	}
	auto surface = [&](uint32_t d, cl_mem psMem, const size_t* puiOrigin, size_t uiRowPitch, size_t uiSlicePitch) {
		const size_t uiOffset = (puiOrigin[2] + d) * uiSlicePitch + SubBufferOrigin(psMem);
		return LinearSurface(psMem, uiOffset, static_cast<uint32_t>(puiOrigin[0] + puiRegion[0]),
		                     static_cast<uint32_t>(puiOrigin[1] + puiRegion[1]), static_cast<uint32_t>(uiRowPitch),
		                     OCL_TQ_FORMAT_RAW8, static_cast<uint32_t>(puiOrigin[0]), static_cast<uint32_t>(puiOrigin[1]));
	};
	return QueueSlices(&sScratch, static_cast<uint32_t>(puiRegion[2]), psSyncPrim, "OCL_CopyBufferRectHW",
	                   [&](uint32_t d, TQ_SURFACE* psDstSurface, TQ_SURFACE* psSrcSurface) {
		                   *psDstSurface = surface(d, psDst, puiDstOrigin, uiDstRowPitch, uiDstSlicePitch);
		                   *psSrcSurface = surface(d, psSrc, puiSrcOrigin, uiSrcRowPitch, uiSrcSlicePitch);
	                   });
}

uint32_t OCL_GetTQPosition(const size_t* puiOrigin, OCLTQPosition* psPosition, uint32_t ui32ByteOffset, cl_mem psMem)
{
	*psPosition = OCLTQPosition{0, 0, 0, 0, 0, ui32ByteOffset};
	if (puiOrigin == nullptr || !IsImage(psMem))
	{
		return 1;
	}
	const OCLImageData* d = OCL_GetImageData(psMem);
	// Which origin words hold x, y, z, the layer and the mip level (-1: none).
	int iY = -1, iZ = -1, iLayer = -1, iMip = -1;
	switch (psMem->eObjectType)
	{
		case CL_MEM_OBJECT_IMAGE2D: iY = 1; iMip = 2; break;
		case CL_MEM_OBJECT_IMAGE3D: iY = 1; iZ = 2; iMip = 3; break;
		case CL_MEM_OBJECT_IMAGE2D_ARRAY: iY = 1; iLayer = 2; iMip = 3; break;
		case CL_MEM_OBJECT_IMAGE1D: iMip = 1; break;
		case CL_MEM_OBJECT_IMAGE1D_ARRAY: iLayer = 1; iMip = 2; break;
		default: break;
	}
	psPosition->ui32X = static_cast<uint32_t>(puiOrigin[0]);
	psPosition->ui32Y = iY >= 0 ? static_cast<uint32_t>(puiOrigin[iY]) : 0;
	psPosition->ui32Z = iZ >= 0 ? static_cast<uint32_t>(puiOrigin[iZ]) : 0;
	psPosition->ui32Layer = iLayer >= 0 ? static_cast<uint32_t>(puiOrigin[iLayer]) : 0;
	if (d->ui32LevelCount > 1 && iMip >= 0)
	{
		if (puiOrigin[iMip] >= d->ui32LevelCount)
		{
			OCL_Log("Origin mip level exceeds number of mip-levels in image");
			return 0;
		}
		psPosition->ui32MipLevel = static_cast<uint32_t>(puiOrigin[iMip]);
	}
	return 1;
}

uint32_t OCL_CopyHW(const OCLTQPosition* psDstPos, cl_mem psDst, cl_mem psSrc, const OCLTQPosition* psSrcPos,
                    const size_t* puiRegion, OCLEventSyncPrim* psSyncPrim)
{
	CopyScratch sScratch;
	if (!sScratch.Allocate())
	{
		OCL_Log("Failed to allocate transfer queue");
		return 0;
	}
	const OCLImageData* psFormatImage =
		IsImage(psSrc) ? OCL_GetImageData(psSrc) : (IsImage(psDst) ? OCL_GetImageData(psDst) : nullptr);
	const uint32_t ui32Format = psFormatImage != nullptr ? psFormatImage->ui32PixelFormat : OCL_TQ_FORMAT_RAW8;
	const uint32_t ui32TexelBytes = psFormatImage != nullptr ? psFormatImage->ui32ElementSize : 0;
	const uint64_t uiRowBytes = static_cast<uint64_t>(ui32TexelBytes) * puiRegion[0];
	// Every surface word must hold its value: a copy beyond them is the CPU's.
	auto reachable = [&](cl_mem psMem, const OCLTQPosition* p) {
		if (IsImage(psMem))
		{
			return Fits32((p->ui32Layer + puiRegion[2]) * static_cast<uint64_t>(OCL_GetImageLayerPitch(psMem)) +
			              AllocationOrigin(psMem) + OCL_GetImageData(psMem)->psLevels[p->ui32MipLevel].ui32Offset) &&
			       Fits32(p->ui32X + static_cast<uint64_t>(puiRegion[0])) &&
			       Fits32(p->ui32Y + static_cast<uint64_t>(puiRegion[1]));
		}
		return Fits32(uiRowBytes * puiRegion[1] * puiRegion[2] + p->ui32ByteOffset + AllocationOrigin(psMem)) &&
		       Fits32(puiRegion[0]) && Fits32(puiRegion[1]);
	};
	if (!reachable(psSrc, psSrcPos) || !reachable(psDst, psDstPos))
	{
		OCL_Log("OCL_CopyHW: region beyond the transfer queue's reach");
		return 0;
	}
	const auto ui32W = static_cast<uint32_t>(puiRegion[0]);
	const auto ui32H = static_cast<uint32_t>(puiRegion[1]);
	auto surface = [&](uint32_t i, cl_mem psMem, const OCLTQPosition* p) {
		if (!IsImage(psMem))
		{
			const uint64_t uiOffset = i * uiRowBytes * ui32H + p->ui32ByteOffset + AllocationOrigin(psMem);
			return LinearSurface(psMem, uiOffset, ui32W, ui32H, ui32W, ui32Format, 0, 0);
		}
		const OCLImageData* d = OCL_GetImageData(psMem);
		const OCLImageLevel& l = d->psLevels[p->ui32MipLevel];
		const uint64_t uiOffset = (p->ui32Layer + i) * static_cast<uint64_t>(OCL_GetImageLayerPitch(psMem)) +
		                          l.ui32Offset + AllocationOrigin(psMem);
		// One-dimensional images keep a level height of 0: their surfaces are one row high.
		const uint32_t ui32Height = OCL_GetImageLevelSurfaceHeight(d, p->ui32MipLevel);
		TQ_SURFACE s = LinearSurface(psMem, uiOffset, OCL_GetImageLevelSurfaceWidth(d, p->ui32MipLevel),
		                             ui32Height != 0 ? ui32Height : 1, l.ui32RowPitch / d->ui32ElementSize,
		                             d->ui32PixelFormat, p->ui32X, p->ui32Y);
		s.ui32Depth = OCL_GetImageLevelSurfaceDepth(d, p->ui32MipLevel);
		s.ui32MemoryLayout = OCL_IsImageDataTwiddled(d);
		s.fZPosition = static_cast<float>(p->ui32Z);
		s.i32X1 = static_cast<int32_t>(p->ui32X + ui32W);
		s.i32Y1 = static_cast<int32_t>(p->ui32Y + ui32H);
		return s;
	};
	return QueueSlices(&sScratch, static_cast<uint32_t>(puiRegion[2]), psSyncPrim, "OCL_CopyHW",
	                   [&](uint32_t i, TQ_SURFACE* psDstSurface, TQ_SURFACE* psSrcSurface) {
		                   *psDstSurface = surface(i, psDst, psDstPos);
		                   *psSrcSurface = surface(i, psSrc, psSrcPos);
	                   });
}

uint32_t OCL_CopyImageHW(cl_mem psDst, cl_mem psSrc, const size_t* puiDstOrigin, const size_t* puiSrcOrigin,
                         const size_t* puiRegion, OCLEventSyncPrim* psSyncPrim)
{
	size_t auRegion[3];
	OCLTQPosition sDstPos, sSrcPos;
	if (!ApplyRegionRule(psSrc, puiRegion, auRegion) || !OCL_GetTQPosition(puiDstOrigin, &sDstPos, 0, psDst) ||
	    !OCL_GetTQPosition(puiSrcOrigin, &sSrcPos, 0, psSrc))
	{
		return 0;
	}
	return OCL_CopyHW(&sDstPos, psDst, psSrc, &sSrcPos, auRegion, psSyncPrim);
}

uint32_t OCL_CopyBufferToImageHW(cl_mem psDst, cl_mem psSrc, const size_t* puiDstOrigin, size_t uiSrcOffset,
                                 const size_t* puiRegion, OCLEventSyncPrim* psSyncPrim)
{
	size_t auRegion[3];
	OCLTQPosition sDstPos, sSrcPos;
	if (!Fits32(uiSrcOffset) || !ApplyRegionRule(psDst, puiRegion, auRegion) ||
	    !OCL_GetTQPosition(puiDstOrigin, &sDstPos, 0, psDst) ||
	    !OCL_GetTQPosition(nullptr, &sSrcPos, static_cast<uint32_t>(uiSrcOffset), psSrc))
	{
		return 0;
	}
	return OCL_CopyHW(&sDstPos, psDst, psSrc, &sSrcPos, auRegion, psSyncPrim);
}

uint32_t OCL_CopyImageToBufferHW(cl_mem psDst, cl_mem psSrc, size_t uiDstOffset, const size_t* puiSrcOrigin,
                                 const size_t* puiRegion, OCLEventSyncPrim* psSyncPrim)
{
	size_t auRegion[3];
	OCLTQPosition sDstPos, sSrcPos;
	if (!Fits32(uiDstOffset) || !ApplyRegionRule(psSrc, puiRegion, auRegion) ||
	    !OCL_GetTQPosition(nullptr, &sDstPos, static_cast<uint32_t>(uiDstOffset), psDst) ||
	    !OCL_GetTQPosition(puiSrcOrigin, &sSrcPos, 0, psSrc))
	{
		return 0;
	}
	return OCL_CopyHW(&sDstPos, psDst, psSrc, &sSrcPos, auRegion, psSyncPrim);
}

namespace
{

// YUV images have 1.5 bytes a pixel, which no surface of texels describes: they stay on the CPU.
bool QueueTakesImage(cl_mem psImage)
{
	const OCLImageData* d = OCL_GetImageData(psImage);
	return d != nullptr && psImage->eObjectType != CL_MEM_OBJECT_IMAGE3D && OCL_CanBufferUseTransferQueue(psImage) &&
	       !OCL_IsYUVPixelFormat(d->ui32PixelFormat);
}

}  // namespace

uint32_t OCL_CanBufferUseTransferQueue(cl_mem psBuffer)
{
	return OCL_MemObjHasAllocation(psBuffer) && psBuffer->eStorage != OCL_MEM_STORAGE_HOST_PTR ? 1 : 0;
}

uint32_t OCL_CanImageUseTransferQueue(cl_mem psImage)
{
	if (!QueueTakesImage(psImage))
	{
		return 0;
	}
	const auto* psSource = static_cast<const OCLEGLImageSource*>(OCL_GetImageData(psImage)->psImportedSource);
	return psSource == nullptr || psSource->ui32CompressionType == 0 ? 1 : 0;
}

uint32_t OCL_CanImageBufferCopyUseTransferQueue(cl_mem psImage, cl_mem psBuffer)
{
	return QueueTakesImage(psImage) && OCL_CanBufferUseTransferQueue(psBuffer) ? 1 : 0;
}

uint32_t OCL_CopyCompressedEGLImageHW(cl_mem psImage, OCLEventSyncPrim* psSyncPrim, uint32_t bToCL)
{
	const OCLImageData* d = OCL_GetImageData(psImage);
	const auto* psSource = d != nullptr ? static_cast<const OCLEGLImageSource*>(d->psImportedSource) : nullptr;
	if (psSource == nullptr || !OCL_IsEGLImageCompressed(psSource))
	{
		return 1;
	}
	// The copy is waited for through the primitive: without one it is not started at all.
	if (psSyncPrim == nullptr || psSyncPrim->hSyncPrim == nullptr)
	{
		OCL_Log("Failed to update sync prim");
		return 0;
	}
	CopyScratch sScratch;
	if (!sScratch.Allocate())
	{
		OCL_Log(sScratch.pvScratch == nullptr ? "Failed to allocate transfer handle"
		                                      : "Failed to allocate memory for TQ_COMMAND");
		return 0;
	}
	const bool bTwiddled = psSource->ui32Twiddled != 0;
	const uint32_t ui32Width = bTwiddled ? OCL_RoundUpToPowerOfTwo(psSource->ui32Width) : psSource->ui32Width;
	const uint32_t ui32Height = bTwiddled ? OCL_RoundUpToPowerOfTwo(psSource->ui32Height) : psSource->ui32Height;
	auto surface = [&](LMCSRV_MEMDESC hMemDesc, uint32_t ui32Compression) {
		TQ_SURFACE s;
		std::memset(&s, 0, sizeof(s));
		s.hMemDesc = hMemDesc;
		s.ui32Width = ui32Width;
		s.ui32Height = ui32Height;
		s.ui32Stride = bTwiddled ? ui32Width : psSource->ui32Width;
		s.ui32PixelFormat = psSource->ui32PixelFormat;
		s.ui32MemoryLayout = bTwiddled ? 1 : 0;
		s.i32X1 = static_cast<int32_t>(ui32Width);
		s.i32Y1 = static_cast<int32_t>(ui32Height);
		s.ui32CompressionType = ui32Compression;
		return s;
	};
	const TQ_SURFACE sEGL = surface(static_cast<LMCSRV_MEMDESC>(psSource->pvMemDesc), psSource->ui32CompressionType);
	const TQ_SURFACE sCL = surface(psImage->psAlloc->hMemDesc, 0);
	sScratch.AddSyncOps(false, true, psSyncPrim);
	if (sScratch.Queue(bToCL ? sCL : sEGL, bToCL ? sEGL : sCL, 0) != LMCSRV_OK)
	{
		OCL_Log("OCL_CopyCompressedEGLImageHW: Failed to queue TQ operation");
		return 0;
	}
	sScratch.Submit("OCL_CopyHW");
	SetSyncTarget(psSyncPrim);
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	OCL_ClearKickLists(psGC);
	if (!OCL_WaitForTransferSyncPrim(psSyncPrim))
	{
		OCL_Log("OCL_CopyCompressedEGLImageHW: Failed to wait on TQ sync prim");
		return 0;
	}
	// The next copy of the same command moves the primitive on again, so that its wait is its own.
	psSyncPrim->ui32Value = psSyncPrim->ui32Target;
	return 1;
}