// The per-type object table and the one way objects are created and destroyed.
#include "core/object.h"

#include "core/buffer.h"
#include "core/image.h"
#include "core/command.h"
#include "core/descriptor.h"
#include "core/device.h"
#include "core/event.h"
#include "core/fence.h"
#include "core/framebuffer_state.h"
#include "core/init.h"
#include "core/memory.h"
#include "core/metrics.h"
#include "core/pipeline.h"
#include "core/query.h"
#include "core/sampler.h"
#include "core/semaphore.h"

// Objects are made, destroyed and bound to device memory here, steered by a table indexed by
// OBJECT_TYPE. CreateObject takes the record size from the type's row and fills the common header.
// DestroyFunction and the vkDestroy* commands meet in DestroyWith, which takes the object out of
// the metrics and then runs the type's destroy function. For buffers and images, BindObjectMemory
// sets up the page mapping and memory descriptor that GenericObjectDestroy later releases, so both
// must compute the same page count.
#define VESK_SOURCE_PATH "vesk/core/object"

namespace {

void DestroyGeneric(const ALLOCATION_CONTEXT* c, void* o) { GenericObjectDestroy(c, o); }

}  // namespace

#define ROW(record, name, flags, destroy) {static_cast<uint32_t>(record), name, flags, destroy}
// Indexed directly by the enumerator, so rows must stay in OBJECT_TYPE order: OBJECT_TYPE_IMAGE is
// 10 and takes the eleventh row. A row left out at the end would compile and read as zeros. A null
// destroy entry makes DestroyFunction refuse the type, and a size of 0 gives CreateObject no room
// for even the header.
const OBJECT_FUNCTIONS_ROW OBJECT_FUNCTIONS[OBJECT_TYPE_COUNT] = {
    ROW(sizeof(COMMAND_BUFFER), "OBJECT_TYPE_COMMAND_BUFFER", 0, nullptr),
    ROW(sizeof(COMMAND_POOL), "OBJECT_TYPE_COMMAND_POOL", 0, CommandPoolDestroy),
    ROW(sizeof(DEVICE), "OBJECT_TYPE_DEVICE", 0, nullptr),
    ROW(sizeof(LUMACORE_GPU), "OBJECT_TYPE_LUMACORE_GPU", 0, nullptr),
    ROW(sizeof(QUEUE), "OBJECT_TYPE_QUEUE", 0, nullptr),
    ROW(sizeof(GRAPHICS_PIPELINE), "OBJECT_TYPE_GRAPHICS_PIPELINE", 0, GraphicsPipelineDestroy),
    ROW(sizeof(COMPUTE_PIPELINE), "OBJECT_TYPE_COMPUTE_PIPELINE", 0, ComputePipelineDestroy),
    ROW(sizeof(SHADER_MODULE), "OBJECT_TYPE_SHADER_MODULE", 0, ShaderModuleDestroy),
    ROW(sizeof(MEMORY_ALLOCATION), "OBJECT_TYPE_MEMORY_ALLOCATION", 0, nullptr),
    // No operation makes a display allocation: its record is the object header alone.
    ROW(sizeof(OBJECT), "OBJECT_TYPE_DISPLAY_ALLOCATION", 0, nullptr),
    ROW(sizeof(IMAGE), "OBJECT_TYPE_IMAGE", OBJECT_FLAG_MEMORY_BINDABLE, DestroyGeneric),
    ROW(sizeof(IMAGE_VIEW), "OBJECT_TYPE_IMAGE_VIEW", 0, DestroyGeneric),
    ROW(sizeof(SAMPLER), "OBJECT_TYPE_SAMPLER", 0, DestroyGeneric),
    ROW(sizeof(DESCRIPTOR_SET), "OBJECT_TYPE_DESCRIPTOR_SET", 0, DestroyGeneric),
    ROW(sizeof(FENCE), "OBJECT_TYPE_FENCE", 0, FenceDestroy),
    ROW(sizeof(QUERY_POOL), "OBJECT_TYPE_QUERY_POOL", 0, QueryPoolDestroy),
    ROW(sizeof(FRAMEBUFFER), "OBJECT_TYPE_FRAMEBUFFER", 0, FramebufferDestroy),
    ROW(sizeof(RENDER_PASS), "OBJECT_TYPE_RENDER_PASS", 0, RenderPassDestroy),
    ROW(sizeof(BUFFER), "OBJECT_TYPE_BUFFER", OBJECT_FLAG_MEMORY_BINDABLE, DestroyGeneric),
    ROW(sizeof(BUFFER_VIEW), "OBJECT_TYPE_BUFFER_VIEW", 0, DestroyGeneric),
    ROW(sizeof(DESCRIPTOR_POOL), "OBJECT_TYPE_DESCRIPTOR_POOL", 0, DescriptorPoolDestroy),
    ROW(sizeof(SET_LAYOUT), "OBJECT_TYPE_SET_LAYOUT", 0, DescriptorSetLayoutDestroy),
    ROW(sizeof(PIPELINE_LAYOUT), "OBJECT_TYPE_PIPELINE_LAYOUT", 0, PipelineLayoutDestroy),
    ROW(sizeof(EVENT), "OBJECT_TYPE_EVENT", 0, EventDestroy),
    ROW(sizeof(INSTANCE), "OBJECT_TYPE_INSTANCE", 0, nullptr),
    ROW(sizeof(PIPELINE_CACHE), "OBJECT_TYPE_PIPELINE_CACHE", 0, PipelineCacheDestroy),
    ROW(sizeof(SEMAPHORE), "OBJECT_TYPE_SEMAPHORE", 0, SemaphoreDestroy),
    ROW(0, "OBJECT_TYPE_SURFACE_KHR", 0, DestroyGeneric),
    ROW(0, "OBJECT_TYPE_SWAPCHAIN_KHR", 0, DestroyGeneric),
    ROW(0, "OBJECT_TYPE_DISPLAY_KHR", 0, DestroyGeneric),
    ROW(0, "OBJECT_TYPE_DISPLAY_MODE_KHR", 0, DestroyGeneric),
};
#undef ROW

