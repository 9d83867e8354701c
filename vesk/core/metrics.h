/*
 * Object metrics, switched by the "VeskMetricsLevel" app hint: level 1 counts created and
 * destroyed objects per type and instance, level 2 also records each object's creating call chain
 * (libunwind) and reports objects still alive when the instance is destroyed. The report is logged
 * at information level, which the log never writes (tests read the counters from the instance and
 * the report's lines where they reach the log routine).
 * Source unit vesk/core/metrics. Counters and records use the C heap, not the callbacks.
 */
#ifndef VESK_CORE_METRICS_H
#define VESK_CORE_METRICS_H

#include "core/object.h"

struct INSTANCE;

#define VESK_METRICS_MAX_FRAMES 8

typedef struct METRICS_COUNTER {
    uint32_t ui32Created;
    uint32_t ui32Destroyed;
} METRICS_COUNTER;

typedef struct METRICS_RECORD {
    uint8_t bLive;
    uintptr_t auiReturnAddresses[VESK_METRICS_MAX_FRAMES]; /* innermost first */
    uint32_t ui32Count;
    OBJECT* psObject; /* printed only: its memory is freed at destroy time */
    OBJECT_TYPE eType; /* the object's type, kept for the report */
    struct METRICS_RECORD* psNext;
} METRICS_RECORD;

void VeskMetricsInit(struct INSTANCE* psInstance);
void VeskMetricsAddObject(struct INSTANCE* psInstance, OBJECT* psObject);
void VeskMetricsRemoveObject(struct INSTANCE* psInstance, OBJECT* psObject);
void VeskMetricsDump(struct INSTANCE* psInstance);

/* The process-wide level, as the app hint last set it. */
uint32_t VeskMetricsLevel();
void VeskMetricsSetLevel(uint32_t ui32Level);

#endif
