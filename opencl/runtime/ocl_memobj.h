// Memory objects: the record behind every cl_mem handle (buffers here, images in their own unit),
// the memory-flag rules shared by buffer and image creation, validation, retain and release,
// destructor callbacks, the info query, the freeing of unused objects, the command references that
// keep an object's storage alive, and the gralloc lock around CPU access to gralloc storage.
//
// An object is alive for the application while its reference count exceeds its command-reference
// count; commands hold one of each while they use it. Everything runs under the global mutex.
// May call: the context unit (validation, notification, freeing), device memory, the gralloc
// module, the typed lists, the global context.
#pragma once

#include <cstdint>

#include <cutils/native_handle.h>

#include "opencl/runtime/ocl_cl.h"
#include "opencl/runtime/ocl_devmem.h"
#include "opencl/runtime/ocl_globalctx.h"
#include "opencl/runtime/ocl_list.h"

// Vendor memory flags (CL_MEM_CACHED_CPU_MEMORY_VLT and CL_MEM_USE_GRALLOC_PTR_VLT: ocl_devmem.h).
#define CL_MEM_UNCACHED_CPU_MEMORY_VLT 0x04000000u
// Every flag bit OpenCL 1.2 (bits 0-5 and 7-9) and the device's extensions (the three vendor bits
// 26-28) define; any other bit is invalid.
#define OCL_MEM_FLAGS_DEFINED 0x1C0003BFu

// Vendor error of a gralloc release without acquire (positive, as the executor reports it).
#define CL_GRALLOC_RESOURCE_NOT_ACQUIRED_VLT 0x40D4

// Where an object's storage comes from.
enum OCL_MEM_STORAGE : uint32_t
{
	OCL_MEM_STORAGE_SHARED = 0,      // the storage of another object (an image on a buffer)
	OCL_MEM_STORAGE_DEVICE = 1,      // its own allocation, a part of its parent's, or a gralloc buffer
	OCL_MEM_STORAGE_HOST_PTR = 2,    // the application's pointer; the device shadow is made on demand
};

struct OCLBufferData
{
	_cl_mem* psParent;   // null unless a sub-buffer
	OCLList sSubBuffers; // of the parent
	size_t uiOrigin;     // of a sub-buffer in its parent, in bytes
};

typedef void(CL_CALLBACK* OCLMemDestructorFn)(cl_mem memobj, void* user_data);

// One clSetMemObjectDestructorCallback. When its object goes it becomes due (sDue first, so that
// the record is the due callback): it runs once the freeing thread has given the global mutex
// back, and frees itself.
struct OCLDestructorCallback
{
	OCLDueCallback sDue;
	OCLMemDestructorFn pfnNotify;
	cl_mem psMemObj;
	void* pvUserData;
};

struct _cl_mem
{
	const void* pvDispatch;
	cl_context psContext;
	cl_mem_object_type eObjectType;
	cl_mem_flags uiFlags;
	int32_t i32RefCount;      // application references plus command references
	uint32_t ui32AllocAlign;
	size_t uiSize;
	uint32_t eStorage;        // OCL_MEM_STORAGE
	OCLDeviceAlloc* psAlloc;  // the storage; a private record for sub-buffers and gralloc buffers
	void* pvCpuAddr;
	void* pvHostPtr;
	// The host-pointer state (bHostDirty, bDeviceDirty, bCPUWritten, bCPURead) is read and written
	// through OCL_GetMemObjHostState and OCL_SetMemObjHostState only, which act on the storage
	// owner (OCL_MemObjShadowOwner); creation alone sets an object's own fields.
	uint32_t bHostDirty;      // the host pointer holds data newer than the device copy
	uint32_t bDeviceDirty;    // the device copy holds data newer than the host pointer
	void* pvObjectData;       // OCLBufferData for buffers
	OCLList sDestructorCallbacks; // a stack: the last registered runs first
	int32_t i32CommandRefCount;
	int32_t i32ImageRefCount;  // of i32RefCount: held by the images made on this buffer
	uint32_t bEGLAcquired;
	uint32_t bCPUWritten;     // the CPU wrote the storage since; the cache upkeep of a launch reads it
	uint32_t bCPURead;        // the CPU read the storage; the cache upkeep of a launch reads it
	cl_map_flags uiMapFlags;  // of the mappings whose map command has run
	OCLList sMappings;        // every map returned and not yet unmapped (OCLMapping, ocl_map.h)
	native_handle_t* psGrallocHandle; // a duplicate of the application's handle
	uint32_t bGrallocAcquired;
};

cl_mem VLT_clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host_ptr, cl_int* errcode_ret);
cl_mem VLT_clCreateSubBuffer(cl_mem buffer, cl_mem_flags flags, cl_buffer_create_type buffer_create_type,
                             const void* buffer_create_info, cl_int* errcode_ret);
cl_int VLT_clRetainMemObject(cl_mem memobj);
cl_int VLT_clReleaseMemObject(cl_mem memobj);
cl_int VLT_clSetMemObjectDestructorCallback(cl_mem memobj, OCLMemDestructorFn pfn_notify, void* user_data);
cl_int VLT_clGetMemObjectInfo(cl_mem memobj, cl_mem_info param_name, size_t param_value_size, void* param_value,
                              size_t* param_value_size_ret);

