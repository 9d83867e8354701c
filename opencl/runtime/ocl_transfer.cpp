// Buffer transfer commands; see ocl_transfer.h.
#include "opencl/runtime/ocl_transfer.h"

#include <cstring>
#include <initializer_list>

#include "opencl/runtime/ocl_command.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_enqueue.h"
#include "opencl/runtime/ocl_event.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_queue.h"

namespace {

// Log text for a read's or write's buffer, plain or rectangular; ReadWriteSpec puts it in the
// descriptor's slot for the first object.
constexpr const char kAppendBufferFailed[] = "Failed to add buffer to command's mem object list.";

// A byte range [offset, offset + size) inside a whole of uiSize bytes, without wrap-around.
bool RangeFits(size_t uiSize, size_t offset, size_t size) { return size <= uiSize && offset <= uiSize - size; }

// The product is usable only after a true result: on overflow the builtin leaves the wrapped value
// in *pProduct.
bool MulFits(size_t a, size_t b, size_t* pProduct) { return !__builtin_mul_overflow(a, b, pProduct); }

// Copies an x, y, z triple. Neither pointer may be null, so the rectangle validations refuse null
// origins and regions, and a null host origin is swapped for zeros before it gets here.
void Copy3(size_t* pDst, const size_t* pSrc) { std::memcpy(pDst, pSrc, 3 * sizeof(size_t)); }

// The box of a rectangle ends inside the buffer: 0 or CL_INVALID_VALUE (logged with pszMessage).
cl_int CheckBoxInside(cl_mem buffer, const size_t* origin, const size_t* region, size_t row_pitch, size_t slice_pitch,
                      const char* pszMessage)
{
	// uiLast is the offset of a byte and not a length, so it must stay strictly below the size: in
	// a 64-byte buffer a last byte of 63 passes and 64 fails. A box whose arithmetic overflows is
	// refused with the same error.
	size_t uiLast = 0;
	if (!OCL_RectLastByte(origin, region, row_pitch, slice_pitch, &uiLast) || uiLast >= buffer->uiSize)
	{
		OCL_Log("%s", pszMessage);
		return CL_INVALID_VALUE;
	}
	return CL_SUCCESS;
}

// The buffer whose memory a buffer lies in (a sub-buffer's parent, else the buffer itself) and
// where the buffer starts in it. Two copy operands with the same one share their bytes.
cl_mem MemoryOf(cl_mem buffer, size_t* puiBase)
{
	// A buffer without object data counts as standing alone at base 0. A sub-buffer with origin
	// 256 gives its parent and base 256, so its byte 10 is compared as byte 266 of the parent. One
	// level is enough, as OpenCL allows no sub-buffer of a sub-buffer.
	const auto* psData = static_cast<const OCLBufferData*>(buffer->pvObjectData);
	if (psData == nullptr || psData->psParent == nullptr)
	{
		*puiBase = 0;
		return buffer;
	}
	*puiBase = psData->uiOrigin;
	return psData->psParent;
}

// The CL_MEM_HOST_* flags limit what the host may do, and bRead tells whether the host reads the
// buffer or writes it. Copies and fills stay on the device side and do not make this check.
cl_int CheckHostAccess(cl_mem buffer, uint32_t bRead)
{
	if (bRead && (buffer->uiFlags & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS)))
	{
		OCL_Log("Can't read from unreadable buffer");
		return CL_INVALID_OPERATION;
	}
	if (!bRead && (buffer->uiFlags & (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS)))
	{
		OCL_Log("Can't write to unwritable buffer");
		return CL_INVALID_OPERATION;
	}
	return CL_SUCCESS;
}

// Has to pass before anything reads queue->psContext; the validators below call it first for that
// reason, with their own wording for the log.
cl_int CheckQueue(cl_command_queue queue, const char* pszMessage)
{
	if (!OCL_IsCommandQueueValid(queue))
	{
		OCL_Log("%s", pszMessage);
		return CL_INVALID_COMMAND_QUEUE;
	}
	return CL_SUCCESS;
}

// A memory object given where a buffer is named: images (an image on a buffer too) have their
// own transfer commands, whose layouts a buffer transfer would not follow.
cl_int CheckIsBuffer(cl_mem memobj)
{
	if (memobj->eObjectType != CL_MEM_OBJECT_BUFFER)
	{
		OCL_Log("Invalid memory object");
		return CL_INVALID_MEM_OBJECT;
	}
	return CL_SUCCESS;
}

// The first checks of a read or write: the queue, then the buffer in the queue's context, then
// that it is a buffer.
cl_int CheckQueueAndBuffer(cl_command_queue queue, cl_mem buffer)
{
	// The && keeps queue->psContext from being read when the queue was refused, and the object's
	// type is looked at only when the handle passed. OCL_IsMemObjValid puts the code to return
	// into eError.
	cl_int eError = CheckQueue(queue, "Invalid command queue");
	if (eError == CL_SUCCESS && !OCL_IsMemObjValid(buffer, queue->psContext, &eError))
	{
		OCL_Log("Invalid buffer object");
	}
	return eError == CL_SUCCESS ? CheckIsBuffer(buffer) : eError;
}

