// Device-memory heap; see vch_memheap.h. The free list is kept sorted by CPU address so that a
// returned block finds its neighbours in one walk; neighbours merge only inside one chunk, since
// two chunks that happen to touch are separate services allocations.
#include "opencl/runtime/vch_memheap.h"

#include "opencl/runtime/ocl_leaflock.h"

namespace
{

// Carves aligned blocks out of large device-memory chunks that stay mapped on the CPU. A heap
// starts with one chunk covered by a single free block; an allocation takes the smallest free
// block that fits, splits off the remainder, and adds a chunk when nothing fits. Returned blocks
// go back to the address-sorted free list and merge with their neighbours. Chunks are given back
// only when the heap is destroyed. Once a heap exists, allocating and freeing both run under its
// mutex, which guards the free list, the chunk list and the live count.
const char* const kHeapNames[] = {"MemHeap:UNDEF",    "MemHeap:VSC_CODE", "MemHeap:PDS_CODE",
                                  "MemHeap:PDS_DATA", "MemHeap:GEN_DATA", "MemHeap:BUFOBJ_CODE"};

void Log(const char* pszText) { LMCSRVDebugPrintf(2, "", 0, "%s", pszText); }

// The heap's mutex for the length of a scope (a leaf lock: a refused one is logged and the scope
// goes on without it).
class HeapLock : public OCLLeafLock
{
public:
	explicit HeapLock(VCH_MEMHEAP* psHeap) : OCLLeafLock(psHeap->hMutex, "the heap mutex") {}
};

// Inserts a free block in address order and merges it with touching neighbours of its chunk.
void InsertFree(VCH_MEMHEAP* psHeap, VCH_MEMBLOCK* psBlock)
{
	VCH_MEMBLOCK* psPrev = nullptr;
	VCH_MEMBLOCK* psNext = psHeap->psFreeList;
	while (psNext != nullptr && psNext->pvCpuAddr <= psBlock->pvCpuAddr)
	{
		psPrev = psNext;
		psNext = psNext->psNextFree;
	}
	psBlock->psNextFree = psNext;
	if (psPrev == nullptr)
		psHeap->psFreeList = psBlock;
	else
		psPrev->psNextFree = psBlock;

	// With free blocks at 0x000 and 0x200, each 0x100 long, returning 0x100..0x200 first grows the
	// lower block to 0x200 and then absorbs the upper one, leaving a single block of 0x300. The
	// returned record itself may be freed here, so callers must not touch psBlock afterwards.
	VCH_MEMBLOCK* psAt = psBlock;
	if (psPrev != nullptr && psPrev->psChunk == psBlock->psChunk &&
	    static_cast<uint8_t*>(psPrev->pvCpuAddr) + psPrev->uiSize == psBlock->pvCpuAddr)
	{
		psPrev->uiSize += psBlock->uiSize;
		psPrev->psNextFree = psBlock->psNextFree;
		LMCSRVFreeUserModeMem(psBlock);
		psAt = psPrev;
	}
	psNext = psAt->psNextFree;
	if (psNext != nullptr && psNext->psChunk == psAt->psChunk &&
	    static_cast<uint8_t*>(psAt->pvCpuAddr) + psAt->uiSize == psNext->pvCpuAddr)
	{
		psAt->uiSize += psNext->uiSize;
		psAt->psNextFree = psNext->psNextFree;
		LMCSRVFreeUserModeMem(psNext);
	}
}

// Frees a chunk that is not (or no longer) linked into the heap.
void ReleaseChunk(VCH_MEMCHUNK* psChunk, bool bMapped)
{
	if (psChunk->psAlloc != nullptr)
	{
		// The mapping belongs to the allocation, so it is released before the memory under it.
		if (bMapped) LMCSRVReleaseCPUMappingMIW(psChunk->psAlloc);
		LMCSRVFreeDeviceMemMIW(psChunk->psAlloc);
	}
	LMCSRVFreeUserModeMem(psChunk);
}

// Allocates and maps one chunk with a free block covering it. Returns the failure message index
// (0 on success): 1 chunk record, 2 device memory, 3 block record, 4 mapping.
int NewChunk(VCH_MEMHEAP* psHeap, const char* pszName, VCH_MEMCHUNK** ppsChunk, VCH_MEMBLOCK** ppsBlock)
{
	auto* psChunk = static_cast<VCH_MEMCHUNK*>(LMCSRVCallocUserModeMem(sizeof(VCH_MEMCHUNK)));
	if (psChunk == nullptr) return 1;
	if (LMCSRVSubAllocDeviceMemMIW(1, psHeap->hSvcHeap, psHeap->uiChunkSize, psHeap->uiChunkAlign,
	                               psHeap->ui32AllocFlags, pszName, &psChunk->psAlloc) != LMCSRV_OK)
	{
		// Makes ReleaseChunk skip the device memory and free just the record.
		psChunk->psAlloc = nullptr;
		ReleaseChunk(psChunk, false);
		return 2;
	}
	auto* psBlock = static_cast<VCH_MEMBLOCK*>(LMCSRVCallocUserModeMem(sizeof(VCH_MEMBLOCK)));
	if (psBlock == nullptr)
	{
		ReleaseChunk(psChunk, false);
		return 3;
	}
	// Mapping is the last step that can fail, which is why every failure path here releases the
	// chunk as unmapped.
	if (LMCSRVAcquireCPUMappingMIW(psChunk->psAlloc, &psChunk->pvCpuAddr) != LMCSRV_OK)
	{
		LMCSRVFreeUserModeMem(psBlock);
		ReleaseChunk(psChunk, false);
		return 4;
	}
	psBlock->psChunk = psChunk;
	// Offsets are kept relative to the heap base, so splitting a block only has to add the same
	// size to its offset and its CPU address.
	psBlock->uiDevOffset = psChunk->psAlloc->sDevVAddr - psHeap->uiHeapBase;
	psBlock->pvCpuAddr = psChunk->pvCpuAddr;
	// The size comes from the allocation itself rather than from the size asked for.
	psBlock->uiSize = psChunk->psAlloc->uiSize;
	*ppsChunk = psChunk;
	*ppsBlock = psBlock;
	return 0;
}

void LinkChunk(VCH_MEMHEAP* psHeap, VCH_MEMCHUNK* psChunk)
{
	psChunk->psNext = psHeap->psChunks;
	psHeap->psChunks = psChunk;
	psHeap->ui32ChunkCount++;
}

} // namespace

