// A device with real stand-in heaps (RecordingTest) plus helpers that build samplers, set layouts
// and pipeline layouts through the driver's own create commands with counting callbacks.
#ifndef TESTS_VESK_DESCRIPTOR_FIXTURE_H
#define TESTS_VESK_DESCRIPTOR_FIXTURE_H

#include <vector>

#include "core/descriptor.h"
#include "core/sampler.h"
#include "recording_fixture.h"
#include "svcbridge_test.h"

// Creates descriptor objects through the Vulkan entry points and hands tests the driver structures
// behind the handles, so a test can inspect internal fields directly. The Make helpers record the
// handles they obtain, and TearDown destroys those and then checks that nothing is left in the
// counting allocator or the service's handle tables. A descriptor set flows from MakeSetLayout and
// MakePool through Allocate, and GpuView then reads its memory. Sets are not recorded, because
// destroying their pool frees them.
class DescriptorTest : public RecordingTest {
protected:
    // Pools go first and samplers last, so an object is destroyed before the ones it was built
    // from. The leak checks have to follow the four loops, and the base TearDown comes last
    // because the destroy calls still need the device.
    void TearDown() override {
        for (VkDescriptorPool h : pools_) vkDestroyDescriptorPool(Device(), h, &alloc_.callbacks);
        for (VkPipelineLayout h : pipelineLayouts_) vkDestroyPipelineLayout(Device(), h, &alloc_.callbacks);
        for (VkDescriptorSetLayout h : setLayouts_) vkDestroyDescriptorSetLayout(Device(), h, &alloc_.callbacks);
        for (VkSampler h : samplers_) vkDestroySampler(Device(), h, &alloc_.callbacks);
        EXPECT_EQ(alloc_.live, 0);
        EXPECT_EQ(SvcTestLiveHandles("suballoc"), 0);
        EXPECT_EQ(SvcTestLiveHandles("cpu_mapping"), 0);
        RecordingTest::TearDown();
    }
    VkDevice Device() { return reinterpret_cast<VkDevice>(device_); }

    // Everything but the type stays zero, which is a valid description: nearest filtering, repeat
    // addressing, no anisotropy and no compare. Tests that only need some sampler can pass it
    // unchanged.
    static VkSamplerCreateInfo SamplerInfo() {
        VkSamplerCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        return info;
    }
    SAMPLER* MakeSampler(const VkSamplerCreateInfo& info) {
        VkSampler h = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateSampler(Device(), &info, &alloc_.callbacks, &h), VK_SUCCESS);
        // EXPECT_EQ doesn't stop the test, so a failed creation still reaches this line; only a
        // real handle is recorded for TearDown.
        if (h) samplers_.push_back(h);
        return VeskFromHandle<SAMPLER>(h);
    }
    // A test of a refusal passes the error it expects. The handle starts out null, so a refused
    // creation that leaves it alone adds nothing to the cleanup list.
    SET_LAYOUT* MakeSetLayout(const std::vector<VkDescriptorSetLayoutBinding>& bindings,
                              VkResult expected = VK_SUCCESS) {
        VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0,
                                             static_cast<uint32_t>(bindings.size()), bindings.data()};
        VkDescriptorSetLayout h = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateDescriptorSetLayout(Device(), &info, &alloc_.callbacks, &h), expected);
        if (h) setLayouts_.push_back(h);
        return VeskFromHandle<SET_LAYOUT>(h);
    }
    PIPELINE_LAYOUT* MakePipelineLayout(const std::vector<SET_LAYOUT*>& sets,
                                        const std::vector<VkPushConstantRange>& ranges = {},
                                        VkResult expected = VK_SUCCESS) {
        // The create call wants handles, so the driver pointers are converted back, in order: the
        // position in sets becomes the set number.
        std::vector<VkDescriptorSetLayout> handles;
        for (SET_LAYOUT* s : sets) handles.push_back(VeskToHandle<VkDescriptorSetLayout>(s));
        VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0,
                                        static_cast<uint32_t>(handles.size()), handles.data(),
                                        static_cast<uint32_t>(ranges.size()), ranges.data()};
        VkPipelineLayout h = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreatePipelineLayout(Device(), &info, &alloc_.callbacks, &h), expected);
        if (h) pipelineLayouts_.push_back(h);
        return VeskFromHandle<PIPELINE_LAYOUT>(h);
    }
    // The flag for freeing individual sets is on, so a test may return a single set as well as
    // reset or destroy the whole pool.
    DESCRIPTOR_POOL* MakePool(const std::vector<VkDescriptorPoolSize>& sizes, uint32_t maxSets = 16) {
        VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr,
                                        VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT, maxSets,
                                        static_cast<uint32_t>(sizes.size()), sizes.data()};
        VkDescriptorPool h = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateDescriptorPool(Device(), &info, &alloc_.callbacks, &h), VK_SUCCESS);
        if (h) pools_.push_back(h);
        return VeskFromHandle<DESCRIPTOR_POOL>(h);
    }
    // Returns the result instead of checking it, so tests can provoke failures. The output gets
    // one entry per layout whatever the result, which means its size says nothing about success.
    VkResult Allocate(DESCRIPTOR_POOL* pool, const std::vector<SET_LAYOUT*>& layouts,
                      std::vector<DESCRIPTOR_SET*>* sets) {
        std::vector<VkDescriptorSetLayout> handles;
        for (SET_LAYOUT* s : layouts) handles.push_back(VeskToHandle<VkDescriptorSetLayout>(s));
        std::vector<VkDescriptorSet> out(layouts.size(), VK_NULL_HANDLE);
        VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr,
                                         VeskToHandle<VkDescriptorPool>(pool),
                                         static_cast<uint32_t>(handles.size()), handles.data()};
        const VkResult r = vkAllocateDescriptorSets(Device(), &info, out.data());
        sets->clear();
        for (VkDescriptorSet h : out) sets->push_back(VeskFromHandle<DESCRIPTOR_SET>(h));
        return r;
    }
    DESCRIPTOR_SET* AllocateOne(DESCRIPTOR_POOL* pool, SET_LAYOUT* layout) {
        std::vector<DESCRIPTOR_SET*> sets;
        EXPECT_EQ(Allocate(pool, {layout}, &sets), VK_SUCCESS);
        // The index is valid even after a failed allocation, since Allocate stores one entry for
        // the single layout.
        return sets[0];
    }
    // The set's memory as the GPU sees it: the block's device address plus the slot's offset.
    uint32_t* GpuView(const DESCRIPTOR_SET* set) {
        // A set holds only a slot number; the slot in its pool names the memory block and the
        // offset inside it.
        const DESCRIPTOR_POOL_SLOT& slot = set->psPool->psSlots[set->uSlot];
        const uint64_t addr = set->psPool->psBlocks[slot.ui16Block].psMemory->sDevVAddr + slot.ui16Offset;
        return static_cast<uint32_t*>(SvcTestDevAddrToHost(addr));
    }

    // The same callbacks go to creation and destruction, as Vulkan requires, and live returns to
    // zero only if both sides match.
    CountingAllocator alloc_;
    std::vector<VkSampler> samplers_;
    std::vector<VkDescriptorSetLayout> setLayouts_;
    std::vector<VkPipelineLayout> pipelineLayouts_;
    std::vector<VkDescriptorPool> pools_;
};

static inline VkDescriptorSetLayoutBinding Binding(uint32_t binding, VkDescriptorType type, uint32_t count,
                                                   VkShaderStageFlags stages,
                                                   const VkSampler* immutable = nullptr) {
    return VkDescriptorSetLayoutBinding{binding, type, count, stages, immutable};
}

#endif
