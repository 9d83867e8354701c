// Logical device bring-up and tear-down.
//
// vkCreateDevice runs a fixed list of set-up steps. Each step is a row of one table, with the
// step's undo beside it and the "FAILED_" label logged when a failure unwinds through it. A
// failing step logs its own label (when it has one) and then the chain runs the undo and label
// of every earlier step in reverse order; that is the only unwind path. vkDestroyDevice tears
// down in its own order.
#include "core/device.h"
#include "core/queue.h"

#include <pthread.h>

#include <cstring>

#include "core/border.h"
#include "core/compiler_context.h"
#include "core/features.h"
#include "core/init.h"
#include "core/metrics.h"
#include "core/memory.h"
#include "hwcommon/fdsync.h"
#include "hwcommon/sizing.h"
#include "hwcommon/tagstate.h"
#include "pds/pds_programs.h"
#include "util/host_alloc.h"
#include "util/log.h"

// Passed together with __LINE__ to the device memory allocators and to VeskDebugPrintf, so an
// allocation or a logged label can be traced to a place in this source.
#define VESK_SOURCE_PATH "vesk/core/device"

// Uploaded unchanged by DeviceInitVDMSyncPDSProgram into the VSC heap. The same constant sizes the
// array and sets the upload length, so a longer table fails to compile and a shorter one is padded
// with zero bytes. Change VDM_SYNC_SHADER_BYTES together with the table.
const uint8_t g_aui8VDMSyncShader[VDM_SYNC_SHADER_BYTES] = {0x44, 0xA0, 0x80, 0x05,
                                                            0x00, 0x00, 0x00, 0xFF};

// Uploaded by BuildConstantLoad, which uses CONST_LOAD_SHADER_BYTES as the length. The program
// that starts it is given kConstLoadTemps and is fed kConstLoadConstantDwords of constants, so
// those two values and the layout of aui32Constants have to change in step with these bytes.
const uint8_t g_aui8ConstLoadShader[CONST_LOAD_SHADER_BYTES] = {
    0x24, 0x02, 0x87, 0x81, 0x08, 0x00, 0x00, 0x40, 0x24, 0x02, 0x87, 0x80, 0x08, 0x00, 0x00, 0x41,
    0x24, 0x02, 0x87, 0x00, 0x00, 0x00, 0x42, 0xFF, 0x55, 0x20, 0xF2, 0x84, 0x38, 0x80, 0xA2, 0xC2,
    0xA0, 0x00, 0x44, 0x20, 0xE0, 0x00, 0xC0, 0xA1, 0x00, 0x00, 0x02, 0x80, 0x6A, 0xFF, 0x25, 0x36,
    0x87, 0x87, 0x00, 0x00, 0x40, 0x80, 0x41, 0xFF, 0x47, 0x20, 0xF4, 0x42, 0x84, 0x60, 0x80, 0x08,
    0x88, 0x82, 0xE3, 0x80, 0x08, 0x00, 0x02, 0x80, 0x6A, 0xFF, 0x25, 0x36, 0x87, 0x87, 0x01, 0x00,
    0x40, 0x80, 0x41, 0xFF, 0x47, 0x20, 0xF4, 0x42, 0x84, 0x60, 0x80, 0x08, 0x88, 0x82, 0xE3, 0x80,
    0x08, 0x00, 0x02, 0x80, 0x6A, 0xFF, 0x25, 0x36, 0x87, 0x87, 0x02, 0x00, 0x40, 0x80, 0x41, 0xFF,
    0x47, 0x20, 0xF4, 0x42, 0x84, 0x60, 0x80, 0x08, 0x88, 0x82, 0xE3, 0x80, 0x08, 0x00, 0x02, 0x80,
    0x6A, 0xFF, 0x25, 0x36, 0x87, 0x87, 0x03, 0x00, 0x40, 0x80, 0x41, 0xFF, 0x47, 0x20, 0xF4, 0x42,
    0x84, 0x60, 0x80, 0x08, 0x88, 0x82, 0xE3, 0x80, 0x08, 0x00, 0x02, 0x80, 0x6A, 0xFF, 0x25, 0x36,
    0x87, 0x87, 0x00, 0x01, 0x40, 0x80, 0x41, 0xFF, 0x47, 0x20, 0xF4, 0x42, 0x84, 0x60, 0x80, 0x08,
    0x88, 0x82, 0xE3, 0x80, 0x08, 0x00, 0x02, 0x80, 0x6A, 0xFF, 0x25, 0x36, 0x87, 0x87, 0x01, 0x01,
    0x40, 0x80, 0x41, 0xFF, 0x47, 0x20, 0xF4, 0x42, 0x84, 0x60, 0x80, 0x08, 0x88, 0x82, 0xE3, 0x80,
    0x08, 0x00, 0x02, 0x80, 0x6A, 0xFF, 0x25, 0x36, 0x87, 0x87, 0x02, 0x01, 0x40, 0x80, 0x41, 0xFF,
    0x47, 0x20, 0xF4, 0x42, 0x84, 0x60, 0x80, 0x08, 0x88, 0x82, 0xE3, 0x80, 0x08, 0x00, 0x02, 0x80,
    0x6A, 0xFF, 0x25, 0x36, 0x87, 0x87, 0x03, 0x01, 0x40, 0x80, 0x41, 0xFF, 0x47, 0x20, 0xF4, 0x42,
    0x84, 0x60, 0x80, 0x08, 0x88, 0x82, 0xE3, 0x80, 0x08, 0x00, 0x02, 0x80, 0x6A, 0xFF, 0x02, 0x80,
    0xEE, 0x00,
};

