/*
 * The object model: the header every driver object begins with, the longer header of the objects
 * device memory is bound to, the per-type table (record size, type name, flags, destroy function)
 * and the one way objects are created and destroyed. Source unit vesk/core/object.
 * May call: vesk/util, the object metrics, the services' virtual-range calls.
 */
#ifndef VESK_CORE_OBJECT_H
#define VESK_CORE_OBJECT_H

#include <stdint.h>

#include "svcbridge.h"
#include "util/host_alloc.h"
#include "util/log.h"

/* Loaders recognise a driver's dispatchable objects by this value in their first slot and then
 * overwrite the slot with their dispatch pointer: the driver writes it and never reads it back. */
#define VESK_OBJECT_MAGIC 0x01CDC0DEu

typedef enum OBJECT_TYPE {
    OBJECT_TYPE_COMMAND_BUFFER = 0,
    OBJECT_TYPE_COMMAND_POOL = 1,
    OBJECT_TYPE_DEVICE = 2,
    OBJECT_TYPE_LUMACORE_GPU = 3,
    OBJECT_TYPE_QUEUE = 4,
    OBJECT_TYPE_GRAPHICS_PIPELINE = 5,
    OBJECT_TYPE_COMPUTE_PIPELINE = 6,
    OBJECT_TYPE_SHADER_MODULE = 7,
    OBJECT_TYPE_MEMORY_ALLOCATION = 8,
    OBJECT_TYPE_DISPLAY_ALLOCATION = 9,
    OBJECT_TYPE_IMAGE = 10,
    OBJECT_TYPE_IMAGE_VIEW = 11,
    OBJECT_TYPE_SAMPLER = 12,
    OBJECT_TYPE_DESCRIPTOR_SET = 13,
    OBJECT_TYPE_FENCE = 14,
    OBJECT_TYPE_QUERY_POOL = 15,
    OBJECT_TYPE_FRAMEBUFFER = 16,
    OBJECT_TYPE_RENDER_PASS = 17,
    OBJECT_TYPE_BUFFER = 18,
    OBJECT_TYPE_BUFFER_VIEW = 19,
    OBJECT_TYPE_DESCRIPTOR_POOL = 20,
    OBJECT_TYPE_SET_LAYOUT = 21,
    OBJECT_TYPE_PIPELINE_LAYOUT = 22,
    OBJECT_TYPE_EVENT = 23,
    OBJECT_TYPE_INSTANCE = 24,
    OBJECT_TYPE_PIPELINE_CACHE = 25,
    OBJECT_TYPE_SEMAPHORE = 26,
    OBJECT_TYPE_SURFACE_KHR = 27,
    OBJECT_TYPE_SWAPCHAIN_KHR = 28,
    OBJECT_TYPE_DISPLAY_KHR = 29,
    OBJECT_TYPE_DISPLAY_MODE_KHR = 30,
} OBJECT_TYPE;

#define OBJECT_TYPE_COUNT 31

struct DEVICE;
struct METRICS_RECORD;

typedef struct OBJECT {
    uintptr_t uiMagic;                   /* VESK_OBJECT_MAGIC; never read back */
    OBJECT_TYPE eType;
    struct DEVICE* psDevice;             /* NULL for the instance and the physical device */
    struct METRICS_RECORD* psMetricsNode; /* creation record at metrics level 2, else NULL */
} OBJECT;

/* An image's imported memory: its own release replaces the release of the binding. */
typedef struct EXTERNAL_MEMORY {
    void (*pfnRelease)(struct EXTERNAL_MEMORY* psRecord, const ALLOCATION_CONTEXT* psContext);
    struct DEVICE* psDevice;
    LMCSRV_MEMDESC hMemDesc;
    uint64_t uiSize;
} EXTERNAL_MEMORY;

typedef struct DEV_VADDR {
    uint64_t uiAddr;
} DEV_VADDR;

/* Header of BUFFER and IMAGE; begins with OBJECT, so either may be read through an OBJECT*. */
typedef struct BINDABLE_OBJECT {
    OBJECT sHeader;
    LMCSRV_VIRT_RANGE hVirtRange;
    DEV_VADDR sVirtAddr;
    uint64_t uiSize;
    uint8_t bExtraPage;
    LMCSRV_MEMDESC hMemDesc;
    EXTERNAL_MEMORY* psExternalMemory;
} BINDABLE_OBJECT;

typedef void (*PFN_OBJECT_DESTROY)(const ALLOCATION_CONTEXT* psContext, void* pvObject);

#define OBJECT_FLAG_MEMORY_BINDABLE 0x101u

typedef struct OBJECT_FUNCTIONS_ROW {
    uint32_t ui32Size;
    const char* pszTypeName;
    uint32_t ui32Flags;
    PFN_OBJECT_DESTROY pfnDestroy;
} OBJECT_FUNCTIONS_ROW;

typedef struct OBJECT_SHORT_NAME_ROW {
    const char* pszShortName;
    uint32_t bBindable;
} OBJECT_SHORT_NAME_ROW;

extern const OBJECT_FUNCTIONS_ROW OBJECT_FUNCTIONS[OBJECT_TYPE_COUNT];
extern const OBJECT_SHORT_NAME_ROW OBJECT_SHORT_NAMES[OBJECT_TYPE_COUNT];

VkResult CreateObject(struct DEVICE* psDevice, ALLOCATION_CONTEXT* psContext, OBJECT_TYPE eType,
                      OBJECT** ppsOut);
void DestroyFunction(OBJECT_TYPE eType, OBJECT* psObject, const VkAllocationCallbacks* pAllocator);
void GenericObjectDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject);

/* The check every command makes of an internal object's type; logs and goes on, as asserts do.
 * The logged condition reads "(((OBJECT *)psDevice)->eType==OBJECT_TYPE_DEVICE)": pass the
 * variable's name and the type's enumerator, never expressions. */
#define VESK_ASSERT_TYPE(psObject, TYPE) \
    VESK_ASSERT((((OBJECT *)psObject)->eType==TYPE), "Invalid internal object type")

/* The instance a device was created from, or NULL for a device record without one. */
struct INSTANCE* InstanceOfDevice(const struct DEVICE* psDevice);

/* The allocation context of an object created by a device command: the device's instance and
 * device callbacks, the command's pAllocator, object scope. */
ALLOCATION_CONTEXT DeviceObjectContext(const struct DEVICE* psDevice,
                                       const VkAllocationCallbacks* pAllocator);

/* Handles are record addresses; non-dispatchable handles are 64-bit values. */
template <typename T, typename H>
static inline T* VeskFromHandle(H handle) {
    return (T*)(uintptr_t)handle;
}
template <typename H, typename T>
static inline H VeskToHandle(T* psObject) {
    return (H)(uintptr_t)psObject;
}

#endif
