// Compute data master words and the kick; see ocl_cdm.h.
//
// Addresses in program blocks: data-sequencer data and code live in the data-sequencer code heap
// or the CBUF_TYPE_PDS_VERT buffer and are written relative to that heap's base, as the data
// master fetches them; the shader-core code of a secondary task relative to the shader-code heap.
// Event sync slots and constant sources are absolute device addresses.
#include "opencl/runtime/ocl_cdm.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hwcommon/hwfield.h"
#include "hwcommon/sizing.h"
#include "hwcommon/tagstate.h"
#include "opencl/runtime/cbuf.h"
#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_devmem.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_executor.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_queue.h"
#include "opencl/runtime/ocl_sampler.h"
#include "opencl/runtime/ocl_syncobj.h"
#include "opencl/runtime/vch_memheap.h"
#include "opencl/texture/yuv_coeffs.h"
#include "pds/pds_framework.h"
#include "pds/pds_programs.h"
#include "svcbridge_kick.h"

namespace {

// ---- Block word fields -------------------------------------------------------------------------

// Word 0.
constexpr HW_FIELD32 kKindBits{0, 2};         // 3 fence, 2 dispatch and per-event update
// Each field is given as lowest bit, then width. The widths in word 0 run on over the fields
// above, so a count has its bits to itself only while it is small enough: in a dispatch word, data
// units have bits 2 to 7 and stay clear of the temporaries only below 64.
constexpr HW_FIELD32 kDataUnits{2, 28};       // data segment, 16-byte units
constexpr HW_FIELD32 kTempUnits{8, 24};       // dispatch: temporaries, units of 16
constexpr HW_FIELD32 kSharedUnits{12, 20};    // dispatch: shared registers, 16-byte units
constexpr HW_FIELD32 kLocalUnits{18, 14};     // dispatch: local memory, 64-byte units;
                                              // constant load: shared dwords, units of 16
constexpr HW_FIELD32 kPerEventBit{27, 1};     // the ten-word per-event update
// Keeps bits 1 to 29, so bit 0 and the top two bits of a per-event word 0 are zero whatever the
// data size puts there.
constexpr uint32_t kPerEventMask = 0x3FFFFFFEu;
// Word 1.
constexpr HW_FIELD32 kKindFlag{0, 4};
// Block addresses are multiples of 16. The four low bits are dropped here, and in word 1 they
// carry the kind flag instead.
constexpr uint32_t kAddressMask = ~0xFu;
// Word 6.
constexpr HW_FIELD32 kGroupsPerTask{27, 5};
// The three shape fields hold sizes minus one, so nine bits cover 1 to 512 per dimension, and a
// flattened size has the same limit of 512.
constexpr HW_FIELD32 kShapeX{18, 9};           // also the flattened size
constexpr HW_FIELD32 kShapeY{9, 9};
constexpr HW_FIELD32 kShapeZ{0, 9};

constexpr uint32_t kFenceFlag = 4;
constexpr uint32_t kEventUpdateFlag = 0xA;
constexpr uint32_t kConstantLoadFlag = 2;

// Data segments of constant-load programs are padded to this many dwords.
constexpr uint32_t kDataPadDwords = 16;
// Stream config of the kick when the app hint gives none.
constexpr uint32_t kDefaultPDSTasks = 48;
// Sync operations ahead of the checks: the read offsets of the three buffers the runtime uses.
constexpr uint32_t kReadOffsetOps = 3;

// Rounds up without forming v + d - 1, which could wrap for a large v. 17 over 16 gives 2, 16
// gives 1 and 0 gives 0; d must not be zero.
uint32_t CeilDiv(uint32_t v, uint32_t d) { return v / d + (v % d != 0 ? 1u : 0u); }

// The acquire load keeps reads through the pointer from being ordered ahead of the load of the
// pointer itself. The result can be null: the stream writers and OCL_KickCDM test for it, while
// the program set-up, OCL_WaitForCDM and the buffer helpers use it directly and need a live
// context.
OCLContext* GC() { return __atomic_load_n(OCL_GetGlobalContextPtr(), __ATOMIC_ACQUIRE); }

CBUF_BUFFER* const* Buffers(OCLContext* psGC) { return psGC->psDevContext->apsCircularBuffers; }

// Goes through OCL_KickCDMOnce, not OCL_KickCDM: the fences a kick writes run the threshold check
// themselves, and a direct call from there would start a kick inside the kick.
void KickCallback(void*, uint32_t) { OCL_KickCDMOnce(); }

// Re-entrance flag of the kick: set while a kick runs, so a threshold check inside it starts none.
uint32_t g_bKicking = 0;

// Copies words into ui32Dwords reserved in the compute stream and commits them; 1 / 0 (logged).
uint32_t PutStreamWords(OCLContext* psGC, const uint32_t* pui32Words, uint32_t ui32Dwords, uint32_t bUseReserve)
{
	void* pvSpace = CBUF_GetBufferSpace(Buffers(psGC), ui32Dwords, CBUF_TYPE_CDM_CTRL, bUseReserve);
	if (pvSpace == nullptr)
	{
		OCL_Log("Failed to get buffer space");
		return 0;
	}
	std::memcpy(pvSpace, pui32Words, 4ull * ui32Dwords);
	// The write position moves only after the words are in place. A failed reservation returns
	// earlier and leaves the stream as it was.
	CBUF_UpdateBufferPos(Buffers(psGC), ui32Dwords, CBUF_TYPE_CDM_CTRL);
	return 1;
}

// A fixed program's seven words from its blocks: 1, or 0 when the program was not made.
uint32_t PackProgramWords(OCL_CDM_BLOCK_KIND eKind, const VCH_MEMBLOCK* psData, const VCH_MEMBLOCK* psCode,
                          uint32_t ui32DataDwords, uint32_t aui32Words[OCL_CDM_BLOCK_WORDS])
{
	// Null blocks mean the matching generate function has not succeeded yet; the word array is
	// then left untouched.
	if (psData == nullptr || psCode == nullptr)
	{
		return 0;
	}
	aui32Words[0] = OCL_PackCDMBlockWord0(eKind, ui32DataDwords, 0);
	aui32Words[1] = OCL_PackCDMBlockWord1(eKind, psData->uiDevOffset);
	aui32Words[2] = static_cast<uint32_t>(psCode->uiDevOffset) & kAddressMask;
	// In a dispatch these three words hold the group count minus one per dimension, so zeros ask
	// for a single group.
	aui32Words[3] = aui32Words[4] = aui32Words[5] = 0;
	aui32Words[6] = OCL_PackCDMBlockWord6(0);
	return 1;
}

// One of the two fixed programs: sizes, then a data block and a code block of the data-sequencer
// code heap. 1 / 0.
uint32_t GenerateFixedProgram(bool bFence, VCH_MEMBLOCK** ppsData, VCH_MEMBLOCK** ppsCode, uint32_t* pui32DataSize)
{
	OCLContext* psGC = GC();
	PDS_COMPUTE_SHADER_PROGRAM sProgram;
	std::memset(&sProgram, 0, sizeof(sProgram));
	// Has to follow the memset: these slots, and the zero pair register below, take -1 here and
	// not the 0 that clearing leaves.
	for (int32_t& i32Slot : sProgram.ai32RegisterSlots)
	{
		i32Slot = -1;
	}
	sProgram.i32ZeroPairRegister = -1;
	// These two flags are the whole difference between the fence program and the event update
	// program.
	sProgram.bEndOutput = bFence ? 1 : 0;
	sProgram.bSlotWord = bFence ? 1 : 0;
	// The sizes pass takes no buffer and fills in the two sizes the allocations below depend on.
	// The data size counts dwords, hence the factor of 4, while the code size is already in bytes.
	PDSGenerateComputeShaderProgram(&sProgram, nullptr, PDS_GENERATE_SIZES);
	VCH_MEMHEAP* psHeap = psGC->psDevContext->psPDSCodeHeap;
	VCH_MEMBLOCK* psData = VCH_MemHeapAlloc(psHeap, 4ull * sProgram.ui32DataSize);
	if (psData == nullptr)
	{
		return 0;
	}
	VCH_MEMBLOCK* psCode = VCH_MemHeapAlloc(psHeap, sProgram.ui32CodeSizeBytes);
	if (psCode == nullptr)
	{
		OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "Couldn't allocate CDM fence PDS code");
		// The data block is given back when its code block cannot be had. The caller's pointers
		// are written only after both exist, so a failure never leaves half a program behind.
		VCH_MemHeapFree(psData);
		return 0;
	}
	// The same program record serves the sizes, data and code passes, so none of its inputs may
	// change between them or the blocks would no longer fit what is written.
	PDSGenerateComputeShaderProgram(&sProgram, static_cast<uint32_t*>(psData->pvCpuAddr), PDS_GENERATE_DATA_SEGMENT);
	PDSGenerateComputeShaderProgram(&sProgram, static_cast<uint32_t*>(psCode->pvCpuAddr), PDS_GENERATE_CODE_SEGMENT);
	*ppsData = psData;
	*ppsCode = psCode;
	*pui32DataSize = sProgram.ui32DataSize;
	return 1;
}

