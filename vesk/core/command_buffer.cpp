// Command buffers: allocation from a pool, begin, end and reset, the recording guard every vkCmd*
// begins with, and freeing. No lock: the application synchronises a pool with its command buffers.
#include "core/command.h"
#include "core/transfer.h"

#include <cstring>

#include "core/compiler_context.h"
#include "core/framebuffer_state.h"
#include "core/init.h"
#include "core/memory.h"
#include "core/metrics.h"

// Keeps a command buffer's life from allocation to free, linked into its pool's doubly linked
// list. Two fields carry the recording state: bBuilding, set as the last step of a successful
// begin and cleared by end and reset, and eBuildError, which holds a failure until the next reset
// of the state. Begin and reset share ResetCommandBufferState, which ends the old recording but
// lets storage be kept for the next one; ReleaseCommandBufferResources gives that storage back.
// Freeing needs both steps in that order, because ending a recording is what fills the kept lists.
#define VESK_SOURCE_PATH "vesk/core/command_buffer"

namespace {

// Vulkan gives simultaneous use the value 4 and render pass continue the value 2; both are tested
// against or merged into the flags passed to begin.
constexpr uint32_t kUsageSimultaneousUse = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
constexpr uint32_t kUsageRenderPassContinue = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;

// Empties the list of load-op objects recorded mid-pass. One compiler context serves the whole
// walk, and it is acquired only when there is something to release, so the common reset with an
// empty list returns without touching a context. The nodes come from the command buffer's
// allocation context, so this has to run before the command buffer itself is freed.
void FreeLoadOpShaders(COMMAND_BUFFER* cb) {
    if (!cb->psLoadOpShaders) return;
    COMPILER_CONTEXT* ctx = AcquireCompilerContext(cb->sObject.psDevice);
    for (LOAD_OP_SHADER_NODE* node = cb->psLoadOpShaders; node;) {
        // Read before the node is freed, since the link lives inside it.
        LOAD_OP_SHADER_NODE* next = node->psNext;
        if (ctx) FreeLoadOpShader(ctx, node->psShader);
        VeskFree(cb->psAllocationContext, node);
        node = next;
    }
    if (ctx) ReleaseCompilerContext(ctx);
    cb->psLoadOpShaders = nullptr;
}

}  // namespace

// Slow path of the inline guard, which repeats its tests one by one to find which of them failed.
// The building state is tested first, so a buffer that was ended with an error is reported as not
// building. Error codes in Vulkan are negative, hence the test against 0 rather than against
// VK_SUCCESS.
bool VeskCommandBufferRecordingChecked(COMMAND_BUFFER* psCommandBuffer, const char* pszFunction) {
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (!psCommandBuffer->bBuilding) {
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, pszFunction,
                        "Command buffer is not in building state");
        return false;
    }
    if (psCommandBuffer->eBuildError < 0) {
        VeskDebugPrintf(VESK_LOG_LEVEL_ERROR, VESK_SOURCE_PATH, __LINE__, pszFunction,
                        "Skipping function as command buffer has previous build error");
        return false;
    }
    return true;
}

// With -1 (out of host memory) stored, a following -2 (out of device memory) is dropped, and
// vkEndCommandBuffer returns -1: the caller learns the cause rather than a consequence.
// ResetCommandBufferState makes room for a new error.
void VeskCommandBufferSetError(COMMAND_BUFFER* psCommandBuffer, VkResult eResult) {
    if (psCommandBuffer->eBuildError == VK_SUCCESS) psCommandBuffer->eBuildError = eResult;
}

// The list node is allocated before the device memory, so that memory once obtained can always be
// recorded for freeing. On either failure the list and *ppsMemory are left as they were.
VkResult VeskCommandBufferSubAlloc(COMMAND_BUFFER* psCommandBuffer, LMCSRV_HEAP hHeap, uint32_t ui32Size,
                                   uint32_t ui32Alignment, LMCSRV_DEVMEM_ALLOC** ppsMemory) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    auto* node = static_cast<SUB_ALLOCATION_NODE*>(
        VeskAllocLabelled(cb->psAllocationContext, "CommandBuffer_SubAllocation", sizeof(SUB_ALLOCATION_NODE)));
    if (!node) return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Whatever the sub-allocator reports, the caller sees a device memory failure.
    if (SubAllocDeviceMem(hHeap, ui32Size, ui32Alignment, &node->psMemory, VESK_SOURCE_PATH, __LINE__) != VK_SUCCESS) {
        VeskFree(cb->psAllocationContext, node);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    node->psNext = cb->psSubAllocations;
    cb->psSubAllocations = node;
    *ppsMemory = node->psMemory;
    return VK_SUCCESS;
}

