// Buffers and sub-buffers: clCreateBuffer with its three kinds of storage (device memory of the
// runtime, a gralloc buffer of the platform, or the application's host pointer) and
// clCreateSubBuffer. Each creation is a table of set-up steps (ocl_steps.h) whose failure releases
// what the earlier steps made; every step reports its own message. See ocl_memobj.h.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <hardware/gralloc.h>

#include "opencl/runtime/ocl_context.h"
#include "opencl/runtime/ocl_frame.h"
#include "opencl/runtime/ocl_memobj.h"
#include "opencl/runtime/ocl_steps.h"

namespace {

// The largest buffer: the device's maximum allocation.
constexpr size_t kMaxBufferSize = 0x4000000;
// Serves both as the alignment of new device memory and as the step that a sub-buffer's origin
// must keep to, so a sub-buffer starts on the same alignment as its parent.
constexpr uint32_t kBufferAlign = 128;
// Bytes allocated beyond a buffer's size.
constexpr size_t kBufferPadding = 4;
// A set-up step returns 0 to go on and this value to stop; the CL error itself travels in
// BufferBuild::eError.
constexpr uint32_t kFailed = 1;

// What one buffer or sub-buffer creation knows and has made.
struct BufferBuild
{
	OCLContext* psGC;
	cl_context psContext;
	cl_mem_flags uiFlags;
	size_t uiSize;
	// Either the application's memory or, with CL_MEM_USE_GRALLOC_PTR_VLT, a gralloc buffer
	// handle; GrallocStorage casts it accordingly.
	void* pvHostPtr;
	// Null for a plain buffer, and UndoStorage tells the two kinds apart by this.
	cl_mem psParent;   // sub-buffers
	size_t uiOrigin;   // sub-buffers
	cl_mem psMem;
	cl_int eError;
};

// Lets a step record its error and stop in one return statement.
uint32_t Fail(BufferBuild* b, cl_int eError)
{
	b->eError = eError;
	return kFailed;
}

uint32_t FailNotified(BufferBuild* b, cl_int eError, const char* pszText)
{
	// The text goes through "%s", so a percent sign in it is printed as it is and not taken as a
	// format.
	OCL_NotifyContextError(b->psContext, OCL_NOTIFY_API_ERROR, "%s", pszText);
	return Fail(b, eError);
}

uint32_t StepBufferRecord(BufferBuild* b)
{
	// Zero-filled, so the storage pointers that a step does not set stay null for the steps and
	// the release code that follow.
	b->psMem = static_cast<_cl_mem*>(calloc(1, sizeof(_cl_mem)));
	if (b->psMem == nullptr)
	{
		OCL_Log("Failed to allocate psMemBuffer in clCreateBuffer.");
		return Fail(b, CL_OUT_OF_HOST_MEMORY);
	}
	return 0;
}

uint32_t StepSubBufferRecord(BufferBuild* b)
{
	b->psMem = static_cast<_cl_mem*>(calloc(1, sizeof(_cl_mem)));
	if (b->psMem == nullptr)
	{
		return FailNotified(b, CL_OUT_OF_HOST_MEMORY, "Failed to allocate memory for sub-buffer in clCreateSubBuffer");
	}
	return 0;
}

void UndoRecord(BufferBuild* b) { free(b->psMem); }

// A duplicate of the application's gralloc handle: its descriptors duplicated, its integers copied.
native_handle_t* DuplicateHandle(const native_handle_t* psHandle)
{
	native_handle_t* psCopy = native_handle_create(psHandle->numFds, psHandle->numInts);
	if (psCopy == nullptr)
	{
		return nullptr;
	}
	// Each descriptor needs its own dup, because a copied number would still refer to the
	// application's descriptor and stop working once that was closed.
	for (int i = 0; i < psHandle->numFds; i++)
	{
		psCopy->data[i] = dup(psHandle->data[i]);
		if (psCopy->data[i] < 0)
		{
			OCL_Log("Failed to duplicate handle fd");
			// Only the descriptors duplicated so far are closed: a failure at index 2 closes 0 and
			// 1. native_handle_delete frees the handle's memory but closes nothing.
			for (int j = 0; j < i; j++)
			{
				close(psCopy->data[j]);
			}
			native_handle_delete(psCopy);
			return nullptr;
		}
	}
	// In a native handle the integers follow the descriptors in the same array, so with 1
	// descriptor and 3 integers this copies elements 1 to 3.
	std::memcpy(&psCopy->data[psHandle->numFds], &psHandle->data[psHandle->numFds],
	            sizeof(int) * static_cast<size_t>(psHandle->numInts));
	return psCopy;
}

// Wraps memory that gralloc already owns: asks for its parameters, describes it in an allocation
// record, keeps a duplicate of the handle and maps it. Each failure undoes this step's own work,
// since the set-up table only releases what earlier steps made.
uint32_t GrallocStorage(BufferBuild* b)
{
	cl_mem psMem = b->psMem;
	if (b->uiFlags & (CL_MEM_UNCACHED_CPU_MEMORY_VLT | CL_MEM_CACHED_CPU_MEMORY_VLT))
	{
		return FailNotified(b, CL_INVALID_VALUE,
		                    "Cannot use CL_MEM_(UN)CACHED_CPU_MEMORY_VLT in conjunction with CL_MEM_USE_GRALLOC_PTR_VLT. "
		                    "\t\t\t\t\t\t\tThe CPU caching mode is controlled by and inherited from the gralloc allocation");
	}
	const gralloc_module_t* psGralloc = b->psGC->psDevContext->psGralloc;
	const auto psHandle = static_cast<buffer_handle_t>(b->pvHostPtr);
	gralloc_buffer_params_t sParams{};
	int iOut = -1;
	const int iStatus =
		psGralloc->perform(psGralloc, GRALLOC_PERFORM_GET_BUFFER_PARAMS, 0, 0, psHandle, &sParams, 0, &iOut);
	if (iStatus != 0)
	{
		OCL_NotifyContextError(b->psContext, OCL_NOTIFY_API_ERROR, "GetBufferParams return non-zero error status (%d)",
		                       iStatus);
		return Fail(b, CL_MEM_OBJECT_ALLOCATION_FAILURE);
	}
	psMem->psAlloc = static_cast<OCLDeviceAlloc*>(calloc(1, sizeof(OCLDeviceAlloc)));
	if (psMem->psAlloc == nullptr)
	{
		return FailNotified(b, CL_MEM_OBJECT_ALLOCATION_FAILURE, "Failed to allocate a psMemInfo struct in clCreateBuffer");
	}
	psMem->psAlloc->hMemDesc = sParams.memDesc;
	psMem->psAlloc->uiDevVAddr = sParams.devVAddr;
	psMem->psAlloc->uiSize = sParams.size;
	psMem->eStorage = OCL_MEM_STORAGE_DEVICE;
	psMem->ui32AllocAlign = 0;
	// The size comes from gralloc, because CheckBuffer requires the application to pass 0 for such
	// a buffer.
	psMem->uiSize = static_cast<size_t>(sParams.size);
	// With a handle of its own, the buffer does not depend on the application keeping its handle
	// open.
	psMem->psGrallocHandle = DuplicateHandle(psHandle);
	if (psMem->psGrallocHandle == nullptr)
	{
		// The pointer is cleared after the free, so the record does not keep a stale address.
		free(psMem->psAlloc);
		psMem->psAlloc = nullptr;
		return Fail(b, CL_MEM_OBJECT_ALLOCATION_FAILURE);
	}
	// Maps through the duplicate, so the mapping is tied to the handle that the buffer itself
	// holds.
	if (psGralloc->perform(psGralloc, GRALLOC_PERFORM_MAP_BUFFER, psMem->psGrallocHandle, &psMem->pvCpuAddr, 0) != 0)
	{
		OCL_Log("Failed to map allocation into host side");
		// Both calls are needed: the first closes the duplicated descriptors, the second frees the
		// handle structure.
		native_handle_close(psMem->psGrallocHandle);
		native_handle_delete(psMem->psGrallocHandle);
		psMem->psGrallocHandle = nullptr;
		free(psMem->psAlloc);
		psMem->psAlloc = nullptr;
		return Fail(b, CL_MEM_OBJECT_ALLOCATION_FAILURE);
	}
	return 0;
}

uint32_t DeviceStorage(BufferBuild* b)
{
	cl_mem psMem = b->psMem;
	OCLDeviceContext* psDC = b->psGC->psDevContext;
	// Mapped now when the host may reach it. Made with CPU access whatever the flags (the 1
	// below): a command the runtime runs on the CPU maps a device-only buffer when it needs to
	// (OCL_MapMemObjStorageForCPU).
	const uint32_t bMapped = OCL_MemFlagsNeedCPUMapping(b->uiFlags);
	// The allocation is 4 bytes larger than the buffer, so 100 bytes requested take 104, while
	// psMem->uiSize below keeps the 100 that the application asked for.
	if (OCL_AllocDeviceMem(psDC->hConnection, psDC->hGeneralHeap, b->uiFlags, b->uiSize + kBufferPadding,
	                       kBufferAlign, &psMem->psAlloc, 1, 0) != OCL_DEVMEM_OK)
	{
		OCL_Log("Failed to allocate device memory.");
		return Fail(b, CL_MEM_OBJECT_ALLOCATION_FAILURE);
	}
	if (bMapped)
	{
		if (LMCSRVAcquireCPUMapping(psMem->psAlloc->hMemDesc, &psMem->pvCpuAddr) != LMCSRV_OK)
		{
			// The step itself has to give the memory back, as its undo function belongs to a step
			// that succeeded.
			OCL_FreeDeviceMem(&psMem->psAlloc);
			return Fail(b, CL_MEM_OBJECT_ALLOCATION_FAILURE);
		}
		if (b->uiFlags & CL_MEM_COPY_HOST_PTR)
		{
			// The initial contents go in through the CPU mapping just acquired, so this has to
			// follow it. Only the requested size is read from the application, not the padding.
			std::memcpy(psMem->pvCpuAddr, b->pvHostPtr, b->uiSize);
		}
	}
	psMem->eStorage = OCL_MEM_STORAGE_DEVICE;
	psMem->ui32AllocAlign = kBufferAlign;
	psMem->uiSize = b->uiSize;
	return 0;
}

uint32_t StepBufferStorage(BufferBuild* b)
{
	b->psMem->uiFlags = b->uiFlags;
	// The application's memory is the storage here: no device memory is allocated, and only the
	// pointer and the size are recorded.
	if (b->uiFlags & CL_MEM_USE_HOST_PTR)
	{
		b->psMem->eStorage = OCL_MEM_STORAGE_HOST_PTR;
		b->psMem->pvHostPtr = b->pvHostPtr;
		b->psMem->uiSize = b->uiSize;
		return 0;
	}
	return (b->uiFlags & CL_MEM_USE_GRALLOC_PTR_VLT) ? GrallocStorage(b) : DeviceStorage(b);
}

// A sub-buffer's storage is a window on its parent's: a private copy of the parent's allocation
// record moved to the origin, or the parent's host pointer moved likewise.
uint32_t StepSubBufferStorage(BufferBuild* b)
{
	cl_mem psMem = b->psMem;
	cl_mem psParent = b->psParent;
	const cl_mem_flags parent = psParent->uiFlags;
	cl_mem_flags flags = b->uiFlags;
	// With no device access flag given, the parent's are taken over; a single one given replaces
	// them all. The host access flags below follow the same rule on their own.
	if ((flags & (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY)) == 0)
	{
		flags |= parent & (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY);
	}
	if ((flags & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS)) == 0)
	{
		flags |= parent & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS);
	}
	const cl_mem_flags uiAccess =
		CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_READ_ONLY |
		CL_MEM_HOST_NO_ACCESS;
	// Access bits come from the sub-buffer, all others from the parent. A CL_MEM_READ_ONLY window
	// on a parent with CL_MEM_READ_WRITE and CL_MEM_USE_HOST_PTR becomes CL_MEM_READ_ONLY with
	// CL_MEM_USE_HOST_PTR. The mask keeps the low 32 bits.
	psMem->uiFlags = ((flags & uiAccess) | (parent & ~uiAccess)) & 0xFFFFFFFFu;
	if (psMem->uiFlags & CL_MEM_USE_HOST_PTR)
	{
		psMem->pvHostPtr = static_cast<uint8_t*>(psParent->pvHostPtr) + b->uiOrigin;
	}
	psMem->eStorage = psParent->eStorage;
	if (psParent->eStorage == OCL_MEM_STORAGE_DEVICE && psParent->psAlloc != nullptr)
	{
		// The record is private, but the memory descriptor copied into it is the parent's. The
		// window owns the record only and must not free the device memory behind it.
		psMem->psAlloc = static_cast<OCLDeviceAlloc*>(calloc(1, sizeof(OCLDeviceAlloc)));
		if (psMem->psAlloc == nullptr)
		{
			return Fail(b, CL_OUT_OF_HOST_MEMORY);
		}
		*psMem->psAlloc = *psParent->psAlloc;
		// For origin 256 and size 512, the device address moves up by 256 and the recorded size
		// becomes 512, so users of the record see just the window.
		psMem->psAlloc->uiDevVAddr += b->uiOrigin;
		psMem->psAlloc->uiSize = b->uiSize;
		// When the parent has no CPU mapping, the sub-buffer's address stays null; adding the
		// origin to null would give a bogus address that looks mapped.
		if (psParent->pvCpuAddr != nullptr)
		{
			psMem->pvCpuAddr = static_cast<uint8_t*>(psParent->pvCpuAddr) + b->uiOrigin;
		}
	}
	psMem->ui32AllocAlign = 0;
	psMem->uiSize = b->uiSize;
	return 0;
}