// The first checks of both copies: the queue, both objects, their alignment and contexts.
cl_int CheckCopyObjects(cl_command_queue queue, cl_mem src_buffer, cl_mem dst_buffer, bool bAlignmentFirst)
{
	// bAlignmentFirst only decides which error the application sees when a copy breaks both the
	// alignment and the context rule: plain copies report alignment first, rectangle copies the
	// context.
	cl_int eError = CheckQueue(queue, "Invalid Command Queue");
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	// No context is given to the handle check here, so that an object of another context is
	// reported by Contexts below as CL_INVALID_CONTEXT, with a notification of its own.
	for (cl_mem memobj : {src_buffer, dst_buffer})
	{
		if (!OCL_IsMemObjValid(memobj, nullptr, &eError))
		{
			OCL_Log("Invalid Memory Object");
			return eError;
		}
	}
	// A second loop, so that both handles are known to be valid before either type is judged: an
	// invalid destination is reported ahead of a source that is an image.
	for (cl_mem memobj : {src_buffer, dst_buffer})
	{
		if ((eError = CheckIsBuffer(memobj)) != CL_SUCCESS)
		{
			return eError;
		}
	}
	const auto Alignment = [&]() -> cl_int {
		if (OCL_IsMisalignedSubBuffer(src_buffer))
		{
			OCL_Log("Source mem object is a mis-aligned sub-buffer");
			return CL_MISALIGNED_SUB_BUFFER_OFFSET;
		}
		if (OCL_IsMisalignedSubBuffer(dst_buffer))
		{
			OCL_Log("Destination mem object is a mis-aligned sub-buffer");
			return CL_MISALIGNED_SUB_BUFFER_OFFSET;
		}
		return CL_SUCCESS;
	};
	// The destination is compared with the source, which by then is known to match the queue, so
	// passing both tests puts all three in one context.
	const auto Contexts = [&]() -> cl_int {
		if (src_buffer->psContext != queue->psContext)
		{
			OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR,
			                       "Differing context in command queue and source buffer object");
			return CL_INVALID_CONTEXT;
		}
		if (dst_buffer->psContext != src_buffer->psContext)
		{
			OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR,
			                       "Differing context in command queue and destination buffer object");
			return CL_INVALID_CONTEXT;
		}
		return CL_SUCCESS;
	};
	// The second group runs only when the first one passed, so one call reports one error.
	eError = bAlignmentFirst ? Alignment() : Contexts();
	if (eError == CL_SUCCESS)
	{
		eError = bAlignmentFirst ? Contexts() : Alignment();
	}
	return eError;
}

// Whether the coordinates of two boxes in one object name their bytes one to one, so that the
// box rule of a rectangle copy within one object sees every byte they share: the same pitches,
// rows that end within the row pitch and, when the boxes reach into other slices, rows that end
// within the slice pitch. Both boxes were checked inside the object, so nothing wraps.
bool CoordinatesNameBytes(const size_t* src_origin, const size_t* dst_origin, const size_t* region,
                          size_t src_row_pitch, size_t src_slice_pitch, size_t dst_row_pitch, size_t dst_slice_pitch)
{
	// With different pitches the same coordinates mean different bytes: x 0 in row 1 is byte 16 at
	// a row pitch of 16 but byte 32 at a pitch of 32.
	if (src_row_pitch != dst_row_pitch || src_slice_pitch != dst_slice_pitch)
	{
		return false;
	}
	// A row that runs past the pitch spills into the next one: with pitch 16, origin x 12 and
	// width 8 it ends at 20, so its last four bytes are also x 0 to 3 of the following row, and
	// comparing x ranges would miss that.
	const auto RowsFit = [&](const size_t* origin) { return origin[0] + region[0] <= src_row_pitch; };
	// The same test one level up: rows up to the box's last one must end within a slice, or they
	// would also be rows of the next slice. A product that overflows counts as not fitting.
	const auto SlicesFit = [&](const size_t* origin) {
		size_t uiEnd = 0;
		return MulFits(origin[1] + region[1], src_row_pitch, &uiEnd) && uiEnd <= src_slice_pitch;
	};
	if (!RowsFit(src_origin) || !RowsFit(dst_origin))
	{
		return false;
	}
	// When both boxes are one slice deep and in the same slice, rows past the slice pitch do no
	// harm, because row and column alone still tell the bytes apart.
	return (region[2] == 1 && src_origin[2] == dst_origin[2]) || (SlicesFit(src_origin) && SlicesFit(dst_origin));
}

// Whether a rectangle copy's boxes may share a byte that the box rule within one object does not
// see: boxes in different objects that share memory (sub-buffers of one buffer, or a sub-buffer and
// its parent), or boxes in one object whose coordinates do not name their bytes one to one. They
// may when the spans from each box's first byte to its last meet in that memory: any byte both
// boxes touch lies in both spans, so no overlapping copy passes; boxes whose rows interleave without
// sharing a byte are refused too. Both boxes were checked inside their objects, so nothing wraps.
bool BoxSpansMeet(cl_mem src, const size_t* src_origin, size_t src_row_pitch, size_t src_slice_pitch, cl_mem dst,
                  const size_t* dst_origin, size_t dst_row_pitch, size_t dst_slice_pitch, const size_t* region)
{
	size_t uiSrcBase = 0, uiDstBase = 0;
	// False does not always mean that the boxes are apart. For one object with plain coordinates
	// it means that the per-axis comparison in VLT_clEnqueueCopyBufferRect, which runs earlier,
	// has already decided the matter.
	if (MemoryOf(src, &uiSrcBase) != MemoryOf(dst, &uiDstBase) ||
	    (src == dst && CoordinatesNameBytes(src_origin, dst_origin, region, src_row_pitch, src_slice_pitch,
	                                        dst_row_pitch, dst_slice_pitch)))
	{
		return false;
	}
	// Turns a box into its first and last byte, counted from the start of the shared memory. The
	// result of OCL_RectLastByte is not tested because CheckBoxInside already had it succeed for
	// the same box and pitches.
	const auto Span = [region](size_t uiBase, const size_t* origin, size_t row_pitch, size_t slice_pitch,
	                           size_t* puiFirst, size_t* puiLast) {
		size_t uiLast = 0;
		OCL_RectLastByte(origin, region, row_pitch, slice_pitch, &uiLast);
		*puiFirst = uiBase + origin[2] * slice_pitch + origin[1] * row_pitch + origin[0];
		*puiLast = uiBase + uiLast;
	};
	size_t uiSrcFirst = 0, uiSrcLast = 0, uiDstFirst = 0, uiDstLast = 0;
	Span(uiSrcBase, src_origin, src_row_pitch, src_slice_pitch, &uiSrcFirst, &uiSrcLast);
	Span(uiDstBase, dst_origin, dst_row_pitch, dst_slice_pitch, &uiDstFirst, &uiDstLast);
	// Both ends are included. A source spanning 0 to 99 and a destination spanning 128 to 227 do
	// not meet, as 128 is above 99; a destination starting at 99 would share that one byte.
	return uiSrcFirst <= uiDstLast && uiDstFirst <= uiSrcLast;
}

