// Deferred freeing: with the app hint "EnableDeferredFree", an object that became unused inside an
// API call is not freed there but handed to the services' deferred-task worker, which frees it
// once nothing holds it any more and tries again later while something still does.
//
// Each queued free of an API object is a task of its own, known by its handle in the global
// context's deferred-task list, so that tear-down waits for it; its body takes the global mutex
// around the free, as every other change of the runtime's lists does. An object has at most one
// free queued at a time.
//
// May call: the global context, the GPU services' deferred tasks, and each kind's immediate free.
#pragma once

#include <cstdint>

#include "opencl/runtime/ocl_cl.h"
#include "svcbridge.h"

struct OCLCommand;
struct OCLContext;
struct OCLEventSyncPrim;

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
// A command whose event is gone leaves its queue's chain and retired list now, and its record is
// freed on the worker ("Free unused Command"); one that still has an event is left alone (1). 0
// when it was not on the retired list. A command whose task cannot be queued is freed at once.
uint32_t OCL_FreeUnusedCommand_Defer(OCLCommand* psCommand, uint32_t* pbFreed);

// Frees still queued (for tests and traces); under the global mutex.
uint32_t OCL_DeferredFreesPending();
// The task of the free queued for the object, null when none is; under the global mutex. A waiter
// drops the global mutex first (the task takes it); once the task has run the object is gone.
LMCSRV_DEFERRED_TASK OCL_DeferredFreeTask(const void* pvObject);

// Events and shared sync primitives go to two lists, each worked through by one persistent task of
// the global context ("Destroy Event list", "Destroy SyncPrim list"), made with its list on first
// use, listed in the global context's deferred-task list and queued again for every object
// appended. The bodies take the global mutex and then the list's mutex.
//
// An event whose free is due (complete or in error, no application reference, nothing waiting on
// it) and not queued yet is marked and listed: 1, or 0 when it could not be listed (logged; the
// event stays alive and unmarked). *pbFreed, when given, is 1 unless listing failed.
uint32_t OCL_FreeUnusedEvent_Defer(cl_event event, uint32_t* pbFreed);
// Lists the event and queues the event task: 1 / 0 (logged, nothing listed).
uint32_t OCL_deferred_queueEventFree(cl_event event);
// A primitive nothing counts any more is listed and the sync-prim task queued: 1 (also when it is
// still counted and nothing was done) / 0 (logged, nothing listed).
uint32_t OCL_deferred_queueEventSyncPrimFree(OCLEventSyncPrim* psSyncPrim);
// The dispatcher's deferring side for primitives: 1 / 0 with "InitContext: Failed to create Free
// Unused Event Sync Prim deferred task" logged.
uint32_t OCL_FreeUnusedEventSyncPrim_Defer(OCLEventSyncPrim* psSyncPrim);

// The two bodies, as the worker runs them (data: the global context): LMCSRV_OK when the list was
// worked through, LMCSRV_ERROR_RETRY when an event could not be freed yet (it stays listed).
LMCSRV_ERROR OCL_DestroyEventListTask(void* pvGlobalContext);
LMCSRV_ERROR OCL_DestroySyncPrimListTask(void* pvGlobalContext);

// At the global context's tear-down, after its deferred tasks were waited for: forgets both tasks
// (waiting for and destroying one still listed), drops what the lists still hold (only their
// nodes) and destroys the lists' mutexes.
void OCL_DeferredFreeTearDown(OCLContext* psGC);
