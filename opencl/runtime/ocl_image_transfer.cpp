// Image transfer and fill commands; see ocl_image_transfer.h.
#include "opencl/runtime/ocl_image_transfer.h"

#include <cstring>
#include <vector>

#include "opencl/runtime/ocl_cdm.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_enqueue.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_log.h"
#include "opencl/runtime/ocl_simulate.h"
#include "opencl/texture/vlt_twiddle.h"

namespace
{

bool Is1DArray(cl_mem image) { return image->eObjectType == CL_MEM_OBJECT_IMAGE1D_ARRAY; }

bool IsArray(cl_mem image)
{
	return image->eObjectType == CL_MEM_OBJECT_IMAGE1D_ARRAY || image->eObjectType == CL_MEM_OBJECT_IMAGE2D_ARRAY;
}

// Bytes of a run of pixels: 1.5 a pixel for YUV.
size_t PixelBytes(const OCLImageData* d, size_t uiPixels)
{
	const size_t uiBytes = uiPixels * d->ui32ElementSize;
	return OCL_IsYUVPixelFormat(d->ui32PixelFormat) ? uiBytes + uiBytes / 2 : uiBytes;
}

// The first level of an image as linear memory: in place when strided, else a staging copy.
struct ImageSurface
{
	cl_mem psImage = nullptr;
	OCLImageData* psData = nullptr;
	uint8_t* pui8Storage = nullptr;
	uint8_t* pui8Base = nullptr;
	size_t uiRowPitch = 0;    // from one y to the next (layers of a 1D array)
	size_t uiSlicePitch = 0;  // from one z to the next (layers of a 2D array)
	std::vector<uint8_t> staging;
	size_t uiLayers = 0;
	bool bShadow = false;
};

// bShadow: the device shadow of an image kept in a host pointer rather than the host pointer.
bool OpenSurface(cl_mem image, ImageSurface* s, cl_int* peError, bool bShadow = false)
{
	OCLImageData* d = OCL_GetImageData(image);
	const OCLImageLevel& l = d->psLevels[0];
	s->psImage = image;
	s->psData = d;
	s->bShadow = bShadow;
	if (image->eStorage == OCL_MEM_STORAGE_HOST_PTR && !bShadow)
	{
		s->pui8Base = static_cast<uint8_t*>(image->pvHostPtr);
		s->uiRowPitch = Is1DArray(image) ? d->ui32HostSlicePitch : d->ui32HostRowPitch;
		s->uiSlicePitch = d->ui32HostSlicePitch;
		return true;
	}
	s->pui8Storage = static_cast<uint8_t*>(image->pvCpuAddr);
	if (s->pui8Storage == nullptr)
	{
		OCL_Log("Image has no CPU mapping");
		*peError = CL_OUT_OF_RESOURCES;
		return false;
	}
	const size_t uiLayerPitch = IsArray(image) ? ((d->ui32SlicePitch + 3u) & ~3u) : d->ui32SlicePitch;
	if (!d->bTwiddled)
	{
		s->pui8Base = s->pui8Storage;
		s->uiRowPitch = Is1DArray(image) ? uiLayerPitch : l.ui32RowPitch;
		s->uiSlicePitch = uiLayerPitch;
		return true;
	}
	const size_t uiLayerBytes = static_cast<size_t>(l.ui32RowPitch) * l.ui32PaddedHeight;
	const bool b3D = image->eObjectType == CL_MEM_OBJECT_IMAGE3D;
	s->uiLayers = b3D ? l.ui32PaddedDepth : (IsArray(image) ? d->ui32ArraySize : 1);
	s->staging.assign(uiLayerBytes * s->uiLayers, 0);
	s->pui8Base = s->staging.data();
	s->uiRowPitch = l.ui32RowPitch;
	s->uiSlicePitch = uiLayerBytes;
	bool bOk = true;
	if (b3D)
	{
		bOk = VLTUntwiddleVolumeTexture(d->ui32PixelFormat, l.ui32PaddedWidth, l.ui32PaddedHeight, l.ui32PaddedDepth, 0,
		                                l.ui32PaddedDepth, s->pui8Base, s->pui8Storage) != 0;
	}
	else
	{
		const uint32_t ui32Width = l.ui32RowPitch / d->ui32ElementSize;
		for (size_t i = 0; i < s->uiLayers && bOk; i++)
		{
			bOk = VLTUntwiddleTexture(d->ui32PixelFormat, ui32Width, l.ui32PaddedHeight, ui32Width,
			                          s->pui8Base + i * uiLayerBytes, s->pui8Storage + i * uiLayerPitch) != 0;
		}
	}
	if (!bOk)
	{
		OCL_Log("Unable to untwiddle texture from simulated image read");
		*peError = CL_OUT_OF_RESOURCES;
	}
	return bOk;
}

// Twiddles the staging copy back into the storage after a write.
bool StoreSurface(ImageSurface* s, cl_int* peError)
{
	cl_mem image = s->psImage;
	const OCLImageData* d = s->psData;
	if (image->eStorage == OCL_MEM_STORAGE_HOST_PTR && !s->bShadow)
	{
		image->bCPUWritten = 1;
		image->bHostDirty = 1;
		return true;
	}
	if (!s->bShadow)
	{
		image->bCPUWritten = 1;
	}
	if (s->staging.empty())
	{
		return true;
	}
	const OCLImageLevel& l = d->psLevels[0];
	bool bOk = true;
	if (image->eObjectType == CL_MEM_OBJECT_IMAGE3D)
	{
		bOk = VLTTwiddleVolumeTexture(d->ui32PixelFormat, l.ui32PaddedWidth, l.ui32PaddedHeight, l.ui32PaddedDepth,
		                              s->pui8Storage, s->pui8Base) != 0;
	}
	else
	{
		const size_t uiLayerPitch = IsArray(image) ? ((d->ui32SlicePitch + 3u) & ~3u) : d->ui32SlicePitch;
		const uint32_t ui32Width = l.ui32RowPitch / d->ui32ElementSize;
		for (size_t i = 0; i < s->uiLayers && bOk; i++)
		{
			bOk = VLTTwiddleTexture(d->ui32PixelFormat, ui32Width, l.ui32PaddedHeight, ui32Width,
			                        s->pui8Storage + i * uiLayerPitch, s->pui8Base + i * s->uiSlicePitch) != 0;
		}
	}
	if (!bOk)
	{
		OCL_Log("Unable to twiddle texture from simulated image write");
		*peError = CL_OUT_OF_RESOURCES;
	}
	return bOk;
}

// The origin and region of a pixel box in bytes; the linear side's pitches defaulted (tight).
struct ByteBox
{
	size_t auOrigin[3];
	size_t auRegion[3];
	size_t uiRowPitch;
	size_t uiSlicePitch;
};

ByteBox ToBytes(cl_mem image, const size_t* origin, const size_t* region, size_t uiRowPitch, size_t uiSlicePitch)
{
	const OCLImageData* d = OCL_GetImageData(image);
	ByteBox b{{PixelBytes(d, origin[0]), origin[1], origin[2]}, {PixelBytes(d, region[0]), region[1], region[2]}, 0, 0};
	if (Is1DArray(image))
	{
		// A 1D array's layers are its rows; the application gives their distance as the slice pitch.
		b.uiRowPitch = uiSlicePitch != 0 ? uiSlicePitch : b.auRegion[0];
		b.uiSlicePitch = b.uiRowPitch * region[1];
		return b;
	}
	b.uiRowPitch = uiRowPitch != 0 ? uiRowPitch : b.auRegion[0];
	b.uiSlicePitch = uiSlicePitch != 0 ? uiSlicePitch : b.uiRowPitch * region[1];
	return b;
}

// The image's extent in each coordinate: width, height (layers of a 1D array), depth (layers of
// a 2D array); 1 where the type has no such coordinate.
void ImageExtent(cl_mem image, size_t* puiExtent)
{
	const OCLImageData* d = OCL_GetImageData(image);
	const OCLImageLevel& l = d->psLevels[0];
	puiExtent[0] = l.ui32Width;
	puiExtent[1] = 1;
	puiExtent[2] = 1;
	switch (image->eObjectType)
	{
		case CL_MEM_OBJECT_IMAGE2D: puiExtent[1] = l.ui32Height; break;
		case CL_MEM_OBJECT_IMAGE3D: puiExtent[1] = l.ui32Height; puiExtent[2] = l.ui32Depth; break;
		case CL_MEM_OBJECT_IMAGE2D_ARRAY: puiExtent[1] = l.ui32Height; puiExtent[2] = d->ui32ArraySize; break;
		case CL_MEM_OBJECT_IMAGE1D_ARRAY: puiExtent[1] = d->ui32ArraySize; break;
		default: break;
	}
}

} // namespace

