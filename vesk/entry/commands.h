/*
 * The one list of the Vulkan commands the driver hands out, in the order the lookups compare
 * them: the Vulkan 1.0 core commands in the order of the Vulkan headers, then the three Android
 * window-system commands. vkGetDeviceProcAddr uses the same list without vkGetInstanceProcAddr.
 *
 * Each entry names the command and what stands behind its forwarding entry:
 *   LOOKUP  - the lookup functions themselves;
 *   BUILT   - the driver's implementation of the same name;
 *   UNBUILT - an implementation that logs "Unimplemented entry point!" and fails with
 *             VK_ERROR_INITIALIZATION_FAILED (void commands only log).
 * A unit that implements a command changes its entry from UNBUILT to BUILT.
 */
#ifndef VESK_ENTRY_COMMANDS_H
#define VESK_ENTRY_COMMANDS_H

#define VESK_COMMAND_COUNT 140

// clang-format off
#define VESK_COMMANDS(X) \
    X(vkGetDeviceProcAddr, LOOKUP) \
    X(vkGetInstanceProcAddr, LOOKUP) \
    X(vkCreateInstance, UNBUILT) \
    X(vkDestroyInstance, UNBUILT) \
    X(vkEnumeratePhysicalDevices, UNBUILT) \
    X(vkGetPhysicalDeviceFeatures, UNBUILT) \
    X(vkGetPhysicalDeviceFormatProperties, BUILT) \
    X(vkGetPhysicalDeviceImageFormatProperties, BUILT) \
    X(vkGetPhysicalDeviceProperties, UNBUILT) \
    X(vkGetPhysicalDeviceQueueFamilyProperties, UNBUILT) \
    X(vkGetPhysicalDeviceMemoryProperties, UNBUILT) \
    X(vkCreateDevice, UNBUILT) \
    X(vkDestroyDevice, UNBUILT) \
    X(vkEnumerateInstanceExtensionProperties, BUILT) \
    X(vkEnumerateDeviceExtensionProperties, UNBUILT) \
    X(vkEnumerateInstanceLayerProperties, UNBUILT) \
    X(vkEnumerateDeviceLayerProperties, UNBUILT) \
    X(vkGetDeviceQueue, UNBUILT) \
    X(vkQueueSubmit, UNBUILT) \
    X(vkQueueWaitIdle, UNBUILT) \
    X(vkDeviceWaitIdle, UNBUILT) \
    X(vkAllocateMemory, UNBUILT) \
    X(vkFreeMemory, UNBUILT) \
    X(vkMapMemory, UNBUILT) \
    X(vkUnmapMemory, UNBUILT) \
    X(vkFlushMappedMemoryRanges, UNBUILT) \
    X(vkInvalidateMappedMemoryRanges, UNBUILT) \
    X(vkGetDeviceMemoryCommitment, UNBUILT) \
    X(vkBindBufferMemory, UNBUILT) \
    X(vkBindImageMemory, UNBUILT) \
    X(vkGetBufferMemoryRequirements, UNBUILT) \
    X(vkGetImageMemoryRequirements, UNBUILT) \
    X(vkGetImageSparseMemoryRequirements, UNBUILT) \
    X(vkGetPhysicalDeviceSparseImageFormatProperties, UNBUILT) \
    X(vkQueueBindSparse, UNBUILT) \
    X(vkCreateFence, UNBUILT) \
    X(vkDestroyFence, UNBUILT) \
    X(vkResetFences, UNBUILT) \
    X(vkGetFenceStatus, UNBUILT) \
    X(vkWaitForFences, UNBUILT) \
    X(vkCreateSemaphore, UNBUILT) \
    X(vkDestroySemaphore, UNBUILT) \
    X(vkCreateEvent, UNBUILT) \
    X(vkDestroyEvent, UNBUILT) \
    X(vkGetEventStatus, UNBUILT) \
    X(vkSetEvent, UNBUILT) \
    X(vkResetEvent, UNBUILT) \
    X(vkCreateQueryPool, UNBUILT) \
    X(vkDestroyQueryPool, UNBUILT) \
    X(vkGetQueryPoolResults, UNBUILT) \
    X(vkCreateBuffer, UNBUILT) \
    X(vkDestroyBuffer, UNBUILT) \
    X(vkCreateBufferView, UNBUILT) \
    X(vkDestroyBufferView, UNBUILT) \
    X(vkCreateImage, UNBUILT) \
    X(vkDestroyImage, UNBUILT) \
    X(vkGetImageSubresourceLayout, UNBUILT) \
    X(vkCreateImageView, UNBUILT) \
    X(vkDestroyImageView, UNBUILT) \
    X(vkCreateShaderModule, UNBUILT) \
    X(vkDestroyShaderModule, UNBUILT) \
    X(vkCreatePipelineCache, UNBUILT) \
    X(vkDestroyPipelineCache, UNBUILT) \
    X(vkGetPipelineCacheData, UNBUILT) \
    X(vkMergePipelineCaches, UNBUILT) \
    X(vkCreateGraphicsPipelines, UNBUILT) \
    X(vkCreateComputePipelines, UNBUILT) \
    X(vkDestroyPipeline, UNBUILT) \
    X(vkCreatePipelineLayout, UNBUILT) \
    X(vkDestroyPipelineLayout, UNBUILT) \
    X(vkCreateSampler, UNBUILT) \
    X(vkDestroySampler, UNBUILT) \
    X(vkCreateDescriptorSetLayout, UNBUILT) \
    X(vkDestroyDescriptorSetLayout, UNBUILT) \
    X(vkCreateDescriptorPool, UNBUILT) \
    X(vkDestroyDescriptorPool, UNBUILT) \
    X(vkResetDescriptorPool, UNBUILT) \
    X(vkAllocateDescriptorSets, UNBUILT) \
    X(vkFreeDescriptorSets, UNBUILT) \
    X(vkUpdateDescriptorSets, UNBUILT) \
    X(vkCreateFramebuffer, UNBUILT) \
    X(vkDestroyFramebuffer, UNBUILT) \
    X(vkCreateRenderPass, UNBUILT) \
    X(vkDestroyRenderPass, UNBUILT) \
    X(vkGetRenderAreaGranularity, UNBUILT) \
    X(vkCreateCommandPool, UNBUILT) \
    X(vkDestroyCommandPool, UNBUILT) \
    X(vkResetCommandPool, UNBUILT) \
    X(vkAllocateCommandBuffers, UNBUILT) \
    X(vkFreeCommandBuffers, UNBUILT) \
    X(vkBeginCommandBuffer, UNBUILT) \
    X(vkEndCommandBuffer, UNBUILT) \
    X(vkResetCommandBuffer, UNBUILT) \
    X(vkCmdBindPipeline, UNBUILT) \
    X(vkCmdSetViewport, UNBUILT) \
    X(vkCmdSetScissor, UNBUILT) \
    X(vkCmdSetLineWidth, UNBUILT) \
    X(vkCmdSetDepthBias, UNBUILT) \
    X(vkCmdSetBlendConstants, UNBUILT) \
    X(vkCmdSetDepthBounds, UNBUILT) \
    X(vkCmdSetStencilCompareMask, UNBUILT) \
    X(vkCmdSetStencilWriteMask, UNBUILT) \
    X(vkCmdSetStencilReference, UNBUILT) \
    X(vkCmdBindDescriptorSets, UNBUILT) \
    X(vkCmdBindIndexBuffer, UNBUILT) \
    X(vkCmdBindVertexBuffers, UNBUILT) \
    X(vkCmdDraw, UNBUILT) \
    X(vkCmdDrawIndexed, UNBUILT) \
    X(vkCmdDrawIndirect, UNBUILT) \
    X(vkCmdDrawIndexedIndirect, UNBUILT) \
    X(vkCmdDispatch, UNBUILT) \
    X(vkCmdDispatchIndirect, UNBUILT) \
    X(vkCmdCopyBuffer, UNBUILT) \
    X(vkCmdCopyImage, UNBUILT) \
    X(vkCmdBlitImage, UNBUILT) \
    X(vkCmdCopyBufferToImage, UNBUILT) \
    X(vkCmdCopyImageToBuffer, UNBUILT) \
    X(vkCmdUpdateBuffer, UNBUILT) \
    X(vkCmdFillBuffer, UNBUILT) \
    X(vkCmdClearColorImage, UNBUILT) \
    X(vkCmdClearDepthStencilImage, UNBUILT) \
    X(vkCmdClearAttachments, UNBUILT) \
    X(vkCmdResolveImage, UNBUILT) \
    X(vkCmdSetEvent, UNBUILT) \
    X(vkCmdResetEvent, UNBUILT) \
    X(vkCmdWaitEvents, UNBUILT) \
    X(vkCmdPipelineBarrier, UNBUILT) \
    X(vkCmdBeginQuery, UNBUILT) \
    X(vkCmdEndQuery, UNBUILT) \
    X(vkCmdResetQueryPool, UNBUILT) \
    X(vkCmdWriteTimestamp, UNBUILT) \
    X(vkCmdCopyQueryPoolResults, UNBUILT) \
    X(vkCmdPushConstants, UNBUILT) \
    X(vkCmdBeginRenderPass, UNBUILT) \
    X(vkCmdNextSubpass, UNBUILT) \
    X(vkCmdEndRenderPass, UNBUILT) \
    X(vkCmdExecuteCommands, UNBUILT) \
    X(vkGetSwapchainGrallocUsageANDROID, UNBUILT) \
    X(vkAcquireImageANDROID, UNBUILT) \
    X(vkQueueSignalReleaseImageANDROID, UNBUILT)
// clang-format on

#endif