void ClearRenderPassInfo(RENDER_PASS_INFO* psInfo) {
    psInfo->psRenderPass = nullptr;
    psInfo->psFramebuffer = nullptr;
    psInfo->ui32Subpass = 0;
    psInfo->ui32SubpassInHWPass = 0;
    std::memset(psInfo->sRenderArea, 0, sizeof(psInfo->sRenderArea));
    psInfo->ui32ClearValueCount = 0;
    psInfo->bDepthStencilClearedByDraw = 0;
}

// Shared by begin and reset. It leaves bBuilding and ui32UsageFlags alone: begin stores the new
// usage flags before calling it, and each caller sets bBuilding itself afterwards.
void ResetCommandBufferState(COMMAND_BUFFER* psCommandBuffer) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    ResetPPPState(&cb->sPPPState);
    ResetBindingState(cb);
    ClearPPPStateTable(&cb->sDepthBiasTable);
    ClearPPPStateTable(&cb->sScissorTable);
    // Takes its list from the command buffer, so the three pointers below may be cleared only
    // after it has run.
    FreeSubCommandList(cb);
    cb->psSubCommands = nullptr;
    cb->psSubCommandTail = nullptr;
    cb->psCurrentSubCommand = nullptr;
    ReleasePoolUsages(&cb->sPoolUsage);
    FreeLoadOpShaders(cb);
    // A buffer reset or begun again inside a render pass must not carry that pass into its next
    // recording.
    ClearRenderPassInfo(&cb->sCurrentRenderPassInfo);
    cb->bOcclusionQueryActive = 0;
    // Only the count goes back to 0; the array and its capacity stay for the queries of the next
    // recording.
    cb->sEndedInPass.ui32Count = 0;
    cb->eBuildError = VK_SUCCESS;
}

// Call it after the current recording's sub-commands have been ended: FreeSubCommandList moves
// records, sync items and table memory onto the kept lists, and whatever arrives there after this
// call stays allocated.
void ReleaseCommandBufferResources(COMMAND_BUFFER* psCommandBuffer) {
    FreeSpareSubCommandRecords(psCommandBuffer);
    FreeSpareTQChunk(psCommandBuffer);
    VeskFree(psCommandBuffer->psAllocationContext, psCommandBuffer->sEndedInPass.psQueries);
    // Pointer, count and capacity are cleared together, so that a later recording starts with a
    // new array instead of writing into the freed one.
    psCommandBuffer->sEndedInPass = ENDED_QUERIES{};
}

// psPool must be the pool the buffer was allocated from, also when bUnlink is false, because its
// allocation context frees the record. With bUnlink false the neighbours and the pool's head still
// point at the freed record, so the caller must be discarding the list and must have read
// psNextInPool beforehand.
void FreeCommandBuffer(COMMAND_BUFFER* psCommandBuffer, COMMAND_POOL* psPool, DEVICE* psDevice, bool bUnlink) {
    COMMAND_BUFFER* cb = psCommandBuffer;
    FreeSubCommandList(cb);
    // After FreeSubCommandList, which has just added to what is released here.
    ReleaseCommandBufferResources(cb);
    FreeLoadOpShaders(cb);
    FreePPPStateTable(&cb->sDepthBiasTable);
    FreePPPStateTable(&cb->sScissorTable);
    DestroyPoolUsages(&cb->sPoolUsage);
    if (bUnlink) {
        // No predecessor means the buffer is the head. In a list A, B, C, freeing B joins A and C;
        // freeing A makes B the head and gives it a null psPrevInPool.
        if (cb->psPrevInPool) {
            cb->psPrevInPool->psNextInPool = cb->psNextInPool;
        } else {
            psPool->psCommandBuffers = cb->psNextInPool;
        }
        if (cb->psNextInPool) cb->psNextInPool->psPrevInPool = cb->psPrevInPool;
    }
    // The metrics are handed the object itself, so it is removed while its memory is still valid.
    VeskMetricsRemoveObject(InstanceOfDevice(psDevice), &cb->sObject);
    VeskFree(&psPool->sAllocationContext, cb);
}