cl_int OCL_ValidateImageRegion(cl_mem image, const size_t* origin, const size_t* region)
{
	if (origin == nullptr || region == nullptr)
	{
		OCL_Log("Invalid origin or region");
		return CL_INVALID_VALUE;
	}
	size_t auExtent[3];
	ImageExtent(image, auExtent);
	for (int i = 0; i < 3; i++)
	{
		if (region[i] == 0 || origin[i] > auExtent[i] || region[i] > auExtent[i] - origin[i])
		{
			OCL_Log("Image region out of bounds");
			return CL_INVALID_VALUE;
		}
	}
	return CL_SUCCESS;
}

namespace
{

cl_int CheckImage(cl_command_queue queue, cl_mem image)
{
	if (!OCL_IsCommandQueueValid(queue))
	{
		OCL_Log("Invalid command queue");
		return CL_INVALID_COMMAND_QUEUE;
	}
	cl_int eError = CL_SUCCESS;
	if (!OCL_IsMemObjValid(image, nullptr, &eError) || !OCL_IsImageType(image->eObjectType))
	{
		OCL_Log("Invalid image object");
		return CL_INVALID_MEM_OBJECT;
	}
	if (image->psContext != queue->psContext)
	{
		OCL_Log("Differing contexts in command queue and image object");
		return CL_INVALID_CONTEXT;
	}
	return CL_SUCCESS;
}

cl_int CheckBuffer(cl_command_queue queue, cl_mem buffer, size_t uiOffset, size_t uiBytes)
{
	cl_int eError = CL_SUCCESS;
	if (!OCL_IsMemObjValid(buffer, nullptr, &eError) || buffer->eObjectType != CL_MEM_OBJECT_BUFFER)
	{
		OCL_Log("Invalid buffer object");
		return CL_INVALID_MEM_OBJECT;
	}
	if (buffer->psContext != queue->psContext)
	{
		OCL_Log("Differing contexts in command queue and buffer object");
		return CL_INVALID_CONTEXT;
	}
	if (OCL_IsMisalignedSubBuffer(buffer))
	{
		OCL_Log("Mem object is a mis-aligned sub-buffer");
		return CL_MISALIGNED_SUB_BUFFER_OFFSET;
	}
	if (uiBytes > buffer->uiSize || uiOffset > buffer->uiSize - uiBytes)
	{
		OCL_Log("Buffer range out of bounds");
		return CL_INVALID_VALUE;
	}
	return CL_SUCCESS;
}

// Bytes of a region of the image, or false when they do not fit in size_t.
bool RegionBytes(cl_mem image, const size_t* region, size_t* puiBytes)
{
	const size_t uiRow = PixelBytes(OCL_GetImageData(image), region[0]);
	size_t uiRows = 0;
	return !__builtin_mul_overflow(region[1], region[2], &uiRows) && !__builtin_mul_overflow(uiRow, uiRows, puiBytes);
}

const size_t kZero[3] = {0, 0, 0};

OCLEnqueueDesc Desc(int32_t eType, bool bBlocking, cl_mem a, cl_mem b)
{
	return {eType,
	        bBlocking,
	        "Failed to flush commands before a blocking image transfer.",
	        g_szOCLSetupFailed,
	        {a, b},
	        {"Failed to add image to command's mem object list.", "Failed to add image to command's mem object list."}};
}

void Copy3(size_t* pDst, const size_t* pSrc) { std::memcpy(pDst, pSrc, 3 * sizeof(size_t)); }

// Normalised channels take colours in their range (a NaN as 0).
float Clamp01(float v) { return v > 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f; }
float Clamp11(float v) { return v > -1.0f ? (v > 1.0f ? 1.0f : v) : (v <= -1.0f ? -1.0f : 0.0f); }

// The three colour channels of a packed RGB format: their widths from the lowest bit up.
uint32_t PackRGB(const void* pvColour, const uint32_t* pui32Bits)
{
	uint32_t ui32Out = 0, ui32Shift = 0;
	for (int c = 0; c < 3; c++)
	{
		float f = 0;
		std::memcpy(&f, static_cast<const uint8_t*>(pvColour) + 4 * c, 4);
		const uint32_t ui32Max = (1u << pui32Bits[c]) - 1u;
		ui32Out |= static_cast<uint32_t>(OCL_RoundHalfToEven(Clamp01(f) * static_cast<float>(ui32Max))) << ui32Shift;
		ui32Shift += pui32Bits[c];
	}
	return ui32Out;
}

// A fill colour value as one channel of the given type.
void PackChannel(cl_channel_type eType, const void* pvColour, int iChannel, uint8_t* pOut)
{
	float f = 0;
	int32_t i = 0;
	std::memcpy(&f, static_cast<const uint8_t*>(pvColour) + 4 * iChannel, 4);
	std::memcpy(&i, static_cast<const uint8_t*>(pvColour) + 4 * iChannel, 4);
	switch (eType)
	{
		case CL_UNORM_INT8: pOut[0] = static_cast<uint8_t>(OCL_RoundHalfToEven(Clamp01(f) * 255.0f)); break;
		case CL_SNORM_INT8: pOut[0] = static_cast<uint8_t>(static_cast<int8_t>(OCL_RoundHalfToEven(Clamp11(f) * 127.0f))); break;
		case CL_SNORM_INT16:
		{
			const auto v = static_cast<int16_t>(OCL_RoundHalfToEven(Clamp11(f) * 32767.0f));
			std::memcpy(pOut, &v, 2);
			break;
		}
		case CL_UNORM_INT16:
		{
			const auto v = static_cast<uint16_t>(OCL_RoundHalfToEven(Clamp01(f) * 65535.0f));
			std::memcpy(pOut, &v, 2);
			break;
		}
		case CL_SIGNED_INT8: case CL_UNSIGNED_INT8: pOut[0] = static_cast<uint8_t>(i); break;
		case CL_SIGNED_INT16: case CL_UNSIGNED_INT16:
		{
			const auto v = static_cast<uint16_t>(i);
			std::memcpy(pOut, &v, 2);
			break;
		}
		case CL_HALF_FLOAT:
		{
			uint32_t bits = 0;
			std::memcpy(&bits, &f, 4);
			const uint16_t v = OCL_FloatToHalf(bits);
			std::memcpy(pOut, &v, 2);
			break;
		}
		default: std::memcpy(pOut, &i, 4); break;
	}
}

} // namespace