// Clears the caller's pointer as well, so a repeated release finds null and does nothing.
void FreeBlock(VCH_MEMBLOCK** ppsBlock)
{
	if (*ppsBlock != nullptr)
	{
		VCH_MemHeapFree(*ppsBlock);
		*ppsBlock = nullptr;
	}
}

// Moves one command's event from submitted to running. A command without an event, or with one in
// any other state, counts as success, so an event that already ended or failed is not set back to
// running.
cl_int StampAndRun(OCLCommand* psCommand)
{
	cl_event event = psCommand->psEvent;
	if (event == nullptr || event->i32Status != CL_SUBMITTED)
	{
		return CL_SUCCESS;
	}
	if (OCL_IsProfilingQueue(psCommand->psQueue))
	{
		cl_int eClock = CL_SUCCESS;
		// The start time is stored before the status changes, so an event this function sets
		// running on a profiling queue has its time already. If the clock fails, the event stays
		// submitted and the error stops the kick.
		event->ui64Start = OCL_GetTimestampNs(&eClock);
		if (eClock != CL_SUCCESS)
		{
			return eClock;
		}
	}
	return OCL_SetEventStatus(event, CL_RUNNING) ? CL_SUCCESS : CL_OUT_OF_RESOURCES;
}

// Every compute command that waits on the kick goes to CL_RUNNING: the error of the last one
// examined, 0 when none failed. A context's running compute commands are in the order the flushes
// took them, and every kick moves all compute commands before it: those after the last one
// already running are the ones to look at. (A compute command ended before its kick is not on
// this list, and stays as it is.)
cl_int MarkKickedCommandsRunning(OCLContext* psGC)
{
	cl_int eResult = CL_SUCCESS;
	for (OCLListNode* psCtx = OCL_ContextListHead(psGC->sContextList); psCtx != nullptr; psCtx = psCtx->next)
	{
		auto* context = static_cast<_cl_context*>(psCtx->value);
		// Walks back from the newest command until the one before it is running. With the states
		// running, running, submitted, submitted it starts at the fourth, steps to the third and
		// stops, so the third and fourth are stamped. An empty list has a null tail and skips both
		// loops.
		OCLListNode* psFirst = context->asRunning[OCL_RUNNING_COMPUTE].tail;
		while (psFirst != nullptr && psFirst->prev != nullptr)
		{
			const auto* psEarlier = static_cast<OCLCommand*>(psFirst->prev->value);
			// A command without an event cannot end the walk, as it has no status to tell. Going
			// back too far does no harm, because StampAndRun passes over events that are not in
			// the submitted state.
			if (psEarlier->psEvent != nullptr && psEarlier->psEvent->i32Status == CL_RUNNING)
			{
				break;
			}
			psFirst = psFirst->prev;
		}
		for (OCLListNode* psEntry = psFirst; psEntry != nullptr; psEntry = psEntry->next)
		{
			eResult = StampAndRun(static_cast<OCLCommand*>(psEntry->value));
		}
	}
	return eResult;
}

// The sync operations of a kick, in the order the firmware applies them; null when out of memory.
LMCSRV_CLIENT_SYNC_PRIM_OP* BuildSyncOps(OCLContext* psGC, uint32_t* pui32Count)
{
	// Must match the three loops below, which fill one entry per item. The three read offsets keep
	// the count above zero even when both lists are empty.
	const uint32_t ui32Count = kReadOffsetOps + psGC->sKickEventList.count + psGC->sKickSyncPrimList.count;
	auto* psOps = static_cast<LMCSRV_CLIENT_SYNC_PRIM_OP*>(calloc(ui32Count, sizeof(LMCSRV_CLIENT_SYNC_PRIM_OP)));
	if (psOps == nullptr)
	{
		return nullptr;
	}
	uint32_t n = 0;
	// These updates report how far the device has read. OCL_WaitForCDM polls the control stream's
	// read offset, so without its entry here that wait would not see the kick finish.
	for (uint32_t eType : {CBUF_TYPE_CDM_CTRL, CBUF_TYPE_PDS_VERT, CBUF_TYPE_VERTEX_DATA})
	{
		const CBUF_BUFFER* psBuf = Buffers(psGC)[eType];
		psOps[n].ui32Flags = LMCSRV_SYNC_PRIM_OP_UPDATE;
		psOps[n].psSyncPrim = psBuf->psReadOffsetPrim;
		psOps[n].ui32UpdateValue = psBuf->ui32SnapshotOffset;
		n++;
	}
	for (OCLListNode* psEntry = psGC->sKickEventList.head; psEntry != nullptr; psEntry = psEntry->next)
	{
		// A check makes the kick wait until the event's sync value has reached its target. These
		// entries come before the updates of the kick's own sync values.
		const OCLEventSyncPrim* psPrim = static_cast<_cl_event*>(psEntry->value)->psSyncPrim;
		psOps[n].ui32Flags = LMCSRV_SYNC_PRIM_OP_CHECK;
		psOps[n].psSyncPrim = psPrim->hSyncPrim;
		psOps[n].ui32CheckValue = psPrim->ui32Target;
		n++;
	}
	for (OCLListNode* psEntry = psGC->sKickSyncPrimList.head; psEntry != nullptr; psEntry = psEntry->next)
	{
		const auto* psPrim = static_cast<OCLEventSyncPrim*>(psEntry->value);
		psOps[n].ui32Flags = LMCSRV_SYNC_PRIM_OP_UPDATE;
		psOps[n].psSyncPrim = psPrim->hSyncPrim;
		// The same ui32Value + 1 becomes the target in KickCDM once the kick is accepted. Both
		// places must compute the same number, or later waiters would check for a value this kick
		// does not write.
		psOps[n].ui32UpdateValue = psPrim->ui32Value + 1;
		n++;
	}
	*pui32Count = n;
	return psOps;
}

