// Sync-command pool of a queue. Entries live in one singly linked list in the order they were
// last handed out, so the reuse scan meets the oldest first. Completion is seen by reading the
// prim's word; dependencies are released lazily, when the dependant is itself seen complete.
//
// A full pool waits. An entry's kick checks only entries handed out before it, so the oldest entry
// in flight waits on nothing the pool still holds back, and once it finishes the next scan may
// free it or an entry it held. The kicks of a Vulkan submission are handed to the firmware as they
// are made (no batch is left to flush), so every entry marked sent is with the engine. Two things
// can stop that entry for ever: an event wait, which the application may release with vkSetEvent
// only after the submit returns (the pool grows past its limit rather than wait on one), and an
// engine that failed, which ends the wait (EngineFailed), as a loss of the device does at once
// (WaitForProgress).
#include "core/sync.h"

#include <atomic>

#include "core/device.h"
#include "core/queue.h"
#include "util/host_alloc.h"
#include "util/log.h"

#define VESK_SOURCE_PATH "vesk/core/sync"

std::atomic<uint32_t> g_aui32SyncCommandCounters[SYNC_COMMAND_KIND_COUNT];

namespace {

const ALLOCATION_CONTEXT* ContextOf(QUEUE* psQueue) {
    return &psQueue->sObject.psDevice->sAllocationContext;
}

ALLOCATION_CONTEXT Labelled(QUEUE* psQueue, const char* pszLabel) {
    ALLOCATION_CONTEXT sContext = *ContextOf(psQueue);
    sContext.pszDebugLabel = pszLabel;
    return sContext;
}

void FreeEntry(QUEUE* psQueue, SYNC_COMMAND* psEntry) {
    ALLOCATION_CONTEXT sContext = Labelled(psQueue, "SYNC COMMAND");
    VeskFree(&sContext, psEntry->ppsDependencies);
    LMCSRVSyncPrimFree(psEntry->psSyncPrim);
    VeskFree(&sContext, psEntry);
}

// Seen complete when the prim holds the expected value.
bool CheckComplete(SYNC_COMMAND* psEntry) {
    if (!psEntry->bComplete && SyncPrimRead(psEntry->psSyncPrim) == psEntry->ui32ExpectedValue) {
        psEntry->bComplete = 1;
    }
    return psEntry->bComplete;
}

// Creates up to one growth step of entries while the pool holds fewer than ui32Limit; whether any
// was made.
bool Grow(QUEUE* psQueue, uint32_t ui32Limit) {
    bool bGrown = false;
    for (uint32_t i = 0; i < SYNC_POOL_GROWTH_STEP && psQueue->ui32PoolEntryCount < ui32Limit; ++i) {
        if (CreateSyncCommandPoolEntry(psQueue)) {
            bGrown = true;
        } else {
            VESK_ERROR("Unable to get add another entry to the sync pool");
        }
    }
    return bGrown;
}

// The oldest entry whose kick is with the firmware and not yet seen finished; NULL when none.
SYNC_COMMAND* OldestInFlight(QUEUE* psQueue) {
    for (SYNC_COMMAND* psEntry = psQueue->psPoolHeadEntry; psEntry; psEntry = psEntry->psNext) {
        if (psEntry->bSent && !CheckComplete(psEntry)) return psEntry;
    }
    return nullptr;
}

// Whether the engine failed, so that the entry waited for may never finish and the wait must end.
// The engine is taken as failed when that entry has not finished within the stall bound.
bool EngineFailed(const SYNC_COMMAND* psWaited, uint64_t ui64WaitedNs, uint64_t ui64StallNs) {
    if (ui64WaitedNs < ui64StallNs) return false;
    VESK_ERROR("Sync command 0x%08x not done after %lluns", psWaited->ui32ExpectedValue,
               static_cast<unsigned long long>(ui64StallNs));
    return true;
}

// Sleeps until the entry finishes; false when the engine failed or the device is lost.
bool WaitForEntry(QUEUE* psQueue, SYNC_COMMAND* psEntry, uint64_t ui64StallNs) {
    DEVICE* psDevice = psQueue->sObject.psDevice;
    const uint64_t ui64Start = SyncNowNs();
    while (!CheckComplete(psEntry)) {
        if (EngineFailed(psEntry, SyncNowNs() - ui64Start, ui64StallNs)) return false;
        if (!WaitForProgress(psDevice)) return false;
    }
    return true;
}

void ReleaseDependencies(SYNC_COMMAND* psEntry) {
    for (uint32_t i = 0; i < psEntry->ui32DependencyCount; ++i) {
        psEntry->ppsDependencies[i]->ui32Dependants--;
    }
    psEntry->ui32DependencyCount = 0;
}

}  // namespace

