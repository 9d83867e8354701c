// Images: formats, layout, creation, queries and the accessors. See ocl_image.h.
#include "opencl/runtime/ocl_image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_devmem.h"
#include "opencl/runtime/ocl_egl.h"
#include "opencl/runtime/ocl_frame.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_log.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_simulate.h"
#include "opencl/texture/vlt_twiddle.h"
#include "hwcommon/pixfmt.h"
#include "hwcommon/sizing.h"
#include "vltegl.h"

namespace
{

// Both flags bring host data described by a single row pitch and slice pitch, which can fill one
// level only. OCL_CreateImage therefore refuses either of them for an image with more levels.
constexpr cl_mem_flags kHostPtrFlags = CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR;
// In bytes, for the row pitch of a 2D image on a buffer. A row of 100 four-byte pixels is 400
// bytes, which leaves 16 over 64 and is refused as an explicit pitch; 448 passes.
constexpr uint32_t kDevicePitchAlign = 64;
// The largest image storage: its size and offsets must fit the 32-bit layout fields and size_t.
constexpr uint64_t kMaxImageBytes = SIZE_MAX < 0xFFFFFFFFu ? SIZE_MAX : 0xFFFFFFFFu;

// The supported formats: three orders with ten types, luminance with four, then the YUV pair.
// Read-only 2D images get all of them, other images all but the YUV pair: a YUV image is made as
// a 2D image only, and only for kernels to read.
constexpr size_t kFormatCountWithYUV = 36;
// Three orders by ten types plus four luminance formats make 34. The shorter list is the front
// part of the longer one, so the YUV pair must stay at the end of SupportedFormats.
constexpr size_t kFormatCount = 34;
// Used twice: it builds the supported list, and its index picks the column in kMainRows. Changing
// the order here without moving the codes there would give formats the wrong pixel-format code.
const cl_channel_type kMainTypes[] = {CL_UNORM_INT8,   CL_UNORM_INT16,    CL_SIGNED_INT8,    CL_SIGNED_INT16,
                                      CL_SIGNED_INT32, CL_UNSIGNED_INT8,  CL_UNSIGNED_INT16, CL_UNSIGNED_INT32,
                                      CL_HALF_FLOAT,   CL_FLOAT};

// Built on the first call and kept; C++ makes the first run of a local static's initialiser
// exclusive between threads. The two format counts are kept apart from it as constants, so a
// format added here needs them changed too: CopyFormats reads as many entries as the count says.
const std::vector<cl_image_format>& SupportedFormats()
{
	static const std::vector<cl_image_format> s_asFormats = [] {
		std::vector<cl_image_format> v;
		for (cl_channel_order eOrder : {CL_RGBA, CL_R, CL_RG})
		{
			for (cl_channel_type eType : kMainTypes)
			{
				v.push_back({eOrder, eType});
			}
		}
		for (cl_channel_type eType : {CL_UNORM_INT8, CL_UNORM_INT16, CL_HALF_FLOAT, CL_FLOAT})
		{
			v.push_back({CL_LUMINANCE, eType});
		}
		v.push_back({CL_NV21, CL_UNORM_INT8});
		v.push_back({CL_YV12, CL_UNORM_INT8});
		return v;
	}();
	return s_asFormats;
}

// Offered for read-only access alone, and kept out of the list that clGetSupportedImageFormats
// returns. OCL_ValidateImageFormat tries them after that list.
const cl_image_format kExtraFormats[] = {{CL_RGB, CL_UNORM_SHORT_565}, {CL_RGB, CL_UNORM_INT_101010}};

// Pixel-format codes: the luminance-like orders by six types, the others by ten.
const cl_channel_type kLumTypes[] = {CL_UNORM_INT8, CL_UNORM_INT16, CL_SNORM_INT8, CL_SNORM_INT16, CL_HALF_FLOAT, CL_FLOAT};
struct LumRow
{
	cl_channel_order eOrder;
	// Column i belongs to kLumTypes[i], so CL_LUMINANCE with CL_FLOAT, at index 5, gives 152.
	uint32_t aui32Codes[6];
};
const LumRow kLumRows[] = {{CL_INTENSITY, {148, 135, 78, 72, 149, 150}}, {CL_LUMINANCE, {134, 135, 78, 72, 151, 152}}};
struct MainRow
{
	cl_channel_order eOrder;
	// Column i belongs to kMainTypes[i].
	uint32_t aui32Codes[10];
};
// CL_RGBA with CL_FLOAT is the last column and gives 2. The CL_RG and CL_RA rows are equal, so a
// channel order cannot be recovered from a code.
const MainRow kMainRows[] = {
	{CL_A, {81, 142, 79, 73, 53, 77, 71, 52, 154, 155}},   {CL_R, {75, 70, 79, 73, 53, 77, 71, 52, 67, 51}},
	{CL_RG, {61, 45, 65, 48, 19, 63, 46, 18, 44, 17}},     {CL_RA, {61, 45, 65, 48, 19, 63, 46, 18, 44, 17}},
	{CL_RGBA, {31, 11, 35, 14, 4, 33, 12, 3, 10, 2}},
};
// For formats that are looked up as a whole pair of order and type, with no row of types.
struct OtherRow
{
	cl_image_format sFormat;
	uint32_t ui32Code;
};
const OtherRow kOtherRows[] = {{{CL_RGB, CL_UNORM_SHORT_565}, 84},
                               {{CL_RGB, CL_UNORM_SHORT_555}, 38},
                               {{CL_RGB, CL_UNORM_INT_101010}, 29},
                               {{CL_NV21, CL_UNORM_INT8}, OCL_PIXFMT_NV21},
                               {{CL_YV12, CL_UNORM_INT8}, OCL_PIXFMT_YV12}};

bool SameFormat(const cl_image_format& a, const cl_image_format& b)
{
	return a.image_channel_order == b.image_channel_order && a.image_channel_data_type == b.image_channel_data_type;
}

// True when at least one of the bits is set, not only when all are; callers pass several bits to
// ask for either.
bool Has(cl_mem_flags flags, cl_mem_flags bits) { return (flags & bits) != 0; }

// The lists follow the kernels' access, not the host's: flags without an access bit mean
// CL_MEM_READ_WRITE, so only CL_MEM_READ_ONLY picks the read-only lists.
bool IsReadOnlyAccess(cl_mem_flags flags) { return Has(flags, CL_MEM_READ_ONLY); }

// The length of the list of an image type for these flags (checked).
size_t SupportedFormatCount(cl_mem_flags flags, cl_mem_object_type eType)
{
	return IsReadOnlyAccess(flags) && eType == CL_MEM_OBJECT_IMAGE2D ? kFormatCountWithYUV : kFormatCount;
}

// The flag checks shared by both format lists, the rules of the flags alone that creation applies:
// flags that no image can be made with list nothing. CL_SUCCESS or CL_INVALID_VALUE (logged).
cl_int CheckFormatQueryFlags(cl_mem_flags flags)
{
	// The constant is widened to the flag type before it is inverted, so unknown bits in the upper
	// half of the 64-bit flags are caught as well.
	if ((flags & ~cl_mem_flags(OCL_MEM_FLAGS_DEFINED)) != 0)
	{
		OCL_Log("Invalid memory flag");
		return CL_INVALID_VALUE;
	}
	// CL_MEM_USE_HOST_PTR excludes both other host pointer flags. CL_MEM_ALLOC_HOST_PTR together
	// with CL_MEM_COPY_HOST_PTR passes this test.
	if (Has(flags, CL_MEM_USE_HOST_PTR) && Has(flags, CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR))
	{
		OCL_Log("Invalid flag");
		return CL_INVALID_VALUE;
	}
	if (OCL_FindMemFlagBitsFault(flags) != nullptr)
	{
		OCL_Log("Invalid memory flags");
		return CL_INVALID_VALUE;
	}
	return CL_SUCCESS;
}

// Writes at most uiEntries formats but reports the full length of the list: with room for 10 of
// 36, ten are written and the count says 36. Each output may be null, so a caller can ask for the
// count first and the formats afterwards.
void CopyFormats(const cl_image_format* psList, size_t uiCount, cl_uint uiEntries, cl_image_format* psOut,
                 cl_uint* puiCount)
{
	if (psOut != nullptr)
	{
		std::memcpy(psOut, psList, sizeof(cl_image_format) * (uiEntries < uiCount ? uiEntries : uiCount));
	}
	if (puiCount != nullptr)
	{
		*puiCount = static_cast<cl_uint>(uiCount);
	}
}

// Tests the channel order that the application named, while OCL_IsYUVPixelFormat tests the stored
// code. The two can differ for an imported image, whose code comes from its EGL source.
bool IsYUVOrder(cl_channel_order eOrder) { return eOrder == CL_NV21 || eOrder == CL_YV12; }

// Row bytes of width pixels: 1.5 bytes a pixel for YUV. In the width's type (32 bits for the
// layout, size_t for the checks of an application's pitches).
template <typename T>
T RowBytes(T uiWidth, uint32_t ui32ElementSize, uint32_t bYUV)
{
	// An NV21 row of 640 pixels has an element size of 1, so it takes 640 + 320 = 960 bytes. The
	// half is rounded down: 5 pixels take 7 bytes.
	const T uiBytes = uiWidth * ui32ElementSize;
	return bYUV ? uiBytes + uiBytes / 2 : uiBytes;
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
uint32_t RoundUp4(uint32_t ui32Value) { return (ui32Value + 3u) & ~3u; }

// Stops at 1, as the smaller levels of a narrow image keep one texel on the short side.
uint32_t Halve(uint32_t ui32Value) { return ui32Value > 1 ? ui32Value / 2 : 1; }

bool Is1DType(cl_mem_object_type eType)
{
	return eType == CL_MEM_OBJECT_IMAGE1D || eType == CL_MEM_OBJECT_IMAGE1D_ARRAY || eType == CL_MEM_OBJECT_IMAGE1D_BUFFER;
}

// The text goes through "%s" so that a percent sign in it is not read as a format. Returning the
// error lets a caller notify the context and set its error in one statement.
cl_int NotifyFail(cl_context context, cl_int eError, const char* pszText)
{
	OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "%s", pszText);
	return eError;
}

// Lays out every level of an image with its own storage; returns the total size (64-bit: the
// largest images exceed a 32-bit size, which creation refuses).
uint64_t LayOutLevels(OCLImageData* psData, cl_mem_object_type eType, const OCLImageLayout& sFirst, uint32_t ui32Width,
                    uint32_t ui32Height, uint32_t ui32Depth, uint32_t ui32Align)
{
	// w and h are the true size of the current level, pw and ph its padded size and rp its row
	// pitch. All five are carried from level to level, starting from the first level's layout.
	uint32_t w = ui32Width, h = ui32Height, pw = sFirst.ui32PaddedWidth, ph = sFirst.ui32PaddedHeight;
	uint32_t rp = sFirst.ui32RowPitch;
	uint64_t uiOffset = 0;
	// Used as a running sum of the levels' slice pitches. For an array it ends as the distance
	// from one layer to the next, since every layer holds all of its levels together.
	psData->ui32SlicePitch = 0;
	for (uint32_t i = 0; i < psData->ui32LevelCount; i++)
	{
		OCLImageLevel& l = psData->psLevels[i];
		// The narrowing of the offset can only lose bits when the total passes 32 bits as well,
		// and OCL_CreateImage refuses such a total before the levels are used.
		l = {w, h, ui32Depth, pw, ph, sFirst.ui32PaddedDepth, rp, 0, static_cast<uint32_t>(uiOffset)};
		uint64_t uiSize = 0;
		switch (eType)
		{
			case CL_MEM_OBJECT_IMAGE3D:
				l.ui32SlicePitch = rp * ph;
				uiSize = static_cast<uint64_t>(l.ui32SlicePitch) * sFirst.ui32PaddedDepth;
				break;
			// One layer's share only. The number of layers is applied after the loop, so a level's
			// offset counts from the start of its layer.
			case CL_MEM_OBJECT_IMAGE2D_ARRAY:
				l.ui32SlicePitch = rp * ph;
				uiSize = l.ui32SlicePitch;
				break;
			case CL_MEM_OBJECT_IMAGE1D_ARRAY:
				l.ui32SlicePitch = rp;
				uiSize = rp;
				break;
			case CL_MEM_OBJECT_IMAGE1D:
				uiSize = rp;
				break;
			case CL_MEM_OBJECT_IMAGE1D_BUFFER:
				uiSize = static_cast<uint64_t>(pw) * psData->ui32ElementSize;
				break;
			default:
				uiSize = static_cast<uint64_t>(rp) * ph;
				break;
		}
		psData->ui32SlicePitch += l.ui32SlicePitch;
		// The row pitch halves down to the allocation alignment and no further: from 32 bytes with
		// an alignment of 4 the levels get 32, 16, 8, 4 and 4.
		rp = rp / 2 > ui32Align ? rp / 2 : ui32Align;
		pw = Halve(pw);
		w = Halve(w);
		// The height of a 1D image is not a real dimension, so it stays as the first level has it.
		if (!Is1DType(eType))
		{
			ph = Halve(ph);
			h = Halve(h);
		}
		if (eType == CL_MEM_OBJECT_IMAGE3D)
		{
			// The twiddled volume order spans at least 4 texels each way: every level keeps room for
			// it, as the first does, so that no level's volume reaches into the next.
			pw = pw < 4 ? 4 : pw;
			ph = ph < 4 ? 4 : ph;
			rp = pw * psData->ui32ElementSize;
		}
		uiOffset += uiSize;
	}
	// Three layers of 4x4 four-byte texels with two levels: 64 + 16 = 80 bytes a layer and 240 in
	// all. OCL_GetImageLayerPitch rounds the layer distance in the same way, and the two must
	// agree for the last layer to fit.
	if (eType == CL_MEM_OBJECT_IMAGE2D_ARRAY || eType == CL_MEM_OBJECT_IMAGE1D_ARRAY)
	{
		return static_cast<uint64_t>(RoundUp4(psData->ui32SlicePitch)) * psData->ui32ArraySize;
	}
	if (eType == CL_MEM_OBJECT_IMAGE2D)
	{
		psData->ui32SlicePitch = 0;
	}
	return (uiOffset + 3u) & ~static_cast<uint64_t>(3u);
}

// Writes the whole first level of an image from linear host data (row and slice pitches given):
// row by row when strided, through a linear staging area and the twiddler when twiddled.
uint32_t WriteWholeImage(cl_mem image, const void* pvSrc, size_t uiRowPitch, size_t uiSlicePitch)
{
	// Needs the storage mapped, as it writes through pvCpuAddr; OCL_CreateImage tests that before
	// calling. A result of 0 means the twiddling failed, and the storage may then be partly
	// written.
	OCLImageData* d = OCL_GetImageData(image);
	const OCLImageLevel& l = d->psLevels[0];
	const uint32_t bYUV = OCL_IsYUVPixelFormat(d->ui32PixelFormat);
	const cl_mem_object_type eType = image->eObjectType;
	const size_t uiLayers = eType == CL_MEM_OBJECT_IMAGE2D_ARRAY || eType == CL_MEM_OBJECT_IMAGE1D_ARRAY
	                            ? d->ui32ArraySize
	                            : (eType == CL_MEM_OBJECT_IMAGE3D ? l.ui32Depth : 1);
	size_t uiRows = eType == CL_MEM_OBJECT_IMAGE1D_ARRAY || Is1DType(eType) ? 1 : l.ui32Height;
	// One layer of a 1D array is one row; its "slice" pitch is the row distance.
	const size_t uiDstSlice = eType == CL_MEM_OBJECT_IMAGE1D_ARRAY ? l.ui32SlicePitch : d->ui32SlicePitch;
	// The first entry is in bytes, the others in rows and layers.
	const size_t region[3] = {RowBytes(l.ui32Width, d->ui32ElementSize, bYUV), uiRows, uiLayers};
	const size_t zero[3] = {0, 0, 0};
	const OCLBufferBox sSrc{zero, uiRowPitch, uiSlicePitch};
	auto* pDst = static_cast<uint8_t*>(image->pvCpuAddr);
	// Linear storage differs from the host data in its pitches only, so one box copy finishes the
	// job.
	if (!d->bTwiddled)
	{
		OCL_CopyBox(pDst, OCLBufferBox{zero, l.ui32RowPitch, uiDstSlice}, static_cast<const uint8_t*>(pvSrc), sSrc,
		            region);
		return 1;
	}
	// The staging area has the padded row pitch and height, since the twiddler works on the padded
	// surface and not on the visible size.
	const size_t uiLayerBytes = static_cast<size_t>(l.ui32RowPitch) * l.ui32PaddedHeight;
	// The volume conversion is given the padded depth, so it needs staging for the padding slices
	// too. A 3D image of depth 5 is staged with 8 slices.
	const size_t uiStagingLayers = eType == CL_MEM_OBJECT_IMAGE3D ? l.ui32PaddedDepth : uiLayers;
	// Zero-filled, so the padding around the image is converted from zeros; the copy below sets
	// only the visible texels.
	std::vector<uint8_t> staging(uiLayerBytes * uiStagingLayers, 0);
	OCL_CopyBox(staging.data(), OCLBufferBox{zero, l.ui32RowPitch, uiLayerBytes}, static_cast<const uint8_t*>(pvSrc),
	            sSrc, region);
	if (eType == CL_MEM_OBJECT_IMAGE3D)
	{
		if (!VLTTwiddleVolumeTexture(d->ui32PixelFormat, l.ui32PaddedWidth, l.ui32PaddedHeight, l.ui32PaddedDepth,
		                             pDst, staging.data()))
		{
			OCL_Log("Unable to twiddle texture from simulated image write");
			return 0;
		}
		return 1;
	}
	// The pitch in texels, which includes the padding: a 32-byte row of four-byte texels gives 8,
	// even for an image 5 pixels wide.
	const uint32_t ui32SurfaceWidth = l.ui32RowPitch / d->ui32ElementSize;
	// Each layer of the storage holds what the conversion writes.
	const size_t uiTwiddled = VLTTwiddleTextureBytes(d->ui32PixelFormat, ui32SurfaceWidth, l.ui32PaddedHeight);
	// Zero means that there is no usable size for this surface. A result above the layer's bytes
	// would run on into the next layer or past the end of the storage.
	if (uiTwiddled == 0 || uiTwiddled > uiLayerBytes)
	{
		OCL_Log("Unable to twiddle texture from simulated image write");
		return 0;
	}
	// Each layer is converted by itself. A 2D image has one layer, so its slice pitch of 0 is
	// multiplied by 0 alone.
	for (size_t i = 0; i < uiLayers; i++)
	{
		if (!VLTTwiddleTexture(d->ui32PixelFormat, ui32SurfaceWidth, l.ui32PaddedHeight, ui32SurfaceWidth,
		                       pDst + i * d->ui32SlicePitch, staging.data() + i * uiLayerBytes))
		{
			OCL_Log("Unable to twiddle texture from simulated image write");
			return 0;
		}
	}
	return 1;
}

// Frees the three host records and nothing else: device memory, mappings and the counts on a
// buffer must have been given back first. The image data is fetched before psMem is freed, as it
// is reached through it. The level table may be null already, when OCL_FreeImageData has run.
void FreeImageRecord(cl_mem psMem)
{
	OCLImageData* d = OCL_GetImageData(psMem);
	if (d != nullptr)
	{
		free(d->psLevels);
	}
	free(d);
	free(psMem);
}

} // namespace

