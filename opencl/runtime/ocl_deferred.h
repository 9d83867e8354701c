// Deferred freeing: with the app hint "EnableDeferredFree", an object that became unused inside an
// API call is not freed there but handed to the services' deferred-task worker, which frees it
// once nothing holds it any more and tries again later while something still does.
//
// Each queued free is a task of its own, known by its handle in the global context's deferred-task
// list, so that tear-down waits for it; its body takes the global mutex around the free, as every
// other change of the runtime's lists does. An object has at most one free queued at a time.
//
// May call: the global context, the GPU services' deferred tasks, and each kind's immediate free.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"

// 1 when unused objects go to the worker (the hint, read when the global context came up).
uint32_t OCL_DeferredFreeEnabled();

// The queuing routines, one per kind: 1 when the free was queued (or is queued already) or the
// object is still referenced, 0 when it could not be queued (logged; the object stays alive).
// *pbFreed, when given, is 1 unless queuing failed.
uint32_t OCL_FreeUnusedMemObj_Defer(cl_mem memobj, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedSampler_Defer(cl_sampler sampler, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedProgram_Defer(cl_program program);
uint32_t OCL_FreeUnusedKernel_Defer(cl_kernel kernel, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedCommandQueue_Defer(cl_command_queue queue, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedContext_Defer(cl_context context);

// Frees still queued (for tests and traces); under the global mutex.
uint32_t OCL_DeferredFreesPending();