bool CreateSyncCommandPoolEntry(QUEUE* psQueue) {
    ALLOCATION_CONTEXT sContext = Labelled(psQueue, "SYNC COMMAND");
    auto* psEntry = static_cast<SYNC_COMMAND*>(VeskCalloc(&sContext, 1, sizeof(SYNC_COMMAND)));
    if (!psEntry) {
        VESK_ERROR("Failed to allocate sync command structure");
        return false;
    }
    if (LMCSRVSyncPrimAlloc(psQueue->sObject.psDevice->hSyncPrimContext, &psEntry->psSyncPrim,
                            "SYNC COMMAND CLIENT SYNC") != LMCSRV_OK) {
        VESK_ERROR("Failed to allocate sync prim");
        VeskFree(&sContext, psEntry);
        return false;
    }
    psEntry->bComplete = 1;
    psEntry->psNext = psQueue->psPoolHeadEntry;
    if (!psQueue->psPoolHeadEntry) psQueue->psPoolTailEntry = psEntry;
    psQueue->psPoolHeadEntry = psEntry;
    psQueue->ui32PoolEntryCount++;
    return true;
}

bool CreateSyncCommandPool(QUEUE* psQueue) {
    for (uint32_t i = 0; i < SYNC_POOL_INITIAL_ENTRIES; ++i) {
        if (!CreateSyncCommandPoolEntry(psQueue)) {
            DestroySyncCommandPool(psQueue);
            return false;
        }
    }
    return true;
}

void DestroySyncCommandPool(QUEUE* psQueue) {
    SYNC_COMMAND* psEntry = psQueue->psPoolHeadEntry;
    while (psEntry) {
        SYNC_COMMAND* psNext = psEntry->psNext;
        FreeEntry(psQueue, psEntry);
        psEntry = psNext;
    }
    psQueue->psPoolHeadEntry = nullptr;
    psQueue->psPoolTailEntry = nullptr;
    psQueue->ui32PoolEntryCount = 0;
    for (SYNC_COMMAND*& psSlot : psQueue->apsSyncSlots) psSlot = nullptr;
}

SYNC_COMMAND* GetFreeSyncFromPool(QUEUE* psQueue, SYNC_COMMAND_KIND eKind) {
    SYNC_COMMAND* psPrevious = nullptr;
    for (SYNC_COMMAND* psEntry = psQueue->psPoolHeadEntry; psEntry;
         psPrevious = psEntry, psEntry = psEntry->psNext) {
        if (!CheckComplete(psEntry)) continue;
        ReleaseDependencies(psEntry);
        if (psEntry->ui32Dependants != 0 || psEntry->ui32Holds != 0) continue;

        for (SYNC_COMMAND*& psSlot : psQueue->apsSyncSlots) {
            if (psSlot == psEntry) psSlot = nullptr;
        }
        psEntry->bComplete = 0;
        psEntry->bSent = 0;
        const uint32_t ui32Counter = g_aui32SyncCommandCounters[eKind].fetch_add(1);
        psEntry->ui32ExpectedValue = (static_cast<uint32_t>(eKind) << 24) | (ui32Counter & 0xFFFFFFu);

        if (psEntry != psQueue->psPoolTailEntry) {
            if (!psEntry->psNext) {
                VESK_ASSERT_TEXT("psSyncCommand==psQueue->psPoolTailEntry",
                                 "No next pointer in command, but it's not the tail");
                return psEntry;
            }
            // Unlink, then append at the tail.
            if (psPrevious) {
                psPrevious->psNext = psEntry->psNext;
            } else {
                psQueue->psPoolHeadEntry = psEntry->psNext;
            }
            psEntry->psNext = nullptr;
            psQueue->psPoolTailEntry->psNext = psEntry;
            psQueue->psPoolTailEntry = psEntry;
        }
        return psEntry;
    }
    return nullptr;
}

