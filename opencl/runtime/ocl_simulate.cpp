// CPU-simulated transfers; see ocl_simulate.h.
#include "opencl/runtime/ocl_simulate.h"

#include <cstring>

#include "opencl/runtime/ocl_log.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_shadow.h"

OCLStorageLocks::~OCLStorageLocks() { Release(); }

bool OCLStorageLocks::Lock(cl_mem memobj)
{
	cl_int eError = CL_INVALID_OPERATION;  // an object that was not acquired
	if (!OCL_LockGrallocMemObj(memobj, &eError))
	{
		*m_peError = eError;
		return false;
	}
	m_apsLocked[m_ui32Count++] = memobj;
	return true;
}

uint32_t OCLStorageLocks::Release()
{
	uint32_t ui32Result = 1;
	while (m_ui32Count != 0)
	{
		cl_int eError = CL_INVALID_OPERATION;
		if (!OCL_UnlockGrallocMemObj(m_apsLocked[--m_ui32Count], &eError))
		{
			*m_peError = eError;
			ui32Result = 0;
		}
	}
	return ui32Result;
}

namespace {

// The CPU-visible bytes of a buffer; null (with the error set) for storage the CPU cannot reach.
// A host-pointer buffer whose device side is newer gets that data back first, for every operation
// (copies too), so that no CPU transfer works on stale host data.
uint8_t* HostBytes(cl_mem buffer, cl_int* peError)
{
	if (buffer->eStorage == OCL_MEM_STORAGE_HOST_PTR && OCL_GetMemObjHostState(buffer, OCL_MEM_DEVICE_DIRTY))
	{
		OCL_CopyDeviceBufferToHost(buffer, 0);
	}
	auto* pui8Bytes = static_cast<uint8_t*>(OCL_GetMemObjHostAddress(buffer));
	if (pui8Bytes == nullptr)
	{
		OCL_Log("Mem object %p has no CPU-visible storage", static_cast<void*>(buffer));
		*peError = CL_OUT_OF_RESOURCES;
	}
	return pui8Bytes;
}

// Runs fnWork(bytes) on one buffer's CPU-visible bytes between its gralloc lock and unlock.
template <typename Fn>
uint32_t OnBufferBytes(cl_mem buffer, cl_int* peError, Fn fnWork)
{
	OCLStorageLocks sLocks(peError);
	if (!sLocks.Lock(buffer))
	{
		return 0;
	}
	uint8_t* pui8Buffer = HostBytes(buffer, peError);
	if (pui8Buffer == nullptr)
	{
		return 0;
	}
	fnWork(pui8Buffer);
	return sLocks.Release();
}

void MarkRead(cl_mem memobj)
{
	if (OCL_IsMemObjWritable(memobj))
	{
		OCL_SetMemObjHostState(memobj, OCL_MEM_CPU_READ, 1);
	}
}

// A host-pointer buffer written here is newer on the host than its device shadow: the next
// kernel that uses it copies it over.
void MarkWritten(cl_mem memobj)
{
	if (OCL_IsMemObjReadable(memobj))
	{
		OCL_SetMemObjHostState(memobj, OCL_MEM_CPU_WRITTEN, 1);
	}
	if (memobj->eStorage == OCL_MEM_STORAGE_HOST_PTR)
	{
		OCL_SetMemObjHostState(memobj, OCL_MEM_HOST_DIRTY, 1);
	}
}

}  // namespace

void OCL_CopyBox(uint8_t* pDst, const OCLBufferBox& sDst, const uint8_t* pSrc, const OCLBufferBox& sSrc,
                 const size_t* region)
{
	const size_t* d = sDst.puiOrigin;
	const size_t* s = sSrc.puiOrigin;
	for (size_t n = 0; n < region[2]; n++)
	{
		for (size_t i = 0; i < region[1]; i++)
		{
			std::memcpy(pDst + d[0] + sDst.uiRowPitch * (d[1] + i) + sDst.uiSlicePitch * (d[2] + n),
			            pSrc + s[0] + sSrc.uiRowPitch * (s[1] + i) + sSrc.uiSlicePitch * (s[2] + n), region[0]);
		}
	}
}

uint32_t OCL_SimulateReadBufferRect(void* pvHostDst, cl_mem buffer, const size_t* buffer_origin,
                                    const size_t* host_origin, const size_t* region, size_t buffer_row_pitch,
                                    size_t buffer_slice_pitch, size_t host_row_pitch, size_t host_slice_pitch,
                                    cl_int* peError)
{
	return OnBufferBytes(buffer, peError, [&](uint8_t* pui8Buffer) {
		OCL_CopyBox(static_cast<uint8_t*>(pvHostDst), {host_origin, host_row_pitch, host_slice_pitch}, pui8Buffer,
		            {buffer_origin, buffer_row_pitch, buffer_slice_pitch}, region);
		MarkRead(buffer);
	});
}

