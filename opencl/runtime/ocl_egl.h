// EGL image interop: the EGL library loaded by name into the global context (handle and
// three-entry function table), and the mapping from EGL pixel-format codes to image formats.
//
// May call: the GPU services library loader (svcbridge) and the global context.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "vltegl.h"

struct OCLContext;

// The function table, in load order.
struct OCLEGLFuncs
{
	uint32_t (*pfnGetImageSource)(void* pvImage, OCLEGLImageSource** ppsSource);
	void (*pfnBindImage)(void* pvBindHandle);
	void (*pfnUnbindImage)(void* pvBindHandle);
};

// Loads "libVLTegl.so" into the global context: 1 when loaded (now or before), 0 on failure
// or without a global context. The caller holds the global mutex.
uint32_t OCL_LoadVLTEGLLibrary();
// Frees the table and unloads the library: 1 when nothing is loaded any more, 0 without a
// global context or when the unload failed (handle kept).
uint32_t OCL_UnloadVLTEGLLibrary(OCLContext* psGC);

// Image format and element size of an EGL pixel-format code: CL_SUCCESS, or
// CL_IMAGE_FORMAT_NOT_SUPPORTED for a code with no OpenCL image format.
cl_int OCL_EGLImageFormat(uint32_t ui32PixelFormat, cl_image_format* psFormat, uint32_t* pui32ElementSize);

// The image-source callback the EGL library obtains through clGetContextInfo: describes an OpenCL
// 2D image into the EGL library's source record and attaches the record to the image. 0 on
// success; 1 for an image without a pixel-format code; 4 for a channel type EGL cannot take or an
// image already exported; 5 when the target is not VLTEGL_CL_IMAGE_TARGET or the handle is not a
// live OpenCL 2D image; 7 for an image without device memory. Takes no lock.
uint32_t OCLGetImageSource(void* pvExportContext, uint32_t ui32Target, void* pvCLImage, OCLEGLImageSource* psSource);

// clCreateFromEGLImageKHR: an OpenCL 2D image over storage of its own for a compressed EGL image,
// whose contents the acquire and release commands copy in and out.
cl_mem VLT_clCreateFromEGLImageKHR(cl_context context, CLeglDisplayKHR egldisplay, CLeglImageKHR eglimage,
                                   cl_mem_flags flags, const cl_egl_image_properties_khr* properties,
                                   cl_int* errcode_ret);