VCH_MEMHEAP* VCH_MemHeapCreate(uint32_t eType, LMCSRV_HEAP hSvcHeap, uint64_t uiHeapBase,
                               uint32_t ui32ChunkLimit, uint32_t bCreateMutex, uint32_t ui32FlagSelector)
{
	auto* psHeap = static_cast<VCH_MEMHEAP*>(LMCSRVCallocUserModeMem(sizeof(VCH_MEMHEAP)));
	if (psHeap == nullptr)
	{
		Log("VCH_MemHeapCreate: Out of host mem");
		return nullptr;
	}
	const char* pszFailure = nullptr;
	if (bCreateMutex != 0 && LMCSRVCreateMutex(&psHeap->hMutex) != LMCSRV_OK)
	{
		psHeap->hMutex = nullptr;
		pszFailure = "VCH_MemHeapCreate: Failed to create mutex";
	}
	// Must come before eType is used as an index into kHeapNames.
	if (pszFailure == nullptr && (eType < VCH_HEAP_TYPE_VSC_CODE || eType > VCH_HEAP_TYPE_BUFOBJ_CODE))
	{
		pszFailure = "VCH_MemHeapCreate: unprocessed heap type";
	}
	VCH_MEMCHUNK* psChunk = nullptr;
	VCH_MEMBLOCK* psBlock = nullptr;
	if (pszFailure == nullptr)
	{
		psHeap->eType = eType;
		psHeap->hSvcHeap = hSvcHeap;
		psHeap->uiHeapBase = uiHeapBase;
		psHeap->uiChunkSize = VCH_MEMHEAP_CHUNK_SIZE;
		psHeap->uiChunkAlign = VCH_MEMHEAP_CHUNK_ALIGN;
		psHeap->ui32ChunkLimit = ui32ChunkLimit;
		// Kept in the heap so that chunks added later get the same flags as the first.
		psHeap->ui32AllocFlags = ui32FlagSelector != 0 ? 0xB23u : 0xB21u;
		// Indexed by NewChunk's result, so the order must match its codes; entry 0 is null and
		// means success.
		static const char* const kFailures[] = {
			nullptr, "VCH_MemHeapCreate: Out of host mem", "VCH_MemHeapCreate: Out of device mem",
			"VCH_MemHeapCreate: Out of host mem 2", "VCH_MemHeapCreate: Out of host mem 3"};
		pszFailure = kFailures[NewChunk(psHeap, kHeapNames[eType], &psChunk, &psBlock)];
	}
	if (pszFailure != nullptr)
	{
		Log(pszFailure);
		if (psHeap->hMutex != nullptr && LMCSRVDestroyMutex(psHeap->hMutex) != LMCSRV_OK)
			Log("VCH_MemHeapCreate: Failed to destroy mutex");
		// A failed NewChunk has already released whatever it took, so only the mutex and the heap
		// record are left to undo.
		LMCSRVFreeUserModeMem(psHeap);
		return nullptr;
	}
	// No lock is needed yet: no caller has seen the heap.
	LinkChunk(psHeap, psChunk);
	psHeap->psFreeList = psBlock;
	return psHeap;
}