// Bytes of one channel, with 0 for an unknown type. The packed types get a nonzero value so that
// they count as known; the element size of their pixels is set separately in
// OCL_ValidateImageFormat.
uint32_t OCL_GetChannelTypeSize(cl_channel_type eType)
{
	switch (eType)
	{
		case CL_SNORM_INT8: case CL_UNORM_INT8: case CL_UNORM_SHORT_565: case CL_UNORM_SHORT_555:
		case CL_SIGNED_INT8: case CL_UNSIGNED_INT8:
			return 1;
		case CL_SNORM_INT16: case CL_UNORM_INT16: case CL_UNORM_INT_101010: case CL_SIGNED_INT16:
		case CL_UNSIGNED_INT16: case CL_HALF_FLOAT:
			return 2;
		case CL_SIGNED_INT32: case CL_UNSIGNED_INT32: case CL_FLOAT:
			return 4;
		default:
			return 0;
	}
}

// 5 gives 8, 8 gives 8, and 0 stays 0.
uint32_t OCL_RoundUpToPowerOfTwo(uint32_t ui32Value)
{
	if (ui32Value == 0)
	{
		return 0;
	}
	uint32_t ui32Power = 1;
	// The second condition ends the loop at the highest bit. Without it a value above 0x80000000
	// would shift the power to 0 and the loop would not end; such a value gets 0x80000000.
	while (ui32Power < ui32Value && ui32Power != 0x80000000u)
	{
		ui32Power <<= 1;
	}
	return ui32Power;
}

