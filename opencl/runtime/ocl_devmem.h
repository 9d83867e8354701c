// Device memory the runtime owns outside its own code heaps: buffers, images, kernel constant and
// printf buffers, sync-object blocks, the zero and coefficient buffers. One allocation record per
// piece, made by the GPU services (a heap sub-allocation, or an exportable allocation for images)
// and mapped into the GPU's address space. CPU mappings are the callers' business.
//
// No lock of its own: callers hold the global mutex. May call: the GPU services.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "svcbridge.h"

// Vendor memory flags (low word of cl_mem_flags).
#define CL_MEM_CACHED_CPU_MEMORY_VLT 0x08000000u
#define CL_MEM_USE_GRALLOC_PTR_VLT 0x10000000u

// A device allocation. The fields after ui32Zero belong to the mem-object code.
struct OCLDeviceAlloc
{
	LMCSRV_MEMDESC hMemDesc;
	uint64_t uiDevVAddr;
	uint64_t uiSize;
	uint32_t ui32Zero;
};

// Results of OCL_AllocDeviceMem.
#define OCL_DEVMEM_OK 0u
#define OCL_DEVMEM_FAILED 1u
#define OCL_DEVMEM_BAD_ALIGNMENT 3u

// 0 exactly when the flags ask for no host access and name no host pointer of any kind.
uint32_t OCL_MemFlagsNeedCPUMapping(cl_mem_flags flags);
// The services allocation flags for an OpenCL allocation; 0 without a global context.
uint32_t OCL_MemFlagsToAllocFlags(cl_mem_flags flags, uint32_t ui32CPUAccess);

// Allocates and maps size bytes. On success *ppsAlloc is the new record. On any failure nothing
// stays allocated and *ppsAlloc is null.
uint32_t OCL_AllocDeviceMem(LMCSRV_CONNECTION hConnection, LMCSRV_HEAP hHeap, cl_mem_flags flags,
                            uint64_t uiSize, uint32_t ui32Alignment, OCLDeviceAlloc** ppsAlloc,
                            uint32_t ui32CPUAccess, uint32_t bExportable);
// Unmaps and frees the record and clears the caller's pointer; 0 when done or nothing to free,
// 1 without a global context (nothing happens).
uint32_t OCL_FreeDeviceMem(OCLDeviceAlloc** ppsAlloc);