void VCH_MemHeapDestroy(VCH_MEMHEAP* psHeap)
{
	if (psHeap == nullptr) return;
	if (psHeap->i32LiveBlocks != 0)
	{
		LMCSRVDebugPrintf(2, "", 0, "VCH_MemHeapDestroy: In heap %p there are still at least %d memory leaks",
		                  static_cast<void*>(psHeap), psHeap->i32LiveBlocks);
	}
	// Chunks go regardless of the live count, so every block must be out of use by now. The free
	// list is still walkable afterwards because its records are in host memory.
	for (VCH_MEMCHUNK* psChunk = psHeap->psChunks; psChunk != nullptr;)
	{
		VCH_MEMCHUNK* psNext = psChunk->psNext;
		ReleaseChunk(psChunk, true);
		psChunk = psNext;
	}
	for (VCH_MEMBLOCK* psBlock = psHeap->psFreeList; psBlock != nullptr;)
	{
		VCH_MEMBLOCK* psNext = psBlock->psNextFree;
		LMCSRVFreeUserModeMem(psBlock);
		psBlock = psNext;
	}
	if (psHeap->hMutex != nullptr && LMCSRVDestroyMutex(psHeap->hMutex) != LMCSRV_OK)
		Log("VCH_MemHeapDestroy: Failed to destroy mutex");
	LMCSRVMemSet(psHeap, 0, sizeof(*psHeap));
	LMCSRVFreeUserModeMem(psHeap);
}

uint64_t VCH_MemHeapBlockSize(const VCH_MEMHEAP* psHeap, uint64_t uiSize)
{
	const uint64_t uiPad = psHeap->eType == VCH_HEAP_TYPE_VSC_CODE ? VCH_MEMHEAP_VSC_PADDING : 0;
	// Zero reports a size whose padding and rounding would wrap around; VCH_MemHeapAlloc refuses
	// it.
	if (uiSize > UINT64_MAX - uiPad - (VCH_MEMHEAP_BLOCK_ALIGN - 1)) return 0;
	// Rounds up with a mask, which needs a power-of-two alignment: with 64, for example, 100 would
	// become 128.
	return (uiSize + uiPad + VCH_MEMHEAP_BLOCK_ALIGN - 1) & ~static_cast<uint64_t>(VCH_MEMHEAP_BLOCK_ALIGN - 1);
}