namespace {

// Serialises vkCreateDevice and vkDestroyDevice for the whole process.
pthread_mutex_t g_sDeviceCreationMutex = PTHREAD_MUTEX_INITIALIZER;

// The kick words built in BuildConstantLoad mask the low four bits off PDS offsets. A smaller
// alignment here would let that mask cut real address bits away.
constexpr uint32_t kPDSAlign = 16;
constexpr uint32_t kPDSEndWord = 0xD3000000;
// Has to stay at four dwords or more, because the writer in DeviceInitCDMPDSProgram stores
// pui32Cpu[0] to pui32Cpu[3].
constexpr uint32_t kEmptyPDSBytes = 16;
constexpr uint32_t kConstLoadTexBufferBytes = 128;
// Serves both as the length of the constants array and as the dword count of the DMA that fetches
// it. Using one constant for both keeps the transfer from reading past the 48 bytes allocated.
constexpr uint32_t kConstLoadConstantDwords = 12;
constexpr uint32_t kConstLoadTemps = 4;
// Used twice: StepDefaultSamplerWords stores it in the device, and BuildConstantLoad places it in
// dword 8 of its constants. A change here reaches both.
constexpr uint32_t kDefaultSamplerWord0 = 0x00000FFF;
constexpr uint32_t kDefaultSamplerWord1 = 0x00020000;

// PDS programs are recorded as 32-bit offsets from the PDS heap base, not as full device
// addresses. With a base of 0x8000000000, an allocation at 0x8000001230 yields 0x1230. The
// argument must come from hPDSHeap, and DeviceCreateHeaps must already have stored the base;
// otherwise the subtraction gives a meaningless number that the cast then truncates.
uint32_t PDSOffset(const DEVICE* psDevice, const LMCSRV_DEVMEM_ALLOC* psMem) {
    return static_cast<uint32_t>(psMem->sDevVAddr - psDevice->ui64PDSHeapBase);
}

// Sub-allocates, maps, lets pfnWrite fill the memory, unmaps. A failed allocation returns its
// error; a failed mapping frees the allocation and returns VK_ERROR_OUT_OF_HOST_MEMORY.
template <typename F>
VkResult AllocAndWrite(LMCSRV_HEAP hHeap, uint32_t ui32Size, uint32_t ui32Align,
                       LMCSRV_DEVMEM_ALLOC** ppsOut, F&& fnWrite) {
    // __LINE__ expands inside this helper, so every allocation made through it reports the same
    // line. Tell them apart by the caller, not by the line number.
    VkResult eResult = SubAllocDeviceMem(hHeap, ui32Size, ui32Align, ppsOut, VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) return eResult;
    void* pvCpu = nullptr;
    // The writer needs a CPU pointer, so without a mapping the allocation is useless. Freeing it
    // and clearing *ppsOut lets the caller's own clean-up run later without freeing the same
    // memory again.
    if (LMCSRVAcquireCPUMappingMIW(*ppsOut, &pvCpu) != LMCSRV_OK) {
        FreeDeviceMem(*ppsOut);
        *ppsOut = nullptr;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // Words a generator leaves as they are (reserved slots) read as zero, not as stale memory.
    std::memset(pvCpu, 0, ui32Size);
    // The callback must stay within ui32Size bytes, since nothing here bounds it. The pointer is
    // valid only until the mapping is released on the next line, so it must not be kept.
    fnWrite(static_cast<uint32_t*>(pvCpu));
    LMCSRVReleaseCPUMappingMIW(*ppsOut);
    return VK_SUCCESS;
}

// Takes the address of the field so that the handle is cleared along with the memory. Clean-up
// paths can overlap on the same fields, and a stale pointer left behind would be freed a second
// time.
void FreeAndClear(LMCSRV_DEVMEM_ALLOC** ppsMem) {
    FreeDeviceMem(*ppsMem);
    *ppsMem = nullptr;
}

// ---- Queues -----------------------------------------------------------------------------------

// Destroys whatever contexts, timeline and pool the queue has; safe on a partly built queue.
void DestroyQueue(DEVICE* psDevice, QUEUE* psQueue) {
    // Runs first, while the descriptors and contexts below still exist.
    QueueReleaseSubmitState(psQueue);
    // The test is against -1 rather than 0 because 0 is a valid file descriptor. CreateQueue sets
    // both descriptor fields to -1 before its first possible failure, so a partly built queue
    // never closes descriptor 0 by mistake.
    if (psQueue->iTimelineFd >= 0) {
        LMCFDSyncClose(psQueue->iTimelineFd);
        psQueue->iTimelineFd = -1;
    }
    // The merged fence of the last graphics kicks is the queue's own descriptor.
    if (psQueue->iLastNativeFenceFd >= 0) {
        LMCFDSyncCloseFence(psQueue->iLastNativeFenceFd, "vkDestroyDevice");
        psQueue->iLastNativeFenceFd = -1;
    }
    // Contexts are destroyed through the connection, so every queue has to go before
    // LMCSRVDisconnect. The NULL tests matter when CreateQueue fails midway: if the third transfer
    // context fails, only the first two are set, and the render and compute handles are still NULL
    // from the memset.
    if (psQueue->hRenderContext) QLXDestroyRenderContext(psDevice->hConnection, psQueue->hRenderContext);
    if (psQueue->hComputeContext) {
        QLXDestroyComputeContext(psDevice->hConnection, psQueue->hComputeContext);
    }
    // Walks backwards, so the transfer contexts go in the reverse of the order in which
    // CreateQueue made them.
    for (int i = QUEUE_TRANSFER_CONTEXT_COUNT - 1; i >= 0; --i) {
        if (psQueue->ahTransferContexts[i]) QLXDestroyTransferContext(psQueue->ahTransferContexts[i]);
        psQueue->ahTransferContexts[i] = nullptr;
    }
    psQueue->hRenderContext = nullptr;
    psQueue->hComputeContext = nullptr;
    DestroySyncCommandPool(psQueue);
}

// Entry i is the message for ahTransferContexts[i], so the order of the texts must follow the
// order of the contexts. If QUEUE_TRANSFER_CONTEXT_COUNT grows without a new text, the extra entry
// is NULL and would be handed to a %s format.
const char* const kTransferContextFailures[QUEUE_TRANSFER_CONTEXT_COUNT] = {
    "Failed to create transfer context",         "Failed to create fence transfer context",
    "Failed to create semaphore transfer context", "Failed to create query transfer context",
    "Failed to create ordering transfer context",  "Failed to create event transfer context",
};

// Builds one queue in place, in an array slot owned by the device. Each context that fails is
// reset to NULL and DestroyQueue then releases whatever came before it, so on error the slot holds
// nothing that the caller must undo. The connection and hDevMemContext must exist already, because
// every context is created from them.
VkResult CreateQueue(DEVICE* psDevice, QUEUE* psQueue, const VkDeviceQueueCreateInfo* psInfo) {
    // The clear comes first because DestroyQueue decides what to release by looking at the
    // handles. The descriptor fields need their -1 afterwards, as zero would look like an open
    // descriptor.
    std::memset(psQueue, 0, sizeof(*psQueue));
    psQueue->sObject.uiMagic = VESK_OBJECT_MAGIC;
    psQueue->sObject.eType = OBJECT_TYPE_QUEUE;
    psQueue->sObject.psDevice = psDevice;
    psQueue->ui32QueueFamilyIndex = psInfo->queueFamilyIndex;
    psQueue->eQueueFlags = psDevice->psGPU->sQueueFamily.queueFlags;
    psQueue->iTimelineFd = -1;
    // A failure here is logged but does not fail the queue. Creation goes on with iTimelineFd at
    // -1, so code that uses the timeline has to allow for that value.
    if (LMCFDSyncOpen(&psQueue->iTimelineFd, false, "r3") != LMCFDSYNC_OK) {
        VESK_ERROR("failed to open fd-sync");
        psQueue->iTimelineFd = -1;
    }
    psQueue->iLastNativeFenceFd = -1;

    for (int i = 0; i < QUEUE_TRANSFER_CONTEXT_COUNT; ++i) {
        QLX_TRANSFER_CONTEXT_CREATE sCreate{psDevice->hDevMemContext, 0, 0};
        if (QLXCreateTransferContext(psDevice->hConnection, &sCreate,
                                     &psQueue->ahTransferContexts[i]) != LMCSRV_OK) {
            // Cleared explicitly so that DestroyQueue does not depend on what a failed create call
            // leaves in its output.
            psQueue->ahTransferContexts[i] = nullptr;
            VESK_ERROR("%s", kTransferContextFailures[i]);
            DestroyQueue(psDevice, psQueue);
            return VK_ERROR_INITIALIZATION_FAILED;
        }
    }
    QLX_COMPUTE_CONTEXT_CREATE sCompute{0, psDevice->hDevMemContext, 0};
    if (QLXCreateComputeContext(psDevice->hConnection, &sCompute, &psQueue->hComputeContext) !=
        LMCSRV_OK) {
        psQueue->hComputeContext = nullptr;
        VESK_ERROR("Failed to create compute context");
        DestroyQueue(psDevice, psQueue);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    for (SYNC_COMMAND*& psSlot : psQueue->apsSyncSlots) psSlot = nullptr;
    // A pool that cannot be filled now stays empty and grows on first use.
    CreateSyncCommandPool(psQueue);
    QLX_RENDER_CONTEXT_CREATE sRender{0, 0, psDevice->hDevMemContext, 0, 0, 1};
    if (QLXCreateRenderContext(psDevice->hConnection, &sRender, &psQueue->hRenderContext) !=
        LMCSRV_OK) {
        psQueue->hRenderContext = nullptr;
        VESK_ERROR("Failed to create render context");
        DestroyQueue(psDevice, psQueue);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    return VK_SUCCESS;
}

// ---- Set-up steps and their undos -------------------------------------------------------------

struct SETUP_CONTEXT {
    DEVICE* psDevice;
    // Points at the application's structure, which is only guaranteed to last for the
    // vkCreateDevice call. That is enough here, since this context lives on that function's stack.
    const VkDeviceCreateInfo* psCreateInfo;
    // Counts finished queues from index 0 up, so the undo destroys exactly the slots below it and
    // never touches one that failed or was not started.
    uint32_t ui32QueuesBuilt;
    bool bDeviceMutexes;  // created (undone with the connection)
};

VkResult StepConnect(SETUP_CONTEXT* c) {
    VkResult eResult = CreateConnection(c->psDevice);
    if (eResult != VK_SUCCESS) VESK_ERROR("Create connection failed");
    return eResult;
}

// The device mutexes come after the connection, but the unwind ends with disconnecting and then
// destroying them: both undos are the connection step's, in that order.
VkResult StepDeviceMutexes(SETUP_CONTEXT* c) {
    // Both mutexes are initialised in one step that cannot fail, so a single flag covers the pair.
    // UndoConnect reads that flag and clears it after destroying them.
    pthread_mutex_init(&c->psDevice->sDeviceMutex, nullptr);
    pthread_mutex_init(&c->psDevice->sCompilerContextMutex, nullptr);
    c->psDevice->psCompilerContext = nullptr;
    c->bDeviceMutexes = true;
    return VK_SUCCESS;
}
// Belongs to the first step, so in an unwind it runs last of all. Everything that was created
// through hConnection has been released by then.
void UndoConnect(SETUP_CONTEXT* c) {
    LMCSRVDisconnect(c->psDevice->hConnection);
    c->psDevice->hConnection = nullptr;
    if (c->bDeviceMutexes) {
        pthread_mutex_destroy(&c->psDevice->sDeviceMutex);
        pthread_mutex_destroy(&c->psDevice->sCompilerContextMutex);
        c->bDeviceMutexes = false;
    }
}

VkResult StepHeaps(SETUP_CONTEXT* c) {
    VkResult eResult = DeviceCreateHeaps(c->psDevice);
    if (eResult != VK_SUCCESS) {
        // Reports the step as a whole. DeviceCreateHeaps logs a heap it cannot find by name, but a
        // failed context creation or a failed base address query is only visible through this
        // message.
        VESK_ERROR("%s returned error [%x]!", "DeviceCreateHeaps", static_cast<uint32_t>(eResult));
    }
    return eResult;
}
void UndoHeaps(SETUP_CONTEXT* c) {
    // The heaps were looked up in this context rather than created, so there is no release per
    // heap. Memory sub-allocated from them has to be freed first, which the reverse order of the
    // chain ensures.
    LMCSRVDestroyDeviceMemContext(c->psDevice->hDevMemContext);
    c->psDevice->hDevMemContext = nullptr;
}

VkResult StepGlobalEvent(SETUP_CONTEXT* c) {
    if (LMCSRVAcquireGlobalEventHandle(c->psDevice->hConnection, &c->psDevice->hGlobalEvent) !=
        LMCSRV_OK) {
        c->psDevice->hGlobalEvent = nullptr;
        VESK_ERROR("Failed to acquire global OS event object");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    return VK_SUCCESS;
}
void UndoGlobalEvent(SETUP_CONTEXT* c) {
    LMCSRVReleaseGlobalEventHandle(c->psDevice->hConnection, c->psDevice->hGlobalEvent);
    c->psDevice->hGlobalEvent = nullptr;
}

VkResult StepSyncContext(SETUP_CONTEXT* c) {
    if (LMCSRVSyncPrimContextCreate(c->psDevice->hConnection, &c->psDevice->hSyncPrimContext) !=
        LMCSRV_OK) {
        c->psDevice->hSyncPrimContext = nullptr;
        VESK_ERROR("Failed to create sync context");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    return VK_SUCCESS;
}
void UndoSyncContext(SETUP_CONTEXT* c) {
    LMCSRVSyncPrimContextDestroy(c->psDevice->hSyncPrimContext);
    c->psDevice->hSyncPrimContext = nullptr;
}

VkResult StepQueuesAlloc(SETUP_CONTEXT* c) {
    // Works on a copy of the allocation context, so the debug label applies to this one allocation
    // and the device's own context keeps its settings.
    ALLOCATION_CONTEXT sContext = c->psDevice->sAllocationContext;
    sContext.pszDebugLabel = "psDevice->psQueues";
    // Zeroed memory, with one QUEUE for each queue create info. The array is never resized, and
    // vkGetDeviceQueue hands out pointers into it, so it must stay where it is until the device is
    // destroyed.
    c->psDevice->psQueues =
        static_cast<QUEUE*>(VeskCalloc(&sContext, c->psDevice->ui32QueueCount, sizeof(QUEUE)));
    if (!c->psDevice->psQueues) {
        VESK_ERROR("Could not allocate queues");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    return VK_SUCCESS;
}
void UndoQueuesAlloc(SETUP_CONTEXT* c) {
    ALLOCATION_CONTEXT sContext = c->psDevice->sAllocationContext;
    VeskFree(&sContext, c->psDevice->psQueues);
    c->psDevice->psQueues = nullptr;
}

// A failing queue undoes its own contexts; the queues built before it are destroyed here too,
// so that a failure of this step leaves only the queue array for the chain.
void UndoQueueContexts(SETUP_CONTEXT* c) {
    // Safe to reach twice: the count drops to 0 afterwards, so a second call does nothing.
    for (uint32_t i = 0; i < c->ui32QueuesBuilt; ++i) DestroyQueue(c->psDevice, &c->psDevice->psQueues[i]);
    c->ui32QueuesBuilt = 0;
}
VkResult StepQueueContexts(SETUP_CONTEXT* c) {
    for (uint32_t i = 0; i < c->psDevice->ui32QueueCount; ++i) {
        // Queue i is built from create info i, so ui32QueueCount must not exceed the length of the
        // application's array. vkCreateDevice guarantees this by copying queueCreateInfoCount into
        // it.
        VkResult eResult = CreateQueue(c->psDevice, &c->psDevice->psQueues[i],
                                       &c->psCreateInfo->pQueueCreateInfos[i]);
        if (eResult != VK_SUCCESS) {
            // Needed because the chain only undoes steps that completed. If queue 2 fails,
            // ui32QueuesBuilt is 2: queues 0 and 1 are destroyed here, while queue 2 has already
            // cleaned up after itself in CreateQueue.
            UndoQueueContexts(c);
            return eResult;
        }
        // Advanced only after CreateQueue succeeds, which keeps a failing queue out of the undo.
        c->ui32QueuesBuilt = i + 1;
    }
    return VK_SUCCESS;
}

VkResult StepGlobalPB(SETUP_CONTEXT* c) {
    DEVICE* psDevice = c->psDevice;
    // Only the initial size depends on the device index; the maximum is the same for all devices.
    // The index is the number of devices the instance had when this one was created, so the first
    // DEVICE_GLOBAL_PB_LARGE_DEVICES live devices start with the large size and later ones with
    // the small size.
    const uint32_t ui32Initial = psDevice->ui32DeviceIndex < DEVICE_GLOBAL_PB_LARGE_DEVICES
                                     ? DEVICE_GLOBAL_PB_LARGE_SIZE
                                     : DEVICE_GLOBAL_PB_SMALL_SIZE;
    // Takes the global event and the sync context as inputs, so this step must stay after both of
    // theirs in the table, and the buffer must be destroyed before either is released.
    if (QLXCreateGlobalPB(psDevice->hConnection, psDevice->hDevMemContext, ui32Initial,
                          DEVICE_GLOBAL_PB_MAX_SIZE, psDevice->hGlobalEvent,
                          psDevice->hSyncPrimContext, &psDevice->hGlobalPB) != LMCSRV_OK) {
        psDevice->hGlobalPB = nullptr;
        VESK_ERROR("Failed to create global parameter buffer");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    return VK_SUCCESS;
}
void UndoGlobalPB(SETUP_CONTEXT* c) {
    QLXDestroyGlobalPB(c->psDevice->hConnection, c->psDevice->hGlobalPB);
    c->psDevice->hGlobalPB = nullptr;
}

// Gives the steps that wrap an initialiser one common error message and passes the result through
// unchanged, so a step can return the call directly.
VkResult ReportStep(const char* pszName, VkResult eResult) {
    if (eResult != VK_SUCCESS) {
        VESK_ERROR("%s returned error [%x]!", pszName, static_cast<uint32_t>(eResult));
    }
    return eResult;
}

// The Free helpers are shared by the undo steps and vkDestroyDevice. A new allocation added to one
// of the programs needs its release added only here to be covered on both paths.
void FreePixelEventProgram(DEVICE* psDevice) { FreeAndClear(&psDevice->psPixelEventProgramMem); }
void FreeVDMSyncProgram(DEVICE* psDevice) {
    FreeAndClear(&psDevice->psVDMSyncShaderMem);
    FreeAndClear(&psDevice->psVDMSyncPDSMem);
}
void FreeComputePDS(DEVICE_COMPUTE_PDS* psProgram) {
    FreeAndClear(&psProgram->psDataMem);
    FreeAndClear(&psProgram->psCodeMem);
}
// Also called by DeviceInitCDMPDSProgram after a partial build, when the later fields are still
// NULL from the clearing of the device. Both compute programs, the empty program and the
// constant-load memory are covered, whichever of them was reached.
void FreeCDMPrograms(DEVICE* psDevice) {
    FreeComputePDS(&psDevice->sComputePDSB);
    FreeComputePDS(&psDevice->sComputePDSA);
    FreeAndClear(&psDevice->psEmptyPDSMem);
    FreeAndClear(&psDevice->psConstLoadPDSCodeMem);
    FreeAndClear(&psDevice->psConstLoadPDSDataMem);
    FreeAndClear(&psDevice->psConstLoadShaderMem);
    FreeAndClear(&psDevice->psConstLoadTexBufferMem);
    FreeAndClear(&psDevice->psConstLoadConstantsMem);
}

VkResult StepPixelEvent(SETUP_CONTEXT* c) {
    return ReportStep("DeviceInitPixelEventPDSProgram", DeviceInitPixelEventPDSProgram(c->psDevice));
}
void UndoPixelEvent(SETUP_CONTEXT* c) { FreePixelEventProgram(c->psDevice); }

VkResult StepVDMSync(SETUP_CONTEXT* c) {
    return ReportStep("DeviceInitVDMSyncPDSProgram", DeviceInitVDMSyncPDSProgram(c->psDevice));
}
void UndoVDMSync(SETUP_CONTEXT* c) { FreeVDMSyncProgram(c->psDevice); }

VkResult StepCDM(SETUP_CONTEXT* c) {
    return ReportStep("DeviceInitCDMPDSProgram", DeviceInitCDMPDSProgram(c->psDevice));
}
void UndoCDM(SETUP_CONTEXT* c) { FreeCDMPrograms(c->psDevice); }

VkResult StepStaticClear(SETUP_CONTEXT* c) {
    return ReportStep("DeviceSetupStaticClearState", DeviceSetupStaticClearState(c->psDevice));
}
void UndoStaticClear(SETUP_CONTEXT* c) { DeviceFreeStaticClearState(c->psDevice); }

VkResult StepBorderMemory(SETUP_CONTEXT* c) {
    // Logs nothing itself, unlike most steps. A failure shows up through the row's
    // FAILED_TextureBorderColourMemory label.
    return SubAllocDeviceMem(c->psDevice->hGeneralHeap, DEVICE_BORDER_COLOUR_BYTES, 64,
                             &c->psDevice->psBorderColourMem, VESK_SOURCE_PATH, __LINE__);
}
void UndoBorderMemory(SETUP_CONTEXT* c) { FreeAndClear(&c->psDevice->psBorderColourMem); }

VkResult StepTileBufferMutex(SETUP_CONTEXT* c) {
    // With the count at 0 throughout set-up, the unwind has no tile buffers to free. Those that
    // exist later are released by vkDestroyDevice, which reads this count.
    c->psDevice->ui32TileBufferCount = 0;
    if (LMCSRVCreateMutex(&c->psDevice->hTileBufferMutex) != LMCSRV_OK) {
        c->psDevice->hTileBufferMutex = nullptr;
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    return VK_SUCCESS;
}
void UndoTileBufferMutex(SETUP_CONTEXT* c) {
    LMCSRVDestroyMutex(c->psDevice->hTileBufferMutex);
    c->psDevice->hTileBufferMutex = nullptr;
}

VkResult StepTileBufferTable(SETUP_CONTEXT* c) {
    return SubAllocDeviceMem(c->psDevice->hGeneralHeap, DEVICE_TILE_BUFFER_TABLE_BYTES, 64,
                             &c->psDevice->psTileBufferTableMem, VESK_SOURCE_PATH, __LINE__);
}
void UndoTileBufferTable(SETUP_CONTEXT* c) { FreeAndClear(&c->psDevice->psTileBufferTableMem); }

VkResult StepBorderTable(SETUP_CONTEXT* c) {
    // Works on the memory allocated by StepBorderMemory, so it has to run after that step. Its row
    // has no undo; UndoBorderMemory frees the memory behind it.
    return ReportStep("CreateBorderTable", CreateBorderTable(c->psDevice->psBorderColourMem));
}

VkResult StepDefaultSamplerWords(SETUP_CONTEXT* c) {
    c->psDevice->aui32DefaultSamplerWords[0] = kDefaultSamplerWord0;
    c->psDevice->aui32DefaultSamplerWords[1] = kDefaultSamplerWord1;
    return VK_SUCCESS;
}

VkResult StepWakeUpContext(SETUP_CONTEXT* c) {
    QLX_TRANSFER_CONTEXT_CREATE sCreate{c->psDevice->hDevMemContext, 0, 0};
    // The row for this step has no undo because it is the last one: an undo runs only when a later
    // step fails. If a step is added after it, the row needs an undo that destroys hWakeUpContext,
    // as vkDestroyDevice does.
    if (QLXCreateTransferContext(c->psDevice->hConnection, &sCreate, &c->psDevice->hWakeUpContext) !=
        LMCSRV_OK) {
        c->psDevice->hWakeUpContext = nullptr;
        VESK_ERROR("Failed to create wake up the firmware context");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    return VK_SUCCESS;
}

struct SETUP_STEP {
    const char* pszFailedLabel;  // logged when a failure unwinds through this step; may be NULL
    // On failure a step must release everything it made itself, because RunSetupSteps calls the
    // undos of earlier rows only, never that of the failing row.
    VkResult (*pfnDo)(SETUP_CONTEXT*);
    void (*pfnUndo)(SETUP_CONTEXT*);  // may be NULL
};

// In creation order. The labels read as one chain from the last step back to the first.
const SETUP_STEP kSetupSteps[] = {
    {nullptr, StepConnect, UndoConnect},
    {nullptr, StepDeviceMutexes, nullptr},
    {"FAILED_DeviceCreateHeaps", StepHeaps, UndoHeaps},
    {"FAILED_AcquireGlobalEventHandle", StepGlobalEvent, UndoGlobalEvent},
    {"FAILED_CreateSyncContext", StepSyncContext, UndoSyncContext},
    {"FAILED_QueuesAlloc", StepQueuesAlloc, UndoQueuesAlloc},
    {"FAILED_CreateQueueContexts", StepQueueContexts, UndoQueueContexts},
    {"FAILED_CreateGlobalPB", StepGlobalPB, UndoGlobalPB},
    {"FAILED_DeviceInitPixelEventPDSProgram", StepPixelEvent, UndoPixelEvent},
    {"FAILED_DeviceInitVDMSyncPDSProgram", StepVDMSync, UndoVDMSync},
    {"FAILED_DeviceInitCDMPDSProgram", StepCDM, UndoCDM},
    {"FAILED_DeviceSetupStaticClearState", StepStaticClear, UndoStaticClear},
    {"FAILED_TextureBorderColourMemory", StepBorderMemory, UndoBorderMemory},
    {"FAILED_TileBufferMutex", StepTileBufferMutex, UndoTileBufferMutex},
    {"FAILED_TileBufferTableMemory", StepTileBufferTable, UndoTileBufferTable},
    {nullptr, StepBorderTable, nullptr},
    {nullptr, StepDefaultSamplerWords, nullptr},
    {"FAILED_WakeUpTheFirmwareContext", StepWakeUpContext, nullptr},
};
// Derived from the table, so adding or removing a row needs no other change for the loop to cover
// it.
constexpr size_t kSetupStepCount = sizeof(kSetupSteps) / sizeof(kSetupSteps[0]);

void LogLabel(const char* pszLabel) {
    // Passes "vkCreateDevice" as the function name, so the message is attributed to the command
    // rather than to this helper. Rows without a label log nothing.
    if (pszLabel) VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "vkCreateDevice", "%s", pszLabel);
}

// Runs every step; on a failure, the failed step's label and then each earlier step's undo and
// label in reverse order.
VkResult RunSetupSteps(SETUP_CONTEXT* c) {
    // The table order is the dependency order: each step may use what earlier rows stored in the
    // device. Moving a row also moves its undo in the unwind.
    for (size_t i = 0; i < kSetupStepCount; ++i) {
        VkResult eResult = kSetupSteps[i].pfnDo(c);
        if (eResult == VK_SUCCESS) continue;
        LogLabel(kSetupSteps[i].pszFailedLabel);
        // The test happens before the decrement takes effect in the body, so j runs from i - 1
        // down to 0 without the unsigned index wrapping, and not at all when i is 0. If
        // StepSyncContext (row 4) fails, its label is logged, then come UndoGlobalEvent,
        // UndoHeaps, nothing for row 1, and UndoConnect, with the labels of rows 3 and 2 after
        // their undos.
        for (size_t j = i; j-- > 0;) {
            if (kSetupSteps[j].pfnUndo) kSetupSteps[j].pfnUndo(c);
            LogLabel(kSetupSteps[j].pszFailedLabel);
        }
        return eResult;
    }
    return VK_SUCCESS;
}

void FreeDeviceObject(DEVICE* psDevice, const VkAllocationCallbacks* pAllocator) {
    // Builds a local context instead of passing the device's own, because that one lives inside
    // the block being freed. The instance callbacks pointer is copied out first, and pAllocator is
    // the one given to the current command.
    ALLOCATION_CONTEXT sContext{psDevice->sAllocationContext.psInstanceCallbacks, pAllocator, nullptr,
                                "OBJECT_TYPE_DEVICE", VK_SYSTEM_ALLOCATION_SCOPE_DEVICE};
    VeskFree(&sContext, psDevice);
}

INSTANCE* InstanceOf(const DEVICE* psDevice) { return psDevice->psGPU->psInstance; }

// A device with a feature the physical device reports off would not do what the application
// enabled: every such feature is named, and the device is refused. Any value but VK_FALSE counts
// as enabled, as the driver reads its features.
VkResult CheckEnabledFeatures(const VkPhysicalDeviceFeatures* psEnabled) {
    // Vulkan allows pEnabledFeatures to be NULL, which means that no feature is requested through
    // it.
    if (!psEnabled) return VK_SUCCESS;
    VkResult eResult = VK_SUCCESS;
    // Keeps going after the first mismatch so that a single failed call logs every unsupported
    // feature. Each table entry holds a pointer to a member of VkPhysicalDeviceFeatures, so a
    // feature is checked only if g_asDeviceFeatures has an entry for it.
    for (const DEVICE_FEATURE& sFeature : g_asDeviceFeatures) {
        if (psEnabled->*sFeature.pMember != VK_FALSE && !sFeature.bOffered) {
            VESK_ERROR("Feature %s is not supported", sFeature.pszName);
            eResult = VK_ERROR_FEATURE_NOT_PRESENT;
        }
    }
    return eResult;
}

}  // namespace

// ---- Internal set-up steps --------------------------------------------------------------------

VkResult CreateConnection(DEVICE* psDevice) {
    if (LMCSRVConnect(&psDevice->hConnection) != LMCSRV_OK) {
        psDevice->hConnection = nullptr;
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    return VK_SUCCESS;
}

// Creates the memory context, then looks up each heap in it by name. All four heaps are required,
// and a missing one fails the step. The names are lookup keys, so altering a string breaks the
// search rather than just the log text.
VkResult DeviceCreateHeaps(DEVICE* psDevice) {
    if (LMCSRVCreateDeviceMemContext(psDevice->hConnection, &psDevice->hDevMemContext) != LMCSRV_OK) {
        psDevice->hDevMemContext = nullptr;
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    struct {
        const char* pszName;
        LMCSRV_HEAP* phHeap;
        // NULL for heaps whose base address is not wanted. The PDS base is what PDSOffset
        // subtracts, so that row cannot drop it.
        uint64_t* pui64Base;
    } asHeaps[] = {
        {"PDS Code and Data", &psDevice->hPDSHeap, &psDevice->ui64PDSHeapBase},
        {"VisTest", &psDevice->hVisTestHeap, &psDevice->ui64VisTestHeapBase},
        {"VSC Code", &psDevice->hVSCHeap, nullptr},
        {"General", &psDevice->hGeneralHeap, nullptr},
    };
    for (const auto& sHeap : asHeaps) {
        bool bFound = LMCSRVFindHeapByName(psDevice->hDevMemContext, sHeap.pszName, sHeap.phHeap) ==
                      LMCSRV_OK;
        if (!bFound) VESK_ERROR("Couldn't find %s heap", sHeap.pszName);
        // The base is queried only once the lookup has succeeded, since *sHeap.phHeap is not valid
        // before that. A failed query counts as a missing heap.
        if (bFound && sHeap.pui64Base &&
            LMCSRVDevmemGetHeapBaseDevVAddr(*sHeap.phHeap, sHeap.pui64Base) != LMCSRV_OK) {
            bFound = false;
        }
        if (!bFound) {
            // Destroyed here because UndoHeaps does not run when this step is the one that fails.
            // Clearing the handle keeps a stale pointer out of the device.
            LMCSRVDestroyDeviceMemContext(psDevice->hDevMemContext);
            psDevice->hDevMemContext = nullptr;
            return VK_ERROR_INITIALIZATION_FAILED;
        }
    }
    return VK_SUCCESS;
}

VkResult DeviceInitPixelEventPDSProgram(DEVICE* psDevice) {
    PDS_PIXEL_EVENT_PROGRAM sProgram;
    std::memset(&sProgram, 0, sizeof(sProgram));
    // The first pass has no buffer and only fills in the sizes, which are needed to allocate. The
    // second pass, in the callback, writes the code into the mapped memory.
    PDSGeneratePixelEventProgram(&sProgram, nullptr, PDS_GENERATE_SIZES);
    const uint32_t ui32CodeDwords = sProgram.ui32CodeSize;
    const uint32_t ui32DataDwords = sProgram.ui32DataSize;
    // Only the code segment is stored. The data segment gets no memory here; its size is merely
    // recorded in the two fields below.
    VkResult eResult = AllocAndWrite(psDevice->hPDSHeap, ui32CodeDwords * 4, kPDSAlign,
                                     &psDevice->psPixelEventProgramMem, [&](uint32_t* pui32Cpu) {
                                         PDSGeneratePixelEventProgram(&sProgram, pui32Cpu,
                                                                      PDS_GENERATE_CODE_SEGMENT);
                                     });
    if (eResult != VK_SUCCESS) return eResult;
    psDevice->ui32PixelEventProgramAddr = PDSOffset(psDevice, psDevice->psPixelEventProgramMem);
    psDevice->ui32PixelEventDataSizeDwords = ui32DataDwords;
    // Rounds the data size up to units of four dwords before setting the flag bit. For 5 dwords,
    // (5 + 3) / 4 is 2 and the word becomes 0x202; for 4 dwords it is 0x201.
    psDevice->ui32PixelEventDataSizeWord = ((ui32DataDwords + 3) / 4) | 0x200u;
    return VK_SUCCESS;
}

VkResult DeviceInitVDMSyncPDSProgram(DEVICE* psDevice) {
    // The shader is uploaded first because its device address is encoded into the task words of
    // the PDS program that follows.
    VkResult eResult = SubAllocDeviceMemAndUpload(psDevice->hVSCHeap, VDM_SYNC_SHADER_BYTES, 64,
                                                  g_aui8VDMSyncShader, &psDevice->psVDMSyncShaderMem,
                                                  VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) return eResult;
    PDS_PIXEL_SHADER_PROGRAM sProgram;
    std::memset(&sProgram, 0, sizeof(sProgram));
    PDSEncodeVSCTask(sProgram.aui32TaskWords, psDevice->psVDMSyncShaderMem->sDevVAddr, 0, 0, 0);
    PDSGeneratePixelShaderProgram(&sProgram, nullptr, 0, 0, PDS_GENERATE_SIZES);
    // Data and code share one allocation, written in that order by the PDS_GENERATE_DATA_THEN_CODE
    // pass. With 6 data dwords and 5 code dwords, 44 bytes are requested.
    const uint32_t ui32Dwords = sProgram.ui32DataSize + sProgram.ui32CodeSize;
    eResult = AllocAndWrite(psDevice->hPDSHeap, ui32Dwords * 4, kPDSAlign, &psDevice->psVDMSyncPDSMem,
                            [&](uint32_t* pui32Cpu) {
                                PDSGeneratePixelShaderProgram(&sProgram, pui32Cpu, 0, 0,
                                                              PDS_GENERATE_DATA_THEN_CODE);
                            });
    // Releases the shader uploaded above as well. The chain would not do it, as this step has not
    // completed.
    if (eResult != VK_SUCCESS) FreeVDMSyncProgram(psDevice);
    return eResult;
}

namespace {

// Builds one compute program as two separate allocations, data and code, each recorded as an
// offset from the PDS heap base. When the second one fails, the first stays in psOut;
// DeviceInitCDMPDSProgram frees it through FreeCDMPrograms.
VkResult BuildComputePDS(DEVICE* psDevice, bool bEndOutput, DEVICE_COMPUTE_PDS* psOut) {
    PDS_COMPUTE_SHADER_PROGRAM sProgram;
    std::memset(&sProgram, 0, sizeof(sProgram));
    // These fills must follow the memset, which would otherwise leave the slots at 0 instead of
    // -1.
    for (int32_t& i32Slot : sProgram.ai32RegisterSlots) i32Slot = -1;
    sProgram.i32ZeroPairRegister = -1;
    sProgram.bEndOutput = bEndOutput ? 1 : 0;
    sProgram.bSlotWord = bEndOutput ? 1 : 0;
    PDSGenerateComputeShaderProgram(&sProgram, nullptr, PDS_GENERATE_SIZES);
    // The sizes use different units: data is counted in dwords and multiplied by 4 for the
    // allocation, while the code size is already in bytes.
    const uint32_t ui32DataDwords = sProgram.ui32DataSize;
    const uint32_t ui32CodeBytes = sProgram.ui32CodeSizeBytes;
    VkResult eResult = AllocAndWrite(psDevice->hPDSHeap, ui32DataDwords * 4, kPDSAlign, &psOut->psDataMem,
                                     [&](uint32_t* pui32Cpu) {
                                         PDSGenerateComputeShaderProgram(&sProgram, pui32Cpu,
                                                                         PDS_GENERATE_DATA_SEGMENT);
                                     });
    if (eResult != VK_SUCCESS) return eResult;
    psOut->ui32DataAddr = PDSOffset(psDevice, psOut->psDataMem);
    psOut->ui32DataSizeDwords = ui32DataDwords;
    eResult = AllocAndWrite(psDevice->hPDSHeap, ui32CodeBytes, kPDSAlign, &psOut->psCodeMem,
                            [&](uint32_t* pui32Cpu) {
                                PDSGenerateComputeShaderProgram(&sProgram, pui32Cpu,
                                                                PDS_GENERATE_CODE_SEGMENT);
                            });
    if (eResult != VK_SUCCESS) return eResult;
    psOut->ui32CodeAddr = PDSOffset(psDevice, psOut->psCodeMem);
    return VK_SUCCESS;
}

// Prepares everything for the constant-load kick: the shader, a small texture buffer, the
// constants that describe it, the PDS program that fetches those constants, and the finished kick
// words. Each part embeds the address of an earlier one, which fixes the order. An early return
// leaves finished parts in the device for DeviceInitCDMPDSProgram to free.
VkResult BuildConstantLoad(DEVICE* psDevice) {
    VkResult eResult = SubAllocDeviceMemAndUpload(psDevice->hVSCHeap, CONST_LOAD_SHADER_BYTES, 16,
                                                  g_aui8ConstLoadShader, &psDevice->psConstLoadShaderMem,
                                                  VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) return eResult;
    eResult = SubAllocDeviceMem(psDevice->hGeneralHeap, kConstLoadTexBufferBytes, 4,
                                &psDevice->psConstLoadTexBufferMem, VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) return eResult;

    const uint64_t ui64TexAddr = psDevice->psConstLoadTexBufferMem->sDevVAddr;
    TAG_STATE_DESC sTag;
    std::memset(&sTag, 0, sizeof(sTag));
    sTag.ePixFmt = 2;
    sTag.ui32MemLayout = 0;
    sTag.ui32Flags = 2;
    sTag.ui32Width = 4;
    sTag.ui32Height = 2;
    sTag.ui32LevelCount = 1;
    sTag.ui32Samples = 1;
    sTag.ui32Stride = 4;
    sTag.ui64DevAddr = ui64TexAddr;
    TAG_STATE_WORDS sWords;
    std::memset(&sWords, 0, sizeof(sWords));
    // Turns the description above into the hardware texture words copied into the constants below.
    // Nothing is written to the texture buffer itself at this point.
    if (!GetTAGState(&sTag, &sWords)) {
        VESK_ERROR("Could not build the constant-load texture state");
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // The layout is fixed: dwords 0 and 1 hold the texture buffer address with the high half
    // first, 4 to 7 the texture state words of plane 0, and 8 and 9 the sampler words. The
    // remaining dwords are zero. For an address of 0x8000002000 the array starts with 0x80,
    // 0x2000.
    const uint32_t aui32Constants[kConstLoadConstantDwords] = {
        static_cast<uint32_t>(ui64TexAddr >> 32), static_cast<uint32_t>(ui64TexAddr), 0, 0,
        sWords.asPlane[0].aui32Word[0], sWords.asPlane[0].aui32Word[1],
        sWords.asPlane[0].aui32Word[2], sWords.asPlane[0].aui32Word[3],
        kDefaultSamplerWord0, 0x00002400, 0, 0,
    };
    eResult = AllocAndWrite(psDevice->hGeneralHeap, sizeof(aui32Constants), 4,
                            &psDevice->psConstLoadConstantsMem, [&](uint32_t* pui32Cpu) {
                                std::memcpy(pui32Cpu, aui32Constants, sizeof(aui32Constants));
                            });
    if (eResult != VK_SUCCESS) return eResult;

    PDS_CONSTANT_LOAD_PROGRAM sProgram;
    std::memset(&sProgram, 0, sizeof(sProgram));
    const uint64_t ui64ConstAddr = psDevice->psConstLoadConstantsMem->sDevVAddr;
    uint32_t aui32Address[2] = {0, 0};
    // Here the address is passed low half first, the opposite of the order used in the constants
    // above.
    sProgram.sDMAs.ui32Count =
        PDSEncodeDMA(&sProgram.sDMAs.aui32Control[0], aui32Address, 0, kConstLoadConstantDwords,
                     static_cast<uint32_t>(ui64ConstAddr), static_cast<uint32_t>(ui64ConstAddr >> 32));
    // Joins the two encoded halves into one 64-bit value, low word first: 0x1000 and 0x1 become
    // 0x100001000. The cast has to come before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    sProgram.sDMAs.aui64Address[0] = aui32Address[0] | (static_cast<uint64_t>(aui32Address[1]) << 32);
    sProgram.bTask = 1;
    PDSEncodeVSCTask(sProgram.aui32TaskWords, psDevice->psConstLoadShaderMem->sDevVAddr,
                     kConstLoadTemps, 0, 0);
    PDSGenerateConstantLoadProgram(&sProgram, nullptr, PDS_GENERATE_SIZES);
    const uint32_t ui32DataDwords = sProgram.ui32DataSize;
    const uint32_t ui32CodeDwords = sProgram.ui32CodeSize;
    // Guards the two 64-entry stack arrays below, which the generator fills without being told
    // their length. The check must stay between the size pass and the writing passes. A code size
    // of 0 is treated as a failed generation, while a data size of 0 is let through.
    if (ui32CodeDwords == 0 || ui32DataDwords > 64 || ui32CodeDwords > 64) {
        VESK_ERROR("Constant-load program could not be generated");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    uint32_t aui32Data[64] = {};
    uint32_t aui32Code[64] = {};
    PDSGenerateConstantLoadProgram(&sProgram, aui32Data, PDS_GENERATE_DATA_SEGMENT);
    PDSGenerateConstantLoadProgram(&sProgram, aui32Code, PDS_GENERATE_CODE_SEGMENT);
    eResult = SubAllocDeviceMemAndUpload(psDevice->hPDSHeap, ui32DataDwords * 4, kPDSAlign, aui32Data,
                                         &psDevice->psConstLoadPDSDataMem, VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) return eResult;
    eResult = SubAllocDeviceMemAndUpload(psDevice->hPDSHeap, ui32CodeDwords * 4, kPDSAlign, aui32Code,
                                         &psDevice->psConstLoadPDSCodeMem, VESK_SOURCE_PATH, __LINE__);
    if (eResult != VK_SUCCESS) return eResult;

    WORKGROUP_PACKING sPacking;
    std::memset(&sPacking, 0, sizeof(sPacking));
    // Describes a workgroup of a single invocation, 1 by 1 by 1, with one shared register and no
    // instance limit. The resulting groups-per-task figure goes into the last kick word.
    sPacking.ui32Size = 1;
    sPacking.ui32LocalSizeX = sPacking.ui32LocalSizeY = sPacking.ui32LocalSizeZ = 1;
    sPacking.ui32SharedRegisters = 1;
    sPacking.ui32InstanceLimit = WORKGROUP_NO_INSTANCE_LIMIT;
    const uint32_t ui32GroupsPerTask = CalculateWorkGroupsPerTask(&sPacking, 0);

    uint32_t* k = psDevice->aui32ConstLoadKick;
    // Rounds the data size up to a multiple of four dwords, then adds the flag bit. For 6 dwords,
    // 24 + 15 is 39, shifted right by 2 it is 9, and the mask clears the low two bits to leave 8,
    // so the word is 0x40008.
    k[0] = ((ui32DataDwords * 4 + 15) >> 2 | 0x40000u) & 0x3FFFFFFCu;
    // The low four bits of the offset are cleared to make room for 0xA. An offset of 0x1230 gives
    // 0x123A. Nothing is lost as long as the program is aligned to kPDSAlign.
    k[1] = (PDSOffset(psDevice, psDevice->psConstLoadPDSDataMem) & ~0xFu) | 0xAu;
    k[2] = PDSOffset(psDevice, psDevice->psConstLoadPDSCodeMem) & ~0xFu;
    k[3] = 0;
    k[4] = 0;
    k[5] = 0;
    // Only the low five bits of the count survive a shift by 27 in a 32-bit word. A count of 3
    // gives 0x18000000.
    k[6] = ui32GroupsPerTask << 27;
    return VK_SUCCESS;
}

}  // namespace

VkResult DeviceInitCDMPDSProgram(DEVICE* psDevice) {
    // Each part is attempted only if the ones before it succeeded, so eResult ends up holding the
    // first error and a single failure branch can clean up for all of them.
    VkResult eResult = BuildComputePDS(psDevice, true, &psDevice->sComputePDSA);
    if (eResult == VK_SUCCESS) eResult = BuildComputePDS(psDevice, false, &psDevice->sComputePDSB);
    if (eResult == VK_SUCCESS) eResult = BuildConstantLoad(psDevice);
    if (eResult == VK_SUCCESS) {
        eResult = AllocAndWrite(psDevice->hPDSHeap, kEmptyPDSBytes, kPDSAlign, &psDevice->psEmptyPDSMem,
                                [](uint32_t* pui32Cpu) {
                                    pui32Cpu[0] = kPDSEndWord;
                                    pui32Cpu[1] = pui32Cpu[2] = pui32Cpu[3] = 0;
                                });
    }
    if (eResult != VK_SUCCESS) {
        // What this step made so far; the chain only undoes completed steps.
        FreeCDMPrograms(psDevice);
        return eResult;
    }
    // Reached only when all parts exist, so the offset is never taken from a NULL allocation.
    psDevice->ui32EmptyPDSAddr = PDSOffset(psDevice, psDevice->psEmptyPDSMem);
    return VK_SUCCESS;
}

// ---- Commands ---------------------------------------------------------------------------------

VKAPI_ATTR VkResult VKAPI_CALL vkCreateDevice(VkPhysicalDevice physicalDevice,
                                              const VkDeviceCreateInfo* pCreateInfo,
                                              const VkAllocationCallbacks* pAllocator,
                                              VkDevice* pDevice) {
    auto* psGPU = VeskFromHandle<LUMACORE_GPU>(physicalDevice);
    // Checked before the mutex is taken, so this return has nothing to unlock. Every later return
    // has to release g_sDeviceCreationMutex.
    if (!psGPU || !pCreateInfo || !pDevice) return VK_ERROR_INITIALIZATION_FAILED;
    VESK_ASSERT(pCreateInfo->enabledLayerCount == 0, "Layers currently unsupported");

    pthread_mutex_lock(&g_sDeviceCreationMutex);
    VESK_ASSERT(pCreateInfo->flags == 0, "Unsupported creation flags");
    VESK_ASSERT((((OBJECT*)psGPU)->eType == OBJECT_TYPE_LUMACORE_GPU), "Invalid internal object type");
    if (pCreateInfo->sType != VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO) {
        VESK_ASSERT_TEXT("pCreateInfo->sType==VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO",
                         "Unexpected structure type: %u, expected %s",
                         static_cast<uint32_t>(pCreateInfo->sType),
                         "VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO");
    }

    // Extensions, features and queue infos are all examined before CreateObject, so a refusal up
    // to that point only needs to unlock and return.
    VkResult eResult = ValidateDeviceExtensions(pCreateInfo->enabledExtensionCount,
                                                pCreateInfo->ppEnabledExtensionNames);
    if (eResult != VK_SUCCESS) {
        VESK_ERROR("Invalid device extension detected");
        pthread_mutex_unlock(&g_sDeviceCreationMutex);
        return eResult;
    }
    // Refused, like an extension, before anything is made.
    eResult = CheckEnabledFeatures(pCreateInfo->pEnabledFeatures);
    if (eResult != VK_SUCCESS) {
        pthread_mutex_unlock(&g_sDeviceCreationMutex);
        return eResult;
    }

    // A device without a queue record to build, or with more than its array can describe,
    // cannot be set up: the queue create infos are read for every queue.
    if (pCreateInfo->queueCreateInfoCount > 1) {
        VESK_ERROR("Only (%u) queues are currently supported", 1u);
    }
    // StepQueueContexts indexes pQueueCreateInfos for every queue, so an empty or NULL array is
    // refused here instead of being dereferenced later.
    if (pCreateInfo->queueCreateInfoCount == 0 || !pCreateInfo->pQueueCreateInfos) {
        VESK_ERROR("No queue create info given");
        pthread_mutex_unlock(&g_sDeviceCreationMutex);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    for (uint32_t i = 0; i < pCreateInfo->queueCreateInfoCount; ++i) {
        const VkDeviceQueueCreateInfo& sInfo = pCreateInfo->pQueueCreateInfos[i];
        if (sInfo.sType != VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO) {
            VESK_ASSERT_TEXT("psQueueCreateInfo->sType==VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO",
                             "Unexpected structure type: %u, expected %s",
                             static_cast<uint32_t>(sInfo.sType),
                             "VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO");
        }
        VESK_ASSERT(sInfo.pNext == nullptr,
                    "Extensions not supported for VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO");
        VESK_ASSERT(sInfo.flags == 0, "Unsupported creation flags");
        if (sInfo.queueCount > psGPU->sQueueFamily.queueCount) {
            VESK_ERROR("Only (%u) queues with (family=%u) are currently supported",
                       psGPU->sQueueFamily.queueCount, sInfo.queueFamilyIndex);
        }
    }

    INSTANCE* psInstance = psGPU->psInstance;
    ALLOCATION_CONTEXT sContext{psInstance->sAllocationContext.psInstanceCallbacks, pAllocator,
                                nullptr, nullptr, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE};
    OBJECT* psObject = nullptr;
    eResult = CreateObject(nullptr, &sContext, OBJECT_TYPE_DEVICE, &psObject);
    if (eResult != VK_SUCCESS) {
        VESK_ERROR("Could not CreateObject");
        pthread_mutex_unlock(&g_sDeviceCreationMutex);
        return eResult;
    }
    auto* psDevice = reinterpret_cast<DEVICE*>(psObject);
    // Every field starts cleared: undo steps test handles against NULL.
    std::memset(reinterpret_cast<uint8_t*>(psDevice) + sizeof(OBJECT), 0,
                sizeof(DEVICE) - sizeof(OBJECT));
    psDevice->sAllocationContext = sContext;
    if (pAllocator) {
        // The callbacks are copied into the device and psDeviceCallbacks points at that copy, so
        // the pointer stays valid for the device's lifetime even if the application discards its
        // own structure after the call.
        psDevice->sCallbacks = *pAllocator;
        psDevice->sAllocationContext.psDeviceCallbacks = &psDevice->sCallbacks;
    }
    psDevice->sAllocationContext.pszDebugLabel = nullptr;
    psDevice->psGPU = psGPU;
    // Returns the count before the increment: with two devices alive, the new one gets index 2. A
    // destroyed device lowers the count again, so an index can recur and is not a unique
    // identifier. The addition must be balanced on every later exit, which the failure branch
    // below and vkDestroyDevice both do.
    psDevice->ui32DeviceIndex = __atomic_fetch_add(&psInstance->ui32DeviceCount, 1u, __ATOMIC_SEQ_CST);
    psDevice->ui32QueueCount = pCreateInfo->queueCreateInfoCount;

    // Without this structure the features stay as the clear left them, all VK_FALSE.
    if (pCreateInfo->pEnabledFeatures) {
        psDevice->sPhysicalDeviceFeatures = *pCreateInfo->pEnabledFeatures;
    }
    // The hint replaces what the application enabled after the check; it may turn
    // robustBufferAccess on because the device offers it (core/features.h).
    const VESK_APP_HINTS sHints = VeskAppHints();
    // Has to come after the copy above, which would otherwise overwrite it. The hint works in both
    // directions: a value of 0 turns off robustBufferAccess even if the application enabled it,
    // any other value turns it on, and a hint that was not found leaves the application's choice
    // alone.
    if (sHints.bRobustBufferAccessFound) {
        psDevice->sPhysicalDeviceFeatures.robustBufferAccess = sHints.ui32RobustBufferAccess ? VK_TRUE : VK_FALSE;
    }

    DEVICE_COMPILE_OPTIONS& sOptions = psDevice->sCompileOptions;
    sOptions.aui32Options[0] = 1;
    sOptions.aui32Options[1] = 1;
    sOptions.aui32Options[2] = 1;
    sOptions.pvDebugContext = psDevice;
    sOptions.pfnDebugCallback = VeskDebugHook;

    SETUP_CONTEXT sSetup{psDevice, pCreateInfo, 0, false};
    // By the time this returns an error, the steps have already been unwound. Only the device
    // count and the device object itself are left to undo.
    eResult = RunSetupSteps(&sSetup);
    if (eResult != VK_SUCCESS) {
        __atomic_fetch_sub(&psInstance->ui32DeviceCount, 1u, __ATOMIC_SEQ_CST);
        pthread_mutex_unlock(&g_sDeviceCreationMutex);
        // Freed after the unlock, which is fine because the handle was never given out and no
        // other thread can know of the object.
        FreeDeviceObject(psDevice, pAllocator);
        return eResult;
    }
    // The metrics count the objects made on a device, not the device itself.
    *pDevice = VeskToHandle<VkDevice>(psDevice);
    pthread_mutex_unlock(&g_sDeviceCreationMutex);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyDevice(VkDevice device, const VkAllocationCallbacks* pAllocator) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    // Vulkan permits destroying a null handle, so this is a silent no-op.
    if (!psDevice) return;
    VESK_ASSERT((((OBJECT*)psDevice)->eType == OBJECT_TYPE_DEVICE), "Invalid internal object type");
    pthread_mutex_lock(&g_sDeviceCreationMutex);

    // The contexts go first because they were created on hDevMemContext and the connection, both
    // of which are torn down at the end. Queue contexts follow, and only then the memory and
    // programs.
    QLXDestroyTransferContext(psDevice->hWakeUpContext);
    for (uint32_t i = 0; i < psDevice->ui32QueueCount; ++i) DestroyQueue(psDevice, &psDevice->psQueues[i]);
    VeskFree(&psDevice->sAllocationContext, psDevice->psQueues);
    psDevice->psQueues = nullptr;

    // Bounded by the array size as well as by the count, so the loop cannot run past
    // apsTileBuffers even if the count is larger.
    for (uint32_t i = 0; i < psDevice->ui32TileBufferCount && i < MAX_TILE_BUFFER_COUNT; ++i) {
        FreeAndClear(&psDevice->apsTileBuffers[i]);
    }
    FreeAndClear(&psDevice->psTileBufferTableMem);
    LMCSRVDestroyMutex(psDevice->hTileBufferMutex);
    FreeAndClear(&psDevice->psBorderColourMem);
    FreeVDMSyncProgram(psDevice);
    FreePixelEventProgram(psDevice);
    FreeCDMPrograms(psDevice);
    DeviceFreeStaticClearState(psDevice);

    pthread_mutex_destroy(&psDevice->sCompilerContextMutex);
    if (psDevice->psCompilerContext) DestroyCompilerContext(psDevice, psDevice->psCompilerContext);
    pthread_mutex_destroy(&psDevice->sDeviceMutex);

    // From here on the order mirrors the dependencies: the global parameter buffer was created
    // with the sync context, the global event and the memory context, so it goes before all three.
    // The connection is last, since the calls above still need it.
    QLXDestroyGlobalPB(psDevice->hConnection, psDevice->hGlobalPB);
    LMCSRVSyncPrimContextDestroy(psDevice->hSyncPrimContext);
    LMCSRVReleaseGlobalEventHandle(psDevice->hConnection, psDevice->hGlobalEvent);
    LMCSRVDestroyDeviceMemContext(psDevice->hDevMemContext);
    LMCSRVDisconnect(psDevice->hConnection);

    // Fetched while the device still exists. FreeDeviceObject at the end releases the memory that
    // InstanceOf reads.
    INSTANCE* psInstance = InstanceOf(psDevice);
    __atomic_fetch_sub(&psInstance->ui32DeviceCount, 1u, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&g_sDeviceCreationMutex);
    FreeDeviceObject(psDevice, pAllocator);
}

VKAPI_ATTR void VKAPI_CALL vkGetDeviceQueue(VkDevice device, uint32_t queueFamilyIndex,
                                            uint32_t queueIndex, VkQueue* pQueue) {
    auto* psDevice = VeskFromHandle<DEVICE>(device);
    if (!psDevice || !pQueue) return;
    VESK_ASSERT((((OBJECT*)psDevice)->eType == OBJECT_TYPE_DEVICE), "Invalid internal object type");
    VESK_ASSERT(queueFamilyIndex == 0, "Non-zero node currently unsupported");
    VESK_ASSERT(queueIndex == 0, "Multiple queues currently unsupported");
    // An index past the queues has no record to give.
    if (queueIndex >= psDevice->ui32QueueCount) {
        *pQueue = VK_NULL_HANDLE;
        return;
    }
    // The handle is the address of an element in the device's own array. Repeated calls therefore
    // return the same handle, and it becomes invalid when vkDestroyDevice frees the array; the
    // application has nothing to release.
    QUEUE* psQueue = &psDevice->psQueues[queueIndex];
    VESK_ASSERT((((OBJECT*)psQueue)->eType == OBJECT_TYPE_QUEUE), "Invalid internal object type");
    *pQueue = VeskToHandle<VkQueue>(psQueue);
}