// Closes the stream, collects the sync operations, marks the waiting commands running and hands
// the kick over. Kick bases, sync targets, the shared size and the pending flag change only after
// the kick was accepted, so a refused one stays pending with its work still in the stream.
uint32_t KickCDM(OCLContext* psGC)
{
	// Each fence write also checks the kick thresholds. The flag OCL_KickCDM has set by then turns
	// that into a no-op.
	if (!OCL_WriteCDMFence() || !OCL_WriteCDMFence())
	{
		OCL_Log("OCL_WriteCDMFence() failed.");
		return 0;
	}
	if (psGC->hCacheBatch != nullptr)
	{
		// Runs the cache operations gathered so far before the device is given the work that
		// relies on them. A new batch is started once the kick has been accepted.
		LMCSRVCacheBatchOpExec(psGC->hCacheBatch);
	}
	// A refused kick takes its end word back: the words kept for the next kick must run on past
	// where this one would have stopped.
	CBUF_BUFFER* psStream = Buffers(psGC)[CBUF_TYPE_CDM_CTRL];
	// Taken after the two fences and before the end word, so rolling back to it removes the end
	// word alone.
	const uint32_t ui32EndOffset = psStream->ui32WriteOffset;
	const uint32_t ui32End = OCL_CDM_TERMINATE;
	// The end word asks for the reserve, unlike the fences and update blocks, which pass 0.
	if (!PutStreamWords(psGC, &ui32End, 1, 1))
	{
		return 0;
	}
	OCLDeviceContext* psDC = psGC->psDevContext;
	CDM_KICK_DATA sKick;
	std::memset(&sKick, 0, sizeof(sKick));
	sKick.hComputeContext = psDC->hComputeContext;
	sKick.ui64CDMControlStreamAddr = psStream->uiKickBaseAddr;
	// The zero buffer doubles as the border colour. It is made when a sampler with
	// CL_ADDRESS_CLAMP is set up, so the address is 0 as long as no such sampler was seen.
	sKick.ui64BorderColourAddr = psGC->psZeroBuffer != nullptr ? psGC->psZeroBuffer->uiDevVAddr : 0;
	const uint32_t ui32Tasks = psGC->aui32AppHints[OCL_APPHINT_NUM_CDM_PDS_TASKS];
	sKick.ui32StreamConfig = ui32Tasks != 0 ? ui32Tasks : kDefaultPDSTasks;
	// The largest constant load written since the last accepted kick, in dwords, as recorded by
	// OCL_LoadConstantData.
	sKick.ui32SharedRegisterSize = psGC->ui32KickSharedSize;
	// Advances even if the kick is refused further down, so kick numbers rise but may have gaps.
	sKick.ui32KickNumber = psGC->ui32KickCounter++;
	sKick.ui32Word48 = 1;
	sKick.ui64YUVCoefficientAddr = psGC->ui32YUVImageCount != 0 && psGC->psYUVCoefficients != nullptr
	                                   ? psGC->psYUVCoefficients->uiDevVAddr
	                                   : 0;
	LMCSRV_CLIENT_SYNC_PRIM_OP* psOps = BuildSyncOps(psGC, &sKick.ui32SyncOpCount);
	if (psOps == nullptr)
	{
		OCL_Log("Failed to allocate memory for sync prim data");
		return 0;
	}
	sKick.psSyncOps = psOps;
	// Commands are marked running before the handover, so none can be finished by the device while
	// still shown as submitted. An error here means QLXKickCDM is not called at all.
	const cl_int eRunning = MarkKickedCommandsRunning(psGC);
	const int32_t i32Error = eRunning != CL_SUCCESS ? eRunning : static_cast<int32_t>(QLXKickCDM(psDC->hConnection, &sKick));
	if (i32Error != 0)
	{
		OCL_Log("QLXKickCDM() failed with error %d", i32Error);
		free(psOps);
		// The fences written for this attempt stay in the stream and go out with the next kick,
		// which adds two of its own.
		psStream->ui32WriteOffset = ui32EndOffset;
		return 0;
	}
	// The bases now move past the submitted work. OCL_WaitForCDM compares against the control
	// stream's base, so moving it for a refused kick would have it wait for an offset the device
	// never reports.
	CBUF_UpdateKickBases(Buffers(psGC), 0);
	CBUF_UpdateCDMCtrlKickBase(Buffers(psGC));
	if (psGC->hCacheBatch != nullptr)
	{
		LMCSRVCacheBatchOpStart(psGC->hCacheBatch);
	}
	for (OCLListNode* psEntry = psGC->sKickSyncPrimList.head; psEntry != nullptr; psEntry = psEntry->next)
	{
		auto* psPrim = static_cast<OCLEventSyncPrim*>(psEntry->value);
		// Set only now, since a target raised for a refused kick would leave waiters checking for
		// an update that is not coming.
		psPrim->ui32Target = psPrim->ui32Value + 1;
	}
	psGC->ui32KickSharedSize = 0;
	free(psOps);
	psGC->bKickPending = 0;
	return 1;
}

// Sampler addressing bits by addressing mode and image type (1D array, 2D array, other).
struct AddressingRow
{
	cl_addressing_mode eMode;
	// Indexed by the column OCL_GenerateSamplerStateWords picks: 0 for a 1D array, 1 for a 2D
	// array and 2 for other image types.
	uint32_t aui32Bits[3];
};

// A mode without a row here contributes no addressing bits. No addressing and clamp to edge share
// the same bits.
constexpr AddressingRow kAddressing[] = {
	{CL_ADDRESS_NONE, {0x2002400, 0x2002400, 0x2002400}},
	{CL_ADDRESS_CLAMP_TO_EDGE, {0x2002400, 0x2002400, 0x2002400}},
	{CL_ADDRESS_CLAMP, {0x2800, 0x2004800, 0x4004800}},
	{CL_ADDRESS_REPEAT, {0x2000, 0x2000000, 0}},
	{CL_ADDRESS_MIRRORED_REPEAT, {0x2200, 0x2001200, 0x1001200}},
};

constexpr uint32_t kSamplerWord0 = 0xDF800FFFu;
constexpr uint32_t kSamplerLinear = 0x10;
// Equal to the clamp-to-edge bits in the table above, so with that mode the integer coordinate
// case adds nothing new.
constexpr uint32_t kSamplerIntCoords = 0x2002400;
constexpr uint32_t kSamplerUnnormalised = 0x20000;
constexpr uint32_t kPixFmtYUV2Plane = 173;
constexpr uint32_t kPixFmtYUV3Plane = 177;

}  // namespace

// ---- Words -------------------------------------------------------------------------------------

uint32_t OCL_PackCDMBlockWord0(OCL_CDM_BLOCK_KIND eKind, uint32_t ui32DataDwords, uint32_t ui32SharedDwords)
{
	// Four dwords make one 16-byte unit. A fence with 18 data dwords takes 5 units, which is 0x14
	// at bit 2, and with the kind bits the word is 0x17.
	const uint32_t ui32Data = kDataUnits.Trunc(CeilDiv(ui32DataDwords, 4));
	switch (eKind)
	{
	case OCL_CDM_BLOCK_FENCE: return ui32Data | kKindBits.Pack(3);
	case OCL_CDM_BLOCK_EVENT_UPDATE: return ui32Data;
	case OCL_CDM_BLOCK_PER_EVENT: return (ui32Data | kPerEventBit.Pack(1) | kKindBits.Pack(2)) & kPerEventMask;
	case OCL_CDM_BLOCK_CONSTANT_LOAD:
	// Here the field counts shared registers in groups of 16 dwords, not local memory. The 12
	// dwords of the IDF/WDF load round up to one group, which sets 0x40000.
	case OCL_CDM_BLOCK_IDFWDF_LOAD: return ui32Data | kLocalUnits.Trunc(CeilDiv(ui32SharedDwords, 16));
	}
	return 0;
}

