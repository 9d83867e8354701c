/*
 * Brings up a Vulkan instance, device, queue and command pool for submission tests, and fills
 * command buffers with closed sub-commands without going through draw or dispatch calls. Create
 * must succeed before the New helpers are used, since they allocate from the device and pool it
 * stores. The Add functions work on a buffer between begin and end, and RecordGraphicsSubCommands
 * wraps that pair around them. Failures come back as false or a null handle, and Destroy copes
 * with a Create that stopped halfway.
 */
#include "submit_world.h"

#include <dirent.h>

#include "core/kick_setup.h"

bool SubmitWorld::Create(const VkAllocationCallbacks* pAllocator) {
    VkInstanceCreateInfo sInstanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr,
                                       0,       nullptr, 0, nullptr};
    if (vkCreateInstance(&sInstanceInfo, nullptr, &instance) != VK_SUCCESS) return false;
    uint32_t count = 1;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    // With room for one handle, a second physical device would give VK_INCOMPLETE, which counts as
    // failure here.
    if (vkEnumeratePhysicalDevices(instance, &count, &gpu) != VK_SUCCESS) return false;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo sQueueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1,
                                       &priority};
    VkDeviceCreateInfo sDeviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &sQueueInfo,
                                   0, nullptr, 0, nullptr, nullptr};
    if (vkCreateDevice(gpu, &sDeviceInfo, pAllocator, &device) != VK_SUCCESS) return false;
    vkGetDeviceQueue(device, 0, 0, &queue);
    // No reset flag is set, so a buffer from this pool cannot be reset and recorded again on its
    // own.
    VkCommandPoolCreateInfo sPoolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, 0};
    if (vkCreateCommandPool(device, &sPoolInfo, pAllocator, &pool) != VK_SUCCESS) return false;
    cmd = NewCommandBuffer();
    return queue != VK_NULL_HANDLE && cmd != VK_NULL_HANDLE;
}

VkCommandBuffer SubmitWorld::NewCommandBuffer() {
    VkCommandBufferAllocateInfo sInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                      VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer h = VK_NULL_HANDLE;
    return vkAllocateCommandBuffers(device, &sInfo, &h) == VK_SUCCESS ? h : VK_NULL_HANDLE;
}

VkFence SubmitWorld::NewFence(bool signalled) {
    VkFenceCreateInfo sInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr,
                            signalled ? static_cast<VkFenceCreateFlags>(VK_FENCE_CREATE_SIGNALED_BIT) : 0u};
    VkFence h = VK_NULL_HANDLE;
    return vkCreateFence(device, &sInfo, nullptr, &h) == VK_SUCCESS ? h : VK_NULL_HANDLE;
}

VkSemaphore SubmitWorld::NewSemaphore() {
    VkSemaphoreCreateInfo sInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    VkSemaphore h = VK_NULL_HANDLE;
    return vkCreateSemaphore(device, &sInfo, nullptr, &h) == VK_SUCCESS ? h : VK_NULL_HANDLE;
}

// Children go before their parents: pool, device, instance. Destroying the pool also frees its
// command buffers, so cmd needs no call of its own. Fences and semaphores from the New helpers are
// not tracked here, so the caller destroys them first.
void SubmitWorld::Destroy() {
    if (pool) vkDestroyCommandPool(device, pool, nullptr);
    if (device) vkDestroyDevice(device, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
    *this = SubmitWorld{};
}

SUB_COMMAND* AddGraphicsSubCommand(COMMAND_BUFFER* psCommandBuffer) {
    if (StartSubCommand(psCommandBuffer, SUB_COMMAND_TYPE_GRAPHICS) != VK_SUCCESS) return nullptr;
    // Taken now because the current pointer is cleared below, while the caller still needs the
    // sub-command.
    SUB_COMMAND* psSub = psCommandBuffer->psCurrentSubCommand;
    if (AddVDMControlStreamTerminate(psCommandBuffer, kTerminateStateWords) != VK_SUCCESS) return nullptr;
    if (SetupTAKickSyncPrims(psCommandBuffer, psSub) != VK_SUCCESS) return nullptr;
    psSub->uPayload.sGraphics.sTAKick.ui32Flags |= TA_KICK_FLAG_BASE;
    psSub->uPayload.sGraphics.sTAKick.ui64VDMControlStreamAddr = psSub->uPayload.sGraphics.sControlStreamAddr;
    // With no current sub-command left, this one counts as closed.
    psCommandBuffer->psCurrentSubCommand = nullptr;
    return psSub;
}

SUB_COMMAND* AddComputeSubCommand(COMMAND_BUFFER* psCommandBuffer) {
    if (StartSubCommand(psCommandBuffer, SUB_COMMAND_TYPE_COMPUTE) != VK_SUCCESS) return nullptr;
    SUB_COMMAND* psSub = psCommandBuffer->psCurrentSubCommand;
    if (AddCDMControlStreamTerminate(psCommandBuffer) != VK_SUCCESS) return nullptr;
    if (SetupCDMKick(psCommandBuffer, psSub) != VK_SUCCESS) return nullptr;
    psCommandBuffer->psCurrentSubCommand = nullptr;
    return psSub;
}

bool RecordGraphicsSubCommands(VkCommandBuffer cmd, uint32_t graphics) {
    VkCommandBufferBeginInfo sBegin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr, 0, nullptr};
    if (vkBeginCommandBuffer(cmd, &sBegin) != VK_SUCCESS) return false;
    for (uint32_t i = 0; i < graphics; ++i) {
        if (!AddGraphicsSubCommand(reinterpret_cast<COMMAND_BUFFER*>(cmd))) return false;
    }
    return vkEndCommandBuffer(cmd) == VK_SUCCESS;
}

// The count includes ".", ".." and the descriptor opendir itself holds, so only differences
// between two calls mean something. It is 0 when the directory cannot be opened.
int OpenFdCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