// Either all the requested buffers are made or none: a failure part way frees the earlier ones and
// returns with every handle null. Each new buffer is linked in at the head of the pool's list,
// which therefore runs from newest to oldest.
VKAPI_ATTR VkResult VKAPI_CALL vkAllocateCommandBuffers(VkDevice device, const VkCommandBufferAllocateInfo* pAllocateInfo,
                                                        VkCommandBuffer* pCommandBuffers) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    if (pAllocateInfo->sType != VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(pAllocateInfo->sType),
                         "VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO");
    }
    if (pAllocateInfo->pNext) {
        VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO");
    }
    const uint32_t count = pAllocateInfo->commandBufferCount;
    if (count == 0) return VK_SUCCESS;
    auto* psPool = VeskFromHandle<COMMAND_POOL>(pAllocateInfo->commandPool);
    // Done before anything can fail, so that the entries a failed call never reached read as null.
    for (uint32_t i = 0; i < count; ++i) pCommandBuffers[i] = VK_NULL_HANDLE;
    if (!psPool) {
        VESK_ASSERT(psPool, "Command buffer must be created with a pool!");
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    VESK_ASSERT_TYPE(psPool, OBJECT_TYPE_COMMAND_POOL);
    for (uint32_t i = 0; i < count; ++i) {
        OBJECT* object = nullptr;
        VkResult result = CreateObject(psDevice, &psPool->sAllocationContext, OBJECT_TYPE_COMMAND_BUFFER, &object);
        // sObject is the first member, so the object and the command buffer share an address. The
        // pointer is used only once the result is known to be a success.
        auto* cb = reinterpret_cast<COMMAND_BUFFER*>(object);
        if (result == VK_SUCCESS) {
            result = InitPoolUsages(&psPool->sPool, &cb->sPoolUsage);
            // The buffer is not yet in the pool's list or the metrics, so it is freed directly;
            // FreeCommandBuffer would try to undo steps that have not happened.
            if (result != VK_SUCCESS) VeskFree(&psPool->sAllocationContext, cb);
        }
        if (result != VK_SUCCESS) {
            // Nothing of a failed call stays behind: the buffers made so far are freed.
            for (uint32_t j = 0; j < i; ++j) {
                // If the third of three buffers fails, i is 2 and entries 0 and 1 are freed here.
                // They are already linked into the pool, hence the unlink.
                FreeCommandBuffer(reinterpret_cast<COMMAND_BUFFER*>(pCommandBuffers[j]), psPool, psDevice, true);
                pCommandBuffers[j] = VK_NULL_HANDLE;
            }
            return result;
        }
        cb->sPoolUsage.pszDebugLabel = "cmdbuf";
        cb->psAllocationContext = &psPool->sAllocationContext;
        cb->bBuilding = 0;
        cb->eBuildError = VK_SUCCESS;
        if (pAllocateInfo->level > VK_COMMAND_BUFFER_LEVEL_SECONDARY) {
            VESK_ASSERT_FAIL("Unsupported command buffer level (%d)", static_cast<int>(pAllocateInfo->level));
        }
        InitPPPStateTable(&cb->sDepthBiasTable, cb->psAllocationContext, 3);
        InitPPPStateTable(&cb->sScissorTable, cb->psAllocationContext, 2);
        cb->eLevel = pAllocateInfo->level;
        // The lists and counts need a defined empty state now, because the first begin already
        // runs ResetCommandBufferState, which walks and frees through them.
        cb->psLoadOpShaders = nullptr;
        cb->psSubCommands = nullptr;
        cb->psSpareTQChunk = nullptr;
        cb->psSpareSubCommands = nullptr;
        cb->ui32SpareSubCommandCount = 0;
        cb->psSpareSyncItems = nullptr;
        cb->ui32SpareSyncItemCount = 0;
        cb->ui32SpareTableMemCount = 0;
        cb->ui32SpareCDMSyncOpsCount = 0;
        std::memset(&cb->sCurrentRenderPassInfo, 0, sizeof(cb->sCurrentRenderPassInfo));
        cb->bOcclusionQueryActive = 0;
        cb->sEndedInPass = ENDED_QUERIES{};
        // A new record's bindings hold whatever the allocator left: its first reset clears them all.
        cb->ui64TouchedVertexBuffers = ~uint64_t{0};
        // One bit per set number: a limit of 4 would give binary 1111. The shift requires the
        // limit to be below 32, the width of the mask.
        for (uint32_t& sets : cb->aui32TouchedDescriptorSets) sets = (1u << VESK_MAX_BOUND_DESCRIPTOR_SETS) - 1;
        // The null predecessor is how FreeCommandBuffer recognises the head of the list.
        cb->psPrevInPool = nullptr;
        cb->psNextInPool = psPool->psCommandBuffers;
        if (psPool->psCommandBuffers) psPool->psCommandBuffers->psPrevInPool = cb;
        psPool->psCommandBuffers = cb;
        pCommandBuffers[i] = reinterpret_cast<VkCommandBuffer>(cb);
        VeskMetricsAddObject(InstanceOfDevice(psDevice), object);
    }
    return VK_SUCCESS;
}

