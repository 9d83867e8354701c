// The main job's demo: plays the Android Vulkan loader. It finds vulkan.halvern through
// hw_get_module, checks the module record, opens "vk0" and shows what the driver offers.
#include <errno.h>
#include <hardware/hwvulkan.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "svcbridge_test.h"
#include "vkdemo_draw.h"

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

template <typename Pfn>
Pfn Lookup(hwvulkan_device_t* device, VkInstance instance, const char* name) {
    return reinterpret_cast<Pfn>(device->GetInstanceProcAddr(instance, name));
}

void ShowDevice(hwvulkan_device_t* device, VkInstance instance, VkPhysicalDevice gpu);
void ShowSubmit(hwvulkan_device_t* device, VkInstance instance, VkDevice logical, VkQueue queue);

void ShowInstance(hwvulkan_device_t* device) {
    std::printf("\nInstance and physical device:\n");
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "vkdemo", 1, nullptr, 0,
                          VK_MAKE_VERSION(1, 0, 0)};
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, &app, 0, nullptr, 0, nullptr};
    VkInstance instance = VK_NULL_HANDLE;
    VkResult result = device->CreateInstance(&info, nullptr, &instance);
    Check(result == VK_SUCCESS, "vkCreateInstance (API 1.0.0)");
    if (result != VK_SUCCESS) return;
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
    auto queues = Lookup<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        device, instance, "vkGetPhysicalDeviceQueueFamilyProperties");
    auto extensions = Lookup<PFN_vkEnumerateDeviceExtensionProperties>(
        device, instance, "vkEnumerateDeviceExtensionProperties");
    auto destroy = Lookup<PFN_vkDestroyInstance>(device, instance, "vkDestroyInstance");

    uint32_t count = 1;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    Check(enumerate(instance, &count, &gpu) == VK_SUCCESS && count == 1, "one physical device");
    VkPhysicalDeviceProperties p;
    properties(gpu, &p);
    std::printf("  %s  (vendor 0x%04X, device 0x%08X, API %u.%u.%u, driver 0x%08X)\n", p.deviceName,
                p.vendorID, p.deviceID, VK_VERSION_MAJOR(p.apiVersion), VK_VERSION_MINOR(p.apiVersion),
                VK_VERSION_PATCH(p.apiVersion), p.driverVersion);
    std::printf("  pipeline-cache UUID text \"%.16s\"\n", reinterpret_cast<const char*>(p.pipelineCacheUUID));
    std::printf("  max 2D image %u, max viewports %u, max compute work-group %u x %u x %u\n",
                p.limits.maxImageDimension2D, p.limits.maxViewports, p.limits.maxComputeWorkGroupSize[0],
                p.limits.maxComputeWorkGroupSize[1], p.limits.maxComputeWorkGroupSize[2]);
    VkPhysicalDeviceFeatures f;
    features(gpu, &f);
    const VkBool32* bits = reinterpret_cast<const VkBool32*>(&f);
    uint32_t enabled = 0;
    for (size_t i = 0; i < sizeof(f) / sizeof(VkBool32); ++i) enabled += bits[i] == VK_TRUE;
    std::printf("  features: %u of %zu\n", enabled, sizeof(f) / sizeof(VkBool32));
    VkPhysicalDeviceMemoryProperties m;
    memory(gpu, &m);
    std::printf("  memory: %u type(s) (flags 0x%X), %u heap(s) of %llu MiB\n", m.memoryTypeCount,
                m.memoryTypes[0].propertyFlags, m.memoryHeapCount,
                static_cast<unsigned long long>(m.memoryHeaps[0].size >> 20));
    VkQueueFamilyProperties q;
    count = 1;
    queues(gpu, &count, &q);
    std::printf("  queue family: flags 0x%X, %u queue(s)\n", q.queueFlags, q.queueCount);
    VkExtensionProperties e[3];
    count = 3;
    extensions(gpu, nullptr, &count, e);
    for (uint32_t i = 0; i < count; ++i) std::printf("  device extension %s (revision %u)\n", e[i].extensionName, e[i].specVersion);

    ShowDevice(device, instance, gpu);
    destroy(instance, nullptr);
    Check(true, "vkDestroyInstance");
}