// Same order as OBJECT_FUNCTIONS. The number is 1 for exactly the two types whose row there has
// OBJECT_FLAG_MEMORY_BINDABLE, so a change to one table needs the same change in the other.
const OBJECT_SHORT_NAME_ROW OBJECT_SHORT_NAMES[OBJECT_TYPE_COUNT] = {
    {"COMMAND_BUFFER", 0}, {"COMMAND_POOL", 0},      {"DEVICE", 0},
    {"LUMACORE_GPU", 0},   {"QUEUE", 0},             {"GRAPHICS_PIPELINE", 0},
    {"COMPUTE_PIPELINE", 0}, {"SHADER_MODULE", 0},   {"MEMORY_ALLOCATION", 0},
    {"DISPLAY_ALLOCATION", 0}, {"IMAGE", 1},         {"IMAGE_VIEW", 0},
    {"SAMPLER", 0},        {"DESCRIPTOR_SET", 0},    {"FENCE", 0},
    {"QUERY_POOL", 0},     {"FRAMEBUFFER", 0},       {"RENDER_PASS", 0},
    {"BUFFER", 1},         {"BUFFER_VIEW", 0},       {"DESCRIPTOR_POOL", 0},
    {"SET_LAYOUT", 0},     {"PIPELINE_LAYOUT", 0},   {"EVENT", 0},
    {"INSTANCE", 0},       {"PIPELINE_CACHE", 0},    {"SEMAPHORE", 0},
    {"SURFACE_KHR", 0},    {"SWAPCHAIN_KHR", 0},     {"DISPLAY_KHR", 0},
    {"DISPLAY_MODE_KHR", 0},
};

