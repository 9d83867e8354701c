/*
 * Fences: one sync prim each (0x111 reset, 0x222 signalled) that the fence kick of vkQueueSubmit
 * updates, or a native fence fd once the window system handed one over (vkAcquireImageANDROID).
 * Source unit vesk/core/fence. May call: vesk/util, the object model and metrics, the fence-fd
 * helpers, the services' sync prims and global event.
 */
#ifndef VESK_CORE_FENCE_H
#define VESK_CORE_FENCE_H

#include <stdint.h>

#include "core/object.h"

typedef struct FENCE {
    OBJECT sObject;
    uint8_t bSignalled;           /* seen signalled (a cache for later queries); status reads on
                                     any thread read and set it, atomically (vesk/core/fence) */
    uint8_t bFdBacked;            /* holds iNativeFenceFd instead of psSyncPrim */
    LMCSRV_SYNC_PRIM psSyncPrim;  /* "VK_FENCE"; NULL while fd-backed */
    int iNativeFenceFd;           /* -1 for none */
} FENCE;

void FenceDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

/* 0 when signalled, else LMCFDSYNC_ERROR_NOT_SIGNALLED or the native fence's check error. */
uint32_t GetFenceStatus(FENCE* psFence);

/* Makes the fence prim-backed again (closing its fd) with the prim reset to 0x111, so that a
 * kick may update it; a prim-backed fence is left as it is. VK_ERROR_OUT_OF_DEVICE_MEMORY when
 * no prim can be had (the fence then keeps its fd). */
VkResult FenceBackWithSyncPrim(FENCE* psFence);

#endif
