// The main job's demo: plays the Android Vulkan loader. It finds vulkan.halvern through
// hw_get_module, checks the module record, opens "vk0" and shows what the driver offers.
#include <errno.h>
#include <hardware/hwvulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
    std::printf("  [%s] %s\n", ok ? " ok " : "FAIL", what);
    if (!ok) ++g_failures;
}

void ShowLookups(hwvulkan_device_t* device) {
    static const char* const kNames[] = {
        "vkCreateInstance", "vkEnumeratePhysicalDevices", "vkCreateDevice", "vkQueueSubmit",
        "vkCmdDraw", "vkAcquireImageANDROID", "vkCreateSwapchainKHR",
    };
    std::printf("\nCommand lookup (GetInstanceProcAddr):\n");
    for (const char* name : kNames) {
        PFN_vkVoidFunction fn = device->GetInstanceProcAddr(VK_NULL_HANDLE, name);
        std::printf("  %-32s %s\n", name, fn ? "found" : "not offered");
    }
}

}  // namespace

int main() {
    if (!std::getenv(HW_MODULE_PATH_ENV)) setenv(HW_MODULE_PATH_ENV, VKDEMO_MODULE_DIR, 1);
    // The driver's messages go to the Android log; the demo prints its own report.
    if (!std::getenv("ANDROID_LOG_STDERR")) setenv("ANDROID_LOG_STDERR", "0", 1);
    if (!std::getenv("LMCSRV_DEBUG_STDERR")) setenv("LMCSRV_DEBUG_STDERR", "0", 1);

    std::printf("vkdemo: loading the Vulkan hardware module as the Android loader does\n");
    std::printf("  search path: %s\n", std::getenv(HW_MODULE_PATH_ENV));

    const hw_module_t* module = nullptr;
    int rc = hw_get_module(HWVULKAN_HARDWARE_MODULE_ID, &module);
    if (rc != 0 || !module) {
        std::printf("hw_get_module(\"vulkan\") failed: %d (%s)\n", rc, std::strerror(-rc));
        return 1;
    }
    std::printf("\nModule record HMI:\n");
    std::printf("  tag 0x%08X  module API %u.%u  HAL API %u\n", module->tag,
                module->module_api_version >> 8, module->module_api_version & 0xFF,
                module->hal_api_version);
    std::printf("  id \"%s\"  name \"%s\"  author \"%s\"\n", module->id, module->name,
                module->author);
    Check(module->tag == HARDWARE_MODULE_TAG, "tag is HARDWARE_MODULE_TAG");
    Check(std::strcmp(module->id, HWVULKAN_HARDWARE_MODULE_ID) == 0, "id is \"vulkan\"");
    Check(module->module_api_version == HWVULKAN_MODULE_API_VERSION_0_1, "module API 0.1");
    Check(module->dso != nullptr, "loader stored the library handle in dso");

    hw_device_t* bad = nullptr;
    Check(module->methods->open(module, "vk1", &bad) == -EINVAL, "open(\"vk1\") is refused");

    hw_device_t* common = nullptr;
    rc = module->methods->open(module, HWVULKAN_DEVICE_0, &common);
    Check(rc == 0 && common, "open(\"vk0\") gives a device record");
    if (rc != 0 || !common) return 1;
    auto* device = reinterpret_cast<hwvulkan_device_t*>(common);
    Check(common->tag == HARDWARE_DEVICE_TAG, "device tag is HARDWARE_DEVICE_TAG");
    Check(common->version == HWVULKAN_DEVICE_API_VERSION_0_1, "device API 0.1");

    uint32_t count = 99;
    VkResult result = device->EnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::printf("\nInstance extensions: %u (result %d)\n", count, result);

    ShowLookups(device);

    Check(common->close(common) == 0, "close() releases the device record");
    std::printf("\nvkdemo: %s\n", g_failures ? "FAILED" : "done");
    return g_failures ? 1 : 0;
}
