// The object metrics read from the test side: an instance's counters of one type, and the lines of
// the report that vkDestroyInstance builds. The driver keeps no accessor for either: the counters
// are read from the instance record, and the report's lines are caught on their way into the log
// routine by a link-time wrapper of the test program (metrics_dump_capture.cpp, linked with
// -Wl,--wrap of VeskDebugPrintf).
#ifndef TESTS_VESK_METRICS_PROBE_H
#define TESTS_VESK_METRICS_PROBE_H

#include <string>
#include <vector>

#include "core/init.h"
#include "core/metrics.h"

// The counters of one type; false when the instance counts nothing.
inline bool VeskMetricsGetCounter(const INSTANCE* psInstance, OBJECT_TYPE eType, METRICS_COUNTER* psOut) {
    if (!psInstance || !psInstance->psMetricsCounters || eType >= OBJECT_TYPE_COUNT) return false;
    *psOut = psInstance->psMetricsCounters[eType];
    return true;
}

// Appends every line the metrics report logs to *lines from now on; NULL stops.
void MetricsDumpCapture(std::vector<std::string>* lines);

#endif