VCH_MEMBLOCK* VCH_MemHeapAlloc(VCH_MEMHEAP* psHeap, uint64_t uiSize)
{
	if (psHeap == nullptr) return nullptr;
	// A request beyond one chunk, once padded and aligned, can never be met: refuse it instead of
	// adding chunks forever.
	uiSize = VCH_MemHeapBlockSize(psHeap, uiSize);
	if (uiSize == 0 || uiSize > psHeap->uiChunkSize) return nullptr;

	for (;;)
	{
		const HeapLock sLock(psHeap);
		VCH_MEMBLOCK* psPrev = nullptr;
		VCH_MEMBLOCK* psBest = nullptr;
		VCH_MEMBLOCK* psBestPrev = nullptr;
		// Best fit: for 0x180 among free blocks of 0x400, 0x100 and 0x200, the 0x200 block is
		// chosen and 0x80 remains. Of equal sizes the lowest address wins, and an exact fit ends
		// the search.
		for (VCH_MEMBLOCK* psAt = psHeap->psFreeList; psAt != nullptr; psPrev = psAt, psAt = psAt->psNextFree)
		{
			if (psAt->uiSize < uiSize) continue;
			if (psBest == nullptr || psAt->uiSize < psBest->uiSize)
			{
				psBest = psAt;
				psBestPrev = psPrev;
			}
			if (psAt->uiSize == uiSize) break;
		}
		if (psBest != nullptr)
		{
			VCH_MEMBLOCK* psAfter = psBest->psNextFree;
			if (psBest->uiSize > uiSize)
			{
				// Allocated before any list or block is changed, so a failure leaves the heap as
				// it was.
				auto* psRest = static_cast<VCH_MEMBLOCK*>(LMCSRVCallocUserModeMem(sizeof(VCH_MEMBLOCK)));
				if (psRest == nullptr)
				{
					// The chosen block stays where it is in the free list.
					return nullptr;
				}
				psRest->psChunk = psBest->psChunk;
				psRest->uiDevOffset = psBest->uiDevOffset + uiSize;
				psRest->pvCpuAddr = static_cast<uint8_t*>(psBest->pvCpuAddr) + uiSize;
				psRest->uiSize = psBest->uiSize - uiSize;
				// The remainder takes the chosen block's place in the list, which keeps the
				// address order without a new search.
				psRest->psNextFree = psAfter;
				psAfter = psRest;
			}
			if (psBestPrev == nullptr)
				psHeap->psFreeList = psAfter;
			else
				psBestPrev->psNextFree = psAfter;
			psBest->uiSize = uiSize;
			psBest->psNextFree = nullptr;
			// Lets VCH_MemHeapFree find the heap from the block alone.
			psBest->psHeap = psHeap;
			psHeap->i32LiveBlocks++;
			return psBest;
		}
		// A limit of 0 means no limit on the number of chunks.
		if (psHeap->ui32ChunkLimit != 0 && psHeap->ui32ChunkCount >= psHeap->ui32ChunkLimit)
		{
			return nullptr;
		}
		VCH_MEMCHUNK* psChunk = nullptr;
		VCH_MEMBLOCK* psBlock = nullptr;
		if (NewChunk(psHeap, "MemBlock", &psChunk, &psBlock) != 0)
		{
			return nullptr;
		}
		LinkChunk(psHeap, psChunk);
		// The next pass searches again instead of handing this block out directly. The lock is
		// dropped between passes, so another thread may take the space first and this one may add
		// a further chunk.
		InsertFree(psHeap, psBlock);
	}
}

void VCH_MemHeapFree(VCH_MEMBLOCK* psBlock)
{
	if (psBlock == nullptr || psBlock->psHeap == nullptr) return;
	// Read before InsertFree, which may free the block's record while merging.
	VCH_MEMHEAP* psHeap = psBlock->psHeap;
	const HeapLock sLock(psHeap);
	psHeap->i32LiveBlocks--;
	InsertFree(psHeap, psBlock);
}
