// A device made through the Khronos loader, which finds the driver by the test manifest
// (VESK_ICD_MANIFEST) and writes its dispatch pointer into every dispatchable object, as a real
// client's would be: the instance, the physical device, a device with one queue and the queue.
// A fixture that wants device features or extensions returns them from Features() and
// Extensions(); one that reads the driver's reports returns true from ReadsLog(). Tear-down fails
// a test whose work the firmware refused, unless the test called ExpectFirmwareFaults.
#ifndef TESTS_VESK_LOADER_FIXTURE_H
#define TESTS_VESK_LOADER_FIXTURE_H

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware_faults.h"

class LoaderDeviceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual VkPhysicalDeviceFeatures Features() const { return VkPhysicalDeviceFeatures{}; }
    virtual std::vector<const char*> Extensions() const { return {}; }
    // True: the driver writes its errors and warnings (the "DebugLevel" hint 1), captured without
    // echo, for DriverLines to read.
    virtual bool ReadsLog() const { return false; }
    // The driver's lines logged since the last call, without the records of where each was written
    // from; the capture is cleared.
    static std::vector<std::string> DriverLines();
    void ExpectFirmwareFaults() { faults_.Expect(); }
    // A shader module of the SPIR-V words; null, with a failure, when there is none.
    VkShaderModule Module(const std::vector<uint32_t>& words) const;
    // Creates a buffer of the size and usage and binds it to memory of its own (type 0, which the
    // host sees).
    void BufferWithMemory(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory) const;
    // The same for an image of the create info.
    void ImageWithMemory(const VkImageCreateInfo& info, VkImage* image, VkDeviceMemory* memory) const;
    // A 64 x 64 RGBA8 image (colour attachment, and the extra usage) with memory and a view, a
    // render pass of one subpass that clears and stores it, and its framebuffer.
    struct ColourTarget {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkRenderPass pass = VK_NULL_HANDLE;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
    };
    void ColourTargetWithPass(VkImageUsageFlags extraUsage, ColourTarget* target) const;
    // Destroys what ColourTargetWithPass made (any part it did not make is null and skipped).
    void DestroyColourTarget(ColourTarget* target) const;
    // Creates a set layout of the bindings and a pipeline layout of that one set with the
    // push-constant ranges; the test destroys both.
    void OneSetLayout(const std::vector<VkDescriptorSetLayoutBinding>& bindings, VkDescriptorSetLayout* setLayout,
                      VkPipelineLayout* layout, const std::vector<VkPushConstantRange>& push = {}) const;
    // Creates a command pool with the flags, allocates one primary command buffer from it and
    // creates an unsignalled fence; the test destroys the pool and the fence.
    void CommandBufferAndFence(VkCommandPoolCreateFlags flags, VkCommandPool* pool, VkCommandBuffer* cmd,
                               VkFence* fence) const;
    // Records a barrier that orders transfer work after the transfer work before it, as Vulkan asks.
    static void TransferBarrier(VkCommandBuffer cmd);

    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice gpu_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;

private:
    FirmwareFaultCheck faults_;
};

#endif
