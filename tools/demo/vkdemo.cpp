// The Vulkan part of the demo. It plays the Android Vulkan loader: hw_get_module finds
// vulkan.halvern, the demo checks the module record, opens "vk0", and reaches every command
// through the device record's GetInstanceProcAddr and then vkGetDeviceProcAddr, as an application
// behind that loader would. It shows the instance and physical device, makes a logical device and
// hands it to the scene (vkdemo_scene.cpp).
#include <errno.h>
#include <hardware/hwvulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo_report.h"
#include "vkdemo.h"

using demo::Check;

namespace {

// Each query passes VK_NULL_HANDLE, so the output shows what the driver resolves before an
// instance exists. The result is only printed and not passed to Check, so a name that is not
// offered does not count as a failure.
void ShowLookups(hwvulkan_device_t* device) {
    static const char* const kNames[] = {
        "vkCreateInstance", "vkEnumeratePhysicalDevices", "vkCreateDevice", "vkQueueSubmit",
        "vkCmdDraw", "vkAcquireImageANDROID", "vkCreateSwapchainKHR",
    };
    demo::Section("Command lookup (GetInstanceProcAddr)");
    for (const char* name : kNames) {
        PFN_vkVoidFunction fn = device->GetInstanceProcAddr(VK_NULL_HANDLE, name);
        std::printf("  %-32s %s\n", name, fn ? "found" : "not offered");
    }
}

// The cast is unchecked: Pfn has to be the PFN_ type that belongs to the command called name,
// since the compiler cannot compare the two. A command that is not offered comes back as a null
// Pfn.
template <typename Pfn>
Pfn Lookup(hwvulkan_device_t* device, VkInstance instance, const char* name) {
    return reinterpret_cast<Pfn>(device->GetInstanceProcAddr(instance, name));
}

// The logical device: one queue, the one feature the scene can use when the device offers it
// (wide lines), the device-level commands through vkGetDeviceProcAddr, the scene.
void ShowDevice(hwvulkan_device_t* device, VkInstance instance, DeviceOffer offer, const demo::KickTrace& trace) {
    demo::Section("Logical device");
    auto createDevice = Lookup<PFN_vkCreateDevice>(device, instance, "vkCreateDevice");
    auto gdpa = Lookup<PFN_vkGetDeviceProcAddr>(device, instance, "vkGetDeviceProcAddr");
    float priority = 1.0f;
    // Asks for one queue of family 0, the same pair of indices vkGetDeviceQueue uses below. The
    // struct holds only the address of priority, which therefore has to stay alive until
    // createDevice returns.
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    // offer is passed by value, so these writes stay in this function's copy. Clearing all of
    // enabled first and then copying one field means a device that reports many features still
    // gets at most wideLines, and never a feature it did not report.
    offer.enabled = VkPhysicalDeviceFeatures{};
    offer.enabled.wideLines = offer.features.wideLines;
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queueInfo, 0, nullptr, 0,
                                  nullptr, &offer.enabled};
    VkDevice logical = VK_NULL_HANDLE;
    // The && order matters: a missing command ends the test before createDevice is called through
    // a null pointer. On failure there is no device to destroy, so the function can simply return.
    if (!Check(createDevice && gdpa && createDevice(offer.gpu, &deviceInfo, nullptr, &logical) == VK_SUCCESS,
               "vkCreateDevice with one queue%s", offer.enabled.wideLines ? " and wide lines" : "")) {
        return;
    }
    DeviceCommands vk;
    // Load goes on through the whole list after a miss, so when it returns false other pointers
    // may still be set. That is why vkDestroyDevice is tested separately at the end.
    if (Check(vk.Load(gdpa, logical), "vkGetDeviceProcAddr finds every command the scene uses")) {
        VkQueue queue = VK_NULL_HANDLE;
        vk.vkGetDeviceQueue(logical, 0, 0, &queue);
        if (Check(queue != VK_NULL_HANDLE, "vkGetDeviceQueue gives the queue")) ShowScene(vk, logical, queue, offer, trace);
    }
    // Runs on the failed-lookup path too, so the logical device does not outlive this function. It
    // has to come after ShowScene, whose objects belong to this device.
    if (vk.vkDestroyDevice) vk.vkDestroyDevice(logical, nullptr);
}