// Fills in the OBJECT header only; the type's own fields are left to the caller. The object is not
// entered in the metrics here either. eType indexes the table unchecked, so it must be below
// OBJECT_TYPE_COUNT.
VkResult CreateObject(DEVICE* psDevice, ALLOCATION_CONTEXT* psContext, OBJECT_TYPE eType,
                      OBJECT** ppsOut) {
    const OBJECT_FUNCTIONS_ROW& row = OBJECT_FUNCTIONS[eType];
    // This writes to the caller's context, and the label stays there after the return; a later
    // allocation through the same context carries this type's name unless it sets its own.
    psContext->pszDebugLabel = row.pszTypeName;
    auto* psObject = static_cast<OBJECT*>(VeskAlloc(psContext, row.ui32Size));
    if (!psObject) {
        VESK_ERROR("Could not allocate host memory for %s object", row.pszTypeName);
        *ppsOut = nullptr;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    psObject->uiMagic = VESK_OBJECT_MAGIC;
    psObject->eType = eType;
    psObject->psDevice = psDevice;
    // No creation record exists yet, so the field must not hold whatever the allocation contained.
    psObject->psMetricsNode = nullptr;
    *ppsOut = psObject;
    return VK_SUCCESS;
}

namespace {

// Gives null for an object without a device, such as the instance or the physical device, and for
// a device without a GPU record.
INSTANCE* InstanceOf(const OBJECT* psObject) {
    const DEVICE* psDevice = psObject->psDevice;
    return (psDevice && psDevice->psGPU) ? psDevice->psGPU->psInstance : nullptr;
}

// The common body of DestroyFunction and the vkDestroy* commands, with the destroy function given.
void DestroyWith(OBJECT_TYPE eType, OBJECT* psObject, const VkAllocationCallbacks* pAllocator,
                 PFN_OBJECT_DESTROY pfnDestroy, bool bCheckType = true) {
    // Vulkan lets an application destroy a null handle, and this makes it do nothing; the next
    // line already reads the header.
    if (!psObject) return;
    ALLOCATION_CONTEXT sContext = DeviceObjectContext(psObject->psDevice, pAllocator);
    sContext.pszDebugLabel = OBJECT_FUNCTIONS[eType].pszTypeName;
    // A mismatch is only logged: the destroy function the caller named still runs on the object.
    // The function name in the message is written by hand, so the vkDestroy* commands report under
    // the same name as DestroyFunction.
    if (bCheckType && psObject->eType != eType) {
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, "DestroyFunction",
                        "<VeskAssert> (%s) Mismatched type/destroy function",
                        "psObject->eType==eType");
    }
    // Must come before the destroy call, which may free the record: both InstanceOf and the
    // metrics are handed the live object.
    VeskMetricsRemoveObject(InstanceOf(psObject), psObject);
    pfnDestroy(&sContext, psObject);
}

}  // namespace

// For callers that hold the type as a value. The argument, not the type in the header, picks the
// destroy function; when the two differ this is reported and the argument still wins.
void DestroyFunction(OBJECT_TYPE eType, OBJECT* psObject, const VkAllocationCallbacks* pAllocator) {
    if (!psObject) return;
    // Has to precede every use of eType as an index, the one inside DestroyWith included.
    if (eType >= OBJECT_TYPE_COUNT) {
        VESK_ASSERT_FAIL("Unknown object type (%d)", static_cast<int>(eType));
        return;
    }
    if (psObject->eType != eType) {
        VESK_ASSERT_TEXT("psObject->eType==eType", "Mismatched type/destroy function");
    }
    PFN_OBJECT_DESTROY pfnDestroy = OBJECT_FUNCTIONS[eType].pfnDestroy;
    // Types such as the device, queue or command buffer have no entry here. The call then ends
    // with nothing freed and the metrics unchanged.
    if (!pfnDestroy) {
        VESK_ASSERT_TEXT("OBJECT_FUNCTIONS[eType].pfnDestroy",
                         "No destroy function for object type (%s)",
                         OBJECT_FUNCTIONS[eType].pszTypeName);
        return;
    }
    DestroyWith(eType, psObject, pAllocator, pfnDestroy, false);  // type already checked
}

