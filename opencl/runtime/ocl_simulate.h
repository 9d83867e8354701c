// CPU-simulated transfers: the buffer operations the executor runs on the CPU when a transfer
// does not go to the GPU (rectangular reads, writes and copies, fills), on each object's
// CPU-visible storage: its host pointer when it has one, else its CPU mapping. Every operation
// puts its access between the gralloc lock and unlock of each object, sets the CPU-read and
// CPU-written flags kernels rely on, and returns 1, or 0 with *peError set.
//
// Runs under the global mutex or on the deferred-task worker, one command at a time. May call:
// memory objects (storage, gralloc lock, flags).
#pragma once

#include <cstddef>
#include <cstdint>

#include "opencl/runtime/ocl_cl.h"

// A box of a linear layout: an origin {x bytes, y rows, z slices} and its pitches.
struct OCLBufferBox
{
	const size_t* puiOrigin;
	size_t uiRowPitch;
	size_t uiSlicePitch;
};

// The gralloc locks (OCL_LockGrallocMemObj) of the objects a CPU operation touches, at most two,
// taken in order and released in reverse (at the latest when the set goes); a lock or unlock
// failure is the operation's error (CL_INVALID_OPERATION for an object that was not acquired).
class OCLStorageLocks
{
public:
	explicit OCLStorageLocks(cl_int* peError) : m_peError(peError) {}
	~OCLStorageLocks();
	OCLStorageLocks(const OCLStorageLocks&) = delete;
	OCLStorageLocks& operator=(const OCLStorageLocks&) = delete;

	bool Lock(cl_mem memobj);
	// 1, or 0 when an unlock failed (its error is kept).
	uint32_t Release();

private:
	cl_int* m_peError;
	cl_mem m_apsLocked[2] = {nullptr, nullptr};
	uint32_t m_ui32Count = 0;
};

// Copies region {width bytes, height, depth} from pSrc laid out as sSrc to pDst laid out as sDst.
void OCL_CopyBox(uint8_t* pDst, const OCLBufferBox& sDst, const uint8_t* pSrc, const OCLBufferBox& sSrc,
                 const size_t* region);

uint32_t OCL_SimulateReadBufferRect(void* pvHostDst, cl_mem buffer, const size_t* buffer_origin,
                                    const size_t* host_origin, const size_t* region, size_t buffer_row_pitch,
                                    size_t buffer_slice_pitch, size_t host_row_pitch, size_t host_slice_pitch,
                                    cl_int* peError);
uint32_t OCL_SimulateWriteBufferRect(cl_mem buffer, const void* pvHostSrc, const size_t* buffer_origin,
                                     const size_t* host_origin, const size_t* region, size_t buffer_row_pitch,
                                     size_t buffer_slice_pitch, size_t host_row_pitch, size_t host_slice_pitch,
                                     cl_int* peError);
uint32_t OCL_SimulateCopyBufferRect(cl_mem dst_buffer, cl_mem src_buffer, const size_t* dst_origin,
                                    const size_t* src_origin, const size_t* region, size_t dst_row_pitch,
                                    size_t dst_slice_pitch, size_t src_row_pitch, size_t src_slice_pitch,
                                    cl_int* peError);
uint32_t OCL_SimulateFillBuffer(cl_mem buffer, const void* pvPattern, size_t uiPatternSize, size_t uiOffset,
                                size_t uiSize, cl_int* peError);

// IEEE 754 binary16 bits of a float given by its bits, rounded to nearest, ties to even.
uint16_t OCL_FloatToHalf(uint32_t ui32FloatBits);
