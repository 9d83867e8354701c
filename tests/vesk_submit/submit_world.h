// A device created through the core's own vkCreateDevice, its queue, a command pool with one
// primary command buffer, and helpers that put closed sub-commands into a command buffer the way
// recording leaves them, so that submission is tested apart from recording. No test framework.
#ifndef TESTS_VESK_SUBMIT_WORLD_H
#define TESTS_VESK_SUBMIT_WORLD_H

#include "core/command.h"
#include "core/device.h"
#include "core/fence.h"
#include "core/semaphore.h"
#include "svcbridge_test.h"

#include <vulkan/vk_android_native_buffer.h>

// Bring-up and tear-down of the objects; usable from tests and benchmarks.
struct SubmitWorld {
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    bool Create(const VkAllocationCallbacks* pAllocator = nullptr);
    void Destroy();
    DEVICE* Device() const { return reinterpret_cast<DEVICE*>(device); }
    QUEUE* Queue() const { return reinterpret_cast<QUEUE*>(queue); }
    COMMAND_BUFFER* Cmd(VkCommandBuffer h = VK_NULL_HANDLE) const {
        return reinterpret_cast<COMMAND_BUFFER*>(h ? h : cmd);
    }
    VkCommandBuffer NewCommandBuffer();
    VkFence NewFence(bool signalled = false);
    VkSemaphore NewSemaphore();
};

// The three state words a graphics sub-command's terminate loads, as a framebuffer makes them: the
// terminate state word, a tile grid of 2 x 4 tiles, 0.
constexpr uint32_t kTerminateStateWords[3] = {0x2000000, (1u << 18) | 3u, 0};

// Appends closed sub-commands to a command buffer that is being recorded.
SUB_COMMAND* AddGraphicsSubCommand(COMMAND_BUFFER* psCommandBuffer);
SUB_COMMAND* AddComputeSubCommand(COMMAND_BUFFER* psCommandBuffer);
// Begins, adds `graphics` graphics sub-commands and ends; false on any failure.
bool RecordGraphicsSubCommands(VkCommandBuffer cmd, uint32_t graphics);

int OpenFdCount();

#endif