uint32_t OCL_PackCDMBlockWord1(OCL_CDM_BLOCK_KIND eKind, uint64_t uiDataAddr)
{
	// Indexed by the block kind, so the entries must stay in the order of the enumerators. The
	// flag takes the four bits the address mask frees: a fence whose data lies at 0x1230 gets
	// 0x1234.
	static constexpr uint32_t kFlags[] = {kFenceFlag, kEventUpdateFlag, 0, kConstantLoadFlag, kEventUpdateFlag};
	return (static_cast<uint32_t>(uiDataAddr) & kAddressMask) | kKindFlag.Pack(kFlags[eKind]);
}

uint32_t OCL_PackCDMBlockWord6(uint32_t ui32SharedDwords)
{
	OCLContext* psGC = GC();
	WORKGROUP_PACKING sPacking;
	std::memset(&sPacking, 0, sizeof(sPacking));
	// Describes a group of one work item, so that the shared registers and the app hints decide
	// how many groups fit a task. The shape bits of the result stay zero, which already means 1 by
	// 1 by 1 as sizes are stored minus one.
	sPacking.ui32Size = 1;
	sPacking.ui32LocalSizeX = sPacking.ui32LocalSizeY = sPacking.ui32LocalSizeZ = 1;
	sPacking.ui32SharedRegisters = CeilDiv(ui32SharedDwords, 16);
	sPacking.ui32InstanceLimit = WORKGROUP_NO_INSTANCE_LIMIT;
	// Without a global context both hints count as 0, so the word can still be packed.
	sPacking.ui32LocalMemReserve = psGC != nullptr ? psGC->aui32AppHints[OCL_APPHINT_REDUCE_LOCAL_MEMORY] : 0;
	sPacking.ui32MaxTaskCount = psGC != nullptr ? psGC->aui32AppHints[OCL_APPHINT_WORK_GROUP_SPAN] : 0;
	return kGroupsPerTask.Trunc(CalculateWorkGroupsPerTask(&sPacking, 0));
}

void OCL_PackCDMDispatchWords(const OCLCDMDispatch* d, uint32_t aui32Words[OCL_CDM_BLOCK_WORDS])
{
	const OCLCDMGeometry& g = *d->psGeometry;
	// Unlike the block words, the sizes come in different measures: data, shared and local sizes
	// are in bytes, the temporaries a plain count. Each is rounded up to its unit, so 65 bytes of
	// local memory take two units of 64.
	aui32Words[0] = kTempUnits.Trunc(CeilDiv(d->ui32TempSize, 16)) | kDataUnits.Trunc(CeilDiv(d->ui32DataSizeBytes, 16)) |
	                kSharedUnits.Trunc(CeilDiv(d->ui32SharedSizeBytes, 16)) |
	                kLocalUnits.Trunc(CeilDiv(d->ui32LocalSizeBytes, 64)) | kKindBits.Pack(2);
	aui32Words[1] = static_cast<uint32_t>(d->ui64DataAddr) & kAddressMask;
	aui32Words[2] = static_cast<uint32_t>(d->ui64CodeAddr) & kAddressMask;
	for (uint32_t i = 0; i < 3; i++)
	{
		// Stores the number of groups minus one: a global size of 1024 with a local size of 64
		// gives 15. A local size of 0 yields 0 instead of a division by zero. The division drops a
		// remainder, so the global size should be a multiple of the local size.
		aui32Words[3 + i] = g.aui32LocalSize[i] != 0 ? g.aui32GlobalSize[i] / g.aui32LocalSize[i] - 1 : 0;
	}
	// Each size must be at least 1 because of the subtraction. A local size of 8 by 8 by 1 gives
	// 0x1C0E00, while the same group flattened to 64 gives 63 in the X field alone, 0xFC0000.
	const uint32_t ui32Shape = d->bUseFlattened ? kShapeX.Trunc(d->ui32FlattenedSize - 1)
	                                            : kShapeX.Trunc(g.aui32LocalSize[0] - 1) |
	                                                  kShapeY.Trunc(g.aui32LocalSize[1] - 1) |
	                                                  kShapeZ.Trunc(g.aui32LocalSize[2] - 1);
	aui32Words[6] = kGroupsPerTask.Trunc(d->ui32WorkGroupsPerTask) | ui32Shape;
}

// ---- Fixed programs ------------------------------------------------------------------------------

// The fence program, then its words. The argument asks for the fence output.
uint32_t OCL_GenerateCDMFenceProgram(uint32_t)
{
	// Has to succeed before OCL_PackCDMFenceDWords, which reads the blocks and size stored here.
	// The old pointers are overwritten without being freed, so release them with
	// OCL_FreeComputeProgramState before generating again.
	OCLContext* psGC = GC();
	return GenerateFixedProgram(true, &psGC->psFenceData, &psGC->psFenceCode, &psGC->ui32FenceDataSize);
}

uint32_t OCL_GenerateCDMEventUpdateProgram()
{
	OCLContext* psGC = GC();
	// One program serves two sets of words: the seven-word block that precedes a batch of updates
	// and the ten-word block written per event.
	return GenerateFixedProgram(false, &psGC->psEventUpdateData, &psGC->psEventUpdateCode,
	                            &psGC->ui32EventUpdateDataSize);
}

uint32_t OCL_PackCDMFenceDWords(OCLContext* psGC)
{
	// OCL_WriteCDMFence copies these stored words every time, so they must be packed before the
	// first fence or kick.
	return PackProgramWords(OCL_CDM_BLOCK_FENCE, psGC->psFenceData, psGC->psFenceCode, psGC->ui32FenceDataSize,
	                        psGC->aui32FenceWords);
}

uint32_t OCL_PackCDMEventUpdateDWords(OCLContext* psGC)
{
	return PackProgramWords(OCL_CDM_BLOCK_EVENT_UPDATE, psGC->psEventUpdateData, psGC->psEventUpdateCode,
	                        psGC->ui32EventUpdateDataSize, psGC->aui32EventUpdateWords);
}

uint32_t OCL_GenerateCDMEventUpdateDWords(OCLContext* psGC)
{
	// Prepares a template. The seven block words stay fixed, while OCL_WriteCDMEventUpdate fills
	// in the slot address, high half first, and the done value for each event.
	if (!PackProgramWords(OCL_CDM_BLOCK_PER_EVENT, psGC->psEventUpdateData, psGC->psEventUpdateCode,
	                      psGC->ui32EventUpdateDataSize, psGC->aui32EventUpdateBlock))
	{
		return 0;
	}
	psGC->aui32EventUpdateBlock[7] = 0;
	psGC->aui32EventUpdateBlock[8] = 0;
	psGC->aui32EventUpdateBlock[9] = OCL_SYNC_OBJECT_DONE;
	return 1;
}

// Writes twelve dwords and returns the position after them, so calls can be chained. On failure it
// returns null with nothing written.
uint32_t* OCL_SetupIDFWDFStateWords(uint32_t* pui32Words, uint32_t ui32AddrLow, uint32_t ui32AddrHigh)
{
	// Describes the store as a small linear image of 4 by 2 with one level and one sample. The
	// four state words of its first plane go into the middle of the shared words below.
	TAG_STATE_DESC sDesc;
	std::memset(&sDesc, 0, sizeof(sDesc));
	sDesc.ePixFmt = 2;
	sDesc.ui32MemLayout = HW_MEMLAYOUT_LINEAR;
	sDesc.ui32Flags = TAG_FLAG_WORD3_BIT24;
	sDesc.ui32Width = 4;
	sDesc.ui32Height = 2;
	sDesc.ui32LevelCount = 1;
	sDesc.ui32Samples = 1;
	sDesc.ui32Stride = 4;
	sDesc.ui64DevAddr = (static_cast<uint64_t>(ui32AddrHigh) << 32) | ui32AddrLow;
	TAG_STATE_WORDS sWords;
	if (!GetTAGState(&sDesc, &sWords))
	{
		return nullptr;
	}
	const uint32_t aui32Shared[12] = {ui32AddrHigh,
	                                  ui32AddrLow,
	                                  0,
	                                  0,
	                                  sWords.asPlane[0].aui32Word[0],
	                                  sWords.asPlane[0].aui32Word[1],
	                                  sWords.asPlane[0].aui32Word[2],
	                                  sWords.asPlane[0].aui32Word[3],
	                                  0xFFF,
	                                  0x2400,
	                                  0,
	                                  0};
	std::memcpy(pui32Words, aui32Shared, sizeof(aui32Shared));
	return pui32Words + 12;
}

