/*
 * Circular command buffers: ring buffers in GPU memory into which the host writes control-stream
 * words and kick data. The host reserves space (CBUF_GetBufferSpace), writes, and commits
 * (CBUF_UpdateBufferPos); the GPU reports how far it has read through a sync primitive per buffer,
 * which the firmware sets to the buffer's snapshot offset when a kick completes. Every operation
 * takes the caller's table of CBUF_TYPE_COUNT buffer pointers (null where a type was not created).
 * Creation is a table of set-up steps with one unwinder (ocl_steps.h). May call: the GPU services
 * (host memory, sub-allocation and sparse allocation, CPU mapping, sync primitives, event wait,
 * debug print). Takes no lock: callers serialise.
 */
#ifndef OPENCL_RUNTIME_CBUF_H
#define OPENCL_RUNTIME_CBUF_H

#include <stdint.h>

#include "svcbridge.h"

typedef enum CBUF_TYPE
{
	CBUF_TYPE_VDM_CTRL = 0,
	CBUF_TYPE_VERTEX_DATA = 1,
	CBUF_TYPE_INDEX_DATA = 2,
	CBUF_TYPE_PDS_VERT = 3,
	CBUF_TYPE_PPP_STATE = 4,
	CBUF_TYPE_CDM_CTRL = 5,
	CBUF_TYPE_DRAW_INDIRECT_VDM_CTRL = 6,
	CBUF_TYPE_PDS_FRAG = 7,
	CBUF_TYPE_SCISSOR = 8,
	CBUF_TYPE_DEPTHBIAS = 9,
	CBUF_TYPE_CONSTANT_FRAG = 10,
	CBUF_TYPE_VSC_FRAG = 11,
	CBUF_TYPE_COUNT = 12,
} CBUF_TYPE;

/* Link bits of the control-stream wrap link, and the end word of a compute stream. */
#define CBUF_VDM_LINK_BIT 0x80000000u
#define CBUF_CDM_LINK_BIT 0x40000000u

typedef struct CBUF_BUFFER
{
	LMCSRV_DEVMEM_ALLOC* psAlloc; /* memory descriptor, device address, allocated or reserved size */
	uint32_t ui32WriteOffset;
	uint32_t ui32SnapshotOffset;  /* where the GPU will have read to when the next kick completes */
	uint32_t ui32KickBaseOffset;  /* snapshot offset of the last kick */
	uint32_t ui32KickThreshold;
	uint64_t uiDevAddr;
	uint64_t uiKickBaseAddr;      /* where the next kick's control stream starts */
	uint32_t ui32Size;            /* usable size */
	LMCSRV_SYNC_PRIM psReadOffsetPrim;
	void* pvCpuAddr;
	uint64_t uiHeapBase;
	volatile uint32_t* pui32ReadOffset; /* the sync primitive's value: GPU read offset */
	uint32_t ui32CachedReadOffset;
	bool bGrowable;
	bool bLocked;
	uint32_t ui32ReservedDwords;
	LMCSRV_CONNECTION hConnection;
	LMCSRV_EVENT hEvent; /* null: waits for space spin instead of sleeping */
	uint32_t eType;
} CBUF_BUFFER;

typedef void (*CBUF_KICK_CALLBACK)(void* pvArg, uint32_t ui32FragmentMark);

CBUF_BUFFER* CBUF_CreateBuffer(LMCSRV_CONNECTION hConnection, uint32_t eType, LMCSRV_HEAP hHeap,
                               uint64_t uiHeapBase, LMCSRV_SYNC_PRIM_CONTEXT hSyncContext,
                               LMCSRV_EVENT hEvent, uint64_t uiSize, uint32_t ui32FlagSelector);
/* A buffer over a reserved range of 4096-byte pages of which the first (initial size) are
 * committed; it grows page by page up to the maximum size when space runs out. */
CBUF_BUFFER* CBUF_CreateSparseBuffer(LMCSRV_DEVMEM_CONTEXT hDevMemContext, LMCSRV_CONNECTION hConnection,
                                     uint32_t eType, LMCSRV_HEAP hHeap, uint64_t uiHeapBase,
                                     LMCSRV_SYNC_PRIM_CONTEXT hSyncContext, LMCSRV_EVENT hEvent,
                                     uint64_t uiInitialSize, uint64_t uiMaxSize, uint32_t bNoMinimum,
                                     uint32_t ui32FlagSelector, uint32_t bGrowable);
void CBUF_DestroyBuffer(CBUF_BUFFER* psBuffer);
/* Commits ui32Bytes more (rounded up to pages) of a sparse buffer: 1 on success, 0 when the
 * reserved range has no room left or the services refuse. */
uint32_t CBUF_GrowBuffer(CBUF_BUFFER* psBuffer, uint32_t eType, uint32_t ui32Bytes);

void* CBUF_GetBufferSpace(CBUF_BUFFER* const* ppsTable, uint32_t ui32Dwords, uint32_t eType,
                          uint32_t bUseReserve);
void CBUF_UpdateBufferPos(CBUF_BUFFER* const* ppsTable, uint32_t ui32Dwords, uint32_t eType);
uint64_t CBUF_GetDeviceAddress(CBUF_BUFFER* const* ppsTable, const void* pvCpu, uint32_t eType);
uint32_t CBUF_GetFreeSpace(const CBUF_BUFFER* psBuffer);
uint32_t CBUF_GetEntryIndex(CBUF_BUFFER* const* ppsTable, const void* pvCpu, uint32_t eType);

void CBUF_CheckKickThresholds(CBUF_BUFFER* const* ppsTable, uint32_t* pui32Flag, void* pvArg,
                              CBUF_KICK_CALLBACK pfnCallback);
void CBUF_CheckVertexKickThresholds(CBUF_BUFFER* const* ppsTable, uint32_t* pui32Flag, void* pvArg,
                                    CBUF_KICK_CALLBACK pfnCallback);
void CBUF_UpdateKickBases(CBUF_BUFFER* const* ppsTable, uint32_t bAllTypes);
void CBUF_UpdateCDMCtrlKickBase(CBUF_BUFFER* const* ppsTable);
void CBUF_UpdateTACtrlKickBase(CBUF_BUFFER* const* ppsTable);

#endif