// What a read or write asks for, plain or rectangular.
OCLEnqueueDesc ReadWriteSpec(int32_t eType, cl_bool blocking, uint32_t bRead, cl_mem buffer)
{
	// Any non-zero cl_bool counts as blocking. The flush text is chosen by direction, and the
	// second object and its message stay null because a read or write involves a single memory
	// object.
	return {eType,
	        blocking != CL_FALSE,
	        bRead ? "Failed implicit flush before blocking read." : "Failed implicit flush before blocking write.",
	        g_szOCLSetupFailed,
	        {buffer, nullptr},
	        {kAppendBufferFailed, nullptr}};
}

// A failed validation of a read or write is logged once more as the enqueue's.
cl_int EnqueueValidation(cl_int eError)
{
	if (eError != CL_SUCCESS)
	{
		OCL_Log("Failed validation of enqueue parameters.");
	}
	return eError;
}

// Common body of the plain read and write. OCL_EnqueueFrame gets one function that validates and
// one that fills in the transfer; both capture this call's parameters by reference, so they must
// not be kept beyond its return.
cl_int EnqueueReadWrite(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                        const void* ptr, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                        cl_event* event, uint32_t bRead)
{
	return OCL_EnqueueFrame(
		queue, num_events_in_wait_list, event_wait_list, event,
		ReadWriteSpec(bRead ? OCL_COMMAND_READ_BUFFER : OCL_COMMAND_WRITE_BUFFER, blocking, bRead, buffer),
		[&] { return EnqueueValidation(OCL_ValidateReadWriteBuffer(queue, buffer, offset, size, ptr, bRead)); },
		[&](OCLTransferData* d, OCLCommand*) {
			// A read moves data from the buffer to the host, so the buffer is the source. Only the
			// buffer side gets an offset, since ptr already points at the first host byte.
			if (bRead)
			{
				d->psSrcMem = buffer;
				// The const is there only because reads and writes share this parameter list; the
				// read entry point received a writable pointer.
				d->pvDstHost = const_cast<void*>(ptr);
				d->auSrcOrigin[0] = offset;
			}
			else
			{
				d->psDstMem = buffer;
				d->pvSrcHost = ptr;
				d->auDstOrigin[0] = offset;
			}
			// A plain transfer is described as a box one row high and one slice deep, with its
			// byte count as the width.
			d->auRegion[0] = size;
			d->auRegion[1] = d->auRegion[2] = 1;
			d->bBlocking = blocking != CL_FALSE ? 1 : 0;
		});
}

// Common body of the rectangle read and write. The four pitches are parameters passed by value,
// and the validation receives their addresses: it replaces zeros by the tight values, and the fill
// function, which captures the same variables by reference, stores the resolved ones.
cl_int EnqueueReadWriteRect(cl_command_queue queue, cl_mem buffer, cl_bool blocking, const size_t* buffer_origin,
                            const size_t* host_origin, const size_t* region, size_t buffer_row_pitch,
                            size_t buffer_slice_pitch, size_t host_row_pitch, size_t host_slice_pitch,
                            const void* ptr, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                            cl_event* event, uint32_t bRead)
{
	return OCL_EnqueueFrame(
		queue, num_events_in_wait_list, event_wait_list, event,
		ReadWriteSpec(bRead ? OCL_COMMAND_READ_BUFFER_RECT : OCL_COMMAND_WRITE_BUFFER_RECT, blocking, bRead, buffer),
		[&] {
			return EnqueueValidation(OCL_ValidateReadWriteBufferRect(queue, buffer, buffer_origin, region,
			                                                         &buffer_row_pitch, &buffer_slice_pitch,
			                                                         &host_row_pitch, &host_slice_pitch, ptr, bRead));
		},
		[&](OCLTransferData* d, OCLCommand*) {
			// Relies on the validation having refused a null region and a null buffer origin,
			// since Copy3 reads both without a test.
			Copy3(d->auRegion, region);
			if (bRead)
			{
				// Source and destination follow the direction of the data: here the buffer's
				// origin and pitches go to the source fields and the host's to the destination
				// fields, and a write swaps the two sets.
				d->psSrcMem = buffer;
				d->pvDstHost = const_cast<void*>(ptr);
				Copy3(d->auSrcOrigin, buffer_origin);
				d->uSrcRowPitch = buffer_row_pitch;
				d->uSrcSlicePitch = buffer_slice_pitch;
				Copy3(d->auDstOrigin, host_origin);
				d->uDstRowPitch = host_row_pitch;
				d->uDstSlicePitch = host_slice_pitch;
			}
			else
			{
				d->psDstMem = buffer;
				d->pvSrcHost = ptr;
				Copy3(d->auSrcOrigin, host_origin);
				d->uSrcRowPitch = host_row_pitch;
				d->uSrcSlicePitch = host_slice_pitch;
				Copy3(d->auDstOrigin, buffer_origin);
				d->uDstRowPitch = buffer_row_pitch;
				d->uDstSlicePitch = buffer_slice_pitch;
			}
			d->bBlocking = blocking != CL_FALSE ? 1 : 0;
		});
}

