/*
 * The logical device and its queues: everything vkCreateDevice sets up (services connection,
 * heaps, global event, sync-prim context, queues with their firmware contexts and sync-command
 * pools, the global parameter buffer, prebuilt data-sequencer and shader-core programs, the
 * static clear state, border colours, tile-buffer table, firmware wake-up context) and
 * vkDestroyDevice takes down. Source unit vesk/core/device.
 * May call: vesk/util, the object model, device-memory sub-allocation, the sync-command pool,
 * the static clear state, the border table, the PDS generator, hwcommon, the services.
 */
#ifndef VESK_CORE_DEVICE_H
#define VESK_CORE_DEVICE_H

#include <pthread.h>
#include <stdint.h>

#include "core/clear.h"
#include "core/object.h"
#include "core/sync.h"
#include "svcbridge.h"

struct LUMACORE_GPU;
struct COMPILER_CONTEXT;

#define MAX_TILE_BUFFER_COUNT 16u
#define DEVICE_BORDER_COLOUR_BYTES 10240u
#define DEVICE_TILE_BUFFER_TABLE_BYTES 128u
#define DEVICE_GLOBAL_PB_MAX_SIZE 0x10000000u
#define DEVICE_GLOBAL_PB_LARGE_SIZE 0x4000000u   /* first four devices of a physical device */
#define DEVICE_GLOBAL_PB_SMALL_SIZE 0x80000u
#define DEVICE_GLOBAL_PB_LARGE_DEVICES 4u
#define CONST_LOAD_SHADER_BYTES 274u
#define VDM_SYNC_SHADER_BYTES 8u
#define CONST_LOAD_KICK_WORDS 7u

/* Transfer contexts of a queue, in order of creation. */
typedef enum QUEUE_TRANSFER_CONTEXT {
    QUEUE_TRANSFER_PLAIN = 0,
    QUEUE_TRANSFER_FENCE = 1,
    QUEUE_TRANSFER_SEMAPHORE = 2,
    QUEUE_TRANSFER_QUERY = 3,
    QUEUE_TRANSFER_ORDERING = 4,
    QUEUE_TRANSFER_EVENT = 5,
} QUEUE_TRANSFER_CONTEXT;
#define QUEUE_TRANSFER_CONTEXT_COUNT 6

/* Last sync command per kind of work, and the current ordering one. */
typedef enum QUEUE_SYNC_SLOT {
    QUEUE_SYNC_LAST_TA = 0,
    QUEUE_SYNC_LAST_3D = 1,
    QUEUE_SYNC_LAST_TRANSFER = 2,
    QUEUE_SYNC_LAST_COMPUTE = 3,
    QUEUE_SYNC_LAST_EVENT = 4,
    QUEUE_SYNC_LAST_QUERY_TRANSFER = 5,
    QUEUE_SYNC_CURRENT_ORDERING = 6,
} QUEUE_SYNC_SLOT;
#define QUEUE_SYNC_SLOT_COUNT 7

/* The engines a wait or barrier holds, by its destination stages (EVENT_WAIT_STAGES_*). */
typedef enum QUEUE_WAIT_ENGINE {
    QUEUE_WAIT_TA = 0,       /* the TA step of graphics kicks, and with it their 3D step */
    QUEUE_WAIT_3D = 1,       /* the 3D step of graphics kicks */
    QUEUE_WAIT_COMPUTE = 2,  /* compute kicks */
    QUEUE_WAIT_TRANSFER = 3, /* transfer and query-transfer kicks, compute-shader transfers */
} QUEUE_WAIT_ENGINE;
#define QUEUE_WAIT_ENGINE_COUNT 4

typedef struct QUEUE {
    OBJECT sObject;
    uint32_t ui32QueueFamilyIndex;
    QLX_RENDER_CONTEXT hRenderContext;
    QLX_TRANSFER_CONTEXT ahTransferContexts[QUEUE_TRANSFER_CONTEXT_COUNT];
    QLX_COMPUTE_CONTEXT hComputeContext;
    SYNC_COMMAND* apsSyncSlots[QUEUE_SYNC_SLOT_COUNT];
    /* The sync-command pool: a list in the order entries were last handed out. */
    SYNC_COMMAND* psPoolHeadEntry;
    SYNC_COMMAND* psPoolTailEntry;
    uint32_t ui32PoolEntryCount;
    /* Per engine, the latest wait or barrier whose destination stages name it and whose kick has
     * not been seen complete: every later kick of that engine checks it, whichever command buffer
     * or batch it comes from. Held (SyncCommandHold) while it is here. */
    SYNC_COMMAND* apsPendingWaits[QUEUE_WAIT_ENGINE_COUNT];
    VkQueueFlags eQueueFlags;
    int iTimelineFd;        /* the fd-sync timeline; -1 when it could not be opened */
    int iLastNativeFenceFd; /* -1 when none */
    /* Submission: the last fence and semaphore kicks, held (SyncCommandHold) so that the idle
     * wait covers them. */
    SYNC_COMMAND* psLastFenceSync;
    SYNC_COMMAND* psLastSemaphoreSync;
} QUEUE;

