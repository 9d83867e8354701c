// Samplers, layouts, pools and sets as a real client reaches them: through the Khronos loader,
// on a device made by vkCreateDevice, with a buffer whose memory is bound. The set's words are
// read back from its device address.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <string>
#include <vector>

#include "android_test.h"
#include "core/buffer.h"
#include "core/descriptor.h"
#include "loader_fixture.h"
#include "svcbridge_test.h"

namespace {

class LoaderDescriptorTest : public LoaderDeviceFixture {
protected:
    // Buffer descriptors then carry their range.
    VkPhysicalDeviceFeatures Features() const override {
        VkPhysicalDeviceFeatures features{};
        features.robustBufferAccess = VK_TRUE;
        return features;
    }
};

TEST_F(LoaderDescriptorTest, UniformBufferAndImmutableSamplerReachSetMemory) {
    VkSamplerCreateInfo sinfo{};
    sinfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sinfo.magFilter = VK_FILTER_LINEAR;
    sinfo.maxLod = 4.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSampler(device_, &sinfo, nullptr, &sampler), VK_SUCCESS);

    VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, &sampler}};
    VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2, bindings};
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &layout), VK_SUCCESS);
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &layout, 0, nullptr};
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &pipelineLayout), VK_SUCCESS);

    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}, {VK_DESCRIPTOR_TYPE_SAMPLER, 2}};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 2, 2, sizes};
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorPool(device_, &poolInfo, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1, &layout};
    VkDescriptorSet set = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &set), VK_SUCCESS);

    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(BufferWithMemory(256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &buffer, &memory));

    VkDescriptorBufferInfo bi{buffer, 64, 128};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 0, 0, 1,
                               VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &bi, nullptr};
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

    // Non-dispatchable handles are the driver's record addresses.
    const auto* psSet = reinterpret_cast<const DESCRIPTOR_SET*>(set);
    const auto* psLayout = reinterpret_cast<const SET_LAYOUT*>(layout);
    const auto* psBuffer = reinterpret_cast<const BUFFER*>(buffer);
    const DESCRIPTOR_POOL_SLOT& slot = psSet->psPool->psSlots[psSet->uSlot];
    const auto* words = static_cast<const uint32_t*>(
        SvcTestDevAddrToHost(psSet->psPool->psBlocks[slot.ui16Block].psMemory->sDevVAddr + slot.ui16Offset));
    ASSERT_NE(words, nullptr);
    const uint32_t P = psLayout->asStageMemory[1].uPrimaryStart;
    const uint64_t address = psBuffer->sObject.sVirtAddr.uiAddr + 64;
    EXPECT_EQ(words[P], static_cast<uint32_t>(address));
    EXPECT_EQ(words[P + 1], static_cast<uint32_t>(address >> 32));
    EXPECT_EQ(words[psLayout->asStageMemory[1].uSecondaryStart], 128u);  // the range, with robust access
    EXPECT_EQ(words[P + 4 + 1] & 0x30, 0x10u);  // the immutable sampler's linear magnification
    EXPECT_EQ(psSet->psBuffers[0].ui64Range, 128u);

    EXPECT_EQ(vkFreeDescriptorSets(device_, pool, 1, &set), VK_SUCCESS);
    EXPECT_EQ(vkResetDescriptorPool(device_, pool, 0), VK_SUCCESS);
    ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, &set), VK_SUCCESS);
    vkDestroyDescriptorPool(device_, pool, nullptr);  // frees the set left in it
    vkDestroyPipelineLayout(device_, pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(device_, layout, nullptr);
    vkDestroySampler(device_, sampler, nullptr);
    vkDestroyBuffer(device_, buffer, nullptr);
    vkFreeMemory(device_, memory, nullptr);
}

// Both creations build a dump of the layout at the information level, which the log routine
// never writes: whatever the "DebugLevel" hint, creating layouts logs nothing. (The dump's lines
// are read below the log routine in the core tests.)
class LoaderLayoutDumpTest : public LoaderDeviceFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        SvcTestSetAppHint(nullptr, "DebugLevel", GetParam());
        LoaderDeviceFixture::SetUp();
        AndroidLogClear();
    }
    void TearDown() override {
        LoaderDeviceFixture::TearDown();
        SvcTestClearAppHints();
    }
    // The driver's records logged since the last call.
    static std::vector<std::string> Records() {
        std::vector<std::string> texts;
        for (const AndroidLogRecord& r : AndroidLogCaptured()) {
            if (r.tag == "VESK") texts.push_back(r.text);
        }
        AndroidLogClear();
        return texts;
    }
};

TEST_P(LoaderLayoutDumpTest, LayoutDumpsNeverReachTheLog) {
    VkDescriptorSetLayoutBinding bindings[2] = {
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
         nullptr}};
    VkDescriptorSetLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2, bindings};
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &linfo, nullptr, &layout), VK_SUCCESS);
    EXPECT_EQ(Records(), std::vector<std::string>{});
    VkPipelineLayoutCreateInfo plinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &layout, 0, nullptr};
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &plinfo, nullptr, &pipelineLayout), VK_SUCCESS);
    EXPECT_EQ(Records(), std::vector<std::string>{});
    vkDestroyPipelineLayout(device_, pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(device_, layout, nullptr);
}

// 999 is the level at load (nothing is logged); 0 and 1 write errors and warnings only, and so
// do 2 (the information level) and every level above.
INSTANTIATE_TEST_SUITE_P(Levels, LoaderLayoutDumpTest, ::testing::Values("999", "0", "1", "2", "5", "1000"));

}  // namespace