// The rules of the flags alone: only defined bits, none of the pairs that exclude each other, not
// both CPU caching modes. 0, or CL_INVALID_VALUE notified to the context.
cl_int OCL_CheckMemFlagBits(cl_context context, cl_mem_flags flags);
// The rule of the defined bits that the flags break (a pair that excludes each other, both CPU
// caching modes), as its message; null when they keep every one. Undefined bits are not looked at.
const char* OCL_FindMemFlagBitsFault(cl_mem_flags flags);
// The memory-flag rules of buffer, sub-buffer and image creation (first failing rule wins, each
// notified to the context). May replace *puiFlags (defaults). 1 valid, 0 with *peError set.
uint32_t OCL_ValidateMemFlags(cl_context context, cl_mem_flags* puiFlags, const void* pvHostPtr, cl_mem psParent,
                              cl_mem psImageBuffer, uint32_t bImageFromBuffer, cl_int* peError);
// 1 for a live object of the global context (of context, when given); else 0 with *peError set
// (CL_INVALID_MEM_OBJECT, or CL_INVALID_CONTEXT for another context).
uint32_t OCL_IsMemObjValid(cl_mem memobj, cl_context context, cl_int* peError);

// 1 on success (the object freed or still in use, *pbFreed says which), 0 on failure.
uint32_t OCL_FreeUnusedMemObj(cl_mem memobj, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedMemObj_Immediate(cl_mem memobj, uint32_t* pbFreed);
// Releases the storage, the object data and the record.
void OCL_FreeMemObj(cl_mem memobj);
// Releases the storage alone: a sub-buffer's private record, a gralloc buffer's mapping and
// duplicated handle, or the device memory with its CPU mapping.
void OCL_ReleaseMemObjStorage(cl_mem memobj);

// A command starts using the object: one reference and one command reference more.
cl_mem OCL_RetainMemObjForCommand(cl_mem memobj);
// Makes the callback due (OCL_DueCallback): the application's function runs once this thread no
// longer holds the global mutex, and the record is freed then.
void OCL_DueDestructorCallback(OCLDestructorCallback* psCallback);

// Around every CPU access to gralloc storage: 1 (error 0) for objects without gralloc storage and
// for acquired ones (the module's lock or unlock hook is called); 0 for one not acquired. The
// gralloc handle and the acquire are those of the object's gralloc owner (OCL_MemObjGrallocOwner).
uint32_t OCL_LockGrallocMemObj(cl_mem memobj, cl_int* peError);
uint32_t OCL_UnlockGrallocMemObj(cl_mem memobj, cl_int* peError);
uint32_t OCL_GetExportAllocation(void* pvCallerData, OCLDeviceAlloc* psAlloc, cl_mem_flags flags, uint32_t ui32Word,
                                 OCLDeviceAlloc** ppsOut);

uint32_t OCL_IsImageType(cl_mem_object_type eType);
// The storage owner: the object whose storage, device copy, stale/dirty flags and CPU-read/
// CPU-written marks stand for this one's. That is the buffer of an image made on a buffer (on a
// host-pointer buffer the two share the buffer's host memory and its device copy, on any other the
// buffer's device memory), else the object itself.
cl_mem OCL_MemObjShadowOwner(cl_mem memobj);
// The gralloc owner: the buffer whose gralloc handle and acquire stand for the object's memory.
// That is the storage owner's parent when the storage owner is a sub-buffer, else the storage
// owner; so an image on a gralloc buffer, a sub-buffer of one and an image on such a sub-buffer
// all have the gralloc buffer. An owner without a gralloc handle means no gralloc memory.
cl_mem OCL_MemObjGrallocOwner(cl_mem memobj);

// The host-pointer state of an object's storage, kept on its storage owner.
enum OCL_MEM_HOST_STATE : uint32_t
{
	OCL_MEM_HOST_DIRTY,    // the host pointer is newer than the device copy
	OCL_MEM_DEVICE_DIRTY,  // the device copy is newer than the host pointer
	OCL_MEM_CPU_WRITTEN,   // the CPU has written the storage
	OCL_MEM_CPU_READ,      // the CPU has read the storage
};
// The state of memobj's storage owner (0 or 1); every reader and writer of the state goes through
// these two, so that an image on a buffer always reads and marks the buffer.
uint32_t OCL_GetMemObjHostState(cl_mem memobj, OCL_MEM_HOST_STATE eState);
void OCL_SetMemObjHostState(cl_mem memobj, OCL_MEM_HOST_STATE eState, uint32_t bValue);
uint32_t OCL_MemObjHasAllocation(cl_mem memobj);
// Where the storage of memobj's storage owner starts in the memory its allocation record names:
// the origin of a sub-buffer whose record is a window on its parent's memory, else 0.
size_t OCL_GetMemObjAllocationOffset(cl_mem memobj);
void* OCL_GetMemObjCPUAddress(cl_mem memobj);
// Before the runtime's own CPU work on an object (a command it runs on the CPU): storage made
// without a CPU mapping (device memory whose flags hold CL_MEM_HOST_NO_ACCESS alone, and the
// sub-buffers and images on it) gets one, kept until the storage is freed. The application's host
// access stays refused by its flags. A failed mapping is logged and leaves the object without
// one: the CPU work then fails as on any storage the CPU cannot reach.
void OCL_MapMemObjStorageForCPU(cl_mem memobj);
void* OCL_GetMemObjHostAddress(cl_mem memobj);
uint32_t OCL_GetMemObjDeviceAllocation(cl_mem memobj, OCLDeviceAlloc** ppsAlloc, uint64_t* puiDevVAddr);
uint32_t OCL_IsMemObjWritable(cl_mem memobj);
uint32_t OCL_IsMemObjReadable(cl_mem memobj);
