/*
 * The one list of the Vulkan commands the driver hands out, in the order the lookups compare
 * them: the Vulkan 1.0 core commands in the order of the Vulkan headers, then the three Android
 * window-system commands. vkGetDeviceProcAddr uses the same list without vkGetInstanceProcAddr.
 *
 * Each entry names the command and what stands behind its forwarding entry:
 *   LOOKUP  - the lookup functions themselves;
 *   BUILT   - the driver's implementation of the same name.
 */
#ifndef VESK_ENTRY_COMMANDS_H
#define VESK_ENTRY_COMMANDS_H

#define VESK_COMMAND_COUNT 140

// clang-format off
#define VESK_COMMANDS(X) \
    X(vkGetDeviceProcAddr, LOOKUP) \
    X(vkGetInstanceProcAddr, LOOKUP) \
    X(vkCreateInstance, BUILT) \
    X(vkDestroyInstance, BUILT) \
    X(vkEnumeratePhysicalDevices, BUILT) \
    X(vkGetPhysicalDeviceFeatures, BUILT) \
    X(vkGetPhysicalDeviceFormatProperties, BUILT) \
    X(vkGetPhysicalDeviceImageFormatProperties, BUILT) \
    X(vkGetPhysicalDeviceProperties, BUILT) \
    X(vkGetPhysicalDeviceQueueFamilyProperties, BUILT) \
    X(vkGetPhysicalDeviceMemoryProperties, BUILT) \
    X(vkCreateDevice, BUILT) \
    X(vkDestroyDevice, BUILT) \
    X(vkEnumerateInstanceExtensionProperties, BUILT) \
    X(vkEnumerateDeviceExtensionProperties, BUILT) \
    X(vkEnumerateInstanceLayerProperties, BUILT) \
    X(vkEnumerateDeviceLayerProperties, BUILT) \
    X(vkGetDeviceQueue, BUILT) \
    X(vkQueueSubmit, BUILT) \
    X(vkQueueWaitIdle, BUILT) \
    X(vkDeviceWaitIdle, BUILT) \
    X(vkAllocateMemory, BUILT) \
    X(vkFreeMemory, BUILT) \
    X(vkMapMemory, BUILT) \
    X(vkUnmapMemory, BUILT) \
    X(vkFlushMappedMemoryRanges, BUILT) \
    X(vkInvalidateMappedMemoryRanges, BUILT) \
    X(vkGetDeviceMemoryCommitment, BUILT) \
    X(vkBindBufferMemory, BUILT) \
    X(vkBindImageMemory, BUILT) \
    X(vkGetBufferMemoryRequirements, BUILT) \
    X(vkGetImageMemoryRequirements, BUILT) \
    X(vkGetImageSparseMemoryRequirements, BUILT) \
    X(vkGetPhysicalDeviceSparseImageFormatProperties, BUILT) \
    X(vkQueueBindSparse, BUILT) \
    X(vkCreateFence, BUILT) \
    X(vkDestroyFence, BUILT) \
    X(vkResetFences, BUILT) \
    X(vkGetFenceStatus, BUILT) \
    X(vkWaitForFences, BUILT) \
    X(vkCreateSemaphore, BUILT) \
    X(vkDestroySemaphore, BUILT) \
    X(vkCreateEvent, BUILT) \
    X(vkDestroyEvent, BUILT) \
    X(vkGetEventStatus, BUILT) \
    X(vkSetEvent, BUILT) \
    X(vkResetEvent, BUILT) \
    X(vkCreateQueryPool, BUILT) \
    X(vkDestroyQueryPool, BUILT) \
    X(vkGetQueryPoolResults, BUILT) \
    X(vkCreateBuffer, BUILT) \
    X(vkDestroyBuffer, BUILT) \
    X(vkCreateBufferView, BUILT) \
    X(vkDestroyBufferView, BUILT) \
    X(vkCreateImage, BUILT) \
    X(vkDestroyImage, BUILT) \
    X(vkGetImageSubresourceLayout, BUILT) \
    X(vkCreateImageView, BUILT) \
    X(vkDestroyImageView, BUILT) \
    X(vkCreateShaderModule, BUILT) \
    X(vkDestroyShaderModule, BUILT) \
    X(vkCreatePipelineCache, BUILT) \
    X(vkDestroyPipelineCache, BUILT) \
    X(vkGetPipelineCacheData, BUILT) \
    X(vkMergePipelineCaches, BUILT) \
    X(vkCreateGraphicsPipelines, BUILT) \
    X(vkCreateComputePipelines, BUILT) \
    X(vkDestroyPipeline, BUILT) \
    X(vkCreatePipelineLayout, BUILT) \
    X(vkDestroyPipelineLayout, BUILT) \
    X(vkCreateSampler, BUILT) \
    X(vkDestroySampler, BUILT) \
    X(vkCreateDescriptorSetLayout, BUILT) \
    X(vkDestroyDescriptorSetLayout, BUILT) \
    X(vkCreateDescriptorPool, BUILT) \
    X(vkDestroyDescriptorPool, BUILT) \
    X(vkResetDescriptorPool, BUILT) \
    X(vkAllocateDescriptorSets, BUILT) \
    X(vkFreeDescriptorSets, BUILT) \
    X(vkUpdateDescriptorSets, BUILT) \
    X(vkCreateFramebuffer, BUILT) \
    X(vkDestroyFramebuffer, BUILT) \
    X(vkCreateRenderPass, BUILT) \
    X(vkDestroyRenderPass, BUILT) \
    X(vkGetRenderAreaGranularity, BUILT) \
    X(vkCreateCommandPool, BUILT) \
    X(vkDestroyCommandPool, BUILT) \
    X(vkResetCommandPool, BUILT) \
    X(vkAllocateCommandBuffers, BUILT) \
    X(vkFreeCommandBuffers, BUILT) \
    X(vkBeginCommandBuffer, BUILT) \
    X(vkEndCommandBuffer, BUILT) \
    X(vkResetCommandBuffer, BUILT) \
    X(vkCmdBindPipeline, BUILT) \
    X(vkCmdSetViewport, BUILT) \
    X(vkCmdSetScissor, BUILT) \
    X(vkCmdSetLineWidth, BUILT) \
    X(vkCmdSetDepthBias, BUILT) \
    X(vkCmdSetBlendConstants, BUILT) \
    X(vkCmdSetDepthBounds, BUILT) \
    X(vkCmdSetStencilCompareMask, BUILT) \
    X(vkCmdSetStencilWriteMask, BUILT) \
    X(vkCmdSetStencilReference, BUILT) \
    X(vkCmdBindDescriptorSets, BUILT) \
    X(vkCmdBindIndexBuffer, BUILT) \
    X(vkCmdBindVertexBuffers, BUILT) \
    X(vkCmdDraw, BUILT) \
    X(vkCmdDrawIndexed, BUILT) \
    X(vkCmdDrawIndirect, BUILT) \
    X(vkCmdDrawIndexedIndirect, BUILT) \
    X(vkCmdDispatch, BUILT) \
    X(vkCmdDispatchIndirect, BUILT) \
    X(vkCmdCopyBuffer, BUILT) \
    X(vkCmdCopyImage, BUILT) \
    X(vkCmdBlitImage, BUILT) \
    X(vkCmdCopyBufferToImage, BUILT) \
    X(vkCmdCopyImageToBuffer, BUILT) \
    X(vkCmdUpdateBuffer, BUILT) \
    X(vkCmdFillBuffer, BUILT) \
    X(vkCmdClearColorImage, BUILT) \
    X(vkCmdClearDepthStencilImage, BUILT) \
    X(vkCmdClearAttachments, BUILT) \
    X(vkCmdResolveImage, BUILT) \
    X(vkCmdSetEvent, BUILT) \
    X(vkCmdResetEvent, BUILT) \
    X(vkCmdWaitEvents, BUILT) \
    X(vkCmdPipelineBarrier, BUILT) \
    X(vkCmdBeginQuery, BUILT) \
    X(vkCmdEndQuery, BUILT) \
    X(vkCmdResetQueryPool, BUILT) \
    X(vkCmdWriteTimestamp, BUILT) \
    X(vkCmdCopyQueryPoolResults, BUILT) \
    X(vkCmdPushConstants, BUILT) \
    X(vkCmdBeginRenderPass, BUILT) \
    X(vkCmdNextSubpass, BUILT) \
    X(vkCmdEndRenderPass, BUILT) \
    X(vkCmdExecuteCommands, BUILT) \
    X(vkGetSwapchainGrallocUsageANDROID, BUILT) \
    X(vkAcquireImageANDROID, BUILT) \
    X(vkQueueSignalReleaseImageANDROID, BUILT)
// clang-format on

#endif