void UndoStorage(BufferBuild* b)
{
	cl_mem psMem = b->psMem;
	// A sub-buffer frees just its copy of the allocation record, as the memory belongs to the
	// parent. A plain buffer releases its storage in full.
	if (b->psParent != nullptr)
	{
		free(psMem->psAlloc);
	}
	else
	{
		OCL_ReleaseMemObjStorage(psMem);
	}
}

// Shared by both tables. It fills in the fields that make the record a usable memory object, so it
// has to run before the step that puts the object on the context's list.
uint32_t StepBufferData(BufferBuild* b)
{
	auto* psData = static_cast<OCLBufferData*>(calloc(1, sizeof(OCLBufferData)));
	if (psData == nullptr)
	{
		OCL_Log("Failed to allocate psBufferData.");
		return Fail(b, CL_OUT_OF_HOST_MEMORY);
	}
	// Null here marks a plain buffer; CheckSubBuffer reads this field to refuse a sub-buffer of a
	// sub-buffer.
	psData->psParent = b->psParent;
	psData->sSubBuffers = OCL_MemObjListInit();
	psData->uiOrigin = b->uiOrigin;
	cl_mem psMem = b->psMem;
	psMem->pvObjectData = psData;
	psMem->pvDispatch = OCL_GetDispatchTable();
	psMem->psContext = b->psContext;
	psMem->eObjectType = CL_MEM_OBJECT_BUFFER;
	// This one reference is for the handle returned to the application.
	psMem->i32RefCount = 1;
	psMem->i32CommandRefCount = 0;
	psMem->bCPURead = 1;
	psMem->sDestructorCallbacks = OCL_DestructorCallbackListInit();
	return 0;
}