SYNC_COMMAND* AddSyncCommand(QUEUE* psQueue, LMCSRV_CLIENT_SYNC_PRIM_OP* psOp,
                             SYNC_COMMAND_KIND eKind) {
    if (static_cast<uint32_t>(eKind) >= SYNC_COMMAND_KIND_COUNT || eKind == 0) {
        VESK_ASSERT_FAIL("Unknown sync command kind %u", static_cast<uint32_t>(eKind));
        return nullptr;
    }
    SYNC_COMMAND* psEntry = GetFreeSyncFromPool(psQueue, eKind);
    if (!psEntry) {
        Grow(psQueue, SYNC_POOL_MAX_ENTRIES);
        psEntry = WaitForFreeSync(psQueue, eKind, SYNC_POOL_STALL_NS);
    }
    if (!psEntry) {
        VESK_ERROR("Unable to get free sync from pool");
        return nullptr;
    }
    psOp->ui32Flags = LMCSRV_SYNC_PRIM_OP_UPDATE;
    psOp->psSyncPrim = psEntry->psSyncPrim;
    psOp->ui32UpdateValue = psEntry->ui32ExpectedValue;
    return psEntry;
}

SYNC_COMMAND* WaitForFreeSync(QUEUE* psQueue, SYNC_COMMAND_KIND eKind, uint64_t ui64StallNs) {
    for (;;) {
        // A scan that fails has released the dependencies of every finished entry, which may have
        // freed one it had already passed: the second scan finds that one.
        for (int i = 0; i < 2; ++i) {
            SYNC_COMMAND* psEntry = GetFreeSyncFromPool(psQueue, eKind);
            if (psEntry) return psEntry;
        }
        SYNC_COMMAND* psOldest = OldestInFlight(psQueue);
        if (!psOldest) return nullptr;
        if ((psOldest->ui32ExpectedValue >> 24) == SYNC_COMMAND_KIND_WAIT_EVENT) {
            if (psQueue->ui32PoolEntryCount == SYNC_POOL_MAX_ENTRIES) {
                VESK_WARNING("Sync pool full behind an event wait: growing past %u entries", SYNC_POOL_MAX_ENTRIES);
            }
            if (!Grow(psQueue, UINT32_MAX)) return nullptr;
        } else if (!WaitForEntry(psQueue, psOldest, ui64StallNs)) {
            return nullptr;
        }
    }
}

void SyncCommandSent(SYNC_COMMAND* psSyncCommand) { psSyncCommand->bSent = 1; }

bool AddSyncDependency(QUEUE* psQueue, SYNC_COMMAND* psDependant, SYNC_COMMAND* psDependency,
                       LMCSRV_CLIENT_SYNC_PRIM_OP* pasOps, uint32_t* pui32OpCount) {
    if (!psDependency || psDependency->bComplete) return true;
    if (CheckComplete(psDependency)) return true;
    // An entry that checked its own new value would never run.
    if (psDependency == psDependant) {
        VESK_ASSERT_FAIL("Sync command cannot depend on itself");
        return true;
    }
    if (psDependant->ui32DependencyCount == psDependant->ui32DependencyCapacity) {
        const uint32_t ui32NewCapacity =
            psDependant->ui32DependencyCapacity ? psDependant->ui32DependencyCapacity * 2 : 1;
        ALLOCATION_CONTEXT sContext = Labelled(psQueue, "SYNC COMMAND DependenT LIST");
        auto** ppsList = static_cast<SYNC_COMMAND**>(
            VeskRealloc(&sContext, psDependant->ppsDependencies,
                        ui32NewCapacity * static_cast<uint32_t>(sizeof(SYNC_COMMAND*))));
        if (!ppsList) {
            VESK_ERROR("Failed to add sync dependency");
            VESK_ERROR("Failed to add sync dependency for fence");
            return false;
        }
        psDependant->ppsDependencies = ppsList;
        psDependant->ui32DependencyCapacity = ui32NewCapacity;
    }
    psDependant->ppsDependencies[psDependant->ui32DependencyCount++] = psDependency;
    psDependency->ui32Dependants++;
    LMCSRV_CLIENT_SYNC_PRIM_OP& sOp = pasOps[(*pui32OpCount)++];
    sOp.ui32Flags = LMCSRV_SYNC_PRIM_OP_CHECK;
    sOp.psSyncPrim = psDependency->psSyncPrim;
    sOp.ui32CheckValue = psDependency->ui32ExpectedValue;
    sOp.ui32UpdateValue = 0;
    return true;
}

void SyncCommandHold(SYNC_COMMAND* psSyncCommand) {
    if (psSyncCommand) psSyncCommand->ui32Holds++;
}

void SyncCommandRelease(SYNC_COMMAND* psSyncCommand) {
    if (psSyncCommand && psSyncCommand->ui32Holds) psSyncCommand->ui32Holds--;
}