// Frees the object's record, after giving back the device address range if it is a buffer or
// image. The context's callbacks are used for the free, so they must be compatible with those of
// the creation.
void GenericObjectDestroy(const ALLOCATION_CONTEXT* psContext, void* pvObject) {
    auto* psObject = static_cast<OBJECT*>(pvObject);
    // Only these two types begin with BINDABLE_OBJECT; reading another type through that struct
    // would take unrelated fields for handles.
    if (psObject->eType == OBJECT_TYPE_BUFFER || psObject->eType == OBJECT_TYPE_IMAGE) {
        auto* psBindable = static_cast<BINDABLE_OBJECT*>(pvObject);
        // Imported memory brings its own release, which stands in for the whole branch below:
        // descriptor, mapping and range are not touched here.
        if (psBindable->psExternalMemory) {
            psBindable->psExternalMemory->pfnRelease(psBindable->psExternalMemory, psContext);
        } else {
            // Rounds the size up to 4096-byte pages: 4096 bytes give 1 page, 5000 give (5000 +
            // 4095) >> 12 = 2.
            const uint32_t ui32Pages = static_cast<uint32_t>((psBindable->uiSize + 4095) >> 12);
            // Null when the object was never bound, was unbound, or its last bind failed.
            if (psBindable->hMemDesc) LMCSRVDevMemXFreeDevmemMemDesc(psBindable->hMemDesc);
            // The extra page lies directly behind the object's pages, so one call covers both: 2
            // pages plus the extra one unmap 3 from index 0. The range itself is freed only after
            // its pages are unmapped.
            LMCSRVDevMemXUnmapVirtualRange(psBindable->hVirtRange, 0,
                                           ui32Pages + (psBindable->bExtraPage ? 1 : 0));
            LMCSRVDevMemXFreeVirtualRange(psBindable->hVirtRange);
        }
    }
    // Comes last, since psBindable points to this same memory.
    VeskFree(psContext, psObject);
}

// The destroy commands: each expects one type and calls that type's destroy function.
#define VESK_DESTROY_COMMAND(command, Handle, eType, pfnDestroy)                               \
    VKAPI_ATTR void VKAPI_CALL command(VkDevice, Handle handle,                                \
                                       const VkAllocationCallbacks* pAllocator) {              \
        DestroyWith(eType, VeskFromHandle<OBJECT>(handle), pAllocator, pfnDestroy);             \
    }

// The VkDevice argument goes unused: the device comes from the object's header. The destroy
// function named here bypasses OBJECT_FUNCTIONS, so a type given another function needs the change
// in both places.
VESK_DESTROY_COMMAND(vkDestroyFence, VkFence, OBJECT_TYPE_FENCE, FenceDestroy)
VESK_DESTROY_COMMAND(vkDestroySemaphore, VkSemaphore, OBJECT_TYPE_SEMAPHORE, SemaphoreDestroy)
VESK_DESTROY_COMMAND(vkDestroyEvent, VkEvent, OBJECT_TYPE_EVENT, EventDestroy)
VESK_DESTROY_COMMAND(vkDestroyQueryPool, VkQueryPool, OBJECT_TYPE_QUERY_POOL, QueryPoolDestroy)
VESK_DESTROY_COMMAND(vkDestroyBuffer, VkBuffer, OBJECT_TYPE_BUFFER, GenericObjectDestroy)
VESK_DESTROY_COMMAND(vkDestroyBufferView, VkBufferView, OBJECT_TYPE_BUFFER_VIEW, GenericObjectDestroy)
VESK_DESTROY_COMMAND(vkDestroyImage, VkImage, OBJECT_TYPE_IMAGE, GenericObjectDestroy)
VESK_DESTROY_COMMAND(vkDestroyImageView, VkImageView, OBJECT_TYPE_IMAGE_VIEW, GenericObjectDestroy)
VESK_DESTROY_COMMAND(vkDestroyShaderModule, VkShaderModule, OBJECT_TYPE_SHADER_MODULE,
                     ShaderModuleDestroy)
VESK_DESTROY_COMMAND(vkDestroyPipelineCache, VkPipelineCache, OBJECT_TYPE_PIPELINE_CACHE,
                     PipelineCacheDestroy)
VESK_DESTROY_COMMAND(vkDestroyPipelineLayout, VkPipelineLayout, OBJECT_TYPE_PIPELINE_LAYOUT,
                     PipelineLayoutDestroy)
VESK_DESTROY_COMMAND(vkDestroySampler, VkSampler, OBJECT_TYPE_SAMPLER, GenericObjectDestroy)
VESK_DESTROY_COMMAND(vkDestroyDescriptorSetLayout, VkDescriptorSetLayout, OBJECT_TYPE_SET_LAYOUT,
                     DescriptorSetLayoutDestroy)
VESK_DESTROY_COMMAND(vkDestroyDescriptorPool, VkDescriptorPool, OBJECT_TYPE_DESCRIPTOR_POOL,
                     DescriptorPoolDestroy)
VESK_DESTROY_COMMAND(vkDestroyFramebuffer, VkFramebuffer, OBJECT_TYPE_FRAMEBUFFER,
                     FramebufferDestroy)
