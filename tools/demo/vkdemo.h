// The Vulkan part of the demo: what its two units share. vkdemo.cpp loads the driver as the
// Android loader does and makes the instance and device; vkdemo_scene.cpp creates the pipelines
// from SPIR-V through a pipeline cache, records the draws and dispatches and shows the kicks.
#ifndef TOOLS_DEMO_VKDEMO_H
#define TOOLS_DEMO_VKDEMO_H

#include <vulkan/vulkan.h>

#include "demo_report.h"

// The device-level commands the scene uses, looked up once through vkGetDeviceProcAddr.
#define VKDEMO_DEVICE_COMMANDS(X)                                                                                  \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements)   \
    X(vkAllocateMemory) X(vkFreeMemory) X(vkBindBufferMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateImage)     \
    X(vkDestroyImage) X(vkGetImageMemoryRequirements) X(vkBindImageMemory) X(vkCreateImageView)                    \
    X(vkDestroyImageView) X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer)                      \
    X(vkDestroyFramebuffer) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout)                         \
    X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool)      \
    X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateShaderModule) X(vkDestroyShaderModule)         \
    X(vkCreatePipelineCache) X(vkDestroyPipelineCache) X(vkGetPipelineCacheData) X(vkCreateGraphicsPipelines)      \
    X(vkCreateComputePipelines) X(vkDestroyPipeline) X(vkCreateCommandPool) X(vkDestroyCommandPool)                \
    X(vkAllocateCommandBuffers) X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkCmdBeginRenderPass)              \
    X(vkCmdEndRenderPass) X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets) X(vkCmdBindVertexBuffers)                \
    X(vkCmdBindIndexBuffer) X(vkCmdPushConstants) X(vkCmdSetLineWidth) X(vkCmdDraw) X(vkCmdDrawIndexed)           \
    X(vkCmdDrawIndirect) X(vkCmdDispatch) X(vkCmdDispatchIndirect) X(vkCreateFence) X(vkDestroyFence)              \
    X(vkQueueSubmit) X(vkWaitForFences) X(vkDeviceWaitIdle)

struct DeviceCommands {
#define VKDEMO_MEMBER(name) PFN_##name name = nullptr;
    VKDEMO_DEVICE_COMMANDS(VKDEMO_MEMBER)
#undef VKDEMO_MEMBER
    // False when a command is not offered.
    bool Load(PFN_vkGetDeviceProcAddr gdpa, VkDevice device) {
        bool ok = true;
#define VKDEMO_LOAD(name)                                                   \
    name = reinterpret_cast<PFN_##name>(gdpa(device, #name));              \
    ok = ok && name != nullptr;
        VKDEMO_DEVICE_COMMANDS(VKDEMO_LOAD)
#undef VKDEMO_LOAD
        return ok;
    }
};

// What the physical device reports and what the logical device enabled of it: the scene asks for
// nothing beyond these (features, limits, format features).
struct DeviceOffer {
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceFeatures features{};  // as reported
    VkPhysicalDeviceFeatures enabled{};   // as given to vkCreateDevice
    VkPhysicalDeviceMemoryProperties memory{};
    PFN_vkGetPhysicalDeviceFormatProperties formatProperties = nullptr;
};

// Creates the scene's pipelines, records and submits its draws and dispatches on the queue, shows
// the kicks the trace holds, and destroys what it made. Each step is reported through demo::Check.
void ShowScene(const DeviceCommands& vk, VkDevice device, VkQueue queue, const DeviceOffer& offer,
               const demo::KickTrace& trace);

#endif
