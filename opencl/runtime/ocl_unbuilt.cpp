// Refusals of the API implementations whose units are not built; see ocl_unbuilt.h.
#include "opencl/runtime/ocl_unbuilt.h"

namespace
{

cl_int NotBuilt()
{
	return CL_INVALID_OPERATION;
}

template <typename Handle> Handle NotBuilt(cl_int* errcode_ret)
{
	if (errcode_ret != nullptr)
	{
		*errcode_ret = CL_INVALID_OPERATION;
	}
	return nullptr;
}

} // namespace

cl_mem VLT_clCreateImage(cl_context, cl_mem_flags, const cl_image_format*, const cl_image_desc*, void*,
                         cl_int* errcode_ret)
{
	return NotBuilt<cl_mem>(errcode_ret);
}

cl_mem VLT_clCreateImage2D(cl_context, cl_mem_flags, const cl_image_format*, size_t, size_t, size_t, void*,
                           cl_int* errcode_ret)
{
	return NotBuilt<cl_mem>(errcode_ret);
}

cl_mem VLT_clCreateImage3D(cl_context, cl_mem_flags, const cl_image_format*, size_t, size_t, size_t, size_t, size_t,
                           void*, cl_int* errcode_ret)
{
	return NotBuilt<cl_mem>(errcode_ret);
}

cl_int VLT_clGetSupportedImageFormats(cl_context, cl_mem_flags, cl_mem_object_type, cl_uint, cl_image_format*, cl_uint*)
{
	return NotBuilt();
}

cl_int VLT_clGetImageInfo(cl_mem, cl_image_info, size_t, void*, size_t*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueReadImage(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, size_t, size_t, void*,
                              cl_uint, const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueWriteImage(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, size_t, size_t,
                               const void*, cl_uint, const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueCopyImage(cl_command_queue, cl_mem, cl_mem, const size_t*, const size_t*, const size_t*, cl_uint,
                              const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueFillImage(cl_command_queue, cl_mem, const void*, const size_t*, const size_t*, cl_uint,
                              const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueCopyImageToBuffer(cl_command_queue, cl_mem, cl_mem, const size_t*, const size_t*, size_t, cl_uint,
                                      const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueCopyBufferToImage(cl_command_queue, cl_mem, cl_mem, size_t, const size_t*, const size_t*, cl_uint,
                                      const cl_event*, cl_event*)
{
	return NotBuilt();
}

void* VLT_clEnqueueMapBuffer(cl_command_queue, cl_mem, cl_bool, cl_map_flags, size_t, size_t, cl_uint, const cl_event*,
                             cl_event*, cl_int* errcode_ret)
{
	return NotBuilt<void*>(errcode_ret);
}

void* VLT_clEnqueueMapImage(cl_command_queue, cl_mem, cl_bool, cl_map_flags, const size_t*, const size_t*, size_t*,
                            size_t*, cl_uint, const cl_event*, cl_event*, cl_int* errcode_ret)
{
	return NotBuilt<void*>(errcode_ret);
}

cl_int VLT_clEnqueueUnmapMemObject(cl_command_queue, cl_mem, void*, cl_uint, const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueNDRangeKernel(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*,
                                  cl_uint, const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueTask(cl_command_queue, cl_kernel, cl_uint, const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueNativeKernel(cl_command_queue, void(CL_CALLBACK*)(void*), void*, size_t, cl_uint, const cl_mem*,
                                 const void**, cl_uint, const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_mem VLT_clCreateFromEGLImageKHR(cl_context, CLeglDisplayKHR, CLeglImageKHR, cl_mem_flags,
                                   const cl_egl_image_properties_khr*, cl_int* errcode_ret)
{
	return NotBuilt<cl_mem>(errcode_ret);
}