// Copies have no blocking form, hence false and no flush text. The two messages stand in the same
// order as the two objects, so a failure names the right one.
const OCLEnqueueDesc CopySpec(int32_t eType, cl_mem src_buffer, cl_mem dst_buffer)
{
	return {eType,
	        false,
	        nullptr,
	        g_szOCLSetupFailed,
	        {src_buffer, dst_buffer},
	        {"Failed to add source buffer to command's mem object list.",
	         "Failed to add destination buffer to command's mem object list."}};
}

}  // namespace

// A sub-buffer has to start on a multiple of 128 bytes within its parent: origin 256 passes, while
// 192 leaves 64 under the mask and is reported. Whole buffers, and objects that are not buffers,
// give 0.
uint32_t OCL_IsMisalignedSubBuffer(cl_mem memobj)
{
	if (memobj->eObjectType != CL_MEM_OBJECT_BUFFER || memobj->pvObjectData == nullptr)
	{
		return 0;
	}
	const auto* psData = static_cast<const OCLBufferData*>(memobj->pvObjectData);
	return psData->psParent != nullptr && (psData->uiOrigin & 0x7F) != 0 ? 1 : 0;
}

// Gives the offset of the box's last byte, (z * slice pitch) + (y * row pitch) + x, taken at the
// far corner. For origin {4, 2, 1}, region {8, 3, 2}, row pitch 16 and slice pitch 64 the corner
// is x 11, y 4, z 2, which makes 128 + 64 + 11 = 203. After a false result *puiLast must not be
// used.
bool OCL_RectLastByte(const size_t* origin, const size_t* region, size_t row_pitch, size_t slice_pitch,
                      size_t* puiLast)
{
	size_t uiZ = 0, uiY = 0, uiX = 0, uiSliceBytes = 0, uiRowBytes = 0, uiSum = 0;
	// The zero tests stand first because region - 1 would wrap for an empty dimension. The ||
	// chain then stops at the first step that overflows, so no later step works on a wrapped
	// value.
	if (region[0] == 0 || region[1] == 0 || region[2] == 0 || __builtin_add_overflow(origin[2], region[2] - 1, &uiZ) ||
	    __builtin_add_overflow(origin[1], region[1] - 1, &uiY) || __builtin_add_overflow(origin[0], region[0] - 1, &uiX) ||
	    !MulFits(uiZ, slice_pitch, &uiSliceBytes) || !MulFits(uiY, row_pitch, &uiRowBytes) ||
	    __builtin_add_overflow(uiSliceBytes, uiRowBytes, &uiSum) || __builtin_add_overflow(uiSum, uiX, puiLast))
	{
		return false;
	}
	return true;
}

// Checks the pitches of both sides of a rectangle transfer and writes the defaults back through
// the pointers. Side a is the buffer and b the host for reads and writes; for copies they are
// source and destination. Callers must use the updated values afterwards.
cl_int OCL_CheckRectPitches(const size_t* region, size_t* a_row_pitch, size_t* a_slice_pitch, size_t* b_row_pitch,
                            size_t* b_slice_pitch)
{
	if (region[0] == 0 || region[1] == 0 || region[2] == 0)
	{
		OCL_Log("Region has a 0 dimension");
		return CL_INVALID_VALUE;
	}
	// Zero asks for tightly packed rows. This has to be settled before the slice products below,
	// which would otherwise be 0: region {8, 4, 2} with both pitches 0 becomes row pitch 8 and
	// slice pitch 32.
	if (*a_row_pitch == 0)
	{
		*a_row_pitch = region[0];
	}
	if (*b_row_pitch == 0)
	{
		*b_row_pitch = region[0];
	}
	// The smallest slice pitch of each side, needed both as the default and as the lower limit. An
	// overflow is only remembered here and reported at the point where the product is used.
	size_t uiASlice = 0, uiBSlice = 0;
	const bool bAFits = MulFits(*a_row_pitch, region[1], &uiASlice);
	const bool bBFits = MulFits(*b_row_pitch, region[1], &uiBSlice);
	if (*a_slice_pitch == 0)
	{
		if (!bAFits)
		{
			OCL_Log("uSrcSlicePitch < (uRegion[1] * uSrcRowPitch)");
			return CL_INVALID_VALUE;
		}
		*a_slice_pitch = uiASlice;
	}
	if (*b_slice_pitch == 0)
	{
		if (!bBFits)
		{
			OCL_Log("uDstSlicePitch < (uRegion[1] * uDstRowPitch)");
			return CL_INVALID_VALUE;
		}
		*b_slice_pitch = uiBSlice;
	}
	// A row pitch that was defaulted equals the width and passes; only a pitch given by the caller
	// can fail, such as 4 for rows of 8 bytes.
	if (*a_row_pitch < region[0])
	{
		OCL_Log("uSrcRowPitch < uRegion[0]");
		return CL_INVALID_VALUE;
	}
	if (*b_row_pitch < region[0])
	{
		OCL_Log("uDstRowPitch < uRegion[0]");
		return CL_INVALID_VALUE;
	}
	// When the product does not fit in size_t, no slice pitch could be large enough, so the
	// overflow counts as too small. The flag is tested first because uiASlice then holds a wrapped
	// value.
	if (!bAFits || *a_slice_pitch < uiASlice)
	{
		OCL_Log("uSrcSlicePitch < (uRegion[1] * uSrcRowPitch)");
		return CL_INVALID_VALUE;
	}
	if (!bBFits || *b_slice_pitch < uiBSlice)
	{
		OCL_Log("uDstSlicePitch < (uRegion[1] * uDstRowPitch)");
		return CL_INVALID_VALUE;
	}
	return CL_SUCCESS;
}

