/*
 * Builds the Vulkan objects that tests record against, on top of the device the base fixture
 * provides. SetUp works in dependency order: set layout, pipeline layout, pool, sets, then buffers
 * whose ranges are written into both sets. A failed ASSERT_EQ leaves SetUp early, and TearDown
 * still runs, so handles not yet created stay null and are skipped there. Each call of Buffer,
 * from SetUp or a test, adds to buffers_, which TearDown destroys.
 */
#include "pipeline_fixture.h"

void PipelineFixture::SetUp() {
    DeviceFixture::SetUp();
    cb_ = Allocate();
    records_.reset(new PipelineRecords(Device()->hGeneralHeap, Device()->hPDSHeap));
    const VkShaderStageFlags all = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT |
                                   VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, all, nullptr},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, all, nullptr}};
    VkDescriptorSetLayoutCreateInfo sinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2,
                                          bindings};
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &sinfo, nullptr, &setLayout_), VK_SUCCESS);
    VkPushConstantRange push{all, 0, 128};
    // The same layout serves as set 0 and set 1, so either entry of sets_ fits either slot.
    VkDescriptorSetLayout layouts[2] = {setLayout_, setLayout_};
    VkPipelineLayoutCreateInfo linfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 2, layouts, 1,
                                     &push};
    ASSERT_EQ(vkCreatePipelineLayout(device_, &linfo, nullptr, &layout_), VK_SUCCESS);
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8},
                                     {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 8}};
    // At most 4 sets, with 8 descriptors of each type; SetUp takes 2 sets and one descriptor of
    // each type per set.
    VkDescriptorPoolCreateInfo pinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 4, 2, sizes};
    ASSERT_EQ(vkCreateDescriptorPool(device_, &pinfo, nullptr, &descriptorPool_), VK_SUCCESS);
    VkDescriptorSetLayout two[2] = {setLayout_, setLayout_};
    VkDescriptorSetAllocateInfo ainfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptorPool_, 2,
                                      two};
    ASSERT_EQ(vkAllocateDescriptorSets(device_, &ainfo, sets_), VK_SUCCESS);
    buffer_ = Buffer(4096);
    indexBuffer_ = Buffer(4096);
    for (VkDescriptorSet set : sets_) {
        VkDescriptorBufferInfo ub{buffer_, 0, 64};
        // The dynamic offset given at bind time is added to 256: an offset of 512 selects bytes
        // 768 to 807 of the 4096.
        VkDescriptorBufferInfo dyn{buffer_, 256, 40};
        VkWriteDescriptorSet writes[2] = {
            {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 0, 0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
             nullptr, &ub, nullptr},
            {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 1, 0, 1,
             VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, nullptr, &dyn, nullptr}};
        vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);
    }
}

void PipelineFixture::TearDown() {
    records_.reset();
    for (VkBuffer b : buffers_) vkDestroyBuffer(device_, b, nullptr);
    // Destroying the pool also frees sets_, so they need no call of their own.
    if (descriptorPool_) vkDestroyDescriptorPool(device_, descriptorPool_, nullptr);
    if (layout_) vkDestroyPipelineLayout(device_, layout_, nullptr);
    if (setLayout_) vkDestroyDescriptorSetLayout(device_, setLayout_, nullptr);
    DeviceFixture::TearDown();
}

// Uses EXPECT_EQ because ASSERT_EQ cannot return from a function with a result; after a failure it
// carries on and may return a null handle.
VkBuffer PipelineFixture::Buffer(VkDeviceSize size) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, size,
                            VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                                VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                            VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
    VkBuffer b = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateBuffer(device_, &info, nullptr, &b), VK_SUCCESS);
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device_, b, &req);
    // Allocates req.size, which can be larger than the size asked for, from memory type 0.
    VkMemoryAllocateInfo ainfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateMemory(device_, &ainfo, nullptr, &memory), VK_SUCCESS);
    memories_.push_back(memory);
    EXPECT_EQ(vkBindBufferMemory(device_, b, memory, 0), VK_SUCCESS);
    buffers_.push_back(b);
    return b;
}