uint32_t OCL_PackFillColour(const cl_image_format* psFormat, const void* pvColour, uint8_t* pui8Out)
{
	const cl_channel_type eType = psFormat->image_channel_data_type;
	const uint32_t ui32Size = OCL_GetChannelTypeSize(eType);
	if (psFormat->image_channel_order == CL_RGB && (eType == CL_UNORM_SHORT_565 || eType == CL_UNORM_INT_101010))
	{
		static const uint32_t aui32Bits565[3] = {5, 6, 5}, aui32Bits101010[3] = {10, 10, 10};
		const bool b565 = eType == CL_UNORM_SHORT_565;
		const uint32_t ui32Packed = PackRGB(pvColour, b565 ? aui32Bits565 : aui32Bits101010);
		std::memcpy(pui8Out, &ui32Packed, b565 ? 2 : 4);
		return b565 ? 2 : 4;
	}
	// The YUV orders have no one element to repeat: their fills are refused rather than written as 0.
	const bool bPackedType = eType == CL_UNORM_SHORT_565 || eType == CL_UNORM_SHORT_555 || eType == CL_UNORM_INT_101010;
	if (ui32Size == 0 || bPackedType)
	{
		return 0;
	}
	int aiChannels[4] = {0, 1, 2, 3};
	int iCount = 0;
	switch (psFormat->image_channel_order)
	{
		case CL_R: case CL_LUMINANCE: case CL_INTENSITY: iCount = 1; break;
		case CL_A: iCount = 1; aiChannels[0] = 3; break;
		case CL_RG: iCount = 2; break;
		case CL_RA: iCount = 2; aiChannels[1] = 3; break;
		case CL_RGBA: iCount = 4; break;
		default: return 0;
	}
	for (int c = 0; c < iCount; c++)
	{
		PackChannel(eType, pvColour, aiChannels[c], pui8Out + c * ui32Size);
	}
	return ui32Size * static_cast<uint32_t>(iCount);
}