uint32_t OCL_IsYUVPixelFormat(uint32_t ui32PixelFormat)
{
	return ui32PixelFormat == OCL_PIXFMT_NV21 || ui32PixelFormat == OCL_PIXFMT_YV12 ? 1 : 0;
}

// Searches the three tables in turn. No channel order is in two of them, so the first match is the
// only one. 0 stands for no code, and it is also the answer for a null format.
uint32_t OCL_ConvertPixelFormat(const cl_image_format* psFormat)
{
	if (psFormat == nullptr)
	{
		OCL_Log("Invalid parameters to OCL_ConvertPixelFormat");
		return 0;
	}
	for (const LumRow& r : kLumRows)
	{
		for (size_t i = 0; i < 6; i++)
		{
			if (r.eOrder == psFormat->image_channel_order && kLumTypes[i] == psFormat->image_channel_data_type)
			{
				return r.aui32Codes[i];
			}
		}
	}
	for (const MainRow& r : kMainRows)
	{
		for (size_t i = 0; i < 10; i++)
		{
			if (r.eOrder == psFormat->image_channel_order && kMainTypes[i] == psFormat->image_channel_data_type)
			{
				return r.aui32Codes[i];
			}
		}
	}
	for (const OtherRow& r : kOtherRows)
	{
		if (SameFormat(r.sFormat, *psFormat))
		{
			return r.ui32Code;
		}
	}
	OCL_Log("Invalid image format");
	return 0;
}

// Serves both the API query and OCL_ValidateImageFormat. The context is unused: the list depends
// on the flags and the image type alone. Leaving both outputs null passes the checks and returns
// CL_SUCCESS.
cl_int OCL_GetSupportedImageFormats(cl_mem_flags flags, cl_context, cl_mem_object_type eType, cl_uint uiEntries,
                                    cl_image_format* psFormats, cl_uint* puiCount)
{
	cl_int eError = CheckFormatQueryFlags(flags);
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	// An array with room for nothing is refused, while a null array with any entry count is a
	// plain request for the count.
	if (psFormats != nullptr && uiEntries == 0)
	{
		OCL_Log("Num entries must be > 0 if psImageFormats is non-NULL");
		return CL_INVALID_VALUE;
	}
	if (!OCL_IsImageType(eType))
	{
		OCL_Log("Invalid Image type!");
		return CL_INVALID_VALUE;
	}
	CopyFormats(SupportedFormats().data(), SupportedFormatCount(flags, eType), uiEntries, psFormats, puiCount);
	return CL_SUCCESS;
}

cl_int OCL_GetExtraImageFormats(cl_mem_flags flags, cl_uint uiEntries, cl_image_format* psFormats, cl_uint* puiCount)
{
	cl_int eError = CheckFormatQueryFlags(flags);
	if (eError != CL_SUCCESS)
	{
		return eError;
	}
	// Without read-only access the list has length 0: the query still succeeds and reports a count
	// of 0.
	CopyFormats(kExtraFormats, IsReadOnlyAccess(flags) ? 2 : 0, uiEntries, psFormats, puiCount);
	return CL_SUCCESS;
}

uint32_t OCL_ValidateImageFormat(cl_mem_flags flags, cl_context context, cl_mem_object_type eImageType,
                                 const cl_image_format* psFormat, uint32_t* pui32ChannelSize,
                                 uint32_t* pui32ElementSize, cl_int* peError)
{
	// Every format OpenCL defines has an element size; one the device does not list is refused
	// below as not supported, a combination OpenCL does not define here as no format at all.
	const cl_channel_type eType = psFormat->image_channel_data_type;
	const uint32_t ui32Channel = OCL_GetChannelTypeSize(eType);
	// A packed type holds a whole pixel in one value, so it goes only with the CL_RGB and CL_RGBx
	// orders. The switch refuses it elsewhere and demands it there.
	const bool bPacked = eType == CL_UNORM_SHORT_565 || eType == CL_UNORM_SHORT_555 || eType == CL_UNORM_INT_101010;
	const bool b8Bit =
		eType == CL_UNORM_INT8 || eType == CL_SNORM_INT8 || eType == CL_SIGNED_INT8 || eType == CL_UNSIGNED_INT8;
	uint32_t ui32Element = 0;
	// The starting rule is that any type but a packed one fits; orders with a narrower choice
	// overwrite it below.
	bool bTypeOk = !bPacked;
	switch (psFormat->image_channel_order)
	{
		case CL_R: case CL_Rx: case CL_A:
			ui32Element = ui32Channel;
			break;
		case CL_RG: case CL_RGx: case CL_RA:
			ui32Element = 2 * ui32Channel;
			break;
		// Four channels of CL_HALF_FLOAT give 4 * 2 = 8 bytes a pixel.
		case CL_RGBA:
			ui32Element = 4 * ui32Channel;
			break;
		case CL_BGRA: case CL_ARGB:
			ui32Element = 4 * ui32Channel;
			bTypeOk = b8Bit;
			break;
		case CL_RGB: case CL_RGBx:
			// Set by the pixel and not by the channel count: CL_UNORM_INT_101010 fills 4 bytes,
			// the two 16-bit types 2.
			ui32Element = eType == CL_UNORM_INT_101010 ? 4 : 2;
			bTypeOk = bPacked;
			break;
		case CL_INTENSITY: case CL_LUMINANCE:
			ui32Element = ui32Channel;
			bTypeOk = eType == CL_SNORM_INT8 || eType == CL_SNORM_INT16 || eType == CL_UNORM_INT8 ||
			          eType == CL_UNORM_INT16 || eType == CL_HALF_FLOAT || eType == CL_FLOAT;
			break;
		case CL_NV21: case CL_YV12:
			// One byte a pixel for the full-size plane; RowBytes adds the other half byte.
			ui32Element = 1;
			bTypeOk = eType == CL_UNORM_INT8;
			break;
		default:
			OCL_Log("Invalid image channel order");
			*peError = CL_INVALID_IMAGE_FORMAT_DESCRIPTOR;
			return 0;
	}
	if (!bTypeOk || ui32Channel == 0)
	{
		OCL_Log("Invalid channel data type for channel order");
		*peError = CL_INVALID_IMAGE_FORMAT_DESCRIPTOR;
		return 0;
	}
	// A type that is no image type is refused with the descriptor; until then its format is looked
	// up in the longest list, the 2D one.
	const cl_mem_object_type eListType = OCL_IsImageType(eImageType) ? eImageType : CL_MEM_OBJECT_IMAGE2D;
	// Sized for the longest list, so neither query below cuts off its answer.
	cl_image_format asList[kFormatCountWithYUV];
	cl_uint uiCount = 0;
	bool bFound = false;
	if (OCL_GetSupportedImageFormats(flags, context, eListType, kFormatCountWithYUV, asList, &uiCount) == CL_SUCCESS)
	{
		for (cl_uint i = 0; i < uiCount && !bFound; i++)
		{
			bFound = SameFormat(asList[i], *psFormat);
		}
	}
	// The second query reuses the array and the count, which is harmless because the first list
	// has been searched in full by then.
	if (!bFound && IsReadOnlyAccess(flags) && OCL_GetExtraImageFormats(flags, 2, asList, &uiCount) == CL_SUCCESS)
	{
		for (cl_uint i = 0; i < uiCount && !bFound; i++)
		{
			bFound = SameFormat(asList[i], *psFormat);
		}
	}
	// Reached by well-formed formats that are in no list, such as CL_INTENSITY with CL_FLOAT.
	// Flags that the list queries refuse end here too, with the same error. The size outputs are
	// not written on any failure.
	if (!bFound)
	{
		OCL_Log("Image format not found in supported image format list");
		*peError = CL_IMAGE_FORMAT_NOT_SUPPORTED;
		return 0;
	}
	*pui32ChannelSize = ui32Channel;
	*pui32ElementSize = ui32Element;
	*peError = CL_SUCCESS;
	return 1;
}