void UndoBufferData(BufferBuild* b) { free(b->psMem->pvObjectData); }

uint32_t StepAppendBuffer(BufferBuild* b)
{
	if (!OCL_MemObjListAppend(&b->psContext->sMemObjList, b->psMem))
	{
		OCL_Log("Failed to append mem buffer to context");
		return Fail(b, CL_MEM_OBJECT_ALLOCATION_FAILURE);
	}
	return 0;
}

// The object goes on two lists, the context's and the parent's, and ends up on both or on neither.
uint32_t StepAppendSubBuffer(BufferBuild* b)
{
	if (!OCL_MemObjListAppend(&b->psContext->sMemObjList, b->psMem))
	{
		return FailNotified(b, CL_MEM_OBJECT_ALLOCATION_FAILURE, "Failed to append memory buffer to context");
	}
	auto* psParentData = static_cast<OCLBufferData*>(b->psParent->pvObjectData);
	if (!OCL_MemObjListAppend(&psParentData->sSubBuffers, b->psMem))
	{
		// Without this removal, the context's list would keep pointing at a record that UndoRecord
		// is about to free.
		OCL_MemObjListRemove(&b->psContext->sMemObjList, b->psMem);
		return FailNotified(b, CL_MEM_OBJECT_ALLOCATION_FAILURE, "Failed to append memory buffer to context");
	}
	return 0;
}

