// Samplers: small immutable records owned by a context. A create call returns an identical
// sampler of the same context, its count raised, instead of making a new one. A sampler lives on
// while commands that use it are in flight, and is freed when its count is 0 and no command holds
// it; its context is then offered for freeing.
//
// Everything runs under the global mutex. May call: the context unit (validation, notification,
// freeing), the global context, the typed lists.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_list.h"

// Sampler property names and the mip filter value of a sampler without mip filtering.
#define OCL_SAMPLER_MIP_FILTER_MODE 0x1155u
#define OCL_SAMPLER_LOD_MIN 0x1156u
#define OCL_SAMPLER_LOD_MAX 0x1157u
#define OCL_SAMPLER_NO_MIP_FILTER 0x1142u

struct _cl_sampler
{
	const void* pvDispatch;
	cl_context psContext;
	cl_bool bNormalizedCoords;
	cl_addressing_mode eAddressingMode;
	cl_filter_mode eFilterMode;
	uint32_t ui32MipFilterMode;
	float fLODMin;
	float fLODMax;
	uint32_t ui32RefCount;
	// Commands referencing the sampler that have not finished (kept by the command unit).
	OCLList sCommandList;
};

// A property list: 64-bit (name, value) pairs ending with a 0 name.
typedef cl_ulong OCLSamplerProperty;

cl_sampler VLT_clCreateSampler(cl_context context, cl_bool normalized_coords, cl_addressing_mode addressing_mode,
                               cl_filter_mode filter_mode, cl_int* errcode_ret);
cl_sampler VLT_clCreateSamplerWithProperties(cl_context context, const OCLSamplerProperty* properties,
                                             cl_int* errcode_ret);
cl_int VLT_clRetainSampler(cl_sampler sampler);
cl_int VLT_clReleaseSampler(cl_sampler sampler);
cl_int VLT_clGetSamplerInfo(cl_sampler sampler, cl_sampler_info param_name, size_t param_value_size,
                            void* param_value, size_t* param_value_size_ret);

cl_sampler OCL_FindMatchingSampler(cl_context context, cl_addressing_mode addressing, cl_filter_mode filter,
                                   cl_bool normalized, uint32_t ui32MipFilter, float fLODMin, float fLODMax);
int OCL_IsSamplerValid(cl_sampler sampler);
// 1 when the sampler was freed or stays in use; 0 on failure. *pbFreed (when given) says which.
uint32_t OCL_FreeUnusedSampler(cl_sampler sampler, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedSampler_Immediate(cl_sampler sampler, uint32_t* pbFreed);
