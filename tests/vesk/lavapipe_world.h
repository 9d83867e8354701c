// What the recording benchmarks share: an application allocator that counts host allocations, one
// instance over our test manifest and lavapipe's (each driver its own physical device, reached
// through the Khronos loader in one process) with a benchmark's Driver opened on each, and the
// measuring loop that records the same commands with both and reports nanoseconds per call of
// each, their ratio (ours / lavapipe) and our host allocations per call.
#ifndef TESTS_VESK_LAVAPIPE_WORLD_H
#define TESTS_VESK_LAVAPIPE_WORLD_H

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

struct CountingAllocator {
    uint64_t ui64Allocations = 0;
    VkAllocationCallbacks callbacks{};
    CountingAllocator() {
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void* p, size_t size, size_t align, VkSystemAllocationScope) -> void* {
            static_cast<CountingAllocator*>(p)->ui64Allocations++;
            return aligned_alloc(align, (size + align - 1) / align * align);
        };
        callbacks.pfnReallocation = [](void* p, void* old, size_t size, size_t, VkSystemAllocationScope) -> void* {
            static_cast<CountingAllocator*>(p)->ui64Allocations++;
            return std::realloc(old, size);  // the drivers ask for pointer alignment, which realloc keeps
        };
        callbacks.pfnFree = [](void*, void* memory) { std::free(memory); };
    }
};

// What every benchmark driver opens first and closes last: a device with one queue, a command
// pool whose host memory comes from the counting allocator, and one primary command buffer.
struct DriverBase {
    VkDevice device = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    CountingAllocator alloc;

    bool OpenDevice(VkPhysicalDevice gpu) {
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
        VkDeviceCreateInfo dinfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                                 nullptr};
        if (vkCreateDevice(gpu, &dinfo, nullptr, &device) != VK_SUCCESS) return false;
        VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
        if (vkCreateCommandPool(device, &pinfo, &alloc.callbacks, &pool) != VK_SUCCESS) return false;
        VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                          VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        return vkAllocateCommandBuffers(device, &ainfo, &cmd) == VK_SUCCESS;
    }
    // After the driver's own objects are destroyed.
    void CloseDevice() {
        vkDestroyCommandPool(device, pool, &alloc.callbacks);
        vkDestroyDevice(device, nullptr);
        device = VK_NULL_HANDLE;
    }
    // The lowest memory type the bits allow.
    static uint32_t MemoryType(uint32_t bits) {
        uint32_t type = 0;
        while (type < 32 && !(bits & (1u << type))) ++type;
        return type;
    }
};

// Driver: a DriverBase with Open(VkPhysicalDevice) -> bool and Close().
template <typename Driver>
struct LavapipeWorld {
    VkInstance instance = VK_NULL_HANDLE;
    Driver ours, lavapipe;
    bool ok = false;
    LavapipeWorld() {
        const std::string files = std::string(VESK_ICD_MANIFEST) + ":" + LVP_ICD_MANIFEST;
        setenv("VK_ICD_FILENAMES", files.c_str(), 1);
        setenv("VK_DRIVER_FILES", files.c_str(), 1);
        setenv("ANDROID_LOG_STDERR", "0", 1);
        setenv("LMCSRV_DEBUG_STDERR", "0", 1);
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
        if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return;
        VkPhysicalDevice gpus[4] = {};
        uint32_t count = 4;
        vkEnumeratePhysicalDevices(instance, &count, gpus);
        for (uint32_t i = 0; i < count; ++i) {
            VkPhysicalDeviceProperties p{};
            vkGetPhysicalDeviceProperties(gpus[i], &p);
            const bool lvp = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
            if (!(lvp ? lavapipe : ours).Open(gpus[i])) return;
        }
        ok = ours.device && lavapipe.device;
    }
    ~LavapipeWorld() {
        ours.Close();
        lavapipe.Close();
        if (instance) vkDestroyInstance(instance, nullptr);
    }
};

// The world of a benchmark program, made on first use.
template <typename Driver>
LavapipeWorld<Driver>& TheLavapipeWorld() {
    static LavapipeWorld<Driver> w;
    return w;
}

// Resets the driver's command pool and times one recording of its command buffer: begin (one-
// time submit), body(cmd), end. Nanoseconds.
template <typename Driver, typename Body>
double TimeRecording(Driver& d, Body body) {
    vkResetCommandPool(d.device, d.pool, 0);
    const auto start = std::chrono::steady_clock::now();
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    vkBeginCommandBuffer(d.cmd, &begin);
    body(d.cmd);
    vkEndCommandBuffer(d.cmd);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration records n calls with both drivers (record(driver) returns the nanoseconds it
// took); the counters are set at the end.
template <typename Driver, typename Record>
void MeasurePair(benchmark::State& state, LavapipeWorld<Driver>& w, uint32_t n, Record record) {
    if (!w.ok) {
        state.SkipWithError("both drivers are needed (our manifest and lavapipe's)");
        return;
    }
    double ours = 0, lvp = 0;
    uint64_t calls = 0;
    const uint64_t allocsBefore = w.ours.alloc.ui64Allocations;
    for (auto _ : state) {
        ours += record(w.ours);
        lvp += record(w.lavapipe);
        calls += n;
    }
    state.counters["ours_ns_per_call"] = ours / calls;
    state.counters["lavapipe_ns_per_call"] = lvp / calls;
    state.counters["ratio"] = ours / lvp;
    state.counters["our_allocs_per_call"] =
        static_cast<double>(w.ours.alloc.ui64Allocations - allocsBefore) / static_cast<double>(calls);
}

#endif
