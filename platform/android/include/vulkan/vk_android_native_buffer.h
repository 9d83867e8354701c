/*
 * The Android window-system extension of Vulkan drivers (VK_ANDROID_native_buffer): the three
 * commands a driver offers the platform's swapchain and the image-creation record that carries a
 * gralloc buffer.
 */
#ifndef VK_ANDROID_NATIVE_BUFFER_H
#define VK_ANDROID_NATIVE_BUFFER_H

#include <vulkan/vulkan.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives a driver and the platform's swapchain one set of declarations for passing gralloc buffers
   and their fences. The swapchain first asks which usage bits to allocate with, then chains the
   buffer record into image creation. For each frame it acquires the image before rendering and
   queues a release afterwards, with sync fence descriptors carrying the ordering across. */
#define VK_ANDROID_native_buffer 1
#define VK_ANDROID_NATIVE_BUFFER_SPEC_VERSION 5
#define VK_ANDROID_NATIVE_BUFFER_EXTENSION_NAME "VK_ANDROID_native_buffer"
/* Follows Vulkan's extension numbering, 1000000000 + (11 - 1) * 1000 + 0 for the first value of
   extension 11. */
#define VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID ((VkStructureType)1000010000)

struct native_handle;

typedef struct VkNativeBufferANDROID {
    VkStructureType sType;
    const void* pNext;
    const struct native_handle* handle;
    /* Counted in pixels, not bytes, as the allocator reports it: gralloc.cpp returns 6 for a width
       of 5. */
    int stride;
    int format;
    int usage;
} VkNativeBufferANDROID;

typedef VkResult(VKAPI_PTR* PFN_vkGetSwapchainGrallocUsageANDROID)(VkDevice device, VkFormat format,
                                                                   VkImageUsageFlags imageUsage,
                                                                   int* grallocUsage);
/* A nativeFenceFd of -1 means there is nothing to wait for; otherwise the driver takes over the
   descriptor. */
typedef VkResult(VKAPI_PTR* PFN_vkAcquireImageANDROID)(VkDevice device, VkImage image,
                                                       int nativeFenceFd, VkSemaphore semaphore,
                                                       VkFence fence);
/* Writes a descriptor the caller then owns, or -1 when the work has already finished. */
typedef VkResult(VKAPI_PTR* PFN_vkQueueSignalReleaseImageANDROID)(
    VkQueue queue, uint32_t waitSemaphoreCount, const VkSemaphore* pWaitSemaphores, VkImage image,
    int* pNativeFenceFd);

VKAPI_ATTR VkResult VKAPI_CALL vkGetSwapchainGrallocUsageANDROID(VkDevice device, VkFormat format,
                                                                 VkImageUsageFlags imageUsage,
                                                                 int* grallocUsage);
VKAPI_ATTR VkResult VKAPI_CALL vkAcquireImageANDROID(VkDevice device, VkImage image,
                                                     int nativeFenceFd, VkSemaphore semaphore,
                                                     VkFence fence);
VKAPI_ATTR VkResult VKAPI_CALL vkQueueSignalReleaseImageANDROID(VkQueue queue,
                                                                uint32_t waitSemaphoreCount,
                                                                const VkSemaphore* pWaitSemaphores,
                                                                VkImage image, int* pNativeFenceFd);

#ifdef __cplusplus
}
#endif

#endif