// The order matters: every step works on the record made by the first, and the object is listed
// last, when it is complete. As nothing follows the append, it needs no undo function.
const OCLSetupStep<BufferBuild> kBufferSteps[] = {
	{nullptr, StepBufferRecord, UndoRecord},
	{nullptr, StepBufferStorage, UndoStorage},
	{nullptr, StepBufferData, UndoBufferData},
	{nullptr, StepAppendBuffer, nullptr},
};

// Differs from the plain table in the storage, which is borrowed from the parent, and in the
// append, which also registers with the parent.
const OCLSetupStep<BufferBuild> kSubBufferSteps[] = {
	{nullptr, StepSubBufferRecord, UndoRecord},
	{nullptr, StepSubBufferStorage, UndoStorage},
	{nullptr, StepBufferData, UndoBufferData},
	{nullptr, StepAppendSubBuffer, nullptr},
};

// The checks of clCreateBuffer before anything is made.
cl_int CheckBuffer(BufferBuild* b)
{
	if (!OCL_IsContextValid(b->psContext))
	{
		OCL_Log("Invalid context specified in clCreateBuffer (%p)", static_cast<void*>(b->psContext));
		return CL_INVALID_CONTEXT;
	}
	const bool bGralloc = (b->uiFlags & CL_MEM_USE_GRALLOC_PTR_VLT) != 0;
	// Exactly one of the two must hold: a nonzero size, or gralloc storage with size 0. Size 0
	// without the flag is refused, and so is size 4096 with it.
	if ((b->uiSize == 0) != bGralloc)
	{
		OCL_NotifyContextError(b->psContext, OCL_NOTIFY_API_ERROR,
		                       "Invalid uiAllocationSize given to clCreateBuffer (%zu)", b->uiSize);
		return CL_INVALID_BUFFER_SIZE;
	}
	// The limit is 64 MiB and inclusive: 67108864 bytes pass, one more does not.
	if (b->uiSize > kMaxBufferSize)
	{
		OCL_NotifyContextError(b->psContext, OCL_NOTIFY_API_ERROR,
		                       "uiAllocationSize is larger than CL_DEVICE_MAX_MEM_ALLOC_SIZE");
		return CL_INVALID_BUFFER_SIZE;
	}
	cl_int eError = CL_SUCCESS;
	// The flags are passed by address, so the validation can adjust them, and later steps use
	// b->uiFlags as it leaves them. Its verdict comes back through eError.
	if (!OCL_ValidateMemFlags(b->psContext, &b->uiFlags, b->pvHostPtr, nullptr, nullptr, 0, &eError))
	{
		OCL_Log("Invalid flags.");
	}
	return eError;
}

