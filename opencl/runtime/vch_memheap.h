/*
 * Device-memory heap: carves small blocks for GPU programs (shader-core code, data-sequencer
 * programs and data) out of 128 KB chunks taken from one services device-memory heap. A block is
 * known by its CPU address (where the program is written) and its device offset relative to the
 * services heap's base (how the GPU addresses code in a code heap). Chunks are only added, and
 * returned when the heap is destroyed. May call: the GPU services (host memory, mutexes,
 * sub-allocation, CPU mapping, debug print), the runtime's leaf lock.
 */
#ifndef OPENCL_RUNTIME_VCH_MEMHEAP_H
#define OPENCL_RUNTIME_VCH_MEMHEAP_H

#include <stdint.h>

#include "svcbridge.h"

typedef enum VCH_HEAP_TYPE
{
	VCH_HEAP_TYPE_UNDEF = 0,
	VCH_HEAP_TYPE_VSC_CODE = 1, /* requests padded by 32 bytes */
	VCH_HEAP_TYPE_PDS_CODE = 2,
	VCH_HEAP_TYPE_PDS_DATA = 3,
	VCH_HEAP_TYPE_GEN_DATA = 4,
	VCH_HEAP_TYPE_BUFOBJ_CODE = 5,
} VCH_HEAP_TYPE;

#define VCH_MEMHEAP_CHUNK_SIZE 0x20000u
#define VCH_MEMHEAP_CHUNK_ALIGN 0x20000u
#define VCH_MEMHEAP_BLOCK_ALIGN 64u
#define VCH_MEMHEAP_VSC_PADDING 32u

typedef struct VCH_MEMCHUNK
{
	LMCSRV_DEVMEM_ALLOC* psAlloc;
	void* pvCpuAddr;
	struct VCH_MEMCHUNK* psNext;
} VCH_MEMCHUNK;

struct VCH_MEMHEAP;

typedef struct VCH_MEMBLOCK
{
	struct VCH_MEMHEAP* psHeap; /* owning heap, set each time the block is handed out */
	VCH_MEMCHUNK* psChunk;
	uint64_t uiDevOffset; /* device address minus the heap base */
	void* pvCpuAddr;
	uint64_t uiSize;
	struct VCH_MEMBLOCK* psNextFree; /* null while handed out */
} VCH_MEMBLOCK;

typedef struct VCH_MEMHEAP
{
	uint32_t eType;
	uint64_t uiChunkSize;
	uint64_t uiChunkAlign;
	uint32_t ui32ChunkLimit; /* 0: no limit */
	uint32_t ui32ChunkCount;
	VCH_MEMCHUNK* psChunks;    /* newest first */
	VCH_MEMBLOCK* psFreeList;  /* sorted by CPU address, lowest first */
	int32_t i32LiveBlocks;
	LMCSRV_HEAP hSvcHeap;
	uint64_t uiHeapBase;
	LMCSRV_MUTEX hMutex; /* null: no locking */
	uint32_t ui32AllocFlags;
} VCH_MEMHEAP;

VCH_MEMHEAP* VCH_MemHeapCreate(uint32_t eType, LMCSRV_HEAP hSvcHeap, uint64_t uiHeapBase,
                               uint32_t ui32ChunkLimit, uint32_t bCreateMutex, uint32_t ui32FlagSelector);
void VCH_MemHeapDestroy(VCH_MEMHEAP* psHeap);
/* The bytes a request of uiSize takes in the heap: the code pad of a VSC code heap added and the
 * block alignment applied (0 when that does not fit 64 bits). A request fits the heap only when
 * this is at most the chunk size. */
uint64_t VCH_MemHeapBlockSize(const VCH_MEMHEAP* psHeap, uint64_t uiSize);
VCH_MEMBLOCK* VCH_MemHeapAlloc(VCH_MEMHEAP* psHeap, uint64_t uiSize);
void VCH_MemHeapFree(VCH_MEMBLOCK* psBlock);

#endif