uint32_t OCL_ReadImageRegion(cl_mem image, const size_t* origin, const size_t* region, void* pvDst, size_t uiRowPitch,
                             size_t uiSlicePitch, cl_int* peError)
{
	ImageSurface s;
	if (!OpenSurface(image, &s, peError))
	{
		return 0;
	}
	const ByteBox b = ToBytes(image, origin, region, uiRowPitch, uiSlicePitch);
	OCL_CopyBox(static_cast<uint8_t*>(pvDst), {kZero, b.uiRowPitch, b.uiSlicePitch}, s.pui8Base,
	            {b.auOrigin, s.uiRowPitch, s.uiSlicePitch}, b.auRegion);
	image->bCPURead = 1;
	return 1;
}

uint32_t OCL_WriteImageRegion(cl_mem image, const size_t* origin, const size_t* region, const void* pvSrc,
                              size_t uiRowPitch, size_t uiSlicePitch, cl_int* peError)
{
	ImageSurface s;
	if (!OpenSurface(image, &s, peError))
	{
		return 0;
	}
	const ByteBox b = ToBytes(image, origin, region, uiRowPitch, uiSlicePitch);
	OCL_CopyBox(s.pui8Base, {b.auOrigin, s.uiRowPitch, s.uiSlicePitch}, static_cast<const uint8_t*>(pvSrc),
	            {kZero, b.uiRowPitch, b.uiSlicePitch}, b.auRegion);
	return StoreSurface(&s, peError) ? 1 : 0;
}