void ShowInstance(hwvulkan_device_t* device, const demo::KickTrace& trace) {
    demo::Section("Instance and physical device");
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "vkdemo", 1, nullptr, 0,
                          VK_MAKE_VERSION(1, 0, 0)};
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, &app, 0, nullptr, 0, nullptr};
    VkInstance instance = VK_NULL_HANDLE;
    // Everything below needs a live instance, for the lookups as well as the calls, so a failure
    // ends this part here.
    if (!Check(device->CreateInstance(&info, nullptr, &instance) == VK_SUCCESS, "vkCreateInstance (API 1.0.0)")) {
        return;
    }
    // A copy that differs only in apiVersion, so a refusal can be put down to the version alone.
    // The copied create info still points at app, so pApplicationInfo has to be redirected to
    // newer.
    VkApplicationInfo newer = app;
    newer.apiVersion = VK_MAKE_VERSION(1, 1, 0);
    VkInstanceCreateInfo newerInfo = info;
    newerInfo.pApplicationInfo = &newer;
    VkInstance refused = VK_NULL_HANDLE;
    Check(device->CreateInstance(&newerInfo, nullptr, &refused) == VK_ERROR_INCOMPATIBLE_DRIVER,
          "vkCreateInstance (API 1.1.0) is refused as incompatible");

    auto enumerate = Lookup<PFN_vkEnumeratePhysicalDevices>(device, instance, "vkEnumeratePhysicalDevices");
    auto properties = Lookup<PFN_vkGetPhysicalDeviceProperties>(device, instance, "vkGetPhysicalDeviceProperties");
    auto features = Lookup<PFN_vkGetPhysicalDeviceFeatures>(device, instance, "vkGetPhysicalDeviceFeatures");
    auto memory = Lookup<PFN_vkGetPhysicalDeviceMemoryProperties>(device, instance,
                                                                  "vkGetPhysicalDeviceMemoryProperties");
    auto formats = Lookup<PFN_vkGetPhysicalDeviceFormatProperties>(device, instance,
                                                                   "vkGetPhysicalDeviceFormatProperties");
    auto queues = Lookup<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        device, instance, "vkGetPhysicalDeviceQueueFamilyProperties");
    auto extensions = Lookup<PFN_vkEnumerateDeviceExtensionProperties>(
        device, instance, "vkEnumerateDeviceExtensionProperties");
    auto destroy = Lookup<PFN_vkDestroyInstance>(device, instance, "vkDestroyInstance");

    // On input count is the capacity of the output, on return the number written. A driver with
    // two devices would answer VK_INCOMPLETE and one with none would set count to 0, so the check
    // passes only for exactly one.
    uint32_t count = 1;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    if (Check(enumerate(instance, &count, &gpu) == VK_SUCCESS && count == 1, "one physical device")) {
        DeviceOffer offer;
        offer.gpu = gpu;
        offer.formatProperties = formats;
        // p, and m further down, are references into offer, so each query fills the record that
        // ShowDevice and the scene receive while its values are being printed.
        VkPhysicalDeviceProperties& p = offer.properties;
        properties(gpu, &p);
        std::printf("  %s  (vendor 0x%04X, device 0x%08X, API %u.%u.%u, driver 0x%08X)\n", p.deviceName,
                    p.vendorID, p.deviceID, VK_VERSION_MAJOR(p.apiVersion), VK_VERSION_MINOR(p.apiVersion),
                    VK_VERSION_PATCH(p.apiVersion), p.driverVersion);
        // The UUID is a 16-byte array with no promised terminator; the precision in %.16s keeps
        // printf from reading past it.
        std::printf("  pipeline-cache UUID text \"%.16s\"\n", reinterpret_cast<const char*>(p.pipelineCacheUUID));
        std::printf("  max 2D image %u, max viewports %u, max compute work-group %u x %u x %u, line widths %g to %g\n",
                    p.limits.maxImageDimension2D, p.limits.maxViewports, p.limits.maxComputeWorkGroupSize[0],
                    p.limits.maxComputeWorkGroupSize[1], p.limits.maxComputeWorkGroupSize[2],
                    p.limits.lineWidthRange[0], p.limits.lineWidthRange[1]);
        features(gpu, &offer.features);
        // VkPhysicalDeviceFeatures consists solely of VkBool32 members, so it can be counted as an
        // array. Its 55 members of 4 bytes make 220 bytes, and the division gives 55 entries.
        const VkBool32* bits = reinterpret_cast<const VkBool32*>(&offer.features);
        uint32_t enabled = 0;
        for (size_t i = 0; i < sizeof(offer.features) / sizeof(VkBool32); ++i) enabled += bits[i] == VK_TRUE;
        std::printf("  features: %u of %zu (wide lines %s)\n", enabled, sizeof(offer.features) / sizeof(VkBool32),
                    offer.features.wideLines ? "on" : "off");
        VkPhysicalDeviceMemoryProperties& m = offer.memory;
        memory(gpu, &m);
        // Only the first type's flags and the first heap's size are printed. The shift by 20 turns
        // bytes into MiB: 1073741824 bytes become 1024.
        std::printf("  memory: %u type(s) (flags 0x%X), %u heap(s) of %llu MiB\n", m.memoryTypeCount,
                    m.memoryTypes[0].propertyFlags, m.memoryHeapCount,
                    static_cast<unsigned long long>(m.memoryHeaps[0].size >> 20));
        VkQueueFamilyProperties q;
        // count has to be set again before each query because the previous one overwrote it. Here
        // it limits the driver to the single record q can hold.
        count = 1;
        queues(gpu, &count, &q);
        std::printf("  queue family: flags 0x%X, %u queue(s)\n", q.queueFlags, q.queueCount);
        VkExtensionProperties e[3];
        // Three is the size of e. The driver lowers count to what it wrote, so the loop prints
        // just the filled entries, and a longer list would be cut off at three.
        count = 3;
        extensions(gpu, nullptr, &count, e);
        for (uint32_t i = 0; i < count; ++i) {
            std::printf("  device extension %s (revision %u)\n", e[i].extensionName, e[i].specVersion);
        }
        ShowDevice(device, instance, offer, trace);
    }
    // Reached whether or not the device check passed. ShowDevice has already destroyed its logical
    // device by then, as Vulkan requires before the instance goes.
    destroy(instance, nullptr);
}

}  // namespace