// The order of the checks decides which error the application gets when several apply. The queue
// and the handle come first because the later checks read their fields.
cl_int OCL_ValidateReadWriteBuffer(cl_command_queue queue, cl_mem buffer, size_t offset, size_t size, const void* ptr,
                                   uint32_t bRead)
{
	cl_int eError = CheckQueueAndBuffer(queue, buffer);
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	if ((eError = CheckHostAccess(buffer, bRead)) != CL_SUCCESS)
	{
		return eError;
	}
	if (OCL_IsMisalignedSubBuffer(buffer))
	{
		OCL_Log("Mem object is a mis-aligned sub-buffer");
		return CL_MISALIGNED_SUB_BUFFER_OFFSET;
	}
	if (ptr == nullptr)
	{
		OCL_Log("ptr == null");
		return CL_INVALID_VALUE;
	}
	if (size == 0)
	{
		OCL_Log("Enqueuing a 0 sized read/write");
		return CL_INVALID_VALUE;
	}
	// Checked without adding offset and size, which could wrap. For a 100-byte buffer, offset 90
	// and size 20, the offset may be at most 80, so the call is refused.
	if (!RangeFits(buffer->uiSize, offset, size))
	{
		OCL_Log("(uiSize) < (uOffset + uCB)");
		return CL_INVALID_VALUE;
	}
	if (buffer->psContext != queue->psContext)
	{
		OCL_Log("Differing contexts in command queue and buffer object");
		return CL_INVALID_CONTEXT;
	}
	return CL_SUCCESS;
}

// Besides validating, this resolves the four pitches in place for the caller. Only the buffer's
// box can be checked against a size, because the call says nothing about how large the host memory
// is.
cl_int OCL_ValidateReadWriteBufferRect(cl_command_queue queue, cl_mem buffer, const size_t* buffer_origin,
                                       const size_t* region, size_t* buffer_row_pitch, size_t* buffer_slice_pitch,
                                       size_t* host_row_pitch, size_t* host_slice_pitch, const void* ptr,
                                       uint32_t bRead)
{
	cl_int eError = CheckQueueAndBuffer(queue, buffer);
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	if ((eError = CheckHostAccess(buffer, bRead)) != CL_SUCCESS)
	{
		return eError;
	}
	// Must precede the pitch and box checks, which read region and buffer_origin. The host origin
	// is not tested here, as the entry points replace a null one by zeros.
	if (ptr == nullptr || buffer_origin == nullptr || region == nullptr)
	{
		OCL_Log("ptr == null");
		return CL_INVALID_VALUE;
	}
	if (OCL_IsMisalignedSubBuffer(buffer))
	{
		OCL_Log("Mem object is a mis-aligned sub-buffer");
		return CL_MISALIGNED_SUB_BUFFER_OFFSET;
	}
	eError = OCL_CheckRectPitches(region, buffer_row_pitch, buffer_slice_pitch, host_row_pitch, host_slice_pitch);
	if (eError != CL_SUCCESS)
	{
		OCL_Log("Invalid buffer rect parameters.");
		return eError;
	}
	// Uses the pitches as resolved just above; with a pitch still 0, the rows would all count as
	// lying at the start of the buffer and the box would look smaller than it is.
	eError = CheckBoxInside(buffer, buffer_origin, region, *buffer_row_pitch, *buffer_slice_pitch,
	                        "(uiSize) < (uMaxZ * uBufferSlicePitch + uMaxY * uBufferRowPitch + uMaxX)");
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	if (buffer->psContext != queue->psContext)
	{
		OCL_Log("Differing contexts in command queue and buffer object");
		return CL_INVALID_CONTEXT;
	}
	return CL_SUCCESS;
}

// The last argument picks the direction for the whole path: 1 makes the buffer the source and
// tests the flags that forbid host reads.
cl_int VLT_clEnqueueReadBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read, size_t offset,
                               size_t size, void* ptr, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                               cl_event* event)
{
	return EnqueueReadWrite(command_queue, buffer, blocking_read, offset, size, ptr, num_events_in_wait_list,
	                        event_wait_list, event, 1);
}

cl_int VLT_clEnqueueWriteBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write, size_t offset,
                                size_t size, const void* ptr, cl_uint num_events_in_wait_list,
                                const cl_event* event_wait_list, cl_event* event)
{
	return EnqueueReadWrite(command_queue, buffer, blocking_write, offset, size, ptr, num_events_in_wait_list,
	                        event_wait_list, event, 0);
}