VESK_DESTROY_COMMAND(vkDestroyRenderPass, VkRenderPass, OBJECT_TYPE_RENDER_PASS, RenderPassDestroy)
VESK_DESTROY_COMMAND(vkDestroyCommandPool, VkCommandPool, OBJECT_TYPE_COMMAND_POOL,
                     CommandPoolDestroy)
#undef VESK_DESTROY_COMMAND

VKAPI_ATTR void VKAPI_CALL vkDestroyPipeline(VkDevice, VkPipeline pipeline,
                                             const VkAllocationCallbacks* pAllocator) {
    auto* psObject = VeskFromHandle<OBJECT>(pipeline);
    // Needed although DestroyWith tests for null too, because the type is read before that call.
    if (!psObject) return;
    if (psObject->eType == OBJECT_TYPE_GRAPHICS_PIPELINE) {
        DestroyWith(OBJECT_TYPE_GRAPHICS_PIPELINE, psObject, pAllocator, GraphicsPipelineDestroy);
    } else {
        // Vulkan has one handle type for both pipeline kinds. Anything that is not a graphics
        // pipeline comes here, and the check in DestroyWith reports it if it is not a compute
        // pipeline either.
        DestroyWith(OBJECT_TYPE_COMPUTE_PIPELINE, psObject, pAllocator, ComputePipelineDestroy);
    }
}

// ---- Binding device memory to buffers and images -------------------------------------------