uint32_t OCL_CopyHostImageToDevice(cl_mem image)
{
	if (image->eStorage != OCL_MEM_STORAGE_HOST_PTR || !image->bHostDirty)
	{
		return image->eStorage == OCL_MEM_STORAGE_HOST_PTR ? 1 : 0;
	}
	cl_int eError = CL_SUCCESS;
	ImageSurface s;
	if (image->pvCpuAddr == nullptr || !OpenSurface(image, &s, &eError, true))
	{
		return 0;
	}
	const OCLImageData* d = s.psData;
	size_t auExtent[3];
	ImageExtent(image, auExtent);
	const ByteBox b = ToBytes(image, kZero, auExtent, d->ui32HostRowPitch, d->ui32HostSlicePitch);
	OCL_CopyBox(s.pui8Base, {kZero, s.uiRowPitch, s.uiSlicePitch}, static_cast<const uint8_t*>(image->pvHostPtr),
	            {kZero, b.uiRowPitch, b.uiSlicePitch}, b.auRegion);
	if (!StoreSurface(&s, &eError))
	{
		return 0;
	}
	image->bHostDirty = 0;
	if (!(image->uiFlags & CL_MEM_WRITE_ONLY))
	{
		image->bCPUWritten = 1;
	}
	return 1;
}

uint32_t OCL_CopyDeviceImageToHost(cl_mem image, uint32_t bReleaseShadow)
{
	if (image->eStorage != OCL_MEM_STORAGE_HOST_PTR)
	{
		return 0;
	}
	if (image->bDeviceDirty && image->pvCpuAddr != nullptr)
	{
		cl_int eError = CL_SUCCESS;
		ImageSurface s;
		if (!OpenSurface(image, &s, &eError, true))
		{
			return 0;
		}
		const OCLImageData* d = s.psData;
		size_t auExtent[3];
		ImageExtent(image, auExtent);
		const ByteBox b = ToBytes(image, kZero, auExtent, d->ui32HostRowPitch, d->ui32HostSlicePitch);
		OCL_CopyBox(static_cast<uint8_t*>(image->pvHostPtr), {kZero, b.uiRowPitch, b.uiSlicePitch}, s.pui8Base,
		            {kZero, s.uiRowPitch, s.uiSlicePitch}, b.auRegion);
		image->bDeviceDirty = 0;
		if (!(image->uiFlags & CL_MEM_READ_ONLY))
		{
			image->bCPURead = 1;
		}
	}
	if (bReleaseShadow && image->psAlloc != nullptr)
	{
		OCL_ReleaseMemObjStorage(image);
	}
	return 1;
}