uint32_t OCL_SimulateWriteBufferRect(cl_mem buffer, const void* pvHostSrc, const size_t* buffer_origin,
                                     const size_t* host_origin, const size_t* region, size_t buffer_row_pitch,
                                     size_t buffer_slice_pitch, size_t host_row_pitch, size_t host_slice_pitch,
                                     cl_int* peError)
{
	return OnBufferBytes(buffer, peError, [&](uint8_t* pui8Buffer) {
		OCL_CopyBox(pui8Buffer, {buffer_origin, buffer_row_pitch, buffer_slice_pitch},
		            static_cast<const uint8_t*>(pvHostSrc), {host_origin, host_row_pitch, host_slice_pitch}, region);
		MarkWritten(buffer);
	});
}

uint32_t OCL_SimulateCopyBufferRect(cl_mem dst_buffer, cl_mem src_buffer, const size_t* dst_origin,
                                    const size_t* src_origin, const size_t* region, size_t dst_row_pitch,
                                    size_t dst_slice_pitch, size_t src_row_pitch, size_t src_slice_pitch,
                                    cl_int* peError)
{
	OCLStorageLocks sLocks(peError);
	if (!sLocks.Lock(dst_buffer) || (src_buffer != dst_buffer && !sLocks.Lock(src_buffer)))
	{
		return 0;
	}
	uint8_t* pui8Dst = HostBytes(dst_buffer, peError);
	const uint8_t* pui8Src = pui8Dst != nullptr ? HostBytes(src_buffer, peError) : nullptr;
	if (pui8Src == nullptr)
	{
		return 0;
	}
	OCL_CopyBox(pui8Dst, {dst_origin, dst_row_pitch, dst_slice_pitch}, pui8Src,
	            {src_origin, src_row_pitch, src_slice_pitch}, region);
	MarkRead(src_buffer);
	MarkWritten(dst_buffer);
	return sLocks.Release();
}

uint32_t OCL_SimulateFillBuffer(cl_mem buffer, const void* pvPattern, size_t uiPatternSize, size_t uiOffset,
                                size_t uiSize, cl_int* peError)
{
	return OnBufferBytes(buffer, peError, [&](uint8_t* pui8Buffer) {
		for (size_t k = 0; k < uiSize; k += uiPatternSize)
		{
			std::memcpy(pui8Buffer + uiOffset + k, pvPattern, uiPatternSize);
		}
		MarkWritten(buffer);
	});
}

uint16_t OCL_FloatToHalf(uint32_t ui32Bits)
{
	const auto ui16Sign = static_cast<uint16_t>((ui32Bits >> 16) & 0x8000u);
	const uint32_t ui32Magnitude = ui32Bits & 0x7FFFFFFFu;
	if (ui32Magnitude > 0x7F800000u)  // NaN
	{
		return static_cast<uint16_t>(ui16Sign | 0x200u | ((ui32Bits >> 13) & 0x7DFFu));
	}
	if (ui32Magnitude >= 0x477FF000u)  // 65520 and above, infinity included
	{
		return static_cast<uint16_t>(ui16Sign | 0x7C00u);
	}
	if (ui32Magnitude <= 0x33000000u)  // up to 2^-25
	{
		return ui16Sign;
	}
	if (ui32Magnitude < 0x33C00000u)  // below 3 x 2^-25
	{
		return static_cast<uint16_t>(ui16Sign | 1u);
	}
	// Rounds value >> shift to nearest, ties to even.
	const auto RoundShift = [](uint32_t ui32Value, uint32_t ui32Shift) {
		const uint32_t ui32Kept = ui32Value >> ui32Shift;
		const uint32_t ui32Rest = ui32Value & ((1u << ui32Shift) - 1);
		const uint32_t ui32Half = 1u << (ui32Shift - 1);
		return ui32Kept + ((ui32Rest > ui32Half || (ui32Rest == ui32Half && (ui32Kept & 1u))) ? 1u : 0u);
	};
	const uint32_t ui32Exponent = ui32Magnitude >> 23;
	if (ui32Magnitude < 0x38800000u)  // below 2^-14: a denormal half
	{
		const uint32_t ui32Mantissa = (ui32Magnitude & 0x7FFFFFu) | 0x800000u;
		return static_cast<uint16_t>(ui16Sign | RoundShift(ui32Mantissa, 126u - ui32Exponent));
	}
	// A normal half: the rebiased exponent and the mantissa, rounded; a carry moves into the exponent.
	const uint32_t ui32Rebased = ((ui32Exponent - 112u) << 23) | (ui32Magnitude & 0x7FFFFFu);
	return static_cast<uint16_t>(ui16Sign | RoundShift(ui32Rebased, 13));
}