// The checks of clCreateSubBuffer before anything is made. The region is checked without
// overflow: origin and size come from the application.
cl_int CheckSubBuffer(BufferBuild* b, cl_buffer_create_type eType, const void* pvInfo)
{
	cl_mem psParent = b->psParent;
	// The type test comes first, because pvObjectData is read as OCLBufferData only for a buffer
	// object. Windows are thus one level deep, and an origin always counts from a buffer with
	// storage of its own.
	if (psParent->eObjectType != CL_MEM_OBJECT_BUFFER ||
	    static_cast<OCLBufferData*>(psParent->pvObjectData)->psParent != nullptr)
	{
		OCL_NotifyContextError(b->psContext, OCL_NOTIFY_API_ERROR,
		                       "Cannot make sub-buffer from a buffer which is already a sub-buffer");
		return CL_INVALID_MEM_OBJECT;
	}
	cl_int eError = CL_SUCCESS;
	if (!OCL_ValidateMemFlags(b->psContext, &b->uiFlags, nullptr, psParent, nullptr, 0, &eError))
	{
		OCL_Log("Invalid flags.");
		return eError;
	}
	if (eType != CL_BUFFER_CREATE_TYPE_REGION)
	{
		OCL_Log("Invalid buffer create type.");
		return CL_INVALID_VALUE;
	}
	if (pvInfo == nullptr)
	{
		OCL_Log("Invalid buffer create info parameter.");
		return CL_INVALID_VALUE;
	}
	const auto* psRegion = static_cast<const cl_buffer_region*>(pvInfo);
	b->uiOrigin = psRegion->origin;
	b->uiSize = psRegion->size;
	if (b->uiSize == 0)
	{
		OCL_NotifyContextError(b->psContext, OCL_NOTIFY_API_ERROR, "Invalid buffer size in clCreateSubBuffer");
		return CL_INVALID_BUFFER_SIZE;
	}
	// The size is tested first, so the subtraction cannot wrap. For a parent of 1024 bytes and a
	// size of 256, the largest origin is 768; adding origin and size instead could overflow for
	// values near the top of size_t.
	if (b->uiSize > psParent->uiSize || b->uiOrigin > psParent->uiSize - b->uiSize)
	{
		OCL_NotifyContextError(b->psContext, OCL_NOTIFY_API_ERROR, "Region out of bounds in clCreateSubBuffer");
		return CL_INVALID_VALUE;
	}
	// Origins 0, 128 and 256 pass, 100 does not.
	if (b->uiOrigin % kBufferAlign != 0)
	{
		OCL_NotifyContextError(b->psContext, OCL_NOTIFY_API_ERROR, "Origin of sub buffer is mis-aligned");
		return CL_MISALIGNED_SUB_BUFFER_OFFSET;
	}
	return CL_SUCCESS;
}

}  // namespace