uint32_t OCL_SimulateImageTransfer(int32_t eCommandType, const OCLTransferData* d, cl_int* peError)
{
	switch (eCommandType)
	{
		case OCL_COMMAND_READ_IMAGE:
			return OCL_ReadImageRegion(d->psSrcMem, d->auSrcOrigin, d->auRegion, d->pvDstHost, d->uDstRowPitch,
			                           d->uDstSlicePitch, peError);
		case OCL_COMMAND_WRITE_IMAGE:
			return OCL_WriteImageRegion(d->psDstMem, d->auDstOrigin, d->auRegion, d->pvSrcHost, d->uSrcRowPitch,
			                            d->uSrcSlicePitch, peError);
		default: break;
	}
	// Copies and fills go through a tight linear copy of the region.
	cl_mem psImage = eCommandType == OCL_COMMAND_COPY_IMAGE_TO_BUFFER ? d->psSrcMem : d->psDstMem;
	size_t uiBytes = 0;
	if (!RegionBytes(psImage, d->auRegion, &uiBytes))
	{
		*peError = CL_INVALID_VALUE;
		return 0;
	}
	std::vector<uint8_t> linear(uiBytes);
	switch (eCommandType)
	{
		case OCL_COMMAND_COPY_IMAGE:
			return OCL_ReadImageRegion(d->psSrcMem, d->auSrcOrigin, d->auRegion, linear.data(), 0, 0, peError) &&
			       OCL_WriteImageRegion(d->psDstMem, d->auDstOrigin, d->auRegion, linear.data(), 0, 0, peError);
		case OCL_COMMAND_FILL_IMAGE:
		{
			const size_t uiElement = d->uPatternSize;
			for (size_t k = 0; uiElement != 0 && k + uiElement <= uiBytes; k += uiElement)
			{
				std::memcpy(&linear[k], d->aui8Pattern, uiElement);
			}
			return OCL_WriteImageRegion(d->psDstMem, d->auDstOrigin, d->auRegion, linear.data(), 0, 0, peError);
		}
		case OCL_COMMAND_COPY_IMAGE_TO_BUFFER:
		{
			const size_t auOrigin[3] = {d->auDstOrigin[0], 0, 0};
			const size_t auRegion[3] = {uiBytes, 1, 1};
			return OCL_ReadImageRegion(d->psSrcMem, d->auSrcOrigin, d->auRegion, linear.data(), 0, 0, peError) &&
			       OCL_SimulateWriteBufferRect(d->psDstMem, linear.data(), auOrigin, kZero, auRegion, uiBytes, uiBytes,
			                                   uiBytes, uiBytes, peError);
		}
		case OCL_COMMAND_COPY_BUFFER_TO_IMAGE:
		{
			const size_t auOrigin[3] = {d->auSrcOrigin[0], 0, 0};
			const size_t auRegion[3] = {uiBytes, 1, 1};
			return OCL_SimulateReadBufferRect(linear.data(), d->psSrcMem, auOrigin, kZero, auRegion, uiBytes, uiBytes,
			                                  uiBytes, uiBytes, peError) &&
			       OCL_WriteImageRegion(d->psDstMem, d->auDstOrigin, d->auRegion, linear.data(), 0, 0, peError);
		}
		default:
			*peError = CL_INVALID_OPERATION;
			return 0;
	}
}

