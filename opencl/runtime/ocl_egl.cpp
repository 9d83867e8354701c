// EGL library loading, the EGL pixel-format table and EGL images made OpenCL images.
#include "opencl/runtime/ocl_egl.h"

#include <cstdlib>

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_frame.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_image.h"
#include "opencl/runtime/ocl_log.h"
#include "opencl/runtime/ocl_memobj.h"

namespace {

// Joins EGL images and OpenCL images in both directions. Creating from an EGL image loads the EGL
// library if needed, asks it for a source record, turns the record's pixel-format code into an
// OpenCL format, builds a 2D image and then binds the EGL side. Exporting goes the other way: a
// callback fills a record from an existing image and leaves it attached to that image. The library
// handle and function table live in the global context, so one load serves later creations.
struct EGLFormat
{
	uint32_t ui32PixelFormat;
	cl_channel_order uiOrder;
	cl_channel_type uiType;
	uint32_t ui32ElementSize;
};

// Searched from the top by OCL_EGLImageFormat, so a code listed twice would yield only its first
// row.
const EGLFormat g_asEGLFormats[] = {
	{31, CL_RGBA, CL_UNORM_INT8, 4},
	{61, CL_RG, CL_UNORM_INT8, 2},
	{75, CL_R, CL_UNORM_INT8, 1},
	{84, CL_RGB, CL_UNORM_SHORT_565, 2},  // two bytes a pixel, as every 565 image has
	{87, CL_BGRA, CL_UNORM_INT8, 4},
	{173, 0x40D0, CL_UNORM_INT8, 1}, // NV21
	{177, 0x40D1, CL_UNORM_INT8, 1}, // YV12
};

} // namespace

uint32_t OCL_LoadVLTEGLLibrary()
{
	// The record outlives tear-downs: only an initialised one is ever torn down again, so only
	// it may own the library.
	OCLContext* psGC = OCL_GetInitialisedGlobalContext();
	if (psGC == nullptr)
	{
		return 0;
	}
	if (psGC->hEGLLibrary != nullptr)
	{
		OCL_Log("OCL_LoadVLTEGLLibrary: Has already been initialised");
		return 1;
	}
	LMCSRV_LIBRARY hLibrary = LMCSRVLoadLibrary("libVLTegl.so");
	if (hLibrary == nullptr)
	{
		OCL_Log("OCL_LoadVLTEGLLibrary: Failed to load libVLTegl.so");
		return 0;
	}
	OCLEGLFuncs* psFuncs = static_cast<OCLEGLFuncs*>(calloc(1, sizeof(OCLEGLFuncs)));
	if (psFuncs == nullptr)
	{
		OCL_Log("OCL_LoadVLTEGLLibrary: Allocation failure");
		LMCSRVUnloadLibrary(hLibrary);
		return 0;
	}
	// Slots and names share an index, and the casts below rely on it: slot 1 must be
	// KEGLBindImage. A new entry needs both arrays, the loop bound and a cast changed.
	void* apvEntry[3] = {nullptr, nullptr, nullptr};
	static const char* const apszNames[3] = {"KEGLGetImageSource", "KEGLBindImage", "KEGLUnbindImage"};
	bool bAll = true;
	for (int i = 0; i < 3; i++)
	{
		if (LMCSRVGetLibFuncAddr(hLibrary, apszNames[i], &apvEntry[i]) != LMCSRV_OK || apvEntry[i] == nullptr)
		{
			bAll = false;
		}
	}
	if (!bAll)
	{
		// The table is freed with the library: a table of missing entries is never kept.
		OCL_Log("OCL_LoadVLTEGLLibrary: Failed to retrieve entrypoints.");
		free(psFuncs);
		LMCSRVUnloadLibrary(hLibrary);
		return 0;
	}
	psFuncs->pfnGetImageSource = reinterpret_cast<uint32_t (*)(void*, OCLEGLImageSource**)>(apvEntry[0]);
	psFuncs->pfnBindImage = reinterpret_cast<void (*)(void*)>(apvEntry[1]);
	psFuncs->pfnUnbindImage = reinterpret_cast<void (*)(void*)>(apvEntry[2]);
	// Stored only once all three entries are found, so a failed load leaves the context untouched
	// and a later call can try again.
	psGC->psEGLFuncs = psFuncs;
	psGC->hEGLLibrary = hLibrary;
	return 1;
}