/* Shader compile options of the fixed-function shader builders. */
typedef struct DEVICE_COMPILE_OPTIONS {
    uint32_t aui32Options[5];
    void* pvDebugContext;
    void (*pfnDebugCallback)(void* pvContext, const char* pszFormat, const char* pszText);
    uint32_t aui32Reserved[3];
} DEVICE_COMPILE_OPTIONS;

/* A compute PDS program of the device: data and code segments in the PDS heap. */
typedef struct DEVICE_COMPUTE_PDS {
    LMCSRV_DEVMEM_ALLOC* psDataMem;
    uint32_t ui32DataAddr;      /* relative to the PDS heap base */
    uint32_t ui32DataSizeDwords;
    LMCSRV_DEVMEM_ALLOC* psCodeMem;
    uint32_t ui32CodeAddr;
} DEVICE_COMPUTE_PDS;

typedef struct DEVICE {
    OBJECT sObject;
    struct LUMACORE_GPU* psGPU;
    VkAllocationCallbacks sCallbacks;        /* copy of the application's, when given */
    ALLOCATION_CONTEXT sAllocationContext;    /* instance callbacks, device callbacks, scope 3 */
    VkPhysicalDeviceFeatures sPhysicalDeviceFeatures;
    DEVICE_COMPILE_OPTIONS sCompileOptions;

    /* Services. */
    LMCSRV_CONNECTION hConnection;
    LMCSRV_HEAP hVisTestHeap;
    uint64_t ui64VisTestHeapBase;
    LMCSRV_HEAP hPDSHeap;
    uint64_t ui64PDSHeapBase;
    LMCSRV_HEAP hVSCHeap;
    LMCSRV_HEAP hGeneralHeap;
    LMCSRV_DEVMEM_CONTEXT hDevMemContext;
    LMCSRV_EVENT hGlobalEvent;
    QLX_GLOBAL_PB hGlobalPB;
    LMCSRV_SYNC_PRIM_CONTEXT hSyncPrimContext;

    uint32_t ui32QueueCount;
    QUEUE* psQueues;

    /* Prebuilt programs; PDS addresses relative to the PDS heap base. */
    LMCSRV_DEVMEM_ALLOC* psPixelEventProgramMem;
    uint32_t ui32PixelEventProgramAddr;
    uint32_t ui32PixelEventDataSizeDwords;
    uint32_t ui32PixelEventDataSizeWord;      /* ceil(data dwords / 4) | 0x200 */
    LMCSRV_DEVMEM_ALLOC* psVDMSyncShaderMem;
    LMCSRV_DEVMEM_ALLOC* psVDMSyncPDSMem;
    DEVICE_COMPUTE_PDS sComputePDSA;          /* end output and slot word */
    DEVICE_COMPUTE_PDS sComputePDSB;          /* neither */
    LMCSRV_DEVMEM_ALLOC* psConstLoadShaderMem;
    LMCSRV_DEVMEM_ALLOC* psConstLoadTexBufferMem;
    LMCSRV_DEVMEM_ALLOC* psConstLoadConstantsMem;
    LMCSRV_DEVMEM_ALLOC* psConstLoadPDSCodeMem;
    LMCSRV_DEVMEM_ALLOC* psConstLoadPDSDataMem;
    uint32_t aui32ConstLoadKick[CONST_LOAD_KICK_WORDS];
    LMCSRV_DEVMEM_ALLOC* psEmptyPDSMem;
    uint32_t ui32EmptyPDSAddr;

    STATIC_CLEAR_STATE sStaticClearState;

    LMCSRV_DEVMEM_ALLOC* psBorderColourMem;

    uint32_t ui32TileBufferCount;
    LMCSRV_MUTEX hTileBufferMutex;
    LMCSRV_DEVMEM_ALLOC* apsTileBuffers[MAX_TILE_BUFFER_COUNT];
    LMCSRV_DEVMEM_ALLOC* psTileBufferTableMem;

    uint32_t aui32DefaultSamplerWords[2];

    QLX_TRANSFER_CONTEXT hWakeUpContext;

    pthread_mutex_t sDeviceMutex;             /* created and destroyed only */
    pthread_mutex_t sCompilerContextMutex;
    struct COMPILER_CONTEXT* psCompilerContext;

    uint32_t ui32DeviceIndex;

    /* 1 once a fault of the device's work was seen (DeviceIsLost, vesk/core/queue); never cleared.
     * Read and written atomically: waits on any thread look at it. */
    uint32_t ui32Lost;
} DEVICE;

extern const uint8_t g_aui8VDMSyncShader[VDM_SYNC_SHADER_BYTES];
extern const uint8_t g_aui8ConstLoadShader[CONST_LOAD_SHADER_BYTES];

/* Internal set-up steps of vkCreateDevice. */
VkResult CreateConnection(DEVICE* psDevice);
VkResult DeviceCreateHeaps(DEVICE* psDevice);
VkResult DeviceInitPixelEventPDSProgram(DEVICE* psDevice);
VkResult DeviceInitVDMSyncPDSProgram(DEVICE* psDevice);
VkResult DeviceInitCDMPDSProgram(DEVICE* psDevice);

#endif
