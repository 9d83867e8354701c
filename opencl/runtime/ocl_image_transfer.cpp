// Image transfer and fill commands; see ocl_image_transfer.h.
#include "opencl/runtime/ocl_image_transfer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "opencl/runtime/ocl_cdm.h"
#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_enqueue.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_log.h"
#include "opencl/runtime/ocl_shadow.h"
#include "opencl/runtime/ocl_simulate.h"
#include "opencl/texture/vlt_twiddle.h"

namespace
{

// Carries out image reads, writes, copies and fills on the CPU, and holds the enqueue calls that
// check and record them. Each enqueue call gives OCL_EnqueueFrame a check callback and a recording
// callback; the second stores coordinates, pitches and mip levels in an OCLTransferData.
// OCL_SimulateImageTransfer later takes that record, locks the images and moves the pixels. A
// transfer opens one level as linear memory, copies a box of bytes and, after a write, stores the
// level back. The host-state flags on the memory object track whether the host pointer or its
// device copy is newer, so they must change together with the data.
bool Is1DArray(cl_mem image) { return image->eObjectType == CL_MEM_OBJECT_IMAGE1D_ARRAY; }

// A 3D image does not count as an array: its slices belong to the level and step by the level's
// own slice pitch, while array layers step by OCL_GetImageLayerPitch.
bool IsArray(cl_mem image)
{
	return image->eObjectType == CL_MEM_OBJECT_IMAGE1D_ARRAY || image->eObjectType == CL_MEM_OBJECT_IMAGE2D_ARRAY;
}

// Bytes of a run of pixels: 1.5 a pixel for YUV.
size_t PixelBytes(const OCLImageData* d, size_t uiPixels)
{
	const size_t uiBytes = uiPixels * d->ui32ElementSize;
	// The half is an integer division, so an odd byte count rounds down: 8 bytes become 8 + 4 =
	// 12, and 5 become 5 + 2 = 7.
	return OCL_IsYUVPixelFormat(d->ui32PixelFormat) ? uiBytes + uiBytes / 2 : uiBytes;
}

// Bytes of a region of the image, or false when they do not fit in size_t.
bool RegionBytes(cl_mem image, const size_t* region, size_t* puiBytes)
{
	// Rows times slices is taken first, then multiplied by the row's bytes. A region of {4, 3, 2}
	// with 4-byte elements gives 16 bytes a row, 6 rows and 96 bytes. After a false return the
	// output must not be used, as it may be unset or wrapped.
	const size_t uiRow = PixelBytes(OCL_GetImageData(image), region[0]);
	size_t uiRows = 0;
	return !__builtin_mul_overflow(region[1], region[2], &uiRows) && !__builtin_mul_overflow(uiRow, uiRows, puiBytes);
}

// A level of an image as linear memory: in place when strided, else a staging copy of the level.
struct ImageSurface
{
	cl_mem psImage = nullptr;
	OCLImageData* psData = nullptr;
	// Points into the image's own level table, so the surface must not outlive the image.
	const OCLImageLevel* psLevel = nullptr;
	uint8_t* pui8Storage = nullptr;  // the level's first byte in the storage
	size_t uiLayerPitch = 0;         // from one layer (3D slice) of the level to the next in the storage
	// The address the box copies work from: the host pointer, the storage itself or the staging
	// copy. In the last case it points into the vector below, so a copied ImageSurface would still
	// refer to the first one's bytes.
	uint8_t* pui8Base = nullptr;
	size_t uiRowPitch = 0;    // from one y to the next (layers of a 1D array)
	size_t uiSlicePitch = 0;  // from one z to the next (layers of a 2D array)
	// Filled for twiddled levels only. StoreSurface takes an empty vector to mean that the copy
	// already went straight to its final place.
	std::vector<uint8_t> staging;
	// Set on the twiddled path only, where it counts the slices or layers held in staging.
	size_t uiLayers = 0;
	// Remembered from OpenSurface so that StoreSurface does not flag a refresh of the device copy
	// as a write to the host memory.
	bool bShadow = false;
};

// bShadow: the device shadow of an image kept in a host pointer rather than the host pointer.
// Host-pointer images have one level.
bool OpenSurface(cl_mem image, uint32_t ui32Level, ImageSurface* s, cl_int* peError, bool bShadow = false)
{
	OCLImageData* d = OCL_GetImageData(image);
	const OCLImageLevel& l = d->psLevels[ui32Level];
	s->psImage = image;
	s->psData = d;
	s->psLevel = &l;
	s->bShadow = bShadow;
	// The shadow flag is what keeps this from recursing: OCL_CopyDeviceImageToHost, called just
	// below, opens the same image with bShadow set and so takes the storage path instead.
	if (image->eStorage == OCL_MEM_STORAGE_HOST_PTR && !bShadow)
	{
		// What kernels wrote comes back before the host pointer is read or written in part (for an
		// image on a host-pointer buffer, what they wrote to the buffer's device copy).
		if (OCL_GetMemObjHostState(image, OCL_MEM_DEVICE_DIRTY) && !OCL_CopyDeviceImageToHost(image, 0))
		{
			*peError = CL_OUT_OF_RESOURCES;
			return false;
		}
		s->pui8Base = static_cast<uint8_t*>(image->pvHostPtr);
		// The rows of a 1D array are its layers, so one step in y is a whole host slice pitch.
		s->uiRowPitch = Is1DArray(image) ? d->ui32HostSlicePitch : d->ui32HostRowPitch;
		s->uiSlicePitch = d->ui32HostSlicePitch;
		return true;
	}
	if (image->pvCpuAddr == nullptr)
	{
		OCL_Log("Image has no CPU mapping");
		*peError = CL_OUT_OF_RESOURCES;
		return false;
	}
	const bool b3D = image->eObjectType == CL_MEM_OBJECT_IMAGE3D;
	s->pui8Storage = static_cast<uint8_t*>(image->pvCpuAddr) + l.ui32Offset;
	// Layers of an array lie a fixed distance apart whatever the level, whereas the slices of a 3D
	// level are spaced by that level's own pitch.
	s->uiLayerPitch = IsArray(image) ? OCL_GetImageLayerPitch(image) : l.ui32SlicePitch;
	// A strided level is used in place: writes land directly in the storage and StoreSurface has
	// nothing left to convert.
	if (!d->bTwiddled)
	{
		s->pui8Base = s->pui8Storage;
		s->uiRowPitch = Is1DArray(image) ? s->uiLayerPitch : l.ui32RowPitch;
		s->uiSlicePitch = s->uiLayerPitch;
		return true;
	}
	// The cast comes before the multiplication so that the product is formed in size_t. A row
	// pitch of 256 and a padded height of 64 give 16384 bytes a layer.
	const size_t uiLayerBytes = static_cast<size_t>(l.ui32RowPitch) * l.ui32PaddedHeight;
	s->uiLayers = b3D ? l.ui32PaddedDepth : (IsArray(image) ? d->ui32ArraySize : 1);
	// The whole level is staged even when a small box is written, because StoreSurface twiddles
	// the whole level back. Texels outside the box must therefore hold their present values, which
	// the conversion below supplies.
	s->staging.assign(uiLayerBytes * s->uiLayers, 0);
	s->pui8Base = s->staging.data();
	s->uiRowPitch = l.ui32RowPitch;
	s->uiSlicePitch = uiLayerBytes;
	bool bOk = true;
	// A volume is converted in one call over its full padded depth, unlike array layers, which are
	// separate 2D surfaces and are converted one at a time.
	if (b3D)
	{
		bOk = VLTUntwiddleVolumeTexture(d->ui32PixelFormat, l.ui32PaddedWidth, l.ui32PaddedHeight, l.ui32PaddedDepth, 0,
		                                l.ui32PaddedDepth, s->pui8Base, s->pui8Storage) != 0;
	}
	else
	{
		// The conversion takes its width in elements, so the row pitch is divided back: 256 bytes
		// of 4-byte elements make 64. The same number serves as the width and as the stride, which
		// keeps the staging rows a full row pitch apart.
		const uint32_t ui32Width = l.ui32RowPitch / d->ui32ElementSize;
		// The loop stops at the first layer that fails. Staging layers are packed uiLayerBytes
		// apart, while the storage steps by uiLayerPitch, so the two sides need separate offsets.
		for (size_t i = 0; i < s->uiLayers && bOk; i++)
		{
			bOk = VLTUntwiddleTexture(d->ui32PixelFormat, ui32Width, l.ui32PaddedHeight, ui32Width,
			                          s->pui8Base + i * uiLayerBytes, s->pui8Storage + i * s->uiLayerPitch) != 0;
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
	// For a host-pointer image the bytes are already in the application's memory, so only flags
	// change. OCL_MEM_HOST_DIRTY is what later makes OCL_CopyHostImageToDevice upload them.
	if (image->eStorage == OCL_MEM_STORAGE_HOST_PTR && !s->bShadow)
	{
		OCL_SetMemObjHostState(image, OCL_MEM_CPU_WRITTEN, 1);
		OCL_SetMemObjHostState(image, OCL_MEM_HOST_DIRTY, 1);  // the host memory is newer than the device copy
		return true;
	}
	// A write to the shadow comes from OCL_CopyHostImageToDevice, which decides for itself whether
	// to set this flag.
	if (!s->bShadow)
	{
		OCL_SetMemObjHostState(image, OCL_MEM_CPU_WRITTEN, 1);
	}
	if (s->staging.empty())
	{
		return true;
	}
	const OCLImageLevel& l = *s->psLevel;
	bool bOk = true;
	if (image->eObjectType == CL_MEM_OBJECT_IMAGE3D)
	{
		bOk = VLTTwiddleVolumeTexture(d->ui32PixelFormat, l.ui32PaddedWidth, l.ui32PaddedHeight, l.ui32PaddedDepth,
		                              s->pui8Storage, s->pui8Base) != 0;
	}
	else
	{
		// Each layer of the storage holds what the conversion writes.
		const uint32_t ui32Width = l.ui32RowPitch / d->ui32ElementSize;
		const size_t uiTwiddled = VLTTwiddleTextureBytes(d->ui32PixelFormat, ui32Width, l.ui32PaddedHeight);
		// Nothing is written unless the converted layer has a known size and fits in the linear
		// size of one layer. With a row pitch of 256 and a padded height of 64 the limit is 16384
		// bytes; a larger result would run past the layer.
		bOk = uiTwiddled != 0 && uiTwiddled <= static_cast<size_t>(l.ui32RowPitch) * l.ui32PaddedHeight;
		// The offsets mirror those in OpenSurface: the storage steps by the layer pitch and the
		// staging copy by its tight slice pitch. A failure part-way leaves the earlier layers
		// already stored.
		for (size_t i = 0; i < s->uiLayers && bOk; i++)
		{
			bOk = VLTTwiddleTexture(d->ui32PixelFormat, ui32Width, l.ui32PaddedHeight, ui32Width,
			                        s->pui8Storage + i * s->uiLayerPitch, s->pui8Base + i * s->uiSlicePitch) != 0;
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
	// Only the first entry of the origin and of the region is in bytes; the other two still count
	// rows and slices.
	size_t auOrigin[3];
	size_t auRegion[3];
	size_t uiRowPitch;
	size_t uiSlicePitch;
};

// The pitches here describe the linear side, not the image, whose pitches come from ImageSurface.
// With 4-byte elements, a 2D origin of {2, 3, 0}, a region of {4, 5, 1} and both pitches 0, the
// box starts at {8, 3, 0}, spans {16, 5, 1} and gets a row pitch of 16 and a slice pitch of 80.
ByteBox ToBytes(cl_mem image, const size_t* origin, const size_t* region, size_t uiRowPitch, size_t uiSlicePitch)
{
	const OCLImageData* d = OCL_GetImageData(image);
	size_t auCoords[3];
	// Drops the origin word that names a mip level, which would otherwise be taken for a row or
	// slice number.
	OCL_GetImageCoords(image, origin, auCoords);
	ByteBox b{{PixelBytes(d, auCoords[0]), auCoords[1], auCoords[2]},
	          {PixelBytes(d, region[0]), region[1], region[2]},
	          0,
	          0};
	if (Is1DArray(image))
	{
		// A 1D array's layers are its rows; the application gives their distance as the slice pitch.
		b.uiRowPitch = uiSlicePitch != 0 ? uiSlicePitch : b.auRegion[0];
		// All layers sit in one z slice, so this pitch just spans them. The row pitch argument
		// plays no part for this type.
		b.uiSlicePitch = b.uiRowPitch * region[1];
		return b;
	}
	b.uiRowPitch = uiRowPitch != 0 ? uiRowPitch : b.auRegion[0];
	// The default builds on the row pitch chosen above, so a padded row pitch carries over: 20
	// bytes a row and 5 rows give 100.
	b.uiSlicePitch = uiSlicePitch != 0 ? uiSlicePitch : b.uiRowPitch * region[1];
	return b;
}

// The extent of a level in each coordinate: width, height (layers of a 1D array), depth (layers of
// a 2D array); 1 where the type has no such coordinate.
void LevelExtent(cl_mem image, uint32_t ui32Level, size_t* puiExtent)
{
	const OCLImageData* d = OCL_GetImageData(image);
	const OCLImageLevel& l = d->psLevels[ui32Level];
	puiExtent[0] = l.ui32Width;
	// Starting from 1 lets BoundsFailure treat all three axes alike: a missing coordinate is 0
	// with an extent of 1, which just fits.
	puiExtent[1] = 1;
	puiExtent[2] = 1;
	switch (image->eObjectType)
	{
		case CL_MEM_OBJECT_IMAGE2D: puiExtent[1] = l.ui32Height; break;
		case CL_MEM_OBJECT_IMAGE3D: puiExtent[1] = l.ui32Height; puiExtent[2] = l.ui32Depth; break;
		// The layer count comes from the image rather than the level, since array layers do not
		// shrink from one mip level to the next as width and height do.
		case CL_MEM_OBJECT_IMAGE2D_ARRAY: puiExtent[1] = l.ui32Height; puiExtent[2] = d->ui32ArraySize; break;
		case CL_MEM_OBJECT_IMAGE1D_ARRAY: puiExtent[1] = d->ui32ArraySize; break;
		default: break;
	}
}

// The origin word that names the mip level, by image type (-1: none).
int MipWord(cl_mem_object_type eType)
{
	// The level follows the last coordinate the type uses: x alone puts it in word 1, x and y in
	// word 2, x, y and z in word 3. In the last case the application's origin has four entries
	// instead of three.
	switch (eType)
	{
		case CL_MEM_OBJECT_IMAGE2D: return 2;
		case CL_MEM_OBJECT_IMAGE3D:
		case CL_MEM_OBJECT_IMAGE2D_ARRAY: return 3;
		case CL_MEM_OBJECT_IMAGE1D: return 1;
		case CL_MEM_OBJECT_IMAGE1D_ARRAY: return 2;
		default: return -1;
	}
}

// The bound checks of one image type, with their texts: as the image an origin and region are
// checked on, and as the destination of a copy, and the text of a destination the type may not be
// copied into.
struct ImageRule
{
	// The key FindImageRule searches by; each type has one row in the table.
	cl_mem_object_type eType;
	const char* pszOrigin;     // an origin coordinate beyond its bound
	const char* pszRegion;     // origin + region beyond
	const char* pszDstShape;   // a destination origin of the wrong shape (null: none checked)
	// Texts for this type as a destination. The source's extents are what gets checked against its
	// bounds.
	const char* pszDstOrigin;
	const char* pszDstRegion;
	const char* pszCopyInto;   // a copy into a destination type this type does not go to
};

// A 1D buffer image as the destination of a copy is checked as a 1D image.
const ImageRule kImageRules[] = {
	{CL_MEM_OBJECT_IMAGE2D, "Origin is outside the bound of image 2D",
	 "Origin + region is outside of the bound of image 2D", "Invalid dst origin of image 2D",
	 "Dst origin is outside the bounds of image 2D type",
	 "Dst origin + region is outside of the bounds of image 2D type", "Invalid image for image 2D to be copied into."},
	{CL_MEM_OBJECT_IMAGE3D, "Origin is outside the bound of image 2D array",
	 "Origin + region is outside of the bound of image 2D array", nullptr,
	 "Dst origin is outside the bounds of image 2D array",
	 "Dst origin + region is outside of the bounds of image 2D array",
	 "Invalid image for image 2D array to be copied into."},
	{CL_MEM_OBJECT_IMAGE2D_ARRAY, "Origin is outside the bound of image 2D array",
	 "Origin + region is outside of the bound of image 2D array", nullptr,
	 "Dst origin is outside the bounds of image 2D array",
	 "Dst origin + region is outside of the bounds of image 2D array",
	 "Invalid image for image 2D array to be copied into."},
	{CL_MEM_OBJECT_IMAGE1D, "Origin is outside the bounds of image 1D",
	 "Origin + region is outside of the bound of image 1D", "Invalid dst origin for image 1D",
	 "Dst origin is outside the bounds of image 1D", "Dst origin + region is outside of the bound of image 1D",
	 "Invalid image for image 1D to be copied into."},
	{CL_MEM_OBJECT_IMAGE1D_ARRAY, "Origin is outside the bound of image 1D array",
	 "Origin + region is outside of the bound of image 1D array", nullptr,
	 "Dst origin is outside the bounds of the image 1D array",
	 "Dst origin + region is outside of the bounds of image 1D array",
	 "Invalid image for image 1D array to be copied into."},
	{CL_MEM_OBJECT_IMAGE1D_BUFFER, "Origin is outside the bound of image 1D buffer",
	 "Origin + region is outside of the bound of image 1D buffer", "Invalid dst origin for image 1D",
	 "Dst origin is outside the bounds of image 1D", "Dst origin + region is outside of the bound of image 1D",
	 "Invalid image for image 1D to be copied into."},
};

// Null means the type takes no part in image transfers, as for a plain buffer.
// OCL_ValidateImageRegion reports that as an error before using any text.
const ImageRule* FindImageRule(cl_mem_object_type eType)
{
	for (const ImageRule& r : kImageRules)
	{
		if (r.eType == eType)
		{
			return &r;
		}
	}
	return nullptr;
}

bool Is2DFamily(cl_mem_object_type eType)
{
	return eType == CL_MEM_OBJECT_IMAGE2D || eType == CL_MEM_OBJECT_IMAGE3D || eType == CL_MEM_OBJECT_IMAGE2D_ARRAY;
}

// Which destination types a copy from an image type goes to. A 1D buffer image is also a row of
// texels: it takes copies from the 1D types (and only those) like a 1D image.
bool MayCopyInto(cl_mem_object_type eFirst, cl_mem_object_type eSecond)
{
	// The first type is the source and the second the destination. A 2D slice may go into a 2D
	// image, a 3D image or a 2D array, which all share the x, y layout.
	if (Is2DFamily(eFirst))
	{
		return Is2DFamily(eSecond);
	}
	if (eFirst == CL_MEM_OBJECT_IMAGE1D_ARRAY)
	{
		return eSecond == CL_MEM_OBJECT_IMAGE1D_ARRAY;
	}
	// What is left is a source of a single row. It may go into any image type, because CopyExtents
	// fixes its height and depth at 1.
	return true;
}

// The shape of a first image's origin and region for its type: null, or the text of a failure.
const char* FirstShapeFailure(cl_mem image, const size_t* origin, const size_t* region, uint32_t m)
{
	// The parameter m is the mip level already read from the origin, or 0 for an image with one
	// level. Comparing the spare origin word with it thus demands 0 on a plain image and permits
	// the level number on a mipmapped one.
	switch (image->eObjectType)
	{
		case CL_MEM_OBJECT_IMAGE2D:
			if (origin[2] != m)
			{
				return "Invalid origin of image 2D";
			}
			return region[2] != 1 ? "Invalid region of image 2D" : nullptr;
		case CL_MEM_OBJECT_IMAGE1D:
			return origin[1] != m || origin[2] != 0 || region[1] != 1 || region[2] != 1
			           ? "Invalid origin or region of image 1D"
			           : nullptr;
		// The third origin word is left alone here, since it may name the mip level of a 1D array.
		case CL_MEM_OBJECT_IMAGE1D_ARRAY:
			return region[2] != 1 ? "Invalid origin or region of image 1D array" : nullptr;
		case CL_MEM_OBJECT_IMAGE1D_BUFFER:
			return origin[2] != 0 || region[1] != 1 || region[2] != 1 ? "Invalid origin or region of image 1D buffer"
			                                                            : nullptr;
		// 3D images and 2D arrays use all three coordinates, so they have no spare word to check;
		// their limits are left to BoundsFailure.
		default: return nullptr;
	}
}

// The shape of a destination origin for its type: true when it holds.
bool DstShapeHolds(cl_mem image, const size_t* origin, uint32_t m)
{
	// Types that return true by default have a null pszDstShape in the table. The two must stay in
	// step, because the caller reads a null text as success.
	switch (image->eObjectType)
	{
		case CL_MEM_OBJECT_IMAGE2D: return origin[2] == m;
		case CL_MEM_OBJECT_IMAGE1D: return origin[1] == m && origin[2] == 0;
		// A buffer image has no mip levels, so both spare words must be 0.
		case CL_MEM_OBJECT_IMAGE1D_BUFFER: return origin[1] == 0 && origin[2] == 0;
		default: return true;
	}
}

// The box at the coordinates of origin with extents puiExtents against level m of the image: null,
// or the text of the first failure (origins first, then their ends, each in x, y, z order).
const char* BoundsFailure(cl_mem image, uint32_t m, const size_t* origin, const size_t* puiExtents,
                          const char* pszOrigin, const char* pszRegion)
{
	size_t auCoords[3], auBound[3];
	OCL_GetImageCoords(image, origin, auCoords);
	LevelExtent(image, m, auBound);
	// An origin equal to the bound passes here and then leaves room for an empty extent only. This
	// loop must finish before the next one, whose subtraction would wrap for an origin beyond the
	// bound.
	for (int i = 0; i < 3; i++)
	{
		if (auCoords[i] > auBound[i])
		{
			return pszOrigin;
		}
	}
	for (int i = 0; i < 3; i++)
	{
		// Subtracting instead of adding keeps a huge extent from wrapping. On a width of 64 with
		// an origin of 60, an extent of 4 fits and 8 is refused, since 8 > 64 - 60.
		if (puiExtents[i] > auBound[i] - auCoords[i])
		{
			return pszRegion;
		}
	}
	return nullptr;
}

// A region as the extents a copy writes: the coordinates the first image's type has.
void CopyExtents(cl_mem image, const size_t* region, size_t* puiExtents)
{
	const cl_mem_object_type eType = image->eObjectType;
	const bool b3 = eType == CL_MEM_OBJECT_IMAGE3D || eType == CL_MEM_OBJECT_IMAGE2D_ARRAY;
	const bool b2 = b3 || eType == CL_MEM_OBJECT_IMAGE2D || eType == CL_MEM_OBJECT_IMAGE1D_ARRAY;
	puiExtents[0] = region[0];
	// An axis the source type lacks counts as 1 whatever the region says, so bound and overlap
	// checks see the same box.
	puiExtents[1] = b2 ? region[1] : 1;
	puiExtents[2] = b3 ? region[2] : 1;
}

} // namespace

// Exposes the YUV-aware size outside the unnamed namespace; CheckHostPitches uses it to work out
// the smallest host row.
size_t OCL_ImagePixelBytes(cl_mem image, size_t uiPixels) { return PixelBytes(OCL_GetImageData(image), uiPixels); }

uint32_t OCL_GetImageOriginMipLevel(cl_mem image, const size_t* origin)
{
	const OCLImageData* d = OCL_GetImageData(image);
	const int iWord = MipWord(image->eObjectType);
	// The origin word may be read only for a mipmapped image. On a plain 3D image or 2D array the
	// application need not supply a fourth entry, so reading it could go past the array.
	if (d == nullptr || d->ui32LevelCount <= 1 || iWord < 0)
	{
		return 0;
	}
	// A plain cast would turn 4294967296 into level 0, which exists. The clamp gives a value that
	// the level check in OCL_ValidateImageRegion rejects.
	return origin[iWord] > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(origin[iWord]);
}

// The destination needs room for four words, and all four are written. The fourth is read from the
// application's origin only where it names a mip level, and is 0 otherwise.
void OCL_CopyImageOrigin(size_t* puiDst, cl_mem image, const size_t* origin)
{
	const OCLImageData* d = OCL_GetImageData(image);
	std::memcpy(puiDst, origin, 3 * sizeof(size_t));
	puiDst[3] = d != nullptr && d->ui32LevelCount > 1 && MipWord(image->eObjectType) == 3 ? origin[3] : 0;
}

// Reduces an origin to real coordinates, with 0 for axes the type lacks. For a mipmapped 2D image,
// {2, 3, 1} gives {2, 3, 0}: the 1 was the level.
void OCL_GetImageCoords(cl_mem image, const size_t* origin, size_t* puiCoords)
{
	puiCoords[0] = origin[0];
	puiCoords[1] = 0;
	puiCoords[2] = 0;
	switch (image->eObjectType)
	{
		case CL_MEM_OBJECT_IMAGE3D:
		case CL_MEM_OBJECT_IMAGE2D_ARRAY: puiCoords[2] = origin[2]; /* fall through */
		case CL_MEM_OBJECT_IMAGE2D:
		case CL_MEM_OBJECT_IMAGE1D_ARRAY: puiCoords[1] = origin[1]; break;
		default: break;
	}
}

// Checks the first image fully and then, if there is one, the second as the destination of a copy.
// The queue must already be known valid, as its context is read for error reports. Later steps of
// a transfer index level tables and copy memory without repeating these checks.
cl_int OCL_ValidateImageRegion(cl_command_queue queue, cl_mem image, cl_mem image2, const size_t* origin,
                               const size_t* origin2, const size_t* region)
{
	if (image == nullptr || origin == nullptr || region == nullptr)
	{
		OCL_Log("Image, Origin or Region are NULL");
		return CL_INVALID_VALUE;
	}
	cl_context context = queue->psContext;
	const OCLImageData* d = OCL_GetImageData(image);
	const uint32_t m = OCL_GetImageOriginMipLevel(image, origin);
	// Must come before the bounds check, which uses m to index the level table.
	if (d != nullptr && m >= d->ui32LevelCount)
	{
		return OCL_NotifyApiError(context, CL_INVALID_MIP_LEVEL, "Origin accessing a mipmap level that does not exist");
	}
	const ImageRule* psRule = FindImageRule(image->eObjectType);
	if (d == nullptr || psRule == nullptr)
	{
		return OCL_NotifyApiError(context, CL_IMAGE_FORMAT_NOT_SUPPORTED, "Invalid image format");
	}
	size_t auExtents[3];
	// The same extents serve both images, so the destination is measured by the shape of the
	// source.
	CopyExtents(image, region, auExtents);
	const char* pszFailure = FirstShapeFailure(image, origin, region, m);
	if (pszFailure == nullptr)
	{
		pszFailure = BoundsFailure(image, m, origin, auExtents, psRule->pszOrigin, psRule->pszRegion);
	}
	if (pszFailure != nullptr)
	{
		return OCL_NotifyApiError(context, CL_INVALID_VALUE, "%s", pszFailure);
	}
	// Reads, writes, fills and buffer copies pass no second image and are done here.
	if (image2 == nullptr)
	{
		return CL_SUCCESS;
	}
	const ImageRule* psRule2 = FindImageRule(image2->eObjectType);
	if (psRule2 == nullptr || origin2 == nullptr)
	{
		return OCL_NotifyApiError(context, CL_INVALID_VALUE, "Unsupported dest image type");
	}
	if (!MayCopyInto(image->eObjectType, image2->eObjectType))
	{
		// The text is that of the source's rule, since it names the type that cannot be copied
		// into the destination.
		return OCL_NotifyApiError(context, CL_INVALID_IMAGE_SIZE, "%s", psRule->pszCopyInto);
	}
	const uint32_t m2 = OCL_GetImageOriginMipLevel(image2, origin2);
	if (m2 >= OCL_GetImageData(image2)->ui32LevelCount)
	{
		return OCL_NotifyApiError(context, CL_INVALID_MIP_LEVEL, "Origin accessing a mipmap level that does not exist");
	}
	// The shape text is taken only when the shape is wrong; a null result goes on to the bounds
	// check.
	pszFailure = DstShapeHolds(image2, origin2, m2) ? nullptr : psRule2->pszDstShape;
	if (pszFailure == nullptr)
	{
		// Every extent is checked, so that a box of several slices never lands in a 2D image.
		pszFailure = BoundsFailure(image2, m2, origin2, auExtents, psRule2->pszDstOrigin, psRule2->pszDstRegion);
	}
	return pszFailure != nullptr ? OCL_NotifyApiError(context, CL_INVALID_VALUE, "%s", pszFailure) : CL_SUCCESS;
}

namespace
{

// The origin of whichever side of a box copy starts at its first byte, such as host memory or the
// tight linear copy.
const size_t kZero[3] = {0, 0, 0};

// Normalised channels take colours in their range (a NaN as 0).
float Clamp01(float v) { return v > 0.0f ? (v > 1.0f ? 1.0f : v) : 0.0f; }
// A NaN fails both the first comparison and the one against -1.0f, and so ends up as 0. A value of
// -3 gives -1.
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
		// Each channel is scaled to the largest value its width holds and placed above the ones
		// before it. For widths of 5, 6 and 5, the colour {1, 0, 1} gives 31 | (31 << 11) = 63519.
		// The fourth colour word is not read.
		ui32Out |= static_cast<uint32_t>(OCL_RoundHalfToEven(Clamp01(f) * static_cast<float>(ui32Max))) << ui32Shift;
		ui32Shift += pui32Bits[c];
	}
	return ui32Out;
}

// The type of v sets how many bytes are written, so the casts in PackChannel decide the channel
// width. Copying bytes puts no alignment demand on the output.
template <typename T>
void Store(uint8_t* pOut, T v)
{
	std::memcpy(pOut, &v, sizeof(v));
}

// A fill colour value as one channel of the given type. Integer channels take the colour as the
// write_imagei / write_imageui of a kernel would store it: saturated to the channel's range, the
// signed types reading it as cl_int4, the unsigned ones as cl_uint4.
void PackChannel(cl_channel_type eType, const void* pvColour, int iChannel, uint8_t* pOut)
{
	// The channel's colour word, read as a float, a signed or an unsigned integer.
	uint32_t u = 0;
	std::memcpy(&u, static_cast<const uint8_t*>(pvColour) + 4 * iChannel, 4);
	float f = 0;
	std::memcpy(&f, &u, 4);
	const auto i = static_cast<int32_t>(u);
	switch (eType)
	{
		case CL_UNORM_INT8: Store(pOut, static_cast<uint8_t>(OCL_RoundHalfToEven(Clamp01(f) * 255.0f))); break;
		// The scale is 127 on both sides of zero, so -1.0 becomes -127 and -128 does not come out
		// of this case.
		case CL_SNORM_INT8: Store(pOut, static_cast<int8_t>(OCL_RoundHalfToEven(Clamp11(f) * 127.0f))); break;
		case CL_UNORM_INT16: Store(pOut, static_cast<uint16_t>(OCL_RoundHalfToEven(Clamp01(f) * 65535.0f))); break;
		case CL_SNORM_INT16: Store(pOut, static_cast<int16_t>(OCL_RoundHalfToEven(Clamp11(f) * 32767.0f))); break;
		// Saturates instead of dropping high bits: 300 becomes 127 and -200 becomes -128.
		case CL_SIGNED_INT8: Store(pOut, static_cast<int8_t>(std::clamp<int32_t>(i, INT8_MIN, INT8_MAX))); break;
		// The same word is read as unsigned here, so a colour written as -1 is 4294967295 and
		// saturates to 255.
		case CL_UNSIGNED_INT8: Store(pOut, static_cast<uint8_t>(std::min<uint32_t>(u, UINT8_MAX))); break;
		case CL_SIGNED_INT16: Store(pOut, static_cast<int16_t>(std::clamp<int32_t>(i, INT16_MIN, INT16_MAX))); break;
		case CL_UNSIGNED_INT16: Store(pOut, static_cast<uint16_t>(std::min<uint32_t>(u, UINT16_MAX))); break;
		// The conversion is given the raw bits of the float, not its value.
		case CL_HALF_FLOAT: Store(pOut, OCL_FloatToHalf(u)); break;
		// 32-bit integer and float channels take the colour word as it is.
		default: Store(pOut, u); break;
	}
}

} // namespace

// Writes one element of the image in its own format and returns its size in bytes, or 0 when the
// format cannot be filled. The output needs room for 16 bytes, the size of four 32-bit channels.
uint32_t OCL_PackFillColour(const cl_image_format* psFormat, const void* pvColour, uint8_t* pui8Out)
{
	const cl_channel_type eType = psFormat->image_channel_data_type;
	const uint32_t ui32Size = OCL_GetChannelTypeSize(eType);
	// These two packed layouts are built as one word. Other uses of a packed type fall through to
	// the refusal below.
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
	// Maps each stored channel to the colour word it takes. The colour is laid out as red, green,
	// blue, alpha, so a format with alpha but no blue must skip to word 3.
	int aiChannels[4] = {0, 1, 2, 3};
	int iCount = 0;
	switch (psFormat->image_channel_order)
	{
		case CL_R: case CL_LUMINANCE: case CL_INTENSITY: iCount = 1; break;
		case CL_A: iCount = 1; aiChannels[0] = 3; break;
		case CL_RG: iCount = 2; break;
		case CL_RA: iCount = 2; aiChannels[1] = 3; break;
		case CL_RGBA: iCount = 4; break;
		// Any other channel order is refused, so a fill never guesses at an ordering it has no
		// mapping for.
		default: return 0;
	}
	for (int c = 0; c < iCount; c++)
	{
		// For CL_RA with 16-bit channels, red goes to byte 0 and alpha, taken from word 3, to byte
		// 2; the element is 4 bytes.
		PackChannel(eType, pvColour, aiChannels[c], pui8Out + c * ui32Size);
	}
	return ui32Size * static_cast<uint32_t>(iCount);
}

// Copies a box of one level into linear memory, where a pitch of 0 means tightly packed. Level,
// origin and region must already have been validated. If the level cannot be opened, the
// destination is left untouched and the error is set.
uint32_t OCL_ReadImageRegion(cl_mem image, uint32_t ui32Level, const size_t* origin, const size_t* region, void* pvDst,
                             size_t uiRowPitch, size_t uiSlicePitch, cl_int* peError)
{
	ImageSurface s;
	if (!OpenSurface(image, ui32Level, &s, peError))
	{
		return 0;
	}
	const ByteBox b = ToBytes(image, origin, region, uiRowPitch, uiSlicePitch);
	OCL_CopyBox(static_cast<uint8_t*>(pvDst), {kZero, b.uiRowPitch, b.uiSlicePitch}, s.pui8Base,
	            {b.auOrigin, s.uiRowPitch, s.uiSlicePitch}, b.auRegion);
	// Set after the pixels were copied, so a failed read does not mark the image as read.
	OCL_SetMemObjHostState(image, OCL_MEM_CPU_READ, 1);
	return 1;
}

// Opens the level, overwrites the box and stores the level again. For a twiddled image this
// converts the whole level twice, however small the box is.
uint32_t OCL_WriteImageRegion(cl_mem image, uint32_t ui32Level, const size_t* origin, const size_t* region,
                              const void* pvSrc, size_t uiRowPitch, size_t uiSlicePitch, cl_int* peError)
{
	ImageSurface s;
	if (!OpenSurface(image, ui32Level, &s, peError))
	{
		return 0;
	}
	const ByteBox b = ToBytes(image, origin, region, uiRowPitch, uiSlicePitch);
	OCL_CopyBox(s.pui8Base, {b.auOrigin, s.uiRowPitch, s.uiSlicePitch}, static_cast<const uint8_t*>(pvSrc),
	            {kZero, b.uiRowPitch, b.uiSlicePitch}, b.auRegion);
	// The copy may have gone to staging, so the write is not complete until the store succeeds.
	return StoreSurface(&s, peError) ? 1 : 0;
}

// Brings the device copy of a host-pointer image up to date with the application's memory. It
// returns 1 when there is nothing to upload, and 0 on failure or for an image with another kind of
// storage.
uint32_t OCL_CopyHostImageToDevice(cl_mem image)
{
	cl_mem psOwner = OCL_MemObjShadowOwner(image);
	// When the shadow belongs to another object, that object's buffer copy must be refreshed
	// instead, since the image has no device copy of its own.
	if (psOwner != image)
	{
		return OCL_CopyHostBufferToDevice(psOwner);
	}
	if (image->eStorage != OCL_MEM_STORAGE_HOST_PTR || !OCL_GetMemObjHostState(image, OCL_MEM_HOST_DIRTY))
	{
		return image->eStorage == OCL_MEM_STORAGE_HOST_PTR ? 1 : 0;
	}
	cl_int eError = CL_SUCCESS;
	ImageSurface s;
	// Opened as a shadow so that the surface is the device storage. Without the flag both sides of
	// the copy would be the host pointer.
	if (image->pvCpuAddr == nullptr || !OpenSurface(image, 0, &s, &eError, true))
	{
		return 0;
	}
	const OCLImageData* d = s.psData;
	size_t auExtent[3];
	LevelExtent(image, 0, auExtent);
	// The extent of level 0 serves as the region, so the whole image is copied. ToBytes picks the
	// host slice pitch for the rows of a 1D array.
	const ByteBox b = ToBytes(image, kZero, auExtent, d->ui32HostRowPitch, d->ui32HostSlicePitch);
	OCL_CopyBox(s.pui8Base, {kZero, s.uiRowPitch, s.uiSlicePitch}, static_cast<const uint8_t*>(image->pvHostPtr),
	            {kZero, b.uiRowPitch, b.uiSlicePitch}, b.auRegion);
	if (!StoreSurface(&s, &eError))
	{
		return 0;
	}
	// Cleared after the store has succeeded, so that a failed upload leaves the flag set and a
	// later call tries again.
	OCL_SetMemObjHostState(image, OCL_MEM_HOST_DIRTY, 0);
	// The shadow path of StoreSurface leaves this flag alone, so it is set here, except for images
	// that kernels may only write.
	if (!(image->uiFlags & CL_MEM_WRITE_ONLY))
	{
		OCL_SetMemObjHostState(image, OCL_MEM_CPU_WRITTEN, 1);
	}
	return 1;
}

// The reverse of OCL_CopyHostImageToDevice: brings kernel results back into the application's
// memory and, if asked, gives up the device storage afterwards.
uint32_t OCL_CopyDeviceImageToHost(cl_mem image, uint32_t bReleaseShadow)
{
	// The device copy of an image on a host-pointer buffer is the buffer's, and stays the buffer's.
	cl_mem psOwner = OCL_MemObjShadowOwner(image);
	if (psOwner != image)
	{
		return OCL_CopyDeviceBufferToHost(psOwner, 0);
	}
	if (image->eStorage != OCL_MEM_STORAGE_HOST_PTR)
	{
		return 0;
	}
	// A clean shadow needs no copy, but the call still goes on to the release step below.
	if (OCL_GetMemObjHostState(image, OCL_MEM_DEVICE_DIRTY) && image->pvCpuAddr != nullptr)
	{
		cl_int eError = CL_SUCCESS;
		ImageSurface s;
		if (!OpenSurface(image, 0, &s, &eError, true))
		{
			return 0;
		}
		const OCLImageData* d = s.psData;
		size_t auExtent[3];
		LevelExtent(image, 0, auExtent);
		const ByteBox b = ToBytes(image, kZero, auExtent, d->ui32HostRowPitch, d->ui32HostSlicePitch);
		OCL_CopyBox(static_cast<uint8_t*>(image->pvHostPtr), {kZero, b.uiRowPitch, b.uiSlicePitch}, s.pui8Base,
		            {kZero, s.uiRowPitch, s.uiSlicePitch}, b.auRegion);
		// Cleared after the copy. While it is set, OpenSurface comes back here each time the host
		// pointer is opened.
		OCL_SetMemObjHostState(image, OCL_MEM_DEVICE_DIRTY, 0);
		if (!(image->uiFlags & CL_MEM_READ_ONLY))
		{
			OCL_SetMemObjHostState(image, OCL_MEM_CPU_READ, 1);
		}
	}
	// Comes after the copy back, since releasing the storage first would lose what kernels wrote.
	if (bReleaseShadow && image->psAlloc != nullptr)
	{
		OCL_ReleaseMemObjStorage(image);
	}
	return 1;
}

namespace
{

// Turns one recorded command into reads and writes of image regions. Image reads and writes work
// directly on host memory, while the rest pass through a temporary linear buffer.
uint32_t RunImageTransfer(int32_t eCommandType, const OCLTransferData* d, cl_int* peError)
{
	// The levels were checked against the images when the command was enqueued.
	const auto Level = [](size_t uiLevel) { return static_cast<uint32_t>(uiLevel); };
	switch (eCommandType)
	{
		// The image is the source, yet its level is in uDstMipLevel, because EnqueueReadWriteImage
		// records the level beside the host-side pitches.
		case OCL_COMMAND_READ_IMAGE:
			return OCL_ReadImageRegion(d->psSrcMem, Level(d->uDstMipLevel), d->auSrcOrigin, d->auRegion, d->pvDstHost,
			                           d->uDstRowPitch, d->uDstSlicePitch, peError);
		// As with reads, the level sits on the host's side of the record: uSrcMipLevel belongs to
		// the destination image here.
		case OCL_COMMAND_WRITE_IMAGE:
			return OCL_WriteImageRegion(d->psDstMem, Level(d->uSrcMipLevel), d->auDstOrigin, d->auRegion, d->pvSrcHost,
			                            d->uSrcRowPitch, d->uSrcSlicePitch, peError);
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
		// The source is read out completely before the destination is written, and a failed read
		// skips the write. The pitches of 0 make both calls agree on a tight layout.
		case OCL_COMMAND_COPY_IMAGE:
			return OCL_ReadImageRegion(d->psSrcMem, Level(d->uSrcMipLevel), d->auSrcOrigin, d->auRegion, linear.data(),
			                           0, 0, peError) &&
			       OCL_WriteImageRegion(d->psDstMem, Level(d->uDstMipLevel), d->auDstOrigin, d->auRegion, linear.data(),
			                            0, 0, peError);
		case OCL_COMMAND_FILL_IMAGE:
		{
			const size_t uiElement = d->uPatternSize;
			// Repeats whole elements only: a 4-byte pattern fills 64 bytes in 16 steps. The test
			// against 0 also ends the loop at once for an empty pattern, with which k would not
			// advance.
			for (size_t k = 0; uiElement != 0 && k + uiElement <= uiBytes; k += uiElement)
			{
				std::memcpy(&linear[k], d->aui8Pattern, uiElement);
			}
			return OCL_WriteImageRegion(d->psDstMem, Level(d->uDstMipLevel), d->auDstOrigin, d->auRegion, linear.data(),
			                            0, 0, peError);
		}
		case OCL_COMMAND_COPY_IMAGE_TO_BUFFER:
		{
			// The buffer side is seen as a single row of uiBytes bytes, starting at the byte
			// offset recorded in the first origin word.
			const size_t auOrigin[3] = {d->auDstOrigin[0], 0, 0};
			const size_t auRegion[3] = {uiBytes, 1, 1};
			return OCL_ReadImageRegion(d->psSrcMem, Level(d->uSrcMipLevel), d->auSrcOrigin, d->auRegion, linear.data(),
			                           0, 0, peError) &&
			       OCL_SimulateWriteBufferRect(d->psDstMem, linear.data(), auOrigin, kZero, auRegion, uiBytes, uiBytes,
			                                   uiBytes, uiBytes, peError);
		}
		case OCL_COMMAND_COPY_BUFFER_TO_IMAGE:
		{
			const size_t auOrigin[3] = {d->auSrcOrigin[0], 0, 0};
			const size_t auRegion[3] = {uiBytes, 1, 1};
			// The buffer is read first, and a failure there leaves the image unwritten.
			return OCL_SimulateReadBufferRect(linear.data(), d->psSrcMem, auOrigin, kZero, auRegion, uiBytes, uiBytes,
			                                  uiBytes, uiBytes, peError) &&
			       OCL_WriteImageRegion(d->psDstMem, Level(d->uDstMipLevel), d->auDstOrigin, d->auRegion, linear.data(),
			                            0, 0, peError);
		}
		default:
			*peError = CL_INVALID_OPERATION;
			return 0;
	}
}

}  // namespace

uint32_t OCL_SimulateImageTransfer(int32_t eCommandType, const OCLTransferData* d, cl_int* peError)
{
	// The images are CPU storage like buffers: an image on a gralloc buffer is reached under that
	// buffer's lock, and only once it is acquired. (A buffer side locks itself.)
	const bool bSrcImage = eCommandType == OCL_COMMAND_READ_IMAGE || eCommandType == OCL_COMMAND_COPY_IMAGE ||
	                       eCommandType == OCL_COMMAND_COPY_IMAGE_TO_BUFFER;
	const bool bDstImage = eCommandType == OCL_COMMAND_WRITE_IMAGE || eCommandType == OCL_COMMAND_COPY_IMAGE ||
	                       eCommandType == OCL_COMMAND_FILL_IMAGE || eCommandType == OCL_COMMAND_COPY_BUFFER_TO_IMAGE;
	OCLStorageLocks sLocks(peError);
	// When both sides are the same image it is locked once, through the source test.
	if ((bSrcImage && !sLocks.Lock(d->psSrcMem)) ||
	    (bDstImage && !(bSrcImage && d->psDstMem == d->psSrcMem) && !sLocks.Lock(d->psDstMem)))
	{
		return 0;
	}
	if (!RunImageTransfer(eCommandType, d, peError))
	{
		return 0;
	}
	// The result of the release is the result of the command, so a transfer whose pixels were
	// copied can still fail here.
	return sLocks.Release();
}

namespace
{

// Gathers what OCL_EnqueueFrame needs to know about a command. Each memory object is paired with
// the message for a failure to add it to the command's list; a command with one object leaves the
// second pair null.
OCLEnqueueDesc Desc(int32_t eType, bool bBlocking, const char* pszBlockingFlush, cl_mem a, const char* pszAppendA,
                    cl_mem b = nullptr, const char* pszAppendB = nullptr)
{
	return {eType, bBlocking, pszBlockingFlush, g_szOCLSetupFailed, {a, b}, {pszAppendA, pszAppendB}, true};
}

constexpr char kAppendImage[] = "Failed to add image to command's mem object list.";
constexpr char kAppendSourceImage[] = "Failed to add source image to command's mem object list.";
constexpr char kAppendDestinationImage[] = "Failed to add destination image to command's mem object list.";

// Runs first in every check callback here, since the queue's context may be read only once the
// queue is known valid. For the same reason it logs instead of notifying a context.
cl_int CheckQueue(cl_command_queue queue)
{
	if (!OCL_IsCommandQueueValid(queue))
	{
		OCL_Log("Invalid command queue");
		return CL_INVALID_COMMAND_QUEUE;
	}
	return CL_SUCCESS;
}

// A valid object given as an image: not a buffer, of the queue's context.
cl_int CheckImageKind(cl_context context, cl_mem image)
{
	// The type is tested ahead of the context, so a buffer given as an image is reported as the
	// wrong object even if its context differs too.
	if (image->eObjectType == CL_MEM_OBJECT_BUFFER)
	{
		return OCL_NotifyApiError(context, CL_INVALID_MEM_OBJECT, "Image is in fact a buffer");
	}
	if (image->psContext != context)
	{
		return OCL_NotifyApiError(context, CL_INVALID_CONTEXT, "The context for command queue and image do not match");
	}
	return CL_SUCCESS;
}

// The host pitches of a read or write, checked and defaulted in place.
cl_int CheckHostPitches(cl_context context, cl_mem image, const size_t* region, size_t* puiRowPitch,
                        size_t* puiSlicePitch)
{
	// The pitches are updated through the pointers, so the caller goes on to record the defaulted
	// values. For a region of {16, 8, 2} with 4-byte elements, zeros become a row pitch of 64 and
	// a slice pitch of 512.
	const cl_mem_object_type eType = image->eObjectType;
	const bool b1DArray = eType == CL_MEM_OBJECT_IMAGE1D_ARRAY;
	// A slice pitch has no meaning for a type without layers or slices, so anything but 0 is
	// refused. It then stays 0, and ToBytes derives one when the transfer runs.
	if (!OCL_IsLayeredImageType(eType) && *puiSlicePitch != 0)
	{
		return CL_INVALID_VALUE;
	}
	const size_t uiRowBytes = OCL_ImagePixelBytes(image, region[0]);
	if (*puiRowPitch == 0)
	{
		*puiRowPitch = uiRowBytes;
	}
	else if (*puiRowPitch < uiRowBytes)
	{
		return OCL_NotifyApiError(context, CL_INVALID_VALUE,
		                          "Row pitch must be greater than or equal to image width * element size");
	}
	// For a 1D array each layer is one row, so the smallest slice is a row pitch. For other types
	// it is a row pitch times the height.
	size_t uiMinSlice = *puiRowPitch;
	// An overflowing product is not reported at once: bSliceFits turns false, which skips the
	// comparison below and leads to the refusal at the end.
	const bool bSliceFits = b1DArray || !__builtin_mul_overflow(*puiRowPitch, region[1], &uiMinSlice);
	if (OCL_IsLayeredImageType(eType) && *puiSlicePitch == 0)
	{
		*puiSlicePitch = uiMinSlice;
	}
	else if (OCL_IsLayeredImageType(eType) && bSliceFits && *puiSlicePitch < uiMinSlice)
	{
		return OCL_NotifyApiError(context, CL_INVALID_VALUE,
		                          "Slice pitch must be greater than or equal to row pitch * image height");
	}
	// The host bytes the pitches span must lie in the address space: a 1D array's layers lie a slice
	// pitch apart.
	const size_t auHostBox[3] = {uiRowBytes, region[1], b1DArray ? 1 : region[2]};
	size_t uiLast = 0;
	// An empty region touches no host bytes and is accepted without working out a last byte.
	// Otherwise the address of the last byte must be representable for the box and pitches.
	if (bSliceFits && (uiRowBytes == 0 || region[1] == 0 || region[2] == 0 ||
	                   OCL_RectLastByte(kZero, auHostBox, b1DArray ? *puiSlicePitch : *puiRowPitch, *puiSlicePitch,
	                                    &uiLast)))
	{
		return CL_SUCCESS;
	}
	OCL_Log("Invalid row or slice pitch");
	return CL_INVALID_VALUE;
}

void Copy3(size_t* pDst, const size_t* pSrc) { std::memcpy(pDst, pSrc, 3 * sizeof(size_t)); }

// Two boxes of one level of an image share a texel.
bool BoxesOverlap(cl_mem image, const size_t* a, const size_t* b, const size_t* region)
{
	size_t auA[3], auB[3], auExtents[3];
	OCL_GetImageCoords(image, a, auA);
	OCL_GetImageCoords(image, b, auB);
	CopyExtents(image, region, auExtents);
	for (int i = 0; i < 3; i++)
	{
		// Being apart on one axis is enough to keep the boxes disjoint. With a width of 8, boxes
		// at x = 0 and x = 8 merely touch: 8 >= 0 + 8. The sums cannot wrap, as both boxes have
		// passed the bounds check.
		if (auA[i] >= auB[i] + auExtents[i] || auB[i] >= auA[i] + auExtents[i])
		{
			return false;
		}
	}
	return true;
}

// Serves both directions, with bRead choosing the command, the access flags and which side of the
// record is filled. The callbacks capture the parameters by reference, so they may run only while
// this call is active.
cl_int EnqueueReadWriteImage(cl_command_queue queue, cl_mem image, cl_bool blocking, const size_t* origin,
                             const size_t* region, size_t row_pitch, size_t slice_pitch, const void* ptr,
                             cl_uint num_events, const cl_event* wait_list, cl_event* event, bool bRead)
{
	return OCL_EnqueueFrame(
		queue, num_events, wait_list, event,
		Desc(bRead ? OCL_COMMAND_READ_IMAGE : OCL_COMMAND_WRITE_IMAGE, blocking != CL_FALSE,
		     bRead ? "Failed implicit flush before blocking read." : "Failed implicit flush before blocking write.",
		     image, kAppendImage),
		[&]() -> cl_int {
			cl_int eError = CheckQueue(queue);
			if (eError != CL_SUCCESS)
			{
				return eError;
			}
			cl_context context = queue->psContext;
			if (!OCL_IsMemObjValid(image, context, &eError))
			{
				OCL_Log("Invalid image");
				return eError;
			}
			// Each check stores its code in eError and the chain stops at the first failure, so
			// the code returned belongs to the check that failed.
			if ((eError = CheckImageKind(context, image)) != CL_SUCCESS ||
			    (eError = OCL_CheckEnqueueWaitList(queue, num_events, wait_list)) != CL_SUCCESS)
			{
				return eError;
			}
			if (ptr == nullptr)
			{
				return OCL_NotifyApiError(context, CL_INVALID_VALUE, "Destination pointer cannot be NULL");
			}
			// A read is refused on images the host may only write, a write on images it may only
			// read, and both on images with no host access.
			const cl_mem_flags uiDenied = bRead ? (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS)
			                                    : (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS);
			if (image->uiFlags & uiDenied)
			{
				OCL_Log(bRead ? "Can't enqueue read from unreadable image" : "Can't enqueue write from unwritable image");
				return CL_INVALID_OPERATION;
			}
			if ((eError = OCL_ValidateImageRegion(queue, image, nullptr, origin, nullptr, region)) != CL_SUCCESS)
			{
				return eError;
			}
			// Runs last, as it relies on a non-null region and a valid image. The captured pitches
			// are changed in place, and the next callback records the new values.
			return CheckHostPitches(context, image, region, &row_pitch, &slice_pitch);
		},
		[&](OCLTransferData* d, OCLCommand*) {
			Copy3(d->auRegion, region);
			const uint32_t m = OCL_GetImageOriginMipLevel(image, origin);
			if (bRead)
			{
				d->psSrcMem = image;
				OCL_CopyImageOrigin(d->auSrcOrigin, image, origin);
				// The const is removed for reads only, whose pointer came in as a plain void*
				// through VLT_clEnqueueReadImage.
				d->pvDstHost = const_cast<void*>(ptr);
				d->uDstRowPitch = row_pitch;
				d->uDstSlicePitch = slice_pitch;
				// Stored on the destination side although the image is the source;
				// RunImageTransfer reads it from the same field, so the two must change together.
				d->uDstMipLevel = m;
			}
			else
			{
				d->psDstMem = image;
				OCL_CopyImageOrigin(d->auDstOrigin, image, origin);
				d->pvSrcHost = ptr;
				d->uSrcRowPitch = row_pitch;
				d->uSrcSlicePitch = slice_pitch;
				d->uSrcMipLevel = m;
			}
			d->bBlocking = blocking != CL_FALSE ? 1 : 0;
		});
}

// The checks of the copies between an image and a buffer, in order.
cl_int CheckImageAndBuffer(cl_command_queue queue, cl_mem image, cl_mem buffer, const size_t* origin,
                           const size_t* region, size_t uiOffset, cl_uint num_events, const cl_event* wait_list,
                           const char* pszTooSmall)
{
	// Shared by both directions of copy, with the image and the buffer passed by role and not as
	// source and destination. The origin and region belong to the image, and uiOffset is in bytes
	// of the buffer.
	cl_int eError = CheckQueue(queue);
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	cl_context context = queue->psContext;
	if (!OCL_IsMemObjValid(image, nullptr, &eError))
	{
		return OCL_NotifyApiError(context, eError, "Invalid image");
	}
	if (!OCL_IsMemObjValid(buffer, nullptr, &eError))
	{
		return OCL_NotifyApiError(context, eError, "Invalid buffer");
	}
	if (OCL_IsMisalignedSubBuffer(buffer))
	{
		OCL_Log("Source mem object is a mis-aligned sub-buffer");
		return CL_MISALIGNED_SUB_BUFFER_OFFSET;
	}
	// Catches swapped arguments before the image is validated as one, for a buffer has no image
	// data to check against.
	if (image->eObjectType == CL_MEM_OBJECT_BUFFER || buffer->eObjectType != CL_MEM_OBJECT_BUFFER)
	{
		return OCL_NotifyApiError(context, CL_INVALID_MEM_OBJECT,
		                          "Buffer used where a image should have been (or vice versa)");
	}
	if (image->psContext != context || buffer->psContext != context)
	{
		return OCL_NotifyApiError(context, CL_INVALID_CONTEXT,
		                          "The context for command queue and image/buffer do not match");
	}
	if ((eError = OCL_CheckEnqueueWaitList(queue, num_events, wait_list)) != CL_SUCCESS ||
	    (eError = OCL_ValidateImageRegion(queue, image, nullptr, origin, nullptr, region)) != CL_SUCCESS)
	{
		return eError;
	}
	// The region's bytes as the image holds them (1.5 a pixel for YUV), without wrap-around.
	size_t uiBytes = 0;
	// The size is compared first so that the subtraction cannot wrap. In a buffer of 1024 bytes, a
	// region of 256 may start at offset 768 but not at 769.
	if (!RegionBytes(image, region, &uiBytes) || uiBytes > buffer->uiSize || uiOffset > buffer->uiSize - uiBytes)
	{
		return OCL_NotifyApiError(context, CL_INVALID_VALUE, "%s", pszTooSmall);
	}
	return CL_SUCCESS;
}

} // namespace

cl_int VLT_clEnqueueReadImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_read, const size_t* origin,
                              const size_t* region, size_t row_pitch, size_t slice_pitch, void* ptr,
                              cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event)
{
	// The final argument selects the direction; everything else is shared with the write call.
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
		Desc(OCL_COMMAND_COPY_IMAGE, false, nullptr, src_image, kAppendSourceImage, dst_image, kAppendDestinationImage),
		[&]() -> cl_int {
			cl_int eError = CheckQueue(command_queue);
			if (eError != CL_SUCCESS)
			{
				return eError;
			}
			cl_context context = command_queue->psContext;
			if (!OCL_IsMemObjValid(src_image, nullptr, &eError) || !OCL_IsMemObjValid(dst_image, nullptr, &eError))
			{
				OCL_Log("Invalid image");
				return eError;
			}
			if ((eError = CheckImageKind(context, src_image)) != CL_SUCCESS ||
			    (eError = CheckImageKind(context, dst_image)) != CL_SUCCESS)
			{
				return eError;
			}
			// The kind checks above have ruled out buffers, so both objects have image data to
			// compare.
			const OCLImageData* s = OCL_GetImageData(src_image);
			const OCLImageData* d = OCL_GetImageData(dst_image);
			// The copy moves raw bytes with no conversion, so order and channel type must both be
			// equal for the pixels to keep their meaning.
			if (s->sFormat.image_channel_order != d->sFormat.image_channel_order ||
			    s->sFormat.image_channel_data_type != d->sFormat.image_channel_data_type)
			{
				return OCL_NotifyApiError(context, CL_IMAGE_FORMAT_MISMATCH,
				                          "Source and destination image formats do not match");
			}
			if ((eError = OCL_CheckEnqueueWaitList(command_queue, num_events_in_wait_list, event_wait_list)) !=
			        CL_SUCCESS ||
			    (eError = OCL_ValidateImageRegion(command_queue, src_image, dst_image, src_origin, dst_origin,
			                                      region)) != CL_SUCCESS)
			{
				return eError;
			}
			// Boxes on different levels of one image never share a texel.
			if (src_image == dst_image &&
			    OCL_GetImageOriginMipLevel(src_image, src_origin) == OCL_GetImageOriginMipLevel(dst_image, dst_origin) &&
			    BoxesOverlap(src_image, src_origin, dst_origin, region))
			{
				return OCL_NotifyApiError(context, CL_MEM_COPY_OVERLAP, "Source and destination regions overlap");
			}
			return CL_SUCCESS;
		},
		[&](OCLTransferData* d, OCLCommand*) {
			d->psSrcMem = src_image;
			d->psDstMem = dst_image;
			OCL_CopyImageOrigin(d->auSrcOrigin, src_image, src_origin);
			OCL_CopyImageOrigin(d->auDstOrigin, dst_image, dst_origin);
			Copy3(d->auRegion, region);
			// Recorded on the side each image is on, unlike plain reads and writes, which keep the
			// level on the host's side.
			d->uSrcMipLevel = OCL_GetImageOriginMipLevel(src_image, src_origin);
			d->uDstMipLevel = OCL_GetImageOriginMipLevel(dst_image, dst_origin);
		});
}