namespace
{

cl_int EnqueueReadWriteImage(cl_command_queue queue, cl_mem image, cl_bool blocking, const size_t* origin,
                             const size_t* region, size_t row_pitch, size_t slice_pitch, const void* ptr,
                             cl_uint num_events, const cl_event* wait_list, cl_event* event, bool bRead)
{
	return OCL_EnqueueFrame(
		queue, num_events, wait_list, event,
		Desc(bRead ? OCL_COMMAND_READ_IMAGE : OCL_COMMAND_WRITE_IMAGE, blocking != CL_FALSE, image, nullptr),
		[&]() -> cl_int {
			cl_int eError = CheckImage(queue, image);
			if (eError != CL_SUCCESS || (eError = OCL_ValidateImageRegion(image, origin, region)) != CL_SUCCESS)
			{
				return eError;
			}
			const cl_mem_flags uiDenied = bRead ? (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS)
			                                    : (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS);
			if (image->uiFlags & uiDenied)
			{
				OCL_Log("Host access to the image is not allowed");
				return CL_INVALID_OPERATION;
			}
			if (ptr == nullptr)
			{
				OCL_Log("ptr == null");
				return CL_INVALID_VALUE;
			}
			const ByteBox b = ToBytes(image, origin, region, row_pitch, slice_pitch);
			size_t uiLast = 0;
			if (b.uiRowPitch < b.auRegion[0] || (region[2] > 1 && b.uiSlicePitch < b.uiRowPitch * region[1]) ||
			    !OCL_RectLastByte(kZero, b.auRegion, b.uiRowPitch, b.uiSlicePitch, &uiLast))
			{
				OCL_Log("Invalid row or slice pitch");
				return CL_INVALID_VALUE;
			}
			return CL_SUCCESS;
		},
		[&](OCLTransferData* d, OCLCommand*) {
			Copy3(d->auRegion, region);
			if (bRead)
			{
				d->psSrcMem = image;
				Copy3(d->auSrcOrigin, origin);
				d->pvDstHost = const_cast<void*>(ptr);
				d->uDstRowPitch = row_pitch;
				d->uDstSlicePitch = slice_pitch;
			}
			else
			{
				d->psDstMem = image;
				Copy3(d->auDstOrigin, origin);
				d->pvSrcHost = ptr;
				d->uSrcRowPitch = row_pitch;
				d->uSrcSlicePitch = slice_pitch;
			}
			d->bBlocking = blocking != CL_FALSE ? 1 : 0;
		});
}

} // namespace

cl_int VLT_clEnqueueReadImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_read, const size_t* origin,
                              const size_t* region, size_t row_pitch, size_t slice_pitch, void* ptr,
                              cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event)
{
	return EnqueueReadWriteImage(command_queue, image, blocking_read, origin, region, row_pitch, slice_pitch, ptr,
	                             num_events_in_wait_list, event_wait_list, event, true);
}

cl_int VLT_clEnqueueWriteImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_write,
                               const size_t* origin, const size_t* region, size_t input_row_pitch,
                               size_t input_slice_pitch, const void* ptr, cl_uint num_events_in_wait_list,
                               const cl_event* event_wait_list, cl_event* event)
{
	return EnqueueReadWriteImage(command_queue, image, blocking_write, origin, region, input_row_pitch,
	                             input_slice_pitch, ptr, num_events_in_wait_list, event_wait_list, event, false);
}

cl_int VLT_clEnqueueCopyImage(cl_command_queue command_queue, cl_mem src_image, cl_mem dst_image,
                              const size_t* src_origin, const size_t* dst_origin, const size_t* region,
                              cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event)
{
	return OCL_EnqueueFrame(
		command_queue, num_events_in_wait_list, event_wait_list, event,
		Desc(OCL_COMMAND_COPY_IMAGE, false, src_image, dst_image),
		[&]() -> cl_int {
			cl_int eError = CheckImage(command_queue, src_image);
			if (eError != CL_SUCCESS || (eError = CheckImage(command_queue, dst_image)) != CL_SUCCESS ||
			    (eError = OCL_ValidateImageRegion(src_image, src_origin, region)) != CL_SUCCESS ||
			    (eError = OCL_ValidateImageRegion(dst_image, dst_origin, region)) != CL_SUCCESS)
			{
				return eError;
			}
			const OCLImageData* s = OCL_GetImageData(src_image);
			const OCLImageData* d = OCL_GetImageData(dst_image);
			if (s->sFormat.image_channel_order != d->sFormat.image_channel_order ||
			    s->sFormat.image_channel_data_type != d->sFormat.image_channel_data_type)
			{
				OCL_Log("Image formats differ");
				return CL_IMAGE_FORMAT_MISMATCH;
			}
			if (src_image == dst_image)
			{
				bool bApart = false;
				for (int i = 0; i < 3; i++)
				{
					bApart = bApart || src_origin[i] >= dst_origin[i] + region[i] ||
					         dst_origin[i] >= src_origin[i] + region[i];
				}
				if (!bApart)
				{
					OCL_Log("Source and destination regions overlap");
					return CL_MEM_COPY_OVERLAP;
				}
			}
			return CL_SUCCESS;
		},
		[&](OCLTransferData* d, OCLCommand*) {
			d->psSrcMem = src_image;
			d->psDstMem = dst_image;
			Copy3(d->auSrcOrigin, src_origin);
			Copy3(d->auDstOrigin, dst_origin);
			Copy3(d->auRegion, region);
		});
}