uint32_t OCL_CalculateImageLayout(uint32_t ui32LevelCount, uint32_t bYUV, cl_mem_object_type eType, uint32_t bOnBuffer,
                                  uint32_t bStridedTextures, uint32_t ui32Width, uint32_t ui32Height,
                                  uint32_t ui32Depth, uint32_t ui32ElementSize, OCLImageLayout* psLayout)
{
	const bool b2D = eType == CL_MEM_OBJECT_IMAGE2D || eType == CL_MEM_OBJECT_IMAGE2D_ARRAY;
	// Linear layout applies to every 1D type, to a single-level 2D image or array when the
	// application hint asks for it, and to a 2D image on a buffer, whose bytes are already in
	// rows. A 3D image is always laid out with padding for twiddling.
	const bool bStrided =
		Is1DType(eType) || (b2D && ui32LevelCount <= 1 && bStridedTextures) || (eType == CL_MEM_OBJECT_IMAGE2D && bOnBuffer);
	OCLImageLayout& s = *psLayout;
	// Clears the slice pitch as well, which stays 0 for the types that set none below.
	s = {};
	if (bStrided)
	{
		s.ui32PaddedWidth = ui32Width;
		// Rows start on a 4-byte boundary: 5 pixels of 2 bytes make 10, padded to 12.
		s.ui32RowPitch = RoundUp4(RowBytes(ui32Width, ui32ElementSize, bYUV));
		s.ui32PaddedHeight = ui32Height;
	}
	else
	{
		// A twiddled surface has sides that are powers of two: 5 by 3 pixels become 8 by 4, and
		// with four-byte texels the row pitch is 32.
		s.ui32PaddedWidth = OCL_RoundUpToPowerOfTwo(ui32Width);
		s.ui32RowPitch = RowBytes(s.ui32PaddedWidth, ui32ElementSize, bYUV);
		s.ui32PaddedHeight = OCL_RoundUpToPowerOfTwo(ui32Height);
	}
	s.ui32PaddedDepth = ui32Depth;
	switch (eType)
	{
		// Every side is at least 4. A 1x1x1 image of four-byte texels becomes 4x4x4, with a row
		// pitch of 16, a slice pitch of 64 and 256 bytes in all. The row pitch is worked out again
		// after the width, as the width may just have grown.
		case CL_MEM_OBJECT_IMAGE3D:
			s.ui32PaddedDepth = OCL_RoundUpToPowerOfTwo(ui32Depth);
			s.ui32PaddedWidth = s.ui32PaddedWidth < 4 ? 4 : s.ui32PaddedWidth;
			s.ui32PaddedHeight = s.ui32PaddedHeight < 4 ? 4 : s.ui32PaddedHeight;
			s.ui32PaddedDepth = s.ui32PaddedDepth < 4 ? 4 : s.ui32PaddedDepth;
			s.ui32RowPitch = RowBytes(s.ui32PaddedWidth, ui32ElementSize, bYUV);
			s.ui32SlicePitch = s.ui32RowPitch * s.ui32PaddedHeight;
			break;
		case CL_MEM_OBJECT_IMAGE2D_ARRAY:
			s.ui32SlicePitch = s.ui32RowPitch * s.ui32PaddedHeight;
			break;
		case CL_MEM_OBJECT_IMAGE1D:
		case CL_MEM_OBJECT_IMAGE1D_BUFFER:
			s.ui32PaddedHeight = 1;
			break;
		case CL_MEM_OBJECT_IMAGE1D_ARRAY:
			s.ui32PaddedHeight = 1;
			s.ui32SlicePitch = s.ui32RowPitch;
			break;
		default:
			break;
	}
	return 1;
}

// Gives null for a null handle and for an object that is no image, whose pvObjectData would be a
// record of another kind. The handle itself must be live, since its type is read.
OCLImageData* OCL_GetImageData(cl_mem image)
{
	return image != nullptr && OCL_IsImageType(image->eObjectType) ? static_cast<OCLImageData*>(image->pvObjectData)
	                                                                : nullptr;
}

uint32_t OCL_IsImageDataTwiddled(const OCLImageData* psData) { return psData->bTwiddled; }

// Also asks for device memory. An image made with CL_MEM_USE_HOST_PTR has no allocation when
// created and gives 0 until it has one, although its record may already say twiddled.
uint32_t OCL_IsImageTwiddled(cl_mem image)
{
	const OCLImageData* d = OCL_GetImageData(image);
	return d != nullptr && image->psAlloc != nullptr && image->psAlloc->hMemDesc != nullptr ? d->bTwiddled : 0;
}

uint32_t OCL_IsLayeredImageType(cl_mem_object_type eType)
{
	return eType == CL_MEM_OBJECT_IMAGE3D || eType == CL_MEM_OBJECT_IMAGE2D_ARRAY || eType == CL_MEM_OBJECT_IMAGE1D_ARRAY
	           ? 1
	           : 0;
}

// The image must be one with image data; there is no null check. The rounding matches the one that
// LayOutLevels uses to size the storage of an array.
size_t OCL_GetImageLayerPitch(cl_mem image)
{
	const OCLImageData* d = OCL_GetImageData(image);
	const bool bArray = image->eObjectType == CL_MEM_OBJECT_IMAGE1D_ARRAY || image->eObjectType == CL_MEM_OBJECT_IMAGE2D_ARRAY;
	return bArray ? RoundUp4(d->ui32SlicePitch) : d->ui32SlicePitch;
}

// Only compression types 1 and 2 go on to the size test, and only the lowest bit of that test's
// result counts. OCL_CreateImage refuses to import a source for which this gives 0.
uint32_t OCL_IsEGLImageCompressed(const OCLEGLImageSource* psSource)
{
	if (psSource == nullptr || (psSource->ui32CompressionType != 1 && psSource->ui32CompressionType != 2))
	{
		return 0;
	}
	const uint32_t ui32Bpp = GetPixelFormatBitsPerPixel(static_cast<VLT_PIXFMT>(psSource->ui32PixelFormat));
	return CheckSurfaceLayoutThreshold(psSource->ui32CompressionType, psSource->ui32Width, psSource->ui32Height, ui32Bpp,
	                                   psSource->ui32Twiddled) &
	       1u;
}

// The width in texels that the hardware surface spans. For a twiddled level it comes from the row
// pitch and so includes the padding; a linear level gives its true width. The level must be below
// ui32LevelCount, as nothing checks it here.
uint32_t OCL_GetImageLevelSurfaceWidth(const OCLImageData* psData, uint32_t ui32Level)
{
	const OCLImageLevel& l = psData->psLevels[ui32Level];
	return psData->bTwiddled ? l.ui32RowPitch / psData->ui32ElementSize : l.ui32Width;
}

uint32_t OCL_GetImageLevelSurfaceHeight(const OCLImageData* psData, uint32_t ui32Level)
{
	const OCLImageLevel& l = psData->psLevels[ui32Level];
	return psData->bTwiddled ? l.ui32PaddedHeight : l.ui32Height;
}

uint32_t OCL_GetImageLevelSurfaceDepth(const OCLImageData* psData, uint32_t ui32Level)
{
	return psData->bTwiddled ? psData->psLevels[ui32Level].ui32PaddedDepth : 0;
}