cl_int VLT_clEnqueueReadBufferRect(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read,
                                   const size_t* buffer_origin, const size_t* host_origin, const size_t* region,
                                   size_t buffer_row_pitch, size_t buffer_slice_pitch, size_t host_row_pitch,
                                   size_t host_slice_pitch, void* ptr, cl_uint num_events_in_wait_list,
                                   const cl_event* event_wait_list, cl_event* event)
{
	// A null host_origin means that the host box starts at ptr itself. buffer_origin is passed on
	// unchanged, so a null one is refused by the validation.
	static const size_t kZero[3] = {0, 0, 0};
	return EnqueueReadWriteRect(command_queue, buffer, blocking_read, buffer_origin,
	                            host_origin != nullptr ? host_origin : kZero, region, buffer_row_pitch,
	                            buffer_slice_pitch, host_row_pitch, host_slice_pitch, ptr, num_events_in_wait_list,
	                            event_wait_list, event, 1);
}

cl_int VLT_clEnqueueWriteBufferRect(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write,
                                    const size_t* buffer_origin, const size_t* host_origin, const size_t* region,
                                    size_t buffer_row_pitch, size_t buffer_slice_pitch, size_t host_row_pitch,
                                    size_t host_slice_pitch, const void* ptr, cl_uint num_events_in_wait_list,
                                    const cl_event* event_wait_list, cl_event* event)
{
	// As for reads, only a missing host origin has a default.
	static const size_t kZero[3] = {0, 0, 0};
	return EnqueueReadWriteRect(command_queue, buffer, blocking_write, buffer_origin,
	                            host_origin != nullptr ? host_origin : kZero, region, buffer_row_pitch,
	                            buffer_slice_pitch, host_row_pitch, host_slice_pitch, ptr, num_events_in_wait_list,
	                            event_wait_list, event, 0);
}

// Copies one byte range between buffers. The validation compares the ranges in the memory that
// really holds them, so two sub-buffers of one parent are caught when they overlap, even though
// their handles differ.
cl_int VLT_clEnqueueCopyBuffer(cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer, size_t src_offset,
                               size_t dst_offset, size_t size, cl_uint num_events_in_wait_list,
                               const cl_event* event_wait_list, cl_event* event)
{
	cl_command_queue queue = command_queue;
	return OCL_EnqueueFrame(
		queue, num_events_in_wait_list, event_wait_list, event, CopySpec(OCL_COMMAND_COPY_BUFFER, src_buffer, dst_buffer),
		[&]() -> cl_int {
			const cl_int eError = CheckCopyObjects(queue, src_buffer, dst_buffer, true);
			if (eError != CL_SUCCESS)
			{
				return eError;
			}
			if (!RangeFits(src_buffer->uiSize, src_offset, size))
			{
				OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR,
				                       "Invalid source bounds (size(%d) < offset(%zu) + cb(%zu)",
				                       static_cast<int>(src_buffer->uiSize), src_offset, size);
				return CL_INVALID_VALUE;
			}
			if (!RangeFits(dst_buffer->uiSize, dst_offset, size))
			{
				OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR,
				                       "Invalid destination bounds (size(%d) < offset(%zu) + cb(%zu)",
				                       static_cast<int>(dst_buffer->uiSize), dst_offset, size);
				return CL_INVALID_VALUE;
			}
			// The ranges are compared where they lie in the memory both share: one buffer, two
			// sub-buffers of one buffer, or a sub-buffer and its parent.
			size_t uiSrcBase = 0, uiDstBase = 0;
			if (MemoryOf(src_buffer, &uiSrcBase) == MemoryOf(dst_buffer, &uiDstBase))
			{
				// Both ranges lie inside that memory, so the ends below cannot wrap.
				const size_t uiSrc = uiSrcBase + src_offset, uiDst = uiDstBase + dst_offset;
				// The destination starts inside the source range. With source 0 and size 100,
				// destination 50 is refused and destination 100, which only touches the end, is
				// allowed. Equal starts are caught here too.
				if (uiDst >= uiSrc && uiDst < uiSrc + size)
				{
					OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR,
					                       "Overlap: Destination Offset is within Source Bounds");
					return CL_MEM_COPY_OVERLAP;
				}
				// The mirrored case, where the source starts inside the destination range;
				// together the two tests cover each way in which two non-empty ranges can overlap.
				if (uiSrc >= uiDst && uiSrc < uiDst + size)
				{
					OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR,
					                       "Overlap: Source Offset is within Destination Bounds");
					return CL_MEM_COPY_OVERLAP;
				}
			}
			return CL_SUCCESS;
		},
		[&](OCLTransferData* d, OCLCommand*) {
			d->psSrcMem = src_buffer;
			d->psDstMem = dst_buffer;
			d->auSrcOrigin[0] = src_offset;
			d->auDstOrigin[0] = dst_offset;
			d->auRegion[0] = size;
			d->auRegion[1] = d->auRegion[2] = 1;
		});
}