// The logical device: what vkCreateDevice set up, as the services saw it (their call log), and
// that vkDestroyDevice gives every piece back.
void ShowDevice(hwvulkan_device_t* device, VkInstance instance, VkPhysicalDevice gpu) {
    std::printf("\nLogical device:\n");
    const char* const kKinds[] = {"connection", "devmem_context", "event", "sync_prim_context",
                                  "sync_prim", "render_context", "compute_context",
                                  "transfer_context", "global_pb", "suballoc", "mutex"};
    std::map<std::string, int> before;
    for (const char* kind : kKinds) before[kind] = SvcTestLiveHandles(kind);
    SvcTestClearCalls();

    auto createDevice = Lookup<PFN_vkCreateDevice>(device, instance, "vkCreateDevice");
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queueInfo, 0, nullptr, 0, nullptr, nullptr};
    VkDevice logical = VK_NULL_HANDLE;
    VkResult result = createDevice(gpu, &deviceInfo, nullptr, &logical);
    Check(result == VK_SUCCESS, "vkCreateDevice");
    if (result != VK_SUCCESS) return;

    for (const SvcCall& c : SvcTestCallsOf("LMCSRVFindHeapByName")) {
        std::printf("  heap \"%s\" found\n", c.texts[0].c_str());
    }
    for (const SvcCall& c : SvcTestCallsOf("QLXCreateGlobalPB")) {
        std::printf("  global parameter buffer: %llu KiB initially, at most %llu MiB\n",
                    static_cast<unsigned long long>(c.args[2] >> 10),
                    static_cast<unsigned long long>(c.args[3] >> 20));
    }
    std::map<uint64_t, std::pair<int, uint64_t>> perHeap;  // heap handle: count, bytes
    std::map<uint64_t, std::string> heapNames;
    for (const SvcCall& c : SvcTestCallsOf("LMCSRVFindHeapByName")) {
        if (c.args.size() > 1) heapNames[c.args[1]] = c.texts[0];
    }
    for (const SvcCall& c : SvcTestCallsOf("LMCSRVSubAllocDeviceMemMIW")) {
        auto& h = perHeap[c.args[1]];
        h.first++;
        h.second += c.args[2];
    }
    for (const auto& h : perHeap) {
        std::printf("  %-18s %2d allocation(s), %6llu bytes (programs, shaders, tables)\n",
                    heapNames[h.first].c_str(), h.second.first,
                    static_cast<unsigned long long>(h.second.second));
    }
    std::printf("  firmware contexts: %d render, %d compute, %d transfer (six per queue and the wake-up one)\n",
                SvcTestLiveHandles("render_context") - before["render_context"],
                SvcTestLiveHandles("compute_context") - before["compute_context"],
                SvcTestLiveHandles("transfer_context") - before["transfer_context"]);
    std::printf("  sync-command pool: %d sync prims\n", SvcTestLiveHandles("sync_prim") - before["sync_prim"]);
    std::printf("  tile-buffer mutex: %d\n", SvcTestLiveHandles("mutex") - before["mutex"]);

    auto getQueue = Lookup<PFN_vkGetDeviceQueue>(device, instance, "vkGetDeviceQueue");
    VkQueue queue = VK_NULL_HANDLE;
    getQueue(logical, 0, 0, &queue);
    Check(queue != VK_NULL_HANDLE, "vkGetDeviceQueue gives the queue");
    if (queue != VK_NULL_HANDLE) {
        ShowSubmit(device, instance, logical, queue);
        ShowDrawsAndDispatches(device->GetInstanceProcAddr, instance, logical, queue, Check);
    }

    Lookup<PFN_vkDestroyDevice>(device, instance, "vkDestroyDevice")(logical, nullptr);
    bool clean = true;
    for (const char* kind : kKinds) clean &= SvcTestLiveHandles(kind) == before[kind];
    Check(clean, "vkDestroyDevice gives back every services object");
}