// Takes arguments that the caller has validated and chooses one of five kinds of storage: for an
// EGL source, on a host-memory buffer, on the application's pointer, shared with a buffer, or
// newly allocated. Each branch fills the level table, the storage kind and the size. The common
// end copies host data, takes the counts and puts the image on the context's list. The global
// context must exist. A null result comes with *peError set and with nothing left allocated.
cl_mem OCL_CreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* psFormat,
                       const cl_image_desc* psDesc, uint32_t ui32ElementSize, void* pvHostPtr,
                       OCLEGLImageSource* psImportedSource, cl_int* peError)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	const cl_mem_object_type eType = psDesc->image_type;
	const bool bYUV = IsYUVOrder(psFormat->image_channel_order);
	// The API's creators refuse a YUV format of another type before this, as one their type does
	// not list; this guards every other caller.
	if (bYUV && eType != CL_MEM_OBJECT_IMAGE2D)
	{
		*peError = NotifyFail(context, CL_INVALID_VALUE, "Invalid image type of CL_NV21/CL_YV12");
		return nullptr;
	}
	const uint32_t ui32Levels = psDesc->num_mip_levels > 1 ? psDesc->num_mip_levels : 1;
	const bool bOnBuffer = psDesc->buffer != nullptr;
	// The storage of an image on a buffer or from EGL is one level (the buffer's bytes, the EGL
	// image's surface): further levels would have no storage.
	if ((bOnBuffer || psImportedSource != nullptr) && ui32Levels > 1)
	{
		*peError = NotifyFail(context, CL_INVALID_IMAGE_DESCRIPTOR,
		                      "num_mip_levels of image_desc must be 0 or 1 for an image on a buffer or EGL image.");
		return nullptr;
	}
	if (Has(flags, kHostPtrFlags) && ui32Levels > 1)
	{
		*peError = NotifyFail(context, CL_INVALID_VALUE, "Invalid flag is specified to mipmap image.");
		return nullptr;
	}
	// An image on a buffer kept in host memory is kept in that memory too: the buffer's host pointer
	// is its host pointer (the flags it inherits say CL_MEM_USE_HOST_PTR, but no pointer was given),
	// and the buffer's device copy is its device storage (it has no copy of its own).
	const bool bOnHostBuffer = bOnBuffer && psDesc->buffer->eStorage == OCL_MEM_STORAGE_HOST_PTR;
	// Noted before pvHostPtr may be replaced by the buffer's pointer, since the row pitch rule
	// below asks what the caller passed.
	const bool bHostPtrGiven = pvHostPtr != nullptr;
	if (bOnHostBuffer)
	{
		pvHostPtr = psDesc->buffer->pvHostPtr;
	}
	// The zeroed records matter: flags such as bTwiddled, the EGL links and the pointers are set
	// only in the branches that need them.
	auto* psMem = static_cast<_cl_mem*>(calloc(1, sizeof(_cl_mem)));
	auto* d = static_cast<OCLImageData*>(calloc(1, sizeof(OCLImageData)));
	auto* psLevels = static_cast<OCLImageLevel*>(calloc(ui32Levels, sizeof(OCLImageLevel)));
	// free accepts null, so all three are released whichever of them failed.
	if (psMem == nullptr || d == nullptr || psLevels == nullptr)
	{
		free(psMem);
		free(d);
		free(psLevels);
		*peError = NotifyFail(context, CL_OUT_OF_HOST_MEMORY, "Failed to allocate memory for image structure.");
		return nullptr;
	}
	// The link and the type must be set before the first failure path below: FreeImageRecord finds
	// the image data through them and would otherwise leak it and the level table.
	psMem->pvObjectData = d;
	psMem->eObjectType = eType;
	d->sFormat = *psFormat;
	d->ui32ArraySize = static_cast<uint32_t>(psDesc->image_array_size);
	d->ui32ElementSize = ui32ElementSize;
	d->ui32LevelCount = ui32Levels;
	d->psLevels = psLevels;
	// Not counted yet. Failures before the counts are taken near the end must use FreeImageRecord,
	// as OCL_FreeImageData would drop references that were not added.
	d->psBuffer = psDesc->buffer;
	d->ui32PixelFormat = OCL_ConvertPixelFormat(psFormat);

	const auto w = static_cast<uint32_t>(psDesc->image_width);
	const auto h = static_cast<uint32_t>(psDesc->image_height);
	const auto dep = static_cast<uint32_t>(psDesc->image_depth);
	uint32_t ui32RowPitch = static_cast<uint32_t>(psDesc->image_row_pitch);
	// A pitch of 0 means tightly packed rows. Without a pointer from the caller the image is also
	// marked so that clGetImageInfo answers the tight pitch: 5 pixels of 2 bytes answer 10, even
	// where the storage uses 12.
	if (ui32RowPitch == 0)
	{
		ui32RowPitch = RowBytes(w, ui32ElementSize, bYUV);
		d->bTightRowPitch = bHostPtrGiven ? 0 : 1;
	}
	uint32_t ui32HostSlice = static_cast<uint32_t>(psDesc->image_slice_pitch);
	// A missing slice pitch follows from the rows: a full image of rows for a 3D image or a 2D
	// array, one row for a 1D array.
	if (ui32HostSlice == 0 && pvHostPtr != nullptr)
	{
		if (eType == CL_MEM_OBJECT_IMAGE3D || eType == CL_MEM_OBJECT_IMAGE2D_ARRAY)
		{
			ui32HostSlice = ui32RowPitch * h;
		}
		else if (eType == CL_MEM_OBJECT_IMAGE1D_ARRAY)
		{
			ui32HostSlice = ui32RowPitch;
		}
	}
	if (pvHostPtr != nullptr)
	{
		d->ui32HostRowPitch = ui32RowPitch;
		d->ui32HostSlicePitch = ui32HostSlice;
	}
	// The element size with a minimum of 4: elements of 1, 2 and 4 bytes align to 4, one of 16
	// bytes to 16.
	const uint32_t ui32Align = RoundUp4(ui32ElementSize);
	psMem->ui32AllocAlign = ui32Align;
	const uint32_t bStrided = psGC->aui32AppHints[OCL_APPHINT_USE_STRIDED_TEXTURES];
	OCLImageLayout sLayout{};
	OCL_CalculateImageLayout(ui32Levels, bYUV, eType, bOnBuffer, bStrided, w, h, dep, ui32ElementSize, &sLayout);

	if (psImportedSource != nullptr)
	{
		// Storage of the image's own that the EGL image's acquire fills: one level of the source's
		// size, padded to powers of two when the source is twiddled.
		if (!OCL_IsEGLImageCompressed(psImportedSource))
		{
			FreeImageRecord(psMem);
			*peError = NotifyFail(context, CL_MEM_OBJECT_ALLOCATION_FAILURE, "Failed to import EGLImage.");
			return nullptr;
		}
		// A twiddled source of 100 by 60 four-byte pixels is given 128 by 64, a pitch of 512 and
		// 32768 bytes.
		const bool bTwiddledSource = psImportedSource->ui32Twiddled == 1;
		const uint32_t ui32PaddedW = bTwiddledSource ? OCL_RoundUpToPowerOfTwo(w) : w;
		const uint32_t ui32PaddedH = bTwiddledSource ? OCL_RoundUpToPowerOfTwo(h) : h;
		const uint32_t ui32Pitch = RoundUp4(RowBytes(ui32PaddedW, ui32ElementSize, bYUV));
		const uint64_t uiTotal = static_cast<uint64_t>(ui32Pitch) * ui32PaddedH;
		OCLDeviceContext* psDC = psGC->psDevContext;
		// The size test stands first, so nothing is allocated for a size that the 32-bit fields
		// could not hold.
		if (uiTotal > kMaxImageBytes ||
		    OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, CL_MEM_READ_WRITE, uiTotal, ui32Align,
		                       &psMem->psAlloc, 1, 1) != OCL_DEVMEM_OK)
		{
			FreeImageRecord(psMem);
			*peError = NotifyFail(context, CL_MEM_OBJECT_ALLOCATION_FAILURE, "Failed to allocate device memory.");
			return nullptr;
		}
		if (OCL_MemFlagsNeedCPUMapping(flags) &&
		    LMCSRVAcquireCPUMapping(psMem->psAlloc->hMemDesc, &psMem->pvCpuAddr) != LMCSRV_OK)
		{
			// The allocation is reached through psMem, so it must go before the record does.
			OCL_FreeDeviceMem(&psMem->psAlloc);
			FreeImageRecord(psMem);
			*peError = CL_MEM_OBJECT_ALLOCATION_FAILURE;
			return nullptr;
		}
		psLevels[0] = {w, h, dep, ui32PaddedW, ui32PaddedH, 1, ui32Pitch, static_cast<uint32_t>(psDesc->image_slice_pitch), 0};
		d->ui32SlicePitch = static_cast<uint32_t>(psDesc->image_slice_pitch);
		d->bTwiddled = bTwiddledSource ? 1 : 0;
		d->psImportedSource = psImportedSource;
		// Replaces the code looked up from the application's format, so later conversions use the
		// format that the surface really has. sFormat keeps the application's own.
		d->ui32PixelFormat = psImportedSource->ui32PixelFormat;
		psMem->eStorage = OCL_MEM_STORAGE_DEVICE;
		psMem->uiSize = static_cast<size_t>(uiTotal);
	}
	else if (bOnHostBuffer)
	{
		// The buffer's bytes as they stand, on the host and in the buffer's device copy alike: one
		// linear layout with the same row pitch on both sides.
		cl_mem psBuffer = psDesc->buffer;
		psMem->eStorage = OCL_MEM_STORAGE_HOST_PTR;
		psMem->pvHostPtr = pvHostPtr;
		psMem->ui32AllocAlign = psBuffer->ui32AllocAlign;
		// The whole buffer's size, not only the part that the image's rows cover.
		psMem->uiSize = psBuffer->uiSize;
		d->ui32HostRowPitch = ui32RowPitch;
		psLevels[0] = {w, h, dep, w, h, dep, ui32RowPitch, 0, 0};
	}
	else if (Has(flags, CL_MEM_USE_HOST_PTR))
	{
		// Nothing is allocated here. The level holds the layout for a device copy, while
		// ui32HostRowPitch and ui32HostSlicePitch describe the application's memory; the two
		// pitches can differ.
		psMem->eStorage = OCL_MEM_STORAGE_HOST_PTR;
		psMem->pvHostPtr = pvHostPtr;
		psLevels[0] = {w, h, dep, sLayout.ui32PaddedWidth, sLayout.ui32PaddedHeight, sLayout.ui32PaddedDepth,
		               sLayout.ui32RowPitch, sLayout.ui32SlicePitch, 0};
		d->ui32SlicePitch = sLayout.ui32SlicePitch;
		uint64_t uiSize = static_cast<uint64_t>(sLayout.ui32RowPitch) * sLayout.ui32PaddedHeight;
		if (eType == CL_MEM_OBJECT_IMAGE3D)
		{
			uiSize *= sLayout.ui32PaddedDepth;
		}
		else if (eType == CL_MEM_OBJECT_IMAGE2D_ARRAY || eType == CL_MEM_OBJECT_IMAGE1D_ARRAY)
		{
			uiSize *= d->ui32ArraySize;
		}
		else if (eType == CL_MEM_OBJECT_IMAGE1D_BUFFER)
		{
			uiSize = static_cast<uint64_t>(w) * ui32ElementSize;
		}
		if (uiSize > kMaxImageBytes)
		{
			FreeImageRecord(psMem);
			*peError = NotifyFail(context, CL_MEM_OBJECT_ALLOCATION_FAILURE, "Failed to allocate device memory.");
			return nullptr;
		}
		psMem->uiSize = static_cast<size_t>(uiSize);
		// Host pointer flags are refused above for more than one level, so this choice matches the
		// one in OCL_CalculateImageLayout for a single level.
		d->bTwiddled = eType == CL_MEM_OBJECT_IMAGE3D || (!Is1DType(eType) && !bStrided) ? 1 : 0;
	}
	else if (bOnBuffer)
	{
		cl_mem psBuffer = psDesc->buffer;
		// The image borrows the buffer's allocation and mapping. The storage kind records that,
		// and OCL_FreeImageData uses it to drop the pointers without releasing them.
		psMem->eStorage = OCL_MEM_STORAGE_SHARED;
		psMem->psAlloc = psBuffer->psAlloc;
		psMem->pvCpuAddr = psBuffer->pvCpuAddr;
		psMem->ui32AllocAlign = psBuffer->ui32AllocAlign;
		psMem->uiSize = psBuffer->uiSize;
		psLevels[0] = {w, h, dep, w, h, dep, ui32RowPitch, 0, 0};
	}
	else
	{
		const uint64_t uiTotal = LayOutLevels(d, eType, sLayout, w, h, dep, ui32Align);
		// Sizes, offsets and pitches are kept in 32 bits (and size_t may be 32 bits wide): a larger
		// image is refused rather than laid out with wrapped sizes.
		if (uiTotal > kMaxImageBytes)
		{
			FreeImageRecord(psMem);
			*peError = NotifyFail(context, CL_MEM_OBJECT_ALLOCATION_FAILURE, "Failed to allocate device memory.");
			return nullptr;
		}
		d->bTwiddled = eType == CL_MEM_OBJECT_IMAGE3D || (!Is1DType(eType) && !bStrided) ? 1 : 0;
		OCLDeviceContext* psDC = psGC->psDevContext;
		// Mapped now when the host may reach it. Made with CPU access whatever the flags (the 1
		// below), as a buffer's: a device-only image is mapped by the first command the runtime
		// runs on it on the CPU.
		const uint32_t bMapped = OCL_MemFlagsNeedCPUMapping(flags);
		if (OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, flags, uiTotal, ui32Align, &psMem->psAlloc, 1,
		                       eType == CL_MEM_OBJECT_IMAGE2D ? 1 : 0) != OCL_DEVMEM_OK)
		{
			FreeImageRecord(psMem);
			*peError = CL_MEM_OBJECT_ALLOCATION_FAILURE;
			return nullptr;
		}
		// Only an image that the host may reach needs its mapping now. If that fails, the device
		// memory is freed before the record that points to it.
		if (bMapped && LMCSRVAcquireCPUMapping(psMem->psAlloc->hMemDesc, &psMem->pvCpuAddr) != LMCSRV_OK)
		{
			OCL_FreeDeviceMem(&psMem->psAlloc);
			FreeImageRecord(psMem);
			*peError = CL_MEM_OBJECT_ALLOCATION_FAILURE;
			return nullptr;
		}
		psMem->eStorage = OCL_MEM_STORAGE_DEVICE;
		psMem->uiSize = static_cast<size_t>(uiTotal);
	}
	psMem->uiFlags = flags;
	// An image made on a buffer without any flags reports and follows the buffer's flags.
	if (bOnBuffer && flags == 0)
	{
		psMem->uiFlags = psDesc->buffer->uiFlags;
	}
	// The copy is made at creation, as the application may reuse its memory afterwards. Without a
	// CPU mapping there is nowhere to write, which counts as a failure like a failed conversion.
	if (psMem->eStorage == OCL_MEM_STORAGE_DEVICE && Has(flags, CL_MEM_COPY_HOST_PTR) && pvHostPtr != nullptr &&
	    (psMem->pvCpuAddr == nullptr ||
	     !WriteWholeImage(psMem, pvHostPtr, ui32RowPitch, ui32HostSlice)))
	{
		OCL_ReleaseMemObjStorage(psMem);
		FreeImageRecord(psMem);
		*peError = CL_MEM_OBJECT_ALLOCATION_FAILURE;
		return nullptr;
	}
	psMem->pvDispatch = OCL_GetDispatchTable();
	psMem->psContext = context;
	psMem->bCPURead = 1;
	// The first reference belongs to the caller who receives the handle.
	psMem->i32RefCount = 1;
	psMem->sDestructorCallbacks = OCL_DestructorCallbackListInit();
	if (bYUV)
	{
		// Paired with the decrement in OCL_FreeImageData, which tests the same channel order.
		psGC->ui32YUVImageCount++;
	}
	if (bOnBuffer)
	{
		// Returned by OCL_FreeImageData, on every path that frees the image from here on.
		psDesc->buffer->i32RefCount++;
		psDesc->buffer->i32ImageRefCount++;
	}
	// Done last, so the list holds finished images only. On failure OCL_FreeImageData comes first:
	// it returns the counts and clears a borrowed allocation, so that releasing the storage next
	// cannot release the buffer's memory. The record goes last.
	if (!OCL_MemObjListAppend(&context->sMemObjList, psMem))
	{
		OCL_FreeImageData(psMem);
		OCL_ReleaseMemObjStorage(psMem);
		FreeImageRecord(psMem);
		*peError = NotifyFail(context, CL_OUT_OF_RESOURCES, "Failed to allocate memory for memory buffers linked list");
		return nullptr;
	}
	*peError = CL_SUCCESS;
	return psMem;
}