// Copies a box between buffers. Overlap is judged in two stages: by coordinates on each axis when
// both operands are the same object, and later by byte spans where coordinates cannot settle it.
cl_int VLT_clEnqueueCopyBufferRect(cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer,
                                   const size_t* src_origin, const size_t* dst_origin, const size_t* region,
                                   size_t src_row_pitch, size_t src_slice_pitch, size_t dst_row_pitch,
                                   size_t dst_slice_pitch, cl_uint num_events_in_wait_list,
                                   const cl_event* event_wait_list, cl_event* event)
{
	cl_command_queue queue = command_queue;
	return OCL_EnqueueFrame(
		queue, num_events_in_wait_list, event_wait_list, event,
		CopySpec(OCL_COMMAND_COPY_BUFFER_RECT, src_buffer, dst_buffer),
		[&]() -> cl_int {
			cl_int eError = CheckCopyObjects(queue, src_buffer, dst_buffer, false);
			if (eError != CL_SUCCESS)
			{
				return eError;
			}
			if (src_origin == nullptr || dst_origin == nullptr || region == nullptr)
			{
				OCL_Log("Failed validation of enqueue parameters.");
				return CL_INVALID_VALUE;
			}
			// Writes the defaults into this call's own pitch parameters, so the overlap and bounds
			// checks below and the fill function all work with the resolved values.
			eError = OCL_CheckRectPitches(region, &src_row_pitch, &src_slice_pitch, &dst_row_pitch, &dst_slice_pitch);
			if (eError != CL_SUCCESS)
			{
				OCL_Log("Failed validation of enqueue parameters.");
				return eError;
			}
			if (src_buffer == dst_buffer)
			{
				bool bOverlap = true;
				// Boxes overlap only if their ranges meet on all three axes, so the loop ends at
				// the first axis that keeps them apart. Source x 0 to 7 and destination x 8 to 15
				// are apart whatever y and z are.
				for (int d = 0; d < 3 && bOverlap; d++)
				{
					// [o, o + r - 1] ranges intersect; r is at least 1 here.
					const size_t uiSrcLast = src_origin[d] + (region[d] - 1);
					const size_t uiDstLast = dst_origin[d] + (region[d] - 1);
					bOverlap = src_origin[d] <= uiDstLast && dst_origin[d] <= uiSrcLast;
				}
				if (bOverlap)
				{
					OCL_Log("Source and Destination regions overlap");
					return CL_MEM_COPY_OVERLAP;
				}
			}
			// Both boxes must be known to lie inside their buffers before BoxSpansMeet runs,
			// because it adds up offsets without testing for overflow.
			eError = CheckBoxInside(src_buffer, src_origin, region, src_row_pitch, src_slice_pitch,
			                        "source size < (uMaxZ * uSrcSlicePitch + uMaxY * uSrcRowPitch + uMaxX)");
			if (eError == CL_SUCCESS)
			{
				eError = CheckBoxInside(dst_buffer, dst_origin, region, dst_row_pitch, dst_slice_pitch,
				                        "destination size < (uMaxZ * uDstSlicePitch + uMaxY * uDstRowPitch + uMaxX)");
			}
			// Catches what the axis test cannot see, such as two sub-buffers that share bytes of
			// their parent, or rows that run past their pitch. It is skipped after a bounds error,
			// which is then returned as it is.
			if (eError == CL_SUCCESS &&
			    BoxSpansMeet(src_buffer, src_origin, src_row_pitch, src_slice_pitch, dst_buffer, dst_origin,
			                 dst_row_pitch, dst_slice_pitch, region))
			{
				OCL_Log("Source and Destination regions overlap");
				return CL_MEM_COPY_OVERLAP;
			}
			return eError;
		},
		[&](OCLTransferData* d, OCLCommand*) {
			d->psSrcMem = src_buffer;
			d->psDstMem = dst_buffer;
			Copy3(d->auSrcOrigin, src_origin);
			Copy3(d->auDstOrigin, dst_origin);
			Copy3(d->auRegion, region);
			d->uSrcRowPitch = src_row_pitch;
			d->uSrcSlicePitch = src_slice_pitch;
			d->uDstRowPitch = dst_row_pitch;
			d->uDstSlicePitch = dst_slice_pitch;
		});
}

// Fills a byte range with a repeated pattern. The pattern is stored inside the command's own
// transfer data, so the application may reuse its memory as soon as the call returns.
cl_int VLT_clEnqueueFillBuffer(cl_command_queue command_queue, cl_mem buffer, const void* pattern, size_t pattern_size,
                               size_t offset, size_t size, cl_uint num_events_in_wait_list,
                               const cl_event* event_wait_list, cl_event* event)
{
	cl_command_queue queue = command_queue;
	const OCLEnqueueDesc sDesc = {OCL_COMMAND_FILL_BUFFER, false, nullptr, g_szOCLSetupFailed, {buffer, nullptr},
	                           {"Failed to add buffer to command's mem obj list.", nullptr}};
	return OCL_EnqueueFrame(
		queue, num_events_in_wait_list, event_wait_list, event, sDesc,
		[&]() -> cl_int {
			cl_int eError = CheckQueue(queue, "Invalid command queue");
			if (eError != CL_SUCCESS)
			{
				return eError;
			}
			// Reads queue->psContext, so it may be called only once the queue has passed the check
			// above.
			const auto Notify = [&](const char* pszText) {
				OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR, "%s", pszText);
			};
			if (!OCL_IsMemObjValid(buffer, nullptr, &eError))
			{
				Notify("Invalid buffer");
				return eError;
			}
			if (buffer->psContext != queue->psContext)
			{
				Notify("The context for command queue and buffer do not match");
				return CL_INVALID_CONTEXT;
			}
			if (buffer->eObjectType != CL_MEM_OBJECT_BUFFER)
			{
				Notify("Not a buffer memory object");
				return CL_INVALID_MEM_OBJECT;
			}
			if (!RangeFits(buffer->uiSize, offset, size))
			{
				Notify("Size or size + offset exceeds the buffer size");
				return CL_INVALID_VALUE;
			}
			if (pattern == nullptr)
			{
				Notify("Pattern should not be NULL");
				return CL_INVALID_VALUE;
			}
			// A power of two has a single bit set, so it shares no bit with the number below it: 8
			// & 7 is 0, while 12 & 11 is 8 and is refused. The upper limit bounds the later copy
			// into aui8Pattern.
			if (pattern_size == 0 || pattern_size > OCL_MAX_FILL_PATTERN || (pattern_size & (pattern_size - 1)) != 0)
			{
				Notify("Invalid pattern size");
				return CL_INVALID_VALUE;
			}
			// Must follow the pattern size check, since a size of 0 would make this a division by
			// zero. A size of 24 with a pattern of 16 leaves 8 bytes over and is refused.
			if (size % pattern_size != 0)
			{
				Notify("Size is not a multiple of pattern_size");
				return CL_INVALID_VALUE;
			}
			// The offset counts from the start of this buffer; for a sub-buffer that is not the
			// start of its parent.
			if (offset % pattern_size != 0)
			{
				Notify("Offset is not a multiple of pattern_size");
				return CL_INVALID_VALUE;
			}
			return CL_SUCCESS;
		},
		[&](OCLTransferData* d, OCLCommand*) {
			d->psDstMem = buffer;
			std::memcpy(d->aui8Pattern, pattern, pattern_size);
			// Points into the same OCLTransferData, so that record must not be moved or copied
			// elsewhere while the command still needs the pattern.
			d->pvSrcHost = d->aui8Pattern;
			d->uPatternSize = pattern_size;
			d->auDstOrigin[0] = offset;
			d->auRegion[0] = size;
		});
}