uint32_t OCL_UnloadVLTEGLLibrary(OCLContext* psGC)
{
	if (psGC == nullptr)
	{
		return 0;
	}
	if (psGC->hEGLLibrary == nullptr)
	{
		return 1;
	}
	free(psGC->psEGLFuncs);
	psGC->psEGLFuncs = nullptr;
	if (LMCSRVUnloadLibrary(psGC->hEGLLibrary) != LMCSRV_OK)
	{
		return 0;
	}
	psGC->hEGLLibrary = nullptr;
	return 1;
}

cl_int OCL_EGLImageFormat(uint32_t ui32PixelFormat, cl_image_format* psFormat, uint32_t* pui32ElementSize)
{
	// On a match both outputs are written: 84 gives CL_RGB with CL_UNORM_SHORT_565, and size 2.
	// For an unknown code they keep what the caller had there.
	for (const EGLFormat& sEntry : g_asEGLFormats)
	{
		if (sEntry.ui32PixelFormat == ui32PixelFormat)
		{
			psFormat->image_channel_order = sEntry.uiOrder;
			psFormat->image_channel_data_type = sEntry.uiType;
			*pui32ElementSize = sEntry.ui32ElementSize;
			return CL_SUCCESS;
		}
	}
	return CL_IMAGE_FORMAT_NOT_SUPPORTED;
}

uint32_t OCLGetImageSource(void* pvExportContext, uint32_t ui32Target, void* pvCLImage, OCLEGLImageSource* psSource)
{
	constexpr uint32_t kExported = 0, kFormatMismatch = 1, kUnsupported = 4, kNotA2DImage = 5, kNoAllocation = 7;
	cl_int eError = CL_SUCCESS;
	auto image = static_cast<cl_mem>(pvCLImage);
	// The order matters: the handle is checked for null and then for validity before its type is
	// read, since it arrives as a bare pointer.
	if (ui32Target != VLTEGL_CL_IMAGE_TARGET || image == nullptr || psSource == nullptr ||
	    !OCL_IsMemObjValid(image, nullptr, &eError) || image->eObjectType != CL_MEM_OBJECT_IMAGE2D)
	{
		return kNotA2DImage;
	}
	OCLImageData* d = OCL_GetImageData(image);
	// This lists what is refused, so any other type goes on, CL_UNORM_INT8 and CL_UNSIGNED_INT8
	// among them.
	switch (d->sFormat.image_channel_data_type)
	{
		case CL_SNORM_INT8: case CL_SNORM_INT16: case CL_UNORM_INT16: case CL_UNORM_INT_101010:
		case CL_SIGNED_INT8: case CL_SIGNED_INT16: case CL_SIGNED_INT32: case CL_UNSIGNED_INT16:
		case CL_UNSIGNED_INT32: case CL_HALF_FLOAT: case CL_FLOAT:
			return kUnsupported;
		default:
			break;
	}
	if (d->psExportedSource != nullptr)
	{
		return kUnsupported;  // each image is exported at most once
	}
	if (d->ui32PixelFormat == 0)
	{
		OCL_Log("OCLGetImageSource: Format mismatch with texture");
		return kFormatMismatch;
	}
	const OCLImageLevel& l = d->psLevels[0];
	// These fields are written before the memory check below, so a caller that gets kNoAllocation
	// holds a partly filled record and must go by the result.
	psSource->ui32Width = l.ui32Width;
	psSource->ui32Height = l.ui32PaddedHeight;
	psSource->ui32PixelFormat = d->ui32PixelFormat;
	psSource->ui32RowPitch = l.ui32RowPitch;
	psSource->ui32Twiddled = OCL_IsImageTwiddled(image);
	OCLDeviceAlloc* psAlloc = nullptr;
	uint64_t uiDevVAddr = 0;
	// An image on a buffer has no memory of its own to hand over: the buffer's is the buffer's (its
	// device copy too, when the buffer is kept in host memory).
	if (image->eStorage == OCL_MEM_STORAGE_SHARED || OCL_MemObjShadowOwner(image) != image ||
	    !OCL_GetMemObjDeviceAllocation(image, &psAlloc, &uiDevVAddr) ||
	    psAlloc == nullptr)
	{
		OCL_Log("Unable to obtain virtual address");
		return kNoAllocation;
	}
	OCLDeviceAlloc* psExport = nullptr;
	OCL_GetExportAllocation(pvExportContext, psAlloc, image->uiFlags, 0, &psExport);
	psSource->pvExportAlloc = psExport;
	psSource->ui64DevVAddr = psAlloc->uiDevVAddr;
	// The image keeps this pointer, not a copy, so the record must outlive its use through the
	// image. Being set last, it makes a further export return kUnsupported, while a failed attempt
	// leaves the image exportable.
	d->psExportedSource = psSource;
	return kExported;
}