// Builds the store, the shared words that point to it and their copy in device memory. Buffers
// that exist already are kept, so a call after a partial failure picks up where the last one
// stopped.
uint32_t OCL_GenerateIDFWDFShareds(OCLContext* psGC)
{
	OCLDeviceContext* psDC = psGC->psDevContext;
	if (psGC->psIDFWDFStore == nullptr &&
	    OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, CL_MEM_HOST_NO_ACCESS, 128, 4,
	                       &psGC->psIDFWDFStore, 0, 0) != OCL_DEVMEM_OK)
	{
		OCL_Log("%s: Unable to allocate IDF/WDF store memory", "OCL_GenerateIDFWDFShareds");
		return 0;
	}
	const uint64_t uiStore = psGC->psIDFWDFStore->uiDevVAddr;
	if (OCL_SetupIDFWDFStateWords(psGC->aui32IDFWDFShareds, static_cast<uint32_t>(uiStore),
	                              static_cast<uint32_t>(uiStore >> 32)) == nullptr)
	{
		OCL_Log("%s: Unable to set up IDF/WDF state words", "OCL_GenerateIDFWDFShareds");
		return 0;
	}
	// 48 bytes are the twelve dwords OCL_SetupIDFWDFStateWords writes, and
	// OCL_GenerateIDFWDFDWords loads the same twelve. The three sizes must change together.
	if (psGC->psIDFWDFShared == nullptr &&
	    OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, CL_MEM_READ_ONLY, 48, 4, &psGC->psIDFWDFShared, 1,
	                       0) != OCL_DEVMEM_OK)
	{
		OCL_Log("%s: Unable to allocate IDF/WDF shared memory", "OCL_GenerateIDFWDFShareds");
		return 0;
	}
	void* pvShared = nullptr;
	if (LMCSRVAcquireCPUMapping(psGC->psIDFWDFShared->hMemDesc, &pvShared) != LMCSRV_OK)
	{
		OCL_Log("%s: Failed to acquire CPU mapping", "OCL_GenerateIDFWDFShareds");
		return 0;
	}
	std::memcpy(pvShared, psGC->aui32IDFWDFShareds, sizeof(psGC->aui32IDFWDFShareds));
	LMCSRVReleaseCPUMapping(psGC->psIDFWDFShared->hMemDesc);
	return 1;
}

// Needs OCL_GenerateIDFWDFShareds to have succeeded, as it reads the address of the shared buffer.
// Its seven result words are what OCL_WriteCDMEventUpdate puts at the head of a batch.
uint32_t OCL_GenerateIDFWDFDWords(OCLContext* psGC)
{
	OCLDeviceContext* psDC = psGC->psDevContext;
	if (psGC->psIDFWDFCode == nullptr)
	{
		psGC->psIDFWDFCode = VCH_MemHeapAlloc(psDC->psShaderCodeHeap, OCL_IDFWDF_CODE_BYTES);
		if (psGC->psIDFWDFCode == nullptr)
		{
			OCL_LogAt(OCL_LOG_LEVEL_SUMMARY, "%s: Unable to allocate VSC IDF/WDF codeblock", "OCL_GenerateIDFWDFDWords");
			return 0;
		}
		std::memcpy(psGC->psIDFWDFCode->pvCpuAddr, g_aui8IDFWDFCode, OCL_IDFWDF_CODE_BYTES);
	}
	const uint64_t uiCode = psGC->psIDFWDFCode->uiDevOffset;
	const uint64_t uiShared = psGC->psIDFWDFShared->uiDevVAddr;
	uint32_t ui32Total = 0;
	// With no buffer and no block this call only measures: it returns the dwords the program
	// needs, which size the allocation below. The second call must pass the same inputs or the
	// program might not fit.
	if (!OCL_LoadConstantData(uiShared, 12, &uiCode, 3, 1, nullptr, 0, nullptr, &ui32Total))
	{
		OCL_Log("Failed to Load Constant Data");
		return 0;
	}
	if (psGC->psIDFWDFProgram == nullptr)
	{
		psGC->psIDFWDFProgram = VCH_MemHeapAlloc(psDC->psPDSCodeHeap, 4ull * ui32Total);
	}
	if (psGC->psIDFWDFProgram == nullptr ||
	    !OCL_LoadConstantData(uiShared, 12, &uiCode, 3, 1, psGC->psIDFWDFProgram->pvCpuAddr,
	                          psGC->psIDFWDFProgram->uiDevOffset, psGC->aui32IDFWDFWords, &ui32Total))
	{
		OCL_Log("Failed to Load Constant Data");
		return 0;
	}
	return 1;
}

void OCL_FreeComputeProgramState(OCLContext* psGC)
{
	// Null entries are skipped, so this also cleans up after a set-up that stopped half way.
	for (VCH_MEMBLOCK** ppsBlock : {&psGC->psIDFWDFProgram, &psGC->psIDFWDFCode, &psGC->psEventUpdateCode,
	                                &psGC->psEventUpdateData, &psGC->psFenceCode, &psGC->psFenceData})
	{
		FreeBlock(ppsBlock);
	}
	for (OCLDeviceAlloc** ppsAlloc : {&psGC->psIDFWDFShared, &psGC->psIDFWDFStore})
	{
		if (*ppsAlloc != nullptr)
		{
			OCL_FreeDeviceMem(ppsAlloc);
		}
	}
}

// The fixed shader-core code of the IDF/WDF block: an instruction data fence, a write data fence
// and the end of the program, padded with zeros.
const uint8_t g_aui8IDFWDFCode[OCL_IDFWDF_CODE_BYTES] = {
	0x44, 0x20, 0xe8, 0x02, 0x00, 0x00, 0x00, 0xff,  // idf
	0x02, 0x80, 0xea, 0xff,                          // wdf
	0x02, 0x80, 0xee, 0x05,                          // nop.end
};

// ---- Constant loads ------------------------------------------------------------------------------

