// Test-only adapter that lets the Khronos Vulkan loader load vulkan.halvern the way the Android
// loader does: it loads the library, finds HMI, opens "vk0" and answers the loader's ICD entry
// points by forwarding name lookups to the device record. Never shipped.
#include <dlfcn.h>
#include <hardware/hwvulkan.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#define ADAPTER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

hwvulkan_device_t* g_device = nullptr;

hwvulkan_device_t* OpenDriver() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* path = std::getenv("VESK_ICD_DRIVER");
        void* handle = dlopen(path ? path : VULKAN_HALVERN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        auto* module = static_cast<hw_module_t*>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
        if (!module || module->tag != HARDWARE_MODULE_TAG ||
            std::strcmp(module->id, HWVULKAN_HARDWARE_MODULE_ID) != 0) {
            return;
        }
        module->dso = handle;
        hw_device_t* common = nullptr;
        if (module->methods->open(module, HWVULKAN_DEVICE_0, &common) != 0) return;
        g_device = reinterpret_cast<hwvulkan_device_t*>(common);
    });
    return g_device;
}

// The loader never says goodbye: close the device record when the process unloads the adapter.
__attribute__((destructor)) void CloseDriver() {
    if (g_device) g_device->common.close(&g_device->common);
    g_device = nullptr;
}

}  // namespace

// Interface 4: the loader hands a 1.0 driver an application version of 1.0.
ADAPTER_EXPORT VkResult vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* pVersion) {
    if (*pVersion > 4) *pVersion = 4;
    return OpenDriver() ? VK_SUCCESS : VK_ERROR_INCOMPATIBLE_DRIVER;
}

ADAPTER_EXPORT PFN_vkVoidFunction vk_icdGetInstanceProcAddr(VkInstance instance, const char* pName) {
    hwvulkan_device_t* device = OpenDriver();
    return device ? device->GetInstanceProcAddr(instance, pName) : nullptr;
}
