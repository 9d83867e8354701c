// Extension queries and the check of requested extension names. The driver has no instance
// extensions; its device extensions are the three of the table below.
#include <cstring>

#include "core/init.h"

// The set of extensions the driver offers lives in one place, and both the reporting and the
// checking of names read it. vkEnumerateDeviceExtensionProperties copies the device table out, and
// ValidateDeviceExtensions tests requested names against the same rows. The instance side has no
// table, so it reports a count of zero and refuses every name asked for.
#define VESK_SOURCE_PATH "vesk/core/extension"

namespace {

const VkExtensionProperties kDeviceExtensions[] = {
    {"VK_VLT_filter_cubic", 1},
    {"VK_KHR_sampler_mirror_clamp_to_edge", 1},
    {"VK_ANDROID_native_buffer", 5},
};
constexpr uint32_t kDeviceExtensionCount = sizeof(kDeviceExtensions) / sizeof(kDeviceExtensions[0]);

// Stops at the first name that matches no row, logging it. The match is exact and case-sensitive.
// With a count of zero ppszNames is not read and the check succeeds.
VkResult Validate(const VkExtensionProperties* psTable, uint32_t ui32TableCount, uint32_t ui32Count,
                  const char* const* ppszNames) {
    for (uint32_t i = 0; i < ui32Count; ++i) {
        bool bKnown = false;
        for (uint32_t t = 0; t < ui32TableCount && !bKnown; ++t) {
            bKnown = std::strcmp(ppszNames[i], psTable[t].extensionName) == 0;
        }
        if (!bKnown) {
            VESK_ERROR("Invalid extension: %s\n", ppszNames[i]);
            return VK_ERROR_EXTENSION_NOT_PRESENT;
        }
    }
    return VK_SUCCESS;
}

}  // namespace

VkResult ValidateDeviceExtensions(uint32_t ui32Count, const char* const* ppszNames) {
    return Validate(kDeviceExtensions, kDeviceExtensionCount, ui32Count, ppszNames);
}

VkResult ValidateInstanceExtensions(uint32_t ui32Count, const char* const* ppszNames) {
    // The null table goes with a row count of 0, so the inner loop of Validate never dereferences
    // it.
    return Validate(nullptr, 0, ui32Count, ppszNames);
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(const char*,
                                                                      uint32_t* pPropertyCount,
                                                                      VkExtensionProperties*) {
    *pPropertyCount = 0;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(
    VkPhysicalDevice, const char*, uint32_t* pPropertyCount, VkExtensionProperties* pProperties) {
    if (!pProperties) {
        *pPropertyCount = kDeviceExtensionCount;
        return VK_SUCCESS;
    }
    // Room for 2 rows copies 2 and returns VK_INCOMPLETE; room for 5 copies all 3, writes back 3
    // and returns VK_SUCCESS.
    const uint32_t ui32Limit =
        *pPropertyCount < kDeviceExtensionCount ? *pPropertyCount : kDeviceExtensionCount;
    uint32_t ui32Copied = 0;
    while (ui32Copied < ui32Limit) {
        pProperties[ui32Copied] = kDeviceExtensions[ui32Copied];
        ++ui32Copied;
    }
    *pPropertyCount = ui32Copied;
    return ui32Copied < kDeviceExtensionCount ? VK_INCOMPLETE : VK_SUCCESS;
}
