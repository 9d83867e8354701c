// Images: the image part of a memory object with its per-level layout, the supported image
// formats and their query, image creation (clCreateImage, and the 1.1 entry points clCreateImage2D and
// clCreateImage3D over it), clGetImageInfo, and the layout accessors of the transfer and kernel code.
//
// An image is stored strided (linear rows) or twiddled (the Morton order of the texture unit),
// decided at creation; every mip level has its own record. Everything runs under the global mutex.
// May call: memory objects, device memory, the context unit, the global context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_list.h"

// Vendor channel orders: YUV images with CL_UNORM_INT8 data, 1.5 bytes per pixel in a row.
#define CL_NV21 0x40D0
#define CL_YV12 0x40D1
// Their pixel-format codes.
#define OCL_PIXFMT_NV21 173u
#define OCL_PIXFMT_YV12 177u

// The largest width and height, array size and 3D depth.
#define OCL_IMAGE_MAX_DIM 8192u
#define OCL_IMAGE_MAX_DEPTH 2048u

struct OCLImageLevel
{
	uint32_t ui32Width;
	uint32_t ui32Height;
	uint32_t ui32Depth;
	uint32_t ui32PaddedWidth;
	uint32_t ui32PaddedHeight;
	uint32_t ui32PaddedDepth;
	uint32_t ui32RowPitch;    // bytes
	uint32_t ui32SlicePitch;  // bytes (arrays and 3D)
	uint32_t ui32Offset;      // of the level in the storage
};

struct OCLImageData
{
	cl_image_format sFormat;
	uint32_t ui32ArraySize;
	uint32_t ui32SlicePitch;   // arrays: one layer with all its levels; else the first level's
	uint32_t ui32ElementSize;
	uint32_t ui32Samples;      // always 0
	uint32_t bTwiddled;
	uint32_t ui32PixelFormat;
	uint32_t ui32LevelCount;   // at least 1
	OCLImageLevel* psLevels;
	uint32_t ui32HostRowPitch;
	uint32_t bTightRowPitch;
	uint32_t ui32HostSlicePitch;
	void* psImportedSource;    // the EGL image source the image was made from, or null
	void* psExportedSource;    // the record through which EGL uses this image, or null
	cl_mem psBuffer;           // the buffer of a 1D buffer image or of a 2D image on a buffer
};

cl_int VLT_clGetSupportedImageFormats(cl_context context, cl_mem_flags flags, cl_mem_object_type image_type,
                                      cl_uint num_entries, cl_image_format* image_formats, cl_uint* num_image_formats);
cl_mem VLT_clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                         const cl_image_desc* image_desc, void* host_ptr, cl_int* errcode_ret);
cl_mem VLT_clCreateImage2D(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                           size_t image_width, size_t image_height, size_t image_row_pitch, void* host_ptr,
                           cl_int* errcode_ret);
cl_mem VLT_clCreateImage3D(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                           size_t image_width, size_t image_height, size_t image_depth, size_t image_row_pitch,
                           size_t image_slice_pitch, void* host_ptr, cl_int* errcode_ret);
cl_int VLT_clGetImageInfo(cl_mem image, cl_image_info param_name, size_t param_value_size, void* param_value,
                          size_t* param_value_size_ret);

// Bytes of one channel of a CL channel data type; 0 for any other value.
uint32_t OCL_GetChannelTypeSize(cl_channel_type eType);
// The hardware pixel-format code of a format; 0 (logged) for one without a code.
uint32_t OCL_ConvertPixelFormat(const cl_image_format* psFormat);
// The element size and the supported-list check of a format for these flags and this image type:
// 1, or 0 with *peError.
uint32_t OCL_ValidateImageFormat(cl_mem_flags flags, cl_context context, cl_mem_object_type eImageType,
                                 const cl_image_format* psFormat, uint32_t* pui32ChannelSize,
                                 uint32_t* pui32ElementSize, cl_int* peError);
// The work of clGetSupportedImageFormats (a list per image type and flags) and the second list
// consulted at creation (read-only).
cl_int OCL_GetSupportedImageFormats(cl_mem_flags flags, cl_context context, cl_mem_object_type eType,
                                    cl_uint uiEntries, cl_image_format* psFormats, cl_uint* puiCount);
cl_int OCL_GetExtraImageFormats(cl_mem_flags flags, cl_uint uiEntries, cl_image_format* psFormats, cl_uint* puiCount);

// The first level's layout: strided or padded (power-of-two) rows, padded height and depth.
struct OCLImageLayout
{
	uint32_t ui32RowPitch;
	uint32_t ui32SlicePitch;
	uint32_t ui32PaddedWidth;
	uint32_t ui32PaddedHeight;
	uint32_t ui32PaddedDepth;
};
uint32_t OCL_CalculateImageLayout(uint32_t ui32LevelCount, uint32_t bYUV, cl_mem_object_type eType, uint32_t bOnBuffer,
                                  uint32_t bStridedTextures, uint32_t ui32Width, uint32_t ui32Height,
                                  uint32_t ui32Depth, uint32_t ui32ElementSize, OCLImageLayout* psLayout);
// The smallest power of two not below the value (1 for 1, 0 for 0).
uint32_t OCL_RoundUpToPowerOfTwo(uint32_t ui32Value);

// Creates an image under the global mutex (the API creators and EGL interop).
// With an imported EGL source the image gets device memory of its own, which the acquire and
// release of the EGL image fill and empty (the source must be a compressed surface).
struct OCLEGLImageSource;
cl_mem OCL_CreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* psFormat,
                       const cl_image_desc* psDesc, uint32_t ui32ElementSize, void* pvHostPtr,
                       OCLEGLImageSource* psImportedSource, cl_int* peError);
// Releases what an image owns beyond its storage (levels, its buffer's reference) when its
// record is freed. Returns the buffer whose reference was returned, or null.
cl_mem OCL_FreeImageData(cl_mem image);

OCLImageData* OCL_GetImageData(cl_mem image);
uint32_t OCL_IsImageDataTwiddled(const OCLImageData* psData);
uint32_t OCL_IsImageTwiddled(cl_mem image);
uint32_t OCL_GetImageLevelSurfaceWidth(const OCLImageData* psData, uint32_t ui32Level);
uint32_t OCL_GetImageLevelSurfaceHeight(const OCLImageData* psData, uint32_t ui32Level);
uint32_t OCL_GetImageLevelSurfaceDepth(const OCLImageData* psData, uint32_t ui32Level);
uint32_t OCL_IsYUVPixelFormat(uint32_t ui32PixelFormat);
// 3D images and the two array types: their texels lie in slices or layers.
uint32_t OCL_IsLayeredImageType(cl_mem_object_type eType);
// Bytes from one array layer (or 3D slice) of the storage to the next.
size_t OCL_GetImageLayerPitch(cl_mem image);
// 1 when an EGL image source is framebuffer-compressed (compression type 1 or 2) and large enough
// for its compression to be in use; its bytes then reach OpenCL only through copies.
uint32_t OCL_IsEGLImageCompressed(const OCLEGLImageSource* psSource);
