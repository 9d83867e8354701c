/*
 * The per-queue sync-command pool: sync prims of the services, each with the value that marks
 * the completion of one kick, recycled oldest first once the GPU wrote that value and no other
 * entry's kick still checks it; and the value conventions of every sync prim of the driver.
 * Source unit vesk/core/sync. May call: vesk/util, the services' sync prims.
 *
 * A queue and its pool are used by one thread at a time (Vulkan's rule for vkQueueSubmit); only
 * the per-kind value counters are shared by the whole process.
 *
 * A pool that is full and cannot grow waits for its oldest entry in flight and reuses what that
 * frees: Vulkan sets no limit on the commands of a submission, and failing one half way would lose
 * the work already sent. Only an entry whose kick was handed to the firmware is waited for, so the
 * wait always ends unless the engine itself fails.
 */
#ifndef VESK_CORE_SYNC_H
#define VESK_CORE_SYNC_H

#include <stdint.h>
#include <time.h>

#include <atomic>

#include "svcbridge.h"

struct QUEUE;

typedef enum SYNC_COMMAND_KIND {
    SYNC_COMMAND_KIND_TA = 1,
    SYNC_COMMAND_KIND_3D = 2,
    SYNC_COMMAND_KIND_TRANSFER = 3,
    SYNC_COMMAND_KIND_COMPUTE = 4,
    SYNC_COMMAND_KIND_EVENT_SET = 5,
    SYNC_COMMAND_KIND_EVENT_RESET = 6,
    SYNC_COMMAND_KIND_WAIT_EVENT = 7,
    SYNC_COMMAND_KIND_BARRIER = 8,
    SYNC_COMMAND_KIND_ORDERING = 9,
    SYNC_COMMAND_KIND_FENCE = 10,
    SYNC_COMMAND_KIND_SEMAPHORE = 11,
} SYNC_COMMAND_KIND;
#define SYNC_COMMAND_KIND_COUNT 12

/* Values of the driver's sync prims. */
#define FENCE_SYNC_RESET 0x111u
#define FENCE_SYNC_SIGNALLED 0x222u
#define EVENT_SYNC_RESET 0x555u
#define EVENT_SYNC_SET 0x666u
#define OP_SYNC_PENDING 0x888u
#define OP_SYNC_DONE 0x999u
#define SEMAPHORE_SYNC_UNSIGNALLED 0xBBBu
#define SEMAPHORE_SYNC_SIGNALLED 0xCCCu

#define SYNC_POOL_INITIAL_ENTRIES 100u
#define SYNC_POOL_GROWTH_STEP 50u
#define SYNC_POOL_MAX_ENTRIES 500u
/* How long a full pool waits for one entry in flight before it takes the engine as failed (the
 * bound the query wait gives the device's work too). */
#define SYNC_POOL_STALL_NS 10000000000ull

typedef struct SYNC_COMMAND {
    LMCSRV_SYNC_PRIM psSyncPrim;
    uint32_t ui32ExpectedValue;   /* kind << 24 | (counter & 0xFFFFFF) */
    uint8_t bComplete;
    uint32_t ui32Dependants;      /* entries whose dependency list holds this one */
    uint32_t ui32DependencyCount;
    uint32_t ui32DependencyCapacity;
    struct SYNC_COMMAND** ppsDependencies;
    struct SYNC_COMMAND* psNext;
    uint32_t ui32Holds;           /* SyncCommandHold references: never reused while non-zero */
    uint8_t bSent;                /* its kick was handed to the firmware (SyncCommandSent) */
} SYNC_COMMAND;

bool CreateSyncCommandPool(struct QUEUE* psQueue);
bool CreateSyncCommandPoolEntry(struct QUEUE* psQueue);
void DestroySyncCommandPool(struct QUEUE* psQueue);

/* A free entry for a kick of that kind with a new expected value; *psOp becomes its update
 * operation (the check value is left as it was). NULL only when no entry can be had: none is free,
 * the pool cannot grow, and no entry in flight can free one (none was sent, or the engine failed). */
SYNC_COMMAND* AddSyncCommand(struct QUEUE* psQueue, LMCSRV_CLIENT_SYNC_PRIM_OP* psOp,
                             SYNC_COMMAND_KIND eKind);
SYNC_COMMAND* GetFreeSyncFromPool(struct QUEUE* psQueue, SYNC_COMMAND_KIND eKind);
/* The full pool's path: scans for a free entry; while there is none, waits for the oldest entry in
 * flight to finish and scans again. When that oldest entry is an event wait, which may wait for the
 * application's vkSetEvent after this submit returns, the pool grows past its limit instead of
 * waiting. NULL when nothing was sent, or when the engine failed: the entry waited for did not
 * finish within ui64StallNs. */
SYNC_COMMAND* WaitForFreeSync(struct QUEUE* psQueue, SYNC_COMMAND_KIND eKind, uint64_t ui64StallNs);
/* The entry's kick was handed to the firmware: from now on a full pool may wait for it. */
void SyncCommandSent(SYNC_COMMAND* psSyncCommand);

/* Makes the dependant's kick check the dependency's completion: appends a check operation at
 * pasOps[*pui32OpCount] unless the dependency is NULL, complete or the dependant itself. */
bool AddSyncDependency(struct QUEUE* psQueue, SYNC_COMMAND* psDependant, SYNC_COMMAND* psDependency,
                       LMCSRV_CLIENT_SYNC_PRIM_OP* pasOps, uint32_t* pui32OpCount);

/* A caller that keeps an entry to depend on later (a semaphore's sync command between its kick
 * and the next ordering kick) holds it, so that no scan hands it out again in between. */
void SyncCommandHold(SYNC_COMMAND* psSyncCommand);
void SyncCommandRelease(SYNC_COMMAND* psSyncCommand);

/* The monotonic clock in nanoseconds, for the bounds of the driver's waits. */
static inline uint64_t SyncNowNs() {
    timespec sNow;
    clock_gettime(CLOCK_MONOTONIC, &sNow);
    return static_cast<uint64_t>(sNow.tv_sec) * 1000000000ull + static_cast<uint64_t>(sNow.tv_nsec);
}

/* The prim's current value: a 32-bit atomic load of its CPU word, no services call. */
static inline uint32_t SyncPrimRead(LMCSRV_SYNC_PRIM psSyncPrim) {
    return __atomic_load_n(psSyncPrim->pui32LinAddr, __ATOMIC_ACQUIRE);
}

/* The next counter value of each kind (expected values are kind << 24 | counter), one for the whole
 * process, shared by every queue of every device. */
extern std::atomic<uint32_t> g_aui32SyncCommandCounters[SYNC_COMMAND_KIND_COUNT];

#endif
