// Host-pointer shadows of buffers and CPU cache maintenance. A buffer created with
// CL_MEM_USE_HOST_PTR (storage kind 2) keeps its data in the application's pointer; the GPU works
// on a device shadow made when a kernel first uses it. These routines bring the two in step, and
// queue the cache operations that cached CPU memory needs around GPU work into the global cache
// batch, which the compute kick executes. (Images: ocl_image_transfer.h.)
//
// Runs under the global mutex. May call: memory objects, device memory, the global context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "opencl/runtime/ocl_cl.h"

// Host data into the shadow when the host side is newer: 1, or 0 for another storage kind.
uint32_t OCL_CopyHostBufferToDevice(cl_mem buffer);
// Shadow data back to the host pointer when the device side is newer, optionally releasing the
// shadow: 1, or 0 for another storage kind.
uint32_t OCL_CopyDeviceBufferToHost(cl_mem buffer, uint32_t bReleaseShadow);

// One range of the object's storage into the global cache batch (operation 3): 1, or 0 when the
// object has no allocation. The offset is within the object; a sub-buffer's range is moved by its
// origin in the parent's memory, which its allocation record names.
uint32_t OCL_AddMemObjCacheOpAfterCPUWrite(cl_mem memobj, size_t uiOffset, size_t uiSize);
uint32_t OCL_AddMemObjCacheOpAfterCPURead(cl_mem memobj, size_t uiOffset, size_t uiSize);
// One range of the object's storage (as above) cleaned at once (operation 1) through the global
// batch: 1, or 0 without allocation.
uint32_t OCL_CacheOpMemObjNow(cl_mem memobj, size_t uiOffset, size_t uiSize);
