// The format queries reached as an application reaches them: through the loaded driver's
// instance lookup, on the physical device of a real instance.
#include <vulkan/vulkan.h>

#include "driver_fixture.h"

namespace {

class DriverFormatTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be checked here before the fixture is used.
        if (HasFatalFailure()) return;
        auto vkCreateInstance = Instance<PFN_vkCreateInstance>("vkCreateInstance");
        ASSERT_NE(vkCreateInstance, nullptr);
        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
        ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance_), VK_SUCCESS);
        auto vkEnumeratePhysicalDevices = Instance<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
        // Room for one device. With more than one the driver would answer VK_INCOMPLETE and the
        // assertion below would fail.
        uint32_t count = 1;
        ASSERT_EQ(vkEnumeratePhysicalDevices(instance_, &count, &gpu_), VK_SUCCESS);
        formatProps_ = Instance<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties");
        imageProps_ =
            Instance<PFN_vkGetPhysicalDeviceImageFormatProperties>("vkGetPhysicalDeviceImageFormatProperties");
        ASSERT_NE(formatProps_, nullptr);
        ASSERT_NE(imageProps_, nullptr);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early, so the handle may still be null. The
        // instance goes first because destroying it still needs the base fixture's lookup.
        if (instance_) Instance<PFN_vkDestroyInstance>("vkDestroyInstance")(instance_, nullptr);
        DriverTest::TearDown();
    }
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice gpu_ = VK_NULL_HANDLE;
    PFN_vkGetPhysicalDeviceFormatProperties formatProps_ = nullptr;
    PFN_vkGetPhysicalDeviceImageFormatProperties imageProps_ = nullptr;
};

TEST_F(DriverFormatTest, QueriesAnswerThroughTheLookup) {
    VkFormatProperties p{};
    formatProps_(gpu_, VK_FORMAT_R8G8B8A8_UNORM, &p);
    // 0xD81 is sampled 0x1, colour attachment 0x80, blending 0x100 and blit source and destination
    // 0xC00. The optimal word below adds storage 0x2, linear filtering 0x1000 and cubic filtering
    // 0x2000.
    EXPECT_EQ(p.linearTilingFeatures, 0xD81u);
    EXPECT_EQ(p.optimalTilingFeatures, 0x3D83u);
    EXPECT_EQ(p.bufferFeatures, 0x58u);
    // p still holds the words of the first query, so a zero result shows that they are overwritten
    // for an unsupported format.
    formatProps_(gpu_, VK_FORMAT_BC1_RGB_UNORM_BLOCK, &p);
    EXPECT_EQ(p.linearTilingFeatures | p.optimalTilingFeatures | p.bufferFeatures, 0u);

    VkImageFormatProperties ip{};
    EXPECT_EQ(imageProps_(gpu_, VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                          VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, &ip),
              VK_SUCCESS);
    // 0xF is the mask for 1, 2, 4 and 8 samples.
    EXPECT_EQ(ip.sampleCounts, 0xFu);
    EXPECT_EQ(ip.maxResourceSize, 0x80000000ull);
    EXPECT_EQ(imageProps_(gpu_, VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, VK_IMAGE_TYPE_3D, VK_IMAGE_TILING_OPTIMAL,
                          VK_IMAGE_USAGE_SAMPLED_BIT, 0, &ip),
              VK_ERROR_FORMAT_NOT_SUPPORTED);
}

}  // namespace
