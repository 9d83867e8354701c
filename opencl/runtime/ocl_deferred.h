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
struct OCLList;
struct OCLListNode;

// 1 when unused objects go to the worker (the hint, read when the global context came up).
uint32_t OCL_DeferredFreeEnabled();

// The queuing routines, one per kind: 1 when the free was queued (or is queued already) or the
// object is still referenced, 0 when it could not be queued (logged; the object stays alive).
// *pbFreed, when given, is 1 unless queuing failed (the command's routine says more, below).
uint32_t OCL_FreeUnusedMemObj_Defer(cl_mem memobj, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedSampler_Defer(cl_sampler sampler, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedProgram_Defer(cl_program program);
uint32_t OCL_FreeUnusedKernel_Defer(cl_kernel kernel, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedCommandQueue_Defer(cl_command_queue queue, uint32_t* pbFreed);
uint32_t OCL_FreeUnusedContext_Defer(cl_context context);
// A command whose event is gone leaves its queue's chain and retired list now, and its record is
// freed on the worker ("Free unused Command"): 1 with *pbFreed 1. One that still has an event is
// left alone: 1 with *pbFreed 0, as the immediate free reports it. 0 (*pbFreed 0) when it was not
// on the retired list. A command whose task cannot be queued is freed at once (*pbFreed 1).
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

// ---- Helpers nothing in the runtime calls ----------------------------------------------------

// A task body (data: the event) that frees an event at once under the global mutex: LMCSRV_OK when
// it went, LMCSRV_ERROR_RETRY while it cannot go yet (or without a global context).
LMCSRV_ERROR OCL_FreeUnusedEventTask(void* pvEvent);
// Joins the node chains of ui32Count lists (psFirst and the further OCLList* arguments) into one,
// empties the lists and queues the chain on the worker with the one-time task "Free unused list",
// whose body frees every node (the values are untouched). 1, or 0 when the task could not be queued
// (the lists are then left as they were).
uint32_t OCL_FreeUnusedLists(uint32_t ui32Count, OCLList* psFirst, ...);
// For each memory object of a node chain: reference count and command-reference count lowered by
// one and the object offered for freeing ("Failed to free unused mem object." logged when that
// fails); every node freed. Under the global mutex.
void OCL_ReleaseMemObjChain(OCLListNode* psFirst);
// Takes the first primitive off the sync-prim free list under the list's mutex; null when there is
// none (or no list).
OCLEventSyncPrim* OCL_PopDeferredSyncPrim();
// The sync-prim list's mutex, created when there is none yet: its address, or null without a
// global context or when it could not be created.
LMCSRV_MUTEX* OCL_GetSyncPrimListMutex();
// A zero-filled record of OCL_CACHE_RECORD_SIZE bytes from the process-wide cache (last in, first
// out, refilled with OCL_CACHE_RECORD_SLOTS records when empty): null when none can be made. Put
// stores a record on top, or frees it when the cache is full.
#define OCL_CACHE_RECORD_SIZE 28u
#define OCL_CACHE_RECORD_SLOTS 32u
void* OCL_CacheRecordGet();
void OCL_CacheRecordPut(void* pvRecord);
// Records held by the cache now (for tests).
uint32_t OCL_CacheRecordCount();
// Three process-wide mutexes, each created on the first call of its getter and kept for the
// process: the handle's address (its handle null when creation failed; the next call tries again).
LMCSRV_MUTEX* OCL_GetStaticMutexA();
LMCSRV_MUTEX* OCL_GetStaticMutexB();
LMCSRV_MUTEX* OCL_GetStaticMutexC();
// Lock and unlock the mutex at such an address: 1, or 0 when there is no mutex there.
uint32_t OCL_LockStaticMutex(LMCSRV_MUTEX* phMutex);
uint32_t OCL_UnlockStaticMutex(LMCSRV_MUTEX* phMutex);

// The global context's deferred-task list (sDeferredTaskList): one record per task that tear-down
// must see finished, holding the task's body and data beside its handle, so that a tear-down
// reached on the services' deferred worker itself, where a wait for a task queued behind the
// running one would never return, can take such a task off the worker's queue and run its body in
// place, and so that a one-time body can find its own task by its data. The records come from the
// runtime's block pool. All under the global mutex.
struct OCLDeferredTask
{
	LMCSRV_DEFERRED_TASK hTask;
	LMCSRV_DEFERRED_TASK_FN pfnBody;
	void* pvData;
};

// Lists the task: 1, or 0 when it could not be listed (nothing changed).
uint32_t OCL_ListDeferredTask(OCLContext* psGC, LMCSRV_DEFERRED_TASK hTask, LMCSRV_DEFERRED_TASK_FN pfnBody,
                              void* pvData);
// 1 when the task is listed.
uint32_t OCL_IsDeferredTaskListed(OCLContext* psGC, LMCSRV_DEFERRED_TASK hTask);
// Takes the task off the list (*pbListed, when given, tells whether it was there; *ppvData, when
// given, gets the data it was listed with, null when it was not listed).
void OCL_UnlistDeferredTask(OCLContext* psGC, LMCSRV_DEFERRED_TASK hTask, int* pbListed = nullptr,
                            void** ppvData = nullptr);
// Takes the task listed with this data off the list: its handle, null when none is listed. A
// one-time body calls it when done (and destroys the handle), so that nothing runs it again.
LMCSRV_DEFERRED_TASK OCL_UnlistDeferredTaskOf(OCLContext* psGC, const void* pvData);
// Takes the first listed task (the first with the body pfnOnly, when given) off the list: its
// handle, with its record in *psTaken; null when none is listed (*psTaken cleared). The caller
// destroys the task (a list task stops being its list's, a queued free forgets it).
LMCSRV_DEFERRED_TASK OCL_TakeListedDeferredTask(OCLContext* psGC, OCLDeferredTask* psTaken,
                                                LMCSRV_DEFERRED_TASK_FN pfnOnly = nullptr);
// A body of a task taken off the list and run in place that asks to run again: a queued free's or
// an event or sync-prim list's goes back to the worker as a new listed task, as the worker would
// run it again: 1. 0 for any other body (those end in one run) or when no task can be made.
uint32_t OCL_GiveBackDeferredTask(OCLContext* psGC, LMCSRV_DEFERRED_TASK_FN pfnBody, void* pvData);
// Empties the list (its records and nodes; the tasks are not touched).
void OCL_ClearListedDeferredTasks(OCLContext* psGC);

// At the global context's tear-down, after its deferred tasks were waited for: forgets both tasks
// (waiting for and destroying one still listed), drops what the lists still hold (only their
// nodes) and destroys the lists' mutexes.
void OCL_DeferredFreeTearDown(OCLContext* psGC);
