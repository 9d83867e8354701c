// Image transfer and fill commands: clEnqueueReadImage, clEnqueueWriteImage, clEnqueueCopyImage,
// clEnqueueFillImage, clEnqueueCopyImageToBuffer and clEnqueueCopyBufferToImage, and the CPU
// operations the executor runs for them.
//
// An origin names a mip level in the word after its coordinates (x, then y for 2D, 3D and 2D
// arrays, z or the layer for 3D and 2D arrays, the layer for 1D arrays); regions are checked
// against that level, and every operation moves a region of it through two routines: one reads an
// image region into linear memory, one writes linear memory into an image region. A strided image
// is addressed in place; a twiddled one through a linear staging copy of the whole level that is
// twiddled back after a write. Regions are checked against the image without wrap-around.
// Runs under the global mutex or on the deferred-task worker. May call: images, memory objects,
// the enqueue frame, the CPU-simulated buffer transfers, the texture twiddler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_transfer.h"

cl_int VLT_clEnqueueReadImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_read, const size_t* origin,
                              const size_t* region, size_t row_pitch, size_t slice_pitch, void* ptr,
                              cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueWriteImage(cl_command_queue command_queue, cl_mem image, cl_bool blocking_write,
                               const size_t* origin, const size_t* region, size_t input_row_pitch,
                               size_t input_slice_pitch, const void* ptr, cl_uint num_events_in_wait_list,
                               const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueCopyImage(cl_command_queue command_queue, cl_mem src_image, cl_mem dst_image,
                              const size_t* src_origin, const size_t* dst_origin, const size_t* region,
                              cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueFillImage(cl_command_queue command_queue, cl_mem image, const void* fill_color,
                              const size_t* origin, const size_t* region, cl_uint num_events_in_wait_list,
                              const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueCopyImageToBuffer(cl_command_queue command_queue, cl_mem src_image, cl_mem dst_buffer,
                                      const size_t* src_origin, const size_t* region, size_t dst_offset,
                                      cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                      cl_event* event);
cl_int VLT_clEnqueueCopyBufferToImage(cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_image,
                                      size_t src_offset, const size_t* dst_origin, const size_t* region,
                                      cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                      cl_event* event);

// The mip level an origin names: 0 for an image of one level and for a 1D buffer image (the word
// is then not read), else origin[2] (2D), origin[3] (3D, 2D array), origin[1] (1D) or origin[2]
// (1D array).
uint32_t OCL_GetImageOriginMipLevel(cl_mem image, const size_t* origin);
// An origin as commands and mappings keep it, in four words: the three the application gives and
// the fourth, origin[3] of a 3D image or a 2D array with more than one level (read only then), else 0.
void OCL_CopyImageOrigin(size_t* puiDst, cl_mem image, const size_t* origin);
// The origin and region of an image against the level the origin names, by image type, and for a
// copy (second image given) the destination image's type, level and origin against the region's
// copy extents. 0, or the first failure (notified to the queue's context): CL_INVALID_VALUE,
// CL_INVALID_MIP_LEVEL, CL_IMAGE_FORMAT_NOT_SUPPORTED or CL_INVALID_IMAGE_SIZE.
cl_int OCL_ValidateImageRegion(cl_command_queue queue, cl_mem image, cl_mem image2, const size_t* origin,
                               const size_t* origin2, const size_t* region);
// Region of a level of an image to or from linear memory with the given pitches (0: tight); the
// origin as the application gives it (its mip word is not a coordinate). 1, or 0 with *peError set.
uint32_t OCL_ReadImageRegion(cl_mem image, uint32_t ui32Level, const size_t* origin, const size_t* region, void* pvDst,
                             size_t uiRowPitch, size_t uiSlicePitch, cl_int* peError);
uint32_t OCL_WriteImageRegion(cl_mem image, uint32_t ui32Level, const size_t* origin, const size_t* region,
                              const void* pvSrc, size_t uiRowPitch, size_t uiSlicePitch, cl_int* peError);
// The coordinates an origin names: x, y (rows; the layer of a 1D array), z (slices of a 3D image;
// the layer of a 2D array); those the image type does not have, its mip word among them, are 0.
void OCL_GetImageCoords(cl_mem image, const size_t* origin, size_t* puiCoords);
// Bytes of a run of pixels of the image: 1.5 a pixel for the YUV formats.
size_t OCL_ImagePixelBytes(cl_mem image, size_t uiPixels);
// The element bytes of a fill colour (four floats, ints or uints as the format's type asks): the
// size written, 0 for a format that cannot be filled.
uint32_t OCL_PackFillColour(const cl_image_format* psFormat, const void* pvColour, uint8_t* pui8Out);

// The device shadow of an image kept in the application's host pointer (storage kind 2), brought
// in step: the host data copied in (twiddled when the image is) when the host side is newer, or
// copied back (untwiddled) when the device side is newer, optionally releasing the shadow. 1, or 0
// for another storage kind or a failure (the dirty flags then stay).
uint32_t OCL_CopyHostImageToDevice(cl_mem image);
uint32_t OCL_CopyDeviceImageToHost(cl_mem image, uint32_t bReleaseShadow);

// The executor's CPU operations of the six image commands, each image touched between its gralloc
// lock and unlock (those of its gralloc owner, OCL_MemObjGrallocOwner): 1, or 0 with *peError set.
uint32_t OCL_SimulateImageTransfer(int32_t eCommandType, const OCLTransferData* d, cl_int* peError);