// Unlike the other commands here, this one does not use OCL_EnqueueFrame: it enters and leaves the
// global context itself, and it creates a command that carries flags and a list of objects but
// fills in no transfer data.
cl_int VLT_clEnqueueMigrateMemObjects(cl_command_queue command_queue, cl_uint num_mem_objects,
                                      const cl_mem* mem_objects, cl_mem_migration_flags flags,
                                      cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                      cl_event* event)
{
	cl_command_queue queue = command_queue;
	// A null result means that nothing was entered, so this path returns without the matching
	// leave call.
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_COMMAND_QUEUE;
	}
	// The work sits in a function called on the spot, so that each early return inside it still
	// passes through OCL_LeaveGlobalContext below.
	const cl_int eResult = [&]() -> cl_int {
		cl_int eError = CheckQueue(queue, "Invalid command queue");
		if (eError != CL_SUCCESS)
		{
			return eError;
		}
		if (num_mem_objects == 0 || mem_objects == nullptr)
		{
			OCL_Log("Invalid memory objects");
			return CL_INVALID_VALUE;
		}
		// 0 or any combination of the two migration flags; no other bit.
		if ((flags & ~cl_mem_migration_flags(CL_MIGRATE_MEM_OBJECT_HOST | CL_MIGRATE_MEM_OBJECT_CONTENT_UNDEFINED)) != 0)
		{
			OCL_Log("Invalid flags");
			return CL_INVALID_VALUE;
		}
		// The whole list is checked before a command exists, so one bad handle refuses the call
		// without touching the queue. There is no test of the object type here, so images are
		// accepted as well as buffers.
		for (cl_uint i = 0; i < num_mem_objects; i++)
		{
			if (!OCL_IsMemObjValid(mem_objects[i], nullptr, &eError))
			{
				OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR, "Invalid memory object");
				return eError;
			}
			if (mem_objects[i]->psContext != queue->psContext)
			{
				OCL_NotifyContextError(queue->psContext, OCL_NOTIFY_API_ERROR, "Invalid context");
				return CL_INVALID_CONTEXT;
			}
		}
		// Comes before the set-up, so a bad wait list is refused while there is still no command
		// or event to undo.
		eError = OCL_ValidateEventWaitList(event_wait_list, queue, num_events_in_wait_list);
		if (eError != CL_SUCCESS)
		{
			OCL_Log("Failed validation of enqueue wait list.");
			return eError;
		}
		OCLCommand* psCommand = nullptr;
		eError = OCL_SetupEventsAndCommandQueues(event, queue, OCL_COMMAND_MIGRATE_MEM_OBJECTS, event_wait_list,
		                                         num_events_in_wait_list, &psCommand);
		if (eError != CL_SUCCESS)
		{
			OCL_Log("%s", g_szOCLSetupFailed);
			return eError;
		}
		// Nothing is lost by narrowing the 64-bit flags, because the check above let only the two
		// migration bits through.
		psCommand->ui32Flags = static_cast<uint32_t>(flags);
		// The submit time is stored only if the append succeeded and the queue keeps profiling
		// times.
		if (OCL_AppendCommandToQueue(queue, psCommand) && OCL_IsProfilingQueue(queue))
		{
			psCommand->psEvent->ui64Submit = OCL_GetTimestampNs(nullptr);
		}
		// Counted only when the application asked for the event, as it then holds a handle to it.
		if (event != nullptr)
		{
			OCL_IncLiveObjectCount(psGC);
		}
		// Each object is put on the command's list and then retained for the command. An object
		// named twice by the caller is listed and retained twice, so the two counts stay equal.
		for (cl_uint i = 0; i < num_mem_objects; i++)
		{
			if (!OCL_MemObjListAppend(&psCommand->sMemObjList, mem_objects[i]))
			{
				OCL_Log("Failed to add mem object to command's mem obj list.");
				return CL_OUT_OF_RESOURCES;
			}
			OCL_RetainMemObjForCommand(mem_objects[i]);
		}
		return CL_SUCCESS;
	}();
	OCL_LeaveGlobalContext(psGC);
	return eResult;
}
