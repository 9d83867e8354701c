// Host-pointer shadows of buffers and CPU cache maintenance; see ocl_shadow.h.
#include "opencl/runtime/ocl_shadow.h"

#include <cstring>

#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_memobj.h"

namespace
{

// Both AfterCPU entry points queue this same operation, so the split between write and read exists
// only in their names and callers.
constexpr uint32_t kCacheOpAfterCPUAccess = 3;
constexpr uint32_t kCacheOpNow = 1;

uint32_t AddCacheOp(cl_mem memobj, size_t uiOffset, size_t uiSize, uint32_t ui32Op)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	// The storage owner is resolved first, because the allocation test, the handle and the offset
	// below must come from the same object.
	memobj = OCL_MemObjShadowOwner(memobj);
	if (memobj->psAlloc == nullptr || psGC == nullptr)
	{
		return 0;
	}
	LMCSRVCacheBatchOpAdd(psGC->hCacheBatch, memobj->psAlloc->hMemDesc, OCL_GetMemObjAllocationOffset(memobj) + uiOffset,
	                      uiSize, ui32Op);
	return 1;
}

} // namespace

uint32_t OCL_CopyHostBufferToDevice(cl_mem buffer)
{
	// The transfer covers the whole buffer. A shadow that is already current, or has no CPU
	// mapping, is left alone and still returns 1.
	buffer = OCL_MemObjShadowOwner(buffer);
	if (buffer->eStorage != OCL_MEM_STORAGE_HOST_PTR)
	{
		return 0;
	}
	if (OCL_GetMemObjHostState(buffer, OCL_MEM_HOST_DIRTY) && buffer->pvCpuAddr != nullptr)
	{
		std::memcpy(buffer->pvCpuAddr, buffer->pvHostPtr, buffer->uiSize);
		OCL_SetMemObjHostState(buffer, OCL_MEM_HOST_DIRTY, 0);
		// The memcpy was a CPU write, which MaintainCaches later turns into a cache operation. A
		// buffer that kernels only write needs none.
		if (!(buffer->uiFlags & CL_MEM_WRITE_ONLY))
		{
			OCL_SetMemObjHostState(buffer, OCL_MEM_CPU_WRITTEN, 1);
		}
	}
	return 1;
}

uint32_t OCL_CopyDeviceBufferToHost(cl_mem buffer, uint32_t bReleaseShadow)
{
	buffer = OCL_MemObjShadowOwner(buffer);
	if (buffer->eStorage != OCL_MEM_STORAGE_HOST_PTR)
	{
		return 0;
	}
	// Nothing is copied unless the device side is newer, so host data is not overwritten by an
	// older shadow.
	if (OCL_GetMemObjHostState(buffer, OCL_MEM_DEVICE_DIRTY) && buffer->pvCpuAddr != nullptr)
	{
		std::memcpy(buffer->pvHostPtr, buffer->pvCpuAddr, buffer->uiSize);
		OCL_SetMemObjHostState(buffer, OCL_MEM_DEVICE_DIRTY, 0);
		if (!(buffer->uiFlags & CL_MEM_READ_ONLY))
		{
			OCL_SetMemObjHostState(buffer, OCL_MEM_CPU_READ, 1);
		}
	}
	// This must follow the copy, since releasing the storage drops the shadow that was just read.
	if (bReleaseShadow && buffer->psAlloc != nullptr)
	{
		OCL_ReleaseMemObjStorage(buffer);
	}
	return 1;
}

uint32_t OCL_AddMemObjCacheOpAfterCPUWrite(cl_mem memobj, size_t uiOffset, size_t uiSize)
{
	return AddCacheOp(memobj, uiOffset, uiSize, kCacheOpAfterCPUAccess);
}

uint32_t OCL_AddMemObjCacheOpAfterCPURead(cl_mem memobj, size_t uiOffset, size_t uiSize)
{
	return AddCacheOp(memobj, uiOffset, uiSize, kCacheOpAfterCPUAccess);
}

uint32_t OCL_CacheOpMemObjNow(cl_mem memobj, size_t uiOffset, size_t uiSize)
{
	OCLContext* psGC = *OCL_GetGlobalContextPtr();
	memobj = OCL_MemObjShadowOwner(memobj);
	if (memobj->psAlloc == nullptr || psGC == nullptr)
	{
		return 0;
	}
	// Start, add and exec complete here, so the range is handled before returning instead of
	// waiting for the compute kick.
	LMCSRVCacheBatchOpStart(psGC->hCacheBatch);
	LMCSRVCacheBatchOpAdd(psGC->hCacheBatch, memobj->psAlloc->hMemDesc, OCL_GetMemObjAllocationOffset(memobj) + uiOffset,
	                      uiSize, kCacheOpNow);
	LMCSRVCacheBatchOpExec(psGC->hCacheBatch);
	return 1;
}