// Null handles are skipped, as Vulkan allows. Each buffer must belong to the pool given, whose
// list head and allocator are used to unlink and free it.
VKAPI_ATTR void VKAPI_CALL vkFreeCommandBuffers(VkDevice device, VkCommandPool commandPool, uint32_t commandBufferCount,
                                                const VkCommandBuffer* pCommandBuffers) {
    auto* psDevice = reinterpret_cast<DEVICE*>(device);
    auto* psCommandPool = VeskFromHandle<COMMAND_POOL>(commandPool);
    VESK_ASSERT_TYPE(psDevice, OBJECT_TYPE_DEVICE);
    VESK_ASSERT_TYPE(psCommandPool, OBJECT_TYPE_COMMAND_POOL);
    for (uint32_t i = 0; i < commandBufferCount; ++i) {
        if (!pCommandBuffers[i]) continue;
        FreeCommandBuffer(reinterpret_cast<COMMAND_BUFFER*>(pCommandBuffers[i]), psCommandPool, psDevice, true);
    }
}

// Beginning also resets, so a buffer that was recorded before needs no vkResetCommandBuffer first.
// A secondary that continues a render pass leaves here with a graphics sub-command already open;
// other buffers have none until a command asks for one.
VKAPI_ATTR VkResult VKAPI_CALL vkBeginCommandBuffer(VkCommandBuffer commandBuffer,
                                                    const VkCommandBufferBeginInfo* pBeginInfo) {
    auto* psCommandBuffer = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    COMMAND_BUFFER* cb = psCommandBuffer;
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (cb->bBuilding) VESK_ASSERT_TEXT("!psCommandBuffer->bBuilding", "Command buffer already in building state");
    if (pBeginInfo->sType != VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO) {
        VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s", static_cast<uint32_t>(pBeginInfo->sType),
                         "VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO");
    }
    if (pBeginInfo->pNext) VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO");
    // 7 is the sum of the three usage bits 1, 2 and 4.
    if (pBeginInfo->flags > 7) VESK_ASSERT_TEXT("pBeginInfo->flags <= 7", "Unknown optimisation flag");
    const bool secondary = cb->eLevel == VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    cb->ui32UsageFlags = pBeginInfo->flags;
    if (secondary) {
        // Every secondary is treated as simultaneously usable, whatever the application passed:
        // flags of 2 are stored as 6.
        cb->ui32UsageFlags |= kUsageSimultaneousUse;
        cb->sPoolUsage.ui32Flags |= POOL_USAGE_SIMULTANEOUS_USE;
    }
    // Must come before the render pass record is filled and a sub-command started, since it clears
    // the first and frees the second.
    ResetCommandBufferState(cb);
    RENDER_PASS_INFO& info = cb->sCurrentRenderPassInfo;
    // For a primary the continue bit has no effect, as Vulkan specifies.
    if (secondary && (pBeginInfo->flags & kUsageRenderPassContinue)) {
        const VkCommandBufferInheritanceInfo* psInheritanceInfo = pBeginInfo->pInheritanceInfo;
        if (!psInheritanceInfo) {
            VESK_ASSERT(psInheritanceInfo,
                        "VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT set, but pInheritanceInfo is NULL");
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        if (psInheritanceInfo->sType != VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO) {
            VESK_ASSERT_FAIL("Unexpected structure type: %u, expected %s",
                             static_cast<uint32_t>(psInheritanceInfo->sType),
                             "VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO");
        }
        if (psInheritanceInfo->pNext) {
            VESK_ERROR("Extensions not supported for VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO");
        }
        auto* psRenderPass = VeskFromHandle<OBJECT>(psInheritanceInfo->renderPass);
        auto* psFramebuffer = VeskFromHandle<OBJECT>(psInheritanceInfo->framebuffer);
        // Null handles are let through without a type check; Vulkan lets the framebuffer be left
        // unspecified in the inheritance info.
        if (psRenderPass) {
            VESK_ASSERT_TYPE(psRenderPass, OBJECT_TYPE_RENDER_PASS);
        }
        if (psFramebuffer) {
            VESK_ASSERT_TYPE(psFramebuffer, OBJECT_TYPE_FRAMEBUFFER);
        }
        info.psRenderPass = reinterpret_cast<RENDER_PASS*>(psRenderPass);
        info.psFramebuffer = reinterpret_cast<FRAMEBUFFER*>(psFramebuffer);
        info.ui32Subpass = psInheritanceInfo->subpass;
        // The area and clear values are cleared before the sub-command takes its copy, so that
        // it never carries values of an earlier recording.
        std::memset(info.sRenderArea, 0, sizeof(info.sRenderArea));
        info.ui32ClearValueCount = 0;
        // No vkCmdBeginRenderPass is recorded in such a secondary, so the sub-command its draws go
        // into is opened here.
        const VkResult result = StartSubCommand(cb, SUB_COMMAND_TYPE_GRAPHICS);
        if (result != VK_SUCCESS) return result;
        // A copy by value: changes made to the command buffer's current record after this point do
        // not reach the sub-command.
        cb->psCurrentSubCommand->uPayload.sGraphics.sRenderPassInfo = info;
        cb->bOcclusionQueryActive = psInheritanceInfo->occlusionQueryEnable ? 1 : 0;
    } else if (secondary) {
        cb->bOcclusionQueryActive = 0;
        info.psRenderPass = nullptr;
        info.psFramebuffer = nullptr;
        info.ui32Subpass = 0;
        info.ui32SubpassInHWPass = 0;
    }
    if (secondary) {
        cb->ui32OcclusionQueryControl = 0;
    } else {
        cb->bOcclusionQueryActive = 0;
    }
    // Set last, so a begin that returned early has not opened the buffer for recording.
    cb->bBuilding = 1;
    return VK_SUCCESS;
}