cl_mem VLT_clCreateFromEGLImageKHR(cl_context context, CLeglDisplayKHR, CLeglImageKHR eglimage, cl_mem_flags flags,
                                   const cl_egl_image_properties_khr* properties, cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_mem>(CL_INVALID_CONTEXT, errcode_ret, [&](OCLContext* psGC, cl_int* peError) -> cl_mem {
		if (!OCL_IsContextValid(context))
		{
			OCL_Log("clCreateFromEGLImageKHR: Invalid context");
			*peError = CL_INVALID_CONTEXT;
			return nullptr;
		}
		// Takes the flags by address, so the image below is created with whatever value this
		// leaves in them.
		if (!OCL_ValidateMemFlags(context, &flags, nullptr, nullptr, nullptr, 0, peError))
		{
			OCL_Log("clCreateFromEGLImageKHR: Invalid flags.");
			return nullptr;
		}
		// Only an absent list or one that ends at once is accepted.
		if (properties != nullptr && properties[0] != 0)
		{
			*peError = CL_INVALID_VALUE;
			return nullptr;
		}
		if (!OCL_LoadVLTEGLLibrary())
		{
			OCL_Log("clCreateFromEGLImageKHR: Failed to load libVLTEGL.so");
			*peError = CL_OUT_OF_HOST_MEMORY;
			return nullptr;
		}
		const auto* psFuncs = static_cast<const OCLEGLFuncs*>(psGC->psEGLFuncs);
		OCLEGLImageSource* psSource = nullptr;
		if (!psFuncs->pfnGetImageSource(eglimage, &psSource) || psSource == nullptr)
		{
			OCL_Log("clCreateFromEGLImageKHR: Invalid name");
			*peError = CL_INVALID_EGL_OBJECT_KHR;
			return nullptr;
		}
		cl_image_format sFormat{};
		uint32_t ui32Element = 0;
		if (OCL_EGLImageFormat(psSource->ui32PixelFormat, &sFormat, &ui32Element) != CL_SUCCESS)
		{
			OCL_NotifyContextError(context, OCL_NOTIFY_API_ERROR, "clCreateFromEGLImageKHR: Unsupported image format");
			*peError = CL_IMAGE_FORMAT_NOT_SUPPORTED;
			return nullptr;
		}
		// Everything but type, width and height stays zero, both pitches included; the source
		// record itself goes to OCL_CreateImage as well.
		cl_image_desc sDesc{};
		sDesc.image_type = CL_MEM_OBJECT_IMAGE2D;
		sDesc.image_width = psSource->ui32Width;
		sDesc.image_height = psSource->ui32Height;
		cl_mem image = OCL_CreateImage(context, flags, &sFormat, &sDesc, ui32Element, nullptr, psSource, peError);
		if (image == nullptr)
		{
			OCL_Log("clCreateFromEGLImageKHR: Failed to create 2D image");
			return nullptr;
		}
		// Bound only once the image exists, so no earlier failure has a binding to undo.
		psFuncs->pfnBindImage(psSource->pvBindHandle);
		OCL_IncLiveObjectCount(psGC);
		*peError = CL_SUCCESS;
		return image;
	});
}
