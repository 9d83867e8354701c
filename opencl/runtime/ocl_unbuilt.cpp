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

