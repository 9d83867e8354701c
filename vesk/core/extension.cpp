// Extension and layer queries. The driver has no instance extensions and no layers.
#include <vulkan/vulkan.h>

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(const char*,
                                                                      uint32_t* pPropertyCount,
                                                                      VkExtensionProperties*) {
    *pPropertyCount = 0;
    return VK_SUCCESS;
}
