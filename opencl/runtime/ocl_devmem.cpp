// Device allocations over the GPU services.
#include "opencl/runtime/ocl_devmem.h"

#include <cstdlib>

#include "opencl/runtime/ocl_globalctx.h"

namespace {

// Turns OpenCL memory requests into GPU memory with a host-side record. A request's flags and
// alignment are translated into the services' terms, memory is taken from a heap or as an
// exportable piece, then mapped, and only then is the record handed out; freeing undoes this.
// Allocating and freeing both need the global context to exist.
constexpr const char* kAllocName = "OpenCL DeviceMem";
constexpr uint32_t kHostAccessMask = CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR |
                                     CL_MEM_HOST_NO_ACCESS | CL_MEM_USE_GRALLOC_PTR_VLT;

bool DeviceOnly(cl_mem_flags flags)
{
	// Equality, not a bit test: CL_MEM_HOST_NO_ACCESS together with CL_MEM_COPY_HOST_PTR fails,
	// and so does a flags value of 0.
	return (static_cast<uint32_t>(flags) & kHostAccessMask) == CL_MEM_HOST_NO_ACCESS;
}

}  // namespace

uint32_t OCL_MemFlagsNeedCPUMapping(cl_mem_flags flags) { return DeviceOnly(flags) ? 0 : 1; }

uint32_t OCL_MemFlagsToAllocFlags(cl_mem_flags flags, uint32_t ui32CPUAccess)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	if (psGC == nullptr)
	{
		return 0;
	}
	if (DeviceOnly(flags))
	{
		return ui32CPUAccess ? 0x303u : 0x3u;
	}
	if (!ui32CPUAccess)
	{
		return 0x33u;
	}
	// Either the application hint or the allocation's own flag is enough; the two results differ
	// only in bit 0x1000.
	const bool bCached = psGC->aui32AppHints[OCL_APPHINT_USE_CACHED_CPU_MEMORY] != 0 ||
	                     (static_cast<uint32_t>(flags) & CL_MEM_CACHED_CPU_MEMORY_VLT) != 0;
	return bCached ? 0x1B33u : 0xB33u;
}

uint32_t OCL_AllocDeviceMem(LMCSRV_CONNECTION hConnection, LMCSRV_HEAP hHeap, cl_mem_flags flags,
                            uint64_t uiSize, uint32_t ui32Alignment, OCLDeviceAlloc** ppsAlloc,
                            uint32_t ui32CPUAccess, uint32_t bExportable)
{
	if (ppsAlloc == nullptr)
	{
		return OCL_DEVMEM_FAILED;
	}
	*ppsAlloc = nullptr;
	if (*OCL_GetGlobalContextPtr() == nullptr)
	{
		return OCL_DEVMEM_FAILED;
	}
	if (ui32Alignment == 0 || (ui32Alignment & (ui32Alignment - 1)) != 0)
	{
		return OCL_DEVMEM_BAD_ALIGNMENT;
	}
	uint32_t ui32Log2Align = 0;
	// Ends because the alignment is a nonzero power of two: 4096 gives 12. Without the check
	// above, no shift would match 0 or 48.
	while ((1u << ui32Log2Align) != ui32Alignment)
	{
		ui32Log2Align++;
	}

	auto* psAlloc = static_cast<OCLDeviceAlloc*>(calloc(1, sizeof(OCLDeviceAlloc)));
	if (psAlloc == nullptr)
	{
		OCL_Log("Failed to allocate memory");
		return OCL_DEVMEM_FAILED;
	}
	const uint32_t ui32Flags = OCL_MemFlagsToAllocFlags(flags, ui32CPUAccess);
	const LMCSRV_ERROR eAlloc =
		bExportable ? LMCSRVAllocExportableDevMem(hConnection, uiSize, 0, ui32Log2Align, ui32Flags, kAllocName,
		                                          &psAlloc->hMemDesc)
		            : LMCSRVSubAllocDeviceMem(1, hHeap, uiSize, 0, ui32Log2Align, ui32Flags, kAllocName,
		                                      &psAlloc->hMemDesc);
	if (eAlloc != LMCSRV_OK)
	{
		OCL_Log("Failed to allocate device memory");
		free(psAlloc);
		return OCL_DEVMEM_FAILED;
	}
	// The heap is the mapping target for exportable memory too, although that allocation was made
	// without it.
	if (LMCSRVMapToDevice(psAlloc->hMemDesc, reinterpret_cast<LMCSRV_MAPPING_TARGET>(hHeap),
	                      &psAlloc->uiDevVAddr) != LMCSRV_OK)
	{
		OCL_Log("Failed to map allocation into device MMU");
		LMCSRVFreeDeviceMem(psAlloc->hMemDesc);
		free(psAlloc);
		return OCL_DEVMEM_FAILED;
	}
	psAlloc->uiSize = uiSize;
	psAlloc->ui32Zero = 0;
	*ppsAlloc = psAlloc;
	return OCL_DEVMEM_OK;
}

uint32_t OCL_FreeDeviceMem(OCLDeviceAlloc** ppsAlloc)
{
	if (*OCL_GetGlobalContextPtr() == nullptr)
	{
		return 1;
	}
	if (ppsAlloc == nullptr || *ppsAlloc == nullptr)
	{
		return 0;
	}
	OCLDeviceAlloc* psAlloc = *ppsAlloc;
	// The mapping goes before the memory it refers to, and the record last, since it holds the
	// descriptor both calls need.
	LMCSRVReleaseDeviceMapping(psAlloc->hMemDesc);
	LMCSRVFreeDeviceMem(psAlloc->hMemDesc);
	free(psAlloc);
	*ppsAlloc = nullptr;
	return 0;
}
