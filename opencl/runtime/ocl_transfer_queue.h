// The transfer queue: the GPU's copy engine, reached through the services' transfer context.
// A copy between memory objects becomes one or more transfer-queue operations (surfaces of
// texels over the objects' allocations); the first carries a check operation for every event of
// the kick-check list, the last an update of the command's event sync primitive, whose target is
// then set so that a wait sees the copy finish. Every copy routine returns 1 when the queue took
// the copy and 0 when it did not (the executor then copies on the CPU). The queue cannot withdraw
// a queued operation: what can refuse a copy (operations that will not fit, offsets out of reach,
// the CPU's last bytes) is decided before the first is queued, and an operation the services
// refuse later leaves only earlier ones queued, which copy the same bytes and update nothing.
//
// Runs under the global mutex, inside a flush.
// May call: the GPU services (transfer context, sync-primitive waits), memory objects, images,
// the CPU-simulated transfers (the last bytes of a buffer copy), the EGL image source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "svcbridge.h"
#include "svcbridge_tq.h"

struct OCLDeviceContext;
struct OCLEventSyncPrim;

// TQ_COMMAND constants of this runtime's operations.
#define OCL_TQ_WORD0 4u
#define OCL_TQ_WORD8 0x01020000u
#define OCL_TQ_PASS_FIRST 3u  // the first operation of a copy
#define OCL_TQ_PASS_NEXT 1u   // every later one
// Raw-copy pixel formats: four 8-bit channels (one-row buffer copies), one 8-bit channel.
#define OCL_TQ_FORMAT_RAW32 87u
#define OCL_TQ_FORMAT_RAW8 75u
// One operation of a one-row buffer copy covers at most 4096 x 16384 four-byte texels.
#define OCL_TQ_ROW_TEXELS 4096u
#define OCL_TQ_MAX_ROWS 0x4000u

// One end of a copy: {x, y, z, mip level, array layer, byte offset}.
struct OCLTQPosition
{
	uint32_t ui32X;
	uint32_t ui32Y;
	uint32_t ui32Z;
	uint32_t ui32MipLevel;
	uint32_t ui32Layer;
	uint32_t ui32ByteOffset;
};

// Transfer context of the global context: 1 on success.
uint32_t SRV_QLXServicesInit(OCLDeviceContext* psDevContext);
uint32_t SRV_QLXServicesDeInit(OCLDeviceContext* psDevContext);
// Asks the services for the transfer context's last reset: 1 (logged) when it is one not seen
// before, which is then seen. The engine ends a command it refuses by resetting the context before
// it writes the command's updates (OCL_EndRefusedTransfer).
uint32_t OCL_TakeTransferReset();
// Waits on the host until the primitive reaches the target of the copy that set it: 1, or 0
// (logged) when the wait failed. The global mutex stays held: a copy handed to the queue needs
// nothing more of the host to finish.
uint32_t OCL_WaitForTransferSyncPrim(const OCLEventSyncPrim* psSyncPrim);

// Fills *psCommand for one operation and queues it: the services' code (0 success; 166 asks for
// the pending batch to be submitted first; 3 for more than 32 sync operations).
LMCSRV_ERROR OCL_QueueTransfer(const TQ_SURFACE* psDst, const TQ_SURFACE* psSrc, uint32_t ui32OpCount,
                               const LMCSRV_CLIENT_SYNC_PRIM_OP* psOps, uint32_t ui32PassFlags, void* pvScratch,
                               TQ_COMMAND* psCommand);
// Appends the kick-check list's checks (bFirst) and the update of psSyncPrim (bLast) to psOps,
// which has room for the kick-check list's length + 1 operations.
void OCL_AddTransferSyncOps(uint32_t bFirst, uint32_t bLast, uint32_t* pui32Count, const OCLEventSyncPrim* psSyncPrim,
                            LMCSRV_CLIENT_SYNC_PRIM_OP* psOps);

uint32_t OCL_CopyBufferHW(cl_mem psDst, cl_mem psSrc, size_t uiDstOffset, size_t uiSrcOffset, size_t uiSize,
                          OCLEventSyncPrim* psSyncPrim);
// Origins and region in bytes (x) and rows and slices.
uint32_t OCL_CopyBufferRectHW(cl_mem psDst, cl_mem psSrc, const size_t* puiDstOrigin, const size_t* puiSrcOrigin,
                              const size_t* puiRegion, size_t uiDstRowPitch, size_t uiDstSlicePitch,
                              size_t uiSrcRowPitch, size_t uiSrcSlicePitch, OCLEventSyncPrim* psSyncPrim);
uint32_t OCL_CopyImageHW(cl_mem psDst, cl_mem psSrc, const size_t* puiDstOrigin, const size_t* puiSrcOrigin,
                         const size_t* puiRegion, OCLEventSyncPrim* psSyncPrim);
uint32_t OCL_CopyBufferToImageHW(cl_mem psDst, cl_mem psSrc, const size_t* puiDstOrigin, size_t uiSrcOffset,
                                 const size_t* puiRegion, OCLEventSyncPrim* psSyncPrim);
uint32_t OCL_CopyImageToBufferHW(cl_mem psDst, cl_mem psSrc, size_t uiDstOffset, const size_t* puiSrcOrigin,
                                 const size_t* puiRegion, OCLEventSyncPrim* psSyncPrim);
// The position of an image end (origin with its mip word, or null) or of a buffer end: 1, or 0
// for a mip level the image does not have.
uint32_t OCL_GetTQPosition(const size_t* puiOrigin, OCLTQPosition* psPosition, uint32_t ui32ByteOffset, cl_mem psMem);
uint32_t OCL_CopyHW(const OCLTQPosition* psDstPos, cl_mem psDst, cl_mem psSrc, const OCLTQPosition* psSrcPos,
                    const size_t* puiRegion, OCLEventSyncPrim* psSyncPrim);
// The queue reads and writes device memory only: an object whose data lives in a host pointer is
// never given to it, so that the host pointer stays the one place of its data.
// 1 when a buffer may be copied by the transfer queue: it has a device allocation of its own.
uint32_t OCL_CanBufferUseTransferQueue(cl_mem psBuffer);
// 1 when an image may be copied by the transfer queue: not 3D, with a device allocation, of a
// format the queue copies texel by texel (not YUV), and not backed by a compressed EGL image.
uint32_t OCL_CanImageUseTransferQueue(cl_mem psImage);
// 1 when a copy between an image and a buffer may go to the transfer queue: both with a device
// allocation, the image not 3D and not YUV.
uint32_t OCL_CanImageBufferCopyUseTransferQueue(cl_mem psImage, cl_mem psBuffer);
// Copies a compressed EGL image's contents into the image made from it (bToCL) or back, and waits
// for the copy: 1 when done (at once for a source that is not compressed), 0 on failure.
uint32_t OCL_CopyCompressedEGLImageHW(cl_mem psImage, OCLEventSyncPrim* psSyncPrim, uint32_t bToCL);