// Submission: an empty, render-free command buffer submitted with a fence. The simulated firmware
// runs the kicks on its thread; the kick trace (LMC_KICK_TRACE, or a file of the demo's own)
// shows what the services were handed.
void ShowSubmit(hwvulkan_device_t* device, VkInstance instance, VkDevice logical, VkQueue queue) {
    std::printf("\nSubmission:\n");
    const char* env = std::getenv(LMC_KICK_TRACE_ENV);
    const std::string trace = env ? env : "/tmp/vkdemo_kick_trace_" + std::to_string(getpid()) + ".txt";
    if (!env) SvcTestSetKickTrace(trace.c_str());
    std::remove(trace.c_str());
    SvcTestClearCalls();

    auto createPool = Lookup<PFN_vkCreateCommandPool>(device, instance, "vkCreateCommandPool");
    auto allocate = Lookup<PFN_vkAllocateCommandBuffers>(device, instance, "vkAllocateCommandBuffers");
    auto begin = Lookup<PFN_vkBeginCommandBuffer>(device, instance, "vkBeginCommandBuffer");
    auto end = Lookup<PFN_vkEndCommandBuffer>(device, instance, "vkEndCommandBuffer");
    auto createFence = Lookup<PFN_vkCreateFence>(device, instance, "vkCreateFence");
    auto submit = Lookup<PFN_vkQueueSubmit>(device, instance, "vkQueueSubmit");
    auto wait = Lookup<PFN_vkWaitForFences>(device, instance, "vkWaitForFences");
    auto waitIdle = Lookup<PFN_vkQueueWaitIdle>(device, instance, "vkQueueWaitIdle");
    auto destroyFence = Lookup<PFN_vkDestroyFence>(device, instance, "vkDestroyFence");
    auto destroyPool = Lookup<PFN_vkDestroyCommandPool>(device, instance, "vkDestroyCommandPool");

    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    VkCommandPool pool = VK_NULL_HANDLE;
    Check(createPool(logical, &poolInfo, nullptr, &pool) == VK_SUCCESS, "vkCreateCommandPool");
    VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                          VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    Check(allocate(logical, &allocInfo, &cmd) == VK_SUCCESS, "vkAllocateCommandBuffers");
    VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    Check(begin(cmd, &beginInfo) == VK_SUCCESS && end(cmd) == VK_SUCCESS,
          "an empty command buffer is recorded (no render pass)");
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence fence = VK_NULL_HANDLE;
    Check(createFence(logical, &fenceInfo, nullptr, &fence) == VK_SUCCESS, "vkCreateFence");
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &cmd, 0, nullptr};
    Check(submit(queue, 1, &info, fence) == VK_SUCCESS, "vkQueueSubmit with a fence");
    Check(wait(logical, 1, &fence, VK_TRUE, 1000000000ull) == VK_SUCCESS,
          "vkWaitForFences: the firmware signalled the fence");
    Check(waitIdle(queue) == VK_SUCCESS, "vkQueueWaitIdle");
    const size_t kicks = SvcTestCallsOf("QLXKickSyncTransfer").size() + SvcTestCallsOf("QLXKickTA").size() +
                         SvcTestCallsOf("QLXKickCDM").size() + SvcTestCallsOf("QLXQueueTransfer").size();
    std::printf("  kicks sent: %zu\n", kicks);

    std::printf("  kick trace (%s):\n", trace.c_str());
    if (FILE* f = std::fopen(trace.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof(line), f)) std::printf("    %s", line);
        std::fclose(f);
    } else {
        Check(false, "the kick trace was written");
    }
    destroyFence(logical, fence, nullptr);
    destroyPool(logical, pool, nullptr);
    if (!env) {
        SvcTestSetKickTrace(nullptr);
        std::remove(trace.c_str());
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
    ShowInstance(device);

    Check(common->close(common) == 0, "close() releases the device record");
    std::printf("\nvkdemo: %s\n", g_failures ? "FAILED" : "done");
    return g_failures ? 1 : 0;
}