namespace
{

// An image linked to EGL lets go of the link before it is freed. With the EGL library loaded (now,
// if it was not), the imported source is forgotten first, then the exported one: its record no
// longer names the image's allocation, and the memory is the EGL side's from here on (the EGL
// image releases it), so the image keeps nothing of it but its own CPU mapping, released here.
// Without the library only the image's records are freed: the link stands and the memory stays.
// Storage an imported image allocated for itself is its own, and is released with the image.
void ReleaseEGLLink(cl_mem image, OCLImageData* d)
{
	auto* psExported = static_cast<OCLEGLImageSource*>(d->psExportedSource);
	if (OCL_LoadVLTEGLLibrary())
	{
		d->psImportedSource = nullptr;
		if (psExported != nullptr)
		{
			psExported->pvExportAlloc = nullptr;
			d->psExportedSource = nullptr;
		}
	}
	// Tests the local copy, because the field may have been cleared just above.
	if (psExported != nullptr && image->psAlloc != nullptr)
	{
		if (image->pvCpuAddr != nullptr)
		{
			// The mapping is released through the allocation's descriptor, so this must happen
			// before psAlloc is cleared.
			LMCSRVReleaseCPUMapping(image->psAlloc->hMemDesc);
		}
		image->psAlloc = nullptr;
		image->pvCpuAddr = nullptr;
	}
}

} // namespace

// Undoes what creation attached to other objects, but leaves the record and any storage of the
// image's own to the caller. It returns the buffer under the image, its counts already lowered, so
// that the caller can deal with it; null means no buffer or no image.
cl_mem OCL_FreeImageData(cl_mem image)
{
	OCLImageData* d = OCL_GetImageData(image);
	if (d == nullptr)
	{
		return nullptr;
	}
	if (d->psImportedSource != nullptr || d->psExportedSource != nullptr)
	{
		ReleaseEGLLink(image, d);
	}
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	// The test for a count above 0 keeps the unsigned counter from wrapping, and the global
	// context may be gone by now.
	if (IsYUVOrder(d->sFormat.image_channel_order) && psGC != nullptr && psGC->ui32YUVImageCount > 0)
	{
		psGC->ui32YUVImageCount--;
	}
	free(d->psLevels);
	// Cleared because FreeImageRecord frees this pointer again afterwards.
	d->psLevels = nullptr;
	cl_mem psBuffer = d->psBuffer;
	// Cleared so that the reference on the buffer cannot be given back twice.
	d->psBuffer = nullptr;
	if (image->eStorage == OCL_MEM_STORAGE_SHARED)
	{
		// The buffer's storage: nothing of it is released here.
		image->psAlloc = nullptr;
		image->pvCpuAddr = nullptr;
	}
	if (psBuffer != nullptr)
	{
		psBuffer->i32RefCount--;
		psBuffer->i32ImageRefCount--;
	}
	return psBuffer;
}

namespace
{

// The size and pitch checks of clCreateImage2D: CL_SUCCESS or CL_INVALID_IMAGE_SIZE.
cl_int CheckImage2DSize(cl_context context, size_t w, size_t h, size_t uiRowPitch, const void* pvHostPtr,
                        uint32_t ui32ElementSize, uint32_t bYUV)
{
	// The checks do not stop at the first fault, so the context is told of several at once; they
	// all end in the same error code.
	bool bBad = false;
	if (w == 0 || h == 0)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Image size too small");
		bBad = true;
	}
	if (w > OCL_IMAGE_MAX_DIM || h > OCL_IMAGE_MAX_DIM)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Image size too large for device (%zu,%zu)", w, h);
		bBad = true;
	}
	// A pitch describes host memory, so it has no meaning without a pointer.
	if (uiRowPitch != 0 && pvHostPtr == nullptr)
	{
		bBad = true;
	}
	if (pvHostPtr != nullptr && uiRowPitch != 0 && uiRowPitch < RowBytes(w, ui32ElementSize, bYUV))
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Invlaid image row pitch value");
		bBad = true;
	}
	// The element size comes from a validated format and is at least 1. A pitch of 0 passes.
	if (uiRowPitch % ui32ElementSize != 0)
	{
		OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "Image row pitch not a multiple of image element size");
		bBad = true;
	}
	if (bBad)
	{
		OCL_Log("Invalid image parameters.");
		return CL_INVALID_IMAGE_SIZE;
	}
	return CL_SUCCESS;
}