cl_int VLT_clEnqueueFillImage(cl_command_queue command_queue, cl_mem image, const void* fill_color,
                              const size_t* origin, const size_t* region, cl_uint num_events_in_wait_list,
                              const cl_event* event_wait_list, cl_event* event)
{
	uint8_t aui8Element[16] = {};
	uint32_t ui32Element = 0;
	return OCL_EnqueueFrame(
		command_queue, num_events_in_wait_list, event_wait_list, event,
		Desc(OCL_COMMAND_FILL_IMAGE, false, image, nullptr),
		[&]() -> cl_int {
			cl_int eError = CheckImage(command_queue, image);
			if (eError != CL_SUCCESS || (eError = OCL_ValidateImageRegion(image, origin, region)) != CL_SUCCESS)
			{
				return eError;
			}
			if (fill_color == nullptr)
			{
				OCL_Log("fill_color == null");
				return CL_INVALID_VALUE;
			}
			ui32Element = OCL_PackFillColour(&OCL_GetImageData(image)->sFormat, fill_color, aui8Element);
			if (ui32Element == 0)
			{
				OCL_Log("Image format cannot be filled");
				return CL_IMAGE_FORMAT_NOT_SUPPORTED;
			}
			return CL_SUCCESS;
		},
		[&](OCLTransferData* d, OCLCommand*) {
			d->psDstMem = image;
			Copy3(d->auDstOrigin, origin);
			Copy3(d->auRegion, region);
			std::memcpy(d->aui8Pattern, aui8Element, sizeof(aui8Element));
			std::memcpy(d->auFillColour, fill_color, sizeof(d->auFillColour));
			d->uPatternSize = ui32Element;
		});
}

cl_int VLT_clEnqueueCopyImageToBuffer(cl_command_queue command_queue, cl_mem src_image, cl_mem dst_buffer,
                                      const size_t* src_origin, const size_t* region, size_t dst_offset,
                                      cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                      cl_event* event)
{
	return OCL_EnqueueFrame(
		command_queue, num_events_in_wait_list, event_wait_list, event,
		Desc(OCL_COMMAND_COPY_IMAGE_TO_BUFFER, false, src_image, dst_buffer),
		[&]() -> cl_int {
			cl_int eError = CheckImage(command_queue, src_image);
			size_t uiBytes = 0;
			if (eError != CL_SUCCESS || (eError = OCL_ValidateImageRegion(src_image, src_origin, region)) != CL_SUCCESS)
			{
				return eError;
			}
			if (!RegionBytes(src_image, region, &uiBytes))
			{
				return CL_INVALID_VALUE;
			}
			return CheckBuffer(command_queue, dst_buffer, dst_offset, uiBytes);
		},
		[&](OCLTransferData* d, OCLCommand*) {
			d->psSrcMem = src_image;
			d->psDstMem = dst_buffer;
			Copy3(d->auSrcOrigin, src_origin);
			d->auDstOrigin[0] = dst_offset;
			Copy3(d->auRegion, region);
		});
}

cl_int VLT_clEnqueueCopyBufferToImage(cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_image,
                                      size_t src_offset, const size_t* dst_origin, const size_t* region,
                                      cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                      cl_event* event)
{
	return OCL_EnqueueFrame(
		command_queue, num_events_in_wait_list, event_wait_list, event,
		Desc(OCL_COMMAND_COPY_BUFFER_TO_IMAGE, false, src_buffer, dst_image),
		[&]() -> cl_int {
			cl_int eError = CheckImage(command_queue, dst_image);
			size_t uiBytes = 0;
			if (eError != CL_SUCCESS || (eError = OCL_ValidateImageRegion(dst_image, dst_origin, region)) != CL_SUCCESS)
			{
				return eError;
			}
			if (!RegionBytes(dst_image, region, &uiBytes))
			{
				return CL_INVALID_VALUE;
			}
			return CheckBuffer(command_queue, src_buffer, src_offset, uiBytes);
		},
		[&](OCLTransferData* d, OCLCommand*) {
			d->psSrcMem = src_buffer;
			d->psDstMem = dst_image;
			d->auSrcOrigin[0] = src_offset;
			Copy3(d->auDstOrigin, dst_origin);
			Copy3(d->auRegion, region);
		});
}