cl_mem VLT_clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host_ptr, cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_mem>(CL_INVALID_MEM_OBJECT, errcode_ret, [&](OCLContext* psGC, cl_int* peError) {
		BufferBuild b{psGC, context, flags, size, host_ptr, nullptr, 0, nullptr, CL_SUCCESS};
		*peError = b.eError = CheckBuffer(&b);
		// The steps run only when the checks passed. If one fails, its error is in b.eError and
		// the earlier steps have been undone, so nothing is left to free here.
		if (b.eError != CL_SUCCESS || OCL_RunSetupSteps(kBufferSteps, &b) != 0)
		{
			*peError = b.eError;
			return static_cast<cl_mem>(nullptr);
		}
		// Counted only once creation can no longer fail, so the error paths have nothing to take
		// back.
		OCL_IncLiveObjectCount(psGC);
		return b.psMem;
	});
}

cl_mem VLT_clCreateSubBuffer(cl_mem buffer, cl_mem_flags flags, cl_buffer_create_type buffer_create_type,
                             const void* buffer_create_info, cl_int* errcode_ret)
{
	return OCL_CreateObject<cl_mem>(CL_INVALID_MEM_OBJECT, errcode_ret, [&](OCLContext* psGC, cl_int* peError) {
		// The context and the region are still empty: the context is taken from the buffer after
		// that has been validated, and CheckSubBuffer fills in the origin and the size.
		BufferBuild b{psGC, nullptr, flags, 0, nullptr, buffer, 0, nullptr, CL_SUCCESS};
		// Reports its error straight into peError, so this path does not go through b.eError. It
		// must come before any access to the buffer's fields.
		if (!OCL_IsMemObjValid(buffer, nullptr, peError))
		{
			OCL_Log("Invalid buffer given to clCreateSubBuffer");
			return static_cast<cl_mem>(nullptr);
		}
		b.psContext = buffer->psContext;
		b.eError = CheckSubBuffer(&b, buffer_create_type, buffer_create_info);
		if (b.eError != CL_SUCCESS || OCL_RunSetupSteps(kSubBufferSteps, &b) != 0)
		{
			*peError = b.eError;
			return static_cast<cl_mem>(nullptr);
		}
		OCL_IncLiveObjectCount(psGC);
		return b.psMem;
	});
}