uint32_t OCL_LoadConstantData(uint64_t uiConstantAddr, uint32_t ui32Dwords, const uint64_t* pui64SecondaryCode,
                              uint32_t ui32SecondaryTemps, uint32_t bIDFWDF, void* pvBuffer, uint64_t uiBufferAddr,
                              uint32_t* pui32Block, uint32_t* pui32TotalDwords)
{
	// Works in two modes. With buffer and block both null it only reports the total size; with
	// both given, and a nonzero buffer address, it also writes the program and its seven block
	// words. Giving only one of them is an error.
	PDS_CONSTANT_LOAD_PROGRAM sProgram;
	std::memset(&sProgram, 0, sizeof(sProgram));
	PDSInitConstantLoadProgram(&sProgram);
	uint32_t aui32Address[2];
	PDSEncodeDMA(&sProgram.sDMAs.aui32Control[0], aui32Address, 0, ui32Dwords, static_cast<uint32_t>(uiConstantAddr),
	             static_cast<uint32_t>(uiConstantAddr >> 32));
	// The encoder returns the address in two words, low half first, which are joined here into the
	// 64-bit form the program record takes.
	sProgram.sDMAs.aui64Address[0] = (static_cast<uint64_t>(aui32Address[1]) << 32) | aui32Address[0];
	sProgram.sDMAs.ui32Count = 1;
	// The shader-core task is optional; without it the program does nothing but the transfer.
	if (pui64SecondaryCode != nullptr)
	{
		PDSEncodeVSCTask(sProgram.aui32TaskWords, *pui64SecondaryCode, ui32SecondaryTemps, 0, 0);
		sProgram.bTask = 1;
	}
	PDSGenerateConstantLoadProgram(&sProgram, nullptr, PDS_GENERATE_SIZES);
	const uint32_t ui32Data = sProgram.ui32DataSize;
	// The code starts at the next multiple of 16 dwords. With 20 dwords of data the padded size is
	// 32, so the code begins 128 bytes into the buffer.
	const uint32_t ui32Padded = CeilDiv(ui32Data, kDataPadDwords) * kDataPadDwords;
	*pui32TotalDwords = ui32Padded + sProgram.ui32CodeSize;
	if (pvBuffer == nullptr && pui32Block == nullptr)
	{
		return 1;
	}
	if (pvBuffer == nullptr || pui32Block == nullptr || uiBufferAddr == 0)
	{
		OCL_Log("Failed to get buffer space");
		return 0;
	}
	auto* pui32Buffer = static_cast<uint32_t*>(pvBuffer);
	// Clears the whole padded data area first, so the gap between the data and the code does not
	// keep what an earlier program left in the buffer.
	std::memset(pui32Buffer, 0, 4ull * ui32Padded);
	PDSGenerateConstantLoadProgram(&sProgram, pui32Buffer, PDS_GENERATE_DATA_SEGMENT);
	PDSGenerateConstantLoadProgram(&sProgram, pui32Buffer + ui32Padded, PDS_GENERATE_CODE_SEGMENT);
	const OCL_CDM_BLOCK_KIND eKind = bIDFWDF ? OCL_CDM_BLOCK_IDFWDF_LOAD : OCL_CDM_BLOCK_CONSTANT_LOAD;
	// Word 0 takes the real data size and word 2 the padded one: 20 dwords of data give 5 units
	// here, yet the code address lies 32 dwords on.
	pui32Block[0] = OCL_PackCDMBlockWord0(eKind, ui32Data, ui32Dwords);
	pui32Block[1] = OCL_PackCDMBlockWord1(eKind, uiBufferAddr);
	pui32Block[2] = static_cast<uint32_t>(uiBufferAddr + 4ull * ui32Padded) & kAddressMask;
	pui32Block[3] = pui32Block[4] = pui32Block[5] = 0;
	pui32Block[6] = OCL_PackCDMBlockWord6(ui32Dwords);
	OCLContext* psGC = GC();
	// Raised only when a program is really written, not by a sizing call. KickCDM passes the
	// highest value on and resets it after an accepted kick.
	if (psGC != nullptr && ui32Dwords > psGC->ui32KickSharedSize)
	{
		psGC->ui32KickSharedSize = ui32Dwords;
	}
	return 1;
}

// ---- The stream ----------------------------------------------------------------------------------

uint32_t OCL_WriteCDMKernel(const OCLCDMDispatch* psDispatch)
{
	OCLContext* psGC = GC();
	if (psGC == nullptr)
	{
		return 0;
	}
	CBUF_BUFFER* const* ppsBuffers = Buffers(psGC);
	// With no constants the whole load is skipped, and any secondary code in the dispatch goes
	// with it, since that code runs as part of the load program.
	if (psDispatch->ui32ConstantDwords != 0)
	{
		uint32_t ui32Total = 0;
		// The result can be ignored because the sizing mode has no failing path; only the total
		// matters here.
		OCL_LoadConstantData(psDispatch->ui64ConstantAddr, psDispatch->ui32ConstantDwords,
		                     psDispatch->pui64SecondaryCode, psDispatch->ui32SecondaryTemps, 0, nullptr, 0, nullptr,
		                     &ui32Total);
		void* pvProgram = CBUF_GetBufferSpace(ppsBuffers, ui32Total, CBUF_TYPE_PDS_VERT, 0);
		if (pvProgram == nullptr)
		{
			OCL_Log("Failed to Load Constant Data");
			return 0;
		}
		const uint64_t uiProgram = CBUF_GetDeviceAddress(ppsBuffers, pvProgram, CBUF_TYPE_PDS_VERT);
		// The block words are written straight into the reserved stream space. The load block
		// comes before the dispatch so that the shared registers are requested ahead of the kernel
		// that uses them.
		auto* pui32Block = static_cast<uint32_t*>(CBUF_GetBufferSpace(ppsBuffers, OCL_CDM_BLOCK_WORDS, CBUF_TYPE_CDM_CTRL, 0));
		if (pui32Block == nullptr ||
		    !OCL_LoadConstantData(psDispatch->ui64ConstantAddr, psDispatch->ui32ConstantDwords,
		                          psDispatch->pui64SecondaryCode, psDispatch->ui32SecondaryTemps, 0, pvProgram,
		                          uiProgram, pui32Block, &ui32Total))
		{
			// Nothing was committed: give both reservations back.
			CBUF_UpdateBufferPos(ppsBuffers, 0, CBUF_TYPE_PDS_VERT);
			if (pui32Block != nullptr)
			{
				CBUF_UpdateBufferPos(ppsBuffers, 0, CBUF_TYPE_CDM_CTRL);
			}
			OCL_Log("Failed to Load Constant Data");
			return 0;
		}
		// Both commits wait until program and block are complete, so the stream never holds a
		// block pointing to an unwritten program.
		CBUF_UpdateBufferPos(ppsBuffers, ui32Total, CBUF_TYPE_PDS_VERT);
		CBUF_UpdateBufferPos(ppsBuffers, OCL_CDM_BLOCK_WORDS, CBUF_TYPE_CDM_CTRL);
	}
	// Reserves 16 dwords but commits only the seven of the block; the rest goes back to the
	// stream.
	auto* pui32Words = static_cast<uint32_t*>(CBUF_GetBufferSpace(ppsBuffers, 16, CBUF_TYPE_CDM_CTRL, 0));
	if (pui32Words == nullptr)
	{
		OCL_Log("Failed to get buffer space");
		return 0;
	}
	OCL_PackCDMDispatchWords(psDispatch, pui32Words);
	CBUF_UpdateBufferPos(ppsBuffers, OCL_CDM_BLOCK_WORDS, CBUF_TYPE_CDM_CTRL);
	CBUF_CheckKickThresholds(ppsBuffers, nullptr, nullptr, KickCallback);
	CBUF_CheckVertexKickThresholds(ppsBuffers, nullptr, nullptr, KickCallback);
	psGC->bKickPending = 1;
	return 1;
}

uint32_t OCL_WriteCDMFence()
{
	OCLContext* psGC = GC();
	if (psGC == nullptr || !PutStreamWords(psGC, psGC->aui32FenceWords, OCL_CDM_BLOCK_WORDS, 0))
	{
		return 0;
	}
	CBUF_CheckKickThresholds(Buffers(psGC), nullptr, nullptr, KickCallback);
	psGC->bKickPending = 1;
	return 1;
}

