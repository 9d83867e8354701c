// The object metrics read from the test side: an instance's counters of one type. The driver keeps
// no accessor: the counters are read from the instance record. The lines of the report that
// vkDestroyInstance builds are information-level messages, which the log routine never writes;
// tests read them on their way into the routine (log_calls.h).
#ifndef TESTS_VESK_METRICS_PROBE_H
#define TESTS_VESK_METRICS_PROBE_H

#include "core/init.h"
#include "core/metrics.h"

// The counters of one type; false when the instance counts nothing.
inline bool VeskMetricsGetCounter(const INSTANCE* psInstance, OBJECT_TYPE eType, METRICS_COUNTER* psOut) {
    if (!psInstance || !psInstance->psMetricsCounters || eType >= OBJECT_TYPE_COUNT) return false;
    *psOut = psInstance->psMetricsCounters[eType];
    return true;
}

#endif