int main() {
    // A path already in the environment wins, so another build of the driver can be tried without
    // recompiling. The variable has to be in place before hw_get_module runs.
    if (!std::getenv(HW_MODULE_PATH_ENV)) setenv(HW_MODULE_PATH_ENV, VKDEMO_MODULE_DIR, 1);
    // The driver's messages go to the Android log; the demo prints its own report.
    if (!std::getenv("ANDROID_LOG_STDERR")) setenv("ANDROID_LOG_STDERR", "0", 1);
    if (!std::getenv("LMCSRV_DEBUG_STDERR")) setenv("LMCSRV_DEBUG_STDERR", "0", 1);
    const demo::KickTrace trace("vkdemo");

    demo::Heading("vulkan.halvern", "the Vulkan driver, loaded as the Android loader loads it");
    std::printf("  module search path: %s\n", demo::Shown(std::getenv(HW_MODULE_PATH_ENV)).c_str());
    const hw_module_t* module = nullptr;
    // Failure is reported as a negative errno value, hence strerror(-rc) below: -2 prints the text
    // for ENOENT. A zero rc with a null module fails the check as well, without a text.
    int rc = hw_get_module(HWVULKAN_HARDWARE_MODULE_ID, &module);
    if (!Check(rc == 0 && module, "hw_get_module(\"vulkan\") finds the module%s%s", rc ? ": " : "",
               rc ? std::strerror(-rc) : "")) {
        return demo::Finish("vulkan.halvern");
    }
    demo::Section("Module record HMI");
    // The module version keeps the major number in the high byte and the minor in the low byte:
    // 0x0001 splits into 0 and 1 and prints as 0.1.
    std::printf("  tag 0x%08X  module API %u.%u  HAL API %u\n", module->tag, module->module_api_version >> 8,
                module->module_api_version & 0xFF, module->hal_api_version);
    std::printf("  id \"%s\"  name \"%s\"  author \"%s\"\n", module->id, module->name, module->author);
    Check(module->tag == HARDWARE_MODULE_TAG, "tag is HARDWARE_MODULE_TAG");
    Check(std::strcmp(module->id, HWVULKAN_HARDWARE_MODULE_ID) == 0, "id is \"vulkan\"");
    Check(module->module_api_version == HWVULKAN_MODULE_API_VERSION_0_1, "module API 0.1");
    Check(module->dso != nullptr, "the loader stored the library handle in dso");

    hw_device_t* bad = nullptr;
    Check(module->methods->open(module, "vk1", &bad) == -EINVAL, "open(\"vk1\") is refused");
    hw_device_t* common = nullptr;
    rc = module->methods->open(module, HWVULKAN_DEVICE_0, &common);
    if (!Check(rc == 0 && common, "open(\"vk0\") gives a device record")) return demo::Finish("vulkan.halvern");
    // Valid because the hw_device_t record is the first member of hwvulkan_device_t, so both
    // pointers hold the same address.
    auto* device = reinterpret_cast<hwvulkan_device_t*>(common);
    Check(common->tag == HARDWARE_DEVICE_TAG, "device tag is HARDWARE_DEVICE_TAG");
    Check(common->version == HWVULKAN_DEVICE_API_VERSION_0_1, "device API 0.1");

    // 99 is a marker the driver has to overwrite. If the call returned success without touching
    // count, the check would still fail. The null array asks for the number alone.
    uint32_t count = 99;
    VkResult result = device->EnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    Check(result == VK_SUCCESS && count == 0, "no instance extensions (%u, result %d)", count, result);

    ShowLookups(device);
    ShowInstance(device, trace);

    // Must stay last: the lookups and the instance calls above all go through this record, which
    // cannot be used once it is closed.
    Check(common->close(common) == 0, "close() releases the device record");
    return demo::Finish("vulkan.halvern");
}
