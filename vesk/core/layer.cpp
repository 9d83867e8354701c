// Layer queries: the driver has no layers.
#include <vulkan/vulkan.h>

// Both queries write a count of 0 and return VK_SUCCESS, for the sizing call and the filling call
// alike; the properties array is never touched, so it may be NULL.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(uint32_t* pPropertyCount,
                                                                  VkLayerProperties*) {
    *pPropertyCount = 0;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceLayerProperties(VkPhysicalDevice,
                                                                uint32_t* pPropertyCount,
                                                                VkLayerProperties*) {
    *pPropertyCount = 0;
    return VK_SUCCESS;
}
