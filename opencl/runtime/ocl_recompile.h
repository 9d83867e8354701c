// Recompiled kernel variants: each application kernel made while "EnableRecompile" is set keeps a
// recompile record of facts about its arguments (constant values, buffers nothing aliases, image
// sizes, __local sizes) and its launch geometry. A launch whose facts match no variant seen so far
// schedules a "Recompile Kernel" task on the services' worker, which asks the compiler module for
// a kernel specialised to them; finished variants sit in a ring of 32 per kernel, are chosen by a
// hash of the facts at launch set-up, and are kept in the blob cache with the kernel's list of
// variant keys so that they come back when the kernel is created again.
//
// Locks: the record is read and written under the global mutex, except its ring and pending-task
// count, which the worker changes under the recompile mutex; ring reads take that mutex only while
// tasks are pending. A task holds a reference on its application kernel, carries its own copies of
// everything it reads, and installs its variant under the global mutex.
//
// May call: kernels, memory objects, images, the compiler module wrappers, the blob cache, the
// services' deferred tasks.
#pragma once

#include <cstdint>

#include "clcompiler.h"
#include "opencl/runtime/ocl_cl.h"
#include "svcbridge.h"

// The recompile mutex, made on first use (the global context's creation makes it).
LMCSRV_MUTEX* OCL_GetRecompileMutex();

// Folds a word into a hash: h x 31^4 plus its four bytes (lowest first, signed) by powers of 31;
// unlike OCL_HashBytes it never replaces 0 by 277.
uint32_t OCL_FoldRecompileWord(uint32_t ui32Hash, uint32_t ui32Word);

// The record of an application kernel (null, logged, when out of memory).
OCLRecompileInfo* OCL_CreateRecompileInfo(cl_kernel kernel);
// Frees the record, its entries and their value copies (the variants are released before).
void OCL_FreeRecompileInfo(OCLRecompileInfo* psInfo);
// Releases every variant of the ring and clears its slots.
void OCL_ReleaseRecompileVariants(OCLRecompileInfo* psInfo);
// Creates the kernel's variants that the blob cache holds, in the order of its key list.
void OCL_LoadKernelVariants(OCLRecompileInfo* psInfo, cl_kernel kernel);

void OCL_CaptureRecompileArg(OCLRecompileInfo* psInfo, uint32_t ui32Index);
uint32_t OCL_ComputeRecompileArgKey(const OCLRecompileInfo* psInfo, uint32_t ui32Seed);
// What clSetKernelArg does after storing argument ui32Index: bWasSet says whether it was set before.
void OCL_UpdateRecompileArg(OCLRecompileInfo* psInfo, uint32_t ui32Index, uint32_t bWasSet);

// The variant for a launch of this geometry (OCL_RECOMPILE_GEOM_* words), retained for the
// caller, or null (the launch runs the application kernel; a recompile may have been scheduled).
cl_kernel OCL_RecompileGetKernel(OCLRecompileInfo* psInfo, const uint32_t* pui32Geometry, uint32_t bNoRetain);
// The ring's variant under the key (retained unless bNoRetain), or null; *pui32Slot the slot reached.
cl_kernel OCL_RecompileRingFind(uint32_t ui32Key, OCLRecompileInfo* psInfo, uint32_t* pui32Slot,
                                uint32_t bNoRetain);
// Puts {key, kernel} in the next slot, releasing the variant it held. bFromTask: the caller is a
// task (the pending count drops, the evicted variant is released taking the global mutex).
// pui32KeysOut, when given, receives the ring's keys as they were after the insertion.
void OCL_RecompileRingInsert(cl_kernel kernel, OCLRecompileInfo* psInfo, uint32_t bFromTask, uint32_t ui32Key,
                             uint32_t* pui32KeysOut = nullptr);
// The body of a "Recompile Kernel" task: its data is the task copy of a record. Returns 0.
LMCSRV_ERROR OCL_RecompileKernelTask(void* pvCopy);
// Tasks scheduled and not yet finished, for the record.
uint32_t OCL_RecompilePendingTasks(const OCLRecompileInfo* psInfo);
