/*
 * Semaphores: one sync prim each (0xBBB unsignalled, 0xCCC signalled) that submission's
 * semaphore kicks check and update, or a native fence fd after vkAcquireImageANDROID; and the
 * Android window-system commands. Source unit vesk/core/semaphore. May call: vesk/util, the
 * object model and metrics, the fence-fd helpers, the services' sync prims, the fences.
 */
#ifndef VESK_CORE_SEMAPHORE_H
#define VESK_CORE_SEMAPHORE_H

#include <stdint.h>

#include "core/object.h"

typedef struct SEMAPHORE {
    OBJECT sObject;
    uint8_t bFdBacked;            /* holds iNativeFenceFd instead of psSyncPrim */
    LMCSRV_SYNC_PRIM psSyncPrim;  /* "VK_SEMAPHORE"; NULL while fd-backed */
    int iNativeFenceFd;           /* -1 for none */
} SEMAPHORE;

void SemaphoreDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

/* Makes the semaphore prim-backed again (closing its fd) with the prim at 0xBBB, so that a
 * signal kick may update it; a prim-backed semaphore is left as it is.
 * VK_ERROR_OUT_OF_DEVICE_MEMORY when no prim can be had. */
VkResult SemaphoreBackWithSyncPrim(SEMAPHORE* psSemaphore);

#endif