uint32_t OCL_WriteCDMEventUpdate(OCLList* psBatch)
{
	OCLContext* psGC = GC();
	if (psGC == nullptr)
	{
		return 0;
	}
	// Only compute commands complete through the GPU's event update, and only while their event
	// is not already in error: an ended event's slot may be given to another event before the GPU
	// reaches the block.
	const auto Updated = [](const OCLCommand* psCommand) {
		// Applied once to see whether the batch needs anything and again per command, because a
		// batch may mix commands with and without a compute event.
		return OCL_IsCDMCommand(psCommand) && psCommand->psEvent != nullptr && psCommand->psEvent->psSyncBlock != nullptr &&
		       !OCL_IsEventInError(psCommand->psEvent);
	};
	bool bAny = false;
	for (OCLListNode* psEntry = psBatch->head; psEntry != nullptr && !bAny; psEntry = psEntry->next)
	{
		bAny = Updated(static_cast<const OCLCommand*>(psEntry->value));
	}
	if (!bAny)
	{
		// Nothing to signal counts as success, and the stream stays untouched.
		return 1;
	}
	// The IDF/WDF load and the event update block go out in a single reservation, so nothing can
	// come between them. The fence after them precedes the per-event blocks.
	uint32_t aui32Head[2 * OCL_CDM_BLOCK_WORDS];
	std::memcpy(aui32Head, psGC->aui32IDFWDFWords, sizeof(psGC->aui32IDFWDFWords));
	std::memcpy(aui32Head + OCL_CDM_BLOCK_WORDS, psGC->aui32EventUpdateWords, sizeof(psGC->aui32EventUpdateWords));
	if (!PutStreamWords(psGC, aui32Head, 2 * OCL_CDM_BLOCK_WORDS, 0))
	{
		return 0;
	}
	if (!OCL_WriteCDMFence())
	{
		OCL_Log("OCL_WriteCDMFence() failed.");
		return 0;
	}
	for (OCLListNode* psEntry = psBatch->head; psEntry != nullptr; psEntry = psEntry->next)
	{
		const auto* psCommand = static_cast<const OCLCommand*>(psEntry->value);
		if (!Updated(psCommand))
		{
			continue;
		}
		const cl_event event = psCommand->psEvent;
		const uint64_t uiSlot = OCL_GetSyncSlotDevAddr(event->psSyncBlock, event->ui32SyncSlot);
		// The shared template is patched in place for each event. That works because
		// PutStreamWords copies the words before the next round changes them.
		psGC->aui32EventUpdateBlock[7] = static_cast<uint32_t>(uiSlot >> 32);
		psGC->aui32EventUpdateBlock[8] = static_cast<uint32_t>(uiSlot);
		psGC->aui32EventUpdateBlock[9] = OCL_SYNC_OBJECT_DONE;
		// Set before the threshold check below, since OCL_KickCDM returns at once when nothing is
		// pending. A long batch can therefore be kicked between two of its events.
		psGC->bKickPending = 1;
		if (!PutStreamWords(psGC, psGC->aui32EventUpdateBlock, OCL_CDM_EVENT_UPDATE_WORDS, 0))
		{
			return 0;
		}
		CBUF_CheckKickThresholds(Buffers(psGC), nullptr, nullptr, KickCallback);
	}
	return 1;
}

uint32_t OCL_KickCDM()
{
	OCLContext* psGC = GC();
	if (psGC == nullptr)
	{
		return 0;
	}
	if (!psGC->bKickPending)
	{
		// With nothing written since the last accepted kick there is nothing to send, and that is
		// reported as success.
		return 1;
	}
	// Remembers whether this call raised the flag. A nested call must leave it set, or the outer
	// kick would lose its guard for the rest of its run.
	const uint32_t bOuter = g_bKicking == 0;
	g_bKicking = 1;
	const uint32_t ui32Result = KickCDM(psGC);
	if (bOuter)
	{
		g_bKicking = 0;
	}
	return ui32Result;
}

// The form for the threshold callbacks: it does nothing during a kick, and it drops the result
// because the callback has no way to return one.
void OCL_KickCDMOnce()
{
	if (g_bKicking)
	{
		return;
	}
	OCL_KickCDM();
}

uint32_t OCL_WaitForCDM()
{
	OCLContext* psGC = GC();
	OCLDeviceContext* psDC = psGC->psDevContext;
	const CBUF_BUFFER* psBuf = Buffers(psGC)[CBUF_TYPE_CDM_CTRL];
	// Waits until the read offset, which the device updates through the sync operations of the
	// kick, equals the base set when the last kick was accepted. Work written since then is not
	// waited for.
	if (LMCSRVPollForValue(psDC->hConnection, psDC->hGlobalEvent, psBuf->pui32ReadOffset, psBuf->ui32KickBaseOffset,
	                       0xFFFFFFFFu, 1000, 1000) != LMCSRV_OK)
	{
		OCL_Log("OCL_WaitForCDM: Timeout failed on waiting for CDM");
		LMCSRVClientEvent(0, psDC->hConnection, nullptr);
		return 0;
	}
	return 1;
}

// ---- Sampler state words ---------------------------------------------------------------------------

uint32_t OCL_GenerateSamplerStateWords(_cl_mem* psImage, _cl_sampler* psSampler, uint32_t bIntCoords,
                                       uint32_t aui32Words[4])
{
	const uint32_t ui32Filter = psSampler->eFilterMode == CL_FILTER_LINEAR ? kSamplerLinear : 0;
	const cl_mem_object_type eType = psImage->eObjectType;
	const uint32_t ui32Column = eType == CL_MEM_OBJECT_IMAGE1D_ARRAY ? 0 : eType == CL_MEM_OBJECT_IMAGE2D_ARRAY ? 1 : 2;
	uint32_t ui32Addressing = 0;
	for (const AddressingRow& sRow : kAddressing)
	{
		if (sRow.eMode == psSampler->eAddressingMode)
		{
			ui32Addressing = sRow.aui32Bits[ui32Column];
		}
	}
	if (psSampler->eAddressingMode == CL_ADDRESS_CLAMP)
	{
		// The mode reads the border colour, whose address KickCDM takes from this buffer, so the
		// buffer has to exist before the kick.
		OCL_AllocZeroBuffer();
	}
	// OpenCL defines repeat addressing for normalised coordinates only. The caller gets 0 and its
	// words stay unwritten.
	if (psSampler->eAddressingMode == CL_ADDRESS_REPEAT && !psSampler->bNormalizedCoords)
	{
		return 0;
	}
	uint32_t ui32Word1 = ui32Filter | ui32Addressing;
	// Integer coordinates take precedence: the unnormalised bit is then not set, even if the
	// sampler is unnormalised.
	if (bIntCoords)
	{
		ui32Word1 |= kSamplerIntCoords;
	}
	else if (!psSampler->bNormalizedCoords)
	{
		ui32Word1 |= kSamplerUnnormalised;
	}
	aui32Words[0] = kSamplerWord0;
	// A linear sampler with clamp to edge and normalised coordinates comes out as 0x2002411:
	// 0x2002400 for the addressing, 0x10 for the filter and the low bit.
	aui32Words[1] = ui32Word1 | 1u;
	aui32Words[2] = 0;
	aui32Words[3] = 0;
	// Must come last, as for the two YUV formats it replaces the upper bits of word 1 and all of
	// words 2 and 3.
	OCL_SetSamplerImagePlanes(psImage, aui32Words);
	return 1;
}

