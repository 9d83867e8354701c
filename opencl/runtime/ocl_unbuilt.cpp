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






cl_kernel VLT_clCreateKernel(cl_program, const char*, cl_int* errcode_ret)
{
	return NotBuilt<cl_kernel>(errcode_ret);
}

cl_int VLT_clCreateKernelsInProgram(cl_program, cl_uint, cl_kernel*, cl_uint*)
{
	return NotBuilt();
}

cl_int VLT_clRetainKernel(cl_kernel)
{
	return NotBuilt();
}

cl_int VLT_clReleaseKernel(cl_kernel)
{
	return NotBuilt();
}

cl_int VLT_clSetKernelArg(cl_kernel, cl_uint, size_t, const void*)
{
	return NotBuilt();
}

cl_int VLT_clGetKernelInfo(cl_kernel, cl_kernel_info, size_t, void*, size_t*)
{
	return NotBuilt();
}

cl_int VLT_clGetKernelArgInfo(cl_kernel, cl_uint, cl_kernel_arg_info, size_t, void*, size_t*)
{
	return NotBuilt();
}

cl_int VLT_clGetKernelWorkGroupInfo(cl_kernel, cl_device_id, cl_kernel_work_group_info, size_t, void*, size_t*)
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

cl_int VLT_clEnqueueMarker(cl_command_queue, cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueMarkerWithWaitList(cl_command_queue, cl_uint, const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueWaitForEvents(cl_command_queue, cl_uint, const cl_event*)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueBarrier(cl_command_queue)
{
	return NotBuilt();
}

cl_int VLT_clEnqueueBarrierWithWaitList(cl_command_queue, cl_uint, const cl_event*, cl_event*)
{
	return NotBuilt();
}

cl_mem VLT_clCreateFromEGLImageKHR(cl_context, CLeglDisplayKHR, CLeglImageKHR, cl_mem_flags,
                                   const cl_egl_image_properties_khr*, cl_int* errcode_ret)
{
	return NotBuilt<cl_mem>(errcode_ret);
}