// The first check of every image creator: 1, or 0 with CL_INVALID_CONTEXT (logged).
bool ContextValid(cl_context context, cl_int* peError)
{
	// Must come before the other checks, as their failures are reported through the context.
	if (OCL_IsContextValid(context))
	{
		return true;
	}
	OCL_Log("Invalid context");
	*peError = CL_INVALID_CONTEXT;
	return false;
}

// Has no context to notify and writes to the log only: the specific text, if there is one, and
// then the common line.
cl_int DescFail(cl_int eError, const char* pszText)
{
	if (pszText != nullptr)
	{
		OCL_Log("%s", pszText);
	}
	OCL_Log("Invalid image desc.");
	return eError;
}

bool InRange(size_t v, size_t uiMax) { return v >= 1 && v <= uiMax; }

// The descriptor checks of clCreateImage (steps after the format): CL_SUCCESS or the error.
cl_int CheckImageDesc(const cl_image_desc* psDesc, const void* pvHostPtr, uint32_t ui32ElementSize, uint32_t bYUV)
{
	const cl_mem_object_type eType = psDesc->image_type;
	if (psDesc->num_samples != 0)
	{
		return DescFail(CL_INVALID_IMAGE_DESCRIPTOR, "num_samples of image_desc must be 0.");
	}
	// Must come before the switch, whose default branch treats what is left as a 3D image.
	if (!OCL_IsImageType(eType))
	{
		return DescFail(CL_INVALID_IMAGE_DESCRIPTOR, nullptr);
	}
	const size_t w = psDesc->image_width, h = psDesc->image_height;
	switch (eType)
	{
		// Only the array size is checked here; width and height follow in the 2D case below.
		case CL_MEM_OBJECT_IMAGE2D_ARRAY:
			if (!InRange(psDesc->image_array_size, OCL_IMAGE_MAX_DIM))
			{
				return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid array size for 2D image array.");
			}
			/* fall through */
		case CL_MEM_OBJECT_IMAGE2D:
			if (!InRange(w, OCL_IMAGE_MAX_DIM) || !InRange(h, OCL_IMAGE_MAX_DIM))
			{
				return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid width or height for 2D image [array].");
			}
			break;
		case CL_MEM_OBJECT_IMAGE1D_ARRAY:
			if (!InRange(psDesc->image_array_size, OCL_IMAGE_MAX_DIM))
			{
				return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid array size for 1D image array.");
			}
			/* fall through */
		case CL_MEM_OBJECT_IMAGE1D:
			if (!InRange(w, OCL_IMAGE_MAX_DIM))
			{
				return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid width size for 1D image [array].");
			}
			break;
		case CL_MEM_OBJECT_IMAGE1D_BUFFER:
			if (!InRange(w, OCL_IMAGE_MAX_DIM))
			{
				return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid size for 1D image buffer.");
			}
			break;
		default:
			if (!InRange(psDesc->image_depth, OCL_IMAGE_MAX_DEPTH) || !InRange(w, OCL_IMAGE_MAX_DIM) ||
			    !InRange(h, OCL_IMAGE_MAX_DIM))
			{
				return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid width, height or depth for 3D image.");
			}
			break;
	}
	const bool b2DOnBuffer = eType == CL_MEM_OBJECT_IMAGE2D && psDesc->buffer != nullptr;
	const size_t rp = psDesc->image_row_pitch, sp = psDesc->image_slice_pitch;
	// The row pitch describes either host memory or the rows in a buffer. Both need room for a
	// full row and whole elements; the 64-byte alignment is asked of a 2D image on a buffer only.
	if (pvHostPtr != nullptr || b2DOnBuffer)
	{
		if (rp != 0 && rp < RowBytes(w, ui32ElementSize, bYUV))
		{
			return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid image_row_pitch for image_desc.");
		}
		if (rp % ui32ElementSize != 0)
		{
			return DescFail(CL_INVALID_IMAGE_SIZE, "image_row_pitch is not a multiple of image element size.");
		}
		if (b2DOnBuffer && rp % kDevicePitchAlign != 0)
		{
			return DescFail(CL_INVALID_IMAGE_SIZE,
			                "image_row_pitch is not a multiple of CL_DEVICE_IMAGE_PITCH_ALIGNMENT.");
		}
	}
	if (pvHostPtr == nullptr && b2DOnBuffer && sp != 0)
	{
		return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid image_slice_pitch for image_desc.");
	}
	if (pvHostPtr != nullptr)
	{
		// A slice pitch without a row pitch has no row pitch to be a multiple of: refused.
		if (sp != 0 && rp == 0)
		{
			return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid image_slice_pitch for image_desc.");
		}
		const bool bLayered = eType == CL_MEM_OBJECT_IMAGE3D || eType == CL_MEM_OBJECT_IMAGE2D_ARRAY ||
		                      eType == CL_MEM_OBJECT_IMAGE1D_ARRAY;
		// Slices may not overlap: with a row pitch of 256 and 16 rows the slice pitch must be at
		// least 4096. A height of 0 counts as one row.
		if (bLayered && sp != 0 && sp < rp * (h == 0 ? 1 : h))
		{
			return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid image_slice_pitch for image_desc.");
		}
		// The division is defined because a slice pitch without a row pitch was refused above.
		if (sp != 0 && sp % rp != 0)
		{
			return DescFail(CL_INVALID_IMAGE_SIZE, "image_slice_pitch is not a mulitple of image_row_pitch.");
		}
	}
	// With neither host memory nor a buffer the runtime chooses the layout itself, so any pitch is
	// refused.
	if (pvHostPtr == nullptr && psDesc->buffer == nullptr)
	{
		if (rp != 0)
		{
			return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid image_row_pitch for image_desc.");
		}
		if (sp != 0)
		{
			return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid image_slice_pitch for image_desc.");
		}
	}
	const bool bNeedsBuffer = eType == CL_MEM_OBJECT_IMAGE1D_BUFFER;
	const bool bMayHaveBuffer = bNeedsBuffer || eType == CL_MEM_OBJECT_IMAGE2D;
	// A 1D buffer image must name a buffer, a 2D image may, and every other type may not.
	if ((bNeedsBuffer && psDesc->buffer == nullptr) || (!bMayHaveBuffer && psDesc->buffer != nullptr))
	{
		return DescFail(CL_INVALID_IMAGE_SIZE, "Invalid image_desc->buffer");
	}
	return CL_SUCCESS;
}

// The image's own storage must hold the layout a buffer-backed image reads: the buffer is at least
// as large as the image's rows.
bool BufferHoldsImage(const cl_image_desc* psDesc, uint32_t ui32ElementSize, uint32_t bYUV)
{
	// 100 four-byte pixels with a pitch of 448 and 50 rows need 22400 bytes; a buffer of exactly
	// that size passes. The last row counts with its full pitch.
	const cl_mem psBuffer = psDesc->buffer;
	const size_t uiRow = psDesc->image_row_pitch != 0 ? psDesc->image_row_pitch
	                                                  : RowBytes(psDesc->image_width, ui32ElementSize, bYUV);
	const size_t uiRows = psDesc->image_type == CL_MEM_OBJECT_IMAGE2D ? psDesc->image_height : 1;
	return uiRow * uiRows <= psBuffer->uiSize;
}

} // namespace

cl_int VLT_clGetSupportedImageFormats(cl_context context, cl_mem_flags flags, cl_mem_object_type image_type,
                                      cl_uint num_entries, cl_image_format* image_formats, cl_uint* num_image_formats)
{
	// A successful enter must be matched by a leave, so both branches below run on to the one at
	// the end.
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_CONTEXT;
	}
	cl_int eError = CL_INVALID_CONTEXT;
	if (!OCL_IsContextValid(context))
	{
		OCL_Log("Invalid context");
	}
	else
	{
		eError = OCL_GetSupportedImageFormats(flags, context, image_type, num_entries, image_formats, num_image_formats);
	}
	OCL_LeaveGlobalContext(psGC);
	return eError;
}

cl_mem VLT_clCreateImage2D(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                           size_t image_width, size_t image_height, size_t image_row_pitch, void* host_ptr,
                           cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_mem>(CL_INVALID_MEM_OBJECT, errcode_ret, [&](OCLContext* psGC, cl_int* peError) -> cl_mem {
		if (!ContextValid(context, peError))
		{
			return nullptr;
		}
		// Flags go by address, so the later steps use them as this call leaves them. It precedes
		// the format check, which selects its list by the flags.
		if (!OCL_ValidateMemFlags(context, &flags, host_ptr, nullptr, nullptr, 0, peError))
		{
			OCL_Log("Invalid flags.");
			return nullptr;
		}
		if (image_format == nullptr)
		{
			*peError = NotifyFail(context, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR, "Image format NULL pointer");
			return nullptr;
		}
		uint32_t ui32Channel = 0, ui32Element = 0;
		if (!OCL_ValidateImageFormat(flags, context, CL_MEM_OBJECT_IMAGE2D, image_format, &ui32Channel, &ui32Element,
		                             peError))
		{
			OCL_Log("Invalid image format.");
			return nullptr;
		}
		*peError = CheckImage2DSize(context, image_width, image_height, image_row_pitch, host_ptr, ui32Element,
		                            IsYUVOrder(image_format->image_channel_order));
		if (*peError != CL_SUCCESS)
		{
			return nullptr;
		}
		// The zeroed fields give an image with one level, no samples, no buffer and a slice pitch
		// of 0.
		cl_image_desc sDesc{};
		sDesc.image_type = CL_MEM_OBJECT_IMAGE2D;
		sDesc.image_width = image_width;
		sDesc.image_height = image_height;
		sDesc.image_row_pitch = image_row_pitch;
		cl_mem psMem = OCL_CreateImage(context, flags, image_format, &sDesc, ui32Element, host_ptr, nullptr, peError);
		// Only an image that was really made is counted as live.
		if (psMem != nullptr)
		{
			OCL_IncLiveObjectCount(psGC);
		}
		return psMem;
	});
}