void OCL_SetSamplerImagePlanes(_cl_mem* psImage, uint32_t aui32Words[4])
{
	const OCLImageData* d = OCL_GetImageData(psImage);
	if (d == nullptr || d->psLevels == nullptr)
	{
		return;
	}
	OCLDeviceAlloc* psAlloc = nullptr;
	uint64_t uiAddr = 0;
	if (!OCL_GetMemObjDeviceAllocation(psImage, &psAlloc, &uiAddr))
	{
		// If the allocation cannot be found, the planes are computed from address 0; the function
		// has no result to report it with.
		uiAddr = 0;
	}
	const OCLImageLevel& l0 = d->psLevels[0];
	// The width is widened to 64 bits before multiplying, so the size of a large plane does not
	// wrap.
	OCL_SetSamplerYUVPlanes(d->ui32PixelFormat, uiAddr,
	                        static_cast<uint64_t>(l0.ui32Width) * l0.ui32Height * d->ui32ElementSize, aui32Words);
}

void OCL_SetSamplerYUVPlanes(uint32_t ui32PixelFormat, uint64_t uiImageAddr, uint64_t uiPlaneBytes,
                             uint32_t aui32Words[4])
{
	if (ui32PixelFormat != kPixFmtYUV2Plane && ui32PixelFormat != kPixFmtYUV3Plane)
	{
		return;
	}
	// A is the second plane, directly behind the first. Its bits 2 to 15 go to the top of word 1,
	// replacing any addressing bits from bit 18 up, bits 16 to 47 to word 2 and the rest to word
	// 3. For an image at 0x10000000 with a plane of 0x4B000 bytes, A is 0x1004B000, which puts
	// 0xB0000000 into word 1 and 0x1004 into word 2.
	const uint64_t A = uiImageAddr + uiPlaneBytes;
	aui32Words[1] = (aui32Words[1] & 0x3FFFFu) | static_cast<uint32_t>((A & 0xFFFFFFFCull) << 16);
	aui32Words[2] = static_cast<uint32_t>(A >> 16);
	aui32Words[3] = static_cast<uint32_t>(A >> 48);
	if (ui32PixelFormat == kPixFmtYUV3Plane)
	{
		// The third plane follows a second one of a quarter of the first plane's size. Its bits 2
		// to 9 go to the top byte of word 2 and the bits from 10 up to word 3, sharing both words
		// with A, so A must lie below 2^40 for the two not to mix. In the example above V is
		// 0x1005DC00 and word 3 becomes 0x40177.
		const uint64_t V = A + uiPlaneBytes / 4;
		aui32Words[2] |= static_cast<uint32_t>((V & 0xFFFFFFFCull) << 22);
		aui32Words[3] |= static_cast<uint32_t>(V >> 10);
	}
}

// ---- Helpers ---------------------------------------------------------------------------------------

int32_t OCL_RoundHalfToEven(float fValue)
{
	// Values outside the range of int32_t are clamped first, because converting them directly is
	// undefined in C++.
	if (fValue >= 2147483648.0f)
	{
		return 0x7FFFFFFF;
	}
	if (fValue <= -2147483648.0f)
	{
		return static_cast<int32_t>(0x80000000u);
	}
	// From 2^23 up a float has no fraction bits, so the value is already whole and needs no
	// rounding.
	if (std::fabs(fValue) >= 8388608.0f)
	{
		return static_cast<int32_t>(fValue);
	}
	const float fInteger = std::trunc(fValue);
	const float fFraction = std::fabs(fValue - fInteger);
	if (fFraction < 0.5f)
	{
		return static_cast<int32_t>(fInteger);
	}
	if (fFraction > 0.5f)
	{
		return static_cast<int32_t>(fInteger + (fValue < 0 ? -1.0f : 1.0f));
	}
	// Only exact halves get here, and the even neighbour wins: 2.5 has the ceiling 3, which is
	// odd, so the floor 2 is taken, while 3.5 gives 4 and -2.5 gives -2.
	const float fCeil = std::ceil(fValue);
	return static_cast<int32_t>(std::fmod(fCeil, 2.0f) == 0.0f ? fCeil : std::floor(fValue));
}

uint32_t OCL_CalcInstanceLimit(uint32_t ui32Registers, uint32_t ui32Cap)
{
	// Above 576 registers the answer is 0, not a small limit, so callers must treat 0 as a case of
	// its own.
	if (ui32Registers > 576)
	{
		return 0;
	}
	const uint32_t ui32Rounded = (ui32Registers + 15) & ~15u;
	// Registers are rounded up to 16 and the quotient down to a multiple of 8. For 100 registers
	// that is 112, then 201, then 200. Zero registers skip the division and leave the ceiling to
	// decide.
	const uint32_t ui32Limit = ui32Rounded != 0 ? (22528 / ui32Rounded) & 0x7FF8u : 0x7FF8u;
	// A cap outside 1 to 248, 0 included, counts as 248. The cap is not rounded to 8, so 100
	// registers with a cap of 50 give 50.
	const uint32_t ui32Ceiling = ui32Cap >= 1 && ui32Cap <= 248 ? ui32Cap : 248;
	return ui32Limit < ui32Ceiling ? ui32Limit : ui32Ceiling;
}

namespace {

// A buffer of the global context made once, in the General heap, filled through a CPU mapping.
template <typename Fill>
uint32_t AllocFilledOnce(OCLDeviceAlloc** ppsAlloc, cl_mem_flags flags, uint32_t ui32Bytes, uint32_t ui32Align,
                         Fill fnFill)
{
	// The pointer itself is the mark that the buffer is ready, so a repeated call costs nothing
	// and does not fill it again.
	if (*ppsAlloc != nullptr)
	{
		return 1;
	}
	OCLDeviceContext* psDC = GC()->psDevContext;
	if (OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, flags, ui32Bytes, ui32Align, ppsAlloc, 1, 0) !=
	    OCL_DEVMEM_OK)
	{
		return 0;
	}
	void* pvCpu = nullptr;
	if (LMCSRVAcquireCPUMapping((*ppsAlloc)->hMemDesc, &pvCpu) != LMCSRV_OK)
	{
		OCL_Log("Failed to map allocation into host side");
		// An allocation that was never filled must not stay behind, as the test at the top would
		// take it for a finished buffer on the next call.
		OCL_FreeDeviceMem(ppsAlloc);
		return 0;
	}
	fnFill(static_cast<uint8_t*>(pvCpu));
	LMCSRVReleaseCPUMapping((*ppsAlloc)->hMemDesc);
	return 1;
}

}  // namespace

uint32_t OCL_AllocZeroBuffer()
{
	return AllocFilledOnce(&GC()->psZeroBuffer, CL_MEM_READ_WRITE, OCL_ZERO_BUFFER_BYTES, 4,
	                       [](uint8_t* pui8Cpu) { std::memset(pui8Cpu, 0, OCL_ZERO_BUFFER_BYTES); });
}

uint32_t OCL_AllocYUVCoefficients()
{
	// Colour spaces 1, 3, 2 and 4 at their byte offsets.
	static constexpr uint32_t kSets[][2] = {{1, 64}, {3, 128}, {2, 256}, {4, 320}};
	return AllocFilledOnce(&GC()->psYUVCoefficients, CL_MEM_READ_ONLY, OCL_YUV_COEFFICIENT_BYTES, 64,
	                       [](uint8_t* pui8Cpu) {
		                       // Clears the whole buffer first, so the offsets no set covers read
		                       // as zero.
		                       std::memset(pui8Cpu, 0, OCL_YUV_COEFFICIENT_BYTES);
		                       for (const auto& sSet : kSets)
		                       {
			                       YUV_COEFFICIENTS sCoeffs;
			                       GenerateYUVCoefficients(&sCoeffs, sSet[0]);
			                       // Sets 1 and 3, and likewise 2 and 4, start only 64 bytes
			                       // apart, so a larger coefficient record would run into its
			                       // neighbour.
			                       std::memcpy(pui8Cpu + sSet[1], &sCoeffs, sizeof(sCoeffs));
		                       }
	                       });
}
