// Command pools and buffers as a real client reaches them: through the Khronos loader, which
// writes its dispatch pointer into every command buffer's first slot.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdlib>

namespace {

class LoaderRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VK_ICD_FILENAMES", VESK_ICD_MANIFEST, 1);
        setenv("VK_DRIVER_FILES", VESK_ICD_MANIFEST, 1);
        setenv("ANDROID_LOG_STDERR", "0", 1);
        setenv("LMCSRV_DEBUG_STDERR", "0", 1);
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
        ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance_), VK_SUCCESS);
        uint32_t count = 1;
        VkPhysicalDevice gpu = VK_NULL_HANDLE;
        ASSERT_EQ(vkEnumeratePhysicalDevices(instance_, &count, &gpu), VK_SUCCESS);
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
        VkDeviceCreateInfo dinfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue, 0, nullptr, 0, nullptr,
                                 nullptr};
        ASSERT_EQ(vkCreateDevice(gpu, &dinfo, nullptr, &device_), VK_SUCCESS);
    }
    void TearDown() override {
        if (device_) vkDestroyDevice(device_, nullptr);
        if (instance_) vkDestroyInstance(instance_, nullptr);
    }
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
};

TEST_F(LoaderRecordingTest, PoolAndBufferLifecycle) {
    VkCommandPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                  VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(device_, &pinfo, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ainfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                      VK_COMMAND_BUFFER_LEVEL_PRIMARY, 2};
    VkCommandBuffer primaries[2] = {};
    ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, primaries), VK_SUCCESS);
    ainfo.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    ainfo.commandBufferCount = 1;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(device_, &ainfo, &secondary), VK_SUCCESS);

    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    for (VkCommandBuffer cb : {primaries[0], primaries[1], secondary}) {
        ASSERT_EQ(vkBeginCommandBuffer(cb, &begin), VK_SUCCESS);
        EXPECT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
    }
    EXPECT_EQ(vkResetCommandBuffer(primaries[0], 0), VK_SUCCESS);
    EXPECT_EQ(vkResetCommandPool(device_, pool, 0), VK_SUCCESS);
    ASSERT_EQ(vkBeginCommandBuffer(primaries[1], &begin), VK_SUCCESS);
    EXPECT_EQ(vkEndCommandBuffer(primaries[1]), VK_SUCCESS);
    vkFreeCommandBuffers(device_, pool, 1, &primaries[0]);
    // The pool frees the buffers the application left.
    vkDestroyCommandPool(device_, pool, nullptr);
}

}  // namespace
