/*
 * The one list of the Vulkan commands the driver hands out: the Vulkan 1.0 core commands in the
 * order of the Vulkan headers, then the three Android window-system commands. The lookups search
 * it by name (entry.cpp sorts its indices while compiling); vkGetDeviceProcAddr uses the same
 * list without vkGetInstanceProcAddr.
 *
 * Each entry names the command and the kind of what the lookups hand out for it:
 *   LOOKUP  - the lookup function itself;
 *   IMPL    - a forwarding entry to the driver's own implementation of the same name.
 */
#ifndef VESK_ENTRY_COMMANDS_H
#define VESK_ENTRY_COMMANDS_H

// Supplies the driver's command table as an X-macro, so one line per command feeds several
// expansions. A user passes a two-argument macro, which receives the command name and its kind;
// entry.cpp does this to generate the forwarding entries, the name strings and the function
// pointers. Those last two arrays are read with the same index, so they must come from the same
// list. The kind is pasted onto a macro prefix, so a new kind needs its own handler for both the
// entries and the pointers. Adding a command means changing this count too, and it must stay
// within 256 because indices are stored as bytes.
#define VESK_COMMAND_COUNT 140

// clang-format off
#define VESK_COMMANDS(X) \
    X(vkGetDeviceProcAddr, LOOKUP) \
    X(vkGetInstanceProcAddr, LOOKUP) \
    X(vkCreateInstance, IMPL) \
    X(vkDestroyInstance, IMPL) \
    X(vkEnumeratePhysicalDevices, IMPL) \
    X(vkGetPhysicalDeviceFeatures, IMPL) \
    X(vkGetPhysicalDeviceFormatProperties, IMPL) \
    X(vkGetPhysicalDeviceImageFormatProperties, IMPL) \
    X(vkGetPhysicalDeviceProperties, IMPL) \
    X(vkGetPhysicalDeviceQueueFamilyProperties, IMPL) \
    X(vkGetPhysicalDeviceMemoryProperties, IMPL) \
    X(vkCreateDevice, IMPL) \
    X(vkDestroyDevice, IMPL) \
    X(vkEnumerateInstanceExtensionProperties, IMPL) \
    X(vkEnumerateDeviceExtensionProperties, IMPL) \
    X(vkEnumerateInstanceLayerProperties, IMPL) \
    X(vkEnumerateDeviceLayerProperties, IMPL) \
    X(vkGetDeviceQueue, IMPL) \
    X(vkQueueSubmit, IMPL) \
    X(vkQueueWaitIdle, IMPL) \
    X(vkDeviceWaitIdle, IMPL) \
    X(vkAllocateMemory, IMPL) \
    X(vkFreeMemory, IMPL) \
    X(vkMapMemory, IMPL) \
    X(vkUnmapMemory, IMPL) \
    X(vkFlushMappedMemoryRanges, IMPL) \
    X(vkInvalidateMappedMemoryRanges, IMPL) \
    X(vkGetDeviceMemoryCommitment, IMPL) \
    X(vkBindBufferMemory, IMPL) \
    X(vkBindImageMemory, IMPL) \
    X(vkGetBufferMemoryRequirements, IMPL) \
    X(vkGetImageMemoryRequirements, IMPL) \
    X(vkGetImageSparseMemoryRequirements, IMPL) \
    X(vkGetPhysicalDeviceSparseImageFormatProperties, IMPL) \
    X(vkQueueBindSparse, IMPL) \
    X(vkCreateFence, IMPL) \
    X(vkDestroyFence, IMPL) \
    X(vkResetFences, IMPL) \
    X(vkGetFenceStatus, IMPL) \
    X(vkWaitForFences, IMPL) \
    X(vkCreateSemaphore, IMPL) \
    X(vkDestroySemaphore, IMPL) \
    X(vkCreateEvent, IMPL) \
    X(vkDestroyEvent, IMPL) \
    X(vkGetEventStatus, IMPL) \
    X(vkSetEvent, IMPL) \
    X(vkResetEvent, IMPL) \
    X(vkCreateQueryPool, IMPL) \
    X(vkDestroyQueryPool, IMPL) \
    X(vkGetQueryPoolResults, IMPL) \
    X(vkCreateBuffer, IMPL) \
    X(vkDestroyBuffer, IMPL) \
    X(vkCreateBufferView, IMPL) \
    X(vkDestroyBufferView, IMPL) \
    X(vkCreateImage, IMPL) \
    X(vkDestroyImage, IMPL) \
    X(vkGetImageSubresourceLayout, IMPL) \
    X(vkCreateImageView, IMPL) \
    X(vkDestroyImageView, IMPL) \
    X(vkCreateShaderModule, IMPL) \
    X(vkDestroyShaderModule, IMPL) \
    X(vkCreatePipelineCache, IMPL) \
    X(vkDestroyPipelineCache, IMPL) \
    X(vkGetPipelineCacheData, IMPL) \
    X(vkMergePipelineCaches, IMPL) \
    X(vkCreateGraphicsPipelines, IMPL) \
    X(vkCreateComputePipelines, IMPL) \
    X(vkDestroyPipeline, IMPL) \
    X(vkCreatePipelineLayout, IMPL) \
    X(vkDestroyPipelineLayout, IMPL) \
    X(vkCreateSampler, IMPL) \
    X(vkDestroySampler, IMPL) \
    X(vkCreateDescriptorSetLayout, IMPL) \
    X(vkDestroyDescriptorSetLayout, IMPL) \
    X(vkCreateDescriptorPool, IMPL) \
    X(vkDestroyDescriptorPool, IMPL) \
    X(vkResetDescriptorPool, IMPL) \
    X(vkAllocateDescriptorSets, IMPL) \
    X(vkFreeDescriptorSets, IMPL) \
    X(vkUpdateDescriptorSets, IMPL) \
    X(vkCreateFramebuffer, IMPL) \
    X(vkDestroyFramebuffer, IMPL) \
    X(vkCreateRenderPass, IMPL) \
    X(vkDestroyRenderPass, IMPL) \
    X(vkGetRenderAreaGranularity, IMPL) \
    X(vkCreateCommandPool, IMPL) \
    X(vkDestroyCommandPool, IMPL) \
    X(vkResetCommandPool, IMPL) \
    X(vkAllocateCommandBuffers, IMPL) \
    X(vkFreeCommandBuffers, IMPL) \
    X(vkBeginCommandBuffer, IMPL) \
    X(vkEndCommandBuffer, IMPL) \
    X(vkResetCommandBuffer, IMPL) \
    X(vkCmdBindPipeline, IMPL) \
    X(vkCmdSetViewport, IMPL) \
    X(vkCmdSetScissor, IMPL) \
    X(vkCmdSetLineWidth, IMPL) \
    X(vkCmdSetDepthBias, IMPL) \
    X(vkCmdSetBlendConstants, IMPL) \
    X(vkCmdSetDepthBounds, IMPL) \
    X(vkCmdSetStencilCompareMask, IMPL) \
    X(vkCmdSetStencilWriteMask, IMPL) \
    X(vkCmdSetStencilReference, IMPL) \
    X(vkCmdBindDescriptorSets, IMPL) \
    X(vkCmdBindIndexBuffer, IMPL) \
    X(vkCmdBindVertexBuffers, IMPL) \
    X(vkCmdDraw, IMPL) \
    X(vkCmdDrawIndexed, IMPL) \
    X(vkCmdDrawIndirect, IMPL) \
    X(vkCmdDrawIndexedIndirect, IMPL) \
    X(vkCmdDispatch, IMPL) \
    X(vkCmdDispatchIndirect, IMPL) \
    X(vkCmdCopyBuffer, IMPL) \
    X(vkCmdCopyImage, IMPL) \
    X(vkCmdBlitImage, IMPL) \
    X(vkCmdCopyBufferToImage, IMPL) \
    X(vkCmdCopyImageToBuffer, IMPL) \
    X(vkCmdUpdateBuffer, IMPL) \
    X(vkCmdFillBuffer, IMPL) \
    X(vkCmdClearColorImage, IMPL) \
    X(vkCmdClearDepthStencilImage, IMPL) \
    X(vkCmdClearAttachments, IMPL) \
    X(vkCmdResolveImage, IMPL) \
    X(vkCmdSetEvent, IMPL) \
    X(vkCmdResetEvent, IMPL) \
    X(vkCmdWaitEvents, IMPL) \
    X(vkCmdPipelineBarrier, IMPL) \
    X(vkCmdBeginQuery, IMPL) \
    X(vkCmdEndQuery, IMPL) \
    X(vkCmdResetQueryPool, IMPL) \
    X(vkCmdWriteTimestamp, IMPL) \
    X(vkCmdCopyQueryPoolResults, IMPL) \
    X(vkCmdPushConstants, IMPL) \
    X(vkCmdBeginRenderPass, IMPL) \
    X(vkCmdNextSubpass, IMPL) \
    X(vkCmdEndRenderPass, IMPL) \
    X(vkCmdExecuteCommands, IMPL) \
    X(vkGetSwapchainGrallocUsageANDROID, IMPL) \
    X(vkAcquireImageANDROID, IMPL) \
    X(vkQueueSignalReleaseImageANDROID, IMPL)
// clang-format on

#endif