namespace {

// Unmaps the object's pages and its extra page; an unmap the services refuse is reported.
VkResult UnmapObjectRange(BINDABLE_OBJECT* psObject, uint32_t ui32Pages) {
    VkResult eResult = VK_SUCCESS;
    if (LMCSRVDevMemXUnmapVirtualRange(psObject->hVirtRange, 0, ui32Pages) != LMCSRV_OK) {
        VESK_ASSERT_FAIL("LMCSRVUnmapVirtualDevMem failed");
        eResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // Tried even when the first unmap failed, so one refusal does not leave the other pages
    // mapped. Page indices start at 0, which makes ui32Pages the index of the extra page.
    if (psObject->bExtraPage && LMCSRVDevMemXUnmapVirtualRange(psObject->hVirtRange, ui32Pages, 1) != LMCSRV_OK) {
        VESK_ASSERT_FAIL("LMCSRVUnmapVirtualDevMem failed");
        eResult = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return eResult;
}

// The unwind of a failed bind: the failure already reported is the one the caller returns.
void UnmapAfterFailedBind(BINDABLE_OBJECT* psObject, uint32_t ui32Pages) {
    LMCSRVDevMemXUnmapVirtualRange(psObject->hVirtRange, 0, ui32Pages);
    if (psObject->bExtraPage) LMCSRVDevMemXUnmapVirtualRange(psObject->hVirtRange, ui32Pages, 1);
}

}  // namespace

// Binds, rebinds or, with a null psMemory, unbinds a buffer or image. The order is: drop the old
// descriptor, map the pages, create the new descriptor, map the extra page. Each failure undoes
// the steps before it.
VkResult BindObjectMemory(BINDABLE_OBJECT* psObject, MEMORY_ALLOCATION* psMemory,
                          uint64_t ui64MemoryOffset) {
    const OBJECT_TYPE eType = psObject->sHeader.eType;
    // The unsigned cast also catches negative values, and the test must precede the name lookup in
    // the message below.
    if (static_cast<uint32_t>(eType) >= OBJECT_TYPE_COUNT) {
        VESK_ASSERT_FAIL("Unknown object type (%d)", static_cast<int>(eType));
        return VK_SUCCESS;
    }
    if (eType != OBJECT_TYPE_BUFFER && eType != OBJECT_TYPE_IMAGE) {
        VESK_ASSERT_FAIL("No bind function for object type (%s), or object is not bindable",
                         OBJECT_FUNCTIONS[eType].pszTypeName);
        return VK_SUCCESS;
    }
    const uint32_t ui32Pages = static_cast<uint32_t>((psObject->uiSize + 4095) >> 12);
    LMCSRV_VIRT_RANGE hRange = psObject->hVirtRange;

    // A descriptor from an earlier bind goes first. If freeing it fails this is only logged, and
    // the handle is cleared anyway so that neither a later bind nor the destroy frees it again.
    if (psObject->hMemDesc) {
        if (LMCSRVDevMemXFreeDevmemMemDesc(psObject->hMemDesc) != LMCSRV_OK) {
            VESK_ERROR("LMCSRVFreePhysVirtMemDesc failed");
        }
        psObject->hMemDesc = nullptr;
    }

    if (!psMemory) return UnmapObjectRange(psObject, ui32Pages);

    // A step the services refuse leaves the object unbound and is reported, so that nothing
    // runs on a range that shows no memory or on a missing descriptor. Unbound means unbound
    // whatever the object was bound to before: pages of an earlier memory (the extra page
    // included) are unmapped too.
    LMCSRV_PHYS_ALLOC hPhysical = psMemory->hPhysical;
    // The byte offset becomes a page index: 0x3000 maps from page 3 of the memory. The low 12 bits
    // are dropped, so the offset must be a multiple of 4096.
    if (LMCSRVDevMemXMapVirtualRange(hPhysical, static_cast<uint32_t>(ui64MemoryOffset >> 12),
                                     hRange, 0, ui32Pages) != LMCSRV_OK) {
        VESK_ASSERT_FAIL("LMCSRVMapVirtualDevMem failed");
        UnmapAfterFailedBind(psObject, ui32Pages);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    if (LMCSRVDevMemXCreateDevmemMemDesc(hPhysical, hRange, &psObject->hMemDesc) != LMCSRV_OK) {
        VESK_ASSERT_FAIL("LMCSRVCreatePhysVirtMemDesc failed");
        // The failed call was given this field's address; GenericObjectDestroy would free any
        // non-null value left in it.
        psObject->hMemDesc = nullptr;
        UnmapAfterFailedBind(psObject, ui32Pages);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // The page after the object shows the memory's first page, not the page after the range.
    if (psObject->bExtraPage &&
        LMCSRVDevMemXMapVirtualRange(hPhysical, 0, hRange, ui32Pages, 1) != LMCSRV_OK) {
        VESK_ASSERT_FAIL("LMCSRVMapVirtualDevMem failed");
        // The descriptor is released before the pages are unmapped, the same order as in
        // GenericObjectDestroy.
        LMCSRVDevMemXFreeDevmemMemDesc(psObject->hMemDesc);
        psObject->hMemDesc = nullptr;
        UnmapAfterFailedBind(psObject, ui32Pages);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkBindBufferMemory(VkDevice, VkBuffer buffer, VkDeviceMemory memory,
                                                  VkDeviceSize memoryOffset) {
    // A buffer record starts with BINDABLE_OBJECT, so its handle can be read as one directly; the
    // same holds for images below.
    return BindObjectMemory(VeskFromHandle<BINDABLE_OBJECT>(buffer),
                            VeskFromHandle<MEMORY_ALLOCATION>(memory), memoryOffset);
}

VKAPI_ATTR VkResult VKAPI_CALL vkBindImageMemory(VkDevice, VkImage image, VkDeviceMemory memory,
                                                 VkDeviceSize memoryOffset) {
    return BindObjectMemory(VeskFromHandle<BINDABLE_OBJECT>(image),
                            VeskFromHandle<MEMORY_ALLOCATION>(memory), memoryOffset);
}

INSTANCE* InstanceOfDevice(const DEVICE* psDevice) {
    return (psDevice && psDevice->psGPU) ? psDevice->psGPU->psInstance : nullptr;
}

// Builds a fresh context for each call. Only the two callback pointers are taken from the device,
// so its own debug label and scope do not carry over.
ALLOCATION_CONTEXT DeviceObjectContext(const DEVICE* psDevice, const VkAllocationCallbacks* pAllocator) {
    ALLOCATION_CONTEXT sContext{};
    if (psDevice) {
        sContext.psInstanceCallbacks = psDevice->sAllocationContext.psInstanceCallbacks;
        sContext.psDeviceCallbacks = psDevice->sAllocationContext.psDeviceCallbacks;
    }
    // Kept as a pointer, null included, so the application's structure must stay valid as long as
    // the returned context is used.
    sContext.psCallSiteCallbacks = pAllocator;
    sContext.eScope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;
    return sContext;
}
