// Recording cost per command, ours beside Mesa's lavapipe, both reached through the Khronos loader
// in the same process (one instance over both manifests, each driver its own physical device):
// vkCmdCopyBuffer, vkCmdFillBuffer and back-to-back vkCmdPipelineBarrier at 10, 1,000 and 10,000
// calls per command buffer, each with an application allocator that counts host allocations.
// Every iteration records the same commands with both drivers; the counters give nanoseconds per
// call of each, their ratio (ours / lavapipe) and our allocations per call.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lavapipe_world.h"

namespace {

struct Driver : DriverBase {
    VkBuffer src = VK_NULL_HANDLE, dst = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;

    bool Open(VkPhysicalDevice gpu) {
        if (!OpenDevice(gpu)) return false;
        VkBufferCreateInfo binfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, 65536,
                                 VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                 VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
        if (vkCreateBuffer(device, &binfo, nullptr, &src) != VK_SUCCESS) return false;
        if (vkCreateBuffer(device, &binfo, nullptr, &dst) != VK_SUCCESS) return false;
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(device, src, &req);
        const VkDeviceSize stride = (req.size + req.alignment - 1) / req.alignment * req.alignment;
        VkMemoryAllocateInfo minfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 2 * stride,
                                   MemoryType(req.memoryTypeBits)};
        if (vkAllocateMemory(device, &minfo, nullptr, &memory) != VK_SUCCESS) return false;
        return vkBindBufferMemory(device, src, memory, 0) == VK_SUCCESS &&
               vkBindBufferMemory(device, dst, memory, stride) == VK_SUCCESS;
    }
    void Close() {
        if (!device) return;
        vkDestroyBuffer(device, src, nullptr);
        vkDestroyBuffer(device, dst, nullptr);
        vkFreeMemory(device, memory, nullptr);
        CloseDevice();
    }
};

using World = LavapipeWorld<Driver>;
World& TheWorld() { return TheLavapipeWorld<Driver>(); }

enum class Kind { Copy, Fill, Barrier };

// Records n commands of a kind into a freshly reset command buffer; returns the nanoseconds the
// recording took (begin to end included).
double Record(Driver& d, Kind kind, uint32_t n) {
    return TimeRecording(d, [&](VkCommandBuffer cmd) {
        for (uint32_t i = 0; i < n; ++i) {
            const VkDeviceSize offset = (i % 1024) * 64;
            switch (kind) {
            case Kind::Copy: {
                const VkBufferCopy region{offset, offset, 64};
                vkCmdCopyBuffer(cmd, d.src, d.dst, 1, &region);
                break;
            }
            case Kind::Fill:
                vkCmdFillBuffer(cmd, d.dst, offset, 64, i);
                break;
            case Kind::Barrier:
                vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                                     0, nullptr, 0, nullptr);
                break;
            }
        }
    });
}

void BM_Recording(benchmark::State& state, Kind kind) {
    World& w = TheWorld();
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    if (w.ok && kind == Kind::Barrier) {
        // The steady path: a transfer recorded first, so every barrier has something to check.
        Record(w.ours, Kind::Fill, 1);
    }
    MeasurePair(state, w, n, [&](Driver& d) { return Record(d, kind, n); });
}

BENCHMARK_CAPTURE(BM_Recording, copy_buffer, Kind::Copy)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Recording, fill_buffer, Kind::Fill)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Recording, pipeline_barrier, Kind::Barrier)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