// The OpenCL 1.1 entry point, still part of 1.2: a 3D image made as clCreateImage makes one, but for
// the depth, which must be above 1 here.
cl_mem VLT_clCreateImage3D(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                           size_t image_width, size_t image_height, size_t image_depth, size_t image_row_pitch,
                           size_t image_slice_pitch, void* host_ptr, cl_int* errcode_ret)
{
	if (image_depth > 1)
	{
		cl_image_desc sDesc{};
		sDesc.image_type = CL_MEM_OBJECT_IMAGE3D;
		sDesc.image_width = image_width;
		sDesc.image_height = image_height;
		sDesc.image_depth = image_depth;
		sDesc.image_row_pitch = image_row_pitch;
		sDesc.image_slice_pitch = image_slice_pitch;
		return VLT_clCreateImage(context, flags, image_format, &sDesc, host_ptr, errcode_ret);
	}
	// A depth of 0 or 1 still goes through OCL_CreateObject, so this error is delivered like those
	// of the other creators, and a bad context is reported ahead of the bad depth.
	return OCL_CreateObject<cl_mem>(CL_INVALID_MEM_OBJECT, errcode_ret, [&](OCLContext*, cl_int* peError) -> cl_mem {
		if (!ContextValid(context, peError))
		{
			return nullptr;
		}
		*peError = NotifyFail(context, CL_INVALID_IMAGE_SIZE, "Image depth must be greater than 1 for a 3D image");
		return nullptr;
	});
}

cl_mem VLT_clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                         const cl_image_desc* image_desc, void* host_ptr, cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_mem>(CL_INVALID_MEM_OBJECT, errcode_ret, [&](OCLContext* psGC, cl_int* peError) -> cl_mem {
		if (!ContextValid(context, peError))
		{
			return nullptr;
		}
		if (image_desc == nullptr)
		{
			*peError = NotifyFail(context, CL_INVALID_IMAGE_DESCRIPTOR, "Image desc NULL pointer");
			return nullptr;
		}
		if (image_format == nullptr)
		{
			*peError = NotifyFail(context, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR, "Image format NULL pointer");
			return nullptr;
		}
		const cl_mem_object_type eType = image_desc->image_type;
		const bool bFromBuffer = eType == CL_MEM_OBJECT_IMAGE1D_BUFFER ||
		                         (eType == CL_MEM_OBJECT_IMAGE2D && image_desc->buffer != nullptr);
		if (eType == CL_MEM_OBJECT_IMAGE2D && image_desc->buffer != nullptr &&
		    (flags & (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY)) == 0)
		{
			flags |= CL_MEM_READ_WRITE;
		}
		// The flags' own rules first: the supported formats are looked up by the flags.
		if ((*peError = OCL_CheckMemFlagBits(context, flags)) != CL_SUCCESS)
		{
			OCL_Log("Invalid flags.");
			return nullptr;
		}
		// An image from a buffer given no access flags takes the buffer's, which its format is
		// checked against.
		cl_mem_flags uiFormatFlags = flags;
		const cl_mem_flags uiAccess = CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY;
		// Keeps a fault of the buffer out of *peError at this point. The flags then stay as given,
		// and the buffer is checked again below, where the fault is reported.
		cl_int eBufferError = CL_SUCCESS;
		if (bFromBuffer && (flags & uiAccess) == 0 && image_desc->buffer != nullptr &&
		    OCL_IsMemObjValid(image_desc->buffer, context, &eBufferError))
		{
			uiFormatFlags |= image_desc->buffer->uiFlags & (uiAccess | CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_WRITE_ONLY |
			                                                CL_MEM_HOST_NO_ACCESS);
		}
		uint32_t ui32Channel = 0, ui32Element = 0;
		if (!OCL_ValidateImageFormat(uiFormatFlags, context, eType, image_format, &ui32Channel, &ui32Element, peError))
		{
			OCL_Log("Invalid image format.");
			return nullptr;
		}
		const uint32_t bYUV = IsYUVOrder(image_format->image_channel_order);
		*peError = CheckImageDesc(image_desc, host_ptr, ui32Element, bYUV);
		if (*peError != CL_SUCCESS)
		{
			return nullptr;
		}
		// CheckImageDesc has already refused a buffer for types that cannot have one. The handle
		// must be validated before its type and size are read.
		if (image_desc->buffer != nullptr)
		{
			if (!OCL_IsMemObjValid(image_desc->buffer, context, peError) ||
			    image_desc->buffer->eObjectType != CL_MEM_OBJECT_BUFFER)
			{
				*peError = DescFail(CL_INVALID_IMAGE_SIZE, "Invalid image_desc->buffer");
				return nullptr;
			}
			// The image reads its rows from the buffer's storage: the buffer must hold them.
			if (!BufferHoldsImage(image_desc, ui32Element, bYUV))
			{
				*peError = DescFail(CL_INVALID_IMAGE_SIZE, "Invalid image_desc->buffer");
				return nullptr;
			}
		}
		// The full check of the flags waits until the buffer is known to be valid, as it is given
		// the buffer to compare with.
		if (!OCL_ValidateMemFlags(context, &flags, host_ptr, nullptr, image_desc->buffer, bFromBuffer ? 1 : 0,
		                          peError))
		{
			OCL_Log("Invalid flags.");
			return nullptr;
		}
		cl_mem psMem = OCL_CreateImage(context, flags, image_format, image_desc, ui32Element, host_ptr, nullptr,
		                               peError);
		if (psMem != nullptr)
		{
			OCL_IncLiveObjectCount(psGC);
		}
		return psMem;
	});
}

cl_int VLT_clGetImageInfo(cl_mem image, cl_image_info param_name, size_t param_value_size, void* param_value,
                          size_t* param_value_size_ret)
{
	OCLContext* psGC = OCL_EnterGlobalContext();
	if (psGC == nullptr)
	{
		return CL_INVALID_MEM_OBJECT;
	}
	cl_int eError = CL_SUCCESS;
	// The handle is validated first, and its type is read only if that succeeds.
	if (!OCL_IsMemObjValid(image, nullptr, &eError) || !OCL_IsImageType(image->eObjectType))
	{
		OCL_Log("Invalid memory object given as parameter to clGetImageInfo.");
		OCL_LeaveGlobalContext(psGC);
		return CL_INVALID_MEM_OBJECT;
	}
	const OCLImageData* d = OCL_GetImageData(image);
	// Sizes and pitches in the answers are those of the first level.
	const OCLImageLevel& l = d->psLevels[0];
	const auto Answer = [&](const void* pvValue, size_t uiSize) {
		return OCL_AnswerQuery(pvValue, uiSize, param_value_size, param_value, param_value_size_ret,
		                       "Output parameter size not large enough to contain output value.");
	};
	// Properties of type size_t only set this value and are answered together after the switch;
	// those of other types are answered within their own case.
	size_t uiValue = 0;
	switch (param_name)
	{
		case CL_IMAGE_FORMAT: eError = Answer(&d->sFormat, sizeof(cl_image_format)); break;
		case CL_IMAGE_ELEMENT_SIZE: uiValue = d->ui32ElementSize; break;
		case CL_IMAGE_ROW_PITCH:
			uiValue = d->bTightRowPitch ? RowBytes(static_cast<size_t>(l.ui32Width), d->ui32ElementSize,
			                                       OCL_IsYUVPixelFormat(d->ui32PixelFormat))
			                            : l.ui32RowPitch;
			break;
		case CL_IMAGE_SLICE_PITCH: uiValue = d->ui32SlicePitch; break;
		case CL_IMAGE_WIDTH: uiValue = l.ui32Width; break;
		// The 1D types store a height for their layout but report 0.
		case CL_IMAGE_HEIGHT: uiValue = Is1DType(image->eObjectType) ? 0 : l.ui32Height; break;
		case CL_IMAGE_DEPTH: uiValue = l.ui32Depth; break;
		case CL_IMAGE_ARRAY_SIZE: uiValue = d->ui32ArraySize; break;
		case CL_IMAGE_BUFFER: eError = Answer(&d->psBuffer, sizeof(cl_mem)); break;
		case CL_IMAGE_NUM_MIP_LEVELS:
		{
			const cl_uint uiLevels = d->ui32LevelCount - 1;
			eError = Answer(&uiLevels, sizeof(cl_uint));
			break;
		}
		case CL_IMAGE_NUM_SAMPLES:
		{
			// Creation refuses a descriptor with samples, so 0 holds for every image.
			const cl_uint uiSamples = 0;
			eError = Answer(&uiSamples, sizeof(cl_uint));
			break;
		}
		default:
			OCL_NotifyContextError(image->psContext, OCL_NOTIFY_API_ERROR, "Invalid value specified to clGetImageInfo (0x%x)",
			                       param_name);
			eError = CL_INVALID_VALUE;
			break;
	}
	// The constants from CL_IMAGE_ELEMENT_SIZE to CL_IMAGE_ARRAY_SIZE are consecutive and are
	// exactly the size_t properties. A name outside that range keeps the result its case has set.
	if (param_name >= CL_IMAGE_ELEMENT_SIZE && param_name <= CL_IMAGE_ARRAY_SIZE)
	{
		eError = Answer(&uiValue, sizeof(size_t));
	}
	OCL_LeaveGlobalContext(psGC);
	return eError;
}