cl_int VLT_clEnqueueFillImage(cl_command_queue command_queue, cl_mem image, const void* fill_color,
                              const size_t* origin, const size_t* region, cl_uint num_events_in_wait_list,
                              const cl_event* event_wait_list, cl_event* event)
{
	// Holds the packed colour between the two callbacks: the check fills it in and the recording
	// callback copies it, so they must run in that order. Four channels of 4 bytes need all 16
	// bytes.
	uint8_t aui8Element[16] = {};
	uint32_t ui32Element = 0;
	OCLEnqueueDesc sDesc = Desc(OCL_COMMAND_FILL_IMAGE, false, nullptr, image,
	                            "Failed to add image to command's mem obj list.");
	// The check callback below does not call OCL_CheckEnqueueWaitList as the other commands here
	// do, and the descriptor says so.
	sDesc.bChecksWaitList = false;
	return OCL_EnqueueFrame(
		command_queue, num_events_in_wait_list, event_wait_list, event, sDesc,
		[&]() -> cl_int {
			cl_int eError = CheckQueue(command_queue);
			if (eError != CL_SUCCESS)
			{
				return eError;
			}
			cl_context context = command_queue->psContext;
			if (!OCL_IsMemObjValid(image, nullptr, &eError))
			{
				return OCL_NotifyApiError(context, eError, "Invalid image");
			}
			if ((eError = CheckImageKind(context, image)) != CL_SUCCESS)
			{
				return eError;
			}
			if (fill_color == nullptr)
			{
				return OCL_NotifyApiError(context, CL_INVALID_VALUE, "fill_color should not be NULL.");
			}
			if ((eError = OCL_ValidateImageRegion(command_queue, image, nullptr, origin, nullptr, region)) !=
			    CL_SUCCESS)
			{
				return eError;
			}
			// The colour is packed during the checks because only then is it known whether the
			// format can be filled. It follows validation, which establishes that the image has
			// data.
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
			OCL_CopyImageOrigin(d->auDstOrigin, image, origin);
			Copy3(d->auRegion, region);
			d->uDstMipLevel = OCL_GetImageOriginMipLevel(image, origin);
			// All 16 bytes are copied, with zeros beyond the element; uPatternSize tells the fill
			// how many of them to repeat.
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
		Desc(OCL_COMMAND_COPY_IMAGE_TO_BUFFER, false, nullptr, src_image, kAppendSourceImage, dst_buffer,
		     "Failed to add destination buffer to command's mem object list."),
		[&]() -> cl_int {
			return CheckImageAndBuffer(command_queue, src_image, dst_buffer, src_origin, region, dst_offset,
			                           num_events_in_wait_list, event_wait_list,
			                           "Dest buffer size is smaller than the source image");
		},
		[&](OCLTransferData* d, OCLCommand*) {
			d->psSrcMem = src_image;
			d->psDstMem = dst_buffer;
			OCL_CopyImageOrigin(d->auSrcOrigin, src_image, src_origin);
			d->uSrcMipLevel = OCL_GetImageOriginMipLevel(src_image, src_origin);
			// Only the first origin word is used for a buffer, and it holds a byte offset and not
			// a pixel coordinate.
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
		Desc(OCL_COMMAND_COPY_BUFFER_TO_IMAGE, false, nullptr, src_buffer,
		     "Failed to add source buffer to command's mem object list.", dst_image, kAppendDestinationImage),
		[&]() -> cl_int {
			// The image goes first although it is the destination, because the helper takes its
			// arguments by role.
			return CheckImageAndBuffer(command_queue, dst_image, src_buffer, dst_origin, region, src_offset,
			                           num_events_in_wait_list, event_wait_list,
			                           "Destination image size is smaller than source buffer size");
		},
		[&](OCLTransferData* d, OCLCommand*) {
			d->psSrcMem = src_buffer;
			d->psDstMem = dst_image;
			// A byte offset into the buffer, which RunImageTransfer uses as the start of its
			// single row.
			d->auSrcOrigin[0] = src_offset;
			OCL_CopyImageOrigin(d->auDstOrigin, dst_image, dst_origin);
			d->uDstMipLevel = OCL_GetImageOriginMipLevel(dst_image, dst_origin);
			Copy3(d->auRegion, region);
		});
}
