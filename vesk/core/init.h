/*
 * The instance and the one physical device: configuration from the app hints, the API-version and
 * extension checks, the process-wide first- and last-instance work, and every physical-device
 * query. Source units vesk/core/init, vesk/core/extension, vesk/core/layer.
 * May call: vesk/util, the object model, the metrics, the services' app hints.
 */
#ifndef VESK_CORE_INIT_H
#define VESK_CORE_INIT_H

#include <pthread.h>
#include <stdio.h>

#include "core/metrics.h"
#include "core/object.h"

#define VESK_GPU_MARKER 0xABCDEF01u

/* The largest vertex binding stride and attribute offset the device reports and pipeline creation
 * accepts: the vertex fetch carries 16 bits of each. */
#define VESK_MAX_VERTEX_INPUT_BINDING_STRIDE 0xFFFFu
#define VESK_MAX_VERTEX_INPUT_ATTRIBUTE_OFFSET 0xFFFFu

typedef struct LUMACORE_GPU {
    OBJECT sObject;
    uint32_t ui32Marker; /* VESK_GPU_MARKER, never read */
    VkQueueFamilyProperties sQueueFamily;
    struct INSTANCE* psInstance;
} LUMACORE_GPU;

typedef struct INSTANCE {
    OBJECT sObject;
    VkAllocationCallbacks sCallbacks;
    ALLOCATION_CONTEXT sAllocationContext;
    uint32_t ui32Reserved;
    VkApplicationInfo sApplicationInfo;
    LUMACORE_GPU sGPU;
    pthread_mutex_t sInstanceMutex;     /* created and destroyed; no operation takes it */
    METRICS_COUNTER* psMetricsCounters;
    METRICS_RECORD* psMetricsList;
    pthread_mutex_t sMetricsMutex;      /* guards the counters and the list */
    uint32_t ui32DeviceCount;           /* live logical devices; atomic add and decrement */
    FILE* psDebugLogFile;               /* the "DebugLogFile" stream, or stderr */
} INSTANCE;

/* Process-wide app-hint values, read at every vkCreateInstance ("DebugLevel" is the log's and
 * "VeskMetricsLevel" the metrics'). Read only through VeskAppHints(). */
typedef struct VESK_APP_HINTS {
    uint32_t ui32DumpSyncOps;
    uint32_t ui32LoadGLSL;
    uint32_t ui32DumpPools;
    uint32_t ui32DisableCompilerOptimisation;
    uint32_t ui32ForceF16Varyings;
    uint32_t ui32DisablePipelineHashing;
    uint32_t ui32EnableCDMTransfer;
    uint32_t ui32ClearOnAllocate;
    uint32_t ui32Serialize;
    uint32_t ui32DisableSubpassMerging;
    uint32_t ui32UseLunarGLoader;
    uint32_t ui32RobustBufferAccess;
    uint32_t bRobustBufferAccessFound;
} VESK_APP_HINTS;

/* A consistent copy of the hints: every field from one and the same write. Safe on any thread. */
VESK_APP_HINTS VeskAppHints();
/* Replaces the hints as a whole (vkCreateInstance, and tests that set a hint). */
void VeskSetAppHints(const VESK_APP_HINTS* psHints);

/* The text reported as pipelineCacheUUID, written when the first instance is created. */
const char* VeskPipelineCacheUUID();

/* Device extensions: checks each name against the table; 0 or VK_ERROR_EXTENSION_NOT_PRESENT. */
VkResult ValidateDeviceExtensions(uint32_t ui32Count, const char* const* ppszNames);
VkResult ValidateInstanceExtensions(uint32_t ui32Count, const char* const* ppszNames);

/* Process-wide hooks of the shader compiler, run on the first instance and after the last. */
void SpvCompilerInit();
void SpvCompilerDeinit();

#endif