// Recording stops whatever the outcome, as bBuilding is cleared before the error is looked at.
// After a recording error the open sub-command is not closed and the pool usages are not finished;
// what was recorded stays until the next begin, reset or free cleans it up.
VKAPI_ATTR VkResult VKAPI_CALL vkEndCommandBuffer(VkCommandBuffer commandBuffer) {
    auto* psCommandBuffer = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    VESK_ASSERT_TYPE(psCommandBuffer, OBJECT_TYPE_COMMAND_BUFFER);
    if (!psCommandBuffer->bBuilding) {
        VESK_ASSERT_TEXT("psCommandBuffer->bBuilding", "Command buffer not in building state");
    }
    psCommandBuffer->bBuilding = 0;
    if (psCommandBuffer->eBuildError != VK_SUCCESS) return psCommandBuffer->eBuildError;
    const VkResult result = EndSubCommand(psCommandBuffer);
    if (result != VK_SUCCESS) {
        VESK_ERROR("%s returned error [%x]!", "EndSubCommand", static_cast<uint32_t>(result));
        return result;
    }
    FinishPoolUsages(&psCommandBuffer->sPoolUsage);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkResetCommandBuffer(VkCommandBuffer commandBuffer, VkCommandBufferResetFlags flags) {
    auto* psCommandBuffer = reinterpret_cast<COMMAND_BUFFER*>(commandBuffer);
    ResetCommandBufferState(psCommandBuffer);
    // A reset ends a recording: the buffer is in its initial state, to be begun again.
    psCommandBuffer->bBuilding = 0;
    // After the state reset, which puts the ended recording's storage on the kept lists that are
    // emptied here. Without the flag that storage waits for the next recording.
    if (flags & VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT) ReleaseCommandBufferResources(psCommandBuffer);
    return VK_SUCCESS;
}
