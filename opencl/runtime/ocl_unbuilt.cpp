// Refusals of the API implementations whose units are not built; see ocl_unbuilt.h.
#include "opencl/runtime/ocl_unbuilt.h"

namespace
{

template <typename Handle> Handle NotBuilt(cl_int* errcode_ret)
{
	if (errcode_ret != nullptr)
	{
		*errcode_ret = CL_INVALID_OPERATION;
	}
	return nullptr;
}

} // namespace

cl_mem VLT_clCreateFromEGLImageKHR(cl_context, CLeglDisplayKHR, CLeglImageKHR, cl_mem_flags,
                                   const cl_egl_image_properties_khr*, cl_int* errcode_ret)
{
	return NotBuilt<cl_mem>(errcode_ret);
}
