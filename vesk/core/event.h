/*
 * Events and pipeline barriers: an event is one sync prim (0x555 reset, 0x666 set) that the host
 * reads and writes directly and that recorded event sub-commands set, reset or wait on through
 * sync-transfer kicks; a pipeline barrier is an event sub-command whose checks are the command
 * buffer's last per-engine sync prims. Waits and barriers recorded inside a render pass are kept
 * on the graphics sub-command instead. Source unit vesk/core/event.
 * May call: vesk/util, the object model and metrics, sub-commands, the services' sync prims and
 * the sync-transfer kick.
 */
#ifndef VESK_CORE_EVENT_H
#define VESK_CORE_EVENT_H

#include "core/object.h"

typedef struct EVENT {
    OBJECT sObject;
    LMCSRV_SYNC_PRIM psSyncPrim; /* EVENT_SYNC_RESET or EVENT_SYNC_SET */
} EVENT;

void EventDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

/* Stage groups a barrier's source stage mask is tested against. */
#define EVENT_STAGES_GEOMETRY 0x1807Eu
#define EVENT_STAGES_FRAGMENT 0x18780u
#define EVENT_STAGES_COMPUTE 0x10800u
#define EVENT_STAGES_TRANSFER 0x11000u

#endif
